/*
 * Settles an outbox attempt once its result is known: a confirmed send is stored and passed on to
 * the local message, while a failure is sorted into a retry or a final failed state. Both failure
 * handlers first let the receipt hold keep the entry, then route guards apart, and then turn the
 * error into a Verdict that retryOrFail acts on. Retries end in the queue's recovery step, final
 * failures in writeFailed. An attempt marked ambiguous may already have gone out, so retryOrFail's
 * paths reconcile it with the backend before they record anything.
 */
#include "outbox_worker/outbox_worker_result_commit.h"

#include "outbox/outbox_queue_service.h"
#include "outbox/outbox_reconcile.h"
#include "outbox/outbox_repository.h"
#include "outbox/outbox_unread_hold_service.h"
#include "outbox_worker/outbox_guard_handler.h"
#include "outbox_worker/outbox_worker_support.h"
#include "runtime/diagnostics/debug_log.h"
#include "app_services/safe_supabase_failure.h"

namespace kavelin::message {

namespace {

// One second in the unit of the retry delay options, so the 300 * kCommitSecond caps below come to
// five minutes.
constexpr qint64 kCommitSecond = 1'000'000;

// Lets commitSent, which is no coroutine, start follow-up work without waiting for it. Nobody
// awaits the returned task, so errors must end here: standard exceptions are logged and others
// dropped. The entry is already saved as sent by then, and a failed follow-up does not change
// that.
Task<void> runCommitDetached(Task<void> task) {
    try {
        co_await std::move(task);
    } catch (const std::exception &error) {
        debuglog::write(QStringLiteral("[Outbox]"), QStringLiteral("after-send step failed"),
                        {{QStringLiteral("error"), QString::fromUtf8(error.what())}});
    } catch (...) {
    }
}

// Reads one field of the patch as text. No patch, a patch that is no object, an absent key and a
// JSON null all give nothing, which lets the caller fall back to its next source. Strings come
// back without quotes and other values as their JSON text, so both 42 and "42" give 42.
std::optional<QString> commitPatchText(const std::optional<Json> &patch, const char *key) {
    if (!patch || !patch->is_object()) return std::nullopt;
    const auto found = patch->find(key);
    if (found == patch->end() || found->is_null()) return std::nullopt;
    if (found->is_string()) return QString::fromStdString(found->get<std::string>());
    return QString::fromUtf8(json::dump(*found));
}

} // namespace

void OutboxWorkerResultCommit::commitSent(const QList<Json> &mediaPayload, const OutboxMessage &message,
                                          const std::optional<SendOutcome> &outcome,
                                          const QList<OutboxAttachment> &uploaded) {
    OutboxWorkerSupport &support = *_support;
    // A provider state other than accepted must not be stored as sent. The receipt hold records it
    // instead, and none of the after-send steps below run. A missing outcome passes this check.
    if (outcome && outcome->providerState != OutboxProviderState::accepted) {
        OutboxProviderReceiptHold(support).commit(message, uploaded, mediaPayload, *outcome);
        return;
    }
    // The first source with an id wins: the patch, the outcome's message id, its external id, then
    // the id the message already carried. With a patch of {"id": 42} and a messageId of "abc", the
    // stored server id is 42.
    std::optional<QString> serverId = outcome ? commitPatchText(outcome->messagePatch, "id") : std::nullopt;
    if (!serverId && outcome && !outcome->messageId.isEmpty()) serverId = outcome->messageId;
    if (!serverId && outcome && outcome->externalMessageId) serverId = outcome->externalMessageId;
    if (!serverId) serverId = message.serverMessageId;
    // Same idea for the external id: patch, outcome, then the message's own value, so an answer
    // without one does not erase an id known earlier.
    std::optional<QString> externalId = outcome ? commitPatchText(outcome->messagePatch, "external_message_id") : std::nullopt;
    if (!externalId && outcome) externalId = outcome->externalMessageId;
    if (!externalId) externalId = message.externalMessageId;
    const qint64 now = support.nowMs();
    const OutboxMessage sent = message.copyWith([&](OutboxMessage &m) {
        m.status = OutboxMessageStatus::sent;
        m.serverMessageId = serverId;
        m.externalMessageId = externalId;
        m.mediaJson = outboxMediaPayloadText(mediaPayload);
        // Zero leaves no retry time on a settled entry; writeFailed does the same.
        m.nextRetryAtMs = 0;
        m.updatedAtMs = now;
    });
    // Without uploads the stored attachments stay as they are.
    support.saveAndReplace(sent, uploaded.isEmpty() ? std::nullopt : std::optional(uploaded), true);
    // Optional hook, called after the save so that it gets the entry in its sent state.
    if (support.context().markVoiceSourcesSent) support.context().markVoiceSourcesSent(sent, uploaded);
    // Without a patch from the outcome an empty Json is passed, and the sent message alone carries
    // the change.
    support.reconcile().patchLocalMessage(sent, outcome && outcome->messagePatch ? *outcome->messagePatch : Json());
    // The local id is used for the refresh when no source gave a server id. This step and the hold
    // release below run detached, so neither delays nor fails the commit.
    runCommitDetached(support.reconcile().refreshRemoteMessage(sent.conversationId, sent.serverMessageId.value_or(sent.localId)));
    if (support.context().holds)
        runCommitDetached(support.context().holds->releaseIfClear(support.repository(), sent.conversationId));
}

// Shared by the failed commits. The result tells whether the failed state was written, which
// handleVoicePrepFailure uses to decide on its notice. Publishing is left to the callers, and they
// publish after a refused write too.
bool OutboxWorkerResultCommit::writeFailed(const QList<OutboxAttachment> &attachments, const OutboxMessage &message,
                                           const QString &code, const QString &label) {
    OutboxWorkerSupport &support = *_support;
    // An attempt overtaken by a send or a held receipt leaves that state as it is.
    if (support.isSettledOrHeld(message.localId)) return false;
    const qint64 now = support.nowMs();
    // The change is made on a copy, so the caller's message keeps its old status. `code` and
    // `label` are stored apart: the first is what the failure was read as, the second the text for
    // the user.
    const OutboxMessage failed = message.copyWith([&](OutboxMessage &m) {
        m.status = OutboxMessageStatus::failed;
        m.nextRetryAtMs = 0;
        m.lastError = code;
        m.lastErrorLabel = label;
        m.updatedAtMs = now;
    });
    support.saveAndReplace(failed, attachments);
    support.reconcile().patchLocalMessage(failed);
    return true;
}

void OutboxWorkerResultCommit::commitFailed(const QList<OutboxAttachment> &attachments, const QString &code,
                                            const OutboxMessage &message, const QString &reason) {
    debuglog::write(QStringLiteral("[Outbox]"), QStringLiteral("send failed"),
                    {{QStringLiteral("localId"), message.localId}, {QStringLiteral("reason"), reason}});
    // Only `code` and the label derived from it are stored on the entry; `reason` goes to the log
    // line alone.
    writeFailed(attachments, message, code, outbox_failure::userVisibleFailureLabel(code, _support->failureTexts()));
    _support->repository().publish();
}

void OutboxWorkerResultCommit::commitDuplicateSuppressed(const QList<OutboxAttachment> &attachments,
                                                         const QString &duplicateOfLocalId, const OutboxMessage &message) {
    debuglog::write(QStringLiteral("[Outbox]"), QStringLiteral("duplicate send suppressed"),
                    {{QStringLiteral("localId"), message.localId}, {QStringLiteral("duplicateOf"), duplicateOfLocalId}});
    // The suppressed draft ends as failed with a code of its own, and the local id of the entry
    // that holds the send appears only in the log.
    writeFailed(attachments, message, QStringLiteral("DUPLICATE_DRAFT_SUPPRESSED"), QStringLiteral("Message deja pris en charge."));
    _support->repository().publish();
}

// Only a code exactly equal to VOICE_UNREADABLE takes the first branch. Anything else, such as a
// longer text containing VOICE_FORMAT_INVALID, is treated as a wrong format.
void OutboxWorkerResultCommit::handleVoicePrepFailure(const QList<OutboxAttachment> &attachments,
                                                      const OutboxMessage &message, const QString &code) {
    if (code == QLatin1String("VOICE_UNREADABLE")) {
        // Not a format to fix: the recording itself could not be read.
        writeFailed(attachments, message, code, OutboxWorkerSupport::unreadableVoiceText());
        _support->repository().publish();
        return;
    }
    const QString &text = OutboxWorkerSupport::invalidVoiceText();
    // The invalid-voice text serves as both code and label here, so the incoming code is not
    // stored. The notice depends on the write: if the entry was sent or held in the meantime, the
    // user is not told of a format problem.
    const bool written = writeFailed(attachments, message, text, text);
    if (written && _support->context().notifications) _support->context().notifications->showVoiceFormatSnack();
    _support->repository().publish();
}

// Packs the message and its attachments into an entry for the reconcile step. Both are taken by
// value, so callers that still need them pass copies.
Task<bool> OutboxWorkerRetryScheduler::reconcileBeforeTerminalFailure(QList<OutboxAttachment> attachments,
                                                                      OutboxMessage message) {
    OutboxEntry entry;
    entry.message = std::move(message);
    entry.attachments = std::move(attachments);
    co_return co_await _support->reconcile().reconcileWithRemote(std::move(entry));
}

Task<void> OutboxWorkerRetryScheduler::handleTransientFailure(QList<OutboxAttachment> attachments, QString code,
                                                              QString label, OutboxMessage message, QString reason,
                                                              bool ambiguous) {
    if (ambiguous) {
        // Copies are passed because the same values go to the recovery step when the backend does
        // not settle the entry. Skipping this check could queue a second send of a message that
        // already arrived.
        const bool settled = co_await reconcileBeforeTerminalFailure(attachments, message);
        if (settled) co_return;
    }
    OutboxQueueService &queue = _support->queue();
    OutboxQueueRecovery::TransientOptions options;
    // Counts the failure being handled: a message with retryCount 0 asks for the delay of retry 1.
    // A failure that is not ambiguous sets no override and leaves the delay to the recovery step.
    if (ambiguous) options.retryDelayOverride = queue.policy().ambiguousRetryDelayFor(message.retryCount + 1);
    options.reconcileBeforeFail = ambiguous;
    co_await queue.recovery().handleTransientFailure(std::move(attachments), std::move(code), std::move(label),
                                                     std::move(message), std::move(reason), options);
}

// Differs from handleTransientFailure in its options: the connectivity delay applies whether or
// not the attempt was ambiguous, with a cap of five minutes, a request to keep retrying and a
// label of its own.
Task<void> OutboxWorkerRetryScheduler::handleConnectivityFailure(QList<OutboxAttachment> attachments, QString code,
                                                                 QString label, OutboxMessage message, QString reason,
                                                                 bool ambiguous) {
    if (ambiguous) {
        const bool settled = co_await reconcileBeforeTerminalFailure(attachments, message);
        if (settled) co_return;
    }
    OutboxQueueRecovery::TransientOptions options;
    options.retryDelayOverride = outboxConnectivityRetryDelayFor(message.retryCount + 1);
    options.maxRetryDelayOverride = 300 * kCommitSecond;
    options.keepRetrying = true;
    options.retryingLabelOverride = QStringLiteral("Connexion indisponible - renvoi automatique.");
    options.reconcileBeforeFail = ambiguous;
    co_await _support->queue().recovery().handleTransientFailure(std::move(attachments), std::move(code), std::move(label),
                                                                 std::move(message), std::move(reason), options);
}

// Retries a guard that may clear by itself. It uses the connectivity delays and the five-minute
// cap, but sets a limit of 18 retries instead of keepRetrying.
Task<void> OutboxWorkerRetryScheduler::handleAssignmentGuardFailure(QList<OutboxAttachment> attachments,
                                                                    SupportGuardException guard, OutboxMessage message,
                                                                    QString reason) {
    OutboxQueueRecovery::TransientOptions options;
    options.retryDelayOverride = outboxConnectivityRetryDelayFor(message.retryCount + 1);
    options.maxRetryDelayOverride = 300 * kCommitSecond;
    options.maxRetriesOverride = 18;
    // Set for each guard retry, with no ambiguous flag to consult, while the other two paths set
    // it only for ambiguous attempts.
    options.reconcileBeforeFail = true;
    const QString lastError = SupportGuardFormatter::normalizeLastError(guard.blockerConversationId(), guard.code());
    const QString label =
        SupportGuardFormatter::guardUserMessage(guard.code(), guard.blockerConversationId(), guard.blockerLabel());
    co_await _support->queue().recovery().handleTransientFailure(std::move(attachments), lastError, label,
                                                                 std::move(message), std::move(reason), options);
}

OutboxWorkerSendFailure::OutboxWorkerSendFailure(OutboxWorkerSupport &support)
    : _support(&support), _retry(support), _commit(support) {}

// Picks one of three ends for a guard, in order: a retry for assignment guards, the guard handler
// when the context has one, else a failed entry. The retry test comes first, so a retryable guard
// does not reach the handler.
Task<void> OutboxWorkerSendFailure::routeGuard(QList<OutboxAttachment> attachments, SupportGuardException guard,
                                               OutboxMessage message, QString reason) {
    if (isRetryableOutboxAssignmentGuard(guard.code())) {
        co_await _retry.handleAssignmentGuardFailure(std::move(attachments), std::move(guard), std::move(message),
                                                     std::move(reason));
        co_return;
    }
    if (OutboxGuardHandler *guards = _support->context().guards) {
        co_await guards->handleGuardFailure(std::move(attachments), std::move(guard), std::move(message));
        co_return;
    }
    // Without a guard handler the entry fails with the guard's code.
    _commit.commitFailed(attachments, SupportGuardFormatter::normalizeLastError(guard.blockerConversationId(), guard.code()),
                         message, reason);
}

Task<void> OutboxWorkerSendFailure::handleExceptionFailure(QList<OutboxAttachment> attachments, bool ambiguous,
                                                           std::exception_ptr error, bool voiceIntent,
                                                           QList<Json> mediaPayload, OutboxMessage message) {
    (void)mediaPayload;
    // Must come before the error is read: when the hold keeps the entry, a retry or a failed state
    // written afterwards would overwrite what it preserved.
    const bool preserved = co_await OutboxProviderReceiptHold(*_support).preserveAfterFailure(message, attachments);
    if (preserved) co_return;
    const OutboxErrorFacts facts = outboxErrorFacts(error);
    // Guards are taken out before the text is normalized, because their code and blocker are
    // needed for routing and for the message shown.
    if (std::optional<SupportGuardException> guard = OutboxGuardHandler::guardFromError(error)) {
        co_await routeGuard(std::move(attachments), std::move(*guard), std::move(message), facts.text);
        co_return;
    }
    // All three conditions are needed. The same error text on another channel, or without voice
    // intent, goes through the general classification below. The search ignores case, so
    // voice_format_invalid matches as well.
    if (message.chatContext.toLower() == QLatin1String("whatsapp") && voiceIntent &&
        facts.text.toUpper().contains(QLatin1String("VOICE_FORMAT_INVALID"))) {
        _commit.handleVoicePrepFailure(attachments, message, facts.text);
        co_return;
    }
    const ChatSendFailureTexts &texts = _support->failureTexts();
    const QString code = outbox_failure::normalizeFailureCode(facts.text, attachments, texts);
    Verdict verdict{.code = code, .label = outbox_failure::userVisibleFailureLabel(code, texts), .reason = facts.text};
    verdict.transient = outbox_failure::isTransientFailure(code, facts.httpStatus, facts.timeout, texts);
    // Connectivity only refines a transient failure here, whereas handleRemoteFailure lets a
    // connectivity failure count as transient by itself.
    verdict.connectivity = verdict.transient && isOutboxConnectivityFailure(std::nullopt, code, texts);
    if (outbox_failure::isBlockedSendFailure(code)) verdict.blockedNotice = code;
    co_await retryOrFail(std::move(attachments), ambiguous, std::move(message), std::move(verdict));
}

Task<void> OutboxWorkerSendFailure::handleRemoteFailure(QList<OutboxAttachment> attachments, bool ambiguous,
                                                        services::SafeSupabaseFailure failure, OutboxMessage message) {
    const bool preserved = co_await OutboxProviderReceiptHold(*_support).preserveAfterFailure(message, attachments);
    if (preserved) co_return;
    const QString shortText = failure.shortText();
    if (std::optional<SupportGuardException> guard = OutboxGuardHandler::guardFromFailure(failure)) {
        co_await routeGuard(std::move(attachments), std::move(*guard), std::move(message), shortText);
        co_return;
    }
    const ChatSendFailureTexts &texts = _support->failureTexts();
    // Blocked is read from the failure's own short text, before normalizing, and that same text
    // goes to the notice. The exception path uses the normalized code for both.
    const bool blocked = outbox_failure::isBlockedSendFailure(shortText);
    const QString code = outbox_failure::normalizeFailureCode(shortText, attachments, texts);
    Verdict verdict{.code = code, .label = outbox_failure::userVisibleFailureLabel(code, texts), .reason = shortText};
    // The wrapper's text may lose the status or the transport's kind; the error it carries keeps them.
    const OutboxErrorFacts facts = outboxErrorFacts(failure.error);
    // The wrapper's status wins, and the inner error fills in only when it is absent: no wrapper
    // status and an inner 503 give 503.
    const std::optional<int> status = failure.statusCode ? failure.statusCode : facts.httpStatus;
    const bool timeout = failure.code == QLatin1String("timeout") || facts.timeout;
    // Either source is enough: the wrapper's code, or the text of the error it carries when there
    // is one. It is computed before `transient`, which depends on it.
    verdict.connectivity = isOutboxConnectivityFailure(failure.code, code, texts) ||
                           (failure.error && isOutboxConnectivityFailure(std::nullopt, facts.text, texts));
    verdict.transient = outbox_failure::isTransientFailure(code, status, timeout, texts) || verdict.connectivity;
    if (blocked) verdict.blockedNotice = shortText;
    co_await retryOrFail(std::move(attachments), ambiguous, std::move(message), std::move(verdict));
}

Task<void> OutboxWorkerSendFailure::retryOrFail(QList<OutboxAttachment> attachments, bool ambiguous,
                                                OutboxMessage message, Verdict verdict) {
    if (verdict.transient) {
        if (verdict.connectivity)
            co_await _retry.handleConnectivityFailure(std::move(attachments), verdict.code, verdict.label,
                                                      std::move(message), verdict.reason, ambiguous);
        else
            co_await _retry.handleTransientFailure(std::move(attachments), verdict.code, verdict.label,
                                                   std::move(message), verdict.reason, ambiguous);
        co_return;
    }
    // Only a final failure gets here. The ambiguous check is repeated because the retry paths,
    // which make their own, were not taken.
    if (ambiguous) {
        const bool settled = co_await _retry.reconcileBeforeTerminalFailure(attachments, message);
        if (settled) co_return;
    }
    // The attachments and message were only copied for the reconcile step above, so they are still
    // whole here. The code also serves as the logged reason.
    _commit.commitFailed(attachments, verdict.code, message, verdict.code);
    if (verdict.blockedNotice && _support->context().notifications)
        _support->context().notifications->maybeShowBlockedSnack(message.conversationId, *verdict.blockedNotice);
}

} // namespace kavelin::message
