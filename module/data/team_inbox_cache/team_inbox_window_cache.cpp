/*
 * Keeps the windows of the team inbox in a cache store: a manifest of conversation ids per query,
 * a record per conversation, and per-actor lists of known manifests and conversations. A batch
 * first ensures its manifest, merges and writes its rows one by one, edits the manifest from the
 * merged rows, then updates the lists and stores the manifest. Reads go through a chunk loader
 * with decoders defined here. Text comparison decides many writes, so the direct text writers have
 * to give the same output as dumping the JSON tree. Memos of written texts spare repeated
 * decoding.
 */
#include "team_inbox_cache/team_inbox_window_cache.h"

#include "cache/actor_cache_key.h"
#include "inbox_cache_records/team_inbox_cached_row.h"
#include "team_inbox_cache/team_inbox_cache_identity_rules.h"
#include "inbox_filters/kavelin_conversation_order.h"
#include "runtime/json/json_lenient.h"

#include <QHash>
#include <QSet>
#include <algorithm>

namespace kavelin::message {

namespace window_cache_detail {

// None becomes an explicit null, so the key stays in the object.
Json textOrNull(const std::optional<QString> &value) { return value ? Json(*value) : Json(); }
Json timeOrNull(const std::optional<Instant> &value) { return value ? Json(value->toIsoUtc()) : Json(); }

// Makes an absent text and a blank one compare equal in the checks that use it.
QString trimmedOrEmpty(const std::optional<QString> &value) { return value.value_or(QString()).trimmed(); }

// A new row object of these fields carrying the given receipt.
InboxConversationLocal rebuilt(InboxConversationLocalFields fields, const std::optional<InboxDeliveryReceipt> &receipt) {
    // The receipt is set on the row's identity and is not one of the fields, so a row built from
    // fields alone would lose it.
    InboxConversationLocal row(std::move(fields));
    if (receipt) InboxDeliveryReceiptProjection::setInboxDeliveryReceipt(row.identity(), receipt);
    return row;
}

// Compares the five sender fields after trimming, the profile code also without regard to case:
// "ab1 " equals "AB1", and none equals a blank text.
bool senderProfileUnchanged(const InboxConversationLocalFields &a, const InboxConversationLocalFields &b) {
    return trimmedOrEmpty(a.senderProfileCode).toUpper() == trimmedOrEmpty(b.senderProfileCode).toUpper()
           && trimmedOrEmpty(a.senderDisplayNumber) == trimmedOrEmpty(b.senderDisplayNumber)
           && trimmedOrEmpty(a.senderDisplayName) == trimmedOrEmpty(b.senderDisplayName)
           && trimmedOrEmpty(a.senderPhoneNumberId) == trimmedOrEmpty(b.senderPhoneNumberId)
           && trimmedOrEmpty(a.senderWabaId) == trimmedOrEmpty(b.senderWabaId);
}

// Registry order: entries with an activity first, later first; then by id.
bool registryBefore(const ConversationRegistryEntry &a, const ConversationRegistryEntry &b) {
    // Once this line has settled the mixed case, the next one sees either two activities or none.
    if (a.activityAt.has_value() != b.activityAt.has_value()) return a.activityAt.has_value();
    if (a.activityAt && a.activityAt->instant != b.activityAt->instant) return a.activityAt->instant > b.activityAt->instant;
    // The id breaks ties, so lists with the same unique ids and activities sort into the same
    // order and give the same text.
    return a.id < b.id;
}

// The tree form of a registry list, needed only when the direct text writer gives up.
Json entriesJson(const QList<ConversationRegistryEntry> &entries) {
    Json list = Json::array();
    for (const ConversationRegistryEntry &entry : entries) list.push_back(entry.toJson());
    return list;
}

QString jsonText(const Json &value) { return QString::fromUtf8(json::dump(value)); }
// The same text, found without a comparison when both share their buffer.
bool sameText(const QString &a, const QString &b);

} // namespace window_cache_detail

// The cache owns its store but only refers to the loader and the clock, so both have to outlive
// it.
TeamInboxWindowCache::TeamInboxWindowCache(std::unique_ptr<cache::CacheStore> store, SafeCacheChunkLoader &loader,
                                           Clock &clock, std::function<QString()> sessionActorKey)
    : _store(std::move(store)), _loader(loader), _clock(clock), _sessionActorKey(std::move(sessionActorKey)) {
    // Without a given function the session key is resolved anew whenever it is needed, not fixed
    // at construction.
    if (!_sessionActorKey) _sessionActorKey = [] { return cache::ActorCacheKey::resolve(true); };
}

// Actor "a1", source "teamSupport" and id "c7" give "actor:a1|source:teamSupport|conv:c7". Writing
// and reading both build the key here, so a changed format would leave the stored records unfound.
QString TeamInboxWindowCache::entityKeyFor(const QString &actorKey, const QString &source, const QString &id) {
    return QStringLiteral("actor:") + actorKey + QStringLiteral("|source:") + source + QStringLiteral("|conv:") + id;
}

// This list is kept per actor without a source, so its manifests can belong to different sources
// and a reader has to filter them.
QString TeamInboxWindowCache::manifestRegistryKey(const QString &actorKey) {
    return QStringLiteral("actor:") + actorKey + QStringLiteral("|registry:list");
}

QString TeamInboxWindowCache::conversationRegistryKey(const QString &actorKey, const QString &source) {
    return QStringLiteral("actor:") + actorKey + QStringLiteral("|source:") + source + QStringLiteral("|registry:conversations");
}

// The directory holds entries of the same shape as the conversation registry; trackEntries brings
// new entries into both.
QString TeamInboxWindowCache::sourceEntityDirectoryKey(const QString &actorKey, const QString &source) {
    return QStringLiteral("actor:") + actorKey + QStringLiteral("|source:") + source + QStringLiteral("|registry:entity_directory");
}

// The arguments are taken by value so that they live in the coroutine's frame while the store
// works.
Task<void> TeamInboxWindowCache::writeEntry(QString nameSpace, QString key, QString payload) {
    cache::CacheEntry entry;
    entry.payload = std::move(payload);
    entry.version = kEntryVersion;
    co_await _store->write(cache::CacheKey(std::move(nameSpace), std::move(key)), std::move(entry));
}

// Tells whether something was written. The stored text has to match character for character, so
// callers pass text with a stable member order.
Task<bool> TeamInboxWindowCache::writeIfChanged(QString nameSpace, QString key, QString payload) {
    const auto current = co_await _store->read(cache::CacheKey(nameSpace, key));
    // The version is part of the test: the same text under another version is written again to get
    // the current one.
    if (current && current->version == kEntryVersion && current->payload == payload) co_return false;
    // The moves come last because the read above still needed the namespace and the key.
    co_await writeEntry(std::move(nameSpace), std::move(key), std::move(payload));
    co_return true;
}

// ---- Manifests and their registry

Task<std::optional<TeamInboxWindowManifest>> TeamInboxWindowCache::readManifestByKey(QString manifestKey) {
    // Taken once before the load, so the decoder captures a fixed time and does not need the
    // clock.
    const Instant now = _clock.now();
    // The decoder, key and label are locals: g++ 12 mishandles a lambda or a temporary that
    // lives across a suspension inside the awaited expression.
    std::function<std::optional<TeamInboxWindowManifest>(const QString &)> decode =
        [this, manifestKey, now](const QString &payload) -> std::optional<TeamInboxWindowManifest> {
        // The text this cache wrote last under the key, of a manifest that reads back as itself:
        // decoding it would give that manifest again.
        if (const auto written = _manifests.constFind(manifestKey);
            written != _manifests.constEnd() && window_cache_detail::sameText(written->text, payload))
            return written->manifest;
        // Malformed text leaves the decoder as an exception, well-formed text that is no object as
        // none.
        const json::Document value = json::readDocumentOrThrow(payload.toUtf8());
        if (!value.root().isObject()) return std::nullopt;
        return TeamInboxWindowManifest::fromJson(value.root(), now);
    };
    const cache::CacheKey key(kMetaNamespace, manifestKey);
    const QString label = QStringLiteral("manifest:") + manifestKey;
    std::optional<TeamInboxWindowManifest> manifest =
        co_await _loader.safeLoadCacheChunk<TeamInboxWindowManifest>(*_store, key, std::move(decode), label, CacheLoadBudget::manifest());
    co_return manifest;
}

Task<void> TeamInboxWindowCache::writeManifest(TeamInboxWindowManifest manifest, bool idsFlattenedFromSlices) {
    const QString key = manifest.query().manifestKey();
    // The text is made before the memo and the write, so both use the very same one.
    QString text = manifestText(manifest);
    // Held before the write: a read during it finds the text it gives, or another one.
    if (manifest.readsBackAsItself(idsFlattenedFromSlices)) _manifests.insert(key, ManifestMemo{text, manifest});
    else _manifests.remove(key);
    // An unchanged text costs a read but no write; the memo above is updated in either case.
    co_await writeIfChanged(kMetaNamespace, key, std::move(text));
}

// Returns the stored manifest, or creates an empty one, stores it and registers it, so that later
// steps have a manifest to edit.
Task<TeamInboxWindowManifest> TeamInboxWindowCache::ensureManifest(TeamInboxQueryState query) {
    std::optional<TeamInboxWindowManifest> stored = co_await readManifest(query);
    if (stored) co_return std::move(*stored);
    TeamInboxWindowManifest fresh = TeamInboxWindowManifest::empty(query, _clock.now());
    co_await writeManifest(fresh);
    // Registered after the write, so the registry does not name a new manifest before its entry
    // has been stored.
    co_await trackRegistry(query);
    co_return fresh;
}

// Reads the manifest keys in stored order without blanks and repeats. The first occurrence of a
// key keeps its place.
QStringList TeamInboxWindowCache::decodeRegistry(const QString &text) {
    const json::DocumentResult value = json::readDocument(text.toUtf8());
    QStringList keys;
    QSet<QString> seen;
    for (const json::View element : value.root().items()) {
        const QString key = json::lenient::text(element);
        // Trimming is only for the blank test; the key itself is kept as stored because it has to
        // match the store's key exactly.
        if (key.trimmed().isEmpty() || seen.contains(key)) continue;
        seen.insert(key);
        keys.append(key);
        // Since new keys are put at the front, stopping here drops those registered longest ago.
        if (keys.size() == kManifestRegistryKeep) break;
    }
    return keys;
}

Task<void> TeamInboxWindowCache::trackRegistry(TeamInboxQueryState query) {
    const QString key = manifestRegistryKey(query.actorKey());
    const QString manifestKey = query.manifestKey();
    const auto current = co_await _store->read(cache::CacheKey(kMetaNamespace, key));
    const QStringList decoded = current ? decodeRegistry(current->payload) : QStringList();
    // A new key goes to the front: stored [b, c] and key a give [a, b, c].
    QStringList next{manifestKey};
    for (const QString &listed : decoded)
        if (listed != manifestKey) next.append(listed);
    // A key already listed keeps its place: with [b, a] stored, tracking a writes nothing. A list
    // of another version is still rewritten to get the current one.
    if (current && current->version == kEntryVersion && decoded.contains(manifestKey) && decoded.size() == next.size())
        co_return;
    Json list = Json::array();
    // After a full list this can hold one key more than kManifestRegistryKeep; decodeRegistry
    // leaves the last one out when the list is next tracked.
    for (const QString &listed : next) list.push_back(listed);
    co_await writeEntry(kMetaNamespace, key, window_cache_detail::jsonText(list));
}

// Unlike decodeRegistry this keeps blanks and applies no limit, it only removes repeats, leaving
// the first of each.
Task<QStringList> TeamInboxWindowCache::listManifestKeys(QString actorKey) {
    std::function<std::optional<QStringList>(const QString &)> decode = [](const QString &payload) -> std::optional<QStringList> {
        const json::Document value = json::readDocumentOrThrow(payload.toUtf8());
        QStringList out;
        for (const json::View element : value.root().items()) out.append(json::lenient::text(element));
        out.removeDuplicates();
        return out;
    };
    const cache::CacheKey key(kMetaNamespace, manifestRegistryKey(actorKey));
    const QString label = QStringLiteral("registry:list:") + actorKey;
    const std::optional<QStringList> keys =
        co_await _loader.safeLoadCacheChunk<QStringList>(*_store, key, std::move(decode), label, CacheLoadBudget::manifest());
    // A list that is missing or could not be loaded comes back empty, so callers need no separate
    // failure case.
    co_return keys.value_or(QStringList());
}

// Loads the manifests one after another in registry order. A listed key whose manifest does not
// load is left out, so the result can be shorter than the list.
Task<QList<std::pair<QString, TeamInboxWindowManifest>>> TeamInboxWindowCache::loadManifestMap(QString actorKey) {
    QList<std::pair<QString, TeamInboxWindowManifest>> map;
    const QStringList keys = co_await listManifestKeys(actorKey);
    for (const QString &key : keys) {
        std::optional<TeamInboxWindowManifest> manifest = co_await readManifestByKey(key);
        if (manifest) map.append({key, std::move(*manifest)});
    }
    co_return map;
}

// Compares the dumped trees, which takes in the update time: two manifests that differ only there
// are not equal.
bool TeamInboxWindowCache::manifestEquals(const TeamInboxWindowManifest &a, const TeamInboxWindowManifest &b) {
    return json::dump(a.toJson()) == json::dump(b.toJson());
}

// None when the session key is already the query's own, since the second lookup would then go to
// the same entry.
std::optional<TeamInboxQueryState> TeamInboxWindowCache::legacySessionScopedState(const TeamInboxQueryState &query) const {
    const QString session = _sessionActorKey();
    if (session == query.actorKey()) return std::nullopt;
    return query.copyWith(session);
}

// ---- Entity records

namespace window_cache_detail {

std::optional<QString> timeText(const std::optional<Instant> &value) {
    return value ? std::optional<QString>(value->toIsoUtc()) : std::nullopt;
}

// The row payload's members in their order, handed to `out`: a value tree or its text. Each
// time is formatted once and handed to every key that repeats it.
template <typename Out> void emitConversation(Out &out, const InboxConversationLocal &row) {
    // Both output types take the same calls, so the tree and the text get the same names in the
    // same order. A new member has to be added here once, for both.
    const InboxConversationLocalFields &f = row.fields();
    out.text("conversation_id", f.id);
    out.text("conv_id", f.id);
    // The receipt's members go in among the row's own. The text writer cannot merge them, so a row
    // with a receipt is written through the tree.
    if (const auto receipt = row.inboxDeliveryReceipt()) out.members(receipt->toProjection());
    out.text("channel", f.channel);
    out.text("conversation_status", f.conversationStatus);
    out.text("conversation_kind", f.conversationKind);
    out.text("storage_bucket", f.storageBucket);
    out.text("storage_archived_at", timeText(f.storageArchivedAt));
    // These three times are formatted ahead because most of them serve several keys below; the
    // last time alone fills three.
    const std::optional<QString> firstTime = timeText(f.firstTime);
    const std::optional<QString> lastTime = timeText(f.lastTime);
    const std::optional<QString> updateTime = timeText(f.updateTime);
    out.flag("has_archived_messages", f.hasArchivedMessages);
    out.text("display_name", f.displayName);
    out.text("computed_display_name", f.computedDisplayName);
    out.text("member_display_name", f.memberDisplayName);
    out.text("unknown_contact_display_name", f.unknownContactDisplayName);
    out.text("raw_display_name", f.rawDisplayName);
    out.text("raw_whatsapp_display_name", f.rawDisplayName);
    out.text("phone", f.phone);
    out.text("phone_e164", f.phone);
    out.text("phone_norm", f.phoneNorm);
    out.text("avatar_url", f.avatarUrl);
    out.text("label_name", f.labelName);
    out.text("label_color", f.labelColor);
    out.text("assistant_name", f.assistantName);
    out.text("assigned_to_member_id", f.assignedToMemberId);
    out.text("assigned_badge_text", f.assignedBadgeText);
    out.text("assigned_color_hex", f.assignedColorHex);
    out.flag("is_assigned_to_me", f.isAssignedToMe);
    out.flag("is_unassigned", f.isUnassigned);
    out.texts("label_ids", f.labelIds);
    // The labels as the list or map their text encodes, read in place; null for anything else.
    json::DocumentResult labels;
    // The result is declared outside the condition because the view handed on points into its
    // document, which must last until the member is written.
    if (!f.labels.trimmed().isEmpty()) labels = json::readDocument(f.labels.toUtf8());
    // The text of a list such as ["a"] becomes a real list in the payload, while a plain word or a
    // number gives null.
    out.value("labels", labels.root().isStructured() ? labels.root() : json::View());
    out.text("external_contact_id", f.externalContactId);
    out.text("contact_age_label", f.contactAgeLabel);
    out.text("profile_kind", f.profileKind);
    out.flag("is_member_resolved", f.isMemberResolved);
    out.flag("is_blocked", f.isBlocked);
    out.text("blocked_at", timeText(f.blockedAt));
    out.text("blocked_reason", f.blockedReason);
    out.flag("is_blacklisted", f.isBlacklisted);
    out.text("blacklisted_at", timeText(f.blacklistedAt));
    out.text("blacklisted_reason", f.blacklistedReason);
    // Written as null for each row: the key stays present, but no field of the row feeds it.
    out.text("presence_member_id", std::optional<QString>());
    out.text("first_time", firstTime);
    out.text("last_text", f.lastText);
    out.text("last_type", f.lastType);
    out.number("last_duration_ms", f.lastDurationMs);
    out.text("last_time", lastTime);
    out.text("last_created_at", lastTime);
    out.text("last_message_at", lastTime);
    out.text("conversation_created_at", firstTime);
    out.text("conversation_updated_at", updateTime);
    out.text("updated_at", updateTime);
    out.text("latest_message_updated_at", timeText(f.latestMessageUpdatedAt));
    out.flag("last_message_from_customer", f.lastMessageFromCustomer);
    out.number("unread_count", std::optional<qint64>(f.unreadCount));
    out.text("source", f.source);
    out.text("country", f.country);
    out.text("country_iso", f.countryIso);
    out.text("channel_kind", f.conversationKind);
    out.text("sender_profile_code", f.senderProfileCode);
    out.text("sender_display_number", f.senderDisplayNumber);
    out.text("sender_display_name", f.senderDisplayName);
    out.text("sender_phone_number_id", f.senderPhoneNumberId);
    out.text("sender_waba_id", f.senderWabaId);
    // Derived on writing and not taken from a field: one non-blank sender text is enough, and a
    // text of spaces does not count.
    const bool enriched = !trimmedOrEmpty(f.senderProfileCode).isEmpty() || !trimmedOrEmpty(f.senderDisplayNumber).isEmpty()
                          || !trimmedOrEmpty(f.senderDisplayName).isEmpty() || !trimmedOrEmpty(f.senderPhoneNumberId).isEmpty()
                          || !trimmedOrEmpty(f.senderWabaId).isEmpty();
    out.flag("sender_identity_enriched", enriched);
}

// Members set on a value tree.
struct TreeOut {
    // Members are assigned by name, so a name set twice keeps one entry with the later value.
    Json map = Json::object();
    void text(const char *key, const QString &value) { map[key] = value; }
    void text(const char *key, const std::optional<QString> &value) { map[key] = textOrNull(value); }
    void flag(const char *key, bool value) { map[key] = value; }
    void number(const char *key, const std::optional<qint64> &value) { map[key] = value ? Json(*value) : Json(); }
    void texts(const char *key, const QStringList &values) {
        Json list = Json::array();
        for (const QString &value : values) list.push_back(value);
        map[key] = std::move(list);
    }
    void value(const char *key, Json value) { map[key] = std::move(value); }
    // The view's value is turned into a tree of its own, so the result does not depend on the
    // document the view came from.
    void value(const char *key, json::View value) { map[key] = value.isNull() ? Json() : value.toJson(); }
    // A merged name that the emitter sets again afterwards takes the later value. Appended text
    // could not be corrected that way, which is why TextOut::members gives up instead.
    void members(const Json &object) {
        for (auto it = object.begin(); it != object.end(); ++it) map[it.key()] = it.value();
    }
};

// Members written as the text `json::dump` gives for the same tree: compact, in order, texts as
// they are but for its escapes. What the tree's UTF-8 conversion would alter (a lone surrogate)
// and members merged from another object (a receipt) stop it: `ok` turns false and the caller
// dumps the tree instead.
class TextOut {
public:
    // The reserve is only a size hint that saves regrowing; a longer text still fits.
    explicit TextOut(qsizetype reserve = 2048) { _out.reserve(reserve); }
    // Once false it stays false, and the text is then incomplete. The callers therefore test it
    // before take().
    bool ok = true;

