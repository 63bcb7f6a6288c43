/*
 * Turns chat messages into cached JSON entries and back, under text keys built from actor,
 * conversation, channel, scope and hour. Going in, a message's time picks its bucket key, its
 * fields become JSON, and one shared writer hands the dumped text to the store. Coming out, the
 * guarded loader is given a decoder for the stored text, and a missing result is passed on as an
 * empty list or none. Manifests and the registry take the same path in a second namespace. Nothing
 * here ties the three kinds of entry together: the caller writes buckets first, then the manifest
 * listing them, then registers the manifest's key.
 */
#include "team_inbox_cache/team_inbox_message_cache.h"

#include "cache/actor_cache_key.h"
#include "chat_rules/message_direction.h"
#include "team_inbox_cache/team_inbox_message_buckets.h"
#include "runtime/json/json_document.h"
#include "runtime/json/json_lenient.h"

#include <QHash>
#include <QTimeZone>
#include <algorithm>
#include <stdexcept>

namespace kavelin::message {

namespace message_cache_detail {

Json textOrNull(const std::optional<QString> &value) { return value ? Json(*value) : Json(); }
Json timeOrNull(const std::optional<Instant> &value) { return value ? Json(value->toIsoUtc()) : Json(); }

// A typed field: absent or null gives the fallback; a value of another kind fails the record.
QString typedText(json::View map, const char *key) {
    const json::View value = map.member(key);
    if (value.isNull()) return {};
    if (!value.isString()) throw std::invalid_argument(std::string("message manifest: ") + key + " is no text");
    return value.string();
}

// Only the outer kind is strict: a non-list throws, while each element is read leniently as text,
// so one odd element does not fail the whole record.
QStringList typedTextList(json::View map, const char *key) {
    const json::View value = map.member(key);
    QStringList out;
    if (value.isNull()) return out;
    if (!value.isArray()) throw std::invalid_argument(std::string("message manifest: ") + key + " is no list");
    out.reserve(qsizetype(value.size()));
    for (const json::View element : value.items()) out.append(json::lenient::text(element));
    return out;
}

// The latest of the updated, edited and deletion times: when this copy last changed.
std::optional<Instant> lastChange(const ChatMessageLocal &m) {
    // Stays none when the message has none of the three times. The creation time is left out
    // because replaces() has already compared the message times before it asks for this.
    std::optional<Instant> latest;
    for (const auto &time : {m.updatedAt, m.editedAt, m.deletedAt})
        if (time && (!latest || *time > *latest)) latest = time;
    return latest;
}

// Whether a later copy of a message replaces the kept one: a later message time; on the same
// time a later change, then a higher delivery rank.
bool replaces(const ChatMessageLocal &incoming, const ChatMessageLocal &kept) {
    // Example: both copies were created at 10:00, the kept one has no change time and the incoming
    // one was edited at 10:05. The message times tie, 10:05 beats none, and the incoming copy wins
    // whatever its delivery status.
    const Instant a = TeamInboxMessageCache::messageTime(incoming);
    const Instant b = TeamInboxMessageCache::messageTime(kept);
    if (a != b) return a > b;
    const auto changedA = lastChange(incoming);
    const auto changedB = lastChange(kept);
    if (changedA != changedB) return changedA > changedB; // none sorts before any time
    // The comparison is strict, so a copy equal in all three respects does not replace the kept
    // one; in dedupe the copy met first then stays.
    return deliveryStatusRank(incoming.status) > deliveryStatusRank(kept.status);
}

} // namespace message_cache_detail

// These words become part of the stored keys, and writeManifest matches "recent" and "history"
// literally, so a changed word has to change there too.
QString teamInboxMessageCacheScopeText(std::optional<TeamInboxMessageCacheScope> scope) {
    if (!scope) return QStringLiteral("legacy");
    return *scope == TeamInboxMessageCacheScope::recent ? QStringLiteral("recent") : QStringLiteral("history");
}

QString toString(TeamInboxMessageCacheScope scope) {
    return QStringLiteral("TeamInboxMessageCacheScope.") + teamInboxMessageCacheScopeText(scope);
}

Json TeamInboxMessageManifest::toJson() const {
    Json map = Json::object();
    map["convId"] = convId;
    map["channel"] = channel;
    map["scope"] = scope;
    // Sorts a copy, so the manifest itself is untouched. The message ids below are written in
    // their given order, because that order is itself the data.
    QStringList sorted = bucketKeys;
    std::sort(sorted.begin(), sorted.end());
    Json keys = Json::array();
    for (const QString &key : sorted) keys.push_back(key);
    map["bucketKeys"] = std::move(keys);
    map["lastUpdatedAt"] = lastUpdatedAt.toJson();
    map["schemaVersion"] = kSchemaVersion;
    Json ids = Json::array();
    for (const QString &id : orderedMessageIds) ids.push_back(id);
    map["orderedMessageIds"] = std::move(ids);
    map["maxMessageCreatedAt"] = heldTimeOrNull(maxMessageCreatedAt);
    map["maxMessageUpdatedAt"] = heldTimeOrNull(maxMessageUpdatedAt);
    map["lastHydratedAt"] = heldTimeOrNull(lastHydratedAt);
    map["lastDeltaSyncAt"] = heldTimeOrNull(lastDeltaSyncAt);
    map["recentComplete"] = recentComplete;
    map["historyComplete"] = historyComplete;
    map["cacheVersion"] = cacheVersion;
    map["corruptionFlag"] = corruptionFlag;
    return map;
}

// Refuses in two ways: an empty value or another schema version is simply no manifest, while a
// field of the wrong kind throws. The version is checked before the other fields, so a record of
// another version returns none even if its fields would not parse.
std::optional<TeamInboxMessageManifest> TeamInboxMessageManifest::fromJson(json::View value, Instant now) {
    namespace d = message_cache_detail;
    if (!value.isObject() || value.empty()) return std::nullopt;
    const json::View version = value.member("schemaVersion");
    if (!version.isNull() && !version.isInteger())
        throw std::invalid_argument("message manifest: schemaVersion is no integer");
    // Compared as optionals, so a version that yields no 64-bit integer differs from the constant
    // and is refused as well.
    if (version.isNull() || version.integer() != std::optional<std::int64_t>(kSchemaVersion)) return std::nullopt;
    TeamInboxMessageManifest m;
    m.convId = d::typedText(value, "convId");
    m.channel = d::typedText(value, "channel");
    // Absent and null differ here: without the field the member keeps its default "legacy", while
    // a stored null reads as "recent".
    if (const json::View scope = value.member("scope"); scope.exists())
        m.scope = scope.isNull() ? QStringLiteral("recent") : d::typedText(value, "scope");
    m.bucketKeys = d::typedTextList(value, "bucketKeys");
    m.lastUpdatedAt = TeamInboxHeldTime::fromJson(value.member("lastUpdatedAt")).value_or(TeamInboxHeldTime::local(now));
    m.orderedMessageIds = d::typedTextList(value, "orderedMessageIds");
    m.maxMessageCreatedAt = TeamInboxHeldTime::fromJson(value.member("maxMessageCreatedAt"));
    m.maxMessageUpdatedAt = TeamInboxHeldTime::fromJson(value.member("maxMessageUpdatedAt"));
    m.lastHydratedAt = TeamInboxHeldTime::fromJson(value.member("lastHydratedAt"));
    m.lastDeltaSyncAt = TeamInboxHeldTime::fromJson(value.member("lastDeltaSyncAt"));
    m.recentComplete = json::lenient::isTrueFlag(value.member("recentComplete"));
    m.historyComplete = json::lenient::isTrueFlag(value.member("historyComplete"));
    const json::View cacheVersion = value.member("cacheVersion");
    if (!cacheVersion.isNull() && !cacheVersion.isNumber())
        throw std::invalid_argument("message manifest: cacheVersion is no number");
    // Absent and null give 1, and so does a number for which the truncation yields nothing.
    m.cacheVersion = cacheVersion.isNull() ? 1 : int(json::lenient::truncatedNumber(cacheVersion).value_or(1));
    m.corruptionFlag = json::lenient::isTrueFlag(value.member("corruptionFlag"));
    return m;
}

TeamInboxMessageCache::TeamInboxMessageCache(std::unique_ptr<cache::CacheStore> store, SafeCacheChunkLoader &loader,
                                             Clock &clock, std::function<QString()> actorKey)
    : _store(std::move(store)), _loader(loader), _clock(clock), _actorKey(std::move(actorKey)) {
    // An empty function would throw std::bad_function_call when called, so it is replaced once
    // here. The replacement resolves the actor at each call and stores no key, so a later change
    // of account shows in the next key built.
    if (!_actorKey) _actorKey = [] { return cache::ActorCacheKey::resolveStable(); };
}

// "Visitors", "visitors" and "WebVisitor" all become "webvisitor"; any other channel is only
// lower-cased. Both keys and serialized messages go through this, so different spellings of a
// channel reach the same entries.
QString TeamInboxMessageCache::normalizeChannel(const QString &channel) {
    const QString lower = channel.toLower();
    if (lower == u"webvisitor" || lower == u"visitors") return QStringLiteral("webvisitor");
    return lower;
}

// For actor A, conversation c1 and channel "Visitors" this gives
// "actor:A|conv:c1|channel:webvisitor". The actor function is called anew each time, so two keys
// built around a suspension may name different actors.
QString TeamInboxMessageCache::baseKey(const QString &convId, const QString &channel) const {
    return QStringLiteral("actor:") + _actorKey() + QStringLiteral("|conv:") + convId + QStringLiteral("|channel:")
           + normalizeChannel(channel);
}

namespace message_cache_detail {
// No scope adds nothing at all, not "|scope:legacy", so legacy keys keep a shape of their own and
// never equal a scoped key of the same conversation.
QString scopePart(std::optional<TeamInboxMessageCacheScope> scope) {
    return scope ? QStringLiteral("|scope:") + teamInboxMessageCacheScopeText(scope) : QString();
}
} // namespace message_cache_detail

QString TeamInboxMessageCache::manifestKey(const QString &convId, const QString &channel,
                                           std::optional<TeamInboxMessageCacheScope> scope) const {
    return baseKey(convId, channel) + message_cache_detail::scopePart(scope) + QStringLiteral("|manifest");
}

// The day and hour are the fields of the zone the time is held in, so the same instant held in UTC
// and in local time can give different keys. A message created at 07:45 UTC on 2025-03-03 and held
// in UTC ends in "|day:2025-03-03|hour:07". The "day:" and "hour:" marks are what a restore looks
// for when it turns a key back into an hour, so they must stay as they are.
QString TeamInboxMessageCache::bucketKey(const QString &convId, const QString &channel, const TeamInboxHeldTime &time,
                                         std::optional<TeamInboxMessageCacheScope> scope) const {
    return baseKey(convId, channel) + message_cache_detail::scopePart(scope) + QStringLiteral("|day:")
           + TeamInboxBuckets::fmtDay(time) + QStringLiteral("|hour:") + TeamInboxBuckets::fmtHour(time);
}

// Shares a namespace with the manifests; the "|registry:messages" ending, with no conversation
// part, keeps the two apart.
QString TeamInboxMessageCache::registryKey(const QString &actor) {
    return QStringLiteral("actor:") + actor + QStringLiteral("|registry:messages");
}

QList<ChatMessageLocal> TeamInboxMessageCache::decodeBucket(const QString &payload) {
    // Read in place: the messages are built straight from the parsed text, no tree between.
    json::DocumentResult read = json::readDocument(payload.toUtf8());
    if (!read) throw json::ParseError(read.failure);
    const json::View value = read.document->root();
    // Takes both the object with an "items" list that writeBucket produces and a bare list. A null
    // or absent "items" is an empty bucket, not an error.
    const json::View items = value.isObject() ? value.member("items") : value;
    QList<ChatMessageLocal> messages;
    if (items.isNull()) return messages;
    if (!items.isArray()) throw std::invalid_argument("message bucket: items is no list");
    messages.reserve(qsizetype(items.size()));
    for (const json::View item : items.items()) {
        // Elements that are no objects are skipped, but an object that cannot be read as a message
        // fails the whole bucket, so no partly decoded message list is returned.
        if (!item.isObject()) continue;
        auto message = ChatMessageLocal::fromMap(item);
        if (!message) throw std::invalid_argument("message bucket: unreadable message");
        messages.append(std::move(*message));
    }
    return messages;
}

Task<QList<ChatMessageLocal>> TeamInboxMessageCache::readBucket(QString bucketKey) {
    // The decoder, key and label are locals: g++ 12 mishandles a lambda or a temporary that
    // lives across a suspension inside the awaited expression.
    std::function<std::optional<QList<ChatMessageLocal>>(const QString &)> decode =
        [](const QString &payload) -> std::optional<QList<ChatMessageLocal>> { return decodeBucket(payload); };
    const cache::CacheKey key(kMessagesNamespace, bucketKey);
    const QString label = QStringLiteral("msg_bucket:") + bucketKey;
    const std::optional<QList<ChatMessageLocal>> messages =
        co_await _loader.safeLoadCacheChunk<QList<ChatMessageLocal>>(*_store, key, std::move(decode), label, CacheLoadBudget::message());
    co_return messages.value_or(QList<ChatMessageLocal>());
}

// The payload is a reference held by the coroutine, so the task must be awaited while that JSON is
// alive. The callers here await it in the same expression; a task kept for later needs a payload
// that outlives it.
Task<void> TeamInboxMessageCache::writeEntry(QString nameSpace, QString key, const Json &payload) {
    cache::CacheEntry entry;
    entry.payload = QString::fromUtf8(json::dump(payload));
    entry.version = kEntryVersion;
    co_await _store->write(cache::CacheKey(std::move(nameSpace), std::move(key)), std::move(entry));
}

Task<void> TeamInboxMessageCache::writeBucket(QString bucketKey, QList<ChatMessageLocal> messages) {
    // An empty list leaves any entry under this key untouched, so this cannot clear a bucket;
    // persistMessages removes keys from the store directly.
    if (messages.isEmpty()) co_return;
    // The entry holds just the messages given: nothing is read or merged here. To keep stored
    // messages, the caller reads them first and passes the merged list, as persistMessages does.
    Json items = Json::array();
    for (const ChatMessageLocal &message : messages) items.push_back(serializeMessage(message));
    Json payload = Json::object();
    payload["items"] = std::move(items);
    co_await writeEntry(kMessagesNamespace, std::move(bucketKey), payload);
}

Task<std::optional<TeamInboxMessageManifest>> TeamInboxMessageCache::readManifest(
    QString convId, QString channel, std::optional<TeamInboxMessageCacheScope> scope) {
    // Read before the load and captured by value, so the decoder does not depend on this object,
    // and a manifest without an update time is dated to the start of the read.
    const Instant now = _clock.now();
    std::function<std::optional<TeamInboxMessageManifest>(const QString &)> decode = [now](const QString &payload) {
        const json::Document read = json::readDocumentOrThrow(payload.toUtf8());
        return TeamInboxMessageManifest::fromJson(read.root(), now);
    };
    const cache::CacheKey key(kMetaNamespace, manifestKey(convId, channel, scope));
    const QString label = QStringLiteral("msg_manifest:") + convId + u':' + teamInboxMessageCacheScopeText(scope);
    std::optional<TeamInboxMessageManifest> manifest =
        co_await _loader.safeLoadCacheChunk<TeamInboxMessageManifest>(*_store, key, std::move(decode), label, CacheLoadBudget::message());
    co_return manifest;
}

Task<void> TeamInboxMessageCache::writeManifest(TeamInboxMessageManifest manifest) {
    // Only the key falls back to legacy for an unknown scope text; the manifest still stores its
    // scope as it stands.
    std::optional<TeamInboxMessageCacheScope> scope;
    if (manifest.scope == u"recent") scope = TeamInboxMessageCacheScope::recent;
    else if (manifest.scope == u"history") scope = TeamInboxMessageCacheScope::history;
    const QString key = manifestKey(manifest.convId, manifest.channel, scope);
    co_await writeEntry(kMetaNamespace, key, manifest.toJson());
}

Task<QStringList> TeamInboxMessageCache::listManifestKeys(QString actor) {
    std::function<std::optional<QStringList>(const QString &)> decode = [](const QString &payload) -> std::optional<QStringList> {
        const json::Document value = json::readDocumentOrThrow(payload.toUtf8());
        QStringList out;
        for (const json::View element : value.root().items()) {
            const QString key = json::lenient::text(element);
            // Repeated keys collapse to their first position, which keeps the order of entry.
            if (!out.contains(key)) out.append(key);
        }
        return out;
    };
    const cache::CacheKey key(kMetaNamespace, registryKey(actor));
    const QString label = QStringLiteral("msg_registry:") + actor;
    const std::optional<QStringList> keys =
        co_await _loader.safeLoadCacheChunk<QStringList>(*_store, key, std::move(decode), label, CacheLoadBudget::message());
    co_return keys.value_or(QStringList());
}

Task<void> TeamInboxMessageCache::pruneRegistry(QString actor, QStringList keys) {
    Json list = Json::array();
    for (const QString &key : keys) list.push_back(key);
    co_await writeEntry(kMetaNamespace, registryKey(actor), list);
}

Task<void> TeamInboxMessageCache::trackRegistry(QString actor, QString manifestKey) {
    // The actor is copied into this call because it is needed again below, where it can be moved.
    // The list is written back even when the key was already there.
    QStringList keys = co_await listManifestKeys(actor);
    if (!keys.contains(manifestKey)) keys.append(manifestKey);
    co_await pruneRegistry(std::move(actor), std::move(keys));
}

Instant TeamInboxMessageCache::messageTime(const ChatMessageLocal &message) {
    if (message.createdAt) return *message.createdAt;
    if (message.updatedAt) return *message.updatedAt;
    // A fixed fallback rather than the current time, so comparing the same two messages gives the
    // same result at any moment. It is midnight of 1970-01-01 in local time, not in UTC.
    return Instant::fromDateTime(QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime));
}

