/*
 * Turns one JSON message row into a ChatMessageLocal, accepting several names for the same value
 * and filling gaps from the caller's defaults, the row's metadata and the clock. One flag, `ok`,
 * travels through the field reads and is tested after the last of them, so a row is mapped whole
 * or refused whole. The delivery status is worked out at the end because it needs the times, the
 * external id and the metadata read before it.
 */
#include "message/chat/repositories/chat_message_row_mapper.h"

#include "message/chat/models/message_status.h"
#include "message/chat/utils/values/json_values.h"
#include "message/chat/utils/message_direction.h"
#include "runtime/json/json_lenient.h"

namespace kavelin::message {

namespace {

// The first key holding a JSON string wins, even an empty string; a number or null under the first
// key falls through to the second.
std::optional<QString> mapperMetadataText(const Json &metadata, const char *key, const char *alternative) {
    for (const char *name : {key, alternative}) {
        const Json &value = json::member(metadata, name);
        if (value.is_string()) return json::string(value);
    }
    return std::nullopt;
}

} // namespace

std::optional<ChatMessageLocal> ChatMessageRowMapper::map(const Json &row, const RowDefaults &defaults) const {
    using namespace chat_message_local;
    if (!row.is_object()) return std::nullopt;
    // One clock reading serves the whole row, so a generated id and the fallback created and
    // updated times agree.
    const Instant now = _clock->now();
    bool ok = true;
    ChatMessageLocal message;

    std::optional<QString> convId = optionalText(row, "conv_id", ok);
    if (!convId) convId = optionalText(row, "conversation_id", ok);
    // The default applies when `conversation_id` is null; a value that is there but gave no text
    // does not take it.
    if (!convId && json::member(row, "conversation_id").is_null()) convId = defaults.conversationId;
    message.convId = convId.value_or(QString());
    message.text = optionalText(row, "text", ok);
    if (!message.text) message.text = optionalText(row, "body", ok);

    const Json &rawMedia = json::member(row, "media");
    const auto media = readMediaList(rawMedia, MediaForm::view);
    if (!media) return std::nullopt;
    message.media = *media;
    message.fileUrl = optionalText(row, "file_url", ok);
    if (!message.fileUrl) {
        if (!message.media.isEmpty()) {
            // Without a `file_url` the first readable media path stands in. When no entry was
            // readable but the raw array has one, its first element is tried as a bare string or
            // as an object with a path.
            message.fileUrl = message.media.first().path;
        } else if (rawMedia.is_array() && !rawMedia.empty()) {
            const Json &first = rawMedia.front();
            if (first.is_string() && !json::string(first).isEmpty()) message.fileUrl = json::string(first);
            else if (first.is_object() && present(first, "path")) message.fileUrl = json_values::text(first["path"]);
        }
    }

    message.metadata = chatCanonicalMessageMetadata(row);
    std::optional<QString> metadataClientId;
    std::optional<QString> metadataExternalId;
    if (!message.metadata.empty()) {
        metadataClientId = mapperMetadataText(message.metadata, "client_message_id", "clientMessageId");
        metadataExternalId = mapperMetadataText(message.metadata, "external_message_id", "externalMessageId");
    }

    // The row's client message id, or the default where the row's is null.
    std::optional<QString> rowClientId = optionalText(row, "client_message_id", ok);
    if (!rowClientId && json::member(row, "client_message_id").is_null()) rowClientId = defaults.clientMessageId;

    std::optional<QString> id = optionalText(row, "id", ok);
    if (!id) id = optionalText(row, "message_id", ok);
    if (!id) id = rowClientId;
    // At this point the id came from `id`, `message_id` or the client id. If that is missing or
    // empty, the metadata's client id is tried, then the current microseconds, so a mapped message
    // has a non-empty id.
    if (!id || id->isEmpty()) {
        if (metadataClientId && !metadataClientId->isEmpty()) id = metadataClientId;
        else id = QString::number(now.micros());
    }
    message.id = *id;

    std::optional<QString> clientId = rowClientId;
    if (!clientId) clientId = metadataClientId;
    const QString trimmedClientId = clientId.value_or(QString()).trimmed();
    // A client id of blanks counts as missing, and the message id takes its place.
    message.clientMessageId = trimmedClientId.isEmpty() ? message.id : trimmedClientId;

    for (const char *key : {"client_enqueue_order", "enqueue_order"}) {
        message.clientEnqueueOrder = json::lenient::truncatedNumberOrIntegerText(json::member(row, key));
        if (message.clientEnqueueOrder) break;
    }
    message.clientQueuedAt = optionalDate(row, "client_queued_at", ok);

    message.externalMessageId = optionalText(row, "external_message_id", ok);
    if (!message.externalMessageId) message.externalMessageId = metadataExternalId;
    message.deliveredAt = optionalDate(row, "delivered_at", ok);
    message.readAt = optionalDate(row, "read_at", ok);
    const std::optional<QString> status = optionalText(row, "status", ok);

    message.channel = optionalText(row, "channel", ok).value_or(QStringLiteral("members"));
    message.type = optionalText(row, "type", ok).value_or(QStringLiteral("text"));
    const Json &duration = json::member(row, "duration");
    // A null duration is accepted, but one that is present and gives no number refuses the row.
    if (!duration.is_null()) {
        message.duration = json::lenient::truncatedNumber(duration);
        if (!message.duration) ok = false;
    }
    message.sender = optionalText(row, "sender", ok).value_or(QStringLiteral("user"));

    const std::optional<QString> role = optionalText(row, "sender_role", ok);
    // An explicit role wins. After it the assistant test comes before the member test, so a row
    // carrying both `assistant_id` and `member_id` is the assistant's.
    if (role) message.senderRole = *role;
    else if (message.sender == QLatin1String("assistant") || present(row, "assistant_id")) message.senderRole = QStringLiteral("assistant");
    else if (present(row, "member_id") || present(row, "sender_member_id")) message.senderRole = QStringLiteral("member");
    else message.senderRole = QStringLiteral("visitor");

    message.visitorId = optionalText(row, "visitor_id", ok);
    message.memberId = optionalText(row, "member_id", ok);
    if (!message.memberId) message.memberId = optionalText(row, "sender_member_id", ok);
    message.assistantId = optionalText(row, "assistant_id", ok);
    message.firstName = optionalText(row, "first_name", ok);
    message.avatarUrl = optionalText(row, "avatar_url", ok);
    message.phone = optionalText(row, "phone", ok);
    message.countryIso = optionalText(row, "country_iso", ok);

    // Only an absent time becomes now; one that is present goes through the date reader, so an
    // unreadable date is not hidden behind the current time.
    message.createdAt = present(row, "created_at") ? optionalDate(row, "created_at", ok) : std::optional<Instant>(now);
    message.updatedAt = present(row, "updated_at") ? optionalDate(row, "updated_at", ok) : std::optional<Instant>(now);
    message.editedAt = optionalDate(row, "edited_at", ok);
    message.deletedAt = optionalDate(row, "deleted_at", ok);
    message.fromUser = false;
    if (!ok) return std::nullopt;

    message.status = effectiveDeliveryStatus({.status = status ? readDeliveryStatus(*status) : std::nullopt,
                                              .deliveredAt = message.deliveredAt,
                                              .readAt = message.readAt,
                                              .externalMessageId = message.externalMessageId.value_or(QString()),
                                              .metadata = &message.metadata});
    return message;
}

} // namespace kavelin::message