    void open() {
        // Writes no comma itself: between objects in a list the caller puts the separators through
        // raw().
        _out.append(u'{');
        // One flag serves nested objects too. That works because an object opened inside another
        // here writes at least one member, which leaves the flag false for the next outer key.
        _first = true;
    }
    void close() { _out.append(u'}'); }
    // The name is written without escaping, so it has to be plain text free of quotes, backslashes
    // and control characters.
    void key(const char *name) {
        if (!_first) _out.append(u',');
        _first = false;
        _out.append(u'"');
        _out.append(QLatin1String(name));
        _out.append(QLatin1String("\":"));
    }
    // Appends as is, without quotes, escapes or commas: for punctuation and for text that is
    // already JSON.
    void raw(const QString &text) { _out.append(text); }
    // Copies runs of ordinary characters in one go and breaks a run only at a character that needs
    // an escape.
    void string(const QString &value) {
        _out.append(u'"');
        const QChar *chars = value.constData();
        const qsizetype size = value.size();
        qsizetype plain = 0; // start of the run not yet copied
        for (qsizetype i = 0; i < size; ++i) {
            const char16_t c = chars[i].unicode();
            // Characters that need neither an escape nor a surrogate check stay in the current
            // run; text beyond ASCII is among them and is not escaped.
            if (c >= 0x20 && c != u'"' && c != u'\\' && (c < 0xD800 || c > 0xDFFF)) continue;
            // A high surrogate followed by a low one is a valid pair: both units are stepped over
            // and remain in the run.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < size && chars[i + 1].unicode() >= 0xDC00 && chars[i + 1].unicode() <= 0xDFFF) {
                ++i;
                continue;
            }
            if (c >= 0xD800 && c <= 0xDFFF) {
                // Leaves the string without its closing quote, which does no harm because the
                // caller discards the text when ok is false.
                ok = false;
                return;
            }
            // The pending run goes out before the escape. For a"b, position 1 copies "a", sets the
            // next run to start at 2 and writes the escaped quote; the end then copies "b".
            _out.append(chars + plain, i - plain);
            plain = i + 1;
            switch (c) {
            case u'"': _out.append(QLatin1String("\\\"")); break;
            case u'\\': _out.append(QLatin1String("\\\\")); break;
            case u'\b': _out.append(QLatin1String("\\b")); break;
            case u'\f': _out.append(QLatin1String("\\f")); break;
            case u'\n': _out.append(QLatin1String("\\n")); break;
            case u'\r': _out.append(QLatin1String("\\r")); break;
            case u'\t': _out.append(QLatin1String("\\t")); break;
            default: {
                static const char hex[] = "0123456789abcdef";
                const char16_t escaped[6] = {u'\\', u'u', u'0', u'0', char16_t(hex[c >> 4]), char16_t(hex[c & 0xF])};
                _out.append(reinterpret_cast<const QChar *>(escaped), 6);
            }
            }
        }
        // Copies what follows the last escape, which is the whole text when there was none and
        // nothing when the last character was escaped.
        _out.append(chars + plain, size - plain);
        _out.append(u'"');
    }

