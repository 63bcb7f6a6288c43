#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include "runtime/json/json.h"
#include "workspace_actions/kavelin_quick_reply.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

namespace kavelin::workspace_actions {
class KavelinWorkspaceActionsService;
}

namespace kavelin::management {

// An argument refused before anything is sent: its name and its French message.
class KavelinQuickReplyArgumentError final : public std::invalid_argument {
public:
    KavelinQuickReplyArgumentError(QString name, const QString &message)
        : std::invalid_argument(message.toStdString()), _name(std::move(name)) {}
    QString name() const { return _name; }
    QString message() const { return QString::fromStdString(what()); }

private:
    QString _name;
};

// What the editor hands over on save: the two fields as typed and the attachments in order.
struct KavelinQuickReplyDraft {
    QString shortcut;
    QString body;
    QList<Json> media;
};

// The quick replies page's reads and writes, over a service of its own.
class KavelinWorkspaceQuickRepliesRepository final {
public:
    explicit KavelinWorkspaceQuickRepliesRepository(std::shared_ptr<workspace_actions::KavelinWorkspaceActionsService> service = nullptr);
    ~KavelinWorkspaceQuickRepliesRepository();

    // Trimmed, leading "/" removed, trimmed again, blanks collapsed (the composer's rule).
    static QString normalizeShortcut(const QString &text);

    Task<QList<workspace_actions::KavelinQuickReply>> list(QString workspaceId) const;
    // "Réponse requise." (replyId), "Workspace requis." (workspaceId) before anything is sent.
    Task<void> remove(QString replyId, QString workspaceId) const;
    // "Raccourci requis." (shortcut), "Message requis." (body), "Workspace requis." in that
    // order before anything is sent. The title is the shortcut for a new reply; an edited one
    // (`existing`) keeps its title unless its shortcut changed, and its channel, order and
    // active flag. Attachments go with `sort_order` renumbered from their position.
    Task<void> save(KavelinQuickReplyDraft draft, std::optional<QString> replyId, QString workspaceId,
                    std::optional<workspace_actions::KavelinQuickReply> existing = std::nullopt) const;

private:
    std::shared_ptr<workspace_actions::KavelinWorkspaceActionsService> _service;
};

} // namespace kavelin::management
