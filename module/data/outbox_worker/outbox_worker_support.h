#pragma once

#include "outbox_records/outbox_entry.h"
#include "outbox_records/send_outcome.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json.h"

#include <QHash>
#include <QList>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::services {
template<typename T>
class Result;
}

namespace kavelin::message {

class ChatSendFailureTexts;
class KavelinChatRuntimeSettingsStore;
class KavelinPrincipalOwnerAccess;
class OutboxGuardHandler;
class OutboxNotifications;
class OutboxQueueService;
class OutboxReconcile;
class OutboxRepository;
class OutboxUnreadHoldService;
class OutboxUploader;
class OutboxVoicePrep;

// The attempt was overtaken (a newer attempt, a time-out, or the entry was settled meanwhile):
// it stops without writing anything more.
class OutboxSendCancelled final : public std::exception {
public:
    const char *what() const noexcept override { return "outbox send overtaken"; }
};

// What one send attempt works with: the outbox's own parts and the few outside operations.
struct OutboxWorkerContext {
    using SendRemote = std::function<Task<services::Result<SendOutcome>>(OutboxMessage message, QList<Json> media,
                                                                        QString type)>;

    OutboxRepository *repository = nullptr;
    OutboxReconcile *reconcile = nullptr;
    OutboxQueueService *queue = nullptr;
    OutboxUploader *uploader = nullptr;
    OutboxUnreadHoldService *holds = nullptr;
    OutboxGuardHandler *guards = nullptr;
    OutboxNotifications *notifications = nullptr;
    OutboxVoicePrep *voicePrep = nullptr; // nothing: voice notes go as recorded
    Clock *clock = nullptr;
    const ChatSendFailureTexts *failureTexts = nullptr;
    supabase::SupabaseClient *client = nullptr;          // nothing: the composition root's, when ready
    KavelinChatRuntimeSettingsStore *settings = nullptr; // nothing: the defaults
    SendRemote sendRemote;                               // nothing: the channel senders over the client
    std::function<std::optional<QString>()> chatRole;    // the actor's chat role ("assistant")
    // The owner and member checks of the signed-in user; nothing: over the client.
    std::function<std::shared_ptr<KavelinPrincipalOwnerAccess>()> ownerAccess;
    // After a committed send: the voice drafts behind its attachments are sent. Not awaited.
    std::function<void(const OutboxMessage &, const QList<OutboxAttachment> &)> markVoiceSourcesSent;
};

// Shared by every attempt of one worker: the context, and the table that keeps two equivalent
// entries from being sent at once.
class OutboxWorkerSupport final {
public:
    static const QString &invalidVoiceText();
    // A recording the converter could not read at all ("VOICE_UNREADABLE").
    static const QString &unreadableVoiceText();

    explicit OutboxWorkerSupport(OutboxWorkerContext context);
    OutboxWorkerSupport(const OutboxWorkerSupport &) = delete;
    OutboxWorkerSupport &operator=(const OutboxWorkerSupport &) = delete;

    const OutboxWorkerContext &context() const { return _context; }
    OutboxRepository &repository() const { return *_context.repository; }
    OutboxReconcile &reconcile() const { return *_context.reconcile; }
    OutboxQueueService &queue() const { return *_context.queue; }
    const ChatSendFailureTexts &failureTexts() const { return *_context.failureTexts; }
    Clock &clock() const { return *_context.clock; }
    qint64 nowMs() const { return _context.clock->now().millis(); }
    supabase::SupabaseClient *client() const;

    // The stored entry of the id (the empty entry when there is none).
    const OutboxEntry &current(const QString &localId) const;
    // Sent, awaiting its receipt or refused by the provider: no failure or requeue replaces it.
    bool isSettledOrHeld(const QString &localId) const;

    // `sending`, with the retrying label from the second attempt on; saved and published.
    OutboxMessage markSending(const OutboxEntry &entry);
    // The local id of another entry being sent for the same draft, else nothing (and the claim
    // is this entry's).
    std::optional<QString> claimEquivalentSend(const OutboxEntry &entry);
    void releaseEquivalentSend(const OutboxEntry &entry);

    // Saves the message and puts it in the cache with `attachments` (the stored ones when none).
    void saveAndReplace(const OutboxMessage &message, std::optional<QList<OutboxAttachment>> attachments = std::nullopt,
                        bool publishAfter = false);
    QList<OutboxAttachment> reloadAttachmentsIfAvailable(const QString &localId,
                                                         const QList<OutboxAttachment> &fallback) const;
    static QList<OutboxAttachment> combineAttachments(const QList<OutboxAttachment> &uploaded,
                                                      const QList<OutboxAttachment> &attachments);

    // The media entries of a send: those of the uploads, else the message's stored media
    // (without local-only paths for WhatsApp).
    QList<Json> buildMediaPayload(const OutboxMessage &message, const QList<OutboxAttachment> &uploaded) const;
    static QString mediaPath(const Json &map);
    static bool isLocalOnlyMediaPath(const QString &path);

private:
    OutboxWorkerContext _context;
    QHash<QString, QString> _equivalentSends; // draft fingerprint → local id
};

// Stores a provider send as awaiting its receipt before the provider hears of it, so a crash or
// a lost answer leads to a reconciliation, never to a second send.
class OutboxProviderReceiptHold final {
public:
    explicit OutboxProviderReceiptHold(OutboxWorkerSupport &support) : _support(&support) {}

    // The held message (unchanged for a visitor or a non-provider channel). OutboxSendCancelled
    // when the entry was settled meanwhile; a failed write reaches the caller.
    OutboxMessage beforeInvoke(const OutboxMessage &message, const QList<OutboxAttachment> &attachments,
                               const QList<Json> &mediaPayload);
    // The held or rejected message after an answer that did not confirm the send; nothing is
    // written over a sent entry.
    OutboxMessage commit(const OutboxMessage &message, const QList<OutboxAttachment> &attachments,
                         const QList<Json> &mediaPayload, const SendOutcome &outcome);
    // True when the entry needs nothing more after a failure: it is sent, or it awaited its
    // receipt and has been reconciled.
    Task<bool> preserveAfterFailure(OutboxMessage message, QList<OutboxAttachment> attachments);

private:
    OutboxWorkerSupport *_support;
};

QString outboxMediaPayloadText(const QList<Json> &payload);

} // namespace kavelin::message