    void text(const char *name, const QString &value) {
        key(name);
        string(value);
    }
    void text(const char *name, const std::optional<QString> &value) {
        // None is written as null and not left out, matching what the tree form does.
        key(name);
        if (value) string(*value);
        else _out.append(QLatin1String("null"));
    }
    void flag(const char *name, bool value) {
        key(name);
        _out.append(value ? QLatin1String("true") : QLatin1String("false"));
    }
    void number(const char *name, const std::optional<qint64> &value) {
        key(name);
        if (value) _out.append(QString::number(*value));
        else _out.append(QLatin1String("null"));
    }
    // An empty list is written as [], and the texts inside go through the same escaping as single
    // ones.
    void texts(const char *name, const QStringList &values) {
        key(name);
        _out.append(u'[');
        for (qsizetype i = 0; i < values.size(); ++i) {
            if (i) _out.append(u',');
            string(values[i]);
        }
        _out.append(u']');
    }
    void value(const char *name, const Json &value) {
        key(name);
        // A tree value is dumped on its own and put in as ready JSON, so it does not pass through
        // string().
        _out.append(value.is_null() ? QStringLiteral("null") : jsonText(value));
    }
    void value(const char *name, json::View value) {
        key(name);
        _out.append(value.isNull() ? QStringLiteral("null") : QString::fromUtf8(json::dump(value)));
    }
    void members(const Json &) { ok = false; }

