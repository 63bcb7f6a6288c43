/*
 * Serves window pages and search results through one shared coroutine. The two public calls differ
 * only in the SharedRead they fill. readListPage() then returns the cached page, or calls the RPC,
 * parses the rows, compares them with the page cached before, hands them to the reconciler and
 * stores them. Nothing is stored until the answer has parsed and the read is still current. The
 * public calls are not coroutines themselves, so an unknown channel throws at the call, before
 * there is a task to await.
 */
#include "workspace_inbox/kavelin_workspace_inbox_list_reader.h"

#include "workspace_inbox/kavelin_confidential_inbox_rows.h"
#include "inbox_search/kavelin_search_normalization.h"
#include "workspace_inbox/kavelin_workspace_timed_invoke.h"

namespace kavelin::workspace_inbox {

namespace list_reader {

// Held by value so that it lives in the coroutine's frame after the public call has returned. The
// clock is the exception: it is borrowed and must outlive the task. Both callers fill the fields
// by position, so a new field needs its place in both lists.
struct SharedRead {
    KavelinWorkspaceInboxRpcTransport transport;
    KavelinWorkspaceInboxCacheStore store;
    KavelinWorkspaceCacheReconciler reconciler;
    Clock *clock;
    bool searches; // the search map, else the window map
    // Names one exact answer, its limit included.
    QString cacheKey;
    // Names the lane and the reconciler's family, without the limit. The same page asked with
    // limits 20 and 50 thus has two cache entries but one lane.
    QString familyKey;
    int limit;
    Json params;
    bool forceRefresh;
    QString rpcName;
    QString workspaceId;
    // Set only for the root query without a cursor time. An empty later page, filtered page or
    // search says nothing about the rest of the workspace.
    bool emptyIsWorkspaceAuthoritative;
    bool requireConversationId;
};

KavelinOrderedMap<QList<KavelinWorkspaceInboxItem>> &answerMap(const SharedRead &r) {
    return r.searches ? r.store.maps().searches : r.store.maps().windows;
}

Task<QList<KavelinWorkspaceInboxItem>> readListPage(SharedRead r) {
    const auto cached = answerMap(r).value(r.cacheKey);
    if (cached && !r.forceRefresh) {
        // The lane is the family, so a read of this page with another limit also keeps the cached
        // copy from being served while it is in flight.
        r.transport.ensureLaneStable(r.workspaceId, r.familyKey);
        co_return std::move(*cached);
    }
    const KavelinWorkspaceScopedRead read = r.transport.beginProjectionRead(r.workspaceId, r.familyKey);
    std::exception_ptr failure;
    try {
        bool timedOut = false;
        // The rows become records straight from the answer read in place.
        json::Document answer;
        try {
            answer = co_await kavelinTimedInvokeDocument(read, r.rpcName, r.params,
                                                         KavelinWorkspaceInboxListReader::kTimeoutMicros, r.clock);
        } catch (const TimeoutError &) {
            timedOut = true;
        }
        // Only the flag is set in the inner handler. The error thrown here goes through the outer
        // one, which settles the read after it was abandoned.
        if (timedOut) {
            read.markAbandoned();
            r.reconciler.clearWorkspace(r.workspaceId);
            throw KavelinWorkspaceTimeoutError("KAVELIN_WORKSPACE_INBOX_REQUEST_TIMEOUT",
                                               KavelinWorkspaceInboxListReader::kTimeoutMicros);
        }
        // The rows are read in place, so the document must stay alive here and for the
        // hidden-reply check below, which reads it again.
        const QList<KavelinWorkspaceInboxItem> items =
            parseKavelinConfidentialInboxItems(answer.root(), r.workspaceId, r.requireConversationId);
        // No await may be added between this check and the insert below: the read could go stale
        // while suspended, and an outdated page would be cached.
        read.ensureCurrent();
        bool containsHidden = kavelinWorkspaceContainsHiddenPendingReply(answer.root());
        // Looked up again instead of reusing `cached`, because another read may have replaced or
        // cleared the entry during the await.
        const auto previous = answerMap(r).value(r.cacheKey);
        if (!containsHidden && previous && !previous->isEmpty()) {
            // With A, B, C cached and B, C, D fresh, A is missing and the flag is set. A row
            // merely pushed out by a newer one counts as well, since the page alone cannot tell
            // the two cases apart.
            QSet<QString> fresh;
            for (const auto &item : items) fresh.insert(item.conversation->id);
            for (const auto &item : *previous)
                if (!fresh.contains(item.conversation->id)) containsHidden = true; // it left the page
        }
        KavelinWorkspaceCacheReconciler::Options options;
        options.containsHidden = containsHidden;
        options.emptyIsWorkspaceAuthoritative = r.emptyIsWorkspaceAuthoritative;
        options.familyKey = r.familyKey;
        options.familyLimit = r.limit;
        // The reconciler runs before the insert, so its own changes to the caches cannot undo the
        // page stored next. The page is stored and returned even when it is not accepted; only the
        // commit depends on that.
        const bool accepted = r.reconciler.acceptItems(r.workspaceId, items, read.token(), options);
        answerMap(r).insert(r.cacheKey, items);
        if (accepted) read.markCommitted();
        co_return items;
    } catch (...) {
        failure = std::current_exception();
    }
    read.markSettled();
    std::rethrow_exception(failure);
}

} // namespace list_reader

KavelinWorkspaceInboxListReader::KavelinWorkspaceInboxListReader(KavelinWorkspaceInboxRpcTransport transport,
                                                                 KavelinWorkspaceInboxCacheStore store,
                                                                 KavelinWorkspaceCacheReconciler reconciler, Clock &clock)
    : _transport(std::move(transport)), _store(std::move(store)), _reconciler(std::move(reconciler)), _clock(&clock) {}

QString KavelinWorkspaceInboxListReader::pageKey(const std::optional<Instant> &cursorAt,
                                                 const std::optional<QString> &cursorId) {
    // The colon is written even when both parts are missing: no cursor gives ":", and the id " c7
    // " without a time gives ":c7".
    return (cursorAt ? cursorAt->toIsoUtc() : QString()) + QLatin1Char(':') + cursorId.value_or(QString()).trimmed();
}

Task<QList<KavelinWorkspaceInboxItem>> KavelinWorkspaceInboxListReader::listWindow(
    QString workspaceId, KavelinWorkspaceInboxQuery query, std::optional<Instant> cursorAt,
    std::optional<QString> cursorId, int limit, bool forceRefresh) const {
    const QString page = pageKey(cursorAt, cursorId);
    const QString queryKey = query.cacheKey();
    // Compared by key and not field by field, so the root query with a blank label id added still
    // counts as root.
    const bool root = queryKey == KavelinWorkspaceInboxQuery::root().cacheKey();
    // The page is part of the family, so each page has its own lane. The first root page gives
    // "root::", the second colon coming from pageKey().
    const QString family = root ? QStringLiteral("root:") + page : QStringLiteral("window:") + queryKey + QLatin1Char(':') + page;
    list_reader::SharedRead r{
        _transport,
        _store,
        _reconciler,
        _clock,
        false,
        _transport.cacheKey(workspaceId, QStringLiteral("window_v2"),
                            queryKey + QLatin1Char(':') + QString::number(limit) + QLatin1Char(':') + page),
        _transport.cacheKey(workspaceId, QStringLiteral("item_family"), family),
        limit,
        query.toConfidentialRpcParams(cursorAt, cursorId, limit, workspaceId),
        forceRefresh,
        QStringLiteral("kavelin_confidential_support_inbox_window_v2"),
        workspaceId,
        root && !cursorAt,
        true};
    return list_reader::readListPage(std::move(r));
}

Task<QList<KavelinWorkspaceInboxItem>> KavelinWorkspaceInboxListReader::searchInbox(QString workspaceId, QString text,
                                                                                    bool forceRefresh) const {
    const QString canonical = message::canonicalKavelinPhoneSearchQuery(text);
    if (canonical.isEmpty()) {
        // A text with nothing to search for yields an empty list without a request or a cache
        // entry. The lambda must stay free of captures: its coroutine runs on after `none` is
        // destroyed, and captures would be gone with it.
        auto none = []() -> Task<QList<KavelinWorkspaceInboxItem>> { co_return QList<KavelinWorkspaceInboxItem>(); };
        return none();
    }
    // Only the keys are lower-cased. Two canonical texts that differ just in case share an entry
    // and a lane, while the RPC gets the text as the caller cased it.
    const QString lowered = canonical.toLower();
    list_reader::SharedRead r{
        _transport,
        _store,
        _reconciler,
        _clock,
        true,
        _transport.cacheKey(workspaceId, QStringLiteral("search"), lowered + QLatin1Char(':') + QString::number(kSearchLimit)),
        _transport.cacheKey(workspaceId, QStringLiteral("item_family"), QStringLiteral("search:") + lowered),
        kSearchLimit,
        Json{{"p_workspace_id", workspaceId}, {"p_query", canonical}, {"p_limit", kSearchLimit}},
        forceRefresh,
        QStringLiteral("kavelin_confidential_support_inbox_search_v2"),
        workspaceId,
        false,
        false};
    return list_reader::readListPage(std::move(r));
}

} // namespace kavelin::workspace_inbox
