#include "inbox_sync/inbox_sync_engine.h"

namespace kavelin::message::inbox_sync_engine {

QList<InboxSyncService *> &unrootedSyncServiceInstances() {
    static QList<InboxSyncService *> instances;
    return instances;
}

QList<InboxSyncService *> &syncServiceInstances() {
    if (CompositionSlot<CompositionScope>::getOrNull()) return compositionScoped<InboxSyncEngineRegistry>().engines;
    return unrootedSyncServiceInstances();
}

// A held conversation marked unread by the first live engine, or on the backend when none lives.
Task<void> markHeldConversationUnread(std::function<Task<void>(QString)> direct, QString conversationId,
                                      std::optional<QString> channel) {
    const QList<InboxSyncService *> live = syncServiceInstances();
    if (live.isEmpty()) {
        if (direct) {
            Task<void> mark = direct(conversationId);
            co_await std::move(mark);
        }
        co_return;
    }
    Task<InboxReadOutcome> mark = live.first()->markUnread(conversationId, channel, InboxSource::teamSupport);
    co_await std::move(mark);
}

QString syncRangeText(const KavelinResolvedRange &range) {
    return range.start.toIsoUtc() + QStringLiteral("->") + range.end.toIsoUtc();
}

} // namespace kavelin::message::inbox_sync_engine
