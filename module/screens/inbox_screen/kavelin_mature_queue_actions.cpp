/*
 * Connects the inbox to the queue delay, pending payment and queue payment forms. Pure helpers
 * build or check labels, route procedure calls and pick texts; the coroutines open a form, wait
 * for the agent and then bring the outcome back into the inbox. Guarded pointers are tested again
 * after a wait before they are used, because the screen or the session can be gone by then. Label
 * changes on a row run between beginMutation and endMutation, with the end also reached when the
 * change throws.
 */
#include "inbox_screen/kavelin_mature_queue_actions.h"

#include "inbox_screen/kavelin_mature_notice_controller.h"
#include "inbox_screen/kavelin_mature_notice_scope.h"

#include "queue_forms/pending_payment_dialog.h"
#include "queue_delay/queue_delay_launcher.h"
#include "inbox_screen/kavelin_mature_notice_show.h"
#include "inbox_screen/kavelin_workspace_relances_repository.h"
#include "queue_forms/queue_form_navigation_scope.h"
#include "feedback/feedback_messenger.h"
#include "feedback/kavelin_feedback_root.h"
#include "feedback/snack_bar.h"
#include "inbox_screen/kavelin_mature_action_coordinator.h"
#include "inbox_screen/kavelin_mature_inbox_data.h"
#include "inbox_screen/kavelin_mature_workspace_controller.h"
#include "runtime/composition/composition_scope.h"
#include "runtime/diagnostics/debug_log.h"
#include "sso/kavelin_tovardine_handoff.h"
#include "app_services/supabase_ready.h"
#include "supabase/supabase_client.h"
#include "workspace_inbox/kavelin_workspace_inbox_repository.h"

#include <QHash>
#include <QSet>
#include <algorithm>

