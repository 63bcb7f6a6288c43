/*
 * Finds a conversation in the published windows and, failing that, reads it from the support or
 * personal source. patchSupportById builds on both: it edits the visible copies, then copies in
 * other windows, then a freshly loaded row, and stops at the first stage that yields one. Edits of
 * the last two stages go through applyPatchInternal, which may also queue them. removeLocally
 * works on the windows directly, keeping each window's index in step with the revision it
 * publishes. Coroutines here check disposed again after awaits before they go on to touch the
 * runtime.
 */
#include "inbox_sync/inbox_sync_engine.h"

// Look-ups in the published windows and the reads of one conversation from any source.

namespace kavelin::message::inbox_sync_engine {

// ---- look-ups in the published windows ----

QList<InboxSyncFilter> registeredFilters(const Rt &rt) {
    // Follows filterOrder so that results keep registration order; a key whose filter is gone is
    // skipped.
    QList<InboxSyncFilter> filters;
    for (const QString &key : std::as_const(rt->filterOrder))
        if (const std::optional<InboxSyncFilter> filter = rt->filterOf(key)) filters.append(*filter);
    return filters;
}

// The published windows in the order their keys were registered.
QList<InboxSyncPublishedWindow> publishedWindows(const Rt &rt) {
    QList<InboxSyncPublishedWindow> windows;
    for (const QString &key : std::as_const(rt->filterOrder)) {
        const auto rows = rt->webCache.constFind(key);
        // A key with no published rows is left out, while one published with an empty list is
        // kept. The filter is optional, so rows can appear without one.
        if (rows == rt->webCache.constEnd()) continue;
        windows.append(InboxSyncPublishedWindow{key, rt->filterOf(key), *rows});
    }
    return windows;
}

// A blank id gives an empty list. Both the windows and the filters are handed over, in
// registration order.
QList<InboxConversationLocal> lookupConversations(const Rt &rt, const QString &id, const QString &channelHint,
                                                  std::optional<InboxSource> preferredSource) {
    if (id.trimmed().isEmpty()) return {};
    return inboxSyncLookupConversations(publishedWindows(rt), registeredFilters(rt), id, channelHint, preferredSource);
}

// The support read first for a support-like hint, else the personal read first; the first row
// found. Neither read patches a window.
Task<std::optional<InboxConversationLocal>> loadFromAnySource(Rt rt, QString id, QString channelHint) {
    if (id.trimmed().isEmpty() || rt->disposed) co_return std::nullopt;
    const bool supportFirst = inboxSyncIsSupportLikeChannel(inboxSyncNormalizeChannel(channelHint.trimmed()));
    for (int step = 0; step < 2; ++step) {
        if (rt->disposed) co_return std::nullopt;
        // With supportFirst true, step 0 is support and step 1 personal. With it false, step 0
        // gives true == false, so personal, and step 1 gives false == false, so support.
        const bool support = (step == 0) == supportFirst;
        if (support) {
            Task<std::optional<InboxConversationLocal>> read =
                fetchConversationById(rt, id, QStringLiteral("support_light_refresh_fetch"), false, {});
            std::optional<InboxConversationLocal> row = co_await std::move(read);
            if (row) co_return row;
        } else if (rt->fetchPersonalConversation) {
            // A local copy keeps the callable alive across the await, even if the runtime's member
            // is replaced meanwhile. With no callable set, this step is skipped.
            std::function<Task<std::optional<InboxConversationLocal>>(QString)> personal = rt->fetchPersonalConversation;
            Task<std::optional<InboxConversationLocal>> read = personal(id);
            std::optional<InboxConversationLocal> row = co_await std::move(read);
            if (row) co_return row;
        }
    }
    co_return std::nullopt;
}

// Returns the first edited row, or nothing if no copy was found. A returned row does not prove
// that a window took it: the patch summaries are not looked at, and a patch may be queued for a
// later window.
Task<std::optional<InboxConversationLocal>> patchSupportById(Rt rt, QString id,
                                                            std::function<void(InboxConversationLocalFields &)> edit,
                                                            QString reason, std::optional<QString> channelHint) {
    if (id.trimmed().isEmpty() || rt->disposed) co_return std::nullopt;
    const QString hint = channelHint.value_or(QString()).trimmed();
    // Captured by value, since the patch coroutine may run the wrapper after a suspension.
    const auto wrapper = [rt, edit](const InboxConversationLocal &row, const InboxSyncFilter &) {
        return editedById(rt, row, edit);
    };
    Task<std::optional<InboxConversationLocal>> visible = patchVisibleCopies(rt, wrapper, id, hint, reason, true);
    const std::optional<InboxConversationLocal> patched = co_await std::move(visible);
    if (patched) co_return patched;
    // Copies no window of the hint shows (another channel's windows): the support ones, else the
    // best one alone, each edited and put through the full patch rule.
    const QList<InboxConversationLocal> copies = lookupConversations(rt, id, hint, InboxSource::teamSupport);
    QList<InboxConversationLocal> targets;
    for (const InboxConversationLocal &copy : copies)
        if (copy.fields().source == QLatin1String("teamSupport")) targets.append(copy);
    // Only when no support copy exists is the first copy of another source edited, and then that
    // one alone.
    if (targets.isEmpty() && !copies.isEmpty()) targets.append(copies.first());
    std::optional<InboxConversationLocal> firstTarget;
    for (const InboxConversationLocal &target : std::as_const(targets)) {
        // Disposal midway still reports the first row already applied, or nothing if none was.
        if (rt->disposed) co_return firstTarget;
        const InboxConversationLocal row = editedById(rt, target, edit);
        // Without a hint, each copy is matched by its own channel, so copies from different
        // channels reach their own windows.
        const std::optional<QString> targetHint =
            hint.isEmpty() ? std::optional<QString>(target.fields().channel) : std::optional<QString>(hint);
        Task<InboxMutationSummary> apply = applyPatchInternal(rt, row, targetHint, true, reason);
        co_await std::move(apply);
        if (!firstTarget) firstTarget = row;
    }
    if (firstTarget) co_return firstTarget;
    // No window holds it: the row read from either source, edited, goes through the patch rule.
    Task<std::optional<InboxConversationLocal>> load = loadFromAnySource(rt, id, hint);
    const std::optional<InboxConversationLocal> loaded = co_await std::move(load);
    if (!loaded || rt->disposed) {
        debuglog::writeLine(QStringLiteral("[InboxSync] patch by id found no copy conv=%1 reason=%2").arg(id, reason));
        co_return std::nullopt;
    }
    const InboxConversationLocal row = editedById(rt, *loaded, edit);
    Task<InboxMutationSummary> apply =
        applyPatchInternal(rt, row, hint.isEmpty() ? std::optional<QString>(row.fields().channel) : std::optional<QString>(hint), true, reason);
    co_await std::move(apply);
    co_return row;
}

// Takes the conversation out of windows whose channel matches, whatever their source: unlike a
// patch, there is no source test here.
Task<InboxMutationSummary> removeLocally(Rt rt, QString id, QString channelHint, QString reason) {
    if (id.trimmed().isEmpty() || rt->disposed) co_return InboxMutationSummary{};
    if (rt->filters.isEmpty()) {
        debuglog::writeLine(QStringLiteral("[InboxSync] mutation[%1] conv=%2 skipped (no filters)").arg(reason, id));
        co_return InboxMutationSummary{};
    }
    // The loop awaits cache writes, during which registrations can change, so it walks a copy of
    // the filters; the generation test below catches those replaced meanwhile.
    QList<InboxSyncFilter> snapshot;
    for (const QString &key : std::as_const(rt->filterOrder))
        if (const std::optional<InboxSyncFilter> filter = rt->filterOf(key)) snapshot.append(*filter);
    // An empty row is passed because there is no conversation whose channel could stand in for a
    // blank hint.
    const QString hint = patchChannelHint(channelHint, InboxConversationLocal());
    int removed = 0;
    for (const InboxSyncFilter &filter : std::as_const(snapshot)) {
        if (rt->disposed) break;
        if (!windowChannelMatchesHint(filter, hint)) continue;
        const QString key = filter.key;
        if (rt->generations.contains(key) && rt->generations.value(key) != filter.generation) {
            debuglog::writeLine(QStringLiteral("[InboxSync] mutation[%1] skip stale key=%2 gen=%3 current=%4")
                                    .arg(reason, key)
                                    .arg(filter.generation)
                                    .arg(rt->generations.value(key)));
            continue;
        }
        QList<InboxConversationLocal> next = rt->webCache.value(key);
        // The revision must be read before emitWeb: the index looks up the position for this
        // revision and is then moved on from it to the published one.
        const quint64 revision = rt->windowRevision(key);
        const qsizetype index = rt->windowIndexes[key].positionOf(next, revision, id);
        if (index < 0) continue;
        const bool ordered = rt->windowIndexes[key].inOrder(next, revision);
        next.removeAt(index);
        const quint64 published = emitWeb(rt, key, std::move(next));
        // Position -1 tells the index that the id is gone. Removing a row cannot disturb the order
        // of the others, so the earlier order flag still holds.
        rt->windowIndexes[key].follow(revision, published, id, -1, ordered);
        if (filter.isSupport()) {
            // Raised before the await, so work that runs during the cache write already sees the
            // local change.
            rt->localMutationEpoch[key] += 1;
            co_await cacheRemove(rt, filter.queryState, id);
        }
        ++removed;
    }
    debuglog::writeLine(QStringLiteral("[InboxSync] mutation[%1] conv=%2 removed filters=%3 reset=false").arg(reason, id).arg(removed));
    // Every window changed here is a removal, so both counts are equal: an id taken out of two
    // windows gives 2 and 2.
    co_return InboxMutationSummary{removed, removed};
}

} // namespace kavelin::message::inbox_sync_engine
