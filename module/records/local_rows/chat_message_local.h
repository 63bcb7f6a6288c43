#pragma once

#include "chat_models/delivery_status.h"
#include "media_records/message_media.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "runtime/time/instant.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kavelin::message {

// One chat message as the backend's message views deliver it. Built by the row mapper from
// view and window rows, and by `fromMap` from the rows the message cache keeps.
struct ChatMessageLocal {
    QString id;
    QString convId;
    QString channel;
    std::optional<QString> clientMessageId;
    std::optional<qint64> clientEnqueueOrder;
    std::optional<Instant> clientQueuedAt;
    std::optional<QString> externalMessageId;
    QString sender = QStringLiteral("user");
    QString senderRole = QStringLiteral("visitor");
    bool fromUser = false; // rows read from the backend are never the local user's own drafts
    std::optional<QString> visitorId;
    std::optional<QString> memberId;
    std::optional<QString> assistantId;
    std::optional<QString> firstName;
    std::optional<QString> avatarUrl;
    std::optional<QString> phone;
    std::optional<QString> countryIso;
    std::optional<QString> text;
    QString type = QStringLiteral("text");
    std::optional<QString> fileUrl;
    QList<MessageMedia> media;
    QStringList blockerMemberIds;
    Json metadata = Json::object();
    std::optional<double> lat;
    std::optional<double> lng;
    std::optional<qint64> duration;
    std::optional<Instant> createdAt;
    std::optional<Instant> updatedAt;
    std::optional<Instant> deliveredAt;
    std::optional<Instant> readAt;
    std::optional<Instant> editedAt;
    std::optional<Instant> deletedAt;
    DeliveryStatus status = DeliveryStatus::queued; // always the effective status

    // A cached row (snake_case keys). Nothing when `id` or the conversation id is missing, or a
    // present value has a kind its field cannot take.
    // Reads an ordered value or a parsed document in place alike.
    static std::optional<ChatMessageLocal> fromMap(json::View map);

    // Later information: a higher status rank, else a later latest time.
    bool isNewerThan(const ChatMessageLocal &other) const;

    bool operator==(const ChatMessageLocal &) const = default;
};

// A text in ISO-8601 form (an offset-less one read as local time); nothing for null or text
// that does not parse, and for any other kind of value.
std::optional<Instant> parseChatMessageDate(json::View value);

namespace chat_message_local {

// How a medium without MIME type is completed: the cache keeps "application/octet-stream",
// view rows look the type up from the storage path's extension first.
enum class MediaForm { cache, view };

// The media items of a row's `media` value, in order; anything that is not a list gives an
// empty list. Nothing when an item has a bucket or name that is no text or a duration that is
// no integer.
std::optional<QList<MessageMedia>> readMediaList(json::View value, MediaForm form);

// The MIME type of a file by its extension, "application/octet-stream" when unknown.
QString mimeTypeForPath(const QString &path);

// Present and not null.
bool present(json::View row, const char *key);

// The text under `key`: nothing when absent or null; false in `ok` when it is another kind.
std::optional<QString> optionalText(json::View row, const char *key, bool &ok);

// A date under `key`: absent, null or unparsable text give nothing; another kind clears `ok`.
std::optional<Instant> optionalDate(json::View row, const char *key, bool &ok);

} // namespace chat_message_local

} // namespace kavelin::message