namespace kavelin::mature_workspace {

namespace queue_actions {

// Gives an empty text for a payload that is no object, a missing key or a value of another type,
// so a number is not converted and callers have one case to test.
QString textAt(const Json &map, const char *key) {
    if (!map.is_object() || !map.contains(key) || !map[key].is_string()) return QString();
    return json::string(map[key]).trimmed();
}

// Both the full name and the short form count, whatever the case or outer spaces: " QDL " passes,
// "queue-delay" does not.
bool isQdlName(const QString &name) {
    const QString folded = name.trimmed().toLower();
    return folded == QLatin1String("queue delay") || folded == QLatin1String("qdl");
}

// Operations that the route sends through the conversation action. Names are matched exactly, and
// this set is asked before the manual one, so a name standing in both would go this way.
const QSet<QString> &routedOperations() {
    static const QSet<QString> names{QStringLiteral("queue_delay_get_v1"), QStringLiteral("queue_delay_update_v1"),
                                     QStringLiteral("queue_delay_upsert_from_conversation_v1"),
                                     QStringLiteral("workspace_qdl_price_snapshot_v1"), QStringLiteral("workspace_qdl_products_v1")};
    return names;
}

const QSet<QString> &manualOperations() {
    static const QSet<QString> names{QStringLiteral("queue_delay_create_manual_v1"),
                                     QStringLiteral("workspace_qdl_price_snapshot_for_workspace_v1"),
                                     QStringLiteral("workspace_qdl_products_for_workspace_v1")};
    return names;
}

} // namespace queue_actions

// Builds a label map out of what the save returned, or none when no id is known or the payload
// names another label. A payload {"label_id": "7", "color_hex": "#aa0000"} with a blank labelId
// gives id 7, the name Queue Delay and that colour.
std::optional<Json> confirmedQueueDelayLabel(const QString &labelId, const Json &payload) {
    using namespace queue_actions;
    QString id = labelId.trimmed();
    if (id.isEmpty()) id = textAt(payload, "id");
    if (id.isEmpty()) id = textAt(payload, "label_id");
    const QString named = textAt(payload, "name");
    if (id.isEmpty() || (!named.isEmpty() && !isQdlName(named))) return std::nullopt;
    Json label = Json{{"id", id.toStdString()}, {"name", (named.isEmpty() ? QStringLiteral("Queue Delay") : named).toStdString()}};
    QString color = textAt(payload, "color");
    if (color.isEmpty()) color = textAt(payload, "color_hex");
    if (!color.isEmpty()) label["color"] = color.toStdString();
    return label;
}

// Puts the confirmed label at the end and takes out its predecessors. [VIP, qdl with id 3] and a
// confirmed id 7 give [VIP, Queue Delay with id 7]; without a usable label the list comes back as
// it was.
QList<KavelinConversationLabel> kavelinQdlLabels(const QList<KavelinConversationLabel> &labels, const QString &labelId,
                                                 const Json &payload) {
    const std::optional<Json> map = confirmedQueueDelayLabel(labelId, payload);
    if (!map) return labels;
    const KavelinConversationLabel label = KavelinConversationLabel::fromMap(*map);
    // The colour counts in the comparison when the payload carries a colour key; otherwise a
    // differing colour on the row is no reason to rebuild the list.
    const bool colourGiven = payload.is_object() && (payload.contains("color") || payload.contains("color_hex"));
    for (const KavelinConversationLabel &existing : labels)
        if (existing.id == label.id && existing.name == label.name && (!colourGiven || existing.color == label.color))
            return labels;
    QList<KavelinConversationLabel> out;
    // Dropped by id or by name, so a row does not keep two queue delay labels when the id has
    // changed.
    for (const KavelinConversationLabel &existing : labels)
        if (existing.id != label.id && !queue_actions::isQdlName(existing.name)) out.append(existing);
    out.append(label);
    return out;
}

// Lets the entry through unchanged or throws, so callers can use its ids afterwards without
// testing them again. Stricter than the label builder: here the payload must carry the name
// itself.
KavelinQueueDelayEntry requireConfirmedKavelinQdlEntry(const QString &conversationId, const KavelinQueueDelayEntry &entry,
                                                       const QString &workspaceId) {
    const QString workspace = workspaceId.trimmed();
    const Json &payload = entry.queueDelayLabelPayload;
    // The entry must belong to this workspace and this conversation, both compared after trimming.
    // The payload's workspace_id may be absent, but when present it must be a string equal to the
    // trimmed workspace, with no trimming of its own.
    const bool confirmed = !entry.id.trimmed().isEmpty() && entry.workspaceId.value_or(QString()).trimmed() == workspace &&
                           entry.conversationId.value_or(QString()).trimmed() == conversationId.trimmed() &&
                           !entry.queueDelayLabelId.value_or(QString()).trimmed().isEmpty() &&
                           queue_actions::isQdlName(queue_actions::textAt(payload, "name")) &&
                           (!payload.is_object() || !payload.contains("workspace_id") ||
                            (payload["workspace_id"].is_string() && json::string(payload["workspace_id"]) == workspace));
    if (!confirmed) throw KavelinQdlSaveContractException();
    return entry;
}

// Compared exactly, without trimming: an entry that is not active, was removed or has no
// conversation puts no label on the row.
bool kavelinQdlEntryLabelsRow(const KavelinQueueDelayEntry &entry, const QString &rowConversationId) {
    return entry.conversationId == rowConversationId && entry.status == QLatin1String("active") && !entry.removedAt;
}

// Wraps the known operations of one schema in a workspace action and passes other calls on as they
// are. relance / queue_delay_get_v1 with {"a": 1} becomes kavelin_workspace_qdl_action_v1 with
// that name as p_operation and {"a": 1} as p_payload.
KavelinQdlRpcCall kavelinWorkspaceQdlRoute(const QString &workspaceId, const QString &schema, const QString &function,
                                           const Json &params) {
    using namespace queue_actions;
    if (schema == QLatin1String("relance")) {
        const bool routed = routedOperations().contains(function);
        if (routed || manualOperations().contains(function)) {
            // Params that are no object become {}, so p_payload is an object in either case.
            const Json payload = params.is_object() ? params : Json::object();
            return {schema,
                    routed ? QStringLiteral("kavelin_workspace_qdl_action_v1") : QStringLiteral("kavelin_workspace_manual_qdl_action_v1"),
                    Json{{"p_workspace_id", workspaceId.trimmed().toStdString()},
                         {"p_operation", function.toStdString()},
                         {"p_payload", payload}}};
        }
    }
    return {schema, function, params};
}

QStringList kavelinQdlRecentIncomingTexts(const QList<KavelinWorkspaceMessage> &latestFirst, int limit) {
    // A limit of 0 becomes 1 and 9 becomes 5, so at least one text is looked for.
    const int wanted = std::clamp(limit, 1, 5);
    QStringList texts;
    for (const KavelinWorkspaceMessage &message : latestFirst) {
        // Anything not marked outbound counts as incoming, an unknown direction too; blank
        // messages are passed over below without using up the limit.
        if (message.direction.toLower() == QLatin1String("outbound")) continue;
        const QString text = message.copyText().value_or(QString()).trimmed();
        if (text.isEmpty()) continue;
        texts << text;
        if (texts.size() == wanted) break;
    }
    return texts;
}

QList<KavelinWorkspaceQuickAction> withPendingPaymentAction(const QList<KavelinWorkspaceQuickAction> &actions) {
    QList<KavelinWorkspaceQuickAction> out = actions;
    for (qsizetype i = 0; i < out.size(); ++i)
        if (out[i].code() == QLatin1String("ombrevo")) {
            // Shares the sort order of the action before it, so its place in the list is what
            // makes it follow. The loop stops after the first match, which keeps it to one
            // insertion even if the code occurs twice.
            out.insert(i + 1, KavelinWorkspaceQuickAction(QStringLiteral("pending_payments"),
                                                          QStringLiteral("Queue Form — Formulaires en attente"),
                                                          QStringLiteral("pending_payments"), out[i].sortOrder()));
            break;
        }
    return out;
}

// Needs a label named exactly Queue Payment among the confirmed ones and puts it at the end of the
// row's labels; a row label with the same id is replaced, not doubled.
QList<KavelinConversationLabel> mergeQueuePaymentLabels(const QList<KavelinConversationLabel> &rowLabels,
                                                        const Json &paymentWorkspaceLabels) {
    if (paymentWorkspaceLabels.is_array())
        for (const Json &map : paymentWorkspaceLabels)
            if (map.is_object() && map.contains("name") && map["name"].is_string() &&
                json::string(map["name"]) == QLatin1String("Queue Payment")) {
                const KavelinConversationLabel label = KavelinConversationLabel::fromMap(map);
                QList<KavelinConversationLabel> out;
                for (const KavelinConversationLabel &existing : rowLabels)
                    if (existing.id != label.id) out.append(existing);
                out.append(label);
                return out;
            }
    // Reached when the input is no array or has no such label: the row must not show a payment
    // that was not confirmed.
    throw std::runtime_error("QUEUE_PAYMENT_UNCONFIRMED");
}

void applyKavelinQdlSaved(KavelinMatureWorkspaceController &controller, const QString &conversationId,
                          const KavelinQueueDelayEntry &entry) {
    if (controller.disposed || !kavelinQdlEntryLabelsRow(entry, conversationId)) return;
    const QString labelId = entry.queueDelayLabelId.value_or(QString());
    const Json payload = entry.queueDelayLabelPayload;
    controller.beginMutation();
    try {
        controller.updateConversation(
            conversationId,
            [labelId, payload](const workspace_inbox::KavelinWorkspaceConversation &conversation) {
                const QList<KavelinConversationLabel> labels = kavelinQdlLabels(conversation->labels, labelId, payload);
                return conversation.copyWith([&labels](workspace_inbox::KavelinWorkspaceConversationFields &f) { f.labels = labels; });
            },
            true);
    } catch (...) {
        controller.endMutation();
        throw;
    }
    controller.endMutation();
}

// The answer has three states: none when there is no form, it was cancelled or the controller went
// away; true when the save needed no follow-up or the follow-up opened; false when the entry is
// saved but the follow-up did not open.
Task<std::optional<bool>> runKavelinMatureQueueDelay(QPointer<KavelinMatureWorkspaceController> controller,
                                                     KavelinWorkspaceInboxItem item, KavelinQueueDelayForm form,
                                                     KavelinQueueDelayFollowUp followUp) {
    if (!controller || controller->disposed || !form) co_return std::nullopt;
    const QString conversationId = item.conversation->id;
    // Copied before the form opens, because the follow-up needs it even when the controller dies
    // during the refresh.
    const QString workspaceId = controller->workspaceId();
    std::function<void(const KavelinQueueDelayEntry &)> onSaved = [controller, conversationId](const KavelinQueueDelayEntry &entry) {
        if (controller) applyKavelinQdlSaved(*controller, conversationId, entry);
    };
    const std::optional<KavelinQueueDelayFormResult> result = co_await form(conversationId, std::move(onSaved));
    if (!result || !controller || controller->disposed) co_return std::nullopt;
    try {
        co_await controller->refreshAfterMutation();
    } catch (...) {
        // The save stands: the list catches up at its next refresh.
    }
    if (!result->openFollowUp) co_return true;
    if (!followUp) co_return false;
    const bool opened = co_await followUp(workspaceId, result->entry.id, result->reservedTab);
    co_return opened;
}

Task<void> selectWorkspaceQueueFormConversation(QPointer<KavelinMatureWorkspaceController> controller,
                                                QString conversationId, std::function<bool()> isCurrent) {
    if (!controller) co_return;
    const QString session = controller->repository().sessionKey();
    // A change of session during the read means the answer belongs to the earlier one, so it is
    // dropped without an error.
    const auto stillCurrent = [&]() {
        return controller && !controller->disposed && (!isCurrent || isCurrent()) &&
               controller->repository().sessionKey() == session;
    };
    if (!stillCurrent()) co_return;
    const std::optional<KavelinWorkspaceInboxItem> item =
        co_await controller->repository().getInboxItem(controller->workspaceId(), conversationId, true);
    if (!stillCurrent()) co_return;
    // A conversation that cannot be found is an error for the caller, unlike a stale request,
    // which ends quietly.
    if (!item || item->conversation->id != conversationId) throw std::runtime_error("Conversation unavailable");
    // The row is put first before select, so the selected conversation is already in the list at
    // publish.
    controller->items = withConversationFirst(controller->items, *item,
                                              [](const KavelinWorkspaceInboxItem &row) { return row.conversation->id; });
    controller->select(*item);
    controller->publish();
}

Task<bool> openKavelinQueueDelayFollowUp(QString workspaceId, QString entryId, relance::QueueDelayReservedTab reservedTab) {
    sso::KavelinTovardineOpening opening;
    opening.workspaceId = workspaceId;
    opening.queueDelayEntryId = entryId;
    // The pointer form of any_cast gives null for an empty or foreign value instead of throwing;
    // the opening then goes on without a reserved tab.
    if (const auto *tab = std::any_cast<sso::KavelinExternalTab>(&reservedTab)) opening.reservedTab = *tab;
    return sso::openTovardineQueueDelay(std::move(opening));
}

relance::QueueDelayReservedTab reserveKavelinQueueDelayTab() { return relance::QueueDelayReservedTab(sso::reserveKavelinTab()); }

// True means the entry was saved, even when the hand-off failed or nobody was left to tell; false
// means the form could not be opened or was left without a result.
Task<bool> openKavelinManualQdl(QPointer<QWidget> context, QString workspaceId, Clock *clock, KavelinQueueDelayFollowUp followUp,
                                std::shared_ptr<relance::RelancesRepository> repository) {
    if (!context || workspaceId.trimmed().isEmpty()) co_return false;
    // The notices' place is taken before the form opens: the form and the hand-off take their
    // time, and the outcome is told where the agent started.
    QPointer<KavelinMatureNoticeController> notices = KavelinMatureNoticeScope::maybeOf(context.data());
    relance::QueueDelayFormDialogArgs args;
    args.leadSource = relance::QueueDelayLeadSource::other;
    args.repository = repository ? std::move(repository) : std::make_shared<KavelinWorkspaceRelancesRepository>(workspaceId);
    args.source = QStringLiteral("kavelin_workspace_manual_qdl");
    args.manualEntry = true;
    args.clock = clock;
    args.reserveTab = reserveKavelinQueueDelayTab;
    const std::optional<KavelinQueueDelayFormResult> result = co_await relance::showQueueDelayFormDialog(context.data(), std::move(args));
    if (!result) co_return false;
    if (!context) co_return true; // saved; nobody is left to tell
    QString notice = kManualQdlSaved;
    if (result->openFollowUp) {
        if (!followUp) followUp = openKavelinQueueDelayFollowUp;
        // A failed hand-off leaves the saved entry as it is; the notice says so.
        bool opened = false;
        try {
            opened = co_await followUp(workspaceId, result->entry.id, result->reservedTab);
        } catch (...) {
            opened = false;
        }
        notice = opened ? action_texts::queueDelaySaved : action_texts::queueDelayFollowUpUnavailable;
    }
    if (!context) co_return true;
    // Goes straight to the controller found at the start; if that has died or there was none, the
    // scope is searched anew and a snack bar may be used.
    if (notices) notices->show(notice);
    else showKavelinMatureNotice(context.data(), notice);
    co_return true;
}

Task<void> openWorkspacePendingPayments(QPointer<QWidget> context, QString workspaceId,
                                        std::function<void(QString message, qint64 durationMicros)> showSnackBar,
                                        KavelinPendingPaymentsDialog show) {
    // A given dialog replaces the standard one. Closing it without a choice ends the call quietly;
    // a choice is opened through the navigation scope, and a failure there leads to a message of 4
    // seconds.
    Task<std::optional<QString>> showing =
        show ? show(context.data(), workspaceId) : queue_forms::showPendingPayments(context.data(), workspaceId);
    const std::optional<QString> chosen = co_await std::move(showing);
    if (!chosen || !context) co_return;
    bool failed = false;
    try {
        co_await queue_forms::QueueFormNavigationScope::open(context, *chosen, workspaceId);
    } catch (...) {
        failed = true;
    }
    if (!failed || !context) co_return;
    // Order of preference: the caller's callback, the feedback root of the context, then the
    // messenger found from it; with none of them nothing is shown.
    if (showSnackBar) {
        showSnackBar(kQueueFormOpenFailed, seconds(4));
        co_return;
    }
    message::FeedbackMessenger *messenger = message::KavelinFeedbackRoot::of(context.data());
    if (!messenger) messenger = message::feedback::messengerOf(context.data());
    if (!messenger) co_return;
    message::SnackBar bar;
    bar.text = kQueueFormOpenFailed;
    bar.durationMicros = seconds(4);
    messenger->showSnackBar(bar);
}

void installKavelinQueueFormNavigation(QWidget *host, QPointer<KavelinMatureWorkspaceController> controller) {
    if (!host || !controller) return;
    // The scope gets the workspace id as it is now, while the callbacks look at the controller or
    // the session when they are called.
    queue_forms::QueueFormNavigationScope::install(
        host, controller->workspaceId(),
        [controller](QString conversationId, std::function<bool()> isCurrent) {
            return selectWorkspaceQueueFormConversation(controller, std::move(conversationId), std::move(isCurrent));
        },
        [controller]() { return controller && !controller->disposed; },
        [client = controller->repository().repository().transport().client()]() -> std::optional<QString> {
            supabase::SupabaseClient *backend = client ? client : services::SupabaseReady::clientOrNull();
            const auto session = backend ? backend->auth().currentSession() : std::nullopt;
            if (!session || session->userId().isEmpty()) return std::nullopt;
            return session->userId();
        });
}

QueuePaymentSelectionScope workspaceQueuePaymentScope(QPointer<KavelinMatureWorkspaceController> controller,
                                                      QString conversationId, std::function<bool()> isActive,
                                                      QString workspaceId) {
    QueuePaymentSelectionScope scope;
    scope.workspaceId = workspaceId;
    scope.conversationId = conversationId;
    scope.laneKey = KavelinMatureActionRunner::laneKey(controller.data());
    scope.revisionKey = workspaceId;
    scope.isActive = std::move(isActive);
    // The controller is captured as a guarded pointer and checked again in the projection, since
    // the payment may be confirmed long after the scope was made.
    scope.onConfirmed = [controller, workspaceId, conversationId](QueuePaymentSelectionResult result,
                                                                  std::function<bool()> isLatest) -> Task<void> {
        projectWorkspaceQueuePayment(controller.data(), workspaceId, conversationId, result, isLatest);
        co_return;
    };
    return scope;
}

void projectWorkspaceQueuePayment(KavelinMatureWorkspaceController *controller, const QString &workspaceId,
                                  const QString &conversationId, const QueuePaymentSelectionResult &result,
                                  const std::function<bool()> &isCurrent) {
    // Throws where the queue delay save would just return, so the caller learns that the confirmed
    // payment did not reach the list.
    if (!controller || controller->disposed || controller->workspaceId() != workspaceId || (isCurrent && !isCurrent()))
        throw std::runtime_error("QUEUE_PAYMENT_PROJECTION_SCOPE");
    Json payment = Json::array();
    for (const Json &label : result.paymentWorkspace()) payment.push_back(label);
    controller->beginMutation();
    try {
        controller->updateConversation(
            conversationId,
            [&payment](const workspace_inbox::KavelinWorkspaceConversation &conversation) {
                const QList<KavelinConversationLabel> labels = mergeQueuePaymentLabels(conversation->labels, payment);
                return conversation.copyWith([&labels](workspace_inbox::KavelinWorkspaceConversationFields &f) { f.labels = labels; });
            },
            true);
    } catch (...) {
        controller->endMutation();
        throw;
    }
    controller->endMutation();
}

} // namespace kavelin::mature_workspace
