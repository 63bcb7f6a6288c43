/*
 * Stores a conversation's messages in time buckets with a manifest that lists them, and reads them
 * back newest bucket first. Writing fills the buckets, then derives the manifest from what they
 * hold, then registers the manifest key. Reading starts from the manifest, picks the buckets to
 * load and deduplicates what they return; a conversation without a manifest restores as empty.
 * Opening a viewport combines the recent and history scopes, and turns to the entries stored
 * without a scope when both are empty.
 */
#include "message/team_inbox/cache/team_inbox_message_cache_ops.h"

#include "message/team_inbox/cache/team_inbox_message_buckets.h"
#include "runtime/diagnostics/debug_log.h"

#include "runtime/async/shared_completion.h"

#include <QCoreApplication>
#include <QHash>
#include <QTimer>
#include <algorithm>

namespace kavelin::message {

namespace message_cache_ops_detail {

using Scope = std::optional<TeamInboxMessageCacheScope>;

// Keeps the order of the input, which the manifest stores as the order of the messages.
QStringList idsOf(const QList<ChatMessageLocal> &messages) {
    QStringList ids;
    ids.reserve(messages.size());
    for (const ChatMessageLocal &message : messages) ids.append(message.id);
    return ids;
}

std::optional<TeamInboxHeldTime> heldOrNone(const std::optional<Instant> &instant) {
    if (!instant) return std::nullopt;
    return TeamInboxHeldTime::utc(*instant);
}

// One turn of the event loop: what is queued (painting, input) runs before the restore goes on.
Task<void> yieldToEventLoop() {
    // The timer's lambda completes its own copy, so the copies have to share one state for the
    // await below to end.
    SharedCompletion<bool> turn;
    QTimer::singleShot(0, QCoreApplication::instance(), [turn]() mutable { turn.complete(true); });
    co_await turn;
}

} // namespace message_cache_ops_detail

namespace mco = message_cache_ops_detail;

Task<void> TeamInboxMessageCachePublicOps::track(QString convId, QString channel, std::optional<TeamInboxMessageCacheScope> scope) {
    co_await _cache.trackRegistry(_cache.actorKey(), _cache.manifestKey(convId, channel, scope));
}

Task<void> TeamInboxMessageCachePublicOps::persistMessages(QString channel, QString convId, QList<ChatMessageLocal> messages,
                                                          TeamInboxMessageCacheScope scope, bool replaceScope) {
    // An empty batch leaves the cache as it is, even with replaceScope set: it does not clear the
    // scope.
    if (messages.isEmpty()) co_return;
    const QString manifestKey = _cache.manifestKey(convId, channel, scope);
    // Buckets in the order of their first message; messages keep their order within one.
    QStringList order;
    // A QHash has no dependable iteration order, so the first-seen order of the keys is kept in
    // the list beside it.
    QHash<QString, QList<ChatMessageLocal>> buckets;
    for (const ChatMessageLocal &message : messages) {
        const QString key = _cache.bucketKey(convId, channel, _cache.bucketTime(message), scope);
        if (!buckets.contains(key)) order.append(key);
        buckets[key].append(message);
    }
    const std::optional<TeamInboxMessageManifest> existing = co_await _cache.readManifest(convId, channel, scope);
    // Replacing deletes the old buckets before the new ones are written. The other way round, a
    // key found in both the old manifest and the new batch would lose the bucket just written.
    if (replaceScope && existing)
        for (const QString &key : existing->bucketKeys)
            co_await _cache.store().remove(cache::CacheKey(TeamInboxMessageCache::kMessagesNamespace, key));
    for (const QString &key : order) {
        QList<ChatMessageLocal> merged;
        // When adding, the stored messages go in first and the new ones after them, and dedupe
        // sees both. When replacing, the bucket holds the new batch alone.
        if (!replaceScope) merged = co_await _cache.readBucket(key);
        merged.append(buckets.value(key));
        co_await _cache.writeBucket(key, TeamInboxMessageCache::dedupe(merged));
    }
    QStringList keys;
    // Adding joins the key lists: stored keys A, B and a batch touching B, C give A, B, C.
    // Replacing starts from an empty list, so the keys of the deleted buckets drop out.
    if (existing && !replaceScope) keys = existing->bucketKeys;
    for (const QString &key : order)
        if (!keys.contains(key)) keys.append(key);
    keys.removeDuplicates();
    std::sort(keys.begin(), keys.end());
    // The ids and maximum dates must describe the whole scope and not just this batch, so every
    // listed bucket is read back, including those the batch did not touch.
    QList<ChatMessageLocal> all;
    for (const QString &key : keys) {
        const QList<ChatMessageLocal> stored = co_await _cache.readBucket(key);
        all.append(stored);
    }
    all = TeamInboxMessageCache::dedupe(all);

    const TeamInboxHeldTime now = TeamInboxHeldTime::local(_clock.now());
    TeamInboxMessageManifest manifest;
    manifest.convId = convId;
    manifest.channel = TeamInboxMessageCache::normalizeChannel(channel);
    manifest.scope = scope == TeamInboxMessageCacheScope::history ? QStringLiteral("history") : QStringLiteral("recent");
    manifest.bucketKeys = keys;
    manifest.lastUpdatedAt = now;
    manifest.lastHydratedAt = now;
    manifest.lastDeltaSyncAt = now;
    manifest.orderedMessageIds = mco::idsOf(all);
    manifest.maxMessageCreatedAt = mco::heldOrNone(TeamInboxMessageCache::maxMessageDate(all, TeamInboxMessageCache::TimeField::created));
    manifest.maxMessageUpdatedAt = mco::heldOrNone(TeamInboxMessageCache::maxMessageDate(all, TeamInboxMessageCache::TimeField::updated));
    // The flags follow the scope of the write alone: a recent write sets recentComplete and clears
    // historyComplete, whatever the number of messages.
    manifest.recentComplete = scope == TeamInboxMessageCacheScope::recent;
    manifest.historyComplete = scope == TeamInboxMessageCacheScope::history;
    manifest.cacheVersion = 1;
    manifest.corruptionFlag = false;
    // Written after the buckets, so the keys it lists have already been stored.
    co_await _cache.writeManifest(manifest);
    co_await _cache.trackRegistry(_cache.actorKey(), manifestKey);
}

Task<QList<ChatMessageLocal>> TeamInboxMessageCachePublicOps::restoreMessages(QString channel, QString convId, bool legacy,
                                                                             std::optional<qint64> horizonMicros,
                                                                             std::optional<TeamInboxMessageCacheScope> scope) {
    // Legacy entries have keys without a scope, so the caller's scope is ignored for them.
    const mco::Scope used = legacy ? std::nullopt : scope;
    const std::optional<TeamInboxMessageManifest> manifest = co_await _cache.readManifest(convId, channel, used);
    if (!manifest) co_return QList<ChatMessageLocal>();
    std::optional<Instant> cutoff;
    // The horizon is a length of time counted back from now; without one, no bucket is too old.
    if (horizonMicros) cutoff = _clock.now().plusMicros(-*horizonMicros);
    QList<TeamInboxHeldTime> starts;
    for (const QString &key : manifest->bucketKeys) {
        const std::optional<TeamInboxHeldTime> start = TeamInboxBuckets::parseBucketStart(key);
        if (!start) continue;
        // The test looks at the bucket's start and not at its messages: a bucket that starts just
        // before the cutoff is skipped whole, even if some of its messages are newer.
        if (cutoff && start->instant < *cutoff) continue;
        starts.append(*start);
    }
    if (starts.isEmpty()) co_return QList<ChatMessageLocal>();
    std::stable_sort(starts.begin(), starts.end(),
                     [](const TeamInboxHeldTime &a, const TeamInboxHeldTime &b) { return a.instant > b.instant; });
    // The cap comes after the newest-first sort, so the oldest buckets are the ones cut.
    if (starts.size() > kMaxBuckets) starts = starts.mid(0, kMaxBuckets);
    const qint64 began = _clock.monotonicMicros();
    QList<ChatMessageLocal> found;
    int filled = 0;
    for (const TeamInboxHeldTime &start : starts) {
        // The budget is checked between reads: a slow read is not interrupted, and running out
        // returns what has been found so far instead of failing.
        if (_clock.monotonicMicros() - began > kRestoreBudgetMicros) {
            _loader.metrics().recordChunkRead(0, true, false, QStringLiteral("restore_budget"));
            break;
        }
        // The key is rebuilt for the signed-in actor: a stored key naming another is never read.
        const QList<ChatMessageLocal> bucket = co_await _cache.readBucket(_cache.bucketKey(convId, channel, start, used));
        if (bucket.isEmpty()) continue;
        found.append(bucket);
        // Only buckets that held messages count, so the pauses come after the 3rd, 6th, 9th and so
        // on; empty ones cause none.
        if (++filled % 3 == 0) co_await mco::yieldToEventLoop(); // the screen keeps drawing
    }
    co_return TeamInboxMessageCache::dedupe(found);
}

Task<QList<ChatMessageLocal>> TeamInboxMessageCachePublicOps::restoreRecent(QString channel, QString convId) {
    struct Pass {
        bool legacy;
        std::optional<qint64> horizon;
    };
    // Tried in order until one finds messages: scoped within the horizon, scoped without it, then
    // legacy in the same two steps. Older or legacy entries are thus used only when nothing better
    // exists.
    const Pass passes[] = {{false, kRecentHorizonMicros}, {false, std::nullopt}, {true, kRecentHorizonMicros}, {true, std::nullopt}};
    QList<ChatMessageLocal> messages;
    for (const Pass &pass : passes) {
        messages = co_await restoreMessages(channel, convId, pass.legacy, pass.horizon, TeamInboxMessageCacheScope::recent);
        if (messages.isEmpty()) continue;
        const mco::Scope scope = pass.legacy ? std::nullopt : mco::Scope(TeamInboxMessageCacheScope::recent);
        // Registers the manifest that supplied the messages, with no scope when a legacy pass
        // found them.
        co_await track(convId, channel, scope);
        break;
    }
    co_return messages;
}

Task<QList<ChatMessageLocal>> TeamInboxMessageCachePublicOps::restoreViewport(QString channel, QString convId) {
    const qint64 began = _clock.monotonicMicros();
    debuglog::writeLine(QStringLiteral("[KavelinMessagesCache] open conv=%1 cacheHit=pending count=0").arg(convId));
    QList<ChatMessageLocal> recent =
        co_await restoreMessages(channel, convId, false, kRecentHorizonMicros, TeamInboxMessageCacheScope::recent);
    // The horizon can exclude every bucket of a quiet conversation, so an empty result is retried
    // without it.
    if (recent.isEmpty())
        recent = co_await restoreMessages(channel, convId, false, std::nullopt, TeamInboxMessageCacheScope::recent);
    const QList<ChatMessageLocal> history =
        co_await restoreMessages(channel, convId, false, std::nullopt, TeamInboxMessageCacheScope::history);
    QList<ChatMessageLocal> merged = TeamInboxMessageCache::dedupe(history + recent);
    if (!merged.isEmpty()) {
        // Both scopes are registered even if only one of them held messages.
        co_await track(convId, channel, TeamInboxMessageCacheScope::recent);
        co_await track(convId, channel, TeamInboxMessageCacheScope::history);
    } else {
        // Reached when both scopes gave nothing; restoreRecent ends with the legacy passes and
        // does its own tracking.
        merged = co_await restoreRecent(channel, convId);
    }
    const qint64 elapsedMs = (_clock.monotonicMicros() - began) / 1000;
    if (merged.isEmpty())
        debuglog::writeLine(QStringLiteral("[KavelinMessagesCache] open conv=%1 cacheHit=false count=0 durMs=%2").arg(convId).arg(elapsedMs));
    else
        debuglog::writeLine(QStringLiteral("[KavelinMessagesCache] open conv=%1 cacheHit=true count=%2 durMs=%3")
                                .arg(convId)
                                .arg(merged.size())
                                .arg(elapsedMs));
    co_return merged;
}

} // namespace kavelin::message
