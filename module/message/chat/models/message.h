#pragma once

#include "message/chat/services/media/message_media.h"
#include "runtime/json/json.h"
#include "runtime/time/instant.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

// Everything a chat message carries, in declaration order. Producers fill it with designated
// initialisers; `id`, `convId`, `channel`, `type`, `sender`, `senderRole`, `timestamp` and
// `status` are always to be given.
struct MessageFields {
    QString id; // server id, or the client id of an outgoing message not stored yet
    QString convId;
    QString channel; // as the backend names it; rules compare it lower-cased
    std::optional<QString> clientMessageId;
    std::optional<QString> externalMessageId; // the provider's id: proof of acceptance
    std::optional<qint64> clientEnqueueOrder;
    std::optional<Instant> clientQueuedAt;
    QString text;
    QString type;
    std::optional<QString> fileUrl;
    QList<MessageMedia> media;
    std::optional<QString> localPath;
    std::optional<QString> fileName;
    std::optional<QString> mimeType;
    std::optional<qint64> durationMs;
    std::optional<QString> senderName;
    std::optional<QString> buttonText;
    std::optional<QString> waMessageType;
    Json interactivePayload = Json::object();
    Json metadata = Json::object();
    bool fromUser = false;
    QString sender;
    QString senderRole;
    std::optional<QString> visitorId;
    std::optional<QString> memberId;
    std::optional<QString> assistantId;
    QStringList blockerMemberIds;
    Instant timestamp;
    std::optional<Instant> deliveredAt;
    std::optional<Instant> readAt;
    std::optional<Instant> editedAt;
    std::optional<Instant> deletedAt;
    QString status; // stored text as given (placeholders say "hidden"); see effectiveDeliveryStatus
    std::optional<QString> lastError;
    std::optional<QString> lastErrorLabel;
    bool isOutbox = false;
    bool uploading = false;

    bool operator==(const MessageFields &) const = default;
};

// The fields a copy replaces. An absent (nullopt) entry keeps the old value, so a copy can
// never clear a field; `interactivePayload` is accepted and ignored (copies hold an empty map).
struct MessagePatch {
    std::optional<QString> id;
    std::optional<QString> convId;
    std::optional<QString> channel;
    std::optional<QString> clientMessageId;
    std::optional<QString> externalMessageId;
    std::optional<qint64> clientEnqueueOrder;
    std::optional<Instant> clientQueuedAt;
    std::optional<QString> text;
    std::optional<QString> type;
    std::optional<QString> fileUrl;
    std::optional<QList<MessageMedia>> media;
    std::optional<QString> localPath;
    std::optional<QString> fileName;
    std::optional<QString> mimeType;
    std::optional<qint64> durationMs;
    std::optional<QString> senderName;
    std::optional<QString> buttonText;
    std::optional<QString> waMessageType;
    std::optional<Json> interactivePayload;
    std::optional<Json> metadata;
    std::optional<bool> fromUser;
    std::optional<QString> sender;
    std::optional<QString> senderRole;
    std::optional<QString> visitorId;
    std::optional<QString> memberId;
    std::optional<QString> assistantId;
    std::optional<QStringList> blockerMemberIds;
    std::optional<Instant> timestamp;
    std::optional<Instant> deliveredAt;
    std::optional<Instant> readAt;
    std::optional<Instant> editedAt;
    std::optional<Instant> deletedAt;
    std::optional<QString> status;
    std::optional<QString> lastError;
    std::optional<QString> lastErrorLabel;
    std::optional<bool> isOutbox;
    std::optional<bool> uploading;
};

// One chat message, immutable. A `Message` is a handle on shared, never-changed fields: copying
// the handle keeps the same object (as the media memo and merges expect), `copyWith` makes a new
// one. There is deliberately no value equality: callers match messages with `isSameMessageAs`
// (by id, client id or provider id) or compare objects with `isSameObject`.
class Message final {
public:
    explicit Message(MessageFields fields);
    Message(const Message &) = default;
    Message &operator=(const Message &) = default;
    // A moved-from message stays a valid handle on the same object: no use of it can crash.
    Message(Message &&other) noexcept : _d(other._d) {}
    Message &operator=(Message &&other) noexcept {
        _d = other._d;
        return *this;
    }

    Message copyWith(MessagePatch patch = {}) const;

    // Same id, or the same non-empty client message id, or the same non-empty provider id
    // (both trimmed).
    bool isSameMessageAs(const Message &other) const;
    bool isSameObject(const Message &other) const { return _d == other._d; }
    // Identity of the object for side tables and memos that must not keep it alive.
    std::shared_ptr<const void> identity() const { return _d; }

    const MessageFields &fields() const { return *_d; }

    const QString &id() const { return _d->id; }
    const QString &convId() const { return _d->convId; }
    const QString &channel() const { return _d->channel; }
    const std::optional<QString> &clientMessageId() const { return _d->clientMessageId; }
    const std::optional<QString> &externalMessageId() const { return _d->externalMessageId; }
    std::optional<qint64> clientEnqueueOrder() const { return _d->clientEnqueueOrder; }
    std::optional<Instant> clientQueuedAt() const { return _d->clientQueuedAt; }
    const QString &text() const { return _d->text; }
    const QString &type() const { return _d->type; }
    const std::optional<QString> &fileUrl() const { return _d->fileUrl; }
    const QList<MessageMedia> &media() const { return _d->media; }
    const std::optional<QString> &localPath() const { return _d->localPath; }
    const std::optional<QString> &fileName() const { return _d->fileName; }
    const std::optional<QString> &mimeType() const { return _d->mimeType; }
    std::optional<qint64> durationMs() const { return _d->durationMs; }
    const std::optional<QString> &senderName() const { return _d->senderName; }
    const std::optional<QString> &buttonText() const { return _d->buttonText; }
    const std::optional<QString> &waMessageType() const { return _d->waMessageType; }
    const Json &interactivePayload() const { return _d->interactivePayload; }
    const Json &metadata() const { return _d->metadata; }
    bool fromUser() const { return _d->fromUser; }
    const QString &sender() const { return _d->sender; }
    const QString &senderRole() const { return _d->senderRole; }
    const std::optional<QString> &visitorId() const { return _d->visitorId; }
    const std::optional<QString> &memberId() const { return _d->memberId; }
    const std::optional<QString> &assistantId() const { return _d->assistantId; }
    const QStringList &blockerMemberIds() const { return _d->blockerMemberIds; }
    Instant timestamp() const { return _d->timestamp; }
    std::optional<Instant> deliveredAt() const { return _d->deliveredAt; }
    std::optional<Instant> readAt() const { return _d->readAt; }
    std::optional<Instant> editedAt() const { return _d->editedAt; }
    std::optional<Instant> deletedAt() const { return _d->deletedAt; }
    const QString &status() const { return _d->status; }
    const std::optional<QString> &lastError() const { return _d->lastError; }
    const std::optional<QString> &lastErrorLabel() const { return _d->lastErrorLabel; }
    bool isOutbox() const { return _d->isOutbox; }
    bool uploading() const { return _d->uploading; }

private:
    std::shared_ptr<const MessageFields> _d;
};
