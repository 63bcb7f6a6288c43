#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include "runtime/json/json.h"

#include <QString>
#include <functional>
#include <optional>

namespace kavelin::queue_forms {

// A confirmed Queue Payment selection as the backend answers it ("kavelin_queue_payment_selected_v1").
struct KavelinQueuePaymentSelectionResult {
    QString conversationId;
    QString paymentLabelId; // "legacy_payment_label_id"
    Json labels = Json::array(); // "legacy_labels": the label maps of the conversation's workspace
    static KavelinQueuePaymentSelectionResult fromMap(const Json &answer);
    // The label maps whose id is the confirmed payment label's.
    Json paymentWorkspace() const;
};

// What the Queue Payment service needs of the composer it runs from.
struct KavelinQueuePaymentScope {
    QString workspaceId; // empty on the chat page
    QString conversationId;
    QString laneKey;     // the screen's mutation lane, so a selection waits behind its other changes
    QString revisionKey; // the workspace id, or the conversation's lane key on the chat page
    std::function<bool()> isCurrent;
    // Puts the confirmed label on the row at once; throws "QUEUE_PAYMENT_PROJECTION_SCOPE" or
    // "QUEUE_PAYMENT_UNCONFIRMED".
    std::function<void(const KavelinQueuePaymentSelectionResult &)> projector;
};

// The revision of the labels under `revisionKey`: bumped after each confirmed Queue Payment
// selection, so that a confirmation read before another one stops.
int kavelinQueuePaymentRevision(const QString &revisionKey);
void bumpKavelinQueuePaymentRevision(const QString &revisionKey);
inline const QString kQueuePaymentNotConfirmed = QStringLiteral("Ajout de Queue Payment non confirmé. Sélectionnez le pays à nouveau.");

// A database function of schema "chat" with its parameters (bounded by the caller's time-out).
using KavelinQueuePaymentRpc = std::function<Task<Json>(QString function, Json params)>;
// Labels the scope's conversation "Queue Payment" (`kavelin_queue_payment_selected_v1` through
// `rpc`) and projects the confirmed label on its row. None when confirmed, for an empty id or
// when the attempt went stale (`isCurrent` or the scope's test failing, or another selection
// confirmed meanwhile); else `kQueuePaymentNotConfirmed`.
Task<std::optional<QString>> selectWorkspaceQueuePayment(KavelinQueuePaymentScope scope, KavelinQueuePaymentRpc rpc,
                                                         std::function<bool()> isCurrent);

} // namespace kavelin::queue_forms
