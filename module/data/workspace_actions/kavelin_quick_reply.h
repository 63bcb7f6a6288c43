#pragma once

#include "runtime/json/json_document.h"

#include <QList>
#include <QString>
#include <optional>

namespace kavelin::workspace_actions {

// A quick reply of the workspace's catalogue as the workspace actions list it. An immutable
// value; the reader is lenient and total.
struct KavelinQuickReply {
    QString id;                                   // "reply_id"
    QString shortcut = QStringLiteral("/reponse");
    QString title = QStringLiteral("/reponse");   // the shortcut when the row has none
    QString body;
    QString channel = QStringLiteral("all");
    qint64 sortOrder = 0;
    bool isActive = true;
    QString source = QStringLiteral("workspace");
    bool canEdit = true;
    QList<Json> media; // object rows of "media", else (only when it is missing) of "quick_reply_media"
    std::optional<QString> mediaUrl;
    std::optional<QString> mediaType;
    std::optional<QString> lastUsedAt; // the server's text, unparsed
    std::optional<QString> systemCode;

    static KavelinQuickReply fromMap(json::View row);
    bool isWorkspaceOwned() const { return source.trimmed().toLower() == QLatin1String("workspace"); }
    bool operator==(const KavelinQuickReply &) const = default;
};

// Replies of the workspace win: a reply of another source whose shortcut or title equals
// (normalised) one of theirs is dropped.
struct KavelinQuickReplyOverrides {
    static QList<KavelinQuickReply> preferWorkspace(const QList<KavelinQuickReply> &replies);
    // Trimmed, leading "/" removed, trimmed again, blanks collapsed, lower-cased; accents kept.
    static QString normalize(const QString &text);
};

} // namespace kavelin::workspace_actions
