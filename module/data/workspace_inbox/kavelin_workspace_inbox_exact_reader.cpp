/*
 * Reads one conversation's item and the inbox counters through a cache, each under its own time
 * limit. Both cached readers follow one path: build the key, serve a cached entry if its lane is
 * stable, otherwise begin a scoped read, call the RPC, parse, check that the read is still current
 * and only then write the cache. A failure on the way marks the read settled and is rethrown
 * unchanged. The item reader also puts its result through the reconciler, while the counters touch
 * only their own map.
 */
#include "workspace_inbox/kavelin_workspace_inbox_exact_reader.h"

#include "workspace_inbox/kavelin_confidential_inbox_rows.h"

namespace kavelin::workspace_inbox {

void throwKavelinWorkspaceRequestTimeout(const KavelinWorkspaceScopedRead &read) {
    read.markAbandoned();
    throw KavelinWorkspaceTimeoutError("KAVELIN_WORKSPACE_COUNTS_REQUEST_TIMEOUT", kKavelinCountsTimeoutMicros);
}

Task<std::optional<KavelinWorkspaceInboxItem>> loadKavelinWorkspaceInboxItemExact(QString conversationId,
                                                                                  KavelinExactInvoke invoke,
                                                                                  QString workspaceId) {
    const QString rpcName = QStringLiteral("kavelin_confidential_conversation_v2");
    Json params = Json::object();
    params["p_workspace_id"] = workspaceId;
    params["p_conversation_id"] = conversationId;
    const supabase::Answer answer = co_await invoke(rpcName, params);
    // An answer that is not an object is replaced by an empty view, so it ends like a hidden row:
    // an empty payload and nullopt, not an error.
    const Json payload = kavelinVisibleConfidentialInboxItemPayload(answer.value.isObject() ? answer.value : json::View());
    if (payload.empty()) co_return std::nullopt;
    co_return KavelinWorkspaceInboxItem::fromMap(payload, workspaceId);
}

Task<std::optional<KavelinWorkspaceInboxItem>> getKavelinWorkspaceInboxItemExact(
    KavelinWorkspaceInboxCacheStore store, QString conversationId, KavelinWorkspaceCacheReconciler reconciler,
    bool forceRefresh, KavelinWorkspaceInboxRpcTransport transport, QString workspaceId, Clock *clock) {
    // Normalised before any key is built, so " AB-1 " and "ab-1" share one cache entry, one lane
    // and one request.
    const QString id = conversationId.trimmed().toLower();
    const QString cacheKey = transport.cacheKey(workspaceId, QStringLiteral("inbox_item_v2"), id);
    const QString lane = QStringLiteral("exact::") + id;
    auto &maps = store.maps();
    if (!forceRefresh) {
        // A found entry may itself hold nullopt, meaning the conversation was read and is not
        // visible. The pointer test tells that apart from a missing entry, so the hidden answer is
        // served without a new request.
        if (const auto *cached = maps.items.find(cacheKey)) {
            transport.ensureLaneStable(workspaceId, lane);
            std::optional<KavelinWorkspaceInboxItem> item = *cached; // the cache keeps its own
            co_return item;
        }
    }
    const KavelinWorkspaceScopedRead read = transport.beginProjectionRead(workspaceId, lane);
    std::exception_ptr failure;
    try {
        bool timedOut = false;
        std::optional<KavelinWorkspaceInboxItem> item;
        try {
            // Binds the read, the limit and the clock, so the loader knows nothing of lanes or
            // time-outs. The read is captured by value, and the clock is a borrowed pointer that
            // must outlive the task.
            KavelinExactInvoke invoke = [read, clock](QString rpcName, Json params) {
                return kavelinTimedInvoke(read, std::move(rpcName), std::move(params), kKavelinExactTimeoutMicros, clock);
            };
            item = co_await loadKavelinWorkspaceInboxItemExact(id, invoke, workspaceId);
        } catch (const TimeoutError &) {
            timedOut = true;
        }
        // This error still passes through the outer handler, so an expired read is first abandoned
        // and then settled.
        if (timedOut) {
            read.markAbandoned();
            reconciler.clearWorkspace(workspaceId);
            throw KavelinWorkspaceTimeoutError("KAVELIN_WORKSPACE_EXACT_REQUEST_TIMEOUT", kKavelinExactTimeoutMicros);
        }
        // Checked after the await and before any cache is written, so an answer that went stale in
        // flight changes nothing.
        read.ensureCurrent();
        const QString conversationKey = transport.cacheKey(workspaceId, QStringLiteral("conversation"), id);
        if (!item) {
            maps.projections.validateRevision(id, read.token(), transport.projectionScope(workspaceId));
            // The clear comes before the two empty entries are stored, in the conversation map
            // here and in the item map below. In the opposite order it would drop them, and the
            // next call would ask again.
            reconciler.clearWorkspace(workspaceId);
            maps.conversations.insert(conversationKey, std::nullopt);
        } else {
            const bool accepted = reconciler.acceptItems(workspaceId, {*item}, read.token());
            // Removed whether or not the reconciler accepted the item, so that an earlier "not
            // visible" entry cannot outlive an answer that shows the conversation.
            maps.conversations.remove(conversationKey);
            if (accepted) read.markCommitted();
        }
        maps.items.insert(cacheKey, item);
        co_return item;
    } catch (...) {
        failure = std::current_exception();
    }
    read.markSettled();
    std::rethrow_exception(failure);
}

Task<KavelinWorkspaceInboxCounts> readKavelinWorkspaceCounts(KavelinWorkspaceInboxCacheStore store,
                                                             KavelinWorkspaceInboxQuery query, bool refresh,
                                                             KavelinWorkspaceInboxRpcTransport transport,
                                                             QString workspaceId, Clock *clock) {
    // query.cacheKey() throws for an unknown channel, so a bad query fails before a read begins.
    // The same key also names the lane, which keeps reads of different queries apart.
    const QString cacheKey = transport.cacheKey(workspaceId, QStringLiteral("counts_v2"), query.cacheKey());
    auto &maps = store.maps();
    if (!refresh) {
        if (const auto *cached = maps.counts.find(cacheKey)) {
            transport.ensureLaneStable(workspaceId, cacheKey);
            KavelinWorkspaceInboxCounts counts = *cached; // the cache keeps its own
            co_return counts;
        }
    }
    const KavelinWorkspaceScopedRead read = transport.beginRead(workspaceId, cacheKey);
    std::exception_ptr failure;
    try {
        // This threshold must match the one in toRpcParams(), which sends "p_label_ids" from two
        // labels on and "p_label_id" below that. Duplicates are already merged: "a" and " a "
        // count as one label and take the single-label RPC.
        const QString rpc = query.effectiveLabelIds().size() >= 2 ? QStringLiteral("kavelin_workspace_inbox_counts_multi_v1")
                                                                   : QStringLiteral("kavelin_confidential_support_inbox_counts_v2");
        bool timedOut = false;
        supabase::Answer answer;
        try {
            answer = co_await kavelinTimedInvoke(read, rpc, query.toRpcParams(workspaceId), kKavelinCountsTimeoutMicros, clock);
        } catch (const TimeoutError &) {
            timedOut = true;
        }
        if (timedOut) throwKavelinWorkspaceRequestTimeout(read);
        // A malformed answer throws here, before the insert, so an entry cached earlier stays as
        // it was.
        const KavelinWorkspaceInboxCounts counts = KavelinWorkspaceInboxCounts::fromRpc(answer.value);
        read.ensureCurrent();
        maps.counts.insert(cacheKey, counts);
        read.markCommitted();
        co_return counts;
    } catch (...) {
        failure = std::current_exception();
    }
    read.markSettled();
    std::rethrow_exception(failure);
}

} // namespace kavelin::workspace_inbox