TeamInboxHeldTime TeamInboxMessageCache::bucketTime(const ChatMessageLocal &message) const {
    if (message.createdAt) return TeamInboxHeldTime::utc(*message.createdAt);
    if (message.updatedAt) return TeamInboxHeldTime::utc(*message.updatedAt);
    // Unlike messageTime, an undated message is filed under the current hour, while it still sorts
    // at the epoch within its bucket.
    return TeamInboxHeldTime::local(_clock.now());
}

QList<ChatMessageLocal> TeamInboxMessageCache::dedupe(const QList<ChatMessageLocal> &messages) {
    QList<ChatMessageLocal> kept;
    // Maps each id to its index in the kept list. A winning copy overwrites its slot in place, so
    // the indexes stay valid until the sort, which must therefore come after the loop.
    QHash<QString, qsizetype> position;
    for (const ChatMessageLocal &message : messages) {
        const auto found = position.constFind(message.id);
        if (found == position.constEnd()) {
            position.insert(message.id, kept.size());
            kept.append(message);
        } else if (message_cache_detail::replaces(message, kept[*found])) {
            kept[*found] = message;
        }
    }
    // Stable, so messages with equal times keep the order in which their ids first appeared.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const ChatMessageLocal &a, const ChatMessageLocal &b) { return messageTime(a) < messageTime(b); });
    return kept;
}

