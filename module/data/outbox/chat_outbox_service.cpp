/*
 * Runs the chat outbox: it opens the store once, keeps the queue going and answers the chat page's
 * requests to send, watch and retry. The constructor wires the parts around one shared repository;
 * init then starts them at the first call made with a ready backend, and later calls join that
 * same start. Enqueues, auth changes, regained connectivity and retries all end in triggerRun,
 * which runs the queue detached. Code that resumes after a wait or in a callback tests _alive,
 * because the service may be gone by then.
 */
#include "outbox/chat_outbox_service.h"

#include "outbox/kavelin_chat_runtime_settings_store.h"
#include "outbox/outbox_attachment_reader.h"
#include "outbox/outbox_queue_service.h"
#include "outbox/outbox_reconcile.h"
#include "outbox/outbox_repository.h"
#include "outbox/outbox_unread_hold_service.h"
#include "outbox/outbox_uploader.h"
#include "plugin_api/connectivity.h"
#include "runtime/diagnostics/debug_log.h"
#include "app_services/supabase_ready.h"
#include "supabase/supabase_client.h"

#include <QDir>
#include <QFileInfo>

namespace kavelin::message {

namespace {

using services::SupabaseReady;

// The end of the line for a queue run's errors: nobody awaits the result, so exceptions stop here.
// Standard ones are logged, others are dropped silently. The task is taken by value so that it
// lives as long as this coroutine.
Task<void> runOutboxDetached(Task<void> task) {
    try {
        co_await std::move(task);
    } catch (const std::exception &error) {
        debuglog::write(QStringLiteral("[Outbox]"), QStringLiteral("queue run failed"),
                        {{QStringLiteral("error"), QString::fromUtf8(error.what())}});
    } catch (...) {
    }
}

bool serviceDisplaysFailed(OutboxMessageStatus status) {
    return status == OutboxMessageStatus::failed || status == OutboxMessageStatus::providerRejected;
}

} // namespace

ChatOutboxService::ChatOutboxService(Dependencies dependencies) : _dependencies(std::move(dependencies)) {
    if (!_dependencies.clock) _dependencies.clock = &Clock::shared();
    // Comes first, since the reconcile, uploader, queue, receipts and enqueue flow are all built
    // on a reference to it.
    _repository = std::make_unique<OutboxRepository>();
    _reader = std::make_unique<OutboxAttachmentReader>(_dependencies.supportFolder);
    _reconcile = std::make_unique<OutboxReconcile>(*_repository, clock());
    _uploader = std::make_unique<OutboxUploader>(*_repository, *_reader, clock());
    _queue = std::make_unique<OutboxQueueService>(*_repository, *_reconcile, clock());
    _receipts = std::make_unique<OutboxWhatsappReceiptRecovery>(*_repository, clock());
    // The flow calls back into this object through the captured pointer, so it must not be used
    // after the service is destroyed.
    ChatOutboxEnqueueFlow::Operations operations;
    operations.init = [this]() { return init(); };
    operations.initFailed = [this] { return _startFailed; };
    operations.wake = [this] { triggerRun(); };
    _enqueueFlow = std::make_unique<ChatOutboxEnqueueFlow>(*_repository, *_reader, clock(), operations);
}

ChatOutboxService::~ChatOutboxService() {
    *_alive = false;
}

bool ChatOutboxService::backendReady() const {
    return _dependencies.isReady ? _dependencies.isReady() : SupabaseReady::isReady();
}

// While the backend is not ready this returns without setting _start, so a later call can still
// start the outbox. Once set, _start is kept: a start that found no store is not repeated, and
// _startFailed tells callers so.
Task<void> ChatOutboxService::init() {
    if (!backendReady()) co_return;
    if (!_start) {
        // Set before startOnce runs, so that an init call made during the start waits for it and
        // does not begin a second one.
        _start.emplace();
        SharedCompletion<bool> done = *_start;
        settle(startOnce(), done);
    }
    co_await *_start;
}

// Gives the void start a value that the shared completion can carry.
Task<bool> ChatOutboxService::startOnce() {
    co_await start();
    co_return true;
}

// Opens the store, restores the entries, repairs what an earlier run left behind, and only then
// listens for events and runs the queue.
Task<void> ChatOutboxService::start() {
    const QDir support(_dependencies.supportFolder);
    // Reports an OutboxStoreError as false so that the caller can try another folder; any other
    // exception leaves start.
    const auto openIn = [&](const char *folder, OutboxRepository &repository) {
        try {
            std::shared_ptr<BoxStore> store =
                _dependencies.openStore ? _dependencies.openStore(support.filePath(QString::fromLatin1(folder))) : nullptr;
            repository.init(std::move(store));
            return true;
        } catch (const OutboxStoreError &) {
            debuglog::write(QStringLiteral("[Outbox]"), QStringLiteral("store did not open"),
                            {{QStringLiteral("folder"), QString::fromLatin1(folder)}});
            return false;
        }
    };
    const bool primary = openIn(storeFolderName, *_repository);
    // The fallback folder is tried only when the outbox's own one did not open. If neither opens,
    // the start ends here, with no listeners and no queue run.
    if (!primary && !openIn(fallbackFolderName, *_repository)) {
        _startFailed = true;
        co_return;
    }
    _repository->rehydrateCache();
    // What an earlier start queued in the fallback folder goes out from the store of the
    // outbox's own folder once that opens again.
    if (primary && QFileInfo::exists(support.filePath(QString::fromLatin1(fallbackFolderName)))) {
        // A second repository on the fallback folder, needed only while absorb moves its entries
        // over. When the fallback is itself the live store, this part is skipped.
        OutboxRepository fallback;
        if (openIn(fallbackFolderName, fallback)) {
            try {
                fallback.rehydrateCache();
                const int moved = _repository->absorb(fallback);
                if (moved > 0)
                    debuglog::write(QStringLiteral("[Outbox]"), QStringLiteral("fallback entries merged"),
                                    {{QStringLiteral("count"), QString::number(moved)}});
            } catch (const OutboxStoreError &) {
                // Left where they are; the next start tries again.
                debuglog::write(QStringLiteral("[Outbox]"), QStringLiteral("fallback merge failed"), {});
            }
        }
    }
    // Copies of entries that were never stored (a start ended mid-enqueue) are not kept.
    _reader->removeUnreferencedCopies(_repository->entries());
    // Without a settings store the policy keeps the values it already has.
    if (_dependencies.settings) {
        const KavelinChatRuntimeSettings settings = co_await _dependencies.settings->get();
        _queue->policy().applyRuntimeSettings(settings);
    }
    if (_dependencies.holds) co_await _dependencies.holds->syncFromOutbox(*_repository);
    // No queue run can be processing yet, since runQueue waits for _start to be done. Entries
    // found as sending therefore come from before this start.
    _queue->recovery().resetStuckSending();
    co_await _queue->recovery().failStuckEntries();
    setupAuthListener();
    setupConnectivityListener();
    _repository->publish();
    // Must stay detached: runQueue waits for _start, which is settled only after this function has
    // returned, so awaiting it here would never end.
    triggerRun();
}

void ChatOutboxService::setupAuthListener() {
    if (_authListening || !backendReady()) return;
    supabase::SupabaseClient *client = SupabaseReady::clientOrNull();
    if (!client) return;
    std::weak_ptr<bool> alive = _alive;
    // Set only once there is a client, so a call made without one leaves the way open for a later
    // call.
    _authListening = true;
    _auth = client->auth().onAuthStateChange([this, alive](supabase::AuthChangeEvent, std::optional<supabase::Session>) {
        if (alive.lock()) triggerRun();
    });
}

void ChatOutboxService::setupConnectivityListener() {
    if (_connectivityListening || !_dependencies.connectivity) return;
    _connectivityListening = true;
    // Read before subscribing, so that the first notice is compared with the real state. After
    // online, the notices online, offline, online get past the comparison twice, and only the last
    // one resumes retries.
    _lastOnline = _dependencies.connectivity->isOnline();
    std::weak_ptr<bool> alive = _alive;
    _connectivitySubscription = _dependencies.connectivity->onChanged([this, alive](bool online) {
        if (!alive.lock() || online == _lastOnline) return;
        _lastOnline = online;
        if (!online || _startFailed) return;
        // The queue runs only if at least one entry was waiting for the connection.
        if (_queue->recovery().resumeConnectivityRetries() > 0) triggerRun();
    });
}

void ChatOutboxService::triggerRun() { runOutboxDetached(runQueue()); }

Task<void> ChatOutboxService::runQueue() {
    std::weak_ptr<bool> alive = _alive;
    co_await init();
    // The lifetime test comes first because the others read members. An empty _start means that
    // init returned early, with the backend not ready.
    if (!alive.lock() || _startFailed || !_start || !_start->isDone()) co_return;
    // Read again at each run, so changed settings apply from the next run on, without a restart.
    if (_dependencies.settings) {
        const KavelinChatRuntimeSettings settings = co_await _dependencies.settings->get();
        _queue->policy().applyRuntimeSettings(settings);
    }
    if (!alive.lock()) co_return;
    OutboxQueueService::Operations operations;
    operations.isReady = [this] { return backendReady(); };
    operations.reconcile = [this](OutboxEntry entry) { return _reconcile->reconcileWithRemote(std::move(entry)); };
    // Without a sender the queue gets one that finishes at once and sends nothing.
    operations.sendEntry = _dependencies.sendEntry ? _dependencies.sendEntry
                                                   : [](OutboxEntry) -> Task<void> { co_return; };
    co_await _queue->processQueue(std::move(operations));
}

Task<OutboxEntry> ChatOutboxService::enqueueTextMessage(QString text, QString chatContext, QString conversationId,
                                                        QString senderContext,
                                                        std::optional<QString> senderPhoneNumberId,
                                                        std::optional<QString> senderProfileCode,
                                                        std::optional<qint64> lastCustomerAtMs) {
    // Needs no init of its own: the flow awaits it through the operations set in the constructor.
    return _enqueueFlow->enqueueTextMessage(std::move(text), std::move(chatContext), std::move(conversationId),
                                            std::move(senderContext), std::move(senderPhoneNumberId),
                                            std::move(senderProfileCode), lastCustomerAtMs);
}

Task<OutboxEntry> ChatOutboxService::enqueueMessage(ChatOutboxEnqueueRequest request) {
    return _enqueueFlow->enqueueMessage(std::move(request));
}

// Returns the subscription at once, while the real watch is attached only after the start. The
// shared state joins the two, so that cancelling works before as well as after that moment.
Subscription ChatOutboxService::watchOutboxForConversation(const QString &conversationId,
                                                           std::function<void(const QList<OutboxEntry> &)> listener) {
    struct State {
        bool cancelled = false;
        Subscription inner;
    };
    auto state = std::make_shared<State>();
    std::weak_ptr<bool> alive = _alive;
    // Captures nothing and takes all it needs as parameters. A coroutine keeps copies of its
    // parameters, but captures would be lost with the lambda object when this function returns.
    auto follow = [](ChatOutboxService *self, std::weak_ptr<bool> alive, std::shared_ptr<State> state, QString id,
                     std::function<void(const QList<OutboxEntry> &)> listener) -> Task<void> {
        try {
            co_await self->init();
        } catch (...) {
            // A failed start reaches its own callers; a watch shows nothing.
        }
        if (!alive.lock() || state->cancelled) co_return;
        // The listener is then told once, with an empty list, and no watch is attached.
        if (self->_startFailed || !self->_repository->isOpen()) {
            listener({});
            co_return;
        }
        state->inner = self->_receipts->watch(id, std::move(listener));
    };
    follow(this, alive, state, conversationId, std::move(listener));
    return Subscription([state] {
        // The flag stops a watch that is not attached yet; the reset ends one that is.
        state->cancelled = true;
        state->inner.reset();
    });
}

// Waits until one of the given messages shows as failed or rejected, or until the timer runs out.
// A successful send does not end the wait early. No value means either that no failure was seen in
// time or that there was nothing to watch.
Task<std::optional<OutboxEntry>> ChatOutboxService::waitForFirstFailure(QString conversationId, QSet<QString> localIds) {
    co_await init();
    if (_startFailed || conversationId.isEmpty() || localIds.isEmpty()) co_return std::nullopt;
    SharedCompletion<std::optional<OutboxEntry>> result;
    Subscription watch = watchOutboxForConversation(conversationId, [result, localIds](const QList<OutboxEntry> &entries) mutable {
        for (const OutboxEntry &entry : entries)
            if (localIds.contains(entry.message.localId) && serviceDisplaysFailed(entry.message.status)) {
                result.complete(entry);
                return;
            }
    });
    Timer timer = clock().singleShot(firstFailureWait, [result]() mutable { result.complete(std::nullopt); });
    std::optional<OutboxEntry> found = co_await result;
    // The timer and the watch both hold the result, and whichever did not end the wait is still
    // active here.
    timer.cancel();
    watch.reset();
    co_return found;
}

// The holds are synced with the outbox for this conversation before the answer is read, so it
// reflects the current entries. False is also the answer when the outbox has not started or no
// hold service is set.
Task<bool> ChatOutboxService::hasBlockingGuardHold(QString conversationId) {
    co_await init();
    if (_startFailed || !_start || !_start->isDone() || conversationId.isEmpty() || !_dependencies.holds) co_return false;
    co_await _dependencies.holds->syncFromOutbox(*_repository, conversationId);
    co_return _dependencies.holds->isHeldSync(conversationId);
}

Task<void> ChatOutboxService::retryMessage(QString localId) {
    co_await init();
    if (_startFailed) co_return;
    // A copy, because the repository's entry may change during the wait below and is replaced at
    // the end; m refers into this copy.
    const OutboxEntry entry = _repository->findByLocalId(localId);
    if (entry.isEmpty()) co_return;
    const OutboxMessage &m = entry.message;
    // WhatsApp may already have such a message, so its receipt is looked for first; queueing it
    // again could deliver it twice.
    if (m.chatContext.toLower() == QLatin1String("whatsapp") &&
        (m.status == OutboxMessageStatus::awaitingReceipt || isUnconfirmedWhatsAppFailure(m))) {
        co_await _receipts->recover(entry);
        co_return;
    }
    if (m.status == OutboxMessageStatus::sent || preventsProviderRetry(m.status)) co_return;
    // Marked before the entry goes back to queued, so the policy knows that the send under way has
    // been superseded.
    if (m.status == OutboxMessageStatus::sending) _queue->policy().markSendCancelled(localId);
    const QList<OutboxAttachment> reset = _queue->policy().resetAttachmentsForRetry(entry.attachments);
    const qint64 now = clock().now().millis();
    const OutboxMessage next = m.copyWith([&](OutboxMessage &n) {
        n.status = OutboxMessageStatus::queued;
        // Only a failed entry starts over: one that failed with a count of 5 goes back to 0, while
        // a queued one with a count of 2 keeps it and merely loses its waiting time.
        if (m.status == OutboxMessageStatus::failed) n.retryCount = 0;
        n.nextRetryAtMs = 0;
        n.updatedAtMs = now;
    });
    // Written to disk first: if that throws, the cache and the watchers keep the old state and no
    // run is started.
    _repository->saveMessage(next);
    _repository->replaceInCache(next, reset);
    _repository->publish();
    triggerRun();
}

} // namespace kavelin::message
