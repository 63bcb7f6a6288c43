#pragma once

#include "runtime/time/instant.h"

#include <QString>
#include <optional>

namespace kavelin::mature_workspace {

// What a conversation row shows for the agent's latest outgoing message until the server's
// own row has caught up. Immutable.
struct KavelinOutboxInboxPreview {
    QString messageId; // the client message id until the server row is known, then the server id
    QString clientMessageId;
    QString text;
    QString type;
    QString status; // one of the message status words
    Instant queuedAt;
    std::optional<qint64> voiceDurationMs;
    qint64 enqueueOrder = 0;

    bool operator==(const KavelinOutboxInboxPreview &) const = default;
};

} // namespace kavelin::mature_workspace