    // Moves the buffer out, so it is meant to be called once, at the end.
    QString take() { return std::move(_out); }

private:
    QString _out;
    bool _first = true;
};

std::optional<QString> isoOrNone(const std::optional<TeamInboxHeldTime> &time) {
    return time ? std::optional<QString>(time->toIso()) : std::nullopt;
}

// The text `json::dump` gives for the manifest's tree, written without the tree: a window's
// manifest holds every id twice, and the drain writes it after every page.
QString manifestTextOf(const TeamInboxWindowManifest &m) {
    // Ids are counted in the window's list and in the slices because the text holds both. With 50
    // ids that all sit in one slice the count is 100, and 1024 + 40 * 100 reserves 5024
    // characters.
    qsizetype ids = m.conversationIds().size();
    for (const TeamInboxWindowSliceManifest &slice : m.slices()) ids += slice.conversationIds.size();
    TextOut out(1024 + 40 * ids);
    // Names and order have to follow the manifest's toJson: that tree is what the fallback below
    // dumps, and stored texts are compared character by character.
    out.open();
    out.number("schemaVersion", m.schemaVersion());
    // The query is small and written once, so it still goes through its tree.
    out.value("query", m.query().toJson());
    out.text("anchor", m.anchor().toIso());
    out.text("lastUpdatedAt", m.lastUpdatedAt().toIso());
    out.text("loadedFrom", isoOrNone(m.loadedFrom()));
    out.text("deltaWatermark", isoOrNone(m.deltaWatermark()));
    out.text("lastHydratedAt", isoOrNone(m.lastHydratedAt()));
    out.number("exactReplayRestoredCount", m.exactReplayRestoredCount());
    out.number("exactReplayCursorIndex", m.exactReplayCursorIndex());
    out.flag("exactReplayComplete", m.exactReplayComplete());
    out.text("exactReplayCheckpointAt", m.exactReplayCheckpointAt().toIso());
    out.texts("conversationIds", m.conversationIds());
    out.key("slices");
    out.raw(QStringLiteral("["));
    // The writer knows commas only between members, so the ones between slices are kept by hand.
    bool first = true;
    for (const TeamInboxWindowSliceManifest &slice : m.slices()) {
        if (!first) out.raw(QStringLiteral(","));
        first = false;
        out.open();
        out.text("key", slice.key);
        out.text("rangeStart", slice.rangeStart.toIso());
        out.text("rangeEnd", slice.rangeEnd.toIso());
        out.flag("loaded", slice.loaded);
        out.flag("complete", slice.complete);
        out.text("loadedAt", isoOrNone(slice.loadedAt));
        out.text("lastDeltaWatermark", isoOrNone(slice.lastDeltaWatermark));
        out.text("oldestLoadedAt", isoOrNone(slice.oldestLoadedAt));
        out.text("newestLoadedAt", isoOrNone(slice.newestLoadedAt));
        out.texts("conversationIds", slice.conversationIds);
        out.close();
    }
    out.raw(QStringLiteral("]"));
    out.key("loadedIntervals");
    out.raw(QStringLiteral("["));
    // Starts the comma count again for the second list; left over from the first, it would put a
    // comma before the first interval.
    first = true;
    for (const TeamInboxWindowSliceManifest &slice : m.slices()) {
        // Slices that are neither loaded nor complete are left out, so this list can be shorter
        // than the slices: of three slices with only the second loaded, one interval is written.
        if (!slice.loaded && !slice.complete) continue;
        if (!first) out.raw(QStringLiteral(","));
        first = false;
        out.open();
        out.text("rangeStart", slice.rangeStart.toIso());
        out.text("rangeEnd", slice.rangeEnd.toIso());
        out.flag("loaded", slice.loaded);
        out.flag("complete", slice.complete);
        out.close();
    }
    out.raw(QStringLiteral("]"));
    out.close();
    if (out.ok) return out.take();
    // Reached when some text held a lone surrogate; the tree then decides how that text is
    // written.
    return jsonText(m.toJson());
}

// The registry list's text as `json::dump` gives it, written without the tree.
QString registryTextOf(const QList<ConversationRegistryEntry> &entries) {
    // A size hint again: 200 entries reserve 64 + 96 * 200 = 19264 characters.
    TextOut out(64 + 96 * entries.size());
    out.raw(QStringLiteral("["));
    bool first = true;
    for (const ConversationRegistryEntry &entry : entries) {
        if (!first) out.raw(QStringLiteral(","));
        first = false;
        out.open();
        out.text("id", entry.id);
        out.text("activityAt", isoOrNone(entry.activityAt));
        out.close();
    }
    out.raw(QStringLiteral("]"));
    if (out.ok) return out.take();
    // The same fallback as for the manifest, taken for an id the direct writer could not write.
    return jsonText(entriesJson(entries));
}

} // namespace window_cache_detail

QString TeamInboxWindowCache::manifestText(const TeamInboxWindowManifest &manifest) {
    return window_cache_detail::manifestTextOf(manifest);
}

QString TeamInboxWindowCache::registryText(const QList<ConversationRegistryEntry> &entries) {
    return window_cache_detail::registryTextOf(entries);
}

// The payload as a tree. It runs the same emitter as the text form, so the two agree in their
// members.
Json TeamInboxWindowCache::serializeConversation(const InboxConversationLocal &row) {
    window_cache_detail::TreeOut out;
    window_cache_detail::emitConversation(out, row);
    return std::move(out.map);
}

namespace window_cache_detail {

// The payload's text, and its value only when the text could not be written straight from the
// row (then the value's texts may differ from the row's).
QString payloadTextOf(const InboxConversationLocal &row, Json *value) {
    TextOut out(4096);
    out.open();
    emitConversation(out, row);
    out.close();
    // The usual way out for a row without a receipt; the value is then left untouched, which tells
    // the caller that no tree was needed.
    if (out.ok) return out.take();
    Json tree = TeamInboxWindowCache::serializeConversation(row);
    QString text = jsonText(tree);
    // Moved only after the text has been dumped from it.
    if (value) *value = std::move(tree);
    return text;
}

} // namespace window_cache_detail

QString TeamInboxWindowCache::serializeConversationText(const InboxConversationLocal &row) {
    return window_cache_detail::payloadTextOf(row, nullptr);
}

QString TeamInboxWindowCache::serializeConversationText(const InboxConversationLocal &row, Json *value) {
    return window_cache_detail::payloadTextOf(row, value);
}

namespace window_cache_detail {

// An entity record up to its row payload, which comes last; the update times are those the
// payload already holds.
Json entityRecordHead(const TeamInboxQueryState &query, const InboxConversationLocalFields &f, json::View payload,
                      const QString &synced) {
    // Has to set the same members in the same order as entityRecordText, which uses this tree when
    // its own text fails.
    Json record = Json::object();
    record["cache_version"] = TeamInboxWindowCache::kEntryVersion;
    record["viewer_member_id"] = query.actorKey();
    record["conv_id"] = f.id;
    record["channel"] = f.channel;
    // The update times come from the payload and not from the row, so the head and the payload of
    // a record show the same values.
    const auto copied = [&payload](std::string_view key) {
        const json::View value = payload.member(key);
        return value.isNull() ? Json() : value.toJson();
    };
    record["conversation_updated_at"] = copied("conversation_updated_at");
    record["latest_message_updated_at"] = copied("latest_message_updated_at");
    // Server sync and local hydrate get the same time, because writing the record stands for both.
    record["last_server_synced_at"] = synced;
    record["last_local_hydrated_at"] = synced;
    // The list holds the manifest key of the writing query alone; keys in an earlier record of the
    // conversation are not carried over.
    record["cached_membership_windows"] = Json::array({query.manifestKey()});
    record["cached_date_buckets"] = Json::array();
    return record;
}

// The text of an entity record around its payload's text.
QString entityRecordText(const TeamInboxQueryState &query, const InboxConversationLocalFields &f, const QString &payloadText,
                         const QString &synced, const QString &manifestKey) {
    // Room for the whole record: the payload comes last, and a buffer grown for it would copy
    // everything written before it again.
    const qsizetype head = 512 + query.actorKey().size() + f.id.size() + f.channel.size() + 2 * synced.size() + manifestKey.size();
    // The synced text is counted twice in the head size because it is written under two keys.
    TextOut out(payloadText.size() + head);
    out.open();
    out.number("cache_version", TeamInboxWindowCache::kEntryVersion);
    out.text("viewer_member_id", query.actorKey());
    out.text("conv_id", f.id);
    out.text("channel", f.channel);
    out.text("conversation_updated_at", timeText(f.updateTime));
    out.text("latest_message_updated_at", timeText(f.latestMessageUpdatedAt));
    out.text("last_server_synced_at", synced);
    out.text("last_local_hydrated_at", synced);
    out.texts("cached_membership_windows", QStringList{manifestKey});
    out.key("cached_date_buckets");
    out.raw(QStringLiteral("[]"));
    out.key("current_row_payload");
    // The payload is already a finished JSON object, so it goes in raw; as a string it would be
    // quoted and escaped.
    out.raw(payloadText);
    out.close();
    if (out.ok) return out.take();
    // The payload is parsed only so that the head can copy its two times. Its text is passed on as
    // it is, without being dumped a second time.
    const json::DocumentResult payload = json::readDocument(payloadText.toUtf8());
    return teamInboxJsonTextWithLast(entityRecordHead(query, f, payload.root(), synced), "current_row_payload", payloadText);
}

} // namespace window_cache_detail

Json TeamInboxWindowCache::serializeEntityRecord(const TeamInboxQueryState &query, const InboxConversationLocal &row,
                                                 const QString *syncedText) const {
    // A batch hands in one text for its rows; a single call takes the current local time.
    const QString synced = syncedText ? *syncedText : TeamInboxHeldTime::local(_clock.now()).toIso();
    Json payload = serializeConversation(row);
    // The head reads its times from the payload, so it has to be built before the payload is moved
    // away below.
    Json record = window_cache_detail::entityRecordHead(query, row.fields(), payload, synced);
    record["current_row_payload"] = std::move(payload);
    return record;
}

// Blank texts and the word "null" in any case count as no value: " NULL " gives none, " m1 " gives
// "m1".
std::optional<QString> TeamInboxWindowCache::normalizeAssignmentText(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty() || trimmed.compare(u"null", Qt::CaseInsensitive) == 0) return std::nullopt;
    return trimmed;
}

