#pragma once

#include "queue_forms/kavelin_queue_payment_selection.h"
#include "inbox_screen/kavelin_workspace_schema_rpc.h"

#include "queue_delay/relance_records.h"
#include "inbox_screen/kavelin_workspace_quick_action.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json.h"
#include "workspace_inbox/kavelin_conversation_label.h"
#include "workspace_inbox/kavelin_workspace_message.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

// The inbox's side of the follow-up queue (Queue Delay) and of the Queue Form / Queue Payment
// tools: the label rules, the save contract, the workspace routing of the follow-up calls, the
// Queue Delay flow of a row and the quick action entry.

class QWidget;

namespace kavelin::relance {
class RelancesRepository;
}

namespace kavelin::workspace_inbox {
struct KavelinWorkspaceInboxItem;
}

namespace kavelin::mature_workspace {

class KavelinMatureWorkspaceController;
using workspace_inbox::KavelinConversationLabel;
using workspace_inbox::KavelinWorkspaceInboxItem;
using workspace_inbox::KavelinWorkspaceMessage;

// What the inbox reads of a saved Queue Delay entry.
using KavelinQueueDelayEntry = relance::QueueDelayEntry;

// The upsert's answer is not a confirmed entry of this conversation and workspace.
class KavelinQdlSaveContractException final : public std::runtime_error {
public:
    KavelinQdlSaveContractException() : std::runtime_error("KAVELIN_QDL_SAVE_UNCONFIRMED") {}
};

// The label map of a confirmed Queue Delay label (id from the argument, else the payload's "id"
// or "label_id"; name "Queue Delay" unless the payload names it; its colour), or none when the
// payload names another label or no id is known.
std::optional<Json> confirmedQueueDelayLabel(const QString &labelId, const Json &payload);
// The row's labels once the entry is saved: the confirmed label replaces any label of its id and
// any older "Queue Delay" / "QDL" label; unchanged when it is already there alike.
QList<KavelinConversationLabel> kavelinQdlLabels(const QList<KavelinConversationLabel> &labels, const QString &labelId,
                                                 const Json &payload);
// The entry when it is confirmed for the conversation and workspace; else throws.
KavelinQueueDelayEntry requireConfirmedKavelinQdlEntry(const QString &conversationId, const KavelinQueueDelayEntry &entry,
                                                       const QString &workspaceId);
// Whether a saved entry labels the row at once (active, not removed, the same conversation).
bool kavelinQdlEntryLabelsRow(const KavelinQueueDelayEntry &entry, const QString &rowConversationId);

// One backend call of the follow-up form as the workspace routes it.
struct KavelinQdlRpcCall {
    QString schema;
    QString function;
    Json params;
};
KavelinQdlRpcCall kavelinWorkspaceQdlRoute(const QString &workspaceId, const QString &schema, const QString &function,
                                           const Json &params);
// The customer's latest texts the form offers: of the latest messages (newest first), the
// incoming ones with a copy text, trimmed and not empty, at most `limit` clamped to 1..5.
QStringList kavelinQdlRecentIncomingTexts(const QList<KavelinWorkspaceMessage> &latestFirst, int limit);

// The quick actions with the Queue Form entry right after "ombrevo" (same sort order); unchanged
// without an "ombrevo" action.
QList<KavelinWorkspaceQuickAction> withPendingPaymentAction(const QList<KavelinWorkspaceQuickAction> &actions);
// The row's labels with the payment workspace's "Queue Payment" label (replacing one of the same
// id); throws "QUEUE_PAYMENT_UNCONFIRMED" when the answer has no label named exactly so.
QList<KavelinConversationLabel> mergeQueuePaymentLabels(const QList<KavelinConversationLabel> &rowLabels,
                                                        const Json &paymentWorkspaceLabels);
// What the follow-up queue's form answers once closed after a save.
using KavelinQueueDelayFormResult = relance::QueueDelayFormResult;
// The follow-up queue's Queue Delay form: opens it for a conversation and answers when it closes
// (none: closed without saving). `onSaved` runs with each saved entry while it is open.
using KavelinQueueDelayForm = std::function<Task<std::optional<KavelinQueueDelayFormResult>>(
    QString conversationId, std::function<void(const KavelinQueueDelayEntry &)> onSaved)>;
// Opens the follow-up product on a saved entry; false when it could not.
using KavelinQueueDelayFollowUp = std::function<Task<bool>(QString workspaceId, QString entryId, relance::QueueDelayReservedTab reservedTab)>;

// The Queue Delay flow of a list row: none when the form closed without saving or the screen is
// gone; true once saved (and the follow-up product opened when asked); false when saved but the
// follow-up product failed to open. The row takes the Queue Delay label as soon as it is saved.
Task<std::optional<bool>> runKavelinMatureQueueDelay(QPointer<KavelinMatureWorkspaceController> controller,
                                                     KavelinWorkspaceInboxItem item, KavelinQueueDelayForm form,
                                                     KavelinQueueDelayFollowUp followUp);
// The saved entry's label on the row (only an active entry of that row's conversation).
void applyKavelinQdlSaved(KavelinMatureWorkspaceController &controller, const QString &conversationId,
                          const KavelinQueueDelayEntry &entry);
// Opens a Queue Form conversation in the list: read again, put first (once) and selected. Nothing
// happens when the dialog is no longer current, the screen is gone or another user signed in;
// throws "Conversation unavailable" when the backend no longer returns it.
Task<void> selectWorkspaceQueueFormConversation(QPointer<KavelinMatureWorkspaceController> controller,
                                                QString conversationId, std::function<bool()> isCurrent);

// Opens the follow-up product on a saved entry, in the tab reserved at the press when there is one.
Task<bool> openKavelinQueueDelayFollowUp(QString workspaceId, QString entryId, relance::QueueDelayReservedTab reservedTab);
// The tab the hand-off opens in, reserved at the press of "Enregistrer et ouvrir Tovardine".
relance::QueueDelayReservedTab reserveKavelinQueueDelayTab();

// "Nouveau Queue Delay": the follow-up form for a prospect typed in (lead source "other", origin
// "kavelin_workspace_manual_qdl") over `context`. Once saved: "Prospect ajouté au Queue Delay.",
// or, when the follow-up product was asked for, whether it opened (`followUp`; none: the real
// hand-off). `repository` none: the workspace's own. Yes when an entry was saved.
inline const QString kManualQdlSaved = QStringLiteral("Prospect ajouté au Queue Delay.");
Task<bool> openKavelinManualQdl(QPointer<QWidget> context, QString workspaceId, Clock *clock = nullptr,
                                KavelinQueueDelayFollowUp followUp = {}, std::shared_ptr<relance::RelancesRepository> repository = {});

// Opens the Queue Form dialog of the workspace's pending forms over `context`; the chosen form's
// conversation opens through the Queue Form navigation scope above `context`. When that fails,
// the snack bar "Impossible d’ouvrir cette conversation. Réessayez." shows for 4 seconds (none:
// the window's feedback layer). `show` none: the Queue Form dialog on the process-wide client.
inline const QString kQueueFormOpenFailed = QStringLiteral("Impossible d’ouvrir cette conversation. Réessayez.");
using KavelinPendingPaymentsDialog = std::function<Task<std::optional<QString>>(QWidget *context, QString workspaceId)>;
Task<void> openWorkspacePendingPayments(QPointer<QWidget> context, QString workspaceId,
                                        std::function<void(QString message, qint64 durationMicros)> showSnackBar = {},
                                        KavelinPendingPaymentsDialog show = {});
// Lets the Queue Form open conversations of the controller's workspace in `host`'s pane: the
// navigation scope whose select is `selectWorkspaceQueueFormConversation`.
void installKavelinQueueFormNavigation(QWidget *host, QPointer<KavelinMatureWorkspaceController> controller);

// The Queue Payment selection service lives with the queue forms (the chat page uses it too).
using queue_forms::QueuePaymentSelectionResult;
using queue_forms::QueuePaymentSelectionScope;
// The workspace composer's scope: the controller's lane (its other conversation actions make an
// attempt stale), the workspace id as revision key, the row projected on confirmation.
QueuePaymentSelectionScope workspaceQueuePaymentScope(QPointer<KavelinMatureWorkspaceController> controller,
                                                      QString conversationId, std::function<bool()> isActive,
                                                      QString workspaceId);

// The row takes the confirmed "Queue Payment" label (replacing one of its id), inside a mutation;
// throws "QUEUE_PAYMENT_PROJECTION_SCOPE" unless the controller is live, of `workspaceId` and
// `isCurrent` holds, and "QUEUE_PAYMENT_UNCONFIRMED" without that label (the row unchanged).
void projectWorkspaceQueuePayment(KavelinMatureWorkspaceController *controller, const QString &workspaceId,
                                  const QString &conversationId, const QueuePaymentSelectionResult &result,
                                  const std::function<bool()> &isCurrent);

// The list with `item` first and no other row of its conversation (a Queue Form conversation
// opened from the dialog).
template <typename Item, typename IdOf>
QList<Item> withConversationFirst(const QList<Item> &items, const Item &item, IdOf idOf) {
    QList<Item> out;
    out.reserve(items.size() + 1);
    out.append(item);
    for (const Item &other : items)
        if (idOf(other) != idOf(item)) out.append(other);
    return out;
}

} // namespace kavelin::mature_workspace
