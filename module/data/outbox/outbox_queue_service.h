#pragma once

#include "outbox_records/outbox_entry.h"
#include "outbox/outbox_queue_recovery.h"
#include "outbox/outbox_queue_retry_policy.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"

#include <QHash>
#include <functional>
#include <memory>
#include <optional>

namespace kavelin::message {

class OutboxReconcile;
class OutboxRepository;

// The one queue loop of the outbox: every entry of every conversation, one at a time, strictly
// in order within a conversation. At most one run is active; a cause that wakes the loop during
// a run makes that run take one more pass. It carries the retry policy and the recovery.
class OutboxQueueService final {
public:
    struct Operations {
        std::function<bool()> isReady;
        // True when the server already has the entry (it is then settled and not sent).
        std::function<Task<bool>(OutboxEntry)> reconcile;
        std::function<Task<void>(OutboxEntry)> sendEntry;
    };
    // While an entry awaits its provider receipt the loop runs at least this often.
    static constexpr qint64 receiptCheckIntervalMs = 30'000;

    OutboxQueueService(OutboxRepository &repository, OutboxReconcile &reconcile, Clock &clock);
    ~OutboxQueueService() { *_alive = false; }
    OutboxQueueService(const OutboxQueueService &) = delete;
    OutboxQueueService &operator=(const OutboxQueueService &) = delete;

    OutboxQueueRetryPolicy &policy() { return _policy; }
    OutboxQueueRecovery &recovery() { return _recovery; }

    // One run. Errors other than a send time-out end it and reach the caller.
    Task<void> processQueue(Operations operations);
    // The next entry to send: the first queued one in outbox order whose conversation has no
    // earlier entry queued or sending, and whose retry time has come.
    std::optional<OutboxEntry> nextPending() const;

    bool isRunning() const { return _running; }
    // Conversations whose attempt was abandoned at its time-out and has not ended yet: their
    // later entries wait, so two sends of one conversation never overlap.
    bool hasAbandonedAttempt(const QString &conversationId) const { return _abandoned->value(conversationId) > 0; }
    bool hasReadyTimer() const { return _readyTimer.isActive(); }
    // The due timer's time in ms since the epoch, when one is pending.
    std::optional<qint64> dueAtMs() const { return _dueTimer.isActive() ? _dueAtMs : std::nullopt; }

private:
    Task<void> runPasses(Operations operations);
    void scheduleReadyRetry(const Operations &operations);
    void scheduleQueuedRetry(const Operations &operations);
    void scheduleQueuedRetryAt(const Operations &operations, std::optional<qint64> due);
    std::optional<qint64> nextRetryDueAtMs() const;
    // After a run ended by an error: an entry left queued or sending is tried again after the
    // ready delay, so nothing waits for a manual step.
    void scheduleAfterError(const Operations &operations);
    // A run started by a timer or a re-run: nobody awaits it, so its error is only logged.
    void startDetached(Operations operations);
    qint64 nowMs() const { return _clock->now().millis(); }

    OutboxRepository *_repository;
    Clock *_clock;
    OutboxQueueRetryPolicy _policy;
    OutboxQueueRecovery _recovery;
    bool _running = false;
    bool _runAgain = false;
    Timer _readyTimer;
    Timer _dueTimer;
    std::optional<qint64> _dueAtMs;
    // Conversation → attempts abandoned at their time-out that are still running.
    std::shared_ptr<QHash<QString, int>> _abandoned = std::make_shared<QHash<QString, int>>();
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace kavelin::message