// Settles the assignee's name, badge and colour before a row is stored. Without an assignee the
// badge and colour go; with the same assignee as in the stored row, missing decorations are filled
// in from it.
void TeamInboxWindowCache::preserveAssignmentDecoratorsForCacheWrite(const std::optional<InboxConversationLocal> &existing,
                                                                     InboxConversationLocal &incoming) {
    InboxConversationLocalFields f = incoming.fields();
    // Read before the row is replaced, since a row rebuilt from the fields alone would lose it.
    const auto receipt = incoming.inboxDeliveryReceipt();
    const auto assignee = normalizeAssignmentText(f.assignedToMemberId);
    if (!assignee) {
        // With nothing to clear the row is left as it is and not rebuilt.
        if (!f.assignedBadgeText && !f.assignedColorHex) return;
        f.assignedBadgeText.reset();
        f.assignedColorHex.reset();
        incoming = window_cache_detail::rebuilt(std::move(f), receipt);
        return;
    }
    // An assignee is known from here on, but without a stored row there is nothing to fill in
    // from.
    if (!existing) return;
    const InboxConversationLocalFields &e = existing->fields();
    const auto existingAssignee = normalizeAssignmentText(e.assignedToMemberId);
    const auto name = normalizeAssignmentText(f.assistantName);
    const auto existingName = normalizeAssignmentText(e.assistantName);
    // Either the ids or the names may match: incoming "m2" named "Ana" against stored "m1" named
    // "Ana" counts as the same assignee. Two missing names do not match.
    const bool same = assignee == existingAssignee || (name && existingName && *name == *existingName);
    if (!same) return;
    bool changed = false;
    // The name is filled in only when it is absent altogether, whereas the badge and colour below
    // are also replaced when they are blank or "null".
    if (!f.assistantName && e.assistantName) {
        f.assistantName = e.assistantName;
        changed = true;
    }
    // The second test keeps the changed flag down when both rows hold the same unusable text,
    // which avoids a needless rebuild.
    if (!normalizeAssignmentText(f.assignedBadgeText) && f.assignedBadgeText != e.assignedBadgeText) {
        f.assignedBadgeText = e.assignedBadgeText;
        changed = true;
    }
    if (!normalizeAssignmentText(f.assignedColorHex) && f.assignedColorHex != e.assignedColorHex) {
        f.assignedColorHex = e.assignedColorHex;
        changed = true;
    }
    if (changed) incoming = window_cache_detail::rebuilt(std::move(f), receipt);
}

// Keeps an older incoming row from overwriting a newer stored state. The last message, counters,
// times and sender come from the stored row; the other fields, such as the assignee and labels,
// stay as they came in.
void TeamInboxWindowCache::preserveFreshestSnapshotForCacheWrite(const std::optional<InboxConversationLocal> &existing,
                                                                 InboxConversationLocal &incoming) {
    // A negative result means the stored row is the fresher one. On a tie the incoming row is kept
    // unchanged.
    if (!existing || compareInboxConversationFreshness(*existing, incoming) >= 0) return;
    const InboxConversationLocalFields &e = existing->fields();
    InboxConversationLocalFields f = incoming.fields();
    // These fields move together, so that a text from one state is not stored with the time or
    // unread count of another.
    f.lastText = e.lastText;
    f.lastType = e.lastType;
    f.lastDurationMs = e.lastDurationMs;
    f.lastTime = e.lastTime;
    f.updateTime = e.updateTime;
    f.latestMessageUpdatedAt = e.latestMessageUpdatedAt;
    f.unreadCount = e.unreadCount;
    f.lastMessageFromCustomer = e.lastMessageFromCustomer;
    f.senderProfileCode = e.senderProfileCode;
    f.senderDisplayNumber = e.senderDisplayNumber;
    f.senderDisplayName = e.senderDisplayName;
    f.senderPhoneNumberId = e.senderPhoneNumberId;
    f.senderWabaId = e.senderWabaId;
    // An older row cannot lift a stored blacklisting: incoming false and stored true stays true. A
    // row that is as fresh or fresher has already returned above and can lift it.
    if (!f.isBlacklisted && e.isBlacklisted) {
        f.isBlacklisted = true;
        // A time or reason the incoming row brings itself is kept; only a gap is filled from the
        // stored row.
        if (!f.blacklistedAt) f.blacklistedAt = e.blacklistedAt;
        if (!f.blacklistedReason) f.blacklistedReason = e.blacklistedReason;
    }
    // Blocking follows the same one-way rule, independently of the blacklisting.
    if (!f.isBlocked && e.isBlocked) {
        f.isBlocked = true;
        if (!f.blockedAt) f.blockedAt = e.blockedAt;
        if (!f.blockedReason) f.blockedReason = e.blockedReason;
    }
    // The receipt belongs to the last message, so the stored row's receipt is taken with it, even
    // when it has none and the incoming row did.
    incoming = window_cache_detail::rebuilt(std::move(f), existing->inboxDeliveryReceipt());
}

Task<bool> TeamInboxWindowCache::writeEntity(TeamInboxQueryState query, InboxConversationLocal &row, bool trackConversationRow,
                                             const QString *synced, TeamInboxRowPayloads *payloads,
                                             const QString *manifestKey) {
    // The stored row is the base for the merges and for the test whether a write is needed at all.
    const std::optional<InboxConversationLocal> existing = co_await readEntity(query, row.fields().id);
    // The merges change the caller's row through the reference. persistBatch relies on this: it
    // builds the manifest and the registry entries from the merged rows.
    preserveAssignmentDecoratorsForCacheWrite(existing, row);
    preserveFreshestSnapshotForCacheWrite(existing, row);
    row = TeamInboxCacheIdentityRules::preserveVisibleIdentity(existing, row);
    if (existing) {
        const InboxConversationLocalFields &e = existing->fields();
        const InboxConversationLocalFields &f = row.fields();
        // Tested after the merges, so an older row that took over the stored snapshot can count as
        // unchanged. A difference in a field that none of these tests looks at does not bring
        // about a write.
        const bool unchanged = !inboxConversationIsFresher(row, *existing)
                               && !inboxDeliveryReceiptChanged(row.identity(), existing->identity())
                               && f.assignedToMemberId == e.assignedToMemberId && f.unreadCount == e.unreadCount
                               && f.lastText == e.lastText && window_cache_detail::senderProfileUnchanged(f, e)
                               && !TeamInboxCacheIdentityRules::hasImprovedIdentity(row, *existing);
        // Leaves before any text is made: no record is written, no payload is handed out and no
        // registry is touched.
        if (unchanged) co_return false;
    }
    // The payload is written once, as text: the record's text closes on it, and the search entry
    // takes it.
    Json payloadValue;
    // The value stays null unless the row had to go through the tree.
    QString payloadText = window_cache_detail::payloadTextOf(row, &payloadValue);
    const QString syncedText = synced ? *synced : TeamInboxHeldTime::local(_clock.now()).toIso();
    // The caller's key saves joining the query's parts again for each row of a batch.
    const QString manifestKeyText = manifestKey ? *manifestKey : query.manifestKey();
    QString text = window_cache_detail::entityRecordText(query, row.fields(), payloadText, syncedText, manifestKeyText);
    // The record's text is complete by now, so the payload text can be moved into the list.
    if (payloads) payloads->push_back({row, row.inboxDeliveryReceipt(), std::move(payloadValue), std::move(payloadText)});
    co_await writeEntry(kListNamespace, entityKey(query, row.fields().id), std::move(text));
    // A batch passes false here and tracks its rows together at the end, which reads and writes
    // the registries once and not per row.
    if (trackConversationRow) {
        QList<InboxConversationLocal> written{row};
        co_await trackConversationRows(query, std::move(written));
    }
    co_return true;
}

// Finds the row in a record of three shapes: an object under "current_row_payload", the same kept
// as text, or a record that is the row itself.
json::View TeamInboxWindowCache::decodeConversationPayload(json::View record, std::optional<json::Document> &held) {
    const json::View payload = record.member("current_row_payload");
    if (payload.isObject()) return payload;
    if (payload.isString() && !json::lenient::text(payload).trimmed().isEmpty()) {
        // A payload kept as text (older records): read into `held`, which the view points into.
        json::DocumentResult decoded = json::readDocument(QByteArray(payload.text().data(), qsizetype(payload.text().size())));
        if (decoded.root().isObject()) {
            // The parsed document moves to the caller's variable, because the returned view points
            // into it and would dangle if it ended with this function.
            held = std::move(decoded.document);
            return held->root();
        }
    }
    // An id member marks a flat record. Otherwise the null view returned below fails the caller's
    // object test and the read gives none.
    if (record.contains("conversation_id") || record.contains("conv_id")) return record;
    return {};
}

Task<std::optional<InboxConversationLocal>> TeamInboxWindowCache::readEntityScopedForActor(
    QString actorKey, QString source, QString id, QString targetActorKey, std::optional<CacheLoadBudget> budget) {
    // The record is looked up under actorKey, but on behalf of the target; the two differ when
    // rows stored under the session's key are read for another actor key.
    const QString target = targetActorKey.trimmed();
    const QString actor = actorKey;
    std::function<std::optional<InboxConversationLocal>(const QString &)> decode =
        [target, actor](const QString &text) -> std::optional<InboxConversationLocal> {
            // The record is read in place: the row is made from its payload's members.
            const json::Document document = json::readDocumentOrThrow(text.toUtf8());
            const json::View record = document.root();
            if (!record.isObject()) return std::nullopt;
            const json::View viewerValue = record.member("viewer_member_id");
            const QString viewer = viewerValue.isNull() ? QString() : json::lenient::text(viewerValue).trimmed();
            // A record without a viewer is accepted, one that names a viewer has to match the
            // target or the actor: read under "s1" for "a1", a record of "b2" gives none.
            if (!viewer.isEmpty() && viewer != target && viewer != actor) return std::nullopt;
            // Declared next to the payload view so that a payload parsed from text lives until the
            // row has been made.
            std::optional<json::Document> held;
            const json::View payload = decodeConversationPayload(record, held);
            if (!payload.isObject() || payload.empty()) return std::nullopt;
            auto row = readCachedInboxConversationLocal(payload, QStringLiteral("teamSupport"));
            // The receipt is not among the row's fields, so it is read from the same payload and
            // set separately.
            if (row)
                InboxDeliveryReceiptProjection::setInboxDeliveryReceipt(row->identity(),
                                                                        InboxDeliveryReceipt::fromProjection(payload));
            return row;
        };
    const cache::CacheKey key(kListNamespace, entityKeyFor(actorKey, source, id));
    const QString label = QStringLiteral("conv:") + id;
    std::optional<InboxConversationLocal> row = co_await _loader.safeLoadCacheChunk<InboxConversationLocal>(
        *_store, key, std::move(decode), label, budget.value_or(CacheLoadBudget::manifest()));
    co_return row;
}

