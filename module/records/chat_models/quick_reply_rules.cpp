/*
 * Decides which quick-reply rows are offered, by three tests in turn: active, fitting audience,
 * matching label. Channels are first reduced to an audience, so replies and conversations are
 * compared as "all", "visitors" or "members" and not channel by channel. Query and label pass
 * through the same normalisation before the prefix test. filterQuickReplyMaps() chains the tests
 * and keeps the order of the rows.
 */
#include "chat_models/quick_reply_rules.h"

#include "chat_values/json_values.h"
#include "inbox_rules/kavelin_inbox_channel.h"

#include <QRegularExpression>

namespace kavelin::message {

namespace quick_reply_rules {

QString dropLeadingSlashes(const QString &text) {
    // A text made of slashes alone gives an empty text.
    qsizetype start = 0;
    while (start < text.size() && text.at(start) == QLatin1Char('/')) ++start;
    return text.mid(start);
}

// Expects the canonical channel name from normalizeKavelinChannel(); a name outside these groups
// has no audience, which later makes a reply unusable under a channel filter.
std::optional<QString> audienceOf(const std::optional<QString> &canonical) {
    if (!canonical) return std::nullopt;
    if (*canonical == QLatin1String("all")) return QStringLiteral("all");
    if (*canonical == QLatin1String("messenger") || *canonical == QLatin1String("webvisitor") ||
        *canonical == QLatin1String("whatsapp"))
        return QStringLiteral("visitors");
    if (*canonical == QLatin1String("members") || *canonical == QLatin1String("norvane"))
        return QStringLiteral("members");
    return std::nullopt;
}

} // namespace quick_reply_rules

bool quickReplyMapIsActive(json::View row) {
    // A value that is no map counts as active here; filterQuickReplyMaps() drops such values
    // itself before asking.
    if (!row.isObject()) return true;
    // The presence of "is_active" decides, not its value: a null there means active even when
    // "isActive" is false.
    const json::View flag = row.contains("is_active") ? row["is_active"] : row["isActive"];
    if (flag.isNull()) return true;
    if (flag.isBool()) return flag.boolean();
    const QString text = json_values::text(flag).trimmed().toLower();
    return text != QLatin1String("false") && text != QLatin1String("0") && text != QLatin1String("inactive") &&
           text != QLatin1String("disabled");
}

QString normalizeQuickReplySearchText(const QString &text) {
    // The Unicode option lets \s match blanks beyond ASCII, such as a no-break space.
    static const QRegularExpression spaces(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QString result = text.trimmed();
    result.replace(spaces, QStringLiteral(" "));
    if (result.isEmpty()) return result;
    return quick_reply_rules::dropLeadingSlashes(result).toLower();
}

std::optional<QString> normalizeQuickReplyChannelForSearch(const QString &channel) {
    return quick_reply_rules::audienceOf(normalizeKavelinChannel(channel));
}

std::optional<QString> normalizeQuickReplyChannelForSearch(const Json &channel) {
    return quick_reply_rules::audienceOf(normalizeKavelinChannel(channel));
}

QString quickReplySearchLabel(const Json &shortcut, const Json &title) {
    // A title hides the shortcut from the search: the shortcut is matched when the title is blank.
    const QString titleText = json_values::text(title).trimmed();
    if (!titleText.isEmpty()) return titleText;
    return json_values::text(shortcut).trimmed();
}

QString quickReplySearchLabelFromMap(const Json &row) {
    return quickReplySearchLabel(json::member(row, "shortcut"), json::member(row, "title"));
}

bool quickReplyTitleMatches(const QString &query, const QString &label) {
    const QString normalizedQuery = normalizeQuickReplySearchText(query);
    // A lone "/" normalises to nothing, so typing it lists every reply. "/re" becomes "re" and
    // matches the label "Remboursement".
    if (normalizedQuery.isEmpty()) return true;
    return normalizeQuickReplySearchText(label).startsWith(normalizedQuery);
}

bool quickReplyMapMatchesQuery(const Json &row, const QString &query) {
    return quickReplyTitleMatches(query, quickReplySearchLabelFromMap(row));
}

bool quickReplyMatchesChannel(const Json &replyChannel, const std::optional<QString> &filterChannel) {
    const auto reply = normalizeQuickReplyChannelForSearch(replyChannel);
    // Tested before the filter, so a reply without audience is refused even when there is no
    // filter.
    if (!reply) return false;
    // A filter channel that maps to no audience behaves like no filter at all.
    const auto filter = filterChannel ? normalizeQuickReplyChannelForSearch(*filterChannel) : std::nullopt;
    if (!filter || *filter == QLatin1String("all")) return true;
    // With the filter "whatsapp", which stands for "visitors", a "messenger" reply fits and a
    // "members" reply does not.
    return *reply == *filter || *reply == QLatin1String("all");
}

QuickReplyRows filterQuickReplyMaps(const QuickReplyRows &rows, const QString &query,
                                    const std::optional<QString> &channel) {
    QuickReplyRows result;
    for (const Json &row : rows) {
        if (!row.is_object() || !quickReplyMapIsActive(row)) continue;
        if (channel) {
            const Json &value = json::member(row, "channel");
            // A missing or null channel is compared as "all"; any other value is compared by its
            // text.
            const Json replyChannel = value.is_null() ? Json("all") : Json(json_values::text(value).toStdString());
            if (!quickReplyMatchesChannel(replyChannel, channel)) continue;
        }
        if (!quickReplyMapMatchesQuery(row, query)) continue;
        result.append(row);
    }
    return result;
}

namespace QuickRepliesSupport {

QString normalizeShortcut(const QString &text) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // The second trim removes blanks uncovered by dropping the slashes: "/ bonjour  tous" gives
    // "bonjour tous". Case is kept, unlike in the search text.
    return quick_reply_rules::dropLeadingSlashes(text.trimmed()).trimmed().replace(blanks, QStringLiteral(" "));
}

} // namespace QuickRepliesSupport

} // namespace kavelin::message
