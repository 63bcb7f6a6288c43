/*
 * Turns one JSON row into a local chat message, or into nothing when the row is unusable. The row
 * is walked once to collect the known keys, then each field is read with its own fallbacks: a
 * second key, the metadata, the caller's defaults or the clock. Values of the wrong type do not
 * stop the reading; they clear a shared flag that is checked once near the end. Delivery status
 * comes last because it depends on dates, external id and metadata read before it.
 */
#include "chat_repository/chat_message_row_mapper.h"

#include "chat_models/message_status.h"
#include "chat_values/json_values.h"
#include "chat_rules/message_direction.h"
#include "runtime/json/json_lenient.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

namespace kavelin::message {

namespace {

// Returns the first of the two names that holds a string. A value of another type is passed over
// and does not reject the row, while an empty string is returned and ends the search.
std::optional<QString> mapperMetadataText(const Json &metadata, const char *key, const char *alternative) {
    for (const char *name : {key, alternative}) {
        const Json &value = json::member(metadata, name);
        if (value.is_string()) return json::string(value);
    }
    return std::nullopt;
}

// The row keys the mapper reads, in byte order.
enum class MapperRowKey : std::uint8_t {
    // The enumerator's number is the index into the name table below, so a new key must go in at
    // the same place in both lists. The assertions check the count and the sorting, not that each
    // pair agrees.
    assistantId, avatarUrl, body, channel, clientEnqueueOrder, clientMessageId, clientQueuedAt, convId,
    conversationId, countryIso, createdAt, deletedAt, deliveredAt, duration, editedAt, enqueueOrder,
    externalMessageId, fileUrl, firstName, id, media, memberId, messageId, phone, readAt, sender,
    senderMemberId, senderRole, status, text, type, updatedAt, visitorId, count
};
constexpr std::string_view kMapperRowKeyNames[] = {
    "assistant_id", "avatar_url", "body", "channel", "client_enqueue_order", "client_message_id", "client_queued_at", "conv_id",
    "conversation_id", "country_iso", "created_at", "deleted_at", "delivered_at", "duration", "edited_at", "enqueue_order",
    "external_message_id", "file_url", "first_name", "id", "media", "member_id", "message_id", "phone", "read_at", "sender",
    "sender_member_id", "sender_role", "status", "text", "type", "updated_at", "visitor_id"};
static_assert(std::size(kMapperRowKeyNames) == std::size_t(MapperRowKey::count));
// The binary search in MapperRowMembers needs the names sorted.
static_assert(std::is_sorted(std::begin(kMapperRowKeyNames), std::end(kMapperRowKeyNames)));

// The row's members the mapper reads, found in one walk over the row instead of a scan per key
// (some forty look-ups a row). A repeated key answers its last value, as View::member does.
class MapperRowMembers {
public:
    explicit MapperRowMembers(json::View row) {
        for (const json::View::Member &member : row.members()) {
            // The search gives the first name not less than the key, so equality must still be
            // tested: "created" lands on "created_at" and is ignored.
            const auto *found = std::lower_bound(std::begin(kMapperRowKeyNames), std::end(kMapperRowKeyNames), member.key);
            if (found != std::end(kMapperRowKeyNames) && *found == member.key)
                _values[std::size_t(found - std::begin(kMapperRowKeyNames))] = member.value;
        }
    }
    json::View operator[](MapperRowKey key) const { return _values[std::size_t(key)]; }

private:
    std::array<json::View, std::size_t(MapperRowKey::count)> _values{};
};

// The rules of chat_message_local's optionalText / optionalDate / present, for a value found.
std::optional<QString> mapperTextOf(json::View value, bool &ok) {
    // Null is simply no value, while any other non-string clears `ok`. The flag is never set back
    // to true, so one bad column is still seen after later good ones.
    if (value.isNull()) return std::nullopt;
    if (!value.isString()) {
        ok = false;
        return std::nullopt;
    }
    return value.string();
}

std::optional<Instant> mapperDateOf(json::View value, bool &ok) {
    if (value.isNull()) return std::nullopt;
    if (!value.isString()) {
        ok = false;
        return std::nullopt;
    }
    // Only a value of the wrong type clears `ok`; for text, the parser's result is passed on as it
    // is.
    return parseChatMessageDate(value);
}

} // namespace

std::optional<ChatMessageLocal> ChatMessageRowMapper::map(json::View row, const RowDefaults &defaults) const {
    using namespace chat_message_local;
    using K = MapperRowKey;
    if (!row.isObject()) return std::nullopt;
    const MapperRowMembers m(row);
    // Read once, so a generated id and the default creation and update times of a row share the
    // same instant.
    const Instant now = _clock->now();
    bool ok = true;
    ChatMessageLocal message;

    // The order is conv_id, conversation_id, then the caller's default. An empty string counts as
    // found and stops the search.
    std::optional<QString> convId = mapperTextOf(m[K::convId], ok);
    if (!convId) convId = mapperTextOf(m[K::conversationId], ok);
    if (!convId && m[K::conversationId].isNull()) convId = defaults.conversationId;
    message.convId = convId.value_or(QString());
    message.text = mapperTextOf(m[K::text], ok);
    if (!message.text) message.text = mapperTextOf(m[K::body], ok);

    const json::View rawMedia = m[K::media];
    const auto media = readMediaList(rawMedia, MediaForm::view);
    // An unreadable media list rejects the row at once, without waiting for the check of `ok`.
    if (!media) return std::nullopt;
    message.media = *media;
    message.fileUrl = mapperTextOf(m[K::fileUrl], ok);
    if (!message.fileUrl) {
        if (!message.media.isEmpty()) {
            // Without a file_url the first media entry supplies it. When the parsed list is empty
            // but the raw array is not, the first raw item is tried instead, as plain text or as
            // an object with a "path".
            message.fileUrl = message.media.first().path;
        } else if (rawMedia.isArray() && !rawMedia.empty()) {
            const json::View first = *rawMedia.items().begin();
            if (first.isString() && !first.text().empty()) message.fileUrl = first.string();
            else if (first.isObject() && present(first, "path")) message.fileUrl = json_values::text(first.member("path"));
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
    std::optional<QString> rowClientId = mapperTextOf(m[K::clientMessageId], ok);
    // A client id of the wrong type does not take the default; it has already cleared `ok`.
    if (!rowClientId && m[K::clientMessageId].isNull()) rowClientId = defaults.clientMessageId;

    std::optional<QString> id = mapperTextOf(m[K::id], ok);
    if (!id) id = mapperTextOf(m[K::messageId], ok);
    if (!id) id = rowClientId;
    // Only a missing id moves on to message_id and then the client id; an empty one goes straight
    // to this test. With id "" and message_id "m1", the result is the metadata's client id or,
    // failing that, the current time in microseconds.
    if (!id || id->isEmpty()) {
        if (metadataClientId && !metadataClientId->isEmpty()) id = metadataClientId;
        else id = QString::number(now.micros());
    }
    message.id = *id;

    std::optional<QString> clientId = rowClientId;
    if (!clientId) clientId = metadataClientId;
    const QString trimmedClientId = clientId.value_or(QString()).trimmed();
    // A blank client id falls back to the message id, which is why the id must be settled first.
    message.clientMessageId = trimmedClientId.isEmpty() ? message.id : trimmedClientId;

    for (const K key : {K::clientEnqueueOrder, K::enqueueOrder}) {
        // The first key that yields a number wins. A value that yields none leaves the order empty
        // and, unlike a bad duration, does not reject the row.
        message.clientEnqueueOrder = json::lenient::truncatedNumberOrIntegerText(m[key]);
        if (message.clientEnqueueOrder) break;
    }
    message.clientQueuedAt = mapperDateOf(m[K::clientQueuedAt], ok);

    message.externalMessageId = mapperTextOf(m[K::externalMessageId], ok);
    // The metadata's external id is used only when the column has no value; an empty string in the
    // column is kept.
    if (!message.externalMessageId) message.externalMessageId = metadataExternalId;
    message.deliveredAt = mapperDateOf(m[K::deliveredAt], ok);
    message.readAt = mapperDateOf(m[K::readAt], ok);
    const std::optional<QString> status = mapperTextOf(m[K::status], ok);

    message.channel = mapperTextOf(m[K::channel], ok).value_or(QStringLiteral("members"));
    message.type = mapperTextOf(m[K::type], ok).value_or(QStringLiteral("text"));
    const json::View duration = m[K::duration];
    if (!duration.isNull()) {
        message.duration = json::lenient::truncatedNumber(duration);
        if (!message.duration) ok = false;
    }
    message.sender = mapperTextOf(m[K::sender], ok).value_or(QStringLiteral("user"));

    const std::optional<QString> role = mapperTextOf(m[K::senderRole], ok);
    // Without a sender_role the role is inferred, assistant before member before visitor. A row
    // with sender "user", no assistant_id and sender_member_id "m7" becomes "member"; with an
    // assistant_id as well it becomes "assistant".
    if (role) message.senderRole = *role;
    else if (message.sender == QLatin1String("assistant") || !m[K::assistantId].isNull()) message.senderRole = QStringLiteral("assistant");
    else if (!m[K::memberId].isNull() || !m[K::senderMemberId].isNull()) message.senderRole = QStringLiteral("member");
    else message.senderRole = QStringLiteral("visitor");

    message.visitorId = mapperTextOf(m[K::visitorId], ok);
    message.memberId = mapperTextOf(m[K::memberId], ok);
    if (!message.memberId) message.memberId = mapperTextOf(m[K::senderMemberId], ok);
    message.assistantId = mapperTextOf(m[K::assistantId], ok);
    message.firstName = mapperTextOf(m[K::firstName], ok);
    message.avatarUrl = mapperTextOf(m[K::avatarUrl], ok);
    message.phone = mapperTextOf(m[K::phone], ok);
    message.countryIso = mapperTextOf(m[K::countryIso], ok);

    // The current time stands in only for a missing or null value. A value that is present goes
    // through the date reader, and its result is kept even when empty.
    message.createdAt = !m[K::createdAt].isNull() ? mapperDateOf(m[K::createdAt], ok) : std::optional<Instant>(now);
    message.updatedAt = !m[K::updatedAt].isNull() ? mapperDateOf(m[K::updatedAt], ok) : std::optional<Instant>(now);
    message.editedAt = mapperDateOf(m[K::editedAt], ok);
    message.deletedAt = mapperDateOf(m[K::deletedAt], ok);
    message.fromUser = false;
    // One check covers the columns read through `ok` above; a new column read that way must come
    // before this line to be able to reject the row.
    if (!ok) return std::nullopt;

    // The status text is one input among several, beside the two dates, the external id and the
    // metadata. `metadata` points into `message`, so it must already hold its final content here.
    message.status = effectiveDeliveryStatus({.status = status ? readDeliveryStatus(*status) : std::nullopt,
                                              .deliveredAt = message.deliveredAt,
                                              .readAt = message.readAt,
                                              .externalMessageId = message.externalMessageId.value_or(QString()),
                                              .metadata = &message.metadata});
    return message;
}

} // namespace kavelin::message
