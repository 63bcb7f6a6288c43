/*
 * Bundles a loader, a cache over its own store and the operations on them into one object, with
 * coroutines that restore and persist through it.
 */
#include "team_inbox_cache/team_inbox_own_message_cache.h"

#include "cache/cache_store.h"

namespace kavelin::message {

// The order matters: the cache is given the loader, and the operations refer to both, so each must
// be declared after what it uses.
TeamInboxOwnMessageCache::TeamInboxOwnMessageCache(Clock &clock, std::function<QString()> actorKey)
    : _loader(clock), _cache(cache::createCacheStore(clock), _loader, clock, std::move(actorKey)), _ops(_cache, _loader, clock) {}

Task<QList<ChatMessageLocal>> TeamInboxOwnMessageCache::restoreViewport(std::shared_ptr<TeamInboxOwnMessageCache> cache,
                                                                        QString channel, QString convId) {
    QList<ChatMessageLocal> restored = co_await cache->ops().restoreViewport(std::move(channel), std::move(convId));
    co_return restored;
}

Task<void> TeamInboxOwnMessageCache::persistRecent(std::shared_ptr<TeamInboxOwnMessageCache> cache, QString channel,
                                                   QString convId, QList<ChatMessageLocal> messages) {
    // False merges into the recent scope instead of replacing what it holds.
    co_await cache->ops().persistMessages(std::move(channel), std::move(convId), std::move(messages),
                                          TeamInboxMessageCacheScope::recent, false);
}

} // namespace kavelin::message
