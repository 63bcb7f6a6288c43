#pragma once

#include "runtime/json/json.h"

#include <QList>
#include <QString>
#include <optional>

namespace kavelin::workspace_actions {

// A quick reply of the workspace's catalogue as the workspace actions list it.
struct KavelinQuickReply {
    QString id;
    QString shortcut = QStringLiteral("/reponse");
    QString title; // the shortcut when the row has none
    QString body;
    QString channel = QStringLiteral("all");
    qint64 sortOrder = 0;
    bool active = true;
    QString source = QStringLiteral("workspace");
    bool editable = true;
    QList<Json> media; // object rows of "media", else of "quick_reply_media"
    std::optional<QString> mediaUrl;
    std::optional<QString> mediaType;
    std::optional<QString> lastUsedAt;
    std::optional<QString> systemCode;

    static KavelinQuickReply fromMap(const Json &row);
    bool isWorkspaceOwned() const { return source.trimmed().toLower() == QLatin1String("workspace"); }
    bool operator==(const KavelinQuickReply &) const = default;
};

// Replies of the workspace win: a reply of another source whose shortcut or title (leading "/"
// removed, blanks collapsed, lower-cased) equals one of theirs is dropped.
QList<KavelinQuickReply> kavelinPreferWorkspaceQuickReplies(const QList<KavelinQuickReply> &replies);

} // namespace kavelin::workspace_actions
