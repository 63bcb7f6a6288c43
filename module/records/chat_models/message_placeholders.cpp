/*
 * Reduces two versions of one message to a bare placeholder when a deletion or a hidden mark must
 * win. The version that decides lends its ids, channel, time and filtered metadata, while text and
 * sender are replaced, so nothing of the content passes through. When neither version decides, the
 * empty result leaves the merge to the caller.
 */
#include "chat_models/message_placeholders.h"

#include "chat_models/cindrove_projection.h"
#include "chat_models/message.h"
#include "chat_values/json_values.h"

namespace kavelin::message {

namespace {

bool isHidden(const Message &message) {
    return messageContentIsHidden(message.type(), message.metadata());
}

// The projection checks read a whole row, so bare metadata is wrapped under the key they expect.
Json rowHolding(const Json &metadata) {
    return Json{{"metadata", metadata}};
}

} // namespace

bool messageContentIsHidden(const QString &type, const Json &metadata) {
    if (type == QLatin1String("confidential_hidden")) return true;
    if (json_values::isTrueFlag(json::member(metadata, "confidential_hidden"))) return true;
    return cindroveProjectionMustRemainHidden(rowHolding(metadata));
}

bool messageContentHasReveal(const Json &metadata) {
    return isCompleteRevealedCindroveProjection(rowHolding(metadata));
}

Json messageRedactionMetadata(const Json &metadata, bool deleted) {
    // Built up from an empty object rather than by erasing keys, so an unexpected key cannot carry
    // content through.
    Json redacted = Json::object();
    for (const auto key : {"workspace_id", "kavelin_workspace_id"}) {
        const Json &value = json::member(metadata, key);
        if (value.is_string()) redacted[key] = value;
    }
    redacted["preview_no_send"] = true;
    if (!deleted) redacted["confidential_hidden"] = true;
    return redacted;
}

std::optional<Message> mergeRedactedMessage(const Message &current, const Message &incoming) {
    // When both versions are deleted, the incoming one supplies the deletion time; a live incoming
    // version cannot undo a deleted current one.
    const Message *deleting = incoming.deletedAt() ? &incoming : current.deletedAt() ? &current : nullptr;

    const Message *hiding = nullptr;
    // A current hidden version gives way only to a complete reveal outside the outbox; an incoming
    // version that merely lacks the hidden mark stays hidden.
    if (isHidden(incoming)) hiding = &incoming;
    else if (isHidden(current) && !(!incoming.isOutbox() && messageContentHasReveal(incoming.metadata())))
        hiding = &current;

    const Message *base = deleting ? deleting : hiding;
    if (!base) return std::nullopt;

    const bool deleted = deleting != nullptr;
    return Message(MessageFields{
        .id = base->id(),
        .convId = base->convId(),
        .channel = base->channel(),
        .clientMessageId = base->clientMessageId(),
        .text = QString(),
        .type = deleted ? QStringLiteral("text") : QStringLiteral("confidential_hidden"),
        .metadata = messageRedactionMetadata(base->metadata(), deleted),
        .fromUser = false,
        .sender = QStringLiteral("system"),
        .senderRole = QStringLiteral("system"),
        .timestamp = base->timestamp(),
        .deletedAt = deleted ? deleting->deletedAt() : std::nullopt,
        .status = deleted ? QStringLiteral("deleted") : QStringLiteral("hidden"),
    });
}

} // namespace kavelin::message
