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

std::optional<Json> TeamInboxLocalSearch::toEntry(const InboxConversationLocal &row) {
    using local_search::textAt;
    try {
        const Json data = TeamInboxWindowCache::serializeConversation(row);
        const QString id = row.fields().id;
        if (id.trimmed().isEmpty()) return std::nullopt;
        QList<std::optional<QString>> texts;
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

Task<Json> TeamInboxLocalSearch::readEntries(QString key) {
    std::optional<cache::CacheEntry> entry;
    try {
        const cache::CacheKey where(QString::fromLatin1(nameSpace), key);
        entry = co_await _store.read(where);
    } catch (const std::exception &) {
        co_return Json::array();
    }
    if (!entry || entry->version != version || entry->payload.isEmpty()) co_return Json::array();
    std::optional<Json> decoded = json::parse(entry->payload.toUtf8());
    if (!decoded) co_return Json::array();
    if (decoded->is_object()) {
        Json items = json::member(*decoded, "items");
        if (items.is_null()) co_return Json::array();
        co_return items.is_array() ? std::move(items) : Json::array();
    }
    co_return decoded->is_array() ? std::move(*decoded) : Json::array();
}

Task<void> TeamInboxLocalSearch::writeEntries(QString key, Json items) {
    Json payload = Json::object();
    payload["items"] = std::move(items);
    // Hoisted: a braced temporary beside co_await is miscompiled by g++ 12.
    const cache::CacheKey where(QString::fromLatin1(nameSpace), key);
    cache::CacheEntry entry{QString::fromUtf8(json::dump(payload)), std::nullopt, version};
    co_await _store.write(where, std::move(entry));
}

Task<void> TeamInboxLocalSearch::index(TeamInboxQueryState query, QList<InboxConversationLocal> rows) {
    if (rows.isEmpty()) co_return;
    std::vector<Json> fresh;
    for (const InboxConversationLocal &row : rows)
        if (std::optional<Json> entry = toEntry(row)) fresh.push_back(std::move(*entry));
    if (fresh.empty()) co_return;
    const QString key = query.searchKey();
    const Json stored = co_await readEntries(key);
    // An ordered map: a known id keeps its place and takes the later entry, a new one goes last.
    std::vector<Json> ordered;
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
    for (const Json &element : stored) {
        const QString id = local_search::idOf(element);
        if (!id.isEmpty()) put(id, element);
    }
    for (Json &entry : fresh) {
        const QString id = json::string(entry["id"]);
        put(id, std::move(entry));
    }
    Json items = Json::array();
    for (Json &entry : ordered) items.push_back(std::move(entry));
    co_await writeEntries(key, std::move(items));
}

Task<void> TeamInboxLocalSearch::upsert(TeamInboxQueryState query, InboxConversationLocal row) {
    std::optional<Json> entry = toEntry(row);
    if (!entry) co_return;
    const QString id = json::string((*entry)["id"]);
    const QString key = query.searchKey();
    const Json stored = co_await readEntries(key);
    Json items = Json::array();
    for (const Json &element : stored)
        if (element.is_object() && local_search::idOf(element) != id) items.push_back(element);
    items.push_back(std::move(*entry));
    co_await writeEntries(key, std::move(items));
}

Task<void> TeamInboxLocalSearch::remove(TeamInboxQueryState query, QString conversationId) {
    const QString key = query.searchKey();
    const Json stored = co_await readEntries(key);
    Json items = Json::array();
    for (const Json &element : stored)
        if (element.is_object() && local_search::idOf(element) != conversationId) items.push_back(element);
    if (items.size() < stored.size()) co_await writeEntries(key, std::move(items));
}

} // namespace kavelin::message
