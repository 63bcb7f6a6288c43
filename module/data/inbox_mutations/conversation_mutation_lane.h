#pragma once

#include "runtime/async/keyed_serial_queue.h"
#include "runtime/async/task.h"

#include <QHash>
#include <QString>
#include <functional>

namespace kavelin::message {

// Serialises the changes the inbox makes to conversations on the backend: changes queued on one
// lane key ("conversation-labels:<id>", "workspace-controller:<n>") run one after the other in
// call order, a failed change never blocks the ones behind it, and each conversation counts the
// changes ever queued for it, so a caller can tell whether another change was queued while its
// own ran. One per composition root.
class ConversationMutationLane final {
public:
    static ConversationMutationLane &instance();

    // The revision of the conversation rises at once (before anything is awaited); the change
    // runs after the lane's earlier ones and its result or error reaches the caller unchanged.
    template<typename T>
    Task<T> run(QString laneKey, QString conversationId, std::function<Task<T>()> change) {
        ++_revisions[conversationId];
        if constexpr (std::is_void_v<T>) {
            co_await _lanes.run<void>(std::move(laneKey), std::move(change));
        } else {
            co_return co_await _lanes.run<T>(std::move(laneKey), std::move(change));
        }
    }

    // The number of changes ever queued for the conversation; 0 when none.
    int revision(const QString &conversationId) const { return _revisions.value(conversationId, 0); }
    // Lane keys with a change queued or running.
    int busyLanes() const { return _lanes.busyKeys(); }

    ConversationMutationLane() = default;

private:
    KeyedSerialQueue<QString> _lanes;
    QHash<QString, int> _revisions;
};

} // namespace kavelin::message
