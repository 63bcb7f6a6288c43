/*
 * Reads the backend's JSON maps into value records for WhatsApp inbound rules, response profiles
 * and quick replies, and turns rules and profiles back into maps for saving. Reading is lenient:
 * blank text becomes none or a default, and a number may arrive as text. An edit goes from fromMap
 * through copyWith to toSaveMap; copyWith stores new text as given, so the trimming done on
 * reading is repeated on writing. The quick-reply catalogue has a second source, plain table rows,
 * where blank and repeated shortcuts are dropped.
 */
#include "ai_tray/owner_inbound_records.h"

#include "runtime/json/json_lenient.h"

#include <QSet>
#include <cmath>

namespace kavelin::message {

namespace owner_records {

// Values that are neither text nor null come out as their JSON form, so an id sent as the number
// 42 reads as "42" and true reads as "true".
QString textOf(json::View value) {
    if (value.isString()) return value.string();
    if (value.isNull()) return {};
    return QString::fromUtf8(json::dump(value));
}

// Truncates toward zero: 2.9 gives 2 and -2.9 gives -2. The text " 7 " gives 7, but "2.5" gives
// none because the text must be a whole integer. Integers are tested before other numbers, since a
// double holds them exactly only up to 2^53.
std::optional<qint64> integerOf(json::View value) {
    // An integer beyond 64 signed bits is none rather than a wrapped value.
    if (value.isInteger()) return value.integer();
    if (value.isNumber()) {
        const double number = value.number();
        // NaN and infinity have no integer form, and casting them would be undefined behaviour.
        if (!std::isfinite(number)) return std::nullopt;
        return qint64(std::trunc(number));
    }
    if (value.isString()) {
        bool ok = false;
        const qint64 parsed = value.string().trimmed().toLongLong(&ok);
        if (ok) return parsed;
    }
    return std::nullopt;
}

// Elements that are not objects are skipped, not reported, so positions in the result may differ
// from those in the array. The views refer to the array's document, which must outlive the list.
QList<json::View> coerceMapList(json::View value) {
    QList<json::View> result;
    if (!value.isArray()) return result;
    for (const json::View element : value.items())
        if (element.isObject()) result.append(element);
    return result;
}

Json copyOfObject(json::View value) { return value.isObject() ? value.toJson() : Json::object(); }

} // namespace owner_records

namespace owner_records_detail {

namespace r = owner_records;

// The trimmed text; empty when absent.
QString trimmed(json::View map, const char *key) { return r::textOf(map.member(key)).trimmed(); }
// Text made only of spaces counts as absent, so callers need not test for blank values.
std::optional<QString> present(json::View map, const char *key) {
    const QString text = trimmed(map, key);
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}
// The fallback is used for blank text as well as for a missing key. It is read as Latin-1, which
// suits the plain ASCII codes passed here.
QString orDefault(json::View map, const char *key, const char *fallback) {
    const QString text = trimmed(map, key);
    return text.isEmpty() ? QString::fromLatin1(fallback) : text;
}
std::string utf8(const QString &text) { return text.trimmed().toStdString(); }

} // namespace owner_records_detail

namespace ord = owner_records_detail;

OwnerWhatsAppInboundRule OwnerWhatsAppInboundRule::fromMap(json::View map) {
    OwnerWhatsAppInboundRule rule;
    rule.id = ord::present(map, "id");
    rule.code = ord::trimmed(map, "code");
    rule.label = ord::trimmed(map, "label");
    rule.triggerValue = ord::trimmed(map, "trigger_value");
    rule.matchScope = ord::orDefault(map, "match_scope", "button_only");
    rule.responseProfileCode = ord::trimmed(map, "response_profile_code");
    rule.responseProfileLabel = ord::present(map, "response_profile_label");
    rule.isActive = json::lenient::isTrueFlag(map.member("is_active"));
    rule.sortOrder = owner_records::integerOf(map.member("sort_order")).value_or(0);
    rule.channel = ord::orDefault(map, "channel", "whatsapp");
    // Kept as a value: it is written back as it came.
    rule.metadata = owner_records::copyOfObject(map.member("metadata"));
    return rule;
}

// A rule without an id is written without the key rather than with a null. The response profile's
// label is read by fromMap but not written; the profile is referred to by its code.
Json OwnerWhatsAppInboundRule::toSaveMap() const {
    Json map = Json::object();
    if (id && !id->trimmed().isEmpty()) map["id"] = ord::utf8(*id);
    map["code"] = ord::utf8(code);
    map["label"] = ord::utf8(label);
    map["trigger_value"] = ord::utf8(triggerValue);
    map["match_scope"] = ord::utf8(matchScope);
    map["response_profile_code"] = ord::utf8(responseProfileCode);
    map["is_active"] = isActive;
    map["sort_order"] = sortOrder;
    map["channel"] = channel.trimmed().isEmpty() ? std::string("whatsapp") : ord::utf8(channel);
    map["metadata"] = metadata;
    return map;
}

// responseProfileLabel is doubly optional: an empty outer value keeps the label, while an outer
// value holding none clears it. Id, sort order, channel and metadata cannot be changed here and
// carry over.
OwnerWhatsAppInboundRule OwnerWhatsAppInboundRule::copyWith(const Changes &changes) const {
    OwnerWhatsAppInboundRule copy = *this;
    if (changes.code) copy.code = *changes.code;
    if (changes.label) copy.label = *changes.label;
    if (changes.triggerValue) copy.triggerValue = *changes.triggerValue;
    if (changes.matchScope) copy.matchScope = *changes.matchScope;
    if (changes.responseProfileCode) copy.responseProfileCode = *changes.responseProfileCode;
    if (changes.responseProfileLabel) copy.responseProfileLabel = *changes.responseProfileLabel;
    if (changes.isActive) copy.isActive = *changes.isActive;
    return copy;
}

OwnerWhatsAppInboundResponseProfile OwnerWhatsAppInboundResponseProfile::fromMap(json::View map) {
    OwnerWhatsAppInboundResponseProfile profile;
    profile.id = ord::present(map, "id");
    profile.code = ord::trimmed(map, "code");
    profile.label = ord::trimmed(map, "label");
    profile.description = ord::present(map, "description");
    profile.actionKind = ord::orDefault(map, "action_kind", "noop");
    // Kept as a value: the owner edits it and it is written back.
    profile.config = owner_records::copyOfObject(map.member("config"));
    profile.isActive = json::lenient::isTrueFlag(map.member("is_active"));
    profile.sortOrder = owner_records::integerOf(map.member("sort_order")).value_or(0);
    return profile;
}

Json OwnerWhatsAppInboundResponseProfile::toSaveMap() const {
    Json map = Json::object();
    if (id && !id->trimmed().isEmpty()) map["id"] = ord::utf8(*id);
    map["code"] = ord::utf8(code);
    map["label"] = ord::utf8(label);
    // Unlike the id, a missing description is written as an explicit null, so a cleared one still
    // shows in the saved map.
    map["description"] = description ? Json(ord::utf8(*description)) : Json(nullptr);
    map["action_kind"] = actionKind.trimmed().isEmpty() ? std::string("noop") : ord::utf8(actionKind);
    map["config"] = config;
    map["is_active"] = isActive;
    map["sort_order"] = sortOrder;
    return map;
}

// As with the rule's label, description needs its outer optional set to change at all, and an
// inner none clears it. A new config replaces the old one whole; keys are not merged.
OwnerWhatsAppInboundResponseProfile OwnerWhatsAppInboundResponseProfile::copyWith(const Changes &changes) const {
    OwnerWhatsAppInboundResponseProfile copy = *this;
    if (changes.code) copy.code = *changes.code;
    if (changes.label) copy.label = *changes.label;
    if (changes.description) copy.description = *changes.description;
    if (changes.actionKind) copy.actionKind = *changes.actionKind;
    if (changes.config) copy.config = *changes.config;
    if (changes.isActive) copy.isActive = *changes.isActive;
    if (changes.sortOrder) copy.sortOrder = *changes.sortOrder;
    return copy;
}

std::optional<QString> OwnerWhatsAppInboundResponseProfile::quickReplyShortcut() const {
    return ord::present(config, "shortcut");
}

// Lower case lets the result be compared directly with the catalogue's channels, which are lowered
// in the same way.
QString OwnerWhatsAppInboundResponseProfile::quickReplyChannel() const {
    return ord::orDefault(config, "channel", "all").toLower();
}

OwnerWhatsAppQuickReplyCatalogItem OwnerWhatsAppQuickReplyCatalogItem::fromMap(json::View map) {
    OwnerWhatsAppQuickReplyCatalogItem item;
    item.channel = ord::orDefault(map, "channel", "all").toLower();
    item.shortcut = ord::trimmed(map, "shortcut");
    item.contentPreview = ord::trimmed(map, "content_preview");
    return item;
}

// The order of the profiles counts, so moving one changes the text. Outer spaces in text fields do
// not: the labels "Oui" and "Oui " serialize alike, since toSaveMap trims them.
QString serializeOwnerProfileDrafts(const OwnerInboundProfiles &profiles) {
    Json list = Json::array();
    for (const OwnerWhatsAppInboundResponseProfile &profile : profiles) list.push_back(profile.toSaveMap());
    return QString::fromStdString(list.dump());
}

OwnerQuickReplyCatalog ownerQuickReplyCatalogFromRows(const QList<json::View> &rows) {
    OwnerQuickReplyCatalog catalog;
    QSet<QString> seen;
    for (const json::View row : rows) {
        const QString shortcut = ord::trimmed(row, "shortcut");
        if (shortcut.isEmpty()) continue;
        const QString channel = ord::orDefault(row, "channel", "all").toLower();
        // The key ignores case but the item keeps its own spelling: "WhatsApp" with "Hi" and
        // "whatsapp" with "hi" both give "whatsapp::hi", so the second row is dropped.
        const QString key = channel + QStringLiteral("::") + shortcut.toLower();
        if (seen.contains(key)) continue;
        seen.insert(key);
        OwnerWhatsAppQuickReplyCatalogItem item;
        item.channel = channel;
        item.shortcut = shortcut;
        const json::View body = row.member("body");
        // Only a null body falls back to content; an empty text is a value and stays. The preview
        // is not trimmed here, unlike in fromMap.
        item.contentPreview = owner_records::textOf(body.isNull() ? row.member("content") : body);
        catalog.append(item);
    }
    return catalog;
}

} // namespace kavelin::message
