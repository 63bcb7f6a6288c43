#include "team_inbox_cache/team_inbox_message_cache_ops.h"

#include "team_inbox_cache/team_inbox_message_buckets.h"
#include "runtime/diagnostics/debug_log.h"

#include "runtime/async/shared_completion.h"
#include "runtime/json/json_document.h"
#include "runtime/json/json_lenient.h"

#include <QCoreApplication>
#include <QDate>
#include <QHash>
#include <QSet>
#include <QStringView>
#include <QTimer>
#include <algorithm>
#include <stdexcept>
#include <vector>

namespace kavelin::message {

namespace message_cache_ops_detail {

using Scope = std::optional<TeamInboxMessageCacheScope>;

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
    SharedCompletion<bool> turn;
    QTimer::singleShot(0, QCoreApplication::instance(), [turn]() mutable { turn.complete(true); });
    co_await turn;
}

// The bucket keys of a stored manifest, read in place: the one field a restore needs, under
// the same refusals as TeamInboxMessageManifest::fromJson (none for an empty object or another
// schema version, a throw for a typed field of the wrong kind), without copying the ordered ids.
std::optional<QStringList> manifestBucketKeys(const QString &payload) {
    json::DocumentResult read = json::readDocument(payload.toUtf8());
    if (!read) throw json::ParseError(read.failure);
    const json::View value = read.document->root();
    if (!value.isObject() || value.empty()) return std::nullopt;
    const json::View version = value.member("schemaVersion");
    if (!version.isNull() && !version.isInteger()) throw std::invalid_argument("message manifest: schemaVersion is no integer");
    if (version.isNull() || version.integer() != std::optional<std::int64_t>(TeamInboxMessageManifest::kSchemaVersion))
        return std::nullopt;
    const auto text = [&value](const char *key) {
        const json::View field = value.member(key);
        if (!field.isNull() && !field.isString()) throw std::invalid_argument(std::string("message manifest: ") + key + " is no text");
    };
    const auto list = [&value](const char *key) {
        const json::View field = value.member(key);
        if (!field.isNull() && !field.isArray()) throw std::invalid_argument(std::string("message manifest: ") + key + " is no list");
        return field;
    };
    text("convId");
    text("channel");
    if (value.contains("scope")) text("scope");
    list("orderedMessageIds");
    const json::View cacheVersion = value.member("cacheVersion");
    if (!cacheVersion.isNull() && !cacheVersion.isNumber()) throw std::invalid_argument("message manifest: cacheVersion is no number");
    QStringList keys;
    const json::View stored = list("bucketKeys");
    keys.reserve(qsizetype(stored.size()));
    for (const json::View key : stored.items()) keys.append(json::lenient::text(key));
    return keys;
}

// The day and hour texts of a bucket key, as TeamInboxBuckets::parseBucketStart finds them
// (the last "day:" and "hour:" parts).
struct BucketKeyFields {
    QStringView day;
    QStringView hour;
    bool hasDay = false;
    bool hasHour = false;
};

BucketKeyFields bucketKeyFields(const QString &key) {
    BucketKeyFields fields;
    for (const QStringView part : QStringView(key).tokenize(u'|')) {
        if (part.startsWith(u"day:")) {
            fields.day = part.mid(4);
            fields.hasDay = true;
        } else if (part.startsWith(u"hour:")) {
            fields.hour = part.mid(5);
            fields.hasHour = true;
        }
    }
    return fields;
}

int digitsValue(QStringView text) {
    int value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') return -1;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

// A key's hour as written by the cache itself ("2025-03-03", "07": a real date, hour 0 to 23),
// packed so that a later hour compares greater; none for any other text.
std::optional<qint64> canonicalHour(const BucketKeyFields &fields, int &year, int &month, int &day, int &hour) {
    if (fields.day.size() != 10 || fields.hour.size() != 2 || fields.day[4] != u'-' || fields.day[7] != u'-') return std::nullopt;
    year = digitsValue(fields.day.mid(0, 4));
    month = digitsValue(fields.day.mid(5, 2));
    day = digitsValue(fields.day.mid(8, 2));
    hour = digitsValue(fields.hour);
    if (year < 1 || month < 0 || day < 0 || hour < 0 || hour > 23 || !QDate::isValid(year, month, day)) return std::nullopt;
    return ((qint64(year) * 100 + month) * 100 + day) * 100 + hour;
}

struct IndexedStart {
    qsizetype index;
    TeamInboxHeldTime start;
};

// Newest first; the manifest's order among equal starts.
QList<TeamInboxHeldTime> takeNewest(std::vector<IndexedStart> starts, int count) {
    std::sort(starts.begin(), starts.end(), [](const IndexedStart &a, const IndexedStart &b) {
        if (a.start.instant != b.start.instant) return a.start.instant > b.start.instant;
        return a.index < b.index;
    });
    QList<TeamInboxHeldTime> newest;
    for (const IndexedStart &entry : starts) {
        if (newest.size() == count) break;
        newest.append(entry.start);
    }
    return newest;
}

// The starts of the (at most `count`) newest buckets of a manifest, newest first, those before
// the cutoff left out; keys without a day or hour dropped. Turning a key into its local start
// costs a time-zone look-up, so only the newest few are turned: the hours written by the cache
// itself order as their starts do, newest text last. Any other key takes every key through
// TeamInboxBuckets::parseBucketStart.
QList<TeamInboxHeldTime> newestBucketStarts(const QStringList &keys, const std::optional<Instant> &cutoff, int count) {
    struct Hour {
        qsizetype index;
        qint64 packed;
        int year, month, day, hour;
    };
    std::vector<Hour> hours;
    hours.reserve(size_t(keys.size()));
    bool canonical = true;
    for (qsizetype i = 0; i < keys.size() && canonical; ++i) {
        const BucketKeyFields fields = bucketKeyFields(keys[i]);
        if (!fields.hasDay || !fields.hasHour) continue;
        Hour entry{i, 0, 0, 0, 0, 0};
        const std::optional<qint64> packed = canonicalHour(fields, entry.year, entry.month, entry.day, entry.hour);
        if (!packed) canonical = false;
        entry.packed = packed.value_or(0);
        hours.push_back(entry);
    }
    std::vector<IndexedStart> starts;
    if (!canonical) {
        for (qsizetype i = 0; i < keys.size(); ++i) {
            const std::optional<TeamInboxHeldTime> start = TeamInboxBuckets::parseBucketStart(keys[i]);
            if (!start || (cutoff && start->instant < *cutoff)) continue;
            starts.push_back({i, *start});
        }
        return takeNewest(std::move(starts), count);
    }
    std::stable_sort(hours.begin(), hours.end(), [](const Hour &a, const Hour &b) { return a.packed > b.packed; });
    for (const Hour &entry : hours) {
        const TeamInboxHeldTime start = TeamInboxHeldTime::localFields(entry.year, entry.month, entry.day, entry.hour);
        // A later hour never starts earlier: once one is before the cutoff, so is every older one.
        if (cutoff && start.instant < *cutoff) break;
        // Past the count only starts equal to the last one taken can still rank among the newest.
        if (int(starts.size()) >= count && start.instant != starts.back().start.instant) break;
        starts.push_back({entry.index, start});
    }
    return takeNewest(std::move(starts), count);
}

// The merge of buckets read newest first: what TeamInboxMessageCache::dedupe gives, without
// its copies when the buckets hold distinct ids in time order, each bucket's messages before
// the next one's (as buckets cut by the hour do).
QList<ChatMessageLocal> mergedBuckets(std::vector<QList<ChatMessageLocal>> newestFirst) {
    qsizetype total = 0;
    for (const QList<ChatMessageLocal> &bucket : newestFirst) total += bucket.size();
    QSet<QStringView> seen;
    seen.reserve(total);
    bool ordered = true;
    std::optional<Instant> previous;
    for (auto bucket = newestFirst.rbegin(); bucket != newestFirst.rend() && ordered; ++bucket) {
        for (qsizetype i = 0; i < bucket->size() && ordered; ++i) {
            const ChatMessageLocal &message = bucket->at(i);
            const Instant time = TeamInboxMessageCache::messageTime(message);
            // Within a bucket equal times keep their order; across buckets they must not meet.
            if (previous && (time < *previous || (i == 0 && time == *previous))) ordered = false;
            const qsizetype before = seen.size();
            seen.insert(QStringView(message.id));
            if (seen.size() == before) ordered = false;
            previous = time;
        }
    }
    if (!ordered) {
        QList<ChatMessageLocal> all;
        all.reserve(total);
        for (const QList<ChatMessageLocal> &bucket : newestFirst) all.append(bucket);
        return TeamInboxMessageCache::dedupe(all);
    }
    QList<ChatMessageLocal> merged;
    merged.reserve(total);
    for (auto bucket = newestFirst.rbegin(); bucket != newestFirst.rend(); ++bucket)
        for (ChatMessageLocal &message : *bucket) merged.append(std::move(message));
    return merged;
}

// History before recent, merged: each side is already one message per id, oldest first, so a
// side alone is the merge.
QList<ChatMessageLocal> mergedScopes(const QList<ChatMessageLocal> &history, QList<ChatMessageLocal> recent) {
    if (history.isEmpty()) return recent;
    if (recent.isEmpty()) return history;
    return TeamInboxMessageCache::dedupe(history + recent);
}

} // namespace message_cache_ops_detail

namespace mco = message_cache_ops_detail;

Task<void> TeamInboxMessageCachePublicOps::track(QString convId, QString channel, std::optional<TeamInboxMessageCacheScope> scope) {
    co_await _cache.trackRegistry(_cache.actorKey(), _cache.manifestKey(convId, channel, scope));
}

Task<void> TeamInboxMessageCachePublicOps::persistMessages(QString channel, QString convId, QList<ChatMessageLocal> messages,
                                                          TeamInboxMessageCacheScope scope, bool replaceScope) {
    if (messages.isEmpty()) co_return;
    const QString manifestKey = _cache.manifestKey(convId, channel, scope);
    // Buckets in the order of their first message; messages keep their order within one.
    QStringList order;
    QHash<QString, QList<ChatMessageLocal>> buckets;
    for (const ChatMessageLocal &message : messages) {
        const QString key = _cache.bucketKey(convId, channel, _cache.bucketTime(message), scope);
        if (!buckets.contains(key)) order.append(key);
        buckets[key].append(message);
    }
    const std::optional<TeamInboxMessageManifest> existing = co_await _cache.readManifest(convId, channel, scope);
    if (replaceScope && existing)
        for (const QString &key : existing->bucketKeys)
            co_await _cache.store().remove(cache::CacheKey(TeamInboxMessageCache::kMessagesNamespace, key));
    for (const QString &key : order) {
        QList<ChatMessageLocal> merged;
        if (!replaceScope) merged = co_await _cache.readBucket(key);
        merged.append(buckets.value(key));
        co_await _cache.writeBucket(key, TeamInboxMessageCache::dedupe(merged));
    }
    QStringList keys;
    if (existing && !replaceScope) keys = existing->bucketKeys;
    for (const QString &key : order)
        if (!keys.contains(key)) keys.append(key);
    keys.removeDuplicates();
    std::sort(keys.begin(), keys.end());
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
    manifest.recentComplete = scope == TeamInboxMessageCacheScope::recent;
    manifest.historyComplete = scope == TeamInboxMessageCacheScope::history;
    manifest.cacheVersion = 1;
    manifest.corruptionFlag = false;
    co_await _cache.writeManifest(manifest);
    co_await _cache.trackRegistry(_cache.actorKey(), manifestKey);
}

Task<std::optional<QStringList>> TeamInboxMessageCachePublicOps::readBucketKeys(QString convId, QString channel,
                                                                               std::optional<TeamInboxMessageCacheScope> scope) {
    // Decoder, key and label as locals (g++ 12 and temporaries across a suspension).
    std::function<std::optional<QStringList>(const QString &)> decode = [](const QString &payload) {
        return mco::manifestBucketKeys(payload);
    };
    const cache::CacheKey key(TeamInboxMessageCache::kMetaNamespace, _cache.manifestKey(convId, channel, scope));
    const QString label = QStringLiteral("msg_manifest:") + convId + u':' + teamInboxMessageCacheScopeText(scope);
    std::optional<QStringList> keys =
        co_await _loader.safeLoadCacheChunk<QStringList>(_cache.store(), key, std::move(decode), label, CacheLoadBudget::message());
    co_return keys;
}

Task<QList<ChatMessageLocal>> TeamInboxMessageCachePublicOps::restoreMessages(QString channel, QString convId, bool legacy,
                                                                             std::optional<qint64> horizonMicros,
                                                                             std::optional<TeamInboxMessageCacheScope> scope) {
    const mco::Scope used = legacy ? std::nullopt : scope;
    const std::optional<QStringList> bucketKeys = co_await readBucketKeys(convId, channel, used);
    if (!bucketKeys) co_return QList<ChatMessageLocal>();
    std::optional<Instant> cutoff;
    if (horizonMicros) cutoff = _clock.now().plusMicros(-*horizonMicros);
    const QList<TeamInboxHeldTime> starts = mco::newestBucketStarts(*bucketKeys, cutoff, kMaxBuckets);
    if (starts.isEmpty()) co_return QList<ChatMessageLocal>();
    const qint64 began = _clock.monotonicMicros();
    std::vector<QList<ChatMessageLocal>> newestFirst;
    newestFirst.reserve(size_t(starts.size()));
    int filled = 0;
    for (const TeamInboxHeldTime &start : starts) {
        if (_clock.monotonicMicros() - began > kRestoreBudgetMicros) {
            _loader.metrics().recordChunkRead(0, true, false, QStringLiteral("restore_budget"));
            break;
        }
        // The key is rebuilt for the signed-in actor: a stored key naming another is never read.
        QList<ChatMessageLocal> bucket = co_await _cache.readBucket(_cache.bucketKey(convId, channel, start, used));
        if (bucket.isEmpty()) continue;
        newestFirst.push_back(std::move(bucket));
        if (++filled % 3 == 0) co_await mco::yieldToEventLoop(); // the screen keeps drawing
    }
    co_return mco::mergedBuckets(std::move(newestFirst));
}

Task<QList<ChatMessageLocal>> TeamInboxMessageCachePublicOps::restoreRecent(QString channel, QString convId) {
    struct Pass {
        bool legacy;
        std::optional<qint64> horizon;
    };
    const Pass passes[] = {{false, kRecentHorizonMicros}, {false, std::nullopt}, {true, kRecentHorizonMicros}, {true, std::nullopt}};
    QList<ChatMessageLocal> messages;
    for (const Pass &pass : passes) {
        messages = co_await restoreMessages(channel, convId, pass.legacy, pass.horizon, TeamInboxMessageCacheScope::recent);
        if (messages.isEmpty()) continue;
        const mco::Scope scope = pass.legacy ? std::nullopt : mco::Scope(TeamInboxMessageCacheScope::recent);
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
    if (recent.isEmpty())
        recent = co_await restoreMessages(channel, convId, false, std::nullopt, TeamInboxMessageCacheScope::recent);
    const QList<ChatMessageLocal> history =
        co_await restoreMessages(channel, convId, false, std::nullopt, TeamInboxMessageCacheScope::history);
    QList<ChatMessageLocal> merged = mco::mergedScopes(history, std::move(recent));
    if (!merged.isEmpty()) {
        co_await track(convId, channel, TeamInboxMessageCacheScope::recent);
        co_await track(convId, channel, TeamInboxMessageCacheScope::history);
    } else {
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
