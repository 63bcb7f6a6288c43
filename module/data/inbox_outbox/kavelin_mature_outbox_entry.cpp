/*
 * Turns an outbox entry into the message the timeline draws, and makes changed copies of an entry.
 * Type and text come from the draft, the status from the entry, and the sender from the actor
 * snapshot taken with it, so a bubble can be rebuilt after each status change.
 */
#include "inbox_outbox/kavelin_mature_outbox_entry.h"

namespace kavelin::mature_workspace {

KavelinMatureOutboxEntry KavelinMatureOutboxEntry::copyWith(std::optional<QString> label, DeliveryStatus newStatus) const {
    KavelinMatureOutboxEntry copy = *this;
    copy.failureLabel = std::move(label);
    copy.status = newStatus;
    return copy;
}

KavelinWorkspaceMessage KavelinMatureOutboxEntry::toMessage(const std::optional<QString> &currentUserId) const {
    KavelinWorkspaceMessage message;
    // The client id serves as both the message id and the client message id.
    message.id = clientMessageId;
    const QString workspace = draft.workspaceId.trimmed().toLower();
    message.workspaceId = workspace;
    message.conversationId = draft.conversationId;
    message.direction = QStringLiteral("outbound");
    message.channel = draft.channel;
    message.type = draft.optimisticType();
    message.setText(draft.optimisticText());
    message.status = deliveryStatusText(status);
    message.senderDisplayName = actor.presentationName(currentUserId);
    message.setSenderUserUid(actor.userId);
    message.authoredByCurrentActor = true;
    message.setClientMessageId(clientMessageId);
    // The queue time stays the same through copyWith, so a retry does not move the bubble.
    message.createdAt = queuedAt;
    Json metadata = Json::object();
    metadata["kavelin_optimistic"] = true;
    metadata["kavelin_enqueue_order"] = enqueueOrder;
    if (draft.quotedMessageId) metadata["reply_to_message_id"] = draft.quotedMessageId->toStdString();
    // True while the snapshot holds no display name, whatever name presentationName gives.
    metadata["kavelin_author_pending"] = !actor.displayName.has_value();
    if (draft.voiceDurationMs) metadata["kavelin_voice_duration_ms"] = *draft.voiceDurationMs;
    if (failureLabel) metadata["last_error_label"] = failureLabel->toStdString();
    message.metadata = KavelinWorkspaceMessageMetadata::of(metadata);
    KavelinConfidentialClientProjection projection;
    // Uses the same normalised id as message.workspaceId, so workspaceMatches holds by
    // construction.
    projection.workspaceId = workspace;
    projection.workspaceMatches = true;
    projection.isProtected = false;
    projection.hiddenUntilReply = false;
    message.confidentialProjection = projection;
    return message;
}

} // namespace kavelin::mature_workspace
