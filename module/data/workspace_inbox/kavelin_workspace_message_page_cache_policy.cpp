/*
 * Decides when a message page may be served from or kept in memory and on disk. Reading,
 * remembering and purging first compare the signed-in actor with the last one seen; reads and
 * writes then require an unprotected conversation whose security revision matches the page's.
 * `read` looks in memory, `readPersistent` goes to disk and copies a hit into memory, and
 * `remember` writes to memory and, if permitted, to disk. Counters in the shared state let a disk
 * read notice that a newer page or an age purge came while it was waiting.
 */
#include "workspace_inbox/kavelin_workspace_message_page_cache_policy.h"

#include "workspace_inbox/kavelin_workspace_message_persistent_cache.h"

#include <QHash>

namespace kavelin::workspace_inbox {

namespace page_policy {

struct State {
    KavelinWorkspaceInboxRpcTransport transport;
    KavelinWorkspaceInboxCacheStore store;
    // May be null; the policy then works with memory alone.
    std::shared_ptr<KavelinWorkspaceMessagePersistentCache> persistent;
    // A key without an entry reads as 0, so a page needs no counter before its first disk read.
    QHash<QString, qint64> pageGenerations;      // memory key -> remembers and age purges
    QHash<QString, qint64> workspaceGenerations; // workspace prefix -> age purges
    std::optional<QString> lastActor;

    // The first step of every operation: a new signed-in actor finds none of the last one's pages.
    QString syncActor() {
        const QString actor = transport.sessionKey();
        if (lastActor && *lastActor == actor) return actor;
        // The first actor seen has no predecessor, so nothing is cleared or purged for it.
        if (lastActor) {
            store.maps().messagePages.clear();
            pageGenerations.clear();
            workspaceGenerations.clear();
            if (persistent) auto purge = persistent->purgeActor(*lastActor); // runs on by itself
        }
        lastActor = actor;
        return actor;
    }

    KavelinConfidentialClientProjection memoryProjection(const QString &workspaceId,
                                                         const QString &conversationId) const {
        return store.maps().projections.projectionFor(conversationId, transport.projectionScope(workspaceId));
    }

    // The revision must equal the current one: a page read under "r1" is refused once the
    // projection says "r2", even when the conversation is not protected.
    bool memoryAllowed(const QString &workspaceId, const QString &conversationId, const QString &revision) const {
        const auto projection = memoryProjection(workspaceId, conversationId);
        return !projection.isProtected && projection.securityRevision() == revision;
    }

