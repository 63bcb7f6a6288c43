/*
 * Puts one transport, one in-memory store and one message-page policy behind a single object and
 * forwards calls to the readers built on them. List, search, single-item and clearing calls also
 * involve a cache reconciler, which, like the list and message readers, is built at first use and
 * then kept. Identity reloads run here as a coroutine that begins at most one read, checks that it
 * is still current, offers the loaded rows to the reconciler, and then either commits the read or
 * clears the workspace.
 */
#include "workspace_inbox/kavelin_workspace_inbox_repository.h"

#include "workspace_inbox/kavelin_workspace_inbox_exact_reader.h"
#include "workspace_inbox/kavelin_workspace_message_persistent_cache.h"

namespace kavelin::workspace_inbox {

namespace repository {

// The switch is tested before the pointer, so persistentPages = false gives null even when a
// persistentCache was passed in.
std::shared_ptr<KavelinWorkspaceMessagePersistentCache>
persistentCacheOf(const KavelinWorkspaceInboxRepository::Dependencies &dependencies) {
    if (!dependencies.persistentPages) return {};
    if (dependencies.persistentCache) return dependencies.persistentCache;
    return sharedKavelinWorkspaceMessagePersistentCache();
}

// Takes everything by value: the copies live in the coroutine frame, so the reload holds no
// reference to the repository or to the caller's list while it is suspended.
Task<KavelinWorkspaceIdentityHydrationResult> hydrate(KavelinWorkspaceInboxRpcTransport transport,
                                                      KavelinWorkspaceInboxCacheStore store,
                                                      KavelinWorkspaceCacheReconciler reconciler, QString workspaceId,
                                                      QList<KavelinWorkspaceInboxItem> items) {
    // One projection read, begun by the first row the hydration cache cannot answer itself.
    auto begun = std::make_shared<std::optional<KavelinWorkspaceScopedRead>>();
    // The optional sits behind a shared pointer so that copies of this callback and the code below
    // see the same read. A second call returns the first read again; beginning another in the
    // "identity" lane would supersede the first, and its ensureCurrent would then throw.
    KavelinWorkspaceIdentityHydrationCache::BeginRead provider = [transport, begun, workspaceId]() mutable {
        if (!*begun) *begun = transport.beginProjectionRead(workspaceId, QStringLiteral("identity"));
        return **begun;
    };
    std::exception_ptr failure;
    try {
        KavelinWorkspaceIdentityHydrationResult result =
            co_await store.maps().identityHydration.load(provider, items, workspaceId);
        // With no read begun there is no token to offer and nothing to settle, so the caches stay
        // as they are.
        if (!*begun) co_return result;
        const KavelinWorkspaceScopedRead read = **begun;
        // Throws if the session changed, the workspace was invalidated or a newer identity read
        // began during the load, which keeps outdated rows from reaching the reconciler.
        read.ensureCurrent();
        KavelinWorkspaceCacheReconciler::Options options;
        options.containsHidden = result.hasCompletedHiddenItems();
        options.preserveIdentityCache = true;
        const bool accepted = reconciler.acceptItems(workspaceId, result.loadedItems, read.token(), options);
        // Both conditions must hold for a commit. If one of ten rows failed, the nine loaded ones
        // were already offered above, yet the workspace is cleared and the caller still gets the
        // result with its failure. markCommitted checks the read once more and may throw, which
        // leads to the clearing after the handler.
        if (accepted && !result.hasFailures()) {
            read.markCommitted();
            co_return result;
        }
        reconciler.clearWorkspace(workspaceId);
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure before the first backend read leaves the caches alone; after it, the workspace is
    // cleared before the same exception goes on to the caller.
    if (*begun) reconciler.clearWorkspace(workspaceId);
    std::rethrow_exception(failure);
}

} // namespace repository

KavelinWorkspaceInboxRepository::KavelinWorkspaceInboxRepository() : KavelinWorkspaceInboxRepository(Dependencies{}) {}

// Members are initialised in the order the class declares them, and the page cache is built from
// _transport and _store, so it must stay declared after both. The clock is held as a plain pointer
// and has to outlive the repository.
KavelinWorkspaceInboxRepository::KavelinWorkspaceInboxRepository(Dependencies dependencies)
    : _clock(dependencies.clock ? dependencies.clock : &Clock::shared()), _transport(dependencies.client),
      _store(*_clock), _messagePageCache(_transport, _store, repository::persistentCacheOf(dependencies)) {}

// Built once and not replaced, so the returned reference stays valid as long as the repository
// does.
const KavelinWorkspaceCacheReconciler &KavelinWorkspaceInboxRepository::cacheReconciler() {
    if (!_cacheReconciler) {
        // Copies of the policy share its state, so the callback outlives nothing it needs.
        const KavelinWorkspaceMessagePageCachePolicy pages = _messagePageCache;
        _cacheReconciler.emplace(_store, _transport, [pages](const QString &workspaceId) {
            auto purge = pages.purgeWorkspace(workspaceId); // runs on; nothing waits for the disk
        });
    }
    return *_cacheReconciler;
}

// Asking for the list reader also builds the reconciler if it does not exist yet; the message
// reader below needs none.
const KavelinWorkspaceInboxListReader &KavelinWorkspaceInboxRepository::listReader() {
    if (!_listReader) _listReader.emplace(_transport, _store, cacheReconciler(), *_clock);
    return *_listReader;
}

const KavelinWorkspaceMessageReader &KavelinWorkspaceInboxRepository::messageReader() {
    if (!_messageReader) _messageReader.emplace(_transport, _store, *_clock);
    return *_messageReader;
}

// A plain function, not a coroutine: the reader is built, if need be, before the caller receives
// the task.
Task<QList<KavelinWorkspaceInboxItem>> KavelinWorkspaceInboxRepository::listWindow(
    QString workspaceId, KavelinWorkspaceInboxQuery query, std::optional<Instant> cursorAt,
    std::optional<QString> cursorId, int limit, bool forceRefresh) {
    return listReader().listWindow(std::move(workspaceId), std::move(query), cursorAt, std::move(cursorId), limit,
                                   forceRefresh);
}

Task<QList<KavelinWorkspaceInboxItem>> KavelinWorkspaceInboxRepository::searchInbox(QString workspaceId, QString text,
                                                                                    bool forceRefresh) {
    return listReader().searchInbox(std::move(workspaceId), std::move(text), forceRefresh);
}

// Bypasses the list reader but is given the same store, reconciler and transport, so its read
// falls under the same generations and lanes.
Task<std::optional<KavelinWorkspaceInboxItem>> KavelinWorkspaceInboxRepository::getInboxItem(QString workspaceId,
                                                                                             QString conversationId,
                                                                                             bool forceRefresh) {
    return getKavelinWorkspaceInboxItemExact(_store, std::move(conversationId), cacheReconciler(), forceRefresh,
                                             _transport, std::move(workspaceId), _clock);
}

Task<KavelinWorkspaceInboxCounts> KavelinWorkspaceInboxRepository::counts(QString workspaceId,
                                                                          KavelinWorkspaceInboxQuery query,
                                                                          bool refresh) {
    return readKavelinWorkspaceCounts(_store, std::move(query), refresh, _transport, std::move(workspaceId), _clock);
}

Task<QList<KavelinWorkspaceMessage>> KavelinWorkspaceInboxRepository::listMessages(QString workspaceId,
                                                                                   QString conversationId, int limit) {
    return messageReader().listMessages(std::move(workspaceId), std::move(conversationId), limit);
}

std::optional<KavelinWorkspaceMessagePage> KavelinWorkspaceInboxRepository::cachedMessagePage(
    const QString &workspaceId, const QString &conversationId, const std::optional<Instant> &beforeCreatedAt,
    const std::optional<QString> &beforeId, const QString &securityRevision) {
    return _messagePageCache.read(workspaceId, conversationId, beforeCreatedAt, beforeId, securityRevision);
}

// Unlike the memory lookup above, this takes its strings by value, since the task can outlast the
// caller's variables.
Task<std::optional<KavelinWorkspaceMessagePage>> KavelinWorkspaceInboxRepository::persistentCachedMessagePage(
    QString workspaceId, QString conversationId, std::optional<Instant> beforeCreatedAt,
    std::optional<QString> beforeId, QString securityRevision) {
    return _messagePageCache.readPersistent(std::move(workspaceId), std::move(conversationId), beforeCreatedAt,
                                            std::move(beforeId), std::move(securityRevision));
}

void KavelinWorkspaceInboxRepository::rememberMessagePage(const QString &workspaceId, const QString &conversationId,
                                                          const KavelinWorkspaceMessagePage &page,
                                                          const std::optional<Instant> &beforeCreatedAt,
                                                          const std::optional<QString> &beforeId,
                                                          const QString &securityRevision) {
    _messagePageCache.remember(workspaceId, conversationId, page, beforeCreatedAt, beforeId, securityRevision);
}

// The reconciler is fetched here, because the free coroutine cannot reach the repository's lazily
// built members; it then works on copies.
Task<KavelinWorkspaceIdentityHydrationResult> KavelinWorkspaceInboxRepository::hydrateIdentities(
    QString workspaceId, QList<KavelinWorkspaceInboxItem> items) {
    return repository::hydrate(_transport, _store, cacheReconciler(), std::move(workspaceId), std::move(items));
}

QString KavelinWorkspaceInboxRepository::inboxCacheRevision(const QString &workspaceId) const {
    return _transport.cacheRevision(workspaceId);
}

// Clearing goes through the reconciler, so this builds it even when nothing has been read yet.
void KavelinWorkspaceInboxRepository::clearWorkspace(const QString &workspaceId) {
    cacheReconciler().clearWorkspace(workspaceId);
}

void KavelinWorkspaceInboxRepository::clearWorkspaceReads(const QString &workspaceId) {
    cacheReconciler().clearWorkspaceReads(workspaceId);
}

void KavelinWorkspaceInboxRepository::clearWorkspaceRetainingVisibleProjections(
    const QString &workspaceId, const QList<KavelinWorkspaceInboxItem> &visibleItems) {
    cacheReconciler().clearWorkspaceRetainingVisibleProjections(workspaceId, visibleItems);
}

// Being const, this cannot call cacheReconciler(), which may build a member; the purger gets the
// transport, store and page policy directly.
KavelinWorkspaceCachePurger KavelinWorkspaceInboxRepository::cachePurger() const {
    return KavelinWorkspaceCachePurger(_transport, _store, _messagePageCache, *_clock);
}

} // namespace kavelin::workspace_inbox
