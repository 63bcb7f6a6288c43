/*
 * Turns label and group rows into records and back into maps, and maps free-form channel names to
 * the scopes and query values of the catalog. Reading accepts both database rows and the maps that
 * toMap writes, so a stored catalog goes through the same fromMap as other input. Channel handling
 * is a chain: resolve normalizes the name, derives the aliases to query from that scope, then
 * derives the fallback from both.
 */
#include "labels/conversation_label_records.h"

#include "runtime/json/json_lenient.h"

#include <algorithm>
#include <stdexcept>

namespace kavelin::message {

namespace label_records_detail {

QString textOf(json::View value) {
    return value.isNull() ? QString() : json::lenient::text(value);
}

std::optional<QString> optionalText(json::View value) {
    if (value.isNull()) return std::nullopt;
    return json::lenient::text(value);
}

// The order matters beyond display: fallbackAliasesFor compares whole lists, and list equality
// depends on order.
const QStringList &eightAliases() {
    static const QStringList aliases{QStringLiteral("visitors"), QStringLiteral("webvisitor"), QStringLiteral("visitor"),
                                     QStringLiteral("whatsapp"), QStringLiteral("suspended"), QStringLiteral("members"),
                                     QStringLiteral("support"),  QStringLiteral("member")};
    return aliases;
}

} // namespace label_records_detail

qint64 labelSortOrderOf(json::View value) {
    if (value.isNull()) return 0;
    const auto number = json::lenient::truncatedNumber(value);
    if (!number) throw std::invalid_argument("sort_order is not a number");
    return *number;
}

// A sort_order that is no number throws out of here, so one bad row fails the whole read that
// contains it.
ConversationLabel ConversationLabel::fromMap(json::View row) {
    namespace d = label_records_detail;
    ConversationLabel label;
    const json::View hex = row.member("color_hex");
    const json::View colour = hex.isNull() ? row.member("color") : hex;
    const QString text = d::textOf(colour).trimmed();
    // Text that is missing or blank after trimming ends as the default colour.
    label.colorHex = text.isEmpty() ? QString::fromLatin1(kDefaultColor) : text;
    label.id = d::textOf(row.member("id"));
    label.name = d::textOf(row.member("name"));
    label.sortOrder = labelSortOrderOf(row.member("sort_order"));
    label.groupId = d::optionalText(row.member("group_id"));
    const json::View help = row.member("help_text");
    label.helpText = d::optionalText(help.isNull() ? row.member("definition") : help);
    return label;
}

Json ConversationLabel::toMap() const {
    Json map = Json::object();
    map["id"] = id;
    map["name"] = name;
    // The colour goes out under both keys; fromMap looks at color_hex first, so a round trip gives
    // the same value.
    map["color_hex"] = colorHex;
    map["color"] = colorHex;
    // An absent group is written as null and not as an empty string, so reading it back gives
    // nullopt again.
    map["group_id"] = groupId ? Json(*groupId) : Json();
    map["sort_order"] = sortOrder;
    map["help_text"] = helpText ? Json(*helpText) : Json();
    return map;
}

void sortLabelsBySortOrder(QList<ConversationLabel> &labels) {
    // Stability keeps the incoming order among equals: orders 1, 5, 1 become 5, then the two 1s as
    // they came.
    std::stable_sort(labels.begin(), labels.end(),
                     [](const ConversationLabel &a, const ConversationLabel &b) { return a.sortOrder > b.sortOrder; });
}

void sortGroupsBySortOrder(QList<ConversationLabelGroup> &groups) {
    std::stable_sort(groups.begin(), groups.end(), [](const ConversationLabelGroup &a, const ConversationLabelGroup &b) {
        return a.sortOrder > b.sortOrder;
    });
}

ConversationLabelGroup ConversationLabelGroup::fromMap(json::View map) {
    namespace d = label_records_detail;
    ConversationLabelGroup group;
    for (const json::View entry : map.member("labels").items())
        if (entry.isObject()) group.labels.append(ConversationLabel::fromMap(entry));
    sortLabelsBySortOrder(group.labels);
    group.id = d::textOf(map.member("id"));
    group.name = d::textOf(map.member("name"));
    const json::View channel = map.member("channel");
    // Without a channel the group counts as "members", the same default as the field has.
    group.channel = channel.isNull() ? QStringLiteral("members") : json::lenient::text(channel);
    group.sortOrder = labelSortOrderOf(map.member("sort_order"));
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

// The flat label list copies the labels group by group, so its order is that of the groups and
// then of the labels inside each.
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

// Normalizing a scope again gives the same scope, so callers may pass either a channel name or a
// scope already made from one.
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

// Expects a normalized scope: "visitors" gives eight names, while an unnormalized "visitor" would
// give just itself.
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
    // "visitors" already asks for all eight names, so a second try would repeat the first query
    // and none is offered. "members" asks for three and falls back to the eight.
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
