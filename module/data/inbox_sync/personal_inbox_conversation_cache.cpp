/*
 * Writes a conversation list to a key-value store as one entry per row plus a manifest of ids, and
 * reads it back. persist sorts the rows, turns each into JSON with conversationToMap and writes
 * the manifest last; restore starts from the manifest, reads the rows it names and rebuilds them
 * with InboxConversationLocal::fromMap. Both sides build their keys from baseKey, so the same
 * actor, source and channel must be in force for a restore to find what a persist wrote.
 */
#include "inbox_sync/personal_inbox_conversation_cache.h"

#include "cache/actor_cache_key.h"
#include "cache/cache_store.h"
#include "inbox_filters/kavelin_conversation_order.h"
#include "runtime/json/json_document.h"

#include <QDateTime>
#include <algorithm>

namespace kavelin::message {

namespace {

// An absent value still gets its key in the map, holding a default Json instead of a text.
Json optionalText(const std::optional<QString> &value) { return value ? Json(*value) : Json(); }
Json optionalTime(const std::optional<Instant> &value) { return value ? Json(value->toIsoUtc()) : Json(); }

// The sort is stable, so rows that compare equal keep the order they came in.
void sortInListOrder(QList<InboxConversationLocal> &rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const InboxConversationLocal &a, const InboxConversationLocal &b) {
        return compareInboxConversationStableDesc(a, b) < 0;
    });
}

} // namespace

PersonalInboxConversationCache::PersonalInboxConversationCache(cache::CacheStore &store, Clock &clock,
                                                               std::function<QString()> actorKey)
    : _store(store), _clock(clock), _actorKey(std::move(actorKey)) {
    // The function is stored, not its result: it runs again for each key, so a key carries the
    // actor of the moment it is built.
    if (!_actorKey) _actorKey = [] { return cache::ActorCacheKey::resolveStable(); };
}

// For example " Visitor " becomes "webvisitor" and "Member" becomes "members"; a name outside the
// listed ones passes through trimmed and lower-cased.
QString PersonalInboxConversationCache::normalizeChannel(const QString &channel) {
    const QString value = channel.trimmed().toLower();
    if (value.isEmpty() || value == QLatin1String("member") || value == QLatin1String("support")) return QStringLiteral("members");
    if (value == QLatin1String("visitors") || value == QLatin1String("visitor")) return QStringLiteral("webvisitor");
    return value;
}

// With actor key "A1", source " personal " and channel "support" this gives
// "actor:A1|source:personal|channel:members". The source is trimmed but keeps its case, so
// "Personal" and "personal" are different lists.
QString PersonalInboxConversationCache::baseKey(const QString &channel, const QString &source) const {
    return QStringLiteral("actor:") + _actorKey() + QStringLiteral("|source:") + source.trimmed() + QStringLiteral("|channel:") +
           normalizeChannel(channel);
}

QString PersonalInboxConversationCache::manifestKey(const QString &channel, const QString &source) const {
    return baseKey(channel, source) + QStringLiteral("|manifest:v1");
}

QString PersonalInboxConversationCache::rowKey(const QString &channel, const QString &source, const QString &conversationId) const {
    return baseKey(channel, source) + QStringLiteral("|conv:") + conversationId;
}

// restore hands this map to InboxConversationLocal::fromMap, so a key changed here has to stay one
// that it reads. The id, the kind and the last time are each written under two names.
Json PersonalInboxConversationCache::conversationToMap(const InboxConversationLocal &row) {
    const InboxConversationLocalFields &f = row.fields();
    Json map = Json::object();
    map["conversation_id"] = f.id;
    map["conv_id"] = f.id;
    map["channel"] = normalizeChannel(f.channel);
    map["conversation_kind"] = f.conversationKind;
    map["kind"] = f.conversationKind;
    map["display_name"] = f.displayName;
    map["computed_display_name"] = optionalText(f.computedDisplayName);
    map["member_display_name"] = optionalText(f.memberDisplayName);
    map["unknown_contact_display_name"] = optionalText(f.unknownContactDisplayName);
    map["phone"] = optionalText(f.phone);
    map["country"] = optionalText(f.country);
    map["country_iso"] = optionalText(f.countryIso);
    map["avatar_url"] = optionalText(f.avatarUrl);
    map["label_name"] = optionalText(f.labelName);
    map["label_color"] = optionalText(f.labelColor);
    map["assistant_name"] = optionalText(f.assistantName);
    map["assigned_to_member_id"] = optionalText(f.assignedToMemberId);
    map["assigned_badge_text"] = optionalText(f.assignedBadgeText);
    map["assigned_color_hex"] = optionalText(f.assignedColorHex);
    map["is_assigned_to_me"] = f.isAssignedToMe;
    map["is_unassigned"] = f.isUnassigned;
    map["label_ids"] = Json(f.labelIds);
    map["labels"] = f.labels;
    map["presence_member_id"] = optionalText(f.presenceMemberId);
    map["last_text"] = f.lastText;
    map["last_type"] = optionalText(f.lastType);
    // The test is on presence, so a duration of 0 ms is written as 0 and not as absent.
    map["last_duration_ms"] = f.lastDurationMs ? Json(*f.lastDurationMs) : Json();
    map["last_time"] = optionalTime(f.lastTime);
    map["last_message_at"] = optionalTime(f.lastTime);
    map["first_time"] = optionalTime(f.firstTime);
    map["updated_at"] = optionalTime(f.updateTime);
    map["latest_message_updated_at"] = optionalTime(f.latestMessageUpdatedAt);
    map["unread_count"] = f.unreadCount;
    map["last_message_from_customer"] = f.lastMessageFromCustomer;
    map["conversation_status"] = f.conversationStatus;
    map["is_blocked"] = f.isBlocked;
    map["blocked_at"] = optionalTime(f.blockedAt);
    map["blocked_reason"] = optionalText(f.blockedReason);
    map["is_blacklisted"] = f.isBlacklisted;
    map["blacklisted_at"] = optionalTime(f.blacklistedAt);
    map["blacklisted_reason"] = optionalText(f.blacklistedReason);
    map["external_contact_id"] = optionalText(f.externalContactId);
    map["sender_profile_code"] = optionalText(f.senderProfileCode);
    map["sender_display_number"] = optionalText(f.senderDisplayNumber);
    map["sender_display_name"] = optionalText(f.senderDisplayName);
    map["sender_phone_number_id"] = optionalText(f.senderPhoneNumberId);
    map["sender_waba_id"] = optionalText(f.senderWabaId);
    return map;
}

