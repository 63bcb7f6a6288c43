/*
 * Turns JSON rows into quick replies and decides which ones remain when the workspace has its own
 * version. Both halves of the override rule, collecting the workspace's keys and testing the other
 * replies, go through the same normalised shortcut and title, so a change to normalize changes
 * which replies are hidden.
 */
#include "workspace_actions/kavelin_quick_reply.h"

#include "workspace_actions/kavelin_action_values.h"

#include <QRegularExpression>
#include <QSet>

namespace kavelin::workspace_actions {

namespace quick_reply {

// Empty text becomes nullopt, so a field read through here never holds an empty string.
std::optional<QString> optionalText(json::View row, const char *key) {
    const QString text = values::nullableText(json::member(row, key));
    if (text.isEmpty()) return std::nullopt;
    return text;
}

QSet<QString> identityKeys(const KavelinQuickReply &reply) {
    QSet<QString> keys{KavelinQuickReplyOverrides::normalize(reply.shortcut),
                       KavelinQuickReplyOverrides::normalize(reply.title)};
    // A blank or "/" text normalises to an empty key; left in, it would make unrelated replies
    // match each other.
    keys.remove(QString());
    return keys;
}

} // namespace quick_reply

KavelinQuickReply KavelinQuickReply::fromMap(json::View row) {
    using namespace values;
    using quick_reply::optionalText;
    KavelinQuickReply reply;
    reply.id = text(json::member(row, "reply_id"));
    reply.shortcut = text(json::member(row, "shortcut"), reply.shortcut);
    // The shortcut must be read first because it is the title's fallback: a row with only "/hi" is
    // titled "/hi".
    reply.title = text(json::member(row, "title"), reply.shortcut);
    reply.body = text(json::member(row, "body"));
    reply.channel = text(json::member(row, "channel"), reply.channel);
    reply.sortOrder = integer(json::member(row, "sort_order"));
    reply.isActive = flag(json::member(row, "is_active"), true);
    reply.source = text(json::member(row, "source"), reply.source);
    reply.canEdit = flag(json::member(row, "can_edit"), true);
    // The media objects are kept as they came: they are written into the send payload.
    const json::View media = row["media"];
    // Only a null "media" gives way to "quick_reply_media"; an empty array counts as present and
    // leaves the list empty.
    reply.media = objectRows(media.isNull() ? row["quick_reply_media"] : media);
    reply.mediaUrl = optionalText(row, "media_url");
    reply.mediaType = optionalText(row, "media_type");
    reply.lastUsedAt = optionalText(row, "last_used_at");
    reply.systemCode = optionalText(row, "system_code");
    return reply;
}

QString KavelinQuickReplyOverrides::normalize(const QString &text) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QString key = text.trimmed();
    while (key.startsWith(QLatin1Char('/'))) key.remove(0, 1);
    // The second trim removes blanks that stood behind the slashes: " // Bonjour   Client" becomes
    // "bonjour client".
    return key.trimmed().replace(blanks, QStringLiteral(" ")).toLower();
}

QList<KavelinQuickReply> KavelinQuickReplyOverrides::preferWorkspace(const QList<KavelinQuickReply> &replies) {
    QSet<QString> owned;
    // Keys are gathered in a full pass first, since a workspace reply may come after the one it
    // hides.
    for (const KavelinQuickReply &reply : replies)
        if (reply.isWorkspaceOwned()) owned.unite(quick_reply::identityKeys(reply));
    if (owned.isEmpty()) return replies;
    QList<KavelinQuickReply> kept;
    // Shortcut and title share one key set, so a workspace shortcut "/promo" also hides another
    // source's reply titled "Promo". Workspace replies never hide each other, and the order is
    // kept.
    for (const KavelinQuickReply &reply : replies)
        if (reply.isWorkspaceOwned() || !quick_reply::identityKeys(reply).intersects(owned)) kept.append(reply);
    return kept;
}

} // namespace kavelin::workspace_actions
