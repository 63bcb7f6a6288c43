/*
 * Keeps message pages in the shared memory cache and decides when a page may be stored or served.
 * Each operation first syncs the signed-in actor, which empties the cache when the actor has
 * changed. A page is then addressed by conversation, security revision, page size and cursor, and
 * read and remember both check that the conversation is unprotected and still at that revision.
 * When the check fails, all cached pages of the conversation are removed, not just the one asked
 * for.
 */
#include "workspace_inbox/kavelin_workspace_message_page_cache_policy.h"

#include <QHash>

namespace kavelinpagepolicy {

struct State {
    KavelinWorkspaceInboxRpcTransport transport;
    KavelinWorkspaceInboxCacheStore store;
    std::shared_ptr<KavelinWorkspaceMessagePersistentCache> persistent;
    QHash<QString, qint64> pageGenerations;      // memory key -> remembers and age purges
    QHash<QString, qint64> workspaceGenerations; // workspace prefix -> age purges
    // Empty until the first operation. That first sync records the actor and clears nothing, so
    // pages already in the store stay.
    std::optional<QString> lastActor;

    // The first step of every operation: a new signed-in actor finds none of the last one's pages.
    QString syncActor() {
        const QString actor = transport.sessionKey();
        if (lastActor && *lastActor == actor) return actor;
        if (lastActor) {
            // The generation counts are keyed like the pages and go with them, so the new actor
            // starts from empty maps.
            store.maps().messagePages.clear();
            pageGenerations.clear();
            workspaceGenerations.clear();
        }
        lastActor = actor;
        return actor;
    }

    // Asks the store for the conversation's projection in the workspace's scope. It is looked up
    // anew on each call, so a change of protection or revision takes effect on the next read or
    // remember.
    KavelinConfidentialClientProjection memoryProjection(const QString &workspaceId,
                                                         const QString &conversationId) const {
        return store.maps().projections.projectionFor(conversationId, transport.projectionScope(workspaceId));
    }

    // The revision is the one the caller's page belongs to. If the projection has moved on to
    // another revision, the page was made under older rules and must not be used.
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

// A cursor id that differs only in case or outer spaces gives the same key, so " AB1 " and "ab1"
// find one page. A missing id becomes the word null.
QString cursorPart(const std::optional<QString> &text) {
    if (!text) return QStringLiteral("null");
    return text->trimmed().toLower();
}

} // namespace kavelinpagepolicy

// The state sits behind a shared pointer, which is why const methods can still change the cache
// and the counts.
KavelinWorkspaceMessagePageCachePolicy::KavelinWorkspaceMessagePageCachePolicy(
    KavelinWorkspaceInboxRpcTransport transport, KavelinWorkspaceInboxCacheStore store,
    std::shared_ptr<KavelinWorkspaceMessagePersistentCache> persistent)
    : _state(std::make_shared<kavelinpagepolicy::State>(
          kavelinpagepolicy::State{std::move(transport), std::move(store), std::move(persistent), {}, {}, {}})) {}

// Builds the memory key as prefix, revision, page size, cursor time and cursor id, joined by "::".
// A first page, with no cursor, ends in "null::null". The revision is part of the key, so pages of
// two revisions never answer for each other.
KavelinWorkspaceMessagePageCachePolicy::Address KavelinWorkspaceMessagePageCachePolicy::address(
    const QString &workspaceId, const QString &conversationId, const std::optional<Instant> &beforeCreatedAt,
    const std::optional<QString> &beforeId, const QString &securityRevision) const {
    const QString separator = QStringLiteral("::");
    Address address;
    // The separator belongs to the prefix: without it, removing the pages of conversation "c1"
    // would also match those of "c10".
    address.conversationPrefix = _state->transport.cacheKey(workspaceId, QStringLiteral("message_pages"),
                                                            conversationId.trimmed().toLower() + separator);
    address.key = address.conversationPrefix + securityRevision + separator + QString::number(kPageSize) + separator
                  + (beforeCreatedAt ? beforeCreatedAt->toIsoUtc() : QStringLiteral("null")) + separator
                  + kavelinpagepolicy::cursorPart(beforeId);
    return address;
}

std::optional<KavelinWorkspaceMessagePage> KavelinWorkspaceMessagePageCachePolicy::read(
    const QString &workspaceId, const QString &conversationId, const std::optional<Instant> &beforeCreatedAt,
    const std::optional<QString> &beforeId, const QString &securityRevision) const {
    auto &state = *_state;
    state.syncActor();
    const Address at = address(workspaceId, conversationId, beforeCreatedAt, beforeId, securityRevision);
    auto &pages = state.store.maps().messagePages;
    // An allowed read can still find nothing. Only a refused one removes pages, as they could not
    // be served afterwards either.
    if (state.memoryAllowed(workspaceId, conversationId, securityRevision)) return pages.read(at.key);
    pages.removeConversation(at.conversationPrefix);
    return std::nullopt;
}

Task<std::optional<KavelinWorkspaceMessagePage>> KavelinWorkspaceMessagePageCachePolicy::readPersistent(
    QString workspaceId, QString conversationId, std::optional<Instant> beforeCreatedAt,
    std::optional<QString> beforeId, QString securityRevision) const {
    _state->syncActor();
    Q_UNUSED(workspaceId);
    Q_UNUSED(conversationId);
    Q_UNUSED(beforeCreatedAt);
    Q_UNUSED(beforeId);
    Q_UNUSED(securityRevision);
    co_return std::nullopt;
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
    // Storing is refused under the same condition as reading, so a page whose revision changed
    // while it was being fetched does not enter the cache.
    if (!state.memoryAllowed(workspaceId, conversationId, securityRevision)) {
        pages.removeConversation(at.conversationPrefix);
        return;
    }
    pages.remember(at.key, page);
}

Task<void> KavelinWorkspaceMessagePageCachePolicy::purgeWorkspace(QString workspaceId) const {
    _state->syncActor();
    Q_UNUSED(workspaceId);
    co_return;
}

Task<void> KavelinWorkspaceMessagePageCachePolicy::pruneBefore(QString workspaceId, Instant cutoff,
                                                               QString actor) const {
    const auto state = _state;
    // The caller names the actor the cutoff was meant for. If someone else is signed in by now,
    // nothing is pruned. The sync itself has still run and may have cleared the cache.
    if (state->syncActor() != actor) co_return;
    // The closing separator keeps a scope from matching a longer one that starts with the same
    // text.
    const QString prefix = state->transport.projectionScope(workspaceId) + QStringLiteral("::");
    ++state->workspaceGenerations[prefix];
    state->store.maps().messagePages.pruneBefore(prefix, cutoff);
    // Only keys already counted are raised; a page never remembered gets no entry here.
    for (auto it = state->pageGenerations.begin(); it != state->pageGenerations.end(); ++it)
        if (it.key().startsWith(prefix)) ++it.value();
    co_return;
}