// Reduces the rows to one per id, then sorts them in the stable descending order. persistBatch
// runs through the result backwards to write the oldest first.
QList<InboxConversationLocal> TeamInboxWindowCache::dedupe(const QList<InboxConversationLocal> &rows) {
    QList<InboxConversationLocal> kept;
    // Maps an id to its index in the kept list. The indexes hold because rows are replaced in
    // place and the sort comes only after the loop.
    QHash<QString, qsizetype> position;
    for (const InboxConversationLocal &row : rows) {
        const auto found = position.constFind(row.fields().id);
        if (found == position.constEnd()) {
            position.insert(row.fields().id, kept.size());
            kept.append(row);
            continue;
        }
        const InboxConversationLocal &current = kept[*found];
        // A later duplicate wins when it is fresher or brings a better identity. For c1 old, c2,
        // c1 new the first slot is overwritten and two rows remain.
        if (compareInboxConversationFreshness(row, current) < 0 || TeamInboxCacheIdentityRules::hasImprovedIdentity(row, current))
            kept[*found] = row;
    }
    std::stable_sort(kept.begin(), kept.end(), [](const InboxConversationLocal &a, const InboxConversationLocal &b) {
        return compareInboxConversationStableDesc(a, b) < 0;
    });
    return kept;
}

// ---- Conversation registry and entity directory

QList<ConversationRegistryEntry> TeamInboxWindowCache::normalizeConversationRegistryEntries(
    const QList<ConversationRegistryEntry> &entries) {
    // Gives the form in which registries are stored: trimmed ids, one entry per id, sorted and cut
    // to the cap. Of repeated ids the first entry is kept, whatever its activity.
    QList<ConversationRegistryEntry> out;
    QSet<QString> seen;
    for (const ConversationRegistryEntry &entry : entries) {
        const QString id = entry.id.trimmed();
        if (id.isEmpty() || seen.contains(id)) continue;
        seen.insert(id);
        out.append({id, entry.activityAt});
    }
    std::stable_sort(out.begin(), out.end(), window_cache_detail::registryBefore);
    // Cut after sorting, so the entries lost are those without an activity first and then the ones
    // active longest ago.
    if (out.size() > kConversationRegistryCap) out.resize(kConversationRegistryCap);
    return out;
}

QList<ConversationRegistryEntry> TeamInboxWindowCache::mergeConversationRegistryEntries(
    const QList<ConversationRegistryEntry> &base, const QList<ConversationRegistryEntry> &overlay) {
    // Joins two lists with one entry per id, in registry order. It does not cut to the cap; that
    // happens when the list is normalised for writing.
    QList<ConversationRegistryEntry> out;
    QHash<QString, qsizetype> position;
    for (const ConversationRegistryEntry &entry : base) {
        const auto found = position.constFind(entry.id);
        // Within the base a repeated id takes its last entry, without a look at the activity.
        if (found != position.constEnd()) out[*found] = entry;
        else {
            position.insert(entry.id, out.size());
            out.append(entry);
        }
    }
    for (const ConversationRegistryEntry &entry : overlay) {
        const auto found = position.constFind(entry.id);
        if (found == position.constEnd()) {
            position.insert(entry.id, out.size());
            out.append(entry);
            continue;
        }
        ConversationRegistryEntry &current = out[*found];
        // An overlay entry replaces one only with a strictly later activity: c1 at 10:00 stays
        // against c1 without a time and gives way to c1 at 11:00.
        if (entry.activityAt && (!current.activityAt || current.activityAt->instant < entry.activityAt->instant)) current = entry;
    }
    std::stable_sort(out.begin(), out.end(), window_cache_detail::registryBefore);
    return out;
}

// Position counts as well as content: the same entries in another order are not equal. Times are
// compared as instants.
bool TeamInboxWindowCache::orderedRegistryEntriesEqual(const QList<ConversationRegistryEntry> &a,
                                                       const QList<ConversationRegistryEntry> &b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || a[i].activityAt.has_value() != b[i].activityAt.has_value()) return false;
        // The line above has made sure that both entries have an activity or neither has.
        if (a[i].activityAt && a[i].activityAt->instant != b[i].activityAt->instant) return false;
    }
    return true;
}

// Takes a list that may mix objects with bare ids; a bare id becomes an entry without an activity.
// Unusable elements are skipped and the rest is kept.
QList<ConversationRegistryEntry> TeamInboxWindowCache::decodeConversationRegistryEntries(const QString &text) {
    const json::DocumentResult value = json::readDocument(text.toUtf8());
    QList<ConversationRegistryEntry> entries;
    for (const json::View element : value.root().items()) {
        if (element.isObject()) {
            if (auto entry = ConversationRegistryEntry::fromJson(element.toJson())) entries.append(std::move(*entry));
            continue;
        }
        const QString id = json::lenient::text(element).trimmed();
        if (!id.isEmpty()) entries.append({id, std::nullopt});
    }
    // Normalised on reading too, so callers can rely on unique ids, the order and the cap whatever
    // the stored text held.
    return normalizeConversationRegistryEntries(entries);
}

