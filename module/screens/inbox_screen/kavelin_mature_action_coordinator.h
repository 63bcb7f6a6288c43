#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "inbox_screen/kavelin_mature_conversation_tile.h"
#include "inbox_screen/kavelin_mature_queue_actions.h"
#include "workspace_actions/kavelin_support_agent.h"
#include "workspace_actions/kavelin_workspace_label.h"
#include "workspace_inbox/kavelin_workspace_inbox_item.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kavelin::workspace_actions {
class KavelinWorkspaceActionsService;
}

namespace kavelin::mature_workspace {

using namespace kavelin::workspace_actions;
using namespace kavelin::workspace_inbox;

class KavelinMatureWorkspaceController;

namespace action_texts {
inline const QString failed = QStringLiteral("Action non confirmée. La vue a été actualisée. Réessayez.");
inline const QString refreshFailed = QStringLiteral("Action appliquée. La synchronisation sera retentée.");
inline const QString foreign = QStringLiteral("Cette conversation n’appartient pas au workspace actif.");
inline const QString defaultBody = QStringLiteral("Cette action est limitée au workspace sélectionné.");
inline const QString queueDelaySaved = QStringLiteral("Conversation ajoutée à Queue Delay.");
inline const QString queueDelayFollowUpUnavailable = QStringLiteral("Queue Delay enregistrée. Accès Tovardine indisponible.");
inline const QString queueDelayLabel =
    QStringLiteral("L'étiquette Queue Delay est pilotée par l'entrée QDL. Utilisez l'action « Queue Delay / QDL ».");
} // namespace action_texts

// What the actions ask the agent and tell them; the defaults are the screen's dialogs, its agent
// picker, its label dialogs and its notices.
struct KavelinMatureActionPrompts {
    // Yes only when the agent confirmed.
    std::function<Task<bool>(QWidget *context, QString title, QString body, QString confirmLabel)> confirm;
    // The chosen agent; none when the picker was closed.
    std::function<Task<std::optional<KavelinSupportAgent>>(QWidget *context, QList<KavelinSupportAgent> agents)> pickAgent;
    // The labels to keep on the conversation; none when the dialog was closed. `save` writes a
    // selection and fails when it was refused (the dialog then stays open).
    // `create` makes a workspace label from the dialog ("Créer une étiquette") and answers it,
    // none when the agent gave up; it fails when the backend refused it.
    std::function<Task<std::optional<QStringList>>(
        QWidget *context, QList<KavelinWorkspaceLabel> labels, QStringList selected,
        std::function<Task<void>(QStringList ids)> save,
        std::function<Task<std::optional<KavelinWorkspaceLabel>>(QWidget *context)> create)>
        editLabels;
    // The label ids the list is to be narrowed to; none when the dialog was closed.
    std::function<Task<std::optional<QStringList>>(QWidget *context, QList<KavelinWorkspaceLabel> labels,
                                                   QStringList selected)>
        filterLabels;
    std::function<void(const QWidget *context, QString message)> notify;
};
KavelinMatureActionPrompts kavelinMatureDefaultActionPrompts();

// Runs one conversation mutation of a screen: on the screen's mutation lane (one after the
// other, in call order), the optimistic change bracketed by begin/endMutation, the row put back
// on failure, the list reloaded through to the backend and the outcome told.
class KavelinMatureActionRunner final {
public:
    using Optimistic = std::function<std::optional<KavelinWorkspaceInboxItem>()>;
    KavelinMatureActionRunner(KavelinMatureWorkspaceController *controller, KavelinMatureActionPrompts prompts);

    // Yes when the action succeeded.
    Task<bool> mutate(QPointer<QWidget> context, std::function<Task<void>()> action, QString successMessage,
                      Optimistic optimistic = {}, std::function<void()> afterSuccess = {}, bool refreshOnFailure = false);
    // Runs `mutate` only after the agent confirmed.
    Task<bool> confirmedMutation(QPointer<QWidget> context, std::function<Task<void>()> action, QString successMessage,
                                 QString title, QString body = action_texts::defaultBody,
                                 QString confirmLabel = QStringLiteral("Confirmer"), Optimistic optimistic = {},
                                 std::function<void()> afterSuccess = {});
    // "workspace-controller:<n>": unique per live controller.
    static QString laneKey(const KavelinMatureWorkspaceController *controller);

private:
    QPointer<KavelinMatureWorkspaceController> _controller;
    KavelinMatureActionPrompts _prompts;
};

// The optimistic row changes; each answers the row as it was, or none when it is not loaded.
namespace kavelin_optimistic {
std::optional<KavelinWorkspaceInboxItem> assign(KavelinMatureWorkspaceController &controller, const QString &conversationId,
                                                const KavelinSupportAgent &agent, bool isCurrentActor = false,
                                                bool preserveSelected = false);
std::optional<KavelinWorkspaceInboxItem> unassign(KavelinMatureWorkspaceController &controller, const QString &conversationId);
std::optional<KavelinWorkspaceInboxItem> toggleBlacklisted(KavelinMatureWorkspaceController &controller,
                                                           const QString &conversationId);
std::optional<KavelinWorkspaceInboxItem> toggleBlocked(KavelinMatureWorkspaceController &controller, const QString &conversationId);
std::optional<KavelinWorkspaceInboxItem> toggleArchived(KavelinMatureWorkspaceController &controller, const QString &conversationId);
std::optional<KavelinWorkspaceInboxItem> setUnread(KavelinMatureWorkspaceController &controller, const QString &conversationId,
                                                   bool unread);
} // namespace kavelin_optimistic

// The actions that change a conversation's state, each one row of the coordinator's table.
enum class KavelinMatureLifecycleAction {
    take,
    assign,
    release,
    markRead,
    markUnread,
    blacklist,
    block,
    purge,
    archive,
    deleteRequest,
    finishDirectly,
};

// The single entry point of the screen's conversation actions: rows, their menu, the chat header.
class KavelinMatureActionCoordinator final {
public:
    struct Inputs {
        KavelinMatureWorkspaceController *controller = nullptr;
        std::shared_ptr<KavelinWorkspaceActionsService> service;
        KavelinMatureActionPrompts prompts; // parts left empty take the defaults
        // The Queue Delay form of a row opened from `context`; none: the follow-up queue's form
        // over the workspace's repository.
        std::function<KavelinQueueDelayForm(QWidget *context, const KavelinWorkspaceInboxItem &item)> queueDelayForm;
        // Opens the follow-up product on a saved entry; none: the sign-on hand-off.
        KavelinQueueDelayFollowUp queueDelayFollowUp;
    };
    explicit KavelinMatureActionCoordinator(Inputs inputs);

