/*
 * Carries out what an agent does to a conversation in the inbox, and shows the workspace's label
 * filter dialog. Most actions come from one table and take the same path: an optional agent pick
 * or confirmation, the mutation lane, a row change shown early, the backend call, then a reload
 * and a notice; a failure puts the saved row back. Completing a conversation has its own path,
 * with a guard against double runs and errors thrown to the caller. The controller and the calling
 * widget are held weakly and checked again after waits, because the screen may close meanwhile.
 */
#include "inbox_screen/kavelin_mature_action_coordinator.h"

#include "management/kavelin_label_edit_dialog.h"

#include "queue_delay/queue_delay_launcher.h"
#include "inbox_screen/kavelin_workspace_relances_repository.h"
#include "sso/kavelin_tovardine_handoff.h"

#include "inbox_screen/kavelin_confidential_composer_section.h"
#include "inbox_screen/kavelin_mature_action_dialogs.h"
#include "inbox_screen/kavelin_mature_filter_state.h"
#include "inbox_screen/kavelin_mature_inbox_data.h"
#include "inbox_screen/kavelin_mature_notice_show.h"
#include "inbox_screen/kavelin_mature_workspace_controller.h"
#include "inbox_mutations/conversation_mutation_lane.h"
#include "assignment_widgets/workspace_labels_manager.h"
#include "runtime/json/json.h"
#include "workspace_actions/kavelin_label_catalog.h"
#include "workspace_actions/kavelin_workspace_actions_service.h"
#include "workspace_inbox/kavelin_workspace_inbox_errors.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QWidget>
#include <array>
#include <exception>
#include <vector>

