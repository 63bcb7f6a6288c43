/*
 * Applies one changed conversation to the windows it belongs to, inserting, moving or removing its
 * row. applyPatchInternal first lets reanchorForMutation shift a rolling window, then decides
 * membership, edits the rows and brings index, epoch and cache in line. It either publishes each
 * window at once or, given a deferred collector, edits in place and leaves publishing and cache
 * writes to the end of the page. Support rows that no window can take wait in pendingPatches, at
 * most 300 and one per conversation, until flushPendingConversationPatches replays them.
 */
#include "inbox_sync/inbox_sync_engine.h"

// A changed conversation applied to every window, and the patches waiting for a window.

namespace kavelin::message::inbox_sync_engine {

// ---- conversation patches ----

// The hint a patch is matched with: the given one, else the row's channel; empty (or "global")
// matches any channel.
QString patchChannelHint(const std::optional<QString> &given, const InboxConversationLocal &row) {
    // A blank given hint falls back to the row's channel, but a given "global" does not: it yields
    // an empty hint, which matches any channel.
    QString hint = given && !given->trimmed().isEmpty() ? *given : row.fields().channel;
    hint = hint.trimmed();
    if (hint.isEmpty() || hint.toLower() == QLatin1String("global")) return QString();
    return inboxSyncNormalizeChannel(hint);
}

// A row without a source counts as support.
bool isSupportRow(const InboxConversationLocal &row) {
    const QString &source = row.fields().source;
    return source.isEmpty() || source == QLatin1String("teamSupport");
}

// A support row waits when no support window of its channel is registered (or none at all).
bool shouldQueuePendingPatch(const Rt &rt, const InboxConversationLocal &row, const QString &hint) {
    if (!isSupportRow(row)) return false;
    if (rt->filters.isEmpty()) return true;
    // A single support window of the channel is enough to apply the patch now; personal windows do
    // not count.
    for (const InboxSyncFilter &filter : std::as_const(rt->filters))
        if (filter.isSupport() && windowChannelMatchesHint(filter, hint)) return false;
    return true;
}

void enqueuePendingPatch(const Rt &rt, const InboxConversationLocal &row, const QString &hint, const QString &reason) {
    const QString id = row.fields().id;
    if (id.isEmpty()) return;
    // The older patch of the same conversation goes first, which also frees its place before the
    // size limit is applied. When the queue is full the oldest entries are dropped.
    rt->pendingPatches.removeIf([&](const PendingConversationPatch &p) { return p.conversation.fields().id == id; });
    while (rt->pendingPatches.size() >= 300) rt->pendingPatches.removeFirst();
    // The time is set anew, so a replaced patch starts its waiting period again and moves to the
    // end.
    rt->pendingPatches.append({row, hint, reason, rt->clock.now()});
    const QString line = QStringLiteral(" conv=%1 reason=%2 hint=%3 queue=%4")
                             .arg(id, reason, hint.isEmpty() ? QStringLiteral("none") : hint)
                             .arg(rt->pendingPatches.size());
    debuglog::writeLine(QStringLiteral("[InboxSync] patch_pending_enqueue") + line);
    if (inboxPatchReasonClassOf(reason).outboundOptimistic)
        debuglog::writeLine(QStringLiteral("[InboxSync] outbound_direct_patch_pending") + line);
}

// A rolling support window that the change has outrun moves its anchor to the change (or now)
// and keeps the rows that still belong to it.
InboxSyncFilter reanchorForMutation(const Rt &rt, const InboxSyncFilter &filter, Instant t, const QString &reason) {
    // Returns the filter the caller must go on with: unchanged if no shift is needed, else the new
    // one stored under the same key.
    if (!filter.isSupport() || !inboxShouldReanchorSupportWindow(filter.dateFilter.key, filter, false, t)) return filter;
    const Instant now = rt->clock.now();
    InboxSyncFilterParts parts = inboxSyncFilterPartsOf(filter);
    // The later of the two: a change at 12:05 with the clock at 12:00 anchors at 12:05, an older
    // one anchors at 12:00.
    parts.anchor = t > now ? t : now;
    const InboxSyncFilter next = buildInboxSyncFilter(rt->viewerKey(), parts);
    rt->setFilter(filter.key, next);
    // Judged against the new range, so rows that fell out at its old end leave the window.
    QList<InboxConversationLocal> kept;
    for (const InboxConversationLocal &row : rt->webCache.value(filter.key))
        if (inboxSyncPassesFilter(row, next, next.range)) kept.append(row);
    mergeAndEmit(rt, filter.key, kept, next.generation, true);
    std::shared_ptr<TeamInboxWindowCache> cache = rt->teamCache;
    // The manifest update is not awaited, and its outcome has no effect on the filter returned.
    Task<TeamInboxWindowManifest> manifest = cache->updateManifestState(next.queryState, TeamInboxHeldTime::utc(next.anchor), {});
    Q_UNUSED(manifest);
    debuglog::writeLine(QStringLiteral("[InboxSync] support_reanchor_mutation key=%1 reason=%2 from=%3 to=%4 conv_at=%5")
                            .arg(filter.key, reason, filter.anchor.toIsoUtc(), next.anchor.toIsoUtc(), t.toIsoUtc()));
    return next;
}

// Returns how many windows changed and how many of those lost the row; a removal counts in both,
// so three windows with one removal give 3 and 1. With deferred set, nothing is published or
// written to the cache here.
Task<InboxMutationSummary> applyPatchInternal(Rt rt, InboxConversationLocal row, std::optional<QString> channelHint,
                                              bool queueWhenInactive, QString reason, InboxDeltaCacheWrites *deferred) {
    // A copy, because the cache awaits in the loop let other work change the registrations.
    QList<InboxSyncFilter> snapshot;
    for (const QString &key : std::as_const(rt->filterOrder))
        if (const std::optional<InboxSyncFilter> filter = rt->filterOf(key)) snapshot.append(*filter);
    const QString hint = patchChannelHint(channelHint, row);
    const QString id = row.fields().id;
    if (queueWhenInactive && shouldQueuePendingPatch(rt, row, hint)) {
        enqueuePendingPatch(rt, row, hint, reason);
        co_return InboxMutationSummary{};
    }
    // A row without a time is treated as lying at the epoch, the oldest end of the ranges.
    const Instant t = row.fields().lastTime.value_or(Instant::fromMicros(0));
    const InboxPatchReasonClass kind = inboxPatchReasonClassOf(reason);
    int changed = 0;
    int removed = 0;
    bool staleSeen = false;
    for (const InboxSyncFilter &held : std::as_const(snapshot)) {
        if (rt->disposed) co_return InboxMutationSummary{changed, removed};
        // A row without a source may enter windows of either source; otherwise the names must
        // match.
        if (!row.fields().source.isEmpty() && row.fields().source != inboxSourceName(held.source)) continue;
        if (!windowChannelMatchesHint(held, hint)) continue;
        const QString key = held.key;
        if (rt->generations.contains(key) && rt->generations.value(key) != held.generation) {
            debuglog::writeLine(QStringLiteral("[InboxSync] mutation[%1] skip stale key=%2 gen=%3 current=%4")
                                    .arg(reason, key)
                                    .arg(held.generation)
                                    .arg(rt->generations.value(key)));
            // Remembered so that a change that reached no window because of a replaced generation
            // can be queued after the loop.
            staleSeen = true;
            continue;
        }
        const InboxSyncFilter filter = reanchorForMutation(rt, held, t, reason);
        const KavelinResolvedRange range = inboxMutationRangeForPatch(filter.range, filter, t);
        bool passes = inboxSyncPassesFilter(row, filter, range);
        // The window's index finds the row and knows the order without a walk of the window.
        const quint64 revision = rt->windowRevision(key);
        const auto shown = rt->webCache.find(key);
        const QList<InboxConversationLocal> none;
        const QList<InboxConversationLocal> &heldRows = shown == rt->webCache.end() ? none : *shown;
        const qsizetype index = rt->windowIndexes[key].positionOf(heldRows, revision, id);
        // An outbound optimistic change keeps a row already shown, provided the static checks
        // hold, but does not insert a new one. The range is half open: with an end of 100, a time
        // of 99 qualifies and 100 does not.
        if (!passes && kind.outboundOptimistic && index >= 0 && inboxPassesMutationStaticChecks(row, filter) &&
            range.start <= t && t < range.end) {
            debuglog::writeLine(QStringLiteral("[InboxSync] outbound_keep_visible conv=%1 key=%2 reason=%3").arg(id, key, reason));
            passes = true;
        }
        // Neither wanted nor shown: nothing to do. Past this point a row that fails the filter has
        // a valid index, which the removal below relies on.
        if (!passes && index < 0) continue;
        if (rt->generations.value(key, filter.generation) != filter.generation) continue;
        const bool ordered = rt->windowIndexes[key].inOrder(heldRows, revision);
        qsizetype nextIndex = -1;
        std::optional<bool> nextInOrder;
        // Editing in place relies on the rows already being in order; an unordered or not yet
        // published window takes the other path and is published at once.
        if (deferred && ordered && shown != rt->webCache.end()) {
            // A delta page edits the window in place (a copy shared with a listener is left as
            // it was) and publishes it once at the page's end.
            QList<InboxConversationLocal> &rows = *shown;
            // Kept because the merge overwrites the row, and the comparison below needs the old
            // state.
            const std::optional<InboxConversationLocal> before = index >= 0 ? std::optional(rows[index]) : std::nullopt;
            if (passes) {
                nextIndex = inboxSyncMergePatchedRowInPlace(rows, row, index);
                nextInOrder = true;
            } else {
                rows.removeAt(index);
                nextInOrder = true;
            }
            if (passes && kind.forceMoveToTop && nextIndex > 0) {
                rows.move(nextIndex, 0);
                nextIndex = 0;
                // Moving a row to the top may break the time order, so the index is told that the
                // order is unknown instead of true.
                nextInOrder.reset();
                if (index > 0)
                    debuglog::writeLine(QStringLiteral("[InboxSync] mutation_move_top reason=%1 conv=%2 key=%3 from=%4")
                                            .arg(reason, id, key)
                                            .arg(index));
            }
            // Same place and same visible content: the old row is put back and the window keeps
            // its revision. It is not counted, and neither epoch nor cache is touched.
            if (passes && before && index == nextIndex && inboxSameConversationPatchSnapshot(*before, rows[nextIndex])) {
                rows[index] = *before; // nothing a list shows changed: the window stays as it was
                continue;
            }
            // The window gets a new revision without being published, the index follows to it, and
            // the collector notes the key for the publish at the end.
            const quint64 patched = rt->windowChanged(key);
            rt->windowIndexes[key].follow(revision, patched, id, nextIndex, nextInOrder);
            deferred->windowChanged(key);
        } else {
            const QList<InboxConversationLocal> current = heldRows;
            InboxSyncNextWindow after = inboxSyncWindowAfterPatch(current, row, index, ordered, passes, kind.forceMoveToTop);
            const QList<InboxConversationLocal> next = std::move(after.rows);
            nextIndex = after.at;
            nextInOrder = after.inOrder;
            if (after.movedUp && index > 0)
                debuglog::writeLine(QStringLiteral("[InboxSync] mutation_move_top reason=%1 conv=%2 key=%3 from=%4")
                                        .arg(reason, id, key)
                                        .arg(index));
            // The counterpart of the in-place test: same size, same place and same visible content
            // mean no publish, no cache write and no count.
            if (current.size() == next.size() && index == nextIndex &&
                (index < 0 || inboxSameConversationPatchSnapshot(current[index], next[nextIndex])))
                continue;
            const quint64 published = emitWeb(rt, key, next);
            rt->windowIndexes[key].follow(revision, published, id, nextIndex, nextInOrder);
        }
        if (filter.isSupport()) {
            rt->localMutationEpoch[key] += 1;
            // A cold row is taken out of the cache of a window that is not in history mode, even
            // when it passes the filter and stays in the rows shown.
            const bool cold = row.fields().storageBucket.value_or(QString()).toLower() == QLatin1String("cold") &&
                              filter.visibilityMode != QLatin1String("history");
            // The collector batches the cache writes; without it they are awaited here, which is
            // why the loop checks disposed and generation on each pass.
            if (deferred) {
                if (!passes || cold) deferred->remove(filter.queryState, id);
                else deferred->upsert(filter.queryState, row);
            } else if (!passes || cold) {
                co_await cacheRemove(rt, filter.queryState, id);
            } else {
                co_await cacheUpsert(rt, filter.queryState, row);
            }
        }
        ++changed;
        if (!passes) ++removed;
    }
    bool pending = false;
    if (changed > 0 || removed > 0) recordRefreshWatermarks(rt, row);
    // Only when no window changed and at least one was skipped as stale. The suffix on the reason
    // shows in the log why it waits; the summary returned still reads 0 and 0.
    if (changed == 0 && removed == 0 && queueWhenInactive && staleSeen && isSupportRow(row)) {
        enqueuePendingPatch(rt, row, hint, reason + QStringLiteral("_stale_gen"));
        pending = true;
    }
    debuglog::writeLine(QStringLiteral("[InboxSync] mutation[%1] conv=%2 filters=%3 removed=%4 pending=%5 reset=false")
                            .arg(reason, id)
                            .arg(changed)
                            .arg(removed)
                            .arg(pending ? QStringLiteral("true") : QStringLiteral("false")));
    co_return InboxMutationSummary{changed, removed};
}

// Replays the waiting patches once a window is registered: the expired (over 15 minutes) and
// those no window will take are dropped; a patch queued meanwhile is kept, after those that stay.
Task<void> flushPendingConversationPatches(Rt rt, QString key) {
    // One replay at a time: it awaits between patches, and a second one would work on a queue
    // already taken.
    if (rt->pendingPatchFlushRunning || rt->pendingPatches.isEmpty() || rt->filters.isEmpty() || rt->disposed) co_return;
    rt->pendingPatchFlushRunning = true;
    const Instant now = rt->clock.now();
    // The queue is taken out whole, so patches that arrive during the awaits collect in a fresh
    // list and are merged at the end.
    const QList<PendingConversationPatch> queue = std::move(rt->pendingPatches);
    rt->pendingPatches.clear();
    QList<PendingConversationPatch> stayed;
    int replayed = 0;
    int applied = 0;
    int expired = 0;
    int unmatched = 0;
    // Declared outside the try so that the handler knows where the replay stopped.
    qsizetype done = 0;
    try {
        for (; done < queue.size() && !rt->disposed; ++done) {
            const PendingConversationPatch &patch = queue[done];
            // Measured against one time taken at the start. A patch that is exactly 900 seconds
            // old is still replayed.
            if (now.microsSince(patch.queuedAt) > seconds(900)) {
                ++expired;
                continue;
            }
            ++replayed;
            // Queueing is switched off for the replay, so an unmatched patch does not re-enter the
            // queue with a new time; this loop decides whether it stays.
            Task<InboxMutationSummary> replay = applyPatchInternal(rt, InboxConversationLocal(patch.conversation.fields()),
                                                                   patch.channelHint, false, patch.reason + QStringLiteral("_replay"));
            const InboxMutationSummary summary = co_await std::move(replay);
            if (summary.applied()) {
                // A removal is part of both counts, so a patch that took its row out of one window
                // adds 2 to the logged total.
                applied += summary.filterCount + summary.removedCount;
                continue;
            }
            const QString hint = patch.channelHint.trimmed().isEmpty() ? patchChannelHint(std::nullopt, patch.conversation)
                                                                       : patch.channelHint;
            // A patch that still has no window stays with its original time, so repeated replays
            // do not extend its life.
            if (shouldQueuePendingPatch(rt, patch.conversation, hint)) stayed.append(patch);
            else ++unmatched;
        }
    } catch (const std::exception &error) {
        debuglog::writeLine(QStringLiteral("[InboxSync] patch_pending_flush failed: ") +
                            core::ErrorSanitizer::sanitize(QString::fromUtf8(error.what())));
        // done has not moved past the patch that threw, so that one is kept along with those after
        // it.
        for (; done < queue.size(); ++done) stayed.append(queue[done]);
    }
    // What was queued during the replay goes after what stayed, and wins over its older copy.
    QSet<QString> newer;
    for (const PendingConversationPatch &patch : std::as_const(rt->pendingPatches)) newer.insert(patch.conversation.fields().id);
    // Must run before the two lists are joined, or a conversation could end up in the queue twice
    // with its older state first.
    stayed.removeIf([&](const PendingConversationPatch &p) { return newer.contains(p.conversation.fields().id); });
    stayed.append(rt->pendingPatches);
    while (stayed.size() > 300) stayed.removeFirst();
    rt->pendingPatches = std::move(stayed);
    // Cleared only after the merged queue is back in place, so the next replay starts from the
    // full list.
    rt->pendingPatchFlushRunning = false;
    debuglog::writeLine(QStringLiteral("[InboxSync] patch_pending_flush trigger=sync_register key=%1 replayed=%2 applied=%3 "
                                       "dropped=%4 dropped_expired=%5 dropped_no_match=%6 remaining=%7")
                            .arg(key)
                            .arg(replayed)
                            .arg(applied)
                            .arg(expired + unmatched)
                            .arg(expired)
                            .arg(unmatched)
                            .arg(rt->pendingPatches.size()));
}

} // namespace kavelin::message::inbox_sync_engine