namespace window_cache_detail {

bool sameText(const QString &a, const QString &b) {
    // The sizes and buffer addresses are tested first because they cost nothing; the characters
    // are compared only when both texts are equally long and lie in different buffers.
    return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

} // namespace window_cache_detail

// Reads one registry list through the loader and also returns the list this cache last wrote under
// the key, provided the stored text is still the one written then.
Task<TeamInboxWindowCache::RegistryRead> TeamInboxWindowCache::readRegistry(QString key, QString label) {
    // The decoder is a pure function of the text: the same text gives the list it gave before.
    std::optional<QList<ConversationRegistryEntry>> written;
    // The decoder fills `written` by reference. This holds because the variable lives in the
    // coroutine's frame, which stays in place while the load is awaited.
    std::function<std::optional<QList<ConversationRegistryEntry>>(const QString &)> decode =
        [this, key, &written](const QString &payload) -> std::optional<QList<ConversationRegistryEntry>> {
        RegistryMemo &memo = _registries[key];
        // Another text under the key makes both remembered lists stale, so the memo starts anew
        // with that text.
        if (!window_cache_detail::sameText(memo.text, payload)) memo = RegistryMemo{payload, std::nullopt, std::nullopt};
        // Decoded once per text: as long as the stored text stays the same, later reads return
        // this list without parsing.
        if (!memo.decoded) memo.decoded = decodeConversationRegistryEntries(payload);
        written = memo.written;
        return memo.decoded;
    };
    const cache::CacheKey entryKey(kMetaNamespace, key);
    const std::optional<QList<ConversationRegistryEntry>> entries = co_await _loader.safeLoadCacheChunk<QList<ConversationRegistryEntry>>(
        *_store, entryKey, std::move(decode), label, CacheLoadBudget::manifest());
    RegistryRead read;
    read.entries = entries.value_or(QList<ConversationRegistryEntry>());
    // The remembered list counts only when the load itself gave a result; otherwise it would
    // describe a text that was not delivered.
    if (entries) read.written = std::move(written);
    co_return read;
}

Task<QList<ConversationRegistryEntry>> TeamInboxWindowCache::readRegistryList(QString key, QString label) {
    RegistryRead read = co_await readRegistry(std::move(key), std::move(label));
    co_return std::move(read.entries);
}

// For callers with a list of any order: normalises it, makes the text and stores both.
Task<void> TeamInboxWindowCache::writeRegistryList(QString key, QList<ConversationRegistryEntry> entries) {
    QList<ConversationRegistryEntry> normalized = normalizeConversationRegistryEntries(entries);
    QString text = registryText(normalized);
    co_await writeNormalizedRegistry(std::move(key), std::move(normalized), std::move(text));
}

Task<void> TeamInboxWindowCache::writeNormalizedRegistry(QString key, QList<ConversationRegistryEntry> normalized, QString text) {
    // Key and text are passed as copies because the memo below still needs them.
    co_await writeIfChanged(kMetaNamespace, key, text);
    // The decoded list is left open so that the next read makes it from the text. The written list
    // is kept beside it, so trackEntries can compare with the list as it was before it became
    // text.
    _registries.insert(key, RegistryMemo{std::move(text), std::nullopt, std::move(normalized)});
}

Task<QList<ConversationRegistryEntry>> TeamInboxWindowCache::readConversationRegistryEntries(QString actorKey, QString source) {
    return readRegistryList(conversationRegistryKey(actorKey, source),
                            QStringLiteral("registry:conv:") + actorKey + u':' + source);
}

Task<QList<ConversationRegistryEntry>> TeamInboxWindowCache::readSourceEntityDirectoryEntries(QString actorKey, QString source) {
    return readRegistryList(sourceEntityDirectoryKey(actorKey, source),
                            QStringLiteral("registry:entity_directory:") + actorKey + u':' + source);
}

Task<void> TeamInboxWindowCache::writeConversationRegistryEntries(QString actorKey, QString source,
                                                                  QList<ConversationRegistryEntry> entries) {
    return writeRegistryList(conversationRegistryKey(actorKey, source), std::move(entries));
}

Task<void> TeamInboxWindowCache::writeSourceEntityDirectoryEntries(QString actorKey, QString source,
                                                                   QList<ConversationRegistryEntry> entries) {
    return writeRegistryList(sourceEntityDirectoryKey(actorKey, source), std::move(entries));
}

// Merges the entries into the actor's conversation registry and entity directory for the query's
// source and writes only the lists that change. An empty list of entries touches nothing.
Task<void> TeamInboxWindowCache::trackEntries(const TeamInboxQueryState &query, QList<ConversationRegistryEntry> entries) {
    if (entries.isEmpty()) co_return;
    // Copied before the first suspension, because the query is only a reference here.
    const QString actor = query.actorKey();
    const QString source = query.source();
    const QString registryKey = conversationRegistryKey(actor, source);
    const QString directoryKey = sourceEntityDirectoryKey(actor, source);
    const RegistryRead registry =
        co_await readRegistry(registryKey, QStringLiteral("registry:conv:") + actor + u':' + source);
    const RegistryRead directory =
        co_await readRegistry(directoryKey, QStringLiteral("registry:entity_directory:") + actor + u':' + source);
    // Both lists are read normalised (one id once, in order): mirrored ones, as this cache writes
    // them, merge into the same list.
    const bool mirrored = orderedRegistryEntriesEqual(directory.entries, registry.entries);
    // The directory is the base, the registry goes over it and the new entries over both, so the
    // latest activity known for an id wins. Equal lists skip the first merge.
    const auto merged = mergeConversationRegistryEntries(
        mirrored ? directory.entries : mergeConversationRegistryEntries(directory.entries, registry.entries), entries);
    // A list whose stored text this cache wrote from the very list the merge gives (once cut to
    // the cap) would be written again as the same text: nothing to do.
    std::optional<QList<ConversationRegistryEntry>> capped;
    const auto unchanged = [&](const RegistryRead &read) {
        // The plain case: the new entries brought neither a new id nor a later activity.
        if (orderedRegistryEntriesEqual(merged, read.entries)) return true;
        if (!read.written) return false;
        if (!capped) capped = normalizeConversationRegistryEntries(merged);
        // Catches a full list: an entry older than all that are kept makes the merge one longer
        // than the cap, the cut drops it again, and the result equals the list written last.
        return *capped == *read.written;
    };
    // Both are worked out before either write, so the decision rests on the two lists as they were
    // read.
    const bool registryUnchanged = unchanged(registry);
    const bool directoryUnchanged = unchanged(directory);
    if (registryUnchanged && directoryUnchanged) co_return;
    // The list and its text made once for both.
    if (!capped) capped = normalizeConversationRegistryEntries(merged);
    const QString text = registryText(*capped);
    // Each list is written only if it differs itself, but both get the same content, which leaves
    // them mirrored for the next call.
    if (!registryUnchanged) co_await writeNormalizedRegistry(registryKey, *capped, text);
    if (!directoryUnchanged) co_await writeNormalizedRegistry(directoryKey, *capped, text);
}

Task<void> TeamInboxWindowCache::trackConversationRows(TeamInboxQueryState query, QList<InboxConversationLocal> rows) {
    QList<ConversationRegistryEntry> entries;
    for (const InboxConversationLocal &row : rows) {
        const QString id = row.fields().id.trimmed();
        // The activity is worked out from the row, so a newer message moves the conversation up in
        // the lists.
        if (!id.isEmpty()) entries.append({id, TeamInboxManifestEdits::activityOf(row)});
    }
    co_await trackEntries(query, std::move(entries));
}

// Adds ids without an activity: an unknown one is placed behind those with a time, and a known one
// keeps its entry as it is.
Task<void> TeamInboxWindowCache::trackConversationEntities(TeamInboxQueryState query, QStringList ids) {
    QList<ConversationRegistryEntry> entries;
    for (const QString &id : ids)
        if (!id.trimmed().isEmpty()) entries.append({id.trimmed(), std::nullopt});
    co_await trackEntries(query, std::move(entries));
}

// Takes ids out of the registry and the directory only; the conversations' records and the
// manifests are left alone.
Task<void> TeamInboxWindowCache::removeTrackedConversationEntities(TeamInboxQueryState query, QStringList ids) {
    const QString actor = query.actorKey();
    const QString source = query.source();
    const auto registry = co_await readConversationRegistryEntries(actor, source);
    const auto directory = co_await readSourceEntityDirectoryEntries(actor, source);
    if (registry.isEmpty() && directory.isEmpty()) co_return;
    QSet<QString> removal;
    for (const QString &id : ids)
        if (!id.trimmed().isEmpty()) removal.insert(id);
    const auto without = [&](const QList<ConversationRegistryEntry> &list) {
        QList<ConversationRegistryEntry> out;
        for (const ConversationRegistryEntry &entry : list)
            if (!removal.contains(entry.id)) out.append(entry);
        return out;
    };
    const auto nextRegistry = without(registry);
    const auto nextDirectory = without(directory);
    // Entries are only taken away, so an equal size means an equal list and no write is needed.
    if (nextRegistry.size() != registry.size()) co_await writeConversationRegistryEntries(actor, source, nextRegistry);
    if (nextDirectory.size() != directory.size()) co_await writeSourceEntityDirectoryEntries(actor, source, nextDirectory);
}

Task<QList<ConversationRegistryEntry>> TeamInboxWindowCache::filterExistingConversationEntriesOrdered(
    QString actorKey, QString source, QList<ConversationRegistryEntry> entries, std::optional<QString> targetActorKey) {
    QList<ConversationRegistryEntry> kept;
    QSet<QString> seen;
    // Without a target the rows are read for the actor itself.
    const QString target = targetActorKey.value_or(actorKey);
    for (const ConversationRegistryEntry &entry : entries) {
        const QString id = entry.id.trimmed();
        if (id.isEmpty() || seen.contains(id)) continue;
        seen.insert(id);
        // The rows are read one after another, so the time grows with the number of listed ids;
        // repeated ids have been skipped before this point.
        const auto row = co_await readEntityScopedForActor(actorKey, source, id, target, std::nullopt);
        // An entry whose record is missing, or belongs to another viewer, drops out of the list.
        if (!row) continue;
        kept.append({id, entry.activityAt ? entry.activityAt : std::optional(TeamInboxManifestEdits::activityOf(*row))});
    }
    // Sorted again because an activity taken from a row can move an entry that had none in the
    // list.
    std::stable_sort(kept.begin(), kept.end(), window_cache_detail::registryBefore);
    co_return kept;
}

Task<QList<ConversationRegistryEntry>> TeamInboxWindowCache::recoverRegistryFromManifests(QString manifestActorKey,
                                                                                        QString actorKey, QString source) {
    // Rebuilds a conversation list from the manifests when no list is left: gathers the ids they
    // name and keeps those whose records can still be read.
    auto manifests = co_await loadManifestMap(manifestActorKey);
    // The latest manifest comes first, so its ids are looked up first. The order of the result
    // comes from the activity of the rows.
    std::stable_sort(manifests.begin(), manifests.end(), [](const auto &a, const auto &b) {
        return a.second.lastUpdatedAt().instant > b.second.lastUpdatedAt().instant;
    });
    QList<ConversationRegistryEntry> listed;
    for (const auto &[key, manifest] : manifests) {
        // An actor's manifest list covers different sources, while the conversation lists are kept
        // per source.
        if (manifest.query().source() != source) continue;
        // An id in the window's list usually turns up in a slice as well; the filter below skips
        // the repeat, so its record is read once.
        for (const QString &id : manifest.conversationIds()) listed.append({id, std::nullopt});
        for (const TeamInboxWindowSliceManifest &slice : manifest.slices())
            for (const QString &id : slice.conversationIds) listed.append({id, std::nullopt});
    }
    // Read under the manifests' actor but for the requesting one, so records of either viewer are
    // accepted.
    co_return co_await filterExistingConversationEntriesOrdered(manifestActorKey, source, listed, actorKey);
}

// Returns the known conversation ids in registry order, brings the stored lists into line with the
// records that exist, and tries other sources only when nothing is listed.
Task<QStringList> TeamInboxWindowCache::listConversationIdList(QString actorKey, QString source) {
    const auto registry = co_await readConversationRegistryEntries(actorKey, source);
    const auto directory = co_await readSourceEntityDirectoryEntries(actorKey, source);
    const auto listed = mergeConversationRegistryEntries(directory, registry);
    QList<ConversationRegistryEntry> existing = co_await filterExistingConversationEntriesOrdered(actorKey, source, listed);
    const auto idsOf = [](const QList<ConversationRegistryEntry> &entries) {
        QStringList ids;
        for (const ConversationRegistryEntry &entry : entries) ids.append(entry.id);
        return ids;
    };
    // A non-empty list ends the search even if no record is left. In that case both lists are
    // written empty, and the next call goes on to the recovery.
    if (!existing.isEmpty() || !listed.isEmpty()) {
        // Each list is compared separately, so one that already matches the existing rows is not
        // written.
        if (!orderedRegistryEntriesEqual(existing, registry)) co_await writeConversationRegistryEntries(actorKey, source, existing);
        if (!orderedRegistryEntriesEqual(existing, directory)) co_await writeSourceEntityDirectoryEntries(actorKey, source, existing);
        co_return idsOf(existing);
    }
    const QString session = _sessionActorKey();
    QList<ConversationRegistryEntry> recovered;
    // With equal keys this would read the same two lists again that were just found empty.
    if (session != actorKey) {
        const QList<ConversationRegistryEntry> sessionDirectory = co_await readSourceEntityDirectoryEntries(session, source);
        const QList<ConversationRegistryEntry> sessionRegistry = co_await readConversationRegistryEntries(session, source);
        const auto sessionListed = mergeConversationRegistryEntries(sessionDirectory, sessionRegistry);
        recovered = co_await filterExistingConversationEntriesOrdered(session, source, sessionListed, actorKey);
    }
    // Next come the actor's own manifests, and only after them those of the session key.
    if (recovered.isEmpty()) recovered = co_await recoverRegistryFromManifests(actorKey, actorKey, source);
    if (recovered.isEmpty() && session != actorKey) recovered = co_await recoverRegistryFromManifests(session, actorKey, source);
    // Nothing is written when the recovery fails, so a later call tries again.
    if (recovered.isEmpty()) co_return QStringList();
    co_await writeConversationRegistryEntries(actorKey, source, recovered);
    co_await writeSourceEntityDirectoryEntries(actorKey, source, recovered);
    co_return idsOf(recovered);
}

// ---- Writes

Task<TeamInboxCacheWriteResult> TeamInboxWindowCache::persistBatch(TeamInboxQueryState query, QList<InboxConversationLocal> rows,
                                                                   std::optional<TeamInboxHeldRange> window) {
    // A call without rows still creates and registers the manifest, then returns it as unchanged.
    const TeamInboxWindowManifest current = co_await ensureManifest(query);
    if (rows.isEmpty()) co_return TeamInboxCacheWriteResult{current, false};
    // Leaves one row per id, so the batch does not write the same record twice.
    QList<InboxConversationLocal> unique = dedupe(rows);
    // Lists shared with the last edit's result are that result's (a list changed since would have
    // been copied away from it).
    const QString manifestKey = query.manifestKey();
    // Compares buffer addresses and not ids, which is cheap for long lists. The remembered edit
    // shares the buffers and so keeps them alive: an equal address cannot be memory reused for
    // another list.
    const bool followsItsSlices = _lastEdit && _lastEditKey == manifestKey
                                  && current.conversationIds().constData() == _lastEdit->conversationIds().constData()
                                  && current.conversationIds().size() == _lastEdit->conversationIds().size()
                                  && current.slices().constData() == _lastEdit->slices().constData()
                                  && current.slices().size() == _lastEdit->slices().size()
                                  && current.loadedFrom() == _lastEdit->loadedFrom();
    bool changed = false;
    // Oldest first, so the newest row ends at the front of its slice.
    QList<InboxConversationLocal> written;
    written.reserve(unique.size());
    // One sync time for the batch: a local-time look-up per row costs more than the row.
    const QString synced = TeamInboxHeldTime::local(_clock.now()).toIso();
    TeamInboxRowPayloads payloads;
    // Room for one payload per row; rows that are not written add none, so the list can end up
    // shorter than the batch.
    payloads.reserve(size_t(unique.size()));
    for (qsizetype i = unique.size() - 1; i >= 0; --i) {
        // A reference and not a copy: writeEntity merges stored values into this row, and the list
        // is used again for the tracking below.
        InboxConversationLocal &row = unique[i];
        if (co_await writeEntity(query, row, false, &synced, &payloads, &manifestKey)) changed = true;
        // Rows that needed no write are added too, since the window may not hold their ids yet.
        written.append(row);
    }
    // A row that moves nothing leaves the manifest as it is (its update time included), so a
    // batch reports a change only when one happened.
    const TeamInboxManifestEdits::BatchUpsert edit =
        TeamInboxManifestEdits::upsertConversationsInManifest(current, query, written, window, _clock.now(), followsItsSlices);
    const TeamInboxWindowManifest manifest = edit.manifest;
    const bool manifestChanged = edit.changed;
    if (manifestChanged) {
        _lastEditKey = manifestKey;
        // Remembered so that the next batch of the same query can recognise its lists; an edit
        // without a change leaves the earlier one in place.
        _lastEdit = manifest;
    }
    if (manifestChanged) changed = true;
    // Runs for an unchanged batch too, so a conversation missing from the registries is added;
    // lists that stay equal are not written.
    co_await trackConversationRows(query, unique);
    if (manifestChanged) {
        // The edit's ids are the flattened ids of its slices whenever it has slices.
        co_await writeManifest(manifest, true);
        co_await trackRegistry(query);
    }
    // The result counts as changed when a record was written or the manifest moved, so the flag
    // can be true with the window's ids as they were.
    TeamInboxCacheWriteResult result{changed ? manifest : current, changed};
    result.payloads = std::move(payloads);
    co_return result;
}

// Takes the conversation out of this query's window only. Its record and its registry entries
// stay, so other windows can still show it.
Task<TeamInboxCacheWriteResult> TeamInboxWindowCache::removeConversation(TeamInboxQueryState query, QString conversationId) {
    const TeamInboxWindowManifest manifest = co_await ensureManifest(query);
    const TeamInboxWindowManifest next = TeamInboxManifestEdits::removeConversationFromManifest(
        manifest, conversationId, TeamInboxHeldTime::utc(_clock.now()));
    // When the edit left the manifest's dumped form as it was, nothing is written and the stored
    // manifest is returned.
    if (manifestEquals(next, manifest)) co_return TeamInboxCacheWriteResult{manifest, false};
    co_await writeManifest(next);
    co_await trackRegistry(query);
    co_return TeamInboxCacheWriteResult{next, true};
}

// Changes the state kept with a window, such as its anchor, times and the marks of one slice, and
// leaves its list of conversation ids as stored.
Task<TeamInboxWindowManifest> TeamInboxWindowCache::updateManifestState(TeamInboxQueryState query, TeamInboxHeldTime anchor,
                                                                        ManifestStateChanges changes) {
    const TeamInboxWindowManifest manifest = co_await ensureManifest(query);
    TeamInboxWindowManifest::Changes c;
    // The watermark is settled by maxDate from the given and the stored value, while for the times
    // below a given value simply replaces the stored one.
    c.deltaWatermark = TeamInboxManifestEdits::maxDate(changes.deltaWatermark, manifest.deltaWatermark());
    // None means no change was asked for, so the stored value is kept; it cannot be used to clear
    // the time.
    c.lastHydratedAt = changes.lastHydratedAt ? changes.lastHydratedAt : manifest.lastHydratedAt();
    c.lastUpdatedAt = changes.lastUpdatedAt ? *changes.lastUpdatedAt : manifest.lastUpdatedAt();
    c.loadedFrom = changes.loadedFrom ? changes.loadedFrom : manifest.loadedFrom();
    c.conversationIds = manifest.conversationIds();
    c.anchor = anchor;
    TeamInboxWindowManifest next = manifest.copyWith(c);
    // Slices are touched only when a range is given; the other slice changes have no effect
    // without one.
    if (changes.sliceRange)
        next = TeamInboxManifestEdits::markSliceState(next, query, *changes.sliceRange, changes.sliceComplete,
                                                      changes.sliceDeltaWatermark, changes.sliceLoaded, changes.sliceLoadedAt,
                                                      _clock.now());
    // The same test as `manifestEquals`, with the new text dumped once: it is the text written.
    if (manifestText(next) == manifestText(manifest)) co_return manifest;
    // The update time is set only after the comparison. Set before it, the new time alone would
    // make the texts differ and each call would write.
    if (!changes.lastUpdatedAt) {
        TeamInboxWindowManifest::Changes touch;
        touch.lastUpdatedAt = TeamInboxHeldTime::utc(_clock.now());
        next = next.copyWith(touch);
    }
    // Manifest first and registry second, the same order as when a manifest is created.
    co_await writeManifest(next);
    co_await trackRegistry(query);
    co_return next;
}

} // namespace kavelin::message
