/*
 * Turns JSON rows into quick replies and thins a mixed list so that the workspace's own replies
 * take precedence. fromMap() starts from the struct's defaults and overwrites only what the row
 * supplies in a usable form. The filter then compares normalised keys, leaving the replies
 * themselves and their order unchanged.
 */
#include "workspace_actions/kavelin_quick_reply.h"

#include <QRegularExpression>
#include <QSet>

namespace kavelin::workspace_actions {

namespace quick_reply {

// An integer is accepted as its decimal text, so 42 gives "42". Blank text counts as absent, but
// other text comes back untrimmed; callers trim where it matters.
std::optional<QString> optionalText(const Json &row, const char *key) {
    const Json &value = json::member(row, key);
    if (value.is_null()) return std::nullopt;
    const QString text = json::isInteger(value) ? QString::number(value.get<qint64>()) : json::string(value);
    if (text.trimmed().isEmpty()) return std::nullopt;
    return text;
}

QList<Json> objectRows(const Json &value) {
    QList<Json> rows;
    if (!value.is_array()) return rows;
    for (const Json &row : value)
        if (row.is_object()) rows.append(row);
    return rows;
}

QString matchKey(const QString &text) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // Trimming first exposes a slash behind leading blanks; the last trim drops a blank that
    // followed it. " // Bonjour   Client" becomes "bonjour client".
    QString key = text.trimmed();
    while (key.startsWith(QLatin1Char('/'))) key.remove(0, 1);
    return key.replace(blanks, QStringLiteral(" ")).trimmed().toLower();
}

} // namespace quick_reply

KavelinQuickReply KavelinQuickReply::fromMap(const Json &row) {
    using quick_reply::optionalText;
    KavelinQuickReply reply;
    if (!row.is_object()) return reply;
    reply.id = optionalText(row, "reply_id").value_or(QString()).trimmed();
    if (const auto shortcut = optionalText(row, "shortcut")) reply.shortcut = shortcut->trimmed();
    // Needs the shortcut already read, since it stands in for a missing title; with neither, the
    // title is "/reponse".
    reply.title = optionalText(row, "title").value_or(reply.shortcut).trimmed();
    reply.body = json::string(json::member(row, "body"));
    if (const auto channel = optionalText(row, "channel")) reply.channel = channel->trimmed();
    if (const Json &order = json::member(row, "sort_order"); json::isInteger(order)) reply.sortOrder = order.get<qint64>();
    if (const Json &active = json::member(row, "is_active"); active.is_boolean()) reply.active = active.get<bool>();
    // A row without a source keeps the default "workspace" and so counts as workspace-owned.
    if (const auto source = optionalText(row, "source")) reply.source = source->trimmed();
    if (const Json &editable = json::member(row, "editable"); editable.is_boolean()) reply.editable = editable.get<bool>();
    const Json &media = json::member(row, "media");
    // An array under "media" wins even when empty; the other key is read only when "media" is no
    // array.
    reply.media = quick_reply::objectRows(media.is_array() ? media : json::member(row, "quick_reply_media"));
    reply.mediaUrl = optionalText(row, "media_url");
    reply.mediaType = optionalText(row, "media_type");
    reply.lastUsedAt = optionalText(row, "last_used_at");
    reply.systemCode = optionalText(row, "system_code");
    return reply;
}

QList<KavelinQuickReply> kavelinPreferWorkspaceQuickReplies(const QList<KavelinQuickReply> &replies) {
    QSet<QString> owned;
    for (const KavelinQuickReply &reply : replies)
        if (reply.isWorkspaceOwned()) owned << quick_reply::matchKey(reply.shortcut) << quick_reply::matchKey(reply.title);
    // Without this, one owned reply with a blank title would drop every foreign reply that has a
    // blank shortcut or title.
    owned.remove(QString());
    if (owned.isEmpty()) return replies;
    QList<KavelinQuickReply> kept;
    // Shortcuts and titles share one set, so an owned title "Bonjour" also drops a foreign
    // shortcut "/bonjour". Owned replies are not compared with each other, so duplicates among
    // them stay.
    for (const KavelinQuickReply &reply : replies)
        if (reply.isWorkspaceOwned() || (!owned.contains(quick_reply::matchKey(reply.shortcut)) &&
                                         !owned.contains(quick_reply::matchKey(reply.title))))
            kept.append(reply);
    return kept;
}

} // namespace kavelin::workspace_actions
