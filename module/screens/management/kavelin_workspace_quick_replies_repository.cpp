/*
 * Checks and normalises the page's arguments, then hands them to the actions service, which does
 * the actual reads and writes. A refused argument throws before the service is called. Each
 * operation copies the service pointer into a local first, so the service outlives the wait even
 * if this repository is destroyed. Nothing is cached here: a list fetched earlier does not change
 * after a save or a removal.
 */
#include "management/kavelin_workspace_quick_replies_repository.h"

#include "chat_models/quick_reply_rules.h"
#include "workspace_actions/kavelin_workspace_actions_service.h"

namespace kavelin::management {

using namespace kavelin::workspace_actions;

namespace quick_replies_repository {

// Gives back the trimmed id, which callers must use in place of the original: " w1 " is sent as
// "w1", and blanks alone are refused.
QString requiredWorkspace(const QString &workspaceId) {
    const QString trimmed = workspaceId.trimmed();
    if (trimmed.isEmpty()) throw KavelinQuickReplyArgumentError(QStringLiteral("workspaceId"), QStringLiteral("Workspace requis."));
    return trimmed;
}

} // namespace quick_replies_repository

KavelinWorkspaceQuickRepliesRepository::KavelinWorkspaceQuickRepliesRepository(std::shared_ptr<KavelinWorkspaceActionsService> service)
    : _service(service ? std::move(service) : std::make_shared<KavelinWorkspaceActionsService>()) {}

KavelinWorkspaceQuickRepliesRepository::~KavelinWorkspaceQuickRepliesRepository() = default;

QString KavelinWorkspaceQuickRepliesRepository::normalizeShortcut(const QString &text) {
    return message::QuickRepliesSupport::normalizeShortcut(text);
}

Task<QList<KavelinQuickReply>> KavelinWorkspaceQuickRepliesRepository::list(QString workspaceId) const {
    const QString workspace = quick_replies_repository::requiredWorkspace(workspaceId);
    const std::shared_ptr<KavelinWorkspaceActionsService> service = _service;
    co_return co_await service->quickRepliesList(workspace, QString());
}

Task<void> KavelinWorkspaceQuickRepliesRepository::remove(QString replyId, QString workspaceId) const {
    const QString reply = replyId.trimmed();
    if (reply.isEmpty()) throw KavelinQuickReplyArgumentError(QStringLiteral("replyId"), QStringLiteral("Réponse requise."));
    const QString workspace = quick_replies_repository::requiredWorkspace(workspaceId);
    const std::shared_ptr<KavelinWorkspaceActionsService> service = _service;
    co_await service->quickReplyDelete(reply, workspace);
}

Task<void> KavelinWorkspaceQuickRepliesRepository::save(KavelinQuickReplyDraft draft, std::optional<QString> replyId, QString workspaceId,
                                                        std::optional<KavelinQuickReply> existing) const {
    const QString shortcut = normalizeShortcut(draft.shortcut);
    // Emptiness is tested after normalising, so a typed text that leaves nothing behind is refused
    // as well.
    if (shortcut.isEmpty()) throw KavelinQuickReplyArgumentError(QStringLiteral("shortcut"), QStringLiteral("Raccourci requis."));
    const QString body = draft.body.trimmed();
    if (body.isEmpty()) throw KavelinQuickReplyArgumentError(QStringLiteral("body"), QStringLiteral("Message requis."));
    const QString workspace = quick_replies_repository::requiredWorkspace(workspaceId);
    std::optional<QString> reply;
    // A blank id counts as none, which makes the save a creation.
    if (replyId && !replyId->trimmed().isEmpty()) reply = replyId->trimmed();
    // Without an id there is no reply to edit, so `existing` is dropped and cannot lend its title
    // or other details to the new one.
    if (!reply) existing.reset();
    // An edit keeps its title unless its shortcut was changed.
    QString title = shortcut;
    // Both shortcuts are compared in normalised form. With the title "Welcome" and the shortcut
    // "hello", saving "hello" keeps "Welcome", while saving "hi" makes the title "hi"; a blank old
    // title is replaced in either case.
    if (existing && normalizeShortcut(existing->shortcut) == shortcut && !existing->title.trimmed().isEmpty()) title = existing->title;
    QList<Json> media = draft.media;
    // Old values are overwritten: 5 and 2 become 0 and 1. An entry that is not an object is passed
    // on unchanged but still uses up a position.
    for (qsizetype i = 0; i < media.size(); ++i)
        if (media[i].is_object()) media[i]["sort_order"] = qint64(i);
    const std::shared_ptr<KavelinWorkspaceActionsService> service = _service;
    co_await service->quickReplyUpsert(body, media, reply, shortcut, title, workspace, existing);
}

} // namespace kavelin::management
