#include "labels/conversation_label_records.h"

#include "runtime/json/json_lenient.h"

#include <algorithm>
#include <stdexcept>

namespace kavelin::message {

namespace label_records_detail {

QString textOf(const Json &value) {
    return value.is_null() ? QString() : json::lenient::text(value);
}

qint64 sortOrderOf(const Json &value) {
    if (value.is_null()) return 0;
    const auto number = json::lenient::truncatedNumber(value);
    if (!number) throw std::invalid_argument("sort_order is not a number");
    return *number;
}

std::optional<QString> optionalText(const Json &value) {
    if (value.is_null()) return std::nullopt;
    return json::lenient::text(value);
}

const QStringList &eightAliases() {
    static const QStringList aliases{QStringLiteral("visitors"), QStringLiteral("webvisitor"), QStringLiteral("visitor"),
                                     QStringLiteral("whatsapp"), QStringLiteral("suspended"), QStringLiteral("members"),
                                     QStringLiteral("support"),  QStringLiteral("member")};
    return aliases;
}

} // namespace label_records_detail

ConversationLabel ConversationLabel::fromMap(const Json &row) {
    namespace d = label_records_detail;
    ConversationLabel label;
    const Json &hex = json::member(row, "color_hex");
    const Json &colour = hex.is_null() ? json::member(row, "color") : hex;
    const QString text = d::textOf(colour).trimmed();
    label.colorHex = text.isEmpty() ? QString::fromLatin1(kDefaultColor) : text;
    label.id = d::textOf(json::member(row, "id"));
    label.name = d::textOf(json::member(row, "name"));
    label.sortOrder = d::sortOrderOf(json::member(row, "sort_order"));
    label.groupId = d::optionalText(json::member(row, "group_id"));
    const Json &help = json::member(row, "help_text");
    label.helpText = d::optionalText(help.is_null() ? json::member(row, "definition") : help);
    return label;
}

Json ConversationLabel::toMap() const {
    Json map = Json::object();
    map["id"] = id;
    map["name"] = name;
    map["color_hex"] = colorHex;
    map["color"] = colorHex;
    map["group_id"] = groupId ? Json(*groupId) : Json();
    map["sort_order"] = sortOrder;
    map["help_text"] = helpText ? Json(*helpText) : Json();
    return map;
}

void sortLabelsBySortOrder(QList<ConversationLabel> &labels) {
    std::stable_sort(labels.begin(), labels.end(),
                     [](const ConversationLabel &a, const ConversationLabel &b) { return a.sortOrder > b.sortOrder; });
}

void sortGroupsBySortOrder(QList<ConversationLabelGroup> &groups) {
    std::stable_sort(groups.begin(), groups.end(), [](const ConversationLabelGroup &a, const ConversationLabelGroup &b) {
        return a.sortOrder > b.sortOrder;
    });
}

ConversationLabelGroup ConversationLabelGroup::fromMap(const Json &map) {
    namespace d = label_records_detail;
    ConversationLabelGroup group;
    const Json &labels = json::member(map, "labels");
    if (labels.is_array())
        for (const Json &entry : labels)
            if (entry.is_object()) group.labels.append(ConversationLabel::fromMap(entry));
    sortLabelsBySortOrder(group.labels);
    group.id = d::textOf(json::member(map, "id"));
    group.name = d::textOf(json::member(map, "name"));
    const Json &channel = json::member(map, "channel");
    group.channel = channel.is_null() ? QStringLiteral("members") : json::lenient::text(channel);
    group.sortOrder = d::sortOrderOf(json::member(map, "sort_order"));
    return group;
}

Json ConversationLabelGroup::toMap() const {
    Json map = Json::object();
    map["id"] = id;
    map["name"] = name;
    map["channel"] = channel;
    map["sort_order"] = sortOrder;
    Json list = Json::array();
    for (const ConversationLabel &label : labels) list.push_back(label.toMap());
    map["labels"] = std::move(list);
    return map;
}

LabelCatalogSnapshot LabelCatalogSnapshot::ofGroups(const QList<ConversationLabelGroup> &groups) {
    LabelCatalogSnapshot snapshot;
    snapshot.groups = groups;
    for (const ConversationLabelGroup &group : groups) snapshot.labels.append(group.labels);
    return snapshot;
}

namespace ConversationLabelsChannelSupport {

QStringList cleanAliases(const QStringList &aliases) {
    QStringList out;
    for (const QString &alias : aliases) {
        const QString clean = alias.trimmed().toLower();
        if (!clean.isEmpty() && !out.contains(clean)) out.append(clean);
    }
    return out;
}

QString normalize(const QString &channel) {
    const QString key = channel.trimmed().toLower();
    if (key.isEmpty() || key == QLatin1String("all") || key == QLatin1String("total") || key == QLatin1String("*"))
        return QStringLiteral("all");
    if (key == QLatin1String("webvisitor") || key == QLatin1String("visitor") || key == QLatin1String("visitors") ||
        key == QLatin1String("whatsapp"))
        return QStringLiteral("visitors");
    if (key == QLatin1String("member") || key == QLatin1String("members") || key == QLatin1String("support"))
        return QStringLiteral("members");
    return key;
}

QStringList channelAliases(const QString &scope) {
    if (scope == QLatin1String("all") || scope == QLatin1String("visitors"))
        return cleanAliases(label_records_detail::eightAliases());
    if (scope == QLatin1String("members"))
        return cleanAliases({QStringLiteral("members"), QStringLiteral("support"), QStringLiteral("member")});
    return cleanAliases({scope});
}

QStringList fallbackAliasesFor(const QString &scope, const QStringList &aliases) {
    if (scope != QLatin1String("visitors") && scope != QLatin1String("members")) return {};
    const QStringList eight = cleanAliases(label_records_detail::eightAliases());
    return aliases == eight ? QStringList() : eight;
}

LabelChannelResolution resolve(const QString &channel) {
    LabelChannelResolution resolution;
    resolution.raw = channel.trimmed().toLower();
    resolution.normalized = normalize(channel);
    resolution.aliases = channelAliases(resolution.normalized);
    resolution.fallbackAliases = fallbackAliasesFor(resolution.normalized, resolution.aliases);
    return resolution;
}

QString cacheKeyFor(const QString &channel) {
    return resolve(channel).normalized;
}

} // namespace ConversationLabelsChannelSupport

} // namespace kavelin::message
