#include "inbox_sync/inbox_sync_engine.h"

// Mark read and unread, and the optimistic patch of a message just sent.

namespace kavelin::message::inbox_sync_engine {

// ---- read state ----

QString defaultWindowKeyOf(const Rt &rt, InboxSource source, const QString &channel) {
    const QString effective = inboxSyncEffectiveChannel(source, channel);
    const QString normalized = inboxSyncNormalizeChannel(effective);
    const InboxSyncFilter *best = nullptr;
    for (auto it = rt->filters.cbegin(); it != rt->filters.cend(); ++it) {
        const InboxSyncFilter &f = *it;
        if (f.source != source || inboxSyncNormalizeChannel(f.channel) != normalized || f.assignment != QLatin1String("all") ||
            !f.labelIds.value_or(QStringList()).isEmpty() || f.weekOffset || optionalStatusOrOpen(f.statusFilter) != QLatin1String("open"))
            continue;
        if (!best || f.anchor > best->anchor || (f.anchor == best->anchor && f.generation > best->generation)) best = &f;
    }
    const QString preset = best ? best->dateFilter.key : QStringLiteral("last_2h");
    return inboxSyncWindowKey(rt->viewerKey(), {source, effective, QStringLiteral("all"), preset, std::nullopt,
                                                QStringLiteral("open"), std::nullopt});
}

// A new list with a new row for the conversation (published lists and rows are never edited),
// written to the window cache too, so the resync's restore does not bring the old badge back.
Task<void> updateWebUnread(Rt rt, QString key, QString conversationId, qint64 unread) {
    const auto found = rt->webCache.constFind(key);
    if (found == rt->webCache.constEnd()) co_return;
    QList<InboxConversationLocal> rows = *found;
    for (InboxConversationLocal &row : rows) {
        if (row.fields().id != conversationId) continue;
        if (row.fields().unreadCount == unread) co_return;
        InboxConversationLocalFields fields = row.fields();
        fields.unreadCount = unread;
        row = InboxConversationLocal(std::move(fields));
        const InboxConversationLocal changed = row;
        emitWeb(rt, key, std::move(rows));
        rt->localMutationEpoch[key] += 1;
        const std::optional<InboxSyncFilter> filter = rt->filterOf(key);
        if (!filter || !filter->isSupport()) co_return;
        std::shared_ptr<TeamInboxWindowCache> cache = rt->teamCache;
        co_await cache->upsertConversation(filter->queryState, changed);
        co_return;
    }
}

// Resyncs the default window, only when a page registered it: a read state never starts the
// drain of a window nobody shows.
void resyncDefaultWindow(const Rt &rt, const QString &key) {
    const std::optional<InboxSyncFilter> filter = rt->filterOf(key);
    if (!filter || rt->disposed) return;
    InboxSyncService::SyncArgs args;
    args.channel = filter->channel;
    args.source = filter->source;
    args.dateFilter = filter->dateFilter;
    args.statusFilter = QStringLiteral("open");
    runSync(rt, std::move(args));
}

Task<bool> readStateCallDone(Rt rt, InboxReadStateCall call, QString conversationId) {
    const services::Result<supabase::Answer> answer = co_await rt->remote.markReadState(call.rpc, call.params);
    if (answer.isSuccess()) co_return true;
    const services::SafeSupabaseFailure failure = answer.failure().value_or(services::SafeSupabaseFailure{});
    debuglog::writeLine(QStringLiteral("[InboxSync] %1 failed conv=%2 code=%3 msg=%4")
                            .arg(call.rpc, conversationId, failure.code, failure.message));
    co_return false;
}

Task<InboxReadOutcome> runMarkRead(Rt rt, QString conversationId, std::optional<QString> channel, InboxSource source,
                                   InboxReadTrigger trigger) {
    // A padded id is malformed too: nothing is sent for it.
    const QString id = conversationId;
    if (!supportConversationIdIsWellFormed(id)) co_return InboxReadOutcome::invalidId;
    // An explicit read always reaches the backend, and uses up the skip an unread left.
    const bool skipped = InboxMarkReadGuard::shared().consume(id);
    if (skipped && trigger == InboxReadTrigger::automatic) {
        debuglog::writeLine(QStringLiteral("[InboxSync] markRead skipped by guard conv=") + id);
        co_return InboxReadOutcome::skippedOnce;
    }
    if (rt->hasBlockingGuardHold) {
        const bool held = co_await rt->hasBlockingGuardHold(id);
        if (held) {
            debuglog::writeLine(QStringLiteral("[InboxSync] markRead skipped by unread hold conv=") + id);
            co_return InboxReadOutcome::heldBySend;
        }
    }
    debuglog::writeLine(QStringLiteral("[InboxSync] markRead conv=") + id);
    const bool done = co_await readStateCallDone(rt, inboxReadStateCall(source, true, id, rt->clock.now()), id);
    if (!done) co_return InboxReadOutcome::refused;
    if (rt->disposed) co_return InboxReadOutcome::done;
    const QString key = defaultWindowKeyOf(rt, source, channel.value_or(QString()));
    co_await updateWebUnread(rt, key, id, 0);
    if (rt->disposed) co_return InboxReadOutcome::done;
    resyncDefaultWindow(rt, key);
    co_return InboxReadOutcome::done;
}

Task<InboxReadOutcome> runMarkUnread(Rt rt, QString conversationId, std::optional<QString> channel, InboxSource source) {
    // A padded id is malformed too: nothing is sent for it.
    const QString id = conversationId;
    if (!supportConversationIdIsWellFormed(id)) co_return InboxReadOutcome::invalidId;
    debuglog::writeLine(QStringLiteral("[InboxSync] markUnread conv=") + id);
    const bool done = co_await readStateCallDone(rt, inboxReadStateCall(source, false, id, rt->clock.now()), id);
    // A failed unread sets no guard, so the next automatic read goes through.
    if (!done) co_return InboxReadOutcome::refused;
    if (rt->suppressAutoRead) rt->suppressAutoRead(id);
    if (channel && !rt->disposed) {
        const QString key = defaultWindowKeyOf(rt, source, *channel);
        co_await updateWebUnread(rt, key, id, 1);
        if (!rt->disposed) resyncDefaultWindow(rt, key);
    }
    InboxMarkReadGuard::shared().suppressNextAutoRead(id);
    co_return InboxReadOutcome::done;
}

// ---- outbound patch ----

// The time a local change is stamped with: now, or 1 ms past the row's conversation time when
// the clock is not past it, so the change always sorts after what the row showed.
Instant nextLocalMutationTime(const Rt &rt, const InboxConversationLocalFields &f) {
    const Instant now = rt->clock.now();
    const std::optional<Instant> latest = f.lastTime ? f.lastTime : f.updateTime;
    if (latest && !(now > *latest)) return latest->plusMicros(1000);
    return now;
}

InboxConversationLocal outboundEdited(const Rt &rt, const InboxConversationLocal &row, const OutboundEdit &edit) {
    InboxConversationLocalFields f = row.fields();
    const Instant at = nextLocalMutationTime(rt, f);
    if (!edit.preview.isEmpty()) f.lastText = edit.preview;
    else if (f.lastText.trimmed().isEmpty()) f.lastText = InboxSyncService::outboundFallbackPreview(edit.type);
    f.lastType = edit.type;
    if (edit.durationMs) f.lastDurationMs = edit.durationMs;
    f.lastMessageFromCustomer = false;
    f.unreadCount = 0;
    f.lastTime = at;
    f.updateTime = at;
    f.latestMessageUpdatedAt = at;
    f.storageBucket = QStringLiteral("hot");
    f.storageArchivedAt.reset();
    return InboxConversationLocal(std::move(f));
}

bool windowChannelMatchesHint(const InboxSyncFilter &filter, const QString &hint) {
    const QString wanted = inboxSyncNormalizeChannel(hint.trimmed());
    if (wanted.isEmpty() || wanted == QLatin1String("all")) return true;
    const QString own = inboxSyncNormalizeChannel(inboxSyncEffectiveChannel(filter.source, filter.channel));
    return own == QLatin1String("all") || own == wanted;
}

// Every window of the engine that shows the conversation gets the edited copy at its top; the
// support windows write it to the window cache too. The number of windows changed.
Task<int> patchOutboundVisible(Rt rt, QString conversationId, QString channel, OutboundEdit edit) {
    int patched = 0;
    std::optional<InboxConversationLocal> first;
    const QStringList keys = rt->filterOrder;
    for (const QString &key : keys) {
        if (rt->disposed) co_return patched;
        const std::optional<InboxSyncFilter> filter = rt->filterOf(key);
        const auto found = rt->webCache.constFind(key);
        if (!filter || found == rt->webCache.constEnd() || !windowChannelMatchesHint(*filter, channel)) continue;
        QList<InboxConversationLocal> rows = *found;
        const auto at = std::find_if(rows.cbegin(), rows.cend(),
                                     [&](const InboxConversationLocal &row) { return row.fields().id == conversationId; });
        if (at == rows.cend()) continue;
        const InboxConversationLocal next = outboundEdited(rt, *at, edit);
        rows.removeAt(at - rows.cbegin());
        rows.prepend(next);
        emitWeb(rt, key, std::move(rows));
        rt->localMutationEpoch[key] += 1;
        ++patched;
        if (!first) first = next;
        if (filter->isSupport()) co_await cacheUpsert(rt, filter->queryState, next);
    }
    if (first) recordRefreshWatermarks(rt, *first);
    if (patched > 0)
        debuglog::writeLine(QStringLiteral("[InboxSync] outbound_direct_patch_applied conv=%1 filters=%2 reason=outbound_send_optimistic")
                                .arg(conversationId)
                                .arg(patched));
    co_return patched;
}

Task<void> runOutboundPatch(QList<Rt> runtimes, QString channel, QString conversationId, OutboundEdit edit) {
    for (const Rt &rt : runtimes) {
        if (rt->disposed) continue;
        try {
            const int patched = co_await patchOutboundVisible(rt, conversationId, channel, edit);
            // No window of this engine shows it: the backend's row is read in after the wait.
            if (patched == 0 && !rt->disposed && rt->refreshQueue && !rt->filters.isEmpty()) {
                InboxRefreshRequest request;
                if (!channel.isEmpty()) request.channel = channel;
                request.reason = QStringLiteral("outbound_seed");
                rt->refreshQueue->queueRefreshConversation(conversationId, request);
            }
        } catch (const std::exception &error) {
            debuglog::writeLine(QStringLiteral("[InboxSync] outbound optimistic patch failed conv=%1: %2")
                                    .arg(conversationId, core::ErrorSanitizer::sanitize(QString::fromUtf8(error.what()))));
        }
    }
}

} // namespace kavelin::message::inbox_sync_engine