std::optional<Instant> TeamInboxMessageCache::maxMessageDate(const QList<ChatMessageLocal> &messages, TimeField field) {
    std::optional<Instant> latest;
    for (const ChatMessageLocal &message : messages) {
        // No fallback between the two fields, unlike messageTime: messages lacking the chosen one
        // are passed over, and the result is none if all lack it.
        const auto &time = field == TimeField::created ? message.createdAt : message.updatedAt;
        if (time && (!latest || *time > *latest)) latest = time;
    }
    return latest;
}

Json TeamInboxMessageCache::serializeMedia(const MessageMedia &media) {
    using message_cache_detail::textOrNull;
    Json map = Json::object();
    map["path"] = media.path;
    map["mime"] = media.mime;
    map["bucket"] = textOrNull(media.bucket);
    map["name"] = textOrNull(media.name);
    map["local_path"] = textOrNull(media.localPath);
    map["url"] = textOrNull(media.url);
    // The same value goes out under two names here, and the signed URL likewise under two
    // spellings; each pair must stay in step.
    map["public_url"] = textOrNull(media.url);
    map["signed_url"] = textOrNull(media.signedUrl);
    map["signedUrl"] = textOrNull(media.signedUrl);
    // Left out when unknown, whereas the optional texts above are written as explicit nulls.
    if (media.durationMs) map["duration"] = *media.durationMs;
    return map;
}

