#pragma once

#include "team_inbox_cache/team_inbox_message_cache_ops.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>

namespace kavelin::message {

// A message cache of one owner's own, over a new, empty in-memory store that lives as long as
// the owner (the chat page's view model): what the owner stores in it is what a later open of
// the conversation restores. Nothing of it reaches the disk.
class TeamInboxOwnMessageCache final {
public:
    // `actorKey` none: the signed-in actor's stable key, taken afresh at each call.
    explicit TeamInboxOwnMessageCache(Clock &clock, std::function<QString()> actorKey = {});

    TeamInboxMessageCachePublicOps &ops() { return _ops; }
    TeamInboxMessageCache &cache() { return _cache; }
    SafeCacheChunkLoader &loader() { return _loader; }

    // The restore of an opened conversation and the merge of messages into its recent scope,
    // each keeping the cache alive until it ends: an owner that goes meanwhile leaves no read
    // pointing into a freed store.
    static Task<QList<ChatMessageLocal>> restoreViewport(std::shared_ptr<TeamInboxOwnMessageCache> cache, QString channel,
                                                         QString convId);
    static Task<void> persistRecent(std::shared_ptr<TeamInboxOwnMessageCache> cache, QString channel, QString convId,
                                    QList<ChatMessageLocal> messages);

private:
    SafeCacheChunkLoader _loader;
    TeamInboxMessageCache _cache;
    TeamInboxMessageCachePublicOps _ops;
};

} // namespace kavelin::message
