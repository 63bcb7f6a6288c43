#pragma once

#include "outbox_records/outbox_entry.h"
#include "outbox/kavelin_chat_runtime_settings.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace kavelin::message {

class OutboxRepository;

// How the chat's failure classification reads a failure text: its kind ("timeout", "network",
// "schema_cache_unavailable", "backend_recovery_mode", "auth_session_invalid", "invalid_session",
// …) and the French send text. The chat services own that classification; the outbox reads it
// through this.
class ChatSendFailureTexts {
public:
    virtual ~ChatSendFailureTexts() = default;
    virtual QString kind(const QString &text) const = 0;
    virtual QString sendFailureText(const QString &text) const = 0;
};

// The outbox's numbers: how long one send may take, how long to wait before the next attempt,
// how many automatic attempts there are; and which attempt of a message may still run.
// Durations are in microseconds (the clock's unit).
class OutboxQueueRetryPolicy final {
public:
    explicit OutboxQueueRetryPolicy(OutboxRepository &repository) : _repository(&repository) {}

    // The eleven values as the settings give them, unchecked.
    void applyRuntimeSettings(const KavelinChatRuntimeSettings &settings);

    // Linear: n × base, within base and max (whole seconds, base at least 1 s).
    qint64 retryDelayFor(qint64 n) const;
    // Zero or less becomes 1 s; anything else is capped (at the override, else the maximum).
    qint64 normalizeRetryDelay(qint64 delay, std::optional<qint64> maxDelayOverride = std::nullopt) const;
    // After a failure that may have reached the backend: never under the ambiguous floor.
    qint64 ambiguousRetryDelayFor(qint64 n) const;
    // The text time-out, or for media the media time-out plus 8 s per started MiB (at most 60 s
    // more), capped at the maximum send-entry duration.
    qint64 sendEntryTimeoutFor(const OutboxEntry &entry) const;

    qint64 maxAutoRetries() const { return _maxAutoRetries; }
    qint64 readyRetryDelay() const { return _readyRetryDelay; }
    qint64 stuckTtl() const { return _stuckTtl; }
    qint64 stuckWarnQueued() const { return _stuckWarnQueued; }
    qint64 stuckWarnSending() const { return _stuckWarnSending; }

    // Send generations: an attempt that is no longer the current one stops at its next check.
    qint64 beginSend(const QString &localId);
    void markSendCancelled(const QString &localId);
    bool shouldAbortSend(const QString &localId, qint64 generation) const;
    void finishSend(const QString &localId, qint64 generation);

    // Each reported slow once, until it is queued again or fails.
    bool markSlow(const QString &localId);
    void clearSlow(const QString &localId) { _slow.remove(localId); }

    // Saved one after another; OutboxStoreError passes through.
    QList<OutboxAttachment> markAttachmentsFailed(const QList<OutboxAttachment> &attachments,
                                                  const QString &lastError) const;
    // An attachment of a held message stays as it is (its upload may be what the provider got).
    QList<OutboxAttachment> resetAttachmentsForRetry(const QList<OutboxAttachment> &attachments) const;

private:
    OutboxRepository *_repository;
    qint64 _readyRetryDelay = 5'000'000;
    qint64 _autoRetryBaseDelay = 2'000'000;
    qint64 _maxAutoRetryDelay = 30'000'000;
    qint64 _ambiguousRetryFloor = 8'000'000;
    qint64 _maxAutoRetries = 10;
    qint64 _stuckTtl = 120'000'000;
    qint64 _stuckWarnQueued = 15'000'000;
    qint64 _stuckWarnSending = 30'000'000;
    qint64 _textSendTimeout = 25'000'000;
    qint64 _mediaSendTimeout = 90'000'000;
    qint64 _maxSendEntryDuration = 120'000'000;
    QHash<QString, qint64> _generations;
    QSet<QString> _slow;
};

// 2^n s for n from 1 to 6 (n ≤ 0 counts as 1), then 300 s.
qint64 outboxConnectivityRetryDelayFor(qint64 n);
// An assignment conflict that clears by itself.
bool isRetryableOutboxAssignmentGuard(const QString &guardCode);
// Connectivity lost: a failure code of the call wrapper, or a text of the chat's classification
// or of the list below.
bool isOutboxConnectivityFailure(const std::optional<QString> &wrapperCode, const QString &code,
                                 const ChatSendFailureTexts &texts);
bool isOutboxConnectivityErrorText(const std::optional<QString> &text);

// What a failure text means for the next attempt, and what the agent reads.
namespace outbox_failure {

bool isBlockedSendFailure(const QString &text);
bool isTerminalBusinessError(const QString &upper);
bool isRetryableVoiceTransportFailure(const QString &upper);
// `timeoutError`: the failure was a time-out of an awaited operation.
bool isTimeoutFailure(bool timeoutError, const QString &text);
std::optional<int> statusCodeFromText(const QString &text);
// `httpStatus`: of the failure, else of the error, when known.
bool isTransientFailure(const QString &code, std::optional<int> httpStatus, bool timeoutError,
                        const ChatSendFailureTexts &texts);
QString normalizeFailureCode(const QString &rawText, const QList<OutboxAttachment> &attachments,
                             const ChatSendFailureTexts &texts);
QString userVisibleFailureLabel(const QString &code, const ChatSendFailureTexts &texts);

} // namespace outbox_failure

} // namespace kavelin::message
