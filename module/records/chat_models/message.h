#pragma once

#include "chat_models/delivery_status.h"
#include "media_records/message_media.h"
#include "runtime/json/json.h"
#include "runtime/time/instant.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <concepts>
#include <memory>
#include <optional>

namespace kavelin::message {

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

    // A new message: a copy of the fields, changed by `edit`, then held to the rules of every
    // copy (`applyCopyRules`): an optional the edit empties keeps its old value (a copy never
    // clears a field; build a new Message to drop one), a map that is not an object keeps the
    // old map, and the interactive payload of a copy is always the empty map.
    //     message.copyWith([](MessageFields &f) { f.status = QStringLiteral("read"); });
    template<typename Edit>
        requires std::invocable<Edit &, MessageFields &>
    Message copyWith(Edit &&edit) const {
        MessageFields next = *_d;
        edit(next);
        return Message(applyCopyRules(std::move(next), *_d));
    }
    Message copyWith() const { return Message(applyCopyRules(*_d, *_d)); }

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

    // What the delivery rules make of the fields (see message_status.h), worked out on first
    // use and kept: the fields never change, and every reload ranks every message again.
    DeliveryStatus effectiveDeliveryStatus() const { return DeliveryStatus((deliveryMemo() >> 16) & 0x7); }
    // The metadata's delivery facts, the stored status and the message's own facts read once,
    // packed (see message_status.h).
    quint16 packedMetadataDeliveryFacts() const { return quint16(deliveryMemo() & 0xffff); }

private:
    // The fields and what is derived from them once. Each memo is 0 until worked out.
    struct Shared : MessageFields {
        explicit Shared(MessageFields fields) : MessageFields(std::move(fields)) {}
        mutable std::atomic<quint32> deliveryMemo{0};
    };

    static MessageFields applyCopyRules(MessageFields next, const MessageFields &previous);
    // Bit 31: worked out. Read inline: ranking a window reads it for every message.
    static constexpr quint32 kDeliveryMemoReady = 1u << 31;
    quint32 deliveryMemo() const {
        const quint32 memo = _d->deliveryMemo.load(std::memory_order_relaxed);
        return (memo & kDeliveryMemoReady) ? memo : workDeliveryMemo();
    }
    quint32 workDeliveryMemo() const;

    std::shared_ptr<const Shared> _d;
};

} // namespace kavelin::message
