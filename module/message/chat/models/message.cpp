/*
 * Builds immutable messages, derives changed copies and decides whether two messages are the same
 * one. Construction normalises the two JSON maps before the fields are frozen behind a shared
 * pointer, and copies pass through that same constructor, so the rule holds for them too.
 */
#include "message/chat/models/message.h"

namespace {

// Maps are never null in a message; anything that is not an object stands for "none".
Json objectOrEmpty(Json value) {
    return value.is_object() ? std::move(value) : Json::object();
}

// Serves plain fields. For optional fields the more specialised overload below is chosen, which
// assigns the optional as a whole; in both, an absent replacement leaves the field alone.
template<typename T>
void take(T &field, std::optional<T> &replacement) {
    if (replacement) field = std::move(*replacement);
}

template<typename T>
void take(std::optional<T> &field, std::optional<T> &replacement) {
    if (replacement) field = std::move(replacement);
}

// Two absent or blank ids never match, otherwise unrelated messages lacking an id would be taken
// for one another.
bool sameNonEmpty(const std::optional<QString> &a, const std::optional<QString> &b) {
    if (!a || !b) return false;
    const QString left = a->trimmed();
    return !left.isEmpty() && left == b->trimmed();
}

} // namespace

Message::Message(MessageFields fields) {
    // This must happen before the fields become const in the shared object, after which they can
    // no longer be corrected.
    fields.interactivePayload = objectOrEmpty(std::move(fields.interactivePayload));
    fields.metadata = objectOrEmpty(std::move(fields.metadata));
    _d = std::make_shared<const MessageFields>(std::move(fields));
}

Message Message::copyWith(MessagePatch patch) const {
    // Works on a full copy of the fields, so other handles on the old object see no change.
    MessageFields f = *_d;
    take(f.id, patch.id);
    take(f.convId, patch.convId);
    take(f.channel, patch.channel);
    take(f.clientMessageId, patch.clientMessageId);
    take(f.externalMessageId, patch.externalMessageId);
    take(f.clientEnqueueOrder, patch.clientEnqueueOrder);
    take(f.clientQueuedAt, patch.clientQueuedAt);
    take(f.text, patch.text);
    take(f.type, patch.type);
    take(f.fileUrl, patch.fileUrl);
    take(f.media, patch.media);
    take(f.localPath, patch.localPath);
    take(f.fileName, patch.fileName);
    take(f.mimeType, patch.mimeType);
    take(f.durationMs, patch.durationMs);
    take(f.senderName, patch.senderName);
    take(f.buttonText, patch.buttonText);
    take(f.waMessageType, patch.waMessageType);
    f.interactivePayload = Json::object(); // copies never carry interactive content
    // A non-object is skipped here to keep the old metadata; passed on, it would be turned into an
    // empty map by the constructor and erase it.
    if (patch.metadata && patch.metadata->is_object()) f.metadata = std::move(*patch.metadata); // a null map is no value
    take(f.fromUser, patch.fromUser);
    take(f.sender, patch.sender);
    take(f.senderRole, patch.senderRole);
    take(f.visitorId, patch.visitorId);
    take(f.memberId, patch.memberId);
    take(f.assistantId, patch.assistantId);
    take(f.blockerMemberIds, patch.blockerMemberIds);
    take(f.timestamp, patch.timestamp);
    take(f.deliveredAt, patch.deliveredAt);
    take(f.readAt, patch.readAt);
    take(f.editedAt, patch.editedAt);
    take(f.deletedAt, patch.deletedAt);
    take(f.status, patch.status);
    take(f.lastError, patch.lastError);
    take(f.lastErrorLabel, patch.lastErrorLabel);
    take(f.isOutbox, patch.isOutbox);
    take(f.uploading, patch.uploading);
    // Even an empty patch yields a new object, so isSameObject is false between the copy and its
    // source.
    return Message(std::move(f));
}

bool Message::isSameMessageAs(const Message &other) const {
    // Server ids are compared exactly, without trimming, and two empty ids fall through to the
    // client and provider ids.
    if (!_d->id.isEmpty() && _d->id == other._d->id) return true;
    return sameNonEmpty(_d->clientMessageId, other._d->clientMessageId)
           || sameNonEmpty(_d->externalMessageId, other._d->externalMessageId);
}
