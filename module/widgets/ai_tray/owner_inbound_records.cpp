#include "ai_tray/owner_inbound_records.h"

#include <QSet>
#include <cmath>

namespace kavelin::message {

namespace owner_records {

QString textOf(const Json &value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_null()) return {};
    return QString::fromStdString(value.dump());
}

std::optional<qint64> integerOf(const Json &value) {
    if (value.is_number_integer()) return value.get<qint64>();
    if (value.is_number()) {
        const double number = value.get<double>();
        if (!std::isfinite(number)) return std::nullopt;
        return qint64(std::trunc(number));
    }
    if (value.is_string()) {
        bool ok = false;
        const qint64 parsed = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok) return parsed;
    }
    return std::nullopt;
}

QList<Json> coerceMapList(const Json &value) {
    QList<Json> result;
    if (!value.is_array()) return result;
    for (const Json &element : value)
        if (element.is_object()) result.append(element);
    return result;
}

Json copyOfObject(const Json &value) { return value.is_object() ? value : Json::object(); }

} // namespace owner_records

namespace owner_records_detail {

namespace r = owner_records;

// The trimmed text; empty when absent.
QString trimmed(const Json &map, const char *key) { return r::textOf(json::member(map, key)).trimmed(); }
std::optional<QString> present(const Json &map, const char *key) {
    const QString text = trimmed(map, key);
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}
QString orDefault(const Json &map, const char *key, const char *fallback) {
    const QString text = trimmed(map, key);
    return text.isEmpty() ? QString::fromLatin1(fallback) : text;
}
std::string utf8(const QString &text) { return text.trimmed().toStdString(); }

} // namespace owner_records_detail

namespace ord = owner_records_detail;

OwnerWhatsAppInboundRule OwnerWhatsAppInboundRule::fromMap(const Json &map) {
    OwnerWhatsAppInboundRule rule;
    rule.id = ord::present(map, "id");
    rule.code = ord::trimmed(map, "code");
    rule.label = ord::trimmed(map, "label");
    rule.triggerValue = ord::trimmed(map, "trigger_value");
    rule.matchScope = ord::orDefault(map, "match_scope", "button_only");
    rule.responseProfileCode = ord::trimmed(map, "response_profile_code");
    rule.responseProfileLabel = ord::present(map, "response_profile_label");
    rule.isActive = json::member(map, "is_active") == Json(true);
    rule.sortOrder = owner_records::integerOf(json::member(map, "sort_order")).value_or(0);
    rule.channel = ord::orDefault(map, "channel", "whatsapp");
    rule.metadata = owner_records::copyOfObject(json::member(map, "metadata"));
    return rule;
}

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

OwnerWhatsAppInboundResponseProfile OwnerWhatsAppInboundResponseProfile::fromMap(const Json &map) {
    OwnerWhatsAppInboundResponseProfile profile;
    profile.id = ord::present(map, "id");
    profile.code = ord::trimmed(map, "code");
    profile.label = ord::trimmed(map, "label");
    profile.description = ord::present(map, "description");
    profile.actionKind = ord::orDefault(map, "action_kind", "noop");
    profile.config = owner_records::copyOfObject(json::member(map, "config"));
    profile.isActive = json::member(map, "is_active") == Json(true);
    profile.sortOrder = owner_records::integerOf(json::member(map, "sort_order")).value_or(0);
    return profile;
}

Json OwnerWhatsAppInboundResponseProfile::toSaveMap() const {
    Json map = Json::object();
    if (id && !id->trimmed().isEmpty()) map["id"] = ord::utf8(*id);
    map["code"] = ord::utf8(code);
    map["label"] = ord::utf8(label);
    map["description"] = description ? Json(ord::utf8(*description)) : Json(nullptr);
    map["action_kind"] = actionKind.trimmed().isEmpty() ? std::string("noop") : ord::utf8(actionKind);
    map["config"] = config;
    map["is_active"] = isActive;
    map["sort_order"] = sortOrder;
    return map;
}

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

QString OwnerWhatsAppInboundResponseProfile::quickReplyChannel() const {
    return ord::orDefault(config, "channel", "all").toLower();
}

OwnerWhatsAppQuickReplyCatalogItem OwnerWhatsAppQuickReplyCatalogItem::fromMap(const Json &map) {
    OwnerWhatsAppQuickReplyCatalogItem item;
    item.channel = ord::orDefault(map, "channel", "all").toLower();
    item.shortcut = ord::trimmed(map, "shortcut");
    item.contentPreview = ord::trimmed(map, "content_preview");
    return item;
}

QString serializeOwnerProfileDrafts(const OwnerInboundProfiles &profiles) {
    Json list = Json::array();
    for (const OwnerWhatsAppInboundResponseProfile &profile : profiles) list.push_back(profile.toSaveMap());
    return QString::fromStdString(list.dump());
}

OwnerQuickReplyCatalog ownerQuickReplyCatalogFromRows(const QList<Json> &rows) {
    OwnerQuickReplyCatalog catalog;
    QSet<QString> seen;
    for (const Json &row : rows) {
        const QString shortcut = ord::trimmed(row, "shortcut");
        if (shortcut.isEmpty()) continue;
        const QString channel = ord::orDefault(row, "channel", "all").toLower();
        const QString key = channel + QStringLiteral("::") + shortcut.toLower();
        if (seen.contains(key)) continue;
        seen.insert(key);
        OwnerWhatsAppQuickReplyCatalogItem item;
        item.channel = channel;
        item.shortcut = shortcut;
        const Json &body = json::member(row, "body");
        item.contentPreview = owner_records::textOf(body.is_null() ? json::member(row, "content") : body);
        catalog.append(item);
    }
    return catalog;
}

} // namespace kavelin::message
