/*
 * Keeps a searchable list of inbox rows for each query key in the cache store, as JSON with an
 * "items" array. An entry holds the row's id, normalised text and digit fields to match against,
 * and the serialised row. index(), upsert() and remove() take the whole list, rebuild it and write
 * it back, so changes to one key have to run one after another. _written remembers the list last
 * written for a key, which spares decoding it on the next change.
 */
#include "message/team_inbox/cache/team_inbox_local_search.h"

#include "cache/cache_store.h"
#include "message/team_inbox/cache/team_inbox_window_cache.h"
#include "message/team_inbox/models/kavelin_display_name_rules.h"
#include "message/team_inbox/search/kavelin_search_normalization.h"
#include "runtime/json/json_lenient.h"

#include <QHash>
#include <vector>

namespace kavelin::message {

namespace local_search {

std::optional<QString> textAt(const Json &data, std::string_view key) {
    const Json &value = json::member(data, key);
    if (value.is_null()) return std::nullopt;
    return json::lenient::text(value);
}

QString joinNonEmpty(const QStringList &parts) {
    QStringList kept;
    for (const QString &part : parts)
        if (!part.isEmpty()) kept << part;
    return kept.join(QLatin1Char(' '));
}

// The text form of an element's "id", or empty for an element that is no object.
QString idOf(const Json &element) {
    if (!element.is_object()) return {};
    return json::lenient::text(json::member(element, "id"));
}

} // namespace local_search

TeamInboxLocalSearch::TeamInboxLocalSearch(cache::CacheStore &store) : _store(store) {}

// Serialises the row and derives the search fields from that JSON. A row with a blank id, or one
// that throws on the way, gives no entry, and the callers skip it.
std::optional<Json> TeamInboxLocalSearch::toEntry(const InboxConversationLocal &row) {
    using local_search::textAt;
    try {
        const Json data = TeamInboxWindowCache::serializeConversation(row);
        const QString id = row.fields().id;
        if (id.trimmed().isEmpty()) return std::nullopt;
        QList<std::optional<QString>> texts;
        // The cleaned name goes in beside the raw "display_name", so a search can match either
        // form.
        texts << std::optional<QString>(cleanKavelinDisplayName(textAt(data, "display_name").value_or(QString())));
        for (const std::string_view key : {"display_name", "member_display_name", "computed_display_name",
                                           "unknown_contact_display_name", "raw_display_name", "phone", "phone_norm",
                                           "contact_age_label", "label_name", "assistant_name", "last_text",
                                           "external_contact_id"})
            texts << textAt(data, key);
        texts << std::optional<QString>(id);
        texts << textAt(data, "assigned_badge_text");
        QStringList blob;
        for (const std::optional<QString> &text : texts) {
            if (!text || text->trimmed().isEmpty()) continue;
            blob << normalizeKavelinSearchText(*text);
        }
        const QString digits = normalizeKavelinPhoneDigits(textAt(data, "phone"));
        QStringList references;
        for (const std::optional<QString> &text : {textAt(data, "phone_norm"), textAt(data, "external_contact_id"),
                                                   textAt(data, "sender_display_number"), textAt(data, "assigned_badge_text"),
                                                   std::optional<QString>(id)})
            references << normalizeKavelinPhoneDigits(text);
        Json entry = Json::object();
        entry["id"] = id;
        entry["blob"] = local_search::joinNonEmpty(blob);
        entry["digits"] = digits;
        entry["phone_digits"] = digits;
        entry["invoice_digits"] = local_search::joinNonEmpty(references);
        entry["data"] = data;
        return entry;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

namespace local_search {

// The list of a stored payload: empty for a broken one or an "items" that is no list.
Json decodeItems(const QString &payload) {
    std::optional<Json> decoded = json::parse(payload.toUtf8());
    if (!decoded) return Json::array();
    // Two shapes are accepted: an object with "items" and a bare array.
    if (decoded->is_object()) {
        Json items = json::member(*decoded, "items");
        if (items.is_null()) return Json::array();
        return items.is_array() ? std::move(items) : Json::array();
    }
    return decoded->is_array() ? std::move(*decoded) : Json::array();
}

} // namespace local_search

Task<std::optional<QString>> TeamInboxLocalSearch::readPayload(QString key) {
    std::optional<cache::CacheEntry> entry;
    // Building the key sits inside the try too, so an exception from either step reads as no
    // payload.
    try {
        const cache::CacheKey where(QString::fromLatin1(nameSpace), key);
        entry = co_await _store.read(where);
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
    // An entry of another version counts as absent, so a changed entry format needs a new version
    // number to keep old lists out.
    if (!entry || entry->version != version || entry->payload.isEmpty()) co_return std::nullopt;
    QString payload = std::move(entry->payload);
    co_return payload;
}

Task<Json> TeamInboxLocalSearch::readEntries(QString key) {
    const std::optional<QString> payload = co_await readPayload(key);
    co_return payload ? local_search::decodeItems(*payload) : Json::array();
}

Task<Json> TeamInboxLocalSearch::takeEntries(QString key) {
    const std::optional<QString> payload = co_await readPayload(key);
    // The lookup follows the co_await because other calls may change _written during the wait,
    // which could leave an earlier iterator invalid.
    auto written = _written.find(key);
    if (written == _written.end()) co_return payload ? local_search::decodeItems(*payload) : Json::array();
    // The list this object wrote last, while the store still holds exactly that payload (a purge
    // or another writer changes it): decoding it again would give the same list.
    Json items = std::move(written->second.items);
    const bool same = payload && *payload == written->second.payload;
    // The remembered list is dropped whether or not it matched: its items have been moved out, and
    // writeEntries() stores a new one.
    _written.erase(written);
    if (same) co_return items;
    co_return payload ? local_search::decodeItems(*payload) : Json::array();
}

Task<void> TeamInboxLocalSearch::writeEntries(QString key, Json items) {
    Json payload = Json::object();
    payload["items"] = std::move(items);
    QString text = QString::fromUtf8(json::dump(payload));
    // Hoisted: a braced temporary beside co_await is miscompiled by g++ 12.
    const cache::CacheKey where(QString::fromLatin1(nameSpace), key);
    cache::CacheEntry entry{text, std::nullopt, version};
    co_await _store.write(where, std::move(entry));
    // Remembered only after the store write returns; if the write throws, the next change decodes
    // what the store holds. The items were moved into payload for the dump and are moved back out
    // here.
    Written kept;
    kept.payload = std::move(text);
    kept.items = std::move(payload["items"]);
    _written.insert_or_assign(key, std::move(kept));
}

// Merges rows into the stored list: with A and B stored, rows B and C give A, new B, C. The
// parameters are taken by value so that the coroutine's frame keeps them across its waits.
Task<void> TeamInboxLocalSearch::index(TeamInboxQueryState query, QList<InboxConversationLocal> rows) {
    if (rows.isEmpty()) co_return;
    std::vector<Json> fresh;
    for (const InboxConversationLocal &row : rows)
        if (std::optional<Json> entry = toEntry(row)) fresh.push_back(std::move(*entry));
    if (fresh.empty()) co_return;
    const QString key = query.searchKey();
    Json stored = co_await takeEntries(key);
    // An ordered map: a known id keeps its place and takes the later entry, a new one goes last.
    std::vector<Json> ordered;
    // Maps an id to its position rather than to an element, as the vector may move its elements
    // when it grows.
    QHash<QString, size_t> at;
    const auto put = [&ordered, &at](const QString &id, Json entry) {
        const auto found = at.constFind(id);
        if (found != at.constEnd()) {
            ordered[*found] = std::move(entry);
            return;
        }
        at.insert(id, ordered.size());
        ordered.push_back(std::move(entry));
    };
    for (Json &element : stored) {
        const QString id = local_search::idOf(element);
        // Stored elements without an id are left out, so they vanish at this write.
        if (!id.isEmpty()) put(id, std::move(element));
    }
    for (Json &entry : fresh) {
        // The id is copied out before the entry is moved.
        const QString id = json::string(entry["id"]);
        put(id, std::move(entry));
    }
    Json items = Json::array();
    for (Json &entry : ordered) items.push_back(std::move(entry));
    co_await writeEntries(key, std::move(items));
}

// Unlike index(), this puts a known row last: A, B, C with a new A gives B, C, A.
Task<void> TeamInboxLocalSearch::upsert(TeamInboxQueryState query, InboxConversationLocal row) {
    std::optional<Json> entry = toEntry(row);
    if (!entry) co_return;
    const QString id = json::string((*entry)["id"]);
    const QString key = query.searchKey();
    Json stored = co_await takeEntries(key);
    Json items = Json::array();
    for (Json &element : stored)
        if (element.is_object() && local_search::idOf(element) != id) items.push_back(std::move(element));
    items.push_back(std::move(*entry));
    co_await writeEntries(key, std::move(items));
}

Task<void> TeamInboxLocalSearch::remove(TeamInboxQueryState query, QString conversationId) {
    const QString key = query.searchKey();
    Json stored = co_await takeEntries(key);
    const size_t before = stored.size();
    Json items = Json::array();
    for (Json &element : stored)
        if (element.is_object() && local_search::idOf(element) != conversationId) items.push_back(std::move(element));
    // When nothing was filtered out the write is saved; takeEntries() has dropped the remembered
    // list by then, so the next change decodes the stored one again. A stored element that is no
    // object is filtered out too, and that alone triggers the write.
    if (items.size() < before) co_await writeEntries(key, std::move(items));
}

} // namespace kavelin::message
