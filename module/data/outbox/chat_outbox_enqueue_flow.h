#pragma once

#include "outbox_records/outbox_entry.h"
#include "runtime/async/shared_completion.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json.h"

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

namespace kavelin::message {

class OutboxAttachmentReader;
class OutboxRepository;

// The same message again before the customer answered; the view model shows the text.
class DuplicateConsecutiveMessageBlockedException : public std::runtime_error {
public:
    DuplicateConsecutiveMessageBlockedException();
    static QString text();
};

// One send request as the chat page hands it over.
struct ChatOutboxEnqueueRequest {
    QString conversationId;
    QString chatContext;
    QString senderContext; // "visitor" for a web visitor, else "member"
    QString type = QStringLiteral("text");
    QList<OutboxAttachmentDraft> attachments;
    QString text;
    std::optional<QList<Json>> prebuiltMedia;
    std::optional<qint64> lastCustomerAtMs; // the customer's last WhatsApp message, UTC
    std::optional<QString> senderProfileCode;
    std::optional<QString> senderPhoneNumberId;
    // The recorder's send attempt: told the file name of a voice note the outbox accepted.
    std::function<void(const QString &fileName)> reportRecorderAccepted;
};

// The answer of the duplicate-turn look-up: the earlier business-side turn with the same content.
struct OutboxDuplicateTurnState {
    bool completed = true;
    qint64 turnAtMs = 0;
    QString localId;
    std::optional<QString> messageId;
};

// The turn of this outbox that a business-side request repeats, if any: the latest entry of the
// same conversation and chat context, written on the business side, neither failed nor refused
// by the provider, created at or before `nowMs`, with the same support fingerprint.
std::optional<OutboxDuplicateTurnState> lookupDuplicateTurn(const OutboxRepository &repository,
                                                            const QString &conversationId, const QString &chatContext,
                                                            const QString &supportFingerprint, qint64 nowMs);

// Turns a send request into a stored entry, or refuses or folds a duplicate. When it returns,
// the message and its attachments are on disk (the copies first, then both records in one
// write); the entry is in the cache, published, and the queue is woken.
class ChatOutboxEnqueueFlow final {
public:
    struct Operations {
        std::function<Task<void>()> init; // the outbox's start
        std::function<bool()> initFailed;
        std::function<void()> wake; // the queue, not awaited
    };

    ChatOutboxEnqueueFlow(OutboxRepository &repository, const OutboxAttachmentReader &reader, Clock &clock,
                          Operations operations);
    ChatOutboxEnqueueFlow(const ChatOutboxEnqueueFlow &) = delete;
    ChatOutboxEnqueueFlow &operator=(const ChatOutboxEnqueueFlow &) = delete;

    Task<OutboxEntry> enqueueTextMessage(QString text, QString chatContext, QString conversationId,
                                         QString senderContext, std::optional<QString> senderPhoneNumberId,
                                         std::optional<QString> senderProfileCode,
                                         std::optional<qint64> lastCustomerAtMs);
    Task<OutboxEntry> enqueueMessage(ChatOutboxEnqueueRequest request);

    // The local id of a request: a voice note keeps its voice draft's id, anything else a new UUID.
    static QString voiceAwareOutboxId(const ChatOutboxEnqueueRequest &request);

private:
    struct RecentDraft {
        OutboxEntry entry;
        qint64 expiresAtMs = 0;
    };

    Task<OutboxEntry> enqueueInternal(ChatOutboxEnqueueRequest request, QString fingerprint);
    Task<QList<OutboxAttachment>> cacheDraftAttachments(QList<OutboxAttachmentDraft> drafts, QString conversationId,
                                                        QString localId);
    std::optional<OutboxEntry> resolveExistingFingerprintEntry(const QString &fingerprint, qint64 nowMs);
    std::optional<OutboxEntry> findEquivalentActiveEntry(const QString &fingerprint, qint64 nowMs) const;
    void guardConsecutiveDuplicate(const ChatOutboxEnqueueRequest &request, qint64 nowMs) const;
    void rememberFingerprint(const QString &fingerprint, const OutboxEntry &entry);
    qint64 nowMs() const { return _clock->now().millis(); }

    OutboxRepository *_repository;
    const OutboxAttachmentReader *_reader;
    Clock *_clock;
    Operations _operations;
    QHash<QString, SharedCompletion<OutboxEntry>> _inFlight; // fingerprint → the running enqueue
    QHash<QString, RecentDraft> _recent;                      // fingerprint → what it made or met
};

} // namespace kavelin::message
