#pragma once

#include "runtime/json/json_document.h"

#include <QMap>
#include <QString>
#include <optional>

namespace kavelin::message {

// The WhatsApp send function's acceptance of a send split into several provider messages.
// The answer is read strictly (contract version 2): anything the contract does not allow gives
// no acceptance, and the caller then treats the send as not batch-accepted.
struct WhatsappBatchAcceptance {
    QString messageId; // untrimmed, as the answer gave it
    qint64 unitCount = 1;
    QMap<qint64, QString> acceptedUnits; // unit index (from 0) -> provider message id

    qint64 acceptedUnitCount() const { return acceptedUnits.size(); }
    bool allUnitsAccepted() const { return acceptedUnitCount() == unitCount; }

    static std::optional<WhatsappBatchAcceptance> parse(json::View answer);

    bool operator==(const WhatsappBatchAcceptance &) const = default;
};

} // namespace kavelin::message