namespace kavelin::mature_workspace {

namespace mature_actions {

using Controller = QPointer<KavelinMatureWorkspaceController>;

// Keeps empty ids and names out of the rows and calls: a blank value becomes none.
std::optional<QString> nonBlank(const QString &text) {
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

void tell(const KavelinMatureActionPrompts &prompts, const QPointer<QWidget> &context, const QString &message) {
    // A gone caller hears nothing; the row change and the refresh happened all the same.
    if (!context || !prompts.notify) return;
    prompts.notify(context.data(), message);
}

// One whole change: mark the mutation, change the row early, call the backend, end the mutation,
// reload, tell the user. The result says whether the action succeeded; a failed reload after it
// still gives true. Parameters are taken by value so that they live in the coroutine frame across
// the waits.
Task<bool> runMutation(Controller controller, QPointer<QWidget> context, std::function<Task<void>()> action,
                       QString successMessage, KavelinMatureActionRunner::Optimistic optimistic,
                       std::function<void()> afterSuccess, bool refreshOnFailure, KavelinMatureActionPrompts prompts) {
    // Checked again although mutate() did so, since the controller may have gone before the lane
    // started this change.
    if (!controller || controller->disposed) co_return false;
    controller->beginMutation();
    std::optional<KavelinWorkspaceInboxItem> saved;
    bool failed = false;
    try {
        // If the early row change throws, the backend is not called at all: the saved row is
        // dropped and the failure path below runs with nothing to put back.
        if (optimistic) saved = optimistic();
    } catch (...) {
        saved.reset();
        failed = true;
    }
    if (!failed) {
        try {
            Task<void> step = action();
            co_await std::move(step);
        } catch (...) {
            failed = true;
        }
    }
    // With the screen gone there is no row to restore, no list to reload and no mutation to end,
    // but the caller still learns how the backend call went.
    if (!controller || controller->disposed) co_return !failed;
    if (!failed) {
        controller->endMutation();
        // Runs before the reload, so a selection released or a row dismissed here is already
        // settled when the fresh list arrives.
        if (afterSuccess) afterSuccess();
        bool refreshed = true;
        try {
            Task<void> refresh = controller->refreshAfterMutation();
            co_await std::move(refresh);
        } catch (...) {
            refreshed = false;
        }
        // A reload can fail by throwing or by leaving an error on the controller, so both are
        // looked at. Either way the change itself was made, which is why the text speaks of the
        // refresh and the result stays true. The controller is tested again because it may have
        // gone during the reload.
        const bool degraded = !refreshed || (controller && (controller->inboxError || controller->controlsError));
        tell(prompts, context, degraded ? action_texts::refreshFailed : successMessage);
        co_return true;
    }
    // The saved row goes back before the mutation ends. Actions without an early row change have
    // nothing saved and skip this.
    if (saved) controller->restoreConversation(*saved);
    controller->endMutation();
    // Asked for by assign, release and label writes, which have no early row change to undo. An
    // error of this reload is swallowed, since the user is told of the failure just below anyway.
    if (refreshOnFailure) {
        try {
            Task<void> refresh = controller->refreshAfterMutation();
            co_await std::move(refresh);
        } catch (...) {
        }
    }
    tell(prompts, context, action_texts::failed);
    co_return false;
}

// Filled prompt by prompt, so a caller can replace one dialog and keep the defaults for the
// others.
KavelinMatureActionPrompts withDefaults(KavelinMatureActionPrompts prompts) {
    const KavelinMatureActionPrompts defaults = kavelinMatureDefaultActionPrompts();
    if (!prompts.confirm) prompts.confirm = defaults.confirm;
    if (!prompts.pickAgent) prompts.pickAgent = defaults.pickAgent;
    if (!prompts.editLabels) prompts.editLabels = defaults.editLabels;
    if (!prompts.filterLabels) prompts.filterLabels = defaults.filterLabels;
    if (!prompts.notify) prompts.notify = defaults.notify;
    return prompts;
}

// The controllers whose completion of a conversation is running.
QHash<const KavelinMatureWorkspaceController *, QSet<QString>> &completionsInProgress() {
    // Keyed by controller address, with the ids of the conversations being completed. There is no
    // lock, so it must be used from one thread. CompletionMark takes the entries out again.
    static QHash<const KavelinMatureWorkspaceController *, QSet<QString>> running;
    return running;
}

} // namespace mature_actions

KavelinMatureActionPrompts kavelinMatureDefaultActionPrompts() {
    KavelinMatureActionPrompts prompts;
    prompts.confirm = [](QWidget *context, QString title, QString body, QString confirmLabel) {
        return showKavelinMatureConfirmDialog(context, std::move(title), std::move(body), std::move(confirmLabel));
    };
    prompts.pickAgent = [](QWidget *context, QList<KavelinSupportAgent> agents) {
        return showKavelinMatureAgentPicker(context, std::move(agents));
    };
    prompts.editLabels = [](QWidget *context, QList<KavelinWorkspaceLabel> labels, QStringList selected,
                            std::function<Task<void>(QStringList)> save,
                            std::function<Task<std::optional<KavelinWorkspaceLabel>>(QWidget *)> create) {
        return showKavelinMatureLabelPicker(context, std::move(labels), std::move(selected), std::move(save),
                                            std::move(create));
    };
    prompts.filterLabels = [](QWidget *context, QList<KavelinWorkspaceLabel> labels, QStringList selected) {
        return showKavelinMatureLabelFilter(context, std::move(labels), std::move(selected));
    };
    prompts.notify = [](const QWidget *context, QString message) { showKavelinMatureNotice(context, message); };
    return prompts;
}

KavelinMatureActionRunner::KavelinMatureActionRunner(KavelinMatureWorkspaceController *controller,
                                                     KavelinMatureActionPrompts prompts)
    : _controller(controller), _prompts(std::move(prompts)) {}

// The key is the controller's address in hexadecimal: a controller at 0x7f10 gives
// "workspace-controller:7f10". All changes made through one controller therefore name the same
// lane, whichever conversation they touch.
QString KavelinMatureActionRunner::laneKey(const KavelinMatureWorkspaceController *controller) {
    return QStringLiteral("workspace-controller:") + QString::number(quintptr(controller), 16);
}

// Passes the change to the mutation lane as a closure that holds copies of everything, the prompts
// included, and not this runner, so the change does not depend on the runner once it is handed
// over.
Task<bool> KavelinMatureActionRunner::mutate(QPointer<QWidget> context, std::function<Task<void>()> action,
                                             QString successMessage, Optimistic optimistic,
                                             std::function<void()> afterSuccess, bool refreshOnFailure) {
    mature_actions::Controller controller = _controller;
    if (!controller || controller->disposed) co_return false;
    const QString lane = laneKey(controller.data());
    const QString revisionKey = controller->workspaceId();
    KavelinMatureActionPrompts prompts = _prompts;
    std::function<Task<bool>()> change = [controller, context, action, successMessage, optimistic, afterSuccess,
                                          refreshOnFailure, prompts]() {
        return mature_actions::runMutation(controller, context, action, successMessage, optimistic, afterSuccess,
                                           refreshOnFailure, prompts);
    };
    const bool ok = co_await message::ConversationMutationLane::instance().run<bool>(lane, revisionKey, std::move(change));
    co_return ok;
}

// Asks first, then runs mutate() without a reload on failure. It answers false without calling the
// action when there is no confirm prompt, when the user declines, or when the calling widget is
// gone by the time of the answer.
Task<bool> KavelinMatureActionRunner::confirmedMutation(QPointer<QWidget> context, std::function<Task<void>()> action,
                                                        QString successMessage, QString title, QString body,
                                                        QString confirmLabel, Optimistic optimistic,
                                                        std::function<void()> afterSuccess) {
    if (!_prompts.confirm) co_return false;
    Task<bool> asked = _prompts.confirm(context.data(), std::move(title), std::move(body), std::move(confirmLabel));
    const bool yes = co_await std::move(asked);
    if (!yes || !context) co_return false;
    Task<bool> run = mutate(context, std::move(action), std::move(successMessage), std::move(optimistic),
                            std::move(afterSuccess), false);
    const bool ok = co_await std::move(run);
    co_return ok;
}

namespace kavelin_optimistic {

// Returns the answer of updateConversation, which runMutation keeps as the row to restore when
// this kind of change is made early. callTake and callAssign use it after the backend call instead
// and ignore the result.
std::optional<KavelinWorkspaceInboxItem> assign(KavelinMatureWorkspaceController &controller, const QString &conversationId,
                                                const KavelinSupportAgent &agent, bool isCurrentActor,
                                                bool preserveSelected) {
    const Instant now = controller.clock().now();
    return controller.updateConversation(
        conversationId,
        [&](const KavelinWorkspaceConversation &c) {
            return c.copyWith([&](KavelinWorkspaceConversationFields &f) {
                f.assignedToMemberId = mature_actions::nonBlank(agent.memberId);
                f.assignedAgentId = mature_actions::nonBlank(agent.agentId);
                f.assignedProfileId = mature_actions::nonBlank(agent.profileId);
                f.assignedDisplayName = mature_actions::nonBlank(agent.displayName);
                f.assignedBadgeText = mature_actions::nonBlank(agent.badgeText);
                f.assignedColorHex = mature_actions::nonBlank(agent.badgeColor);
                f.assignedAt = now;
                // A take passes isCurrentActor as true. For an assignment the row decides: with
                // requesterAgentId "a7" and agent "a7" the conversation is mine, while an unset
                // requester gives false.
                f.isAssignedToMe = isCurrentActor || (f.requesterAgentId && *f.requesterAgentId == agent.agentId);
            });
        },
        preserveSelected);
}

// Clears each field that assign() writes, so no name, badge or time of the former agent stays on
// the row.
std::optional<KavelinWorkspaceInboxItem> unassign(KavelinMatureWorkspaceController &controller, const QString &conversationId) {
    return controller.updateConversation(conversationId, [](const KavelinWorkspaceConversation &c) {
        return c.copyWith([](KavelinWorkspaceConversationFields &f) {
            f.assignedToMemberId.reset();
            f.assignedAgentId.reset();
            f.assignedProfileId.reset();
            f.assignedDisplayName.reset();
            f.assignedBadgeText.reset();
            f.assignedColorHex.reset();
            f.assignedAt.reset();
            f.isAssignedToMe = false;
        });
    });
}

std::optional<KavelinWorkspaceInboxItem> toggleBlacklisted(KavelinMatureWorkspaceController &controller,
                                                           const QString &conversationId) {
    return controller.updateConversation(conversationId, [](const KavelinWorkspaceConversation &c) {
        return c.copyWith([](KavelinWorkspaceConversationFields &f) { f.isBlacklisted = !f.isBlacklisted; });
    });
}

std::optional<KavelinWorkspaceInboxItem> toggleBlocked(KavelinMatureWorkspaceController &controller, const QString &conversationId) {
    return controller.updateConversation(conversationId, [](const KavelinWorkspaceConversation &c) {
        return c.copyWith([](KavelinWorkspaceConversationFields &f) {
            f.isBlocked = !f.isBlocked;
            // The flag was flipped on the line above, so this tests the new state: blocking writes
            // a reason, unblocking removes it.
            if (f.isBlocked) f.blockedReason = QStringLiteral("workspace_action");
            else f.blockedReason.reset();
        });
    });
}

std::optional<KavelinWorkspaceInboxItem> toggleArchived(KavelinMatureWorkspaceController &controller, const QString &conversationId) {
    return controller.updateConversation(conversationId, [](const KavelinWorkspaceConversation &c) {
        return c.copyWith([](KavelinWorkspaceConversationFields &f) { f.isArchived = !f.isArchived; });
    });
}

std::optional<KavelinWorkspaceInboxItem> setUnread(KavelinMatureWorkspaceController &controller, const QString &conversationId,
                                                   bool unread) {
    return controller.updateConversation(conversationId, [unread](const KavelinWorkspaceConversation &c) {
        return c.copyWith([unread](KavelinWorkspaceConversationFields &f) {
            // Marking unread keeps a larger count: 5 stays 5, and 0 becomes 1 so that the row
            // shows as unread. Marking read gives 0.
            f.unreadCount = unread ? std::max<qint64>(f.unreadCount, 1) : 0;
        });
    });
}

} // namespace kavelin_optimistic

namespace mature_actions {

// An empty list here means that the workspace owns no label; the function itself does not answer
// none. An error of the service passes through to the dialog's reader, which records the failure.
Task<std::optional<QList<KavelinWorkspaceLabel>>> readWorkspaceLabels(std::shared_ptr<KavelinWorkspaceActionsService> service,
                                                                      QString workspaceId) {
    const QList<KavelinWorkspaceLabel> all = co_await service->labelsList(workspaceId);
    QList<KavelinWorkspaceLabel> owned;
    for (const KavelinWorkspaceLabel &label : all)
        if (label.isWorkspaceOwned()) owned << label;
    co_return owned;
}

// The screen's label filter: counts and labels read for the controller's workspace, "Options"
// opening the workspace labels manager over the dialog's caller.
KavelinMatureLabelFilterSources labelFilterSources(Controller controller, std::shared_ptr<KavelinWorkspaceActionsService> service,
                                                   QPointer<QWidget> context) {
    // The workspace is fixed when the dialog opens, so labels and counts keep coming from the same
    // one. With a blank id no "Options" source is set, and the dialog then leaves that button out.
    const QString workspaceId = controller ? controller->workspaceId() : QString();
    KavelinMatureLabelFilterSources sources;
    sources.counts = [service, workspaceId]() { return service->labelCounts(workspaceId); };
    sources.labels = [service, workspaceId]() { return readWorkspaceLabels(service, workspaceId); };
    if (!workspaceId.trimmed().isEmpty())
        sources.options = [context, workspaceId, controller]() {
            return manageKavelinMatureWorkspaceLabels(context, workspaceId, controller);
        };
    return sources;
}

} // namespace mature_actions

// Fills in whatever the caller left out. The order matters: the service must exist before the
// label filter below copies it.
KavelinMatureActionCoordinator::KavelinMatureActionCoordinator(Inputs inputs)
    : _controller(inputs.controller), _service(std::move(inputs.service)), _queueDelayForm(std::move(inputs.queueDelayForm)),
      _queueDelayFollowUp(std::move(inputs.queueDelayFollowUp)) {
    // Captures a copy of the weak controller and not this object, so copies of the coordinator can
    // use the form on their own. The workspace is read when the form is made, not here.
    if (!_queueDelayForm)
        _queueDelayForm = [controller = _controller](QWidget *context, const KavelinWorkspaceInboxItem &item) {
            return kavelinMatureQueueDelayForm(context, controller ? controller->workspaceId() : QString(), item);
        };
    if (!_queueDelayFollowUp)
        _queueDelayFollowUp = openKavelinQueueDelayFollowUp;
    if (!_service) _service = std::make_shared<KavelinWorkspaceActionsService>();
    // Must be noted before withDefaults(), which fills in the plain label filter and would hide
    // that the caller gave none. In that case the dialog with counts and options replaces it.
    const bool defaultFilter = !inputs.prompts.filterLabels;
    _prompts = mature_actions::withDefaults(std::move(inputs.prompts));
    if (defaultFilter) {
        mature_actions::Controller controller = _controller;
        const std::shared_ptr<KavelinWorkspaceActionsService> service = _service;
        _prompts.filterLabels = [controller, service](QWidget *context, QList<KavelinWorkspaceLabel> labels,
                                                      QStringList selected) {
            return showKavelinMatureLabelFilterDialog(
                context, std::move(labels), std::move(selected),
                mature_actions::labelFilterSources(controller, service, QPointer<QWidget>(context)));
        };
    }
}

// True means refused: the user has been told and the caller must stop.
bool KavelinMatureActionCoordinator::denyForeign(QPointer<QWidget> context, const KavelinWorkspaceInboxItem &item) const {
    if (!KavelinConfidentialComposerSection::isForeign(item)) return false;
    mature_actions::tell(_prompts, context, action_texts::foreign);
    return true;
}

namespace mature_lifecycle {

using Action = KavelinMatureLifecycleAction;

// What one run of an action works on, fixed when it starts.
struct Target {
    std::shared_ptr<KavelinWorkspaceActionsService> service;
    // Weak, because the screen may close while the backend call runs; the call then finishes
    // without touching a row.
    mature_actions::Controller controller;
    QString workspaceId;
    QString id;
    bool on = false;                          // the state the action flips, as the row had it
    std::optional<KavelinSupportAgent> agent; // the agent picked for an assignment
};

// The backend calls. Coroutines, so the target lives in their frame until the call is over.
Task<void> callTake(Target t) {
    // The backend names the agent who took the conversation, so the row can change only after the
    // answer. That is why the table gives this action no early row change.
    const KavelinSupportAgent agent = co_await t.service->takeConversation(t.workspaceId, t.id);
    if (t.controller && !t.controller->disposed) kavelin_optimistic::assign(*t.controller, t.id, agent, true);
}
Task<void> callAssign(Target t) {
    // run() stops when no agent was picked, so the value is present here.
    const KavelinSupportAgent agent = *t.agent;
    // The service does not order its arguments alike: here the agent comes first and the workspace
    // last, while takeConversation starts with the workspace. Check the order when adding a call.
    co_await t.service->assignConversation(agent.agentId, t.id, mature_actions::nonBlank(agent.profileId), t.workspaceId);
    if (t.controller && !t.controller->disposed) kavelin_optimistic::assign(*t.controller, t.id, agent, false, true);
}
Task<void> callRelease(Target t) {
    co_await t.service->unassignConversation(t.workspaceId, t.id);
    // The agent leaves the row only once the backend has accepted, so a failed release has nothing
    // to undo.
    if (t.controller && !t.controller->disposed) kavelin_optimistic::unassign(*t.controller, t.id);
}
Task<void> callMarkRead(Target t) { co_await t.service->setConversationUnread(t.id, false, t.workspaceId); }
Task<void> callMarkUnread(Target t) { co_await t.service->setConversationUnread(t.id, true, t.workspaceId); }
Task<void> callBlacklist(Target t) {
    // Goes by the state captured at the start and not by the row, which the early change has
    // already flipped by now. The block and archive calls work the same way.
    if (t.on) co_await t.service->blacklistRemove(t.workspaceId, t.id);
    else co_await t.service->blacklistAdd(t.workspaceId, t.id);
}
Task<void> callBlock(Target t) {
    if (t.on) co_await t.service->unblockWhatsappNumber(t.workspaceId, t.id);
    else co_await t.service->blockWhatsappNumber(t.workspaceId, t.id);
}
Task<void> callPurge(Target t) { co_await t.service->purgeConversationCache(t.workspaceId, t.id); }
Task<void> callArchive(Target t) {
    if (t.on) co_await t.service->unarchiveConversation(t.workspaceId, t.id);
    else co_await t.service->archiveConversation(t.workspaceId, t.id);
}
Task<void> callDeleteRequest(Target t) { co_await t.service->deleteConversationRequest(t.id, t.workspaceId); }
// Archives without looking at the captured state, because the table gives this action no state to
// read.
Task<void> callFinish(Target t) { co_await t.service->archiveConversation(t.workspaceId, t.id); }

// The row changes made before the call.
using Change = std::optional<KavelinWorkspaceInboxItem> (*)(KavelinMatureWorkspaceController &, const QString &id);
// These two bind the flag, so that setUnread fits the plain function pointer the table stores.
std::optional<KavelinWorkspaceInboxItem> showRead(KavelinMatureWorkspaceController &c, const QString &id) {
    return kavelin_optimistic::setUnread(c, id, false);
}
std::optional<KavelinWorkspaceInboxItem> showUnread(KavelinMatureWorkspaceController &c, const QString &id) {
    return kavelin_optimistic::setUnread(c, id, true);
}

// What follows a success, before the reload.
using After = void (*)(KavelinMatureWorkspaceController &, const QString &id);
void releaseSelection(KavelinMatureWorkspaceController &c, const QString &id) { c.releaseConversationSelection(id); }
void dismiss(KavelinMatureWorkspaceController &c, const QString &id) { c.dismissConversation(id); }

bool archivedOf(const KavelinWorkspaceConversation &c) { return c->isArchived; }
bool blacklistedOf(const KavelinWorkspaceConversation &c) { return c->isBlacklisted; }
bool blockedOf(const KavelinWorkspaceConversation &c) { return c->isBlocked; }

// One action: its call and row change, its texts (two when it flips a state: [off, on]), the
// confirmation it asks first (none when the title is empty).
struct Entry {
    // An entry needs at least the action, its call and its success texts; a null pointer or a
    // false flag elsewhere means that the step is skipped.
    Action action;
    Task<void> (*call)(Target);
    Change optimistic = nullptr;
    After after = nullptr;
    bool (*state)(const KavelinWorkspaceConversation &) = nullptr;
    bool refuseForeign = false;
    bool picksAgent = false;
    bool refreshOnFailure = false;
    // Indexed by Target::on, where false is 0 and true is 1. An archived row (on is true)
    // therefore reports "Conversation restaurée.".
    std::array<QString, 2> success;
    std::array<QString, 2> confirmTitle = {};
    QString confirmBody = action_texts::defaultBody;
    QString confirmLabel = QStringLiteral("Confirmer");
};

// Built once at first use and not changed afterwards, so run() can keep a reference to an entry
// across its waits.
const std::vector<Entry> &entries() {
    static const std::vector<Entry> table = [] {
        std::vector<Entry> t;
        // For actions that flip no state: both slots hold the same text, so the index does not
        // matter.
        const auto one = [](const QString &text) { return std::array<QString, 2>{text, text}; };
        t.push_back({.action = Action::take, .call = callTake, .success = one(QStringLiteral("Conversation prise en charge."))});
        t.push_back({.action = Action::assign,
                     .call = callAssign,
                     .picksAgent = true,
                     .refreshOnFailure = true,
                     .success = one(QStringLiteral("Conversation assignée."))});
        t.push_back({.action = Action::release,
                     .call = callRelease,
                     .refreshOnFailure = true,
                     .success = one(QStringLiteral("Assignation libérée."))});
        t.push_back({.action = Action::markRead,
                     .call = callMarkRead,
                     .optimistic = showRead,
                     .success = one(QStringLiteral("Conversation marquée lue."))});
        t.push_back({.action = Action::markUnread,
                     .call = callMarkUnread,
                     .optimistic = showUnread,
                     .success = one(QStringLiteral("Conversation marquée non lue."))});
        // The first text of each pair is for a number not yet on the list, the second for one
        // already there.
        t.push_back({.action = Action::blacklist,
                     .call = callBlacklist,
                     .optimistic = kavelin_optimistic::toggleBlacklisted,
                     .state = blacklistedOf,
                     .refuseForeign = true,
                     .success = {QStringLiteral("Numéro ajouté à la liste noire."),
                                 QStringLiteral("Numéro retiré de la liste noire.")},
                     .confirmTitle = {QStringLiteral("Ajouter à la liste noire ?"),
                                      QStringLiteral("Retirer de la liste noire ?")}});
        t.push_back({.action = Action::block,
                     .call = callBlock,
                     .optimistic = kavelin_optimistic::toggleBlocked,
                     .state = blockedOf,
                     .refuseForeign = true,
                     .success = {QStringLiteral("Numéro bloqué."), QStringLiteral("Numéro débloqué.")},
                     .confirmTitle = {QStringLiteral("Bloquer ce numéro WhatsApp ?"),
                                      QStringLiteral("Débloquer ce numéro ?")}});
        t.push_back({.action = Action::purge, .call = callPurge, .success = one(QStringLiteral("Cache de la conversation purgé."))});
        t.push_back({.action = Action::archive,
                     .call = callArchive,
                     .optimistic = kavelin_optimistic::toggleArchived,
                     .after = releaseSelection,
                     .state = archivedOf,
                     .success = {QStringLiteral("Conversation archivée."), QStringLiteral("Conversation restaurée.")},
                     .confirmTitle = {QStringLiteral("Archiver la conversation ?"),
                                      QStringLiteral("Restaurer la conversation ?")}});
        // The row is not touched early; it is dismissed only after the backend agrees, so a failed
        // deletion leaves the list as it was.
        t.push_back({.action = Action::deleteRequest,
                     .call = callDeleteRequest,
                     .after = dismiss,
                     .success = one(QStringLiteral("Conversation supprimée.")),
                     .confirmTitle = one(QStringLiteral("Supprimer la conversation ?")),
                     .confirmBody = QStringLiteral("La conversation sera retirée de ce workspace. Elle pourra réapparaître "
                                                   "si elle reçoit un nouveau message."),
                     .confirmLabel = QStringLiteral("Supprimer")});
        // Asks for no confirmation, unlike archive, and has a single success text because it goes
        // one way.
        t.push_back({.action = Action::finishDirectly,
                     .call = callFinish,
                     .optimistic = kavelin_optimistic::toggleArchived,
                     .after = releaseSelection,
                     .success = one(QStringLiteral("Conversation terminée."))});
        return t;
    }();
    return table;
}

// Each action passed to run() needs an entry in the table; an enum value added without one stops
// at the assertion in debug builds.
const Entry &entryOf(Action action) {
    for (const Entry &entry : entries())
        if (entry.action == action) return entry;
    Q_ASSERT(false);
    return entries().front();
}

} // namespace mature_lifecycle

// The common path of the table's actions: refuse a foreign row, pick an agent, confirm, then
// mutate. The prompts and the runner are read from this object after waits, so the coordinator
// must outlive the run.
Task<void> KavelinMatureActionCoordinator::run(KavelinMatureLifecycleAction action, QPointer<QWidget> context,
                                               KavelinWorkspaceInboxItem item) {
    const mature_lifecycle::Entry &entry = mature_lifecycle::entryOf(action);
    mature_actions::Controller controller = _controller;
    if (!controller) co_return;
    if (entry.refuseForeign && denyForeign(context, item)) co_return;
    mature_lifecycle::Target target;
    target.service = _service;
    target.controller = controller;
    target.id = item.conversation->id;
    // An action without a state reader leaves this false, and so uses slot 0 of its texts.
    target.on = entry.state && entry.state(item.conversation);
    if (entry.picksAgent) {
        if (!_prompts.pickAgent) co_return;
        QList<KavelinSupportAgent> agents;
        // Only selectable agents reach the picker; the others stay on the controller's list.
        for (const KavelinSupportAgent &agent : controller->agents)
            if (agent.isSelectable()) agents << agent;
        Task<std::optional<KavelinSupportAgent>> picking =
            _prompts.pickAgent(context.data(), agents);
        const std::optional<KavelinSupportAgent> picked = co_await std::move(picking);
        target.agent = picked;
        // A cancelled pick, a closed caller or a disposed screen all end here without a notice,
        // before the backend is called.
        if (!target.agent || !context || !controller || controller->disposed) co_return;
    }
    // A blocked row has on as true and so asks "Débloquer ce numéro ?". An empty title means that
    // the action runs without asking.
    const QString &title = entry.confirmTitle[target.on];
    if (!title.isEmpty()) {
        // An action that must be confirmed is not run when there is nothing to ask with.
        if (!_prompts.confirm) co_return;
        Task<bool> asked = _prompts.confirm(context.data(), title, entry.confirmBody, entry.confirmLabel);
        const bool yes = co_await std::move(asked);
        if (!yes || !context || !controller || controller->disposed) co_return;
    }
    // Read after the prompts and then fixed in the target, so the call and its row change belong
    // to one workspace.
    target.workspaceId = controller->workspaceId();
    const auto call = entry.call;
    // The target is copied into the call's coroutine, which then owns its service and ids until it
    // ends, whatever happens to this frame.
    std::function<Task<void>()> change = [call, target]() { return call(target); };
    KavelinMatureActionRunner::Optimistic optimistic;
    if (const mature_lifecycle::Change apply = entry.optimistic)
        optimistic = [apply, controller, id = target.id]() -> std::optional<KavelinWorkspaceInboxItem> {
            if (!controller) return std::nullopt;
            return apply(*controller, id);
        };
    std::function<void()> afterSuccess;
    if (const mature_lifecycle::After after = entry.after)
        afterSuccess = [after, controller, id = target.id]() {
            if (controller) after(*controller, id);
        };
    // The result is not used further, since mutate() has already told the user how it went.
    Task<bool> running = runner().mutate(context, std::move(change), entry.success[target.on], std::move(optimistic),
                                         std::move(afterSuccess), entry.refreshOnFailure);
    co_await std::move(running);
}

// From here to finishDirectly the methods only choose the action; checks, prompts and order are
// those of run().
Task<void> KavelinMatureActionCoordinator::take(QPointer<QWidget> context, KavelinWorkspaceInboxItem item) {
    return run(KavelinMatureLifecycleAction::take, std::move(context), std::move(item));
}
Task<void> KavelinMatureActionCoordinator::assign(QPointer<QWidget> context, KavelinWorkspaceInboxItem item) {
    return run(KavelinMatureLifecycleAction::assign, std::move(context), std::move(item));
}
Task<void> KavelinMatureActionCoordinator::unassign(QPointer<QWidget> context, KavelinWorkspaceInboxItem item) {
    return run(KavelinMatureLifecycleAction::release, std::move(context), std::move(item));
}
Task<void> KavelinMatureActionCoordinator::setUnread(QPointer<QWidget> context, KavelinWorkspaceInboxItem item, bool unread) {
    return run(unread ? KavelinMatureLifecycleAction::markUnread : KavelinMatureLifecycleAction::markRead,
               std::move(context), std::move(item));
}
Task<void> KavelinMatureActionCoordinator::blacklist(QPointer<QWidget> context, KavelinWorkspaceInboxItem item) {
    return run(KavelinMatureLifecycleAction::blacklist, std::move(context), std::move(item));
}
Task<void> KavelinMatureActionCoordinator::block(QPointer<QWidget> context, KavelinWorkspaceInboxItem item) {
    return run(KavelinMatureLifecycleAction::block, std::move(context), std::move(item));
}
Task<void> KavelinMatureActionCoordinator::purgeConversation(QPointer<QWidget> context, KavelinWorkspaceInboxItem item) {
    return run(KavelinMatureLifecycleAction::purge, std::move(context), std::move(item));
}
Task<void> KavelinMatureActionCoordinator::archive(QPointer<QWidget> context, KavelinWorkspaceInboxItem item) {
    return run(KavelinMatureLifecycleAction::archive, std::move(context), std::move(item));
}
Task<void> KavelinMatureActionCoordinator::deleteRequest(QPointer<QWidget> context, KavelinWorkspaceInboxItem item) {
    return run(KavelinMatureLifecycleAction::deleteRequest, std::move(context), std::move(item));
}
Task<void> KavelinMatureActionCoordinator::finishDirectly(QPointer<QWidget> context, KavelinWorkspaceInboxItem item) {
    return run(KavelinMatureLifecycleAction::finishDirectly, std::move(context), std::move(item));
}

namespace mature_actions {

// Writes one label selection through the runner; refuses a change of the Queue Delay label.
Task<void> saveLabels(KavelinMatureActionRunner runner, Controller controller,
                      std::shared_ptr<KavelinWorkspaceActionsService> service, QPointer<QWidget> context, QString id,
                      QStringList current, QList<KavelinWorkspaceLabel> catalogue, QStringList ids) {
    // Compared with the selection the editor opened with, and refused before anything is sent. The
    // refusal is thrown to the editor that asked for the save.
    if (kavelinQueueDelayLabelMembershipChanged(current, catalogue, ids))
        throw workspace_actions::KavelinWorkspaceRuleRefusal(action_texts::queueDelayLabel);
    if (!controller) throw workspace_actions::KavelinWorkspaceStateError(QStringLiteral("LABEL_WRITE_UNCONFIRMED"));
    const QString workspaceId = controller->workspaceId();
    // The captures of a coroutine lambda live in the function object, not in its frame, so that
    // object must exist until the coroutine ends. runMutation ensures this by keeping the action
    // as its own parameter while it waits.
    std::function<Task<void>()> action = [service, controller, workspaceId, id, ids]() -> Task<void> {
        // The row is rebuilt from the labels the backend confirms, not from the ids that were
        // asked for.
        const QList<KavelinWorkspaceLabel> confirmed = co_await service->setConversationLabelsConfirmed(id, ids, workspaceId);
        if (!controller || controller->disposed) co_return;
        QList<KavelinConversationLabel> labels;
        for (const KavelinWorkspaceLabel &label : confirmed) {
            KavelinConversationLabel entry;
            entry.id = label.id;
            entry.name = label.name;
            // An empty colour stays unset instead of being stored as an empty text.
            if (!label.color.isEmpty()) entry.color = label.color;
            labels << entry;
        }
        controller->updateConversation(
            id,
            [&](const KavelinWorkspaceConversation &c) {
                return c.copyWith([&](KavelinWorkspaceConversationFields &f) { f.labels = labels; });
            },
            true);
    };
    // No early row change, so a failure asks for a reload in its place.
    Task<bool> run = runner.mutate(context, std::move(action), QStringLiteral("Étiquettes mises à jour."), {}, {}, true);
    const bool ok = co_await std::move(run);
    // mutate() reports failure as false; turning that into an exception lets the editor see that
    // its save did not go through.
    if (!ok) throw workspace_actions::KavelinWorkspaceStateError(QStringLiteral("LABEL_WRITE_UNCONFIRMED"));
}

// The open-editor mark lives on the screen controller itself, so that it goes with it: a
// controller made later at the same address starts without it.
const char *const kLabelEditorOpen = "kavelinLabelEditorOpen";

} // namespace mature_actions

// Opens the label editor with the conversation's labels ticked and hands it two closures: one
// writes a selection, the other creates a label. The writing happens inside the editor through the
// save closure, so its final answer is not needed here.
Task<void> KavelinMatureActionCoordinator::setLabels(QPointer<QWidget> context, KavelinWorkspaceInboxItem item) {
    mature_actions::Controller controller = _controller;
    if (!controller || !_prompts.editLabels) co_return;
    // One label editor per screen.
    if (controller->property(mature_actions::kLabelEditorOpen).toBool()) co_return;
    controller->setProperty(mature_actions::kLabelEditorOpen, true);
    const std::shared_ptr<KavelinWorkspaceActionsService> service = _service;
    const QString id = item.conversation->id;
    QStringList current;
    // Labels without a usable id cannot be ticked or sent back, so they are left out of the
    // starting selection.
    for (const KavelinConversationLabel &label : item.conversation->labels)
        if (label.id && !label.id->trimmed().isEmpty()) current << label.id->trimmed();
    QList<KavelinWorkspaceLabel> offered;
    // Offers the workspace's own labels plus those already on the conversation. With own labels a
    // and b and an outside label x on the row, the editor shows a, b and x, so x can still be seen
    // and unticked.
    for (const KavelinWorkspaceLabel &label : controller->labels)
        if (label.isWorkspaceOwned() || current.contains(label.id)) offered << label;
    // The whole list, and not just the offered labels, goes to the Queue Delay check in
    // saveLabels.
    const QList<KavelinWorkspaceLabel> catalogue = controller->labels;
    const KavelinMatureActionRunner labelRunner = runner();
    std::function<Task<void>(QStringList)> save = [labelRunner, controller, service, context, id, current,
                                                   catalogue](QStringList ids) {
        return mature_actions::saveLabels(labelRunner, controller, service, context, id, current, catalogue, std::move(ids));
    };
    std::function<Task<std::optional<KavelinWorkspaceLabel>>(QWidget *)> create = [controller, service](QWidget *from) {
        return createKavelinConversationLabel(from, controller, service);
    };
    // Errors are swallowed so that the line removing the open mark is reached; if one escaped, no
    // label editor could be opened again on this controller.
    try {
        Task<std::optional<QStringList>> editing =
            _prompts.editLabels(context.data(), offered, current, std::move(save), std::move(create));
        co_await std::move(editing);
    } catch (...) {
    }
    if (controller) controller->setProperty(mature_actions::kLabelEditorOpen, false);
}

// Asks for a name and colour, writes the label, reloads the controller's labels and looks the new
// one up there. A cancelled dialog or a closed screen gives none, while an error of the write or
// the reload goes to the caller.
Task<std::optional<KavelinWorkspaceLabel>> createKavelinConversationLabel(
    QPointer<QWidget> context, QPointer<KavelinMatureWorkspaceController> controller,
    std::shared_ptr<KavelinWorkspaceActionsService> service) {
    if (!context || !controller || !service) co_return std::nullopt;
    const std::optional<management::KavelinLabelEditResult> chosen = co_await management::showKavelinLabelEditDialog(
        context.data(), QString(), QStringLiteral("#22D3EE"), true);
    if (!chosen || !context || !controller) co_return std::nullopt;
    co_await service->labelUpsert(chosen->color, chosen->name, controller->workspaceId());
    if (!controller) co_return std::nullopt;
    // The new label has no id here until the controller's list is read again.
    co_await controller->refreshMeta();
    if (!controller) co_return std::nullopt;
    // Found by exact name among the workspace's own labels, the first match winning. When the
    // reloaded list has no such name the answer is none, although the write itself went through.
    for (const KavelinWorkspaceLabel &label : controller->labels)
        if (label.isWorkspaceOwned() && label.name == chosen->name) co_return label;
    co_return std::nullopt;
}

// Lets the user choose among the workspace's own labels and puts the choice into the controller's
// filters.
Task<void> KavelinMatureActionCoordinator::filterByLabel(QPointer<QWidget> context) {
    mature_actions::Controller controller = _controller;
    if (!controller || !_prompts.filterLabels) co_return;
    QList<KavelinWorkspaceLabel> offered;
    QSet<QString> offeredIds;
    for (const KavelinWorkspaceLabel &label : controller->labels)
        if (label.isWorkspaceOwned()) {
            offered << label;
            offeredIds.insert(label.id);
        }
    // Drops filter ids that are no longer offered: with a and b filtered but only b and c offered,
    // the dialog starts with b ticked.
    QStringList selected;
    for (const QString &id : controller->filters().selectedLabelIds())
        if (offeredIds.contains(id)) selected << id;
    Task<std::optional<QStringList>> picking = _prompts.filterLabels(context.data(), offered, selected);
    const std::optional<QStringList> chosen = co_await std::move(picking);
    // None means cancelled and leaves the filters alone. An empty list is a real choice and goes
    // on to setLabels below.
    if (!chosen || !context || !controller || controller->disposed) co_return;
    controller->filters().setLabels(*chosen);
}

Task<void> KavelinMatureActionCoordinator::queueDelay(QPointer<QWidget> context, KavelinWorkspaceInboxItem item) {
    if (denyForeign(context, item)) co_return;
    QPointer<KavelinMatureWorkspaceController> controller = _controller;
    // Copied before the wait, so the notice at the end does not read this object after it.
    const KavelinMatureActionPrompts prompts = _prompts;
    const KavelinQueueDelayForm form = _queueDelayForm(context.data(), item);
    const std::optional<bool> saved = co_await runKavelinMatureQueueDelay(controller, item, form, _queueDelayFollowUp);
    // Three outcomes: none ends without a notice, true reports the save, and false reports that
    // the follow-up was unavailable.
    if (!saved || !context) co_return;
    mature_actions::tell(prompts, context, *saved ? action_texts::queueDelaySaved : action_texts::queueDelayFollowUpUnavailable);
}

// Binds the caller, the workspace and the row now, and opens the dialog later when the returned
// form is called. Each opening gets its own repository.
KavelinQueueDelayForm kavelinMatureQueueDelayForm(QPointer<QWidget> context, QString workspaceId,
                                                  KavelinWorkspaceInboxItem item) {
    return [context, workspaceId, item](QString conversationId, std::function<void(const KavelinQueueDelayEntry &)> onSaved)
               -> Task<std::optional<KavelinQueueDelayFormResult>> {
        auto repository = std::make_shared<KavelinWorkspaceRelancesRepository>(workspaceId);
        return relance::launchQueueDelayDialog(context.data(), conversationId, kavelinMatureQueueDelaySeed(item),
                                               QStringLiteral("kavelin_workspace_mature_header"), repository, std::move(onSaved),
                                               nullptr, reserveKavelinQueueDelayTab);
    };
}

KavelinMatureConversationActions KavelinMatureActionCoordinator::conversationActions(QWidget *context) {
    // Copies of this coordinator live in the handlers, so a handler outlives nothing it needs.
    auto self = std::make_shared<KavelinMatureActionCoordinator>(*this);
    // Weak, so a handler kept longer than the widget sees null instead of a dangling pointer.
    QPointer<QWidget> where(context);
    using Handler = KavelinMatureConversationActions::Action KavelinMatureConversationActions::*;
    // Pairs each handler field with its table action. A new lifecycle action needs a line here as
    // well as an entry in entries(), otherwise its handler stays unset.
    static const std::pair<Handler, KavelinMatureLifecycleAction> lifecycleHandlers[] = {
        {&KavelinMatureConversationActions::take, KavelinMatureLifecycleAction::take},
        {&KavelinMatureConversationActions::assign, KavelinMatureLifecycleAction::assign},
        {&KavelinMatureConversationActions::unassign, KavelinMatureLifecycleAction::release},
        {&KavelinMatureConversationActions::markRead, KavelinMatureLifecycleAction::markRead},
        {&KavelinMatureConversationActions::markUnread, KavelinMatureLifecycleAction::markUnread},
        {&KavelinMatureConversationActions::archive, KavelinMatureLifecycleAction::archive},
        {&KavelinMatureConversationActions::finishDirectly, KavelinMatureLifecycleAction::finishDirectly},
        {&KavelinMatureConversationActions::block, KavelinMatureLifecycleAction::block},
        {&KavelinMatureConversationActions::blacklist, KavelinMatureLifecycleAction::blacklist},
        {&KavelinMatureConversationActions::deleteRequest, KavelinMatureLifecycleAction::deleteRequest},
        {&KavelinMatureConversationActions::purgeConversation, KavelinMatureLifecycleAction::purge},
    };
    KavelinMatureConversationActions actions;
    // The action is copied into a capture of its own, because the handler is called long after
    // this loop variable is gone.
    for (const auto &[handler, action] : lifecycleHandlers)
        actions.*handler = [self, where, action = action](KavelinWorkspaceInboxItem item) {
            return self->run(action, where, std::move(item));
        };
    actions.setLabels = [self, where](KavelinWorkspaceInboxItem item) { return self->setLabels(where, std::move(item)); };
    actions.queueDelay = [self, where](KavelinWorkspaceInboxItem item) { return self->queueDelay(where, std::move(item)); };
    return actions;
}

namespace mature_actions {

// Takes the conversation out of the running set when the completion ends, by return or by
// exception. The raw pointer serves only as a key and is not dereferenced, so the controller may
// already be gone. An emptied set is erased too, so a later controller at the same address starts
// afresh.
struct CompletionMark {
    const KavelinMatureWorkspaceController *controller;
    QString id;
    ~CompletionMark() {
        auto &running = completionsInProgress();
        auto it = running.find(controller);
        if (it == running.end()) return;
        it->remove(id);
        if (it->isEmpty()) running.erase(it);
    }
};

// Says whether the list now holds the saved conversation with a later last message. A saved time
// of 10:00 against a listed 10:05 gives true; equal times, an unset time or an unlisted
// conversation give false.
bool newerListed(const KavelinMatureWorkspaceController &controller, const KavelinWorkspaceInboxItem &saved) {
    for (const KavelinWorkspaceInboxItem &row : controller.items) {
        if (row.conversation->id != saved.conversation->id) continue;
        const std::optional<Instant> listed = row.conversation->lastMessageAt;
        const std::optional<Instant> before = saved.conversation->lastMessageAt;
        return listed && before && *before < *listed;
    }
    return false;
}

} // namespace mature_actions

// Waits until the labels manager is done, then reloads what depends on the labels. A failed meta
// reload is swallowed, while an error from the manager or from the list's own reload goes to the
// caller.
Task<void> manageKavelinMatureWorkspaceLabels(QPointer<QWidget> context, QString workspaceId,
                                              QPointer<KavelinMatureWorkspaceController> controller,
                                              std::function<Task<void>(QWidget *, QString)> manager) {
    if (!manager) manager = [](QWidget *where, QString id) { return message::showWorkspaceLabelsManager(where, std::move(id)); };
    Task<void> managing = manager(context.data(), workspaceId);
    co_await std::move(managing);
    // The catalog may have changed: the meta, no cached windows (their chips may name a changed
    // label) and a fresh list.
    const auto stillHere = [&]() { return controller && !controller->disposed && controller->workspaceId() == workspaceId; };
    // The screen may have closed or moved to another workspace while the manager was open;
    // reloading then would act on the wrong list. The same test is repeated after the meta for
    // that reason.
    if (!stillHere()) co_return;
    try {
        Task<void> meta = controller->refreshMeta();
        co_await std::move(meta);
    } catch (...) {
        // The list below still reloads; the meta's own failure shows on the screen.
    }
    if (!stillHere()) co_return;
    controller->repository().clearWorkspaceReads(workspaceId);
    Task<void> list = controller->load(true);
    co_await std::move(list);
}

// Completes a conversation outside the lane and without a notice: success returns, failure throws.
// A second call for the same conversation on the same controller returns at once while the first
// is still running, which does not mean that the completion succeeded.
Task<void> finishKavelinMatureConversation(QPointer<KavelinMatureWorkspaceController> controller, QString conversationId,
                                           QString workspaceId, std::shared_ptr<KavelinWorkspaceActionsService> service) {
    using workspace_inbox::KavelinWorkspaceStateError;
    if (!controller || controller->disposed || controller->workspaceId() != workspaceId.trimmed())
        throw KavelinWorkspaceStateError("KAVELIN_COMPLETION_SCOPE_INVALID");
    // This reference is used only up to the insert below, before any wait: another controller's
    // entry could move the hash's contents and leave it dangling.
    auto &running = mature_actions::completionsInProgress()[controller.data()];
    if (running.contains(conversationId)) co_return;
    running.insert(conversationId);
    // Created after the duplicate test, so a refused second call does not remove the mark of the
    // first one.
    mature_actions::CompletionMark mark{controller.data(), conversationId};
    // Kept to notice a change of user during the call: a row of the former session must not be
    // restored or reloaded into the new one.
    const QString sessionKey = controller->repository().sessionKey();
    controller->beginMutation();
    const std::optional<KavelinWorkspaceInboxItem> saved =
        controller->updateConversation(conversationId, [](const KavelinWorkspaceConversation &c) {
            return c.copyWith([](KavelinWorkspaceConversationFields &f) {
                f.unreadCount = 0;
                f.isArchived = true;
            });
        });
    std::exception_ptr failure;
    // When updateConversation gives no row there is nothing to complete, so the failure is set
    // without calling the backend.
    if (!saved || !controller || controller->disposed || controller->repository().sessionKey() != sessionKey) {
        failure = std::make_exception_ptr(KavelinWorkspaceStateError("KAVELIN_COMPLETION_CONVERSATION_INVALID"));
    } else {
        try {
            // The default service is made only when a call is really due.
            if (!service) service = std::make_shared<KavelinWorkspaceActionsService>();
            Json params{{"p_workspace_id", workspaceId.trimmed()}, {"p_conversation_id", conversationId}};
            Task<supabase::Answer> call = service->transport().invokeRpc(QStringLiteral("kavelin_workspace_finish_v1"), std::move(params));
            const supabase::Answer reply = co_await std::move(call);
            const json::View answer = reply.value;
            // Both parts are required: an answer with "ok" true but without the expected contract
            // version counts as not confirmed and puts the row back.
            const bool confirmed = answer["ok"].boolean() &&
                                   answer["contract_version"].string() == QLatin1String("kavelin_workspace_finish_v1");
            if (!confirmed) failure = std::make_exception_ptr(KavelinWorkspaceStateError("KAVELIN_COMPLETION_NOT_CONFIRMED"));
        } catch (...) {
            failure = std::current_exception();
        }
    }
    const bool alive = controller && !controller->disposed && controller->repository().sessionKey() == sessionKey;
    if (!failure) {
        // Ends the mutation even when the user has changed, to match beginMutation() above; only
        // the reload depends on the session.
        if (controller) controller->endMutation();
        if (alive) {
            // Not awaited: the caller hears of the success as soon as the backend confirms, and
            // the outcome of the reload does not reach it.
            Task<void> refresh = controller->refreshAfterMutation();
            Q_UNUSED(refresh);
        }
        co_return;
    }
    // The early change is undone unless the screen is gone, the user has changed or the list
    // already shows a later message; putting the saved row back in that last case would hide the
    // newer one.
    if (saved && alive && !mature_actions::newerListed(*controller, *saved)) controller->restoreConversation(*saved);
    if (controller) controller->endMutation();
    // Thrown last, once the row and the mutation are settled.
    std::rethrow_exception(failure);
}

} // namespace kavelin::mature_workspace

// The label filter dialog (kavelin_mature_action_dialogs.h).
#include "popups/kavelin_popups.h"
#include "labels/label_catalog_revision.h"
#include "theme/kavelin_theme_scope.h"
#include "widgets/qz_glass_button.h"
#include "widgets/qz_popup_surface.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

namespace kavelin::mature_workspace {

using namespace kavelin::widgets;

namespace mature_label_filter {

// One label of the filter: its colour mark, its name, its count and, when selected, a check.
class FilterRow final : public QAbstractButton {
public:
    // An empty colour is passed as none, which leaves the choice to kavelinLabelColor. The count
    // is part of the accessible name, as in "Support, 12", since the painted number is not a
    // widget that a screen reader could find.
    FilterRow(const KavelinWorkspaceLabel &label, QString count, bool selected, QWidget *parent)
        : QAbstractButton(parent), _colour(kavelinLabelColor(label.color.isEmpty() ? std::nullopt : std::optional(label.color))),
          _count(std::move(count)) {
        setObjectName(QStringLiteral("kavelin-label-filter-") + label.id);
        setText(label.name);
        // A click flips the button's own check first, but the content's selection is what counts:
        // toggle() updates it and rebuilds the rows from it.
        setCheckable(true);
        setChecked(selected);
        setAccessibleName(label.name + QStringLiteral(", ") + _count);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setFixedHeight(38);
    }
    QSize sizeHint() const override { return {320, 38}; }

protected:
    void paintEvent(QPaintEvent *) override {
        const theme::KavelinTheme &look = theme::kavelinThemeOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0, 1, 0, -1);
        // A ticked row is tinted with its label's colour at 14 %, a hovered one at 7 %; the tick
        // wins when both apply.
        if (isChecked() || underMouse()) {
            QColor fill = _colour;
            fill.setAlphaF(isChecked() ? 0.14 : 0.07);
            QPainterPath back;
            back.addRoundedRect(box, 10, 10);
            p.fillPath(back, fill);
        }
        // The label mark: a tag outline in the label's colour.
        const QRectF mark(box.left() + 10, box.center().y() - 7, 14, 14);
        QPainterPath tag;
        tag.moveTo(mark.left(), mark.top() + 3);
        tag.lineTo(mark.left() + 8, mark.top() + 3);
        tag.lineTo(mark.right(), mark.center().y());
        tag.lineTo(mark.left() + 8, mark.bottom() - 3);
        tag.lineTo(mark.left(), mark.bottom() - 3);
        tag.closeSubpath();
        p.setPen(QPen(_colour, 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawPath(tag);
        QFont f = font();
        f.setWeight(isChecked() ? QFont::DemiBold : QFont::Normal);
        p.setFont(f);
        const QFontMetrics metrics(f);
        // The space is shared out from the right. In a 320 px ticked row with a 20 px count text,
        // countWidth is 24 and the count starts at 320 - 10 - 20 - 24 = 266. The mark ends at 24,
        // so the name starts at 34 and is 266 - 24 - 16 = 226 wide, ending 6 px before the count.
        // Longer names are elided.
        const int checkWidth = isChecked() ? 20 : 0;
        const int countWidth = metrics.horizontalAdvance(_count) + 4;
        const QRectF countBox(box.right() - 10 - checkWidth - countWidth, box.top(), countWidth, box.height());
        const QRectF nameBox(mark.right() + 10, box.top(), countBox.left() - mark.right() - 16, box.height());
        p.setPen(look.scheme.onSurface);
        p.drawText(nameBox, Qt::AlignVCenter | Qt::AlignLeft, metrics.elidedText(text(), Qt::ElideRight, int(nameBox.width())));
        p.setPen(look.scheme.onSurfaceVariant);
        p.drawText(countBox, Qt::AlignVCenter | Qt::AlignRight, _count);
        if (isChecked()) {
            // The tick starts 4 px into the space kept for it, just after the count, and is 12 px
            // wide; in a 320 px row it runs from 294 to 306.
            const QPointF at(box.right() - 10 - checkWidth + 4, box.center().y());
            QPainterPath check;
            check.moveTo(at + QPointF(0, 0));
            check.lineTo(at + QPointF(4, 4));
            check.lineTo(at + QPointF(12, -5));
            p.setPen(QPen(_colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPath(check);
        }
    }

private:
    QColor _colour;
    QString _count;
};

QLabel *filterTitle(const QString &text) {
    auto *title = new QLabel(text);
    // Plain text keeps the label from reading its text as markup.
    title->setTextFormat(Qt::PlainText);
    QFont font = title->font();
    // A font sized in pixels reports a point size of -1, so adding 3 to it would be meaningless;
    // 13 points are used then.
    font.setPointSizeF(font.pointSizeF() > 0 ? font.pointSizeF() + 3 : 13);
    font.setBold(true);
    title->setFont(font);
    return title;
}

// Clears a layout that is about to be refilled. A rebuild can start from a click on one of these
// very widgets, so they are hidden now and deleted later; deleting them at once would destroy the
// sender in the middle of its signal. The layout item does not own its widget and can go
// immediately.
void emptyLayoutOf(QWidget *host) {
    if (QLayout *layout = host->layout())
        while (QLayoutItem *item = layout->takeAt(0)) {
            if (QWidget *widget = item->widget()) {
                widget->hide();
                widget->deleteLater();
            }
            delete item;
        }
}

} // namespace mature_label_filter

// Builds the fixed frame once: header, mode buttons, two empty hosts and footer. What varies goes
// into the hosts through rebuild(). The content works on its own copy of the selection, which
// leaves the dialog only with the applied signal.
KavelinMatureLabelFilterContent::KavelinMatureLabelFilterContent(QList<KavelinWorkspaceLabel> labels, QStringList selected,
                                                                 KavelinMatureLabelFilterSources sources, QWidget *parent)
    : QWidget(parent), _labels(std::move(labels)), _sources(std::move(sources)) {
    using namespace mature_label_filter;
    setObjectName(QStringLiteral("kavelin.labelFilter"));
    // Duplicates are dropped and the order kept, because going solo later keeps the first id.
    for (const QString &id : selected)
        if (!_selected.contains(id)) _selected << id;
    // Exactly one ticked label opens the dialog in solo mode; none or several open it in multiple
    // mode.
    _multiple = _selected.size() != 1;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);
    auto *header = new QHBoxLayout;
    header->addWidget(filterTitle(QStringLiteral("Filtrer par étiquette")), 1);
    if (_sources.options) {
        auto *options = new QzGlassButton(QStringLiteral("⚙ Options"), QzGlassButtonTone::surface);
        options->setObjectName(QStringLiteral("kavelin.labelFilter.options"));
        options->setToolTip(QStringLiteral("Gérer les étiquettes du workspace"));
        connect(options, &QAbstractButton::clicked, this, [this]() {
            Task<void> opening = openOptions();
            Q_UNUSED(opening);
        });
        header->addWidget(options);
    }
    auto *close = new QzGlassButton(QStringLiteral("✕"), QzGlassButtonTone::surface);
    close->setObjectName(QStringLiteral("kavelin.labelFilter.close"));
    close->setToolTip(QStringLiteral("Fermer"));
    close->setAccessibleName(QStringLiteral("Fermer"));
    connect(close, &QAbstractButton::clicked, this, &KavelinMatureLabelFilterContent::closed);
    header->addWidget(close);
    column->addLayout(header);
    auto *modes = new QHBoxLayout;
    _several = new QzGlassButton(QStringLiteral("∞ Multiple"), QzGlassButtonTone::surface);
    _several->setObjectName(QStringLiteral("kavelin.labelFilter.multiple"));
    _solo = new QzGlassButton(QStringLiteral("Solo"), QzGlassButtonTone::surface);
    _solo->setObjectName(QStringLiteral("kavelin.labelFilter.solo"));
    connect(_several, &QAbstractButton::clicked, this, [this]() { setMultiple(true); });
    connect(_solo, &QAbstractButton::clicked, this, [this]() { setMultiple(false); });
    modes->addWidget(_several);
    modes->addWidget(_solo);
    modes->addStretch();
    column->addLayout(modes);
    // The status line and the rows have hosts of their own, so rebuild() can empty them without
    // touching the buttons around them.
    _status = new QWidget(this);
    new QVBoxLayout(_status);
    _status->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_status);
    _rows = new QWidget(this);
    auto *rows = new QVBoxLayout(_rows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    column->addWidget(_rows);
    column->addStretch(1);
    auto *footer = new QHBoxLayout;
    auto *clear = new QzGlassButton(QStringLiteral("Tout désélectionner"), QzGlassButtonTone::surface);
    clear->setObjectName(QStringLiteral("kavelin.labelFilter.clear"));
    auto *apply = new QzGlassButton(QStringLiteral("✓ Appliquer"), QzGlassButtonTone::primary);
    apply->setObjectName(QStringLiteral("kavelin.labelFilter.apply"));
    connect(clear, &QAbstractButton::clicked, this, &KavelinMatureLabelFilterContent::clearAll);
    // The selection is read at the moment of the click, so it holds the last ticks.
    connect(apply, &QAbstractButton::clicked, this, [this]() { emit applied(_selected); });
    footer->addWidget(clear);
    footer->addStretch();
    footer->addWidget(apply);
    column->addLayout(footer);
    // A label renamed, recoloured or removed anywhere reads the dialog's lists again.
    connect(&message::LabelCatalogRevision::visual(), &message::LabelCatalogRevision::changed, this, [this]() {
        Task<void> again = refresh();
        Q_UNUSED(again);
    });
    // Comes last because rebuild() uses the mode buttons and both hosts, which must exist by then.
    rebuild();
}

// Going solo cuts a, b and c down to a. Going back to multiple does not bring the others back.
void KavelinMatureLabelFilterContent::setMultiple(bool multiple) {
    _multiple = multiple;
    if (!multiple && _selected.size() > 1) _selected = QStringList{_selected.first()};
    rebuild();
}

// In solo mode, ticking b while a is ticked leaves just b, and clicking the ticked label again
// leaves none. In multiple mode b is added after a.
void KavelinMatureLabelFilterContent::toggle(const QString &labelId) {
    if (_selected.contains(labelId)) {
        _selected.removeAll(labelId);
    } else {
        if (!_multiple) _selected.clear();
        _selected << labelId;
    }
    rebuild();
}

// Empties the choice inside the dialog; the inbox keeps its filter until the user applies.
void KavelinMatureLabelFilterContent::clearAll() {
    _selected.clear();
    rebuild();
}

// A dash means that no counts have been read yet. Once they have, a label absent from them counts
// as 0.
QString KavelinMatureLabelFilterContent::countText(const QString &labelId) const {
    if (!_counts) return QStringLiteral("—");
    return QString::number(_counts->value(labelId, 0));
}

// Hands over a weak pointer, so the coroutine can notice that the dialog was closed while it
// waited.
Task<void> KavelinMatureLabelFilterContent::refresh() {
    return runRefresh(QPointer<KavelinMatureLabelFilterContent>(this));
}

namespace mature_label_filter {

// One read of the labels; none when it failed or there is none.
Task<std::optional<QList<KavelinWorkspaceLabel>>> readFilterLabels(KavelinMatureLabelFilterSources sources, bool *failed) {
    std::optional<QList<KavelinWorkspaceLabel>> labels;
    // No source is not a failure: the flag stays untouched and the dialog keeps the labels it was
    // given.
    if (!sources.labels) co_return labels;
    try {
        Task<std::optional<QList<KavelinWorkspaceLabel>>> reading = sources.labels();
        labels = co_await std::move(reading);
    } catch (...) {
        *failed = true;
    }
    co_return labels;
}

// One read of the counts; none when it failed or there is no source.
Task<std::optional<QHash<QString, qint64>>> readFilterCounts(KavelinMatureLabelFilterSources sources, bool *failed) {
    std::optional<QHash<QString, qint64>> counts;
    if (!sources.counts) co_return counts;
    try {
        Task<QHash<QString, qint64>> counting = sources.counts();
        counts = co_await std::move(counting);
    } catch (...) {
        *failed = true;
    }
    co_return counts;
}

} // namespace mature_label_filter

// Reads the labels, then the counts, and redraws after each step. It reaches the dialog only
// through the weak pointer, tested again after each wait.
Task<void> KavelinMatureLabelFilterContent::runRefresh(QPointer<KavelinMatureLabelFilterContent> self) {
    if (!self) co_return;
    // Clearing the flag before the redraw takes the retry button away; the progress bar shows in
    // its place if no counts were ever read.
    self->_countsFailed = false;
    self->rebuild();
    // A copy, so the sources stay usable in this frame even when the dialog goes away during a
    // read.
    const KavelinMatureLabelFilterSources sources = self->_sources;
    auto failed = std::make_shared<bool>(false);
    Task<std::optional<QList<KavelinWorkspaceLabel>>> reading = mature_label_filter::readFilterLabels(sources, failed.get());
    std::optional<QList<KavelinWorkspaceLabel>> fresh = co_await std::move(reading);
    if (!self) co_return;
    if (fresh) {
        QSet<QString> known;
        for (const KavelinWorkspaceLabel &label : std::as_const(*fresh)) known.insert(label.id);
        self->_labels = std::move(*fresh);
        // Ticks on labels that no longer exist are removed, so they cannot be applied: with a and
        // b ticked and only b and c read, b stays ticked.
        self->_selected.removeIf([&known](const QString &id) { return !known.contains(id); });
        self->rebuild();
    }
    // After a failed label read the counts are not asked for. Earlier counts, if there are any,
    // stay on the rows next to the retry button.
    if (!*failed) {
        Task<std::optional<QHash<QString, qint64>>> counting = mature_label_filter::readFilterCounts(sources, failed.get());
        std::optional<QHash<QString, qint64>> counts = co_await std::move(counting);
        if (!self) co_return;
        if (counts) self->_counts = std::move(*counts);
    }
    // One flag serves both reads, so the retry button also appears when it was the labels that
    // failed.
    self->_countsFailed = *failed;
    self->rebuild();
}

// Opens the labels manager and reads the lists again afterwards, even if the manager threw,
// because labels may have changed before the error.
Task<void> KavelinMatureLabelFilterContent::openOptions() {
    QPointer<KavelinMatureLabelFilterContent> self(this);
    if (!_sources.options) co_return;
    // Copied out of the member: the dialog can be destroyed while the manager is open, and the
    // function being run must outlast it.
    const std::function<Task<void>()> options = _sources.options;
    try {
        Task<void> managing = options();
        co_await std::move(managing);
    } catch (...) {
    }
    if (!self) co_return;
    Task<void> again = self->refresh();
    co_await std::move(again);
}

// Draws the whole state anew from the mode, the selection, the labels and the counts. The methods
// that change one of these must therefore end with a call to it, or the screen keeps the old
// state.
void KavelinMatureLabelFilterContent::rebuild() {
    using namespace mature_label_filter;
    _several->setProperty("selected", _multiple);
    _solo->setProperty("selected", !_multiple);
    // Tells assistive tools which mode is active, which sighted users see from the button's tone.
    _several->setAccessibleDescription(_multiple ? QStringLiteral("sélectionné") : QString());
    _solo->setAccessibleDescription(_multiple ? QString() : QStringLiteral("sélectionné"));
    // The cast relies on the constructor having made both buttons as QzGlassButton; a change of
    // type there must be followed here.
    static_cast<QzGlassButton *>(_several)->setTone(_multiple ? QzGlassButtonTone::primary : QzGlassButtonTone::surface);
    static_cast<QzGlassButton *>(_solo)->setTone(_multiple ? QzGlassButtonTone::surface : QzGlassButtonTone::primary);
    emptyLayoutOf(_status);
    // A failure goes first, even when older counts are still shown. With no failure and no counts
    // yet a progress bar appears, and with counts the line stays empty.
    if (_countsFailed) {
        auto *retry = new QzGlassButton(QStringLiteral("⟳ Compteurs indisponibles — Réessayer"), QzGlassButtonTone::surface);
        retry->setObjectName(QStringLiteral("kavelin.labelFilter.retry"));
        connect(retry, &QAbstractButton::clicked, this, [this]() {
            Task<void> again = refresh();
            Q_UNUSED(again);
        });
        _status->layout()->addWidget(retry);
    } else if (!_counts) {
        auto *progress = new QProgressBar;
        progress->setObjectName(QStringLiteral("kavelin.labelFilter.progress"));
        // An empty range makes Qt show a busy bar, as the length of the read is not known.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedHeight(3);
        _status->layout()->addWidget(progress);
    }
    emptyLayoutOf(_rows);
    for (const KavelinWorkspaceLabel &label : std::as_const(_labels)) {
        auto *row = new FilterRow(label, countText(label.id), _selected.contains(label.id), _rows);
        // Copied for the click handler, because the list that holds the label may be replaced by a
        // refresh.
        const QString id = label.id;
        connect(row, &QAbstractButton::clicked, this, [this, id]() { toggle(id); });
        _rows->layout()->addWidget(row);
    }
    if (_labels.isEmpty()) {
        auto *none = new QLabel(QStringLiteral("Aucune étiquette workspace disponible."), _rows);
        none->setObjectName(QStringLiteral("kavelin.labelFilter.empty"));
        _rows->layout()->addWidget(none);
    }
}

// Shows the filter content in a popup and waits for its result: the chosen ids after an apply,
// none when it was closed in another way or when there is no calling widget.
Task<std::optional<QStringList>> showKavelinMatureLabelFilterDialog(QWidget *context, QList<KavelinWorkspaceLabel> labels,
                                                                    QStringList selected,
                                                                    KavelinMatureLabelFilterSources sources) {
    QPointer<QWidget> where(context);
    if (!where) co_return std::nullopt;
    // The lists are captured by value, so the builder does not depend on when the popup calls it.
    KavelinPopupBuilder builder = [labels, selected, sources](QWidget *) -> QWidget * {
        auto *content = new KavelinMatureLabelFilterContent(labels, selected, sources);
        auto *surface = new widgets::QzPopupSurface(content);
        surface->setMaxWidth(460);
        QObject::connect(content, &KavelinMatureLabelFilterContent::closed, surface,
                         [surface]() { closeKavelinPopup(surface); });
        // Applying closes the popup with the ids as its result, while the close button above
        // passes no result; the type test below tells the two apart.
        QObject::connect(content, &KavelinMatureLabelFilterContent::applied, surface,
                         [surface](const QStringList &ids) { closeKavelinPopup(surface, ids); });
        // Started while the popup is being built and not awaited, so the labels already known show
        // at once and fresh ones with their counts follow.
        Task<void> first = content->refresh();
        Q_UNUSED(first);
        return surface;
    };
    const QVariant result =
        co_await showKavelinDialog(where.data(), builder, KavelinDialogOptions{.barrierColor = QColor(0, 0, 0, 64)});
    // The test is on the type and not on the content, because an applied empty list is a valid
    // answer: it means no label filter, whereas none means cancelled.
    if (result.typeId() != QMetaType::QStringList) co_return std::nullopt;
    co_return result.toStringList();
}

} // namespace kavelin::mature_workspace
