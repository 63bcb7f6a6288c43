/*
 * Decides what becomes of an outbox message whose send failed, timed out or was left unfinished.
 * handleTransientFailure is the centre: handleSendTimeout and failStuckEntries end in it, while
 * resetStuckSending and resumeConnectivityRetries rewrite cached entries themselves. The policy
 * supplies delays, limits and the generation count that cancels a running send, and the reconcile
 * step can report a message as settled, which ends the handling. Each rewrite is saved first, then
 * replaced in the cache, then published. A message's status is looked up again after a wait,
 * because the cache may have changed meanwhile.
 */
#include "outbox/outbox_queue_recovery.h"

#include "outbox_records/outbox_delivery_type.h"
#include "outbox/outbox_queue_retry_policy.h"
#include "outbox/outbox_reconcile.h"
#include "outbox/outbox_repository.h"
#include "runtime/diagnostics/debug_log.h"

namespace kavelin::message {

namespace {

// The policy's durations are in microseconds and message times in milliseconds: delays are divided
// by this and ages multiplied by it before the two meet.
constexpr qint64 kRecoveryMicrosPerMs = 1000;

bool recoverySettledOrHeld(OutboxMessageStatus status) {
    return status == OutboxMessageStatus::sent || preventsProviderRetry(status);
}

// Counts from creation while updatedAtMs is still 0. The rewrites below stamp updatedAtMs, so a
// requeued entry starts again at age 0.
qint64 recoveryAgeMs(const OutboxMessage &m, qint64 now) { return now - (m.updatedAtMs != 0 ? m.updatedAtMs : m.createdAtMs); }

} // namespace

// The parameters are values, so the coroutine owns its copies across the wait below, whatever
// happens to the cached entry meanwhile. The new state is built from `message` as the caller
// passed it; the cached entry is consulted for its status alone.
Task<void> OutboxQueueRecovery::handleTransientFailure(QList<OutboxAttachment> attachments, QString errorCode,
                                                       QString failureLabel, OutboxMessage message, QString detail,
                                                       TransientOptions options) {
    const OutboxEntry &cached = _repository->findByLocalId(message.localId);
    // A message that is not in the cache passes this check and is handled from the arguments.
    if (!cached.isEmpty() && recoverySettledOrHeld(cached.message.status)) co_return;
    if (options.cancelActiveSend) _policy->markSendCancelled(message.localId);
    const qint64 max = options.maxRetriesOverride.value_or(_policy->maxAutoRetries());
    // With a limit of 5, a message at retryCount 4 is queued as try 5, and one at 5 is given up.
    // keepRetrying ignores the limit, though the label below still shows it.
    const bool retry = options.keepRetrying || message.retryCount < max;
    debuglog::write(QStringLiteral("[Outbox]"), retry ? QStringLiteral("send retried") : QStringLiteral("send given up"),
                    {{QStringLiteral("localId"), message.localId}, {QStringLiteral("code"), errorCode},
                     {QStringLiteral("detail"), detail}});
    if (retry) {
        // This also writes the attachments to the repository, so their reset is stored before the
        // message is.
        const QList<OutboxAttachment> reset = _policy->resetAttachmentsForRetry(attachments);
        const qint64 n = message.retryCount + 1;
        // An override replaces the computed delay but still passes through the normalisation,
        // which turns zero or less into one second and applies the maximum.
        const qint64 delay = _policy->normalizeRetryDelay(options.retryDelayOverride.value_or(_policy->retryDelayFor(n)),
                                                          options.maxRetryDelayOverride);
        const qint64 now = nowMs();
        const OutboxMessage next = message.copyWith([&](OutboxMessage &m) {
            m.status = OutboxMessageStatus::queued;
            m.retryCount = n;
            // A delay of 2'500'000 microseconds puts the next try 2500 ms after now.
            m.nextRetryAtMs = now + delay / kRecoveryMicrosPerMs;
            m.lastError = errorCode;
            m.lastErrorLabel = options.retryingLabelOverride.value_or(outboxRetryingLabel(n, max));
            m.updatedAtMs = now;
        });
        // The save comes first: if it throws, the cache keeps the old state and nothing is
        // published.
        _repository->saveMessage(next);
        _repository->replaceInCache(next, reset);
        _policy->clearSlow(message.localId);
        _repository->publish();
        co_return;
    }
    const QList<OutboxAttachment> failedAttachments = _policy->markAttachmentsFailed(attachments, errorCode);
    // The probe carries the attachments already marked failed. When the reconcile settles the
    // message, the failed state below must not be written over its result.
    if (options.reconcileBeforeFail) {
        OutboxEntry probe;
        probe.message = message;
        probe.attachments = failedAttachments;
        const bool settled = co_await _reconcile->reconcileWithRemote(probe);
        if (settled) co_return;
    }
    // The reconcile may have found it sent or held meanwhile.
    const OutboxEntry &latest = _repository->findByLocalId(message.localId);
    if (!latest.isEmpty() && recoverySettledOrHeld(latest.message.status)) co_return;
    const qint64 now = nowMs();
    const OutboxMessage failed = message.copyWith([&](OutboxMessage &m) {
        m.status = OutboxMessageStatus::failed;
        m.retryCount = max;
        // A failed message has no next try, so the due time is cleared.
        m.nextRetryAtMs = 0;
        m.lastError = errorCode;
        m.lastErrorLabel = failureLabel;
        m.updatedAtMs = now;
    });
    _repository->saveMessage(failed);
    _repository->replaceInCache(failed, failedAttachments);
    _policy->clearSlow(message.localId);
    _repository->publish();
    _reconcile->patchLocalMessage(failed);
}

Task<void> OutboxQueueRecovery::handleSendTimeout(OutboxEntry entry, qint64 timeoutMicros) {
    // An empty id is not looked up; the entry given by the caller is then used as it is. Otherwise
    // the cached copy wins, since the caller's may be older.
    const OutboxEntry &cached = entry.message.localId.isEmpty() ? OutboxEntry::empty()
                                                                : _repository->findByLocalId(entry.message.localId);
    if (!cached.isEmpty()) entry = cached;
    if (recoverySettledOrHeld(entry.message.status)) {
        // The result is ignored here: a sent or held message is neither requeued nor failed,
        // whatever the reconcile answers.
        co_await _reconcile->reconcileWithRemote(entry);
        co_return;
    }
    // Cancelled before the wait, so that a send still running sees its generation outdated while
    // the reconcile is under way.
    _policy->markSendCancelled(entry.message.localId);
    const bool settled = co_await _reconcile->reconcileWithRemote(entry);
    if (settled) co_return;
    // Whole seconds, rounded down: 45'500'000 gives "45" and the code send_timeout_45s.
    // resumeConnectivityRetries recognises that code by its SEND_TIMEOUT part, compared in upper
    // case.
    const QString seconds = QString::number(timeoutMicros / 1'000'000);
    TransientOptions options;
    // The send was cancelled above. A second cancellation after the wait would also abort a send
    // begun in the meantime.
    options.cancelActiveSend = false;
    options.retryDelayOverride = _policy->ambiguousRetryDelayFor(entry.message.retryCount + 1);
    const QString code = QStringLiteral("send_timeout_") + seconds + QLatin1Char('s');
    const QString label = QStringLiteral("Send timeout after ") + seconds + QLatin1Char('s');
    co_await handleTransientFailure(entry.attachments, code, label, entry.message,
                                    QStringLiteral("the send outlasted its time-out"), options);
}

Task<void> OutboxQueueRecovery::failStuckEntries() {
    bool handled = false;
    // By index, re-reading the length: entries are only replaced in place or appended.
    for (qsizetype i = 0; i < _repository->entries().size(); ++i) {
        // A copy, because the wait below and replaceInCache can both change the list while `m` is
        // still in use.
        const OutboxEntry entry = _repository->entries().at(i);
        const OutboxMessage &m = entry.message;
        if (m.status != OutboxMessageStatus::sending && m.status != OutboxMessageStatus::queued) continue;
        // Read anew for each entry, as handling an earlier one may have waited.
        const qint64 now = nowMs();
        const qint64 age = recoveryAgeMs(m, now) * kRecoveryMicrosPerMs;
        // The limit is inclusive and applies to `sending` alone. A queued entry of the same age
        // gets at most the slow warning below.
        if (m.status == OutboxMessageStatus::sending && age >= _policy->stuckTtl()) {
            const QString detail = QStringLiteral("sending for %1 ms").arg(age / kRecoveryMicrosPerMs);
            co_await handleTransientFailure(entry.attachments, QStringLiteral("send_timeout_stuck"),
                                            QStringLiteral("Send timeout / stuck while sending"), m, detail);
            handled = true;
            continue;
        }
        const qint64 warn = m.status == OutboxMessageStatus::sending ? _policy->stuckWarnSending() : _policy->stuckWarnQueued();
        // The age is tested first, so a young entry is not marked. markSlow is true once per id
        // until the mark is cleared, which keeps repeated passes from logging the same entry
        // again.
        if (age >= warn && _policy->markSlow(m.localId))
            debuglog::write(QStringLiteral("[Outbox]"), QStringLiteral("slow entry"),
                            {{QStringLiteral("localId"), m.localId}, {QStringLiteral("status"), outboxStatusName(m.status)}});
    }
    if (handled) _repository->publish();
}

void OutboxQueueRecovery::resetStuckSending() {
    bool changed = false;
    for (qsizetype i = 0; i < _repository->entries().size(); ++i) {
        const OutboxEntry entry = _repository->entries().at(i);
        if (entry.message.status != OutboxMessageStatus::sending) continue;
        // The interrupted send is not counted as a failed try: retryCount stays as it was, and
        // only the delay is worked out for the following one. A count of 2 gives the delay of try
        // 3, and 0 gives that of try 1.
        const qint64 k = entry.message.retryCount;
        const qint64 delay = _policy->ambiguousRetryDelayFor(k > 0 ? k + 1 : 1);
        const qint64 now = nowMs();
        const qint64 max = _policy->maxAutoRetries();
        const OutboxMessage next = entry.message.copyWith([&](OutboxMessage &m) {
            m.status = OutboxMessageStatus::queued;
            m.nextRetryAtMs = now + delay / kRecoveryMicrosPerMs;
            // A message that was not retried before keeps its label, as there is no try number to
            // show.
            if (k >= 1) m.lastErrorLabel = outboxRetryingLabel(k, max);
            m.updatedAtMs = now;
        });
        // Saved before the cache changes: the disk is what the next start reads.
        _repository->saveMessage(next);
        _repository->replaceInCache(next);
        changed = true;
    }
    if (changed) _repository->publish();
}

int OutboxQueueRecovery::resumeConnectivityRetries() {
    int changed = 0;
    for (qsizetype i = 0; i < _repository->entries().size(); ++i) {
        const OutboxEntry entry = _repository->entries().at(i);
        // Matches on the stored error, which is left in place: a second call before the next send
        // changes and counts the same entry again. Failed entries are not revived.
        if (entry.message.status != OutboxMessageStatus::queued || !isOutboxConnectivityErrorText(entry.message.lastError))
            continue;
        const qint64 now = nowMs();
        const OutboxMessage next = entry.message.copyWith([&](OutboxMessage &m) {
            // Back to zero, so the message has its full number of tries again, and its delays
            // start from the shortest.
            m.retryCount = 0;
            m.nextRetryAtMs = 0;
            m.lastErrorLabel = QString::fromUtf8(connectivityRestoredLabel);
            m.updatedAtMs = now;
        });
        _repository->saveMessage(next);
        _repository->replaceInCache(next);
        // With the mark gone, the entry can be reported as slow again if it lingers after this.
        _policy->clearSlow(next.localId);
        ++changed;
    }
    if (changed > 0) _repository->publish();
    return changed;
}

} // namespace kavelin::message
