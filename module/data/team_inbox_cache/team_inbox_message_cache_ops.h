#pragma once

#include "team_inbox_cache/team_inbox_message_cache.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kavelin::message {

// What the chat screens ask of the message cache: store the messages of a conversation under a
// scope, and give back what is held for a conversation being opened, newest buckets first
// within a 260 ms budget.
class TeamInboxMessageCachePublicOps final {
public:
    static constexpr int kMaxBuckets = 8;
    static constexpr qint64 kRestoreBudgetMicros = 260'000;
    static constexpr qint64 kRecentHorizonMicros = 86'400'000'000LL;

    TeamInboxMessageCachePublicOps(TeamInboxMessageCache &cache, SafeCacheChunkLoader &loader, Clock &clock)
        : _cache(cache), _loader(loader), _clock(clock) {}

    // Merges into the scope's buckets (or replaces them), rebuilds its manifest and tracks it in
    // the actor's registry; an empty list writes nothing.
    Task<void> persistMessages(QString channel, QString convId, QList<ChatMessageLocal> messages,
                               TeamInboxMessageCacheScope scope = TeamInboxMessageCacheScope::recent,
                               bool replaceScope = false);
    // Recent (the last 24 h, else any age), then history, merged oldest first; else restoreRecent.
    Task<QList<ChatMessageLocal>> restoreViewport(QString channel, QString convId);
    // Recent within 24 h, recent, legacy within 24 h, legacy: the first that holds messages.
    Task<QList<ChatMessageLocal>> restoreRecent(QString channel, QString convId);
    // One pass over a manifest's (at most 8) newest buckets; `legacy` reads the unscoped keys.
    Task<QList<ChatMessageLocal>> restoreMessages(QString channel, QString convId, bool legacy,
                                                  std::optional<qint64> horizonMicros,
                                                  std::optional<TeamInboxMessageCacheScope> scope);

private:
    // The bucket keys of a manifest, none when it is absent or skipped by the guarded read.
    Task<std::optional<QStringList>> readBucketKeys(QString convId, QString channel,
                                                    std::optional<TeamInboxMessageCacheScope> scope);
    Task<void> track(QString convId, QString channel, std::optional<TeamInboxMessageCacheScope> scope);

    TeamInboxMessageCache &_cache;
    SafeCacheChunkLoader &_loader;
    Clock &_clock;
};

} // namespace kavelin::message
