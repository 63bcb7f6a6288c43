#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include "runtime/clock/clock.h"
#include "runtime/json/json.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {
class InboxSyncService;
struct InboxConversationLocalFields;
} // namespace kavelin::message

namespace kavelin::queue_forms {

// A Queue Payment selection refused: its text is one of the codes below.
class QueuePaymentSelectionError final : public std::runtime_error {
public:
    explicit QueuePaymentSelectionError(const char *code) : std::runtime_error(code) {}
    QString code() const { return QString::fromUtf8(what()); }
};
inline constexpr const char *kQueuePaymentIdentityRequired = "QUEUE_PAYMENT_IDENTITY_REQUIRED";
inline constexpr const char *kQueuePaymentContextChanged = "QUEUE_PAYMENT_CONTEXT_CHANGED";
inline constexpr const char *kQueuePaymentResponseScope = "QUEUE_PAYMENT_RESPONSE_SCOPE";
inline constexpr const char *kQueuePaymentLabelsRequired = "QUEUE_PAYMENT_LABELS_REQUIRED";
inline constexpr const char *kQueuePaymentUnconfirmed = "QUEUE_PAYMENT_UNCONFIRMED";
inline const QString kQueuePaymentScopeRequired = QStringLiteral("QUEUE_PAYMENT_SCOPE_REQUIRED");
inline const QString kQueuePaymentNotConfirmed = QStringLiteral("Ajout de Queue Payment non confirmé. Sélectionnez le pays à nouveau.");

// The checked answer of "kavelin_queue_payment_selected_v1": the label maps of both catalogs, kept
// whole, and the ids of their Queue Payment labels.
struct QueuePaymentSelectionResult {
    QList<Json> legacyLabels;    // "legacy_labels"
    QList<Json> workspaceLabels; // "workspace_labels"
    std::optional<QString> legacyPaymentLabelId;
    std::optional<QString> workspacePaymentLabelId;

    // The maps named exactly "Queue Payment" (and of the payment label's id when one is given).
    QList<Json> paymentLegacy() const;
    QList<Json> paymentWorkspace() const;
};

// What a host gives the composer below it: the conversation, the lane its label changes run on,
// the key whose revision makes an attempt stale, and how the confirmed label reaches its lists.
struct QueuePaymentSelectionScope {
    QString workspaceId; // empty on the chat page
    QString conversationId;
    std::optional<QString> laneKey;     // none: "conversation-labels:" + conversation id
    std::optional<QString> revisionKey; // none: the conversation id
    std::function<bool()> isActive;     // false once the host can no longer act on the conversation
    // Shows the confirmed label in the host's own lists; `isLatest` tells whether it still may.
    std::function<Task<void>(QueuePaymentSelectionResult result, std::function<bool()> isLatest)> onConfirmed;

    QString effectiveLaneKey(const QString &conversationId) const;
    QString effectiveRevisionKey(const QString &conversationId) const;
};

// Marks a conversation "Queue Payment" on the backend and checks the answer strictly.
struct QueuePaymentSelectionService {
    std::function<Task<Json>(Json params)> rpc;      // "kavelin_queue_payment_selected_v1" of schema "chat"
    std::function<std::optional<QString>()> identity; // the signed-in user id

    static constexpr qint64 kCallTimeoutMicros = 15'000'000;
    // The service over `backend`: each call bounded (15 s on `clock`, none: the shared clock) and
    // aborted when it runs out, so a hung call never holds the mutation lane.
    static QueuePaymentSelectionService client(supabase::SupabaseClient *backend, Clock *clock = nullptr);

    // The checked answer for the conversation; throws QueuePaymentSelectionError with its code.
    // `workspaceId` empty: the integrated (legacy) catalog.
    Task<QueuePaymentSelectionResult> mark(QString conversationId, std::function<bool()> isLatest, QString workspaceId) const;
};

// The mutation-lane revision of the scope's revision key (the conversation id without a scope).
int queuePaymentRevision(const QueuePaymentSelectionScope *scope, const QString &conversationId);

// Labels the conversation "Queue Payment" in the scope's lane and shows it through the scope.
// None when confirmed, for a blank id, or when the attempt went stale (user, actor, scope,
// lane revision or a label save moved on); "QUEUE_PAYMENT_SCOPE_REQUIRED" without a scope;
// `kQueuePaymentNotConfirmed` when it failed while still the latest.
Task<std::optional<QString>> queuePaymentSelected(std::optional<QueuePaymentSelectionScope> scope,
                                                  QueuePaymentSelectionService service, QString conversationId,
                                                  std::function<bool()> isCurrent);

// The confirmed label on the row: its labels and label ids hold it once, at the end; its primary
// label takes it unless another label is primary. Unchanged without a "Queue Payment" map.
void applyQueuePaymentSelectionLabels(message::InboxConversationLocalFields &row, const QList<Json> &labels);

// The confirmed label in `engine` and in every live sync engine of the same actor that holds the
// conversation (support windows only, never fetched); stops once `isCurrent` fails.
Task<void> projectQueuePaymentSelection(message::InboxSyncService *engine, QString conversationId, QList<Json> labels,
                                        std::function<bool()> isCurrent);

} // namespace kavelin::queue_forms
