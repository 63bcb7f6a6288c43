#pragma once

#include "inbox_outbox/kavelin_mature_outbox_draft.h"
#include "inbox_outbox/kavelin_outbox_actor_snapshot.h"
#include "chat_models/delivery_status.h"
#include "runtime/time/instant.h"
#include "workspace_inbox/kavelin_workspace_message.h"

#include <QString>
#include <optional>

namespace kavelin::mature_workspace {

using namespace kavelin::message;
using namespace kavelin::workspace_inbox;

// One message of the optimistic outbox, keyed by its client message id (also the id the
// backend deduplicates on). Immutable.
struct KavelinMatureOutboxEntry {
    QString clientMessageId;
    KavelinMatureOutboxDraft draft;
    Instant queuedAt;
    DeliveryStatus status = DeliveryStatus::queued; // queued, sending, sent or failed
    KavelinOutboxActorSnapshot actor;
    qint64 enqueueOrder = 0; // 1 for the controller's first entry
    std::optional<QString> failureLabel;
    // Tries that failed for a passing reason, over every start: the retry limit counts them all.
    int failedAttempts = 0;

    // Both values replaced: a missing label clears it.
    KavelinMatureOutboxEntry copyWith(std::optional<QString> failureLabel, DeliveryStatus status) const;
    // The timeline's optimistic bubble; `currentUserId` is the signed-in user now.
    KavelinWorkspaceMessage toMessage(const std::optional<QString> &currentUserId) const;
};

} // namespace kavelin::mature_workspace
