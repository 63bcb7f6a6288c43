#pragma once

#include "outbox_records/outbox_entry.h"
#include "outbox/chat_outbox_enqueue_flow.h"
#include "plugin_api/box_store.h"
#include "plugin_api/subscription.h"
#include "runtime/async/shared_completion.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class Connectivity;

namespace kavelin::message {

class KavelinChatRuntimeSettingsStore;
class OutboxAttachmentReader;
class OutboxQueueService;
class OutboxReconcile;
class OutboxRepository;
class OutboxUnreadHoldService;
class OutboxUploader;
class OutboxWhatsappReceiptRecovery;

// The chat outbox of the process: the chat page enqueues every send through it and watches a
// conversation's entries through it (the view model through `ChatOutboxVmSource`); it starts the store lazily once the backend is ready and
// drives the one queue loop. A store that opens in neither folder is final: nothing is queued,
// watches show nothing, enqueueing fails.
class ChatOutboxService final {
public:
    struct Dependencies {
        Clock *clock = nullptr;
        QString supportFolder; // the application-support folder
        // A durable store of its own file in a folder; nothing when it cannot be opened.
        std::function<std::shared_ptr<BoxStore>(const QString &folder)> openStore;
        KavelinChatRuntimeSettingsStore *settings = nullptr; // nothing: the defaults
        Connectivity *connectivity = nullptr;                 // nothing: no connectivity wake-ups
        std::function<bool()> isReady;                        // nothing: the backend's readiness
        // One send attempt of a stored entry; the queue awaits it under the entry's time-out.
        // Nothing: entries stay queued.
        std::function<Task<void>(OutboxEntry)> sendEntry;
        // The conversations held unread after a guard refusal; nothing: no holds.
        OutboxUnreadHoldService *holds = nullptr;
    };
    // The folders under the support folder: the store's own, and the one tried when it fails.
    static constexpr const char *storeFolderName = "outbox";
    static constexpr const char *fallbackFolderName = "outbox_fallback";
    static constexpr qint64 firstFailureWait = 4'000'000;

    explicit ChatOutboxService(Dependencies dependencies);
    ~ChatOutboxService();
    ChatOutboxService(const ChatOutboxService &) = delete;
    ChatOutboxService &operator=(const ChatOutboxService &) = delete;

    // Starts the outbox once the backend is ready (at once and doing nothing before); concurrent
    // callers share the start. An error of the start is reported to every later caller.
    Task<void> init();
    bool startFailed() const { return _startFailed; }
    const QString &supportFolder() const { return _dependencies.supportFolder; }

    Task<OutboxEntry> enqueueTextMessage(QString text, QString chatContext, QString conversationId,
                                         QString senderContext, std::optional<QString> senderPhoneNumberId,
                                         std::optional<QString> senderProfileCode,
                                         std::optional<qint64> lastCustomerAtMs);
    Task<OutboxEntry> enqueueMessage(ChatOutboxEnqueueRequest request);

    // After the start: the conversation's entries, then after every change, with WhatsApp
    // receipt recovery running while it is watched. A failed start gives one empty list.
    Subscription watchOutboxForConversation(const QString &conversationId,
                                            std::function<void(const QList<OutboxEntry> &)> listener);
    // The first of the entries to fail (failed or refused by the provider) within 4 s, or nothing.
    Task<std::optional<OutboxEntry>> waitForFirstFailure(QString conversationId, QSet<QString> localIds);
    // The agent's retry: a WhatsApp entry whose fate is unknown is reconciled, never resent; a
    // sent or held entry is left; anything else is queued again at once.
    Task<void> retryMessage(QString localId);

    // Wakes the loop (after the start); not awaited.
    void triggerRun();
    // True while the conversation is held unread after a guard refusal (its hold re-derived
    // from the outbox first); false when the start failed or nothing holds it.
    Task<bool> hasBlockingGuardHold(QString conversationId);
    // The send attempt, once the parts it works with exist (they are this service's).
    void setSendEntry(std::function<Task<void>(OutboxEntry)> sendEntry) { _dependencies.sendEntry = std::move(sendEntry); }
    OutboxUnreadHoldService *holds() const { return _dependencies.holds; }

    // The parts, for the send attempt and for tests.
    OutboxRepository &repository() { return *_repository; }
    OutboxReconcile &reconcile() { return *_reconcile; }
    OutboxQueueService &queue() { return *_queue; }
    OutboxUploader &uploader() { return *_uploader; }
    const OutboxAttachmentReader &attachmentReader() const { return *_reader; }

private:
    Task<bool> startOnce();
    Task<void> start();
    Task<void> runQueue();
    void applySettings();
    void setupAuthListener();
    void setupConnectivityListener();
    Clock &clock() const { return *_dependencies.clock; }
    bool backendReady() const;

    Dependencies _dependencies;
    std::unique_ptr<OutboxRepository> _repository;
    std::unique_ptr<OutboxAttachmentReader> _reader;
    std::unique_ptr<OutboxReconcile> _reconcile;
    std::unique_ptr<OutboxUploader> _uploader;
    std::unique_ptr<OutboxQueueService> _queue;
    std::unique_ptr<OutboxWhatsappReceiptRecovery> _receipts;
    std::unique_ptr<ChatOutboxEnqueueFlow> _enqueueFlow;
    std::optional<SharedCompletion<bool>> _start; // true once started
    bool _startFailed = false;
    Subscription _auth;
    bool _authListening = false;
    bool _connectivityListening = false;
    Subscription _connectivitySubscription;
    std::optional<bool> _lastOnline;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace kavelin::message
