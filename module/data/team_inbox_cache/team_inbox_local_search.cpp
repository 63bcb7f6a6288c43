#include "team_inbox_cache/team_inbox_local_search.h"

#include "cache/cache_store.h"
#include "team_inbox_cache/team_inbox_window_cache.h"
#include "inbox_rules/kavelin_display_name_rules.h"
#include "inbox_search/kavelin_search_normalization.h"
#include "runtime/json/json_lenient.h"

#include <QHash>
#include <array>
#include <iterator>
#include <vector>

namespace kavelin::message {

namespace local_search {

std::optional<QString> textAt(const Json &data, std::string_view key) {
    const Json &value = json::member(data, key);
    if (value.is_null()) return std::nullopt;
    return json::lenient::text(value);
}

// The text form of an element's "id", or empty for an element that is no object.
QString idOf(const Json &element) {
    if (!element.is_object()) return {};
    return json::lenient::text(json::member(element, "id"));
}

std::optional<Json> entryHead(const InboxConversationLocal &row, const Json &data);

} // namespace local_search

TeamInboxLocalSearch::TeamInboxLocalSearch(cache::CacheStore &store) : _store(store) {}

std::optional<Json> TeamInboxLocalSearch::toEntry(const InboxConversationLocal &row) {
    try {
        return toEntry(row, TeamInboxWindowCache::serializeConversation(row));
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::optional<Json> TeamInboxLocalSearch::toEntry(const InboxConversationLocal &row, Json data) {
    std::optional<Json> entry = local_search::entryHead(row, data);
    if (entry) (*entry)["data"] = std::move(data);
    return entry;
}

namespace local_search {

// The payload keys an entry reads, in the order their texts join the blob (after the cleaned
// display name), then the keys only the reference digits read.
constexpr std::string_view kBlobKeys[] = {"display_name",  "member_display_name", "computed_display_name",
                                          "unknown_contact_display_name", "raw_display_name", "phone",
                                          "phone_norm",    "contact_age_label",   "label_name",
                                          "assistant_name", "last_text",          "external_contact_id"};
constexpr size_t kBadge = std::size(kBlobKeys);     // "assigned_badge_text"
constexpr size_t kSenderNumber = kBadge + 1;        // "sender_display_number"
constexpr size_t kTextCount = kSenderNumber + 1;
using EntryTexts = std::array<std::optional<QString>, kTextCount>;

// The members of an entry up to its "data".
struct EntryHead {
    QString id;
    QString blob;
    QString digits;
    QString references;
};

// An entry's head from the texts read under its keys.
std::optional<EntryHead> entryHeadOfTexts(const InboxConversationLocal &row, const EntryTexts &texts) {
    try {
        EntryHead head;
        head.id = row.fields().id;
        if (head.id.trimmed().isEmpty()) return std::nullopt;
        QString &blob = head.blob;
        const auto add = [&blob](const std::optional<QString> &text) {
            if (!text || text->trimmed().isEmpty()) return;
            const QString normal = normalizeKavelinSearchText(*text);
            if (normal.isEmpty()) return;
            if (!blob.isEmpty()) blob += QLatin1Char(' ');
            blob += normal;
        };
        add(std::optional<QString>(cleanKavelinDisplayName(texts[0].value_or(QString()))));
        for (size_t i = 0; i < std::size(kBlobKeys); ++i) add(texts[i]);
        add(std::optional<QString>(head.id));
        add(texts[kBadge]);
        head.digits = normalizeKavelinPhoneDigits(texts[5]);
        QString &references = head.references;
        for (const std::optional<QString> *text : {&texts[6], &texts[11], &texts[kSenderNumber], &texts[kBadge]}) {
            const QString part = normalizeKavelinPhoneDigits(*text);
            if (part.isEmpty()) continue;
            if (!references.isEmpty()) references += QLatin1Char(' ');
            references += part;
        }
        if (const QString part = normalizeKavelinPhoneDigits(head.id); !part.isEmpty()) {
            if (!references.isEmpty()) references += QLatin1Char(' ');
            references += part;
        }
        return head;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// An entry up to its "data", which comes last.
Json headJson(const EntryHead &head) {
    Json entry = Json::object();
    entry["id"] = head.id;
    entry["blob"] = head.blob;
    entry["digits"] = head.digits;
    entry["phone_digits"] = head.digits;
    entry["invoice_digits"] = head.references;
    return entry;
}

std::optional<Json> entryHeadJson(const std::optional<EntryHead> &head) {
    if (!head) return std::nullopt;
    return headJson(*head);
}

// A text `json::dump` writes as it is between its quotes: no quote, backslash, control
// character or surrogate (a lone one would not survive the UTF-8 conversion).
bool dumpsAsItIs(const QString &text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == u'"' || u == u'\\' || (u >= 0xD800 && u <= 0xDFFF)) return false;
    }
    return true;
}

std::optional<Json> entryHead(const InboxConversationLocal &row, const Json &data) {
    EntryTexts texts;
    for (size_t i = 0; i < std::size(kBlobKeys); ++i) texts[i] = textAt(data, kBlobKeys[i]);
    texts[kBadge] = textAt(data, "assigned_badge_text");
    texts[kSenderNumber] = textAt(data, "sender_display_number");
    return entryHeadJson(entryHeadOfTexts(row, texts));
}

// The texts a row's payload holds under the keys an entry reads, taken from the row itself: the
// same texts, for a payload the window cache wrote as text from rows of these fields.
std::optional<EntryHead> entryHeadOfFields(const InboxConversationLocal &row) {
    using F = InboxConversationLocalFields;
    const F &f = row.fields();
    EntryTexts texts;
    texts[0] = f.displayName;
    constexpr const std::optional<QString> F::*optional[] = {
        &F::memberDisplayName, &F::computedDisplayName, &F::unknownContactDisplayName, &F::rawDisplayName,
        &F::phone,             &F::phoneNorm,           &F::contactAgeLabel,           &F::labelName,
        &F::assistantName};
    for (size_t i = 0; i < std::size(optional); ++i) texts[i + 1] = f.*optional[i];
    texts[10] = f.lastText;
    texts[11] = f.externalContactId;
    texts[kBadge] = f.assignedBadgeText;
    texts[kSenderNumber] = f.senderDisplayNumber;
    return entryHeadOfTexts(row, texts);
}

// The entry of a row over its payload's text, written straight from the head's texts (the same
// text `json::dump` gives), and the element the list keeps of it: only its id is read again.
std::optional<std::pair<Json, QString>> entryOverText(const InboxConversationLocal &row, const QString &payloadText) {
    const std::optional<EntryHead> head = entryHeadOfFields(row);
    if (!head) return std::nullopt;
    if (!dumpsAsItIs(head->id) || !dumpsAsItIs(head->blob) || !dumpsAsItIs(head->digits) || !dumpsAsItIs(head->references)) {
        Json entry = headJson(*head);
        QString text = teamInboxJsonTextWithLast(entry, "data", payloadText);
        return std::pair<Json, QString>(std::move(entry), std::move(text));
    }
    QString text;
    text.reserve(96 + head->id.size() + head->blob.size() + 2 * head->digits.size() + head->references.size() + payloadText.size());
    text.append(QLatin1String("{\"id\":\"")).append(head->id);
    text.append(QLatin1String("\",\"blob\":\"")).append(head->blob);
    text.append(QLatin1String("\",\"digits\":\"")).append(head->digits);
    text.append(QLatin1String("\",\"phone_digits\":\"")).append(head->digits);
    text.append(QLatin1String("\",\"invoice_digits\":\"")).append(head->references);
    text.append(QLatin1String("\",\"data\":")).append(payloadText).append(QLatin1Char('}'));
    Json item = Json::object();
    item["id"] = head->id;
    return std::pair<Json, QString>(std::move(item), std::move(text));
}

} // namespace local_search

namespace local_search {

// The list of a stored payload: empty for a broken one or an "items" that is no list.
Json decodeItems(const QString &payload) {
    std::optional<Json> decoded = json::parse(payload.toUtf8());
    if (!decoded) return Json::array();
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
    try {
        const cache::CacheKey where(QString::fromLatin1(nameSpace), key);
        entry = co_await _store.read(where);
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
    if (!entry || entry->version != version || entry->payload.isEmpty()) co_return std::nullopt;
    QString payload = std::move(entry->payload);
    co_return payload;
}

Task<Json> TeamInboxLocalSearch::readEntries(QString key) {
    const std::optional<QString> payload = co_await readPayload(key);
    co_return payload ? local_search::decodeItems(*payload) : Json::array();
}

namespace local_search {

QString textOf(const Json &element) { return QString::fromUtf8(json::dump(element)); }

// The list of a decoded payload with each element's text and the positions of its ids.
void fill(TeamInboxLocalSearchList &list, Json items) {
    list.items.clear();
    list.texts.clear();
    list.at.clear();
    list.unique = true;
    list.items.reserve(items.size());
    list.texts.reserve(items.size());
    for (Json &element : items) {
        const QString id = idOf(element);
        if (id.isEmpty() || list.at.contains(id)) list.unique = false;
        else list.at.insert(id, list.items.size());
        list.texts.push_back(textOf(element));
        list.items.push_back(std::move(element));
    }
}

// Keeps the elements `keep` says yes to, in order.
template <typename Keep> void retain(TeamInboxLocalSearchList &list, Keep keep) {
    size_t kept = 0;
    for (size_t i = 0; i < list.items.size(); ++i) {
        if (!keep(list.items[i])) continue;
        if (kept != i) {
            list.items[kept] = std::move(list.items[i]);
            list.texts[kept] = std::move(list.texts[i]);
        }
        ++kept;
    }
    list.items.resize(kept);
    list.texts.resize(kept);
    list.at.clear();
    list.unique = true;
    for (size_t i = 0; i < list.items.size(); ++i) {
        const QString id = idOf(list.items[i]);
        if (id.isEmpty() || list.at.contains(id)) list.unique = false;
        else list.at.insert(id, i);
    }
}

// What `json::dump` gives for {"items": [...]}: the elements' texts joined. When `last` (the
// list's payload) already holds the first `from` texts, only the others are joined after it.
// The text is written into `last`'s buffer when nothing else holds it: a window's payload runs
// to megabytes, and a fresh one per write is copied and paged in again each time.
QString payloadOf(const TeamInboxLocalSearchList &list, size_t from, QString last) {
    const bool extend = from <= list.texts.size() && last.size() >= 12;
    qsizetype length = extend ? last.size() : 12;
    for (size_t i = extend ? from : 0; i < list.texts.size(); ++i) length += list.texts[i].size() + 1;
    QString into = std::move(last);
    size_t i = 0;
    if (extend) {
        into.chop(2);
        i = from;
    } else {
        // A buffer far larger than the text would stay held by the store with it.
        if (into.capacity() > 2 * length) into = QString();
        into.truncate(0);
        into.append(QLatin1String("{\"items\":["));
    }
    into.reserve(length);
    for (; i < list.texts.size(); ++i) {
        if (i) into.append(QLatin1Char(','));
        into.append(list.texts[i]);
    }
    into.append(QLatin1String("]}"));
    return into;
}

} // namespace local_search

Task<TeamInboxLocalSearch::Written> TeamInboxLocalSearch::takeEntries(QString key) {
    const std::optional<QString> payload = co_await readPayload(key);
    Written list;
    auto written = _written.find(key);
    if (written != _written.end()) {
        // The list this object wrote last, while the store still holds exactly that payload (a
        // purge or another writer changes it): decoding it again would give the same list. The
        // memory store hands back the very text it was given, so the comparison is mostly free.
        const QString &last = written->second.payload;
        const bool same = payload && payload->size() == last.size() && (payload->constData() == last.constData() || *payload == last);
        if (same) list = std::move(written->second);
        _written.erase(written);
        if (same) co_return list;
    }
    local_search::fill(list, payload ? local_search::decodeItems(*payload) : Json::array());
    co_return list;
}

Task<void> TeamInboxLocalSearch::writeEntries(QString key, Written list, size_t heldTexts) {
    // Hoisted: a braced temporary beside co_await is miscompiled by g++ 12.
    const cache::CacheKey where(QString::fromLatin1(nameSpace), key);
    // A list taken from memory holds the payload the store holds (takeEntries checked it): the
    // store lets go of it first, so that the new text can reuse its buffer.
    if (!list.payload.isEmpty()) co_await _store.remove(where);
    list.payload = local_search::payloadOf(list, heldTexts, std::move(list.payload));
    cache::CacheEntry entry{list.payload, std::nullopt, version};
    co_await _store.write(where, std::move(entry));
    _written.insert_or_assign(key, std::move(list));
}

Task<void> TeamInboxLocalSearch::index(TeamInboxQueryState query, QList<InboxConversationLocal> rows,
                                       TeamInboxRowPayloads payloads) {
    if (rows.isEmpty()) co_return;
    // Each payload by id with the number of rows still to ask for it: the last one moves it.
    QHash<QString, std::pair<TeamInboxRowPayload *, int>> made;
    made.reserve(qsizetype(payloads.size()));
    for (TeamInboxRowPayload &payload : payloads) made.insert(payload.row.fields().id, {&payload, 0});
    if (!made.isEmpty())
        for (const InboxConversationLocal &row : rows)
            if (const auto found = made.find(row.fields().id); found != made.end()) ++found->second;
    // Each entry with its text: over a payload the write dumped, the entry's text closes on that
    // payload's text instead of dumping it again.
    std::vector<std::pair<Json, QString>> fresh;
    fresh.reserve(size_t(rows.size()));
    for (const InboxConversationLocal &row : rows) {
        std::optional<Json> entry;
        QString text;
        const auto found = made.find(row.fields().id);
        const bool last = found != made.end() && --found->second == 0;
        const auto fromPayload = [&](TeamInboxRowPayload &payload, bool movable) {
            if (payload.text.isEmpty()) {
                entry = toEntry(row, movable ? std::move(payload.payload) : payload.payload);
                return;
            }
            // A payload written as text straight from the row holds the row's own texts (only the
            // ids of held elements are read again: the data stays in the text); one that comes
            // with its value too is read from that value.
            if (payload.payload.is_null()) {
                if (auto made = local_search::entryOverText(row, payload.text)) {
                    entry = std::move(made->first);
                    text = std::move(made->second);
                }
                return;
            }
            entry = local_search::entryHead(row, payload.payload);
            if (entry) {
                text = teamInboxJsonTextWithLast(*entry, "data", payload.text);
                (*entry)["data"] = movable ? std::move(payload.payload) : payload.payload;
            }
        };
        if (found != made.end() && found->first->standsFor(row)) {
            fromPayload(*found->first, last);
        } else {
            // No payload of this very row (the write may have completed its identity): its
            // payload made here as the window cache writes one, as text where it can.
            TeamInboxRowPayload own{row, row.inboxDeliveryReceipt(), Json(), QString()};
            try {
                own.text = TeamInboxWindowCache::serializeConversationText(row, &own.payload);
            } catch (const std::exception &) {
                own.text.clear();
                own.payload = Json();
            }
            if (own.text.isEmpty()) entry = toEntry(row);
            else fromPayload(own, true);
        }
        if (!entry) continue;
        if (text.isNull()) text = local_search::textOf(*entry);
        fresh.emplace_back(std::move(*entry), std::move(text));
    }
    if (fresh.empty()) co_return;
    const QString key = query.searchKey();
    Written list = co_await takeEntries(key);
    // A list taken from memory still has the payload of its texts: when the rows only add
    // entries, that payload is kept and the new texts joined after it.
    size_t held = list.unique && !list.payload.isEmpty() ? list.texts.size() : kNoHeldTexts;
    // An ordered map: a known id keeps its place and takes the later entry, a new one goes last;
    // an element without an id, or a repeated one, leaves the list.
    if (!list.unique) {
        QSet<QString> seen;
        std::vector<std::pair<QString, size_t>> last;
        QHash<QString, size_t> lastAt;
        for (size_t i = 0; i < list.items.size(); ++i) {
            const QString id = local_search::idOf(list.items[i]);
            if (!id.isEmpty()) lastAt.insert(id, i);
        }
        // The first place of an id takes its last element.
        for (size_t i = 0; i < list.items.size(); ++i) {
            const QString id = local_search::idOf(list.items[i]);
            if (id.isEmpty() || seen.contains(id)) continue;
            seen.insert(id);
            const size_t from = lastAt.value(id);
            if (from != i) {
                list.items[i] = list.items[from];
                list.texts[i] = list.texts[from];
            }
        }
        seen.clear();
        local_search::retain(list, [&seen](const Json &element) {
            const QString id = local_search::idOf(element);
            if (id.isEmpty() || seen.contains(id)) return false;
            seen.insert(id);
            return true;
        });
    }
    for (auto &[entry, text] : fresh) {
        const QString id = json::string(entry["id"]);
        const auto found = list.at.constFind(id);
        if (found != list.at.constEnd()) {
            if (*found < held) held = kNoHeldTexts;
            list.items[*found] = std::move(entry);
            list.texts[*found] = std::move(text);
            continue;
        }
        list.at.insert(id, list.items.size());
        list.items.push_back(std::move(entry));
        list.texts.push_back(std::move(text));
    }
    co_await writeEntries(key, std::move(list), held);
}

Task<void> TeamInboxLocalSearch::upsert(TeamInboxQueryState query, InboxConversationLocal row) {
    std::optional<Json> entry = toEntry(row);
    if (!entry) co_return;
    const QString id = json::string((*entry)["id"]);
    const QString key = query.searchKey();
    Written list = co_await takeEntries(key);
    local_search::retain(list, [&id](const Json &element) { return element.is_object() && local_search::idOf(element) != id; });
    if (!list.at.contains(id)) list.at.insert(id, list.items.size());
    else list.unique = false;
    list.texts.push_back(local_search::textOf(*entry));
    list.items.push_back(std::move(*entry));
    co_await writeEntries(key, std::move(list));
}

Task<void> TeamInboxLocalSearch::remove(TeamInboxQueryState query, QString conversationId) {
    const QString key = query.searchKey();
    Written list = co_await takeEntries(key);
    const size_t before = list.items.size();
    local_search::retain(list, [&conversationId](const Json &element) {
        return element.is_object() && local_search::idOf(element) != conversationId;
    });
    if (list.items.size() < before) co_await writeEntries(key, std::move(list));
}

} // namespace kavelin::message
