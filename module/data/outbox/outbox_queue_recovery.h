#pragma once

#include "outbox_records/outbox_entry.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"

#include <QList>
#include <QString>
#include <optional>

namespace kavelin::message {

class OutboxQueueRetryPolicy;
class OutboxReconcile;
class OutboxRepository;

// Puts an entry back on track after its send went wrong: queued again after a delay, or given
// up. A sent or held entry is never requeued or failed from here, only reconciled. Every change
// is saved, put in the cache and published; OutboxStoreError reaches the caller.
class OutboxQueueRecovery final {
public:
    struct TransientOptions {
        bool cancelActiveSend = true;
        bool keepRetrying = false;
        std::optional<qint64> maxRetriesOverride;
        std::optional<qint64> maxRetryDelayOverride;
        bool reconcileBeforeFail = false;
        std::optional<qint64> retryDelayOverride;
        std::optional<QString> retryingLabelOverride;
    };

    static constexpr const char *connectivityRestoredLabel = "Connexion retablie - renvoi en cours.";

    OutboxQueueRecovery(OutboxRepository &repository, OutboxQueueRetryPolicy &policy, OutboxReconcile &reconcile,
                        Clock &clock)
        : _repository(&repository), _policy(&policy), _reconcile(&reconcile), _clock(&clock) {}

    // `errorCode` becomes the last error; `failureLabel` is what the agent reads once given up;
    // `detail` is for the log only.
    Task<void> handleTransientFailure(QList<OutboxAttachment> attachments, QString errorCode, QString failureLabel,
                                      OutboxMessage message, QString detail, TransientOptions options);
    Task<void> handleTransientFailure(QList<OutboxAttachment> attachments, QString errorCode, QString failureLabel,
                                      OutboxMessage message, QString detail) {
        return handleTransientFailure(std::move(attachments), std::move(errorCode), std::move(failureLabel),
                                      std::move(message), std::move(detail), TransientOptions{});
    }
    // A send that did not end within `timeoutMicros`.
    Task<void> handleSendTimeout(OutboxEntry entry, qint64 timeoutMicros);
    // Every entry `sending` for the stuck limit or longer.
    Task<void> failStuckEntries();
    // At start: every entry left `sending` by an earlier process is queued after the ambiguous delay.
    void resetStuckSending();
    // Connectivity is back: every entry that waits after a connectivity failure is due now.
    // Gives the number changed.
    int resumeConnectivityRetries();

private:
    qint64 nowMs() const { return _clock->now().millis(); }

    OutboxRepository *_repository;
    OutboxQueueRetryPolicy *_policy;
    OutboxReconcile *_reconcile;
    Clock *_clock;
};

} // namespace kavelin::message