    // One lifecycle action on `item`: refuses a foreign row where the action must, asks what it
    // needs (the agent, a confirmation), then runs the call through the runner. Toggles (archive,
    // blacklist, block) go the way the row's state says.
    Task<void> run(KavelinMatureLifecycleAction action, QPointer<QWidget> context, KavelinWorkspaceInboxItem item);

    // The same, by name.
    Task<void> take(QPointer<QWidget> context, KavelinWorkspaceInboxItem item);
    Task<void> assign(QPointer<QWidget> context, KavelinWorkspaceInboxItem item);
    Task<void> unassign(QPointer<QWidget> context, KavelinWorkspaceInboxItem item);
    Task<void> setUnread(QPointer<QWidget> context, KavelinWorkspaceInboxItem item, bool unread);
    Task<void> blacklist(QPointer<QWidget> context, KavelinWorkspaceInboxItem item);
    Task<void> block(QPointer<QWidget> context, KavelinWorkspaceInboxItem item);
    Task<void> purgeConversation(QPointer<QWidget> context, KavelinWorkspaceInboxItem item);
    Task<void> archive(QPointer<QWidget> context, KavelinWorkspaceInboxItem item);
    Task<void> deleteRequest(QPointer<QWidget> context, KavelinWorkspaceInboxItem item);
    Task<void> finishDirectly(QPointer<QWidget> context, KavelinWorkspaceInboxItem item);
    Task<void> setLabels(QPointer<QWidget> context, KavelinWorkspaceInboxItem item);
    // Puts the row's customer into the follow-up queue through the form; refuses a foreign row.
    Task<void> queueDelay(QPointer<QWidget> context, KavelinWorkspaceInboxItem item);
    Task<void> filterByLabel(QPointer<QWidget> context);

    // The row and menu handlers, each run from `context` (the list, the header).
    KavelinMatureConversationActions conversationActions(QWidget *context);

    KavelinMatureWorkspaceController *controller() const { return _controller; }
    const KavelinMatureActionPrompts &prompts() const { return _prompts; }
    const std::shared_ptr<KavelinWorkspaceActionsService> &service() const { return _service; }

private:
    KavelinMatureActionRunner runner() const { return KavelinMatureActionRunner(_controller, _prompts); }
    bool denyForeign(QPointer<QWidget> context, const KavelinWorkspaceInboxItem &item) const;

    QPointer<KavelinMatureWorkspaceController> _controller;
    std::shared_ptr<KavelinWorkspaceActionsService> _service;
    KavelinMatureActionPrompts _prompts;
    std::function<KavelinQueueDelayForm(QWidget *, const KavelinWorkspaceInboxItem &)> _queueDelayForm;
    KavelinQueueDelayFollowUp _queueDelayFollowUp;
};

// A label of `controller`'s workspace made from the label dialog: its name and colour asked
// ("#22D3EE" proposed), written, the meta read again; the first workspace label of that name,
// none when the dialog was closed or no label of that name came back. Fails when refused.
Task<std::optional<KavelinWorkspaceLabel>> createKavelinConversationLabel(
    QPointer<QWidget> context, QPointer<KavelinMatureWorkspaceController> controller,
    std::shared_ptr<KavelinWorkspaceActionsService> service);

// The follow-up queue's form for a row of `controller`'s workspace, opened over `context`.
KavelinQueueDelayForm kavelinMatureQueueDelayForm(QPointer<QWidget> context, QString workspaceId,
                                                  KavelinWorkspaceInboxItem item);

// The workspace labels manager opened from the label filter (`manager`, by default the labels
// manager dialog, over `context`); once it closes, the screen of `controller` reads its meta
// again, drops its cached conversation windows and reloads its list, unless it left the
// workspace meanwhile.
Task<void> manageKavelinMatureWorkspaceLabels(QPointer<QWidget> context, QString workspaceId,
                                              QPointer<KavelinMatureWorkspaceController> controller,
                                              std::function<Task<void>(QWidget *, QString)> manager = {});

// The completion of the open conversation ("done"): archived and read at once, confirmed by
// `kavelin_workspace_finish_v1`; a second call for a conversation whose completion runs returns
// at once. Fails with "KAVELIN_COMPLETION_SCOPE_INVALID", "KAVELIN_COMPLETION_CONVERSATION_INVALID",
// "KAVELIN_COMPLETION_NOT_CONFIRMED" or the call's own error; shows nothing itself.
Task<void> finishKavelinMatureConversation(QPointer<KavelinMatureWorkspaceController> controller, QString conversationId,
                                           QString workspaceId, std::shared_ptr<KavelinWorkspaceActionsService> service);

} // namespace kavelin::mature_workspace
