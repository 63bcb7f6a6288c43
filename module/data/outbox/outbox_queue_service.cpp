/*
 * Runs queued outbox entries through their provider. A run fails stuck entries, asks the server
 * about those awaiting a receipt, then takes nextPending() again and again, sending an entry only
 * when its reconciliation did not settle it. _running and _runAgain fold wake-ups during a run
 * into that run, and at its end a timer is armed for the earliest moment something may be due. An
 * attempt that outlives its time-out is counted in _abandoned and blocks its conversation until it
 * really ends, which also wakes the loop.
 */
#include "outbox/outbox_queue_service.h"

#include "outbox/outbox_reconcile.h"
#include "outbox/outbox_repository.h"
#include "runtime/async/timeout.h"
#include "runtime/diagnostics/debug_log.h"

#include <algorithm>

namespace kavelin::message {

namespace {

// Entry times and nowMs() are in milliseconds, timers and policy durations in microseconds: the
// default ready delay of 5'000'000 is 5000 here.
constexpr qint64 kServiceMicrosPerMs = 1000;

// The operations are taken by value so they live in the coroutine frame for the whole run. The
// queue is a bare pointer and must outlive that run.
Task<void> runDetachedQueue(OutboxQueueService *queue, OutboxQueueService::Operations operations) {
    try {
        co_await queue->processQueue(std::move(operations));
    } catch (const std::exception &error) {
        debuglog::write(QStringLiteral("[Outbox]"), QStringLiteral("queue run failed"),
                        {{QStringLiteral("error"), QString::fromUtf8(error.what())}});
    } catch (...) {
        debuglog::write(QStringLiteral("[Outbox]"), QStringLiteral("queue run failed"), {});
    }
}

// One attempt, tracked so the queue knows when an attempt it stopped waiting for really ends.
struct OutboxAttemptTrack {
    // Set however the send ends; runPasses() reads it after a time-out to learn whether an attempt
    // is still out there.
    bool ended = false;
    bool abandoned = false;
    QString conversationId;
    // Shared with the service, so an attempt that ends after the service is gone still has a map
    // to count down in.
    std::shared_ptr<QHash<QString, int>> abandonedBy;
    std::function<void()> resume; // after an abandoned attempt ended
};

Task<void> runTrackedOutboxAttempt(std::function<Task<void>(OutboxEntry)> send, OutboxEntry entry,
                                   std::shared_ptr<OutboxAttemptTrack> track) {
    const auto finish = [track] {
        track->ended = true;
        // An attempt that ended within its time-out was never counted, so there is nothing to take
        // back.
        if (!track->abandoned) return;
        int &count = (*track->abandonedBy)[track->conversationId];
        if (--count <= 0) track->abandonedBy->remove(track->conversationId);
        if (track->resume) track->resume();
    };
    try {
        co_await send(std::move(entry));
    } catch (...) {
        // Runs before the rethrow, so a send that fails late releases its conversation just like
        // one that succeeds late.
        finish();
        throw;
    }
    finish();
}

} // namespace

// _recovery keeps hold of _policy, so the header must go on declaring _policy before it: members
// are built in declaration order.
OutboxQueueService::OutboxQueueService(OutboxRepository &repository, OutboxReconcile &reconcile, Clock &clock)
    : _repository(&repository), _clock(&clock), _policy(repository), _recovery(repository, _policy, reconcile, clock) {}

void OutboxQueueService::startDetached(Operations operations) { runDetachedQueue(this, std::move(operations)); }

// A call that arrives during a run returns at once after leaving its flag, so its completion does
// not mean the queue was worked through.
Task<void> OutboxQueueService::processQueue(Operations operations) {
    if (_running) {
        _runAgain = true;
        co_return;
    }
    _running = true;
    std::exception_ptr error;
    try {
        co_await runPasses(operations);
    } catch (...) {
        error = std::current_exception();
    }
    // Cleared before anything is started below: a run that still found it true would only set
    // _runAgain and return.
    _running = false;
    if (error) {
        // A wake-up received during the failed run is honoured at once; without one a timer brings
        // the next try. The caller gets the error either way.
        if (_runAgain) {
            _runAgain = false;
            startDetached(operations);
        } else {
            scheduleAfterError(operations);
        }
        std::rethrow_exception(error);
    }
}

Task<void> OutboxQueueService::runPasses(Operations operations) {
    for (;;) {
        // Cleared at the start of the pass, so a flag found at its end came from a wake-up during
        // the pass.
        _runAgain = false;
        // Comes before the readiness check, so stuck entries are failed even while nothing can be
        // sent.
        co_await _recovery.failStuckEntries();
        if (!operations.isReady()) {
            scheduleReadyRetry(operations);
            _runAgain = false; // the ready timer runs the queue
            co_return;
        }
        // This pass does the work both timers stood for; the due time is worked out afresh when
        // the run ends.
        _readyTimer.cancel();
        _dueTimer.cancel();
        _dueAtMs.reset();

        // The awaited checks can change the repository's list, so the loop walks a copy.
        const QList<OutboxEntry> snapshot = _repository->entries();
        for (const OutboxEntry &entry : snapshot) {
            if (entry.message.status != OutboxMessageStatus::awaitingReceipt) continue;
            Task<bool> check = operations.reconcile(entry);
            co_await std::move(check);
        }

        // An attempt that leaves its entry exactly as it found it would be offered again at
        // once; the pass stops there instead of spinning.
        std::optional<OutboxMessage> lastAttempt;
        while (std::optional<OutboxEntry> entry = nextPending()) {
            if (lastAttempt && *lastAttempt == entry->message) break;
            const OutboxEntry candidate = *entry;
            const bool settled = co_await operations.reconcile(candidate);
            if (settled) continue;
            const qint64 timeout = _policy.sendEntryTimeoutFor(*entry);
            lastAttempt = entry->message;
            // The send function and the entry are copied into the work, because an abandoned
            // attempt goes on after this loop has moved to other entries.
            auto send = operations.sendEntry;
            const OutboxEntry attempt = *entry;
            auto track = std::make_shared<OutboxAttemptTrack>();
            track->conversationId = attempt.message.conversationId;
            track->abandonedBy = _abandoned;
            auto work = [send, attempt, track](AbortSignal) { return runTrackedOutboxAttempt(send, attempt, track); };
            bool timedOut = false;
            try {
                // Errors other than a time-out leave the pass here and reach processQueue(), which
                // arranges the next run.
                co_await withTimeout<void>(*_clock, timeout, work, QStringLiteral("outbox_send_entry"));
            } catch (const TimeoutError &) {
                // Only noted here, since a catch block may not contain co_await.
                timedOut = true;
            }
            if (timedOut) {
                // The abandoned send is cancelled here; its late result is dropped. While it is
                // still at its provider its conversation waits; its end wakes the loop.
                if (!track->ended) {
                    track->abandoned = true;
                    ++(*_abandoned)[track->conversationId];
                    // The attempt may end after the service was destroyed; the lock then fails and
                    // no run is started.
                    std::weak_ptr<bool> alive = _alive;
                    track->resume = [this, alive, operations] {
                        if (alive.lock()) startDetached(operations);
                    };
                }
                co_await _recovery.handleSendTimeout(attempt, timeout);
                continue;
            }
            co_await _recovery.failStuckEntries();
        }
        if (_runAgain) continue;
        scheduleQueuedRetry(operations);
        co_return;
    }
}

// Works in two scans over one sorted list: the first finds who leads each conversation, the second
// returns the first queued entry that nothing holds back.
std::optional<OutboxEntry> OutboxQueueService::nextPending() const {
    QList<const OutboxEntry *> sorted;
    sorted.reserve(_repository->entries().size());
    for (const OutboxEntry &entry : _repository->entries())
        sorted.append(&entry);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const OutboxEntry *a, const OutboxEntry *b) { return compareOutboxEntries(*a, *b) < 0; });
    // Per conversation, the smallest enqueue order among its queued and sending entries.
    QHash<QString, std::pair<qint64, QString>> firstWaiting;
    // An entry waiting for its retry time still leads its conversation. With order 5 due in 8 s
    // and order 6 due now, 6 is passed over, while an entry of another conversation can go.
    for (const OutboxEntry *entry : sorted) {
        const OutboxMessage &m = entry->message;
        if (m.status != OutboxMessageStatus::queued && m.status != OutboxMessageStatus::sending) continue;
        auto found = firstWaiting.find(m.conversationId);
        if (found == firstWaiting.end() || m.enqueueOrder < found->first)
            firstWaiting.insert(m.conversationId, {m.enqueueOrder, m.localId});
    }
    const qint64 now = nowMs();
    for (const OutboxEntry *entry : sorted) {
        const OutboxMessage &m = entry->message;
        if (m.status != OutboxMessageStatus::queued) continue;
        if (_abandoned->value(m.conversationId) > 0) continue;
        const auto &first = firstWaiting.value(m.conversationId);
        if (first.second != m.localId && first.first < m.enqueueOrder) continue;
        if (m.nextRetryAtMs >= 1 && m.nextRetryAtMs > now) continue;
        return *entry;
    }
    return std::nullopt;
}

