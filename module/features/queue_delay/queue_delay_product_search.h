#pragma once

#include "queue_delay/relance_records.h"

#include <QList>
#include <QString>
#include <optional>

namespace kavelin::relance {

inline constexpr int kQueueDelaySearchPageSize = 40;

// The base search's page over the loaded options: the names holding the query (lower-cased),
// after `after` by (name, id), sorted by (name, id) in character-code order, at most 40.
QueueDelayProductSearchPage relanceFilterProducts(const QList<QueueDelayProductOption> &options, const QString &query,
                                                  const std::optional<QueueDelayProductOption> &after);

} // namespace kavelin::relance