// The arguments are taken by value because the sync starts this without awaiting it: the coroutine
// must own its rows after the caller has moved on.
Task<void> PersonalInboxConversationCache::persist(QString channel, QList<InboxConversationLocal> rows, QString source) {
    // An empty list leaves an earlier manifest and its rows as they were, until they expire.
    if (rows.isEmpty()) co_return;
    try {
        sortInListOrder(rows);
        // One clock reading serves the whole list, so the rows and the manifest expire at the same
        // instant.
        const Instant now = _clock.now();
        const Instant expiry = now.plusMicros(kExpiryMicros);
        Json ids = Json::array();
        // Rows go first and the manifest last, so a new manifest never names a row that has not
        // been written yet. If a write throws midway, the manifest is not replaced.
        for (const InboxConversationLocal &row : std::as_const(rows)) {
            cache::CacheEntry entry;
            entry.payload = QString::fromUtf8(json::dump(conversationToMap(row)));
            entry.expiresAt = expiry;
            entry.version = 1;
            cache::CacheKey key(kNamespace, rowKey(channel, source, row.fields().id));
            co_await _store.write(std::move(key), std::move(entry));
            ids.push_back(row.fields().id);
        }
        // updatedAt is local time in milliseconds, from micros divided by 1000; restore decides by
        // expiry and schemaVersion and does not read it.
        Json manifest{{"schemaVersion", kSchemaVersion},
                      {"source", source},
                      {"channel", normalizeChannel(channel)},
                      {"orderedConversationIds", ids},
                      {"updatedAt", QDateTime::fromMSecsSinceEpoch(now.micros() / 1000).toLocalTime().toString(Qt::ISODateWithMs)}};
        cache::CacheEntry entry;
        entry.payload = QString::fromUtf8(json::dump(manifest));
        entry.expiresAt = expiry;
        entry.version = 1;
        cache::CacheKey key(kNamespace, manifestKey(channel, source));
        co_await _store.write(std::move(key), std::move(entry));
    } catch (...) {
        // What was written stays; the next persist writes it again.
    }
}

// The manifest decides which rows are read, and the final sort decides their order. A missing,
// expired or unusable manifest gives an empty list, the same answer as an error.
Task<QList<InboxConversationLocal>> PersonalInboxConversationCache::restore(QString channel, int limit, QString source) {
    QList<InboxConversationLocal> rows;
    try {
        cache::CacheKey key(kNamespace, manifestKey(channel, source));
        const std::optional<cache::CacheEntry> manifestEntry = co_await _store.read(std::move(key));
        if (!manifestEntry || manifestEntry->isExpiredAt(_clock.now())) co_return rows;
        QStringList ids;
        {
            const json::DocumentResult read = json::readDocument(manifestEntry->payload.toUtf8());
            const json::View manifest = read.root();
            if (!manifest.isObject()) co_return rows;
            // A version that yields no integer is an empty optional, which also differs from the
            // expected one.
            if (manifest["schemaVersion"].integer() != std::optional<std::int64_t>(kSchemaVersion)) co_return rows;
            const json::View listed = manifest["orderedConversationIds"];
            if (!listed.isNull() && !listed.isArray()) co_return rows;
            for (const json::View id : listed.items()) {
                // An id that is not a string is kept as its JSON text, so the number 42 becomes
                // "42".
                const QString text = id.isString() ? id.string() : QString::fromUtf8(json::dump(id.toJson()));
                if (!text.isEmpty()) ids.append(text);
            }
        }
        // The cut comes before the rows are read, and later ids do not fill gaps: with a limit of
        // 3 and one of the first three rows expired, two rows come back. A negative limit counts
        // as 0.
        if (ids.size() > std::max(0, limit)) ids = ids.mid(0, std::max(0, limit));
        for (const QString &id : std::as_const(ids)) {
            cache::CacheKey rowCacheKey(kNamespace, rowKey(channel, source, id));
            const std::optional<cache::CacheEntry> entry = co_await _store.read(std::move(rowCacheKey));
            // A row that is gone or expired is skipped, and so is one that parses to something
            // other than an object. A payload that does not parse at all discards the whole list.
            if (!entry || entry->isExpiredAt(_clock.now())) continue;
            const json::DocumentResult map = json::readDocument(entry->payload.toUtf8());
            if (!map) co_return QList<InboxConversationLocal>();
            if (!map.root().isObject()) continue;
            rows.append(InboxConversationLocal::fromMap(map.root(), source, _clock.now()));
        }
        sortInListOrder(rows);
    } catch (...) {
        // An error partway drops the rows already read, so the caller gets no partial list.
        rows.clear();
    }
    co_return rows;
}

} // namespace kavelin::message