void OutboxQueueService::scheduleReadyRetry(const Operations &operations) {
    if (_readyTimer.isActive()) return;
    _readyTimer = _clock->singleShot(_policy.readyRetryDelay(), [this, operations] { startDetached(operations); });
}

// Gives the earliest future moment. At now = 100000, an entry awaiting its receipt offers 130000
// and a queued one due at 108000 wins. Queued entries already due offer nothing.
std::optional<qint64> OutboxQueueService::nextRetryDueAtMs() const {
    const qint64 now = nowMs();
    std::optional<qint64> due;
    const auto consider = [&](qint64 at) {
        if (!due || at < *due) due = at;
    };
    for (const OutboxEntry &entry : _repository->entries()) {
        const OutboxMessage &m = entry.message;
        if (m.status == OutboxMessageStatus::awaitingReceipt) consider(now + receiptCheckIntervalMs);
        else if (m.status == OutboxMessageStatus::queued && m.nextRetryAtMs > now) consider(m.nextRetryAtMs);
    }
    return due;
}

void OutboxQueueService::scheduleQueuedRetry(const Operations &operations) {
    scheduleQueuedRetryAt(operations, nextRetryDueAtMs());
}

void OutboxQueueService::scheduleAfterError(const Operations &operations) {
    std::optional<qint64> due = nextRetryDueAtMs();
    const qint64 now = nowMs();
    // Covers what nextRetryDueAtMs() leaves out: entries sending or already due. They all get the
    // same time, so the first one found is enough.
    for (const OutboxEntry &entry : _repository->entries()) {
        const OutboxMessage &m = entry.message;
        const bool waiting = m.status == OutboxMessageStatus::sending ||
                             (m.status == OutboxMessageStatus::queued && m.nextRetryAtMs <= now);
        if (!waiting) continue;
        const qint64 at = now + _policy.readyRetryDelay() / kServiceMicrosPerMs;
        if (!due || at < *due) due = at;
        break;
    }
    scheduleQueuedRetryAt(operations, due);
}

void OutboxQueueService::scheduleQueuedRetryAt(const Operations &operations, std::optional<qint64> due) {
    if (!due) {
        _dueTimer.cancel();
        _dueAtMs.reset();
        return;
    }
    // A pending timer that fires no later than the new time is kept; its run works out the next
    // due time itself.
    if (_dueTimer.isActive() && _dueAtMs && *_dueAtMs <= *due) return;
    _dueTimer.cancel();
    _dueAtMs = due;
    // A time already past gives a delay of zero, not a negative one.
    const qint64 left = std::max<qint64>(0, *due - nowMs()) * kServiceMicrosPerMs;
    _dueTimer = _clock->singleShot(left, [this, operations] {
        _dueAtMs.reset();
        startDetached(operations);
    });
}

} // namespace kavelin::message
