#pragma once

#include "cache/cache_store.h"
#include "local_rows/chat_message_local.h"
#include "inbox_cache_records/team_inbox_held_time.h"
#include "team_inbox_cache/safe_cache_chunk_loader.h"

#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace kavelin::message {

enum class TeamInboxMessageCacheScope { recent, history };
// "recent" or "history"; "legacy" for no scope.
QString teamInboxMessageCacheScopeText(std::optional<TeamInboxMessageCacheScope> scope);
// "TeamInboxMessageCacheScope.recent", "TeamInboxMessageCacheScope.history".
QString toString(TeamInboxMessageCacheScope scope);

// The record of one conversation, channel and scope: the buckets it has, the messages in them in
// message-time order and how far the cache is hydrated.
struct TeamInboxMessageManifest {
    static constexpr int kSchemaVersion = 6;

    QString convId;
    QString channel;
    QString scope = QStringLiteral("legacy"); // "recent", "history", or "legacy" when stored without one
    QStringList bucketKeys; // written sorted
    TeamInboxHeldTime lastUpdatedAt;
    QStringList orderedMessageIds;
    std::optional<TeamInboxHeldTime> maxMessageCreatedAt;
    std::optional<TeamInboxHeldTime> maxMessageUpdatedAt;
    std::optional<TeamInboxHeldTime> lastHydratedAt;
    std::optional<TeamInboxHeldTime> lastDeltaSyncAt;
    bool recentComplete = false;
    bool historyComplete = false;
    int cacheVersion = 1;
    bool corruptionFlag = false;

    Json toJson() const;
    // None for an empty or non-object value or a schema version other than the integer 6; a
    // value of the wrong kind in a typed field throws. `now` (local) stands in for a missing
    // update time.
    static std::optional<TeamInboxMessageManifest> fromJson(json::View value, Instant now);

    bool operator==(const TeamInboxMessageManifest &) const = default;
};

// The message cache of the conversations an actor opened: one bucket per calendar hour in
// "team_inbox_messages", one manifest per conversation, channel and scope and one registry per
// actor in "team_inbox_meta", all in the one in-memory store it owns. Every key starts with the
// signed-in actor's stable key (which names the user), taken afresh at each call, so one
// account's messages are never read for another.
class TeamInboxMessageCache final {
public:
    static inline const QString kMessagesNamespace = QStringLiteral("team_inbox_messages");
    static inline const QString kMetaNamespace = QStringLiteral("team_inbox_meta");
    static constexpr int kEntryVersion = 6;

    TeamInboxMessageCache(std::unique_ptr<cache::CacheStore> store, SafeCacheChunkLoader &loader, Clock &clock,
                          std::function<QString()> actorKey = {});

    cache::CacheStore &store() { return *_store; }
    QString actorKey() const { return _actorKey(); }

    static QString normalizeChannel(const QString &channel);
    QString baseKey(const QString &convId, const QString &channel) const;
    QString manifestKey(const QString &convId, const QString &channel,
                        std::optional<TeamInboxMessageCacheScope> scope = std::nullopt) const;
    QString bucketKey(const QString &convId, const QString &channel, const TeamInboxHeldTime &time,
                      std::optional<TeamInboxMessageCacheScope> scope) const;
    static QString registryKey(const QString &actor);

    // The messages of a bucket; empty when absent or skipped by the guarded read.
    Task<QList<ChatMessageLocal>> readBucket(QString bucketKey);
    // An empty list writes nothing.
    Task<void> writeBucket(QString bucketKey, QList<ChatMessageLocal> messages);
    Task<std::optional<TeamInboxMessageManifest>> readManifest(QString convId, QString channel,
                                                               std::optional<TeamInboxMessageCacheScope> scope);
    // Under the key of its own conversation, channel and scope ("recent" and "history" scoped,
    // anything else legacy).
    Task<void> writeManifest(TeamInboxMessageManifest manifest);
    // The registry's keys in the order they entered it, each once.
    Task<QStringList> listManifestKeys(QString actor);
    // Writes the keys as they are: the registry keeps every manifest key ever tracked.
    Task<void> pruneRegistry(QString actor, QStringList keys);
    Task<void> trackRegistry(QString actor, QString manifestKey);

    // One copy per id (see dedupe), oldest message time first.
    static QList<ChatMessageLocal> dedupe(const QList<ChatMessageLocal> &messages);
    enum class TimeField { created, updated };
    static std::optional<Instant> maxMessageDate(const QList<ChatMessageLocal> &messages, TimeField field);
    // Created, else updated, else the epoch.
    static Instant messageTime(const ChatMessageLocal &message);
    // The held time a message's bucket is cut from: created, else updated (held in UTC), else now
    // in local time.
    TeamInboxHeldTime bucketTime(const ChatMessageLocal &message) const;

    static Json serializeMessage(const ChatMessageLocal &message);
    static Json serializeMedia(const MessageMedia &media);
    static QList<ChatMessageLocal> decodeBucket(const QString &payload); // throws on a corrupt bucket

private:
    Task<void> writeEntry(QString nameSpace, QString key, const Json &payload);

    std::unique_ptr<cache::CacheStore> _store;
    SafeCacheChunkLoader &_loader;
    Clock &_clock;
    std::function<QString()> _actorKey;
};

} // namespace kavelin::message
