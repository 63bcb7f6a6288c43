#pragma once

#include "outbox_records/outbox_entry.h"
#include "outbox_records/send_outcome.h"
#include "support_guard_rules/support_guard_formatter.h"
#include "runtime/async/task.h"
#include "runtime/json/json.h"

#include <QList>
#include <QString>
#include <exception>
#include <optional>

namespace kavelin::services {
struct SafeSupabaseFailure;
}

namespace kavelin::message {

class OutboxWorkerSupport;

// The last writes of an attempt: sent, held for a provider receipt, or failed. No failed write
// replaces an entry that is sent or held by then.
class OutboxWorkerResultCommit final {
public:
    explicit OutboxWorkerResultCommit(OutboxWorkerSupport &support) : _support(&support) {}

    // `outcome` nothing: a plain confirmed send.
    void commitSent(const QList<Json> &mediaPayload, const OutboxMessage &message, const std::optional<SendOutcome> &outcome,
                    const QList<OutboxAttachment> &uploaded);
    void commitFailed(const QList<OutboxAttachment> &attachments, const QString &code, const OutboxMessage &message,
                      const QString &reason);
    void commitDuplicateSuppressed(const QList<OutboxAttachment> &attachments, const QString &duplicateOfLocalId,
                                   const OutboxMessage &message);
    void handleVoicePrepFailure(const QList<OutboxAttachment> &attachments, const OutboxMessage &message,
                                const QString &reason);

private:
    bool writeFailed(const QList<OutboxAttachment> &attachments, const OutboxMessage &message, const QString &code,
                     const QString &label);
    OutboxWorkerSupport *_support;
};

// The three retry paths; each hands the entry back to the queue's transient-failure step.
class OutboxWorkerRetryScheduler final {
public:
    explicit OutboxWorkerRetryScheduler(OutboxWorkerSupport &support) : _support(&support) {}

    // True when the backend already has the message (the entry was settled from it).
    Task<bool> reconcileBeforeTerminalFailure(QList<OutboxAttachment> attachments, OutboxMessage message);
    Task<void> handleTransientFailure(QList<OutboxAttachment> attachments, QString code, QString label,
                                      OutboxMessage message, QString reason, bool ambiguous);
    Task<void> handleConnectivityFailure(QList<OutboxAttachment> attachments, QString code, QString label,
                                         OutboxMessage message, QString reason, bool ambiguous);
    Task<void> handleAssignmentGuardFailure(QList<OutboxAttachment> attachments, SupportGuardException guard,
                                            OutboxMessage message, QString reason);

private:
    OutboxWorkerSupport *_support;
};

// What a failed attempt means: a message that may have reached the provider is protected
// first, then guards, invalid voice notes, transient, connectivity and final failures.
class OutboxWorkerSendFailure final {
public:
    explicit OutboxWorkerSendFailure(OutboxWorkerSupport &support);

    Task<void> handleExceptionFailure(QList<OutboxAttachment> attachments, bool ambiguous, std::exception_ptr error,
                                      bool voiceIntent, QList<Json> mediaPayload, OutboxMessage message);
    Task<void> handleRemoteFailure(QList<OutboxAttachment> attachments, bool ambiguous,
                                   services::SafeSupabaseFailure failure, OutboxMessage message);

private:
    // What a failure without a guard was read as.
    struct Verdict {
        QString code;
        QString label;
        QString reason;      // the text the retry records
        bool transient = false;
        bool connectivity = false; // retried as lost connectivity (only when transient)
        std::optional<QString> blockedNotice; // the blocked-conversation notice's text, if any
    };

    Task<void> routeGuard(QList<OutboxAttachment> attachments, SupportGuardException guard, OutboxMessage message,
                          QString reason);
    // Retried when transient; else settled against the provider when the send may have gone, else
    // failed for good.
    Task<void> retryOrFail(QList<OutboxAttachment> attachments, bool ambiguous, OutboxMessage message, Verdict verdict);
    OutboxWorkerSupport *_support;
    OutboxWorkerRetryScheduler _retry;
    OutboxWorkerResultCommit _commit;
};

} // namespace kavelin::message
