#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kavelin::message {

// One label of a channel's conversation label catalog.
struct ConversationLabel {
    static constexpr const char *kDefaultColor = "#4F46E5";

    QString id;
    QString name;
    QString colorHex = QString::fromLatin1(kDefaultColor); // never empty; not checked as hex here
    qint64 sortOrder = 0;
    std::optional<QString> groupId;
    std::optional<QString> helpText;

    // A label row or a label map: "color_hex", else "color", else the default colour; the help
    // text from "help_text", else "definition". Throws when "sort_order" is no number.
    static ConversationLabel fromMap(json::View row);
    // The one map form: "id", "name", "color_hex", "color", "group_id", "sort_order", "help_text".
    Json toMap() const;
    bool operator==(const ConversationLabel &) const = default;
};

// One group of the catalog with its labels, highest sort order first.
struct ConversationLabelGroup {
    QString id;
    QString name;
    QString channel = QStringLiteral("members");
    qint64 sortOrder = 0;
    QList<ConversationLabel> labels;

    // Reads the map entries of "labels" (others skipped) and orders them.
    static ConversationLabelGroup fromMap(json::View map);
    Json toMap() const;
    bool operator==(const ConversationLabelGroup &) const = default;
};

// A row's "sort_order": 0 when null or absent, a number truncated; throws std::invalid_argument
// for any other value.
qint64 labelSortOrderOf(json::View value);

// Highest sort order first; equal orders keep their order.
void sortLabelsBySortOrder(QList<ConversationLabel> &labels);
void sortGroupsBySortOrder(QList<ConversationLabelGroup> &groups);

// The catalog of one scope as readers get it: every label, group by group, and the groups.
struct LabelCatalogSnapshot {
    QList<ConversationLabel> labels;
    QList<ConversationLabelGroup> groups;

    static LabelCatalogSnapshot ofGroups(const QList<ConversationLabelGroup> &groups);
    bool operator==(const LabelCatalogSnapshot &) const = default;
};

// Label id to the number of distinct conversations carrying it.
using LabelCounts = QHash<QString, qint64>;

// A channel name as the catalog reads it: the scope every cache is keyed by, the channel
// values to query, and those to query when the first find no group.
struct LabelChannelResolution {
    QString raw;
    QString normalized;
    QStringList aliases;
    QStringList fallbackAliases;
    bool operator==(const LabelChannelResolution &) const = default;
};

namespace ConversationLabelsChannelSupport {
// "", "all", "total", "*" → "all"; "whatsapp" and the visitor names → "visitors"; "member",
// "members", "support" → "members"; anything else itself, trimmed and lower-cased.
QString normalize(const QString &channel);
QStringList channelAliases(const QString &scope);
QStringList fallbackAliasesFor(const QString &scope, const QStringList &aliases);
LabelChannelResolution resolve(const QString &channel);
QString cacheKeyFor(const QString &channel);
// Trimmed, lower-cased, no empty entry, first occurrence kept.
QStringList cleanAliases(const QStringList &aliases);
} // namespace ConversationLabelsChannelSupport

} // namespace kavelin::message