    // Disk needs a recorded projection: a page read before the row was seen stays in memory.
    bool persistentAllowed(const QString &workspaceId, const QString &conversationId, const QString &revision) const {
        const auto projection =
            store.maps().projections.projectionOrNull(conversationId, transport.projectionScope(workspaceId));
        return projection && !projection->isProtected && projection->securityRevision() == revision;
    }
};

KavelinWorkspaceMessageCacheAddress persistentAddress(const QString &actor, const QString &workspaceId,
                                                     const QString &conversationId,
                                                     const std::optional<Instant> &beforeCreatedAt,
                                                     const std::optional<QString> &beforeId,
                                                     const QString &securityRevision) {
    // The revision goes in unchanged, while the ids are normalised so that different spellings
    // reach the same page.
    return {actor, workspaceId.trimmed().toLower(), conversationId.trimmed().toLower(), securityRevision,
            KavelinWorkspaceMessageCacheAddress::variantOf(KavelinWorkspaceMessagePageCachePolicy::kPageSize,
                                                           beforeCreatedAt, beforeId)};
}

// A coroutine can outlive its caller's variables, so the arguments come by value and the state by
// shared pointer.
Task<std::optional<KavelinWorkspaceMessagePage>> readPersistentPage(
    std::shared_ptr<State> state, KavelinWorkspaceMessagePageCachePolicy::Address at, QString workspaceId,
    QString conversationId, std::optional<Instant> beforeCreatedAt, std::optional<QString> beforeId,
    QString securityRevision) {
    const QString actor = state->syncActor();
    if (!state->persistent) co_return std::nullopt;
    const auto persistent = state->persistent;
    // If the disk cache cannot be synchronised to this actor, it is neither read nor purged here.
    if (!co_await persistent->synchronizeActor(actor)) co_return std::nullopt;
    const auto address =
        persistentAddress(actor, workspaceId, conversationId, beforeCreatedAt, beforeId, securityRevision);
    // Must be built as in `pruneBefore`, or the counter compared below would not be the one a
    // purge raises.
    const QString workspacePrefix = state->transport.projectionScope(workspaceId) + QStringLiteral("::");
    // Both counters are noted before the disk read, to be compared after it.
    const qint64 pageGeneration = state->pageGenerations.value(at.key);
    const qint64 workspaceGeneration = state->workspaceGenerations.value(workspacePrefix);
    if (!state->persistentAllowed(workspaceId, conversationId, securityRevision)) {
        co_await persistent->purgeConversation(address);
        co_return std::nullopt;
    }
    std::optional<KavelinWorkspaceMessagePage> page = co_await persistent->read(address);
    if (!page) co_return std::nullopt;
    // A newer remember, an age purge or another user while the disk was read: not served.
    if (state->transport.sessionKey() != actor || state->pageGenerations.value(at.key) != pageGeneration
        || state->workspaceGenerations.value(workspacePrefix) != workspaceGeneration)
        co_return std::nullopt;
    // Checked a second time because the projection may have changed while the disk was read.
    if (!state->persistentAllowed(workspaceId, conversationId, securityRevision)) {
        co_await persistent->purgeConversation(address);
        co_return std::nullopt;
    }
    // Goes straight to the memory cache and raises no counter, so a second disk read of the same
    // page stays valid.
    state->store.maps().messagePages.remember(at.key, *page);
    co_return page;
}

// Normalises the id the way `variantOf` does, so case and outer spaces do not split a page into
// two memory entries.
QString cursorPart(const std::optional<QString> &text) {
    if (!text) return QStringLiteral("null");
    return text->trimmed().toLower();
}

} // namespace page_policy

// The state is shared because coroutines still running keep using it. The three empty braces are
// the two counter maps and the last actor.
KavelinWorkspaceMessagePageCachePolicy::KavelinWorkspaceMessagePageCachePolicy(
    KavelinWorkspaceInboxRpcTransport transport, KavelinWorkspaceInboxCacheStore store,
    std::shared_ptr<KavelinWorkspaceMessagePersistentCache> persistent)
    : _state(std::make_shared<page_policy::State>(
          page_policy::State{std::move(transport), std::move(store), std::move(persistent), {}, {}, {}})) {}

KavelinWorkspaceMessagePageCachePolicy::Address KavelinWorkspaceMessagePageCachePolicy::address(
    const QString &workspaceId, const QString &conversationId, const std::optional<Instant> &beforeCreatedAt,
    const std::optional<QString> &beforeId, const QString &securityRevision) const {
    const QString separator = QStringLiteral("::");
    Address address;
    address.conversationPrefix = _state->transport.cacheKey(workspaceId, QStringLiteral("message_pages"),
                                                            conversationId.trimmed().toLower() + separator);
    // The key begins with the conversation prefix, so removing by that prefix takes the pages of
    // all revisions and cursors at once.
    address.key = address.conversationPrefix + securityRevision + separator + QString::number(kPageSize) + separator
                  + (beforeCreatedAt ? beforeCreatedAt->toIsoUtc() : QStringLiteral("null")) + separator
                  + page_policy::cursorPart(beforeId);
    return address;
}

std::optional<KavelinWorkspaceMessagePage> KavelinWorkspaceMessagePageCachePolicy::read(
    const QString &workspaceId, const QString &conversationId, const std::optional<Instant> &beforeCreatedAt,
    const std::optional<QString> &beforeId, const QString &securityRevision) const {
    auto &state = *_state;
    state.syncActor();
    const Address at = address(workspaceId, conversationId, beforeCreatedAt, beforeId, securityRevision);
    auto &pages = state.store.maps().messagePages;
    // When the page is allowed, a miss simply returns nothing and purges nothing.
    if (state.memoryAllowed(workspaceId, conversationId, securityRevision)) return pages.read(at.key);
    // A refusal drops the whole conversation from memory, not only the requested page, since its
    // other pages fall under the same projection.
    pages.removeConversation(at.conversationPrefix);
    // The disk purge is started but not awaited, because this read is synchronous.
    if (state.persistent)
        auto purge = state.persistent->purgeConversation(page_policy::persistentAddress(
            state.transport.sessionKey(), workspaceId, conversationId, beforeCreatedAt, beforeId, securityRevision));
    return std::nullopt;
}

Task<std::optional<KavelinWorkspaceMessagePage>> KavelinWorkspaceMessagePageCachePolicy::readPersistent(
    QString workspaceId, QString conversationId, std::optional<Instant> beforeCreatedAt,
    std::optional<QString> beforeId, QString securityRevision) const {
    // Worked out before the moves below, which may leave the strings empty. The coroutine then
    // needs only the shared state, not this object.
    const Address at = address(workspaceId, conversationId, beforeCreatedAt, beforeId, securityRevision);
    return page_policy::readPersistentPage(_state, at, std::move(workspaceId), std::move(conversationId),
                                                 beforeCreatedAt, std::move(beforeId), std::move(securityRevision));
}

void KavelinWorkspaceMessagePageCachePolicy::remember(const QString &workspaceId, const QString &conversationId,
                                                      const KavelinWorkspaceMessagePage &page,
                                                      const std::optional<Instant> &beforeCreatedAt,
                                                      const std::optional<QString> &beforeId,
                                                      const QString &securityRevision) const {
    auto &state = *_state;
    state.syncActor();
    const Address at = address(workspaceId, conversationId, beforeCreatedAt, beforeId, securityRevision);
    // A disk read of the same page still under way must not be served after this.
    ++state.pageGenerations[at.key];
    auto &pages = state.store.maps().messagePages;
    if (!state.memoryAllowed(workspaceId, conversationId, securityRevision)) {
        pages.removeConversation(at.conversationPrefix);
        return;
    }
    pages.remember(at.key, page);
    // Memory accepts the page at this point, but disk has the stricter rule of a recorded
    // projection.
    if (!state.persistent || !state.persistentAllowed(workspaceId, conversationId, securityRevision)) return;
    const QString actor = state.transport.sessionKey();
    const KavelinWorkspaceInboxRpcTransport transport = state.transport;
    // Captures copies, since the write may call it after this method has returned. It turns false
    // as soon as another actor is signed in.
    std::function<bool()> stillCurrent = [transport, actor] { return transport.sessionKey() == actor; };
    // The write continues in the background and checks for itself that it is still wanted.
    auto write = state.persistent->remember(page_policy::persistentAddress(actor, workspaceId, conversationId,
                                                                                 beforeCreatedAt, beforeId,
                                                                                 securityRevision),
                                            page, stillCurrent);
}

Task<void> KavelinWorkspaceMessagePageCachePolicy::purgeWorkspace(QString workspaceId) const {
    const QString actor = _state->syncActor();
    if (!_state->persistent) co_return;
    // Holds the disk cache for the whole wait, independently of this object.
    const auto persistent = _state->persistent;
    co_await persistent->purgeWorkspace(actor, workspaceId);
}

Task<void> KavelinWorkspaceMessagePageCachePolicy::pruneBefore(QString workspaceId, Instant cutoff,
                                                               QString actor) const {
    // A local copy keeps the state alive across the wait even if the policy object goes away.
    const auto state = _state;
    // A purge meant for an actor who is no longer signed in does nothing.
    if (state->syncActor() != actor) co_return;
    const QString prefix = state->transport.projectionScope(workspaceId) + QStringLiteral("::");
    // Covers disk reads of pages that were never remembered: they have no entry in
    // `pageGenerations`, so the loop below cannot reach them.
    ++state->workspaceGenerations[prefix];
    // Memory and counters are dealt with before the wait on the disk, so old messages are not
    // served from memory meanwhile.
    state->store.maps().messagePages.pruneBefore(prefix, cutoff);
    // Only values change, never keys, so the iterator stays valid during the loop.
    for (auto it = state->pageGenerations.begin(); it != state->pageGenerations.end(); ++it)
        if (it.key().startsWith(prefix)) ++it.value();
    if (!state->persistent) co_return;
    const auto persistent = state->persistent;
    const KavelinWorkspaceInboxRpcTransport transport = state->transport;
    std::function<bool()> stillCurrent = [transport, actor] { return transport.sessionKey() == actor; };
    co_await persistent->pruneWorkspaceBefore(actor, workspaceId, cutoff, stillCurrent);
}

} // namespace kavelin::workspace_inbox