Json TeamInboxMessageCache::serializeMessage(const ChatMessageLocal &m) {
    using namespace message_cache_detail;
    // Normalized as in the keys, so a message stored from "Visitors" reads back with the channel
    // "webvisitor".
    const QString channel = normalizeChannel(m.channel);
    Json map = Json::object();
    map["id"] = m.id;
    map["conversation_id"] = m.convId;
    map["conv_id"] = m.convId;
    map["channel"] = channel;
    map["client_message_id"] = textOrNull(m.clientMessageId);
    map["external_message_id"] = textOrNull(m.externalMessageId);
    map["sender"] = m.sender;
    map["sender_role"] = m.senderRole;
    map["from_user"] = m.fromUser;
    map["visitor_id"] = textOrNull(m.visitorId);
    map["member_id"] = textOrNull(m.memberId);
    map["assistant_id"] = textOrNull(m.assistantId);
    map["metadata"] = chatCanonicalMessageCacheMetadata(m.metadata);
    map["first_name"] = textOrNull(m.firstName);
    map["avatar_url"] = textOrNull(m.avatarUrl);
    map["phone"] = textOrNull(m.phone);
    map["country_iso"] = textOrNull(m.countryIso);
    map["text"] = textOrNull(m.text);
    map["type"] = m.type;
    map["file_url"] = textOrNull(m.fileUrl);
    Json media = Json::array();
    for (const MessageMedia &item : m.media) media.push_back(serializeMedia(item));
    map["media"] = std::move(media);
    Json blockers = Json::array();
    for (const QString &id : m.blockerMemberIds) blockers.push_back(id);
    map["blocker_member_ids"] = std::move(blockers);
    map["lat"] = m.lat ? Json(*m.lat) : Json();
    map["lng"] = m.lng ? Json(*m.lng) : Json();
    map["duration"] = m.duration ? Json(*m.duration) : Json();
    map["created_at"] = timeOrNull(m.createdAt);
    map["updated_at"] = timeOrNull(m.updatedAt);
    map["delivered_at"] = timeOrNull(m.deliveredAt);
    map["read_at"] = timeOrNull(m.readAt);
    map["edited_at"] = timeOrNull(m.editedAt);
    map["deleted_at"] = timeOrNull(m.deletedAt);
    map["status"] = deliveryStatusText(m.status);
    return map;
}

} // namespace kavelin::message
