/*
 * Carries one outbox entry from the duplicate check to a stored result. sendEntry claims the send
 * so that an equivalent one cannot run beside it, and attempt then marks the entry as sending,
 * runs the support preflight, prepares the attachments, sends, and hands the result to the commit
 * or failure classes. Each attempt has a generation from the retry policy, checked again after the
 * long waits so that an overtaken attempt stops before it sends. performRemoteSend fills in the
 * sender identity and writes the receipt hold just before the request leaves. The generation and
 * the claim are given back on success and on failure alike.
 */
#include "outbox_worker/outbox_worker_send_pipeline.h"

#include "web_visitor/web_visitor_chat_runtime_settings_store.h"
#include "support_inbox/support_sender_identity_cache.h"
#include "outbox/kavelin_chat_runtime_settings_store.h"
#include "outbox/native_outbox_sender.h"
#include "outbox/outbox_queue_service.h"
#include "outbox/outbox_reconcile.h"
#include "outbox/outbox_repository.h"
#include "outbox/outbox_voice_prep.h"
#include "outbox_worker/outbox_guard_handler.h"
#include "outbox_worker/outbox_worker_attachment_flow.h"
#include "outbox_worker/outbox_worker_preflight.h"
#include "outbox_worker/outbox_worker_result_commit.h"
#include "runtime/diagnostics/debug_log.h"

#include <exception>

namespace kavelin::message {

namespace {

// For the background identity refresh: its result and its errors are both dropped, because the
// send goes on with the cached identity either way.
Task<void> runPipelineDetached(Task<std::optional<InboxSenderIdentity>> task) {
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

// Without a store the default settings apply, so callers need no null check of their own.
Task<KavelinChatRuntimeSettings> pipelineSettings(KavelinChatRuntimeSettingsStore *store) {
    if (!store) co_return KavelinChatRuntimeSettings{};
    co_return co_await store->get();
}

// Compares just the two routing fields. applySenderIdentity also moves updatedAtMs, so comparing
// whole messages would cause a save even when the identity is the same.
bool senderIdentityChanged(const OutboxMessage &before, const OutboxMessage &after) {
    return before.senderProfileCode != after.senderProfileCode || before.senderPhoneNumberId != after.senderPhoneNumberId;
}

// Returns a copy with the routing fields replaced. The last error and its label are set from the
// source message, so adding an identity does not lose what an earlier attempt recorded.
OutboxMessage applySenderIdentity(const OutboxMessage &message, const InboxSenderIdentity &identity, qint64 now) {
    return message.copyWith([&](OutboxMessage &m) {
        m.senderProfileCode = identity.effectiveProfileCode(QStringLiteral("whatsapp"));
        m.senderPhoneNumberId = identity.effectivePhoneNumberId();
        m.updatedAtMs = now;
        m.lastError = message.lastError;
        m.lastErrorLabel = message.lastErrorLabel;
    });
}

} // namespace

// The pipeline is a local of this coroutine, so it stays alive until the awaited send has ended.
Task<void> OutboxQueueWorker::sendEntry(OutboxEntry entry) {
    OutboxWorkerSendPipeline pipeline(_support);
    co_await pipeline.sendEntry(std::move(entry));
}

Task<void> OutboxWorkerSendPipeline::sendEntry(OutboxEntry entry) {
    OutboxWorkerSupport &support = *_support;
    // Looks at the stored state, not at the entry passed in, which may be older than a send that
    // has finished since. An empty result means there is no stored state to respect.
    const OutboxEntry &current = support.current(entry.message.localId);
    const OutboxMessageStatus status = current.message.status;
    if (!current.isEmpty() && (preventsProviderRetry(status) || status == OutboxMessageStatus::sent)) {
        // It may have reached the provider: only reconciled, never sent again.
        co_await support.reconcile().reconcileWithRemote(current);
        co_return;
    }
    // A value names the entry that already holds an equivalent send. This entry then made no
    // claim, so it returns without releasing one.
    if (const std::optional<QString> holder = support.claimEquivalentSend(entry)) {
        OutboxWorkerResultCommit(support).commitDuplicateSuppressed(entry.attachments, *holder, entry.message);
        co_return;
    }
    // The error is kept until the claim is released and then rethrown. A claim left behind by a
    // failed attempt could make a later equivalent send look like a duplicate.
    std::exception_ptr error;
    try {
        co_await attempt(entry);
    } catch (...) {
        error = std::current_exception();
    }
    support.releaseEquivalentSend(entry);
    if (error) std::rethrow_exception(error);
}

Task<void> OutboxWorkerSendPipeline::attempt(OutboxEntry entry) {
    OutboxWorkerSupport &support = *_support;
    OutboxQueueRetryPolicy &policy = support.queue().policy();
    const QString localId = entry.message.localId;
    // Identifies this attempt to the policy. The abort checks and finishSend below must use the
    // same number.
    const qint64 generation = policy.beginSend(localId);

    OutboxMessage message = entry.message;
    QList<OutboxAttachment> attachments = entry.attachments;
    QList<OutboxAttachment> uploaded;
    QList<Json> mediaPayload;
    bool voiceIntent = message.hasExplicitVoiceIntent();
    bool ambiguous = false;
    // C++ allows no co_await inside a catch block, so the handlers below only record what happened
    // and the failure work runs after them.
    std::exception_ptr error;
    bool voiceFormatInvalid = false;
    QString voiceFormatText;
    try {
        message = support.markSending(entry);
        voiceIntent = message.hasExplicitVoiceIntent();
        if (policy.shouldAbortSend(localId, generation)) throw OutboxSendCancelled();

        // The preflight runs before any upload, so a refused send costs no transfer. If it throws
        // instead of returning a guard, the error is handled like other failures, with `ambiguous`
        // still false.
        std::optional<SupportGuardException> guard = co_await OutboxWorkerPreflight(support).run(entry);
        if (guard) {
            if (isRetryableOutboxAssignmentGuard(guard->code())) {
                co_await OutboxWorkerRetryScheduler(support).handleAssignmentGuardFailure(
                    attachments, *guard, message, QStringLiteral("support guard ") + guard->code());
            } else if (OutboxGuardHandler *guards = support.context().guards) {
                co_await guards->handleGuardFailure(attachments, *guard, message);
            } else {
                OutboxWorkerResultCommit(support).commitFailed(
                    attachments, SupportGuardFormatter::normalizeLastError(guard->blockerConversationId(), guard->code()),
                    message, QStringLiteral("support guard"));
            }
            throw OutboxSendCancelled(); // the attempt ends here, its state written
        }

        // The prepared values replace the locals at once, so that a later failure is recorded with
        // the message, uploads and voice intent as they stand after preparation.
        OutboxWorkerPreparedEntry prepared = co_await OutboxWorkerAttachmentFlow(support).prepare(attachments, message, generation);
        message = prepared.message;
        attachments = prepared.attachments;
        uploaded = prepared.uploaded;
        mediaPayload = prepared.mediaPayload;
        voiceIntent = prepared.voiceIntent;
        // Preparing may take long; an attempt overtaken meanwhile stops here, before the sender
        // identity is looked up and the hold written.
        if (policy.shouldAbortSend(localId, generation)) throw OutboxSendCancelled();

        const QString type = message.type;
        OutboxWorkerSendAttempt sent =
            co_await performRemoteSend(type, mediaPayload, message, generation, uploaded, attachments);
        // Takes over the message with the identity and the hold that performRemoteSend added, so
        // the commit does not write back the older one.
        message = sent.message;
        // From here on the channel has answered: a failure may follow a send that went out.
        ambiguous = true;
        if (sent.result.failure()) {
            co_await OutboxWorkerSendFailure(support).handleRemoteFailure(
                OutboxWorkerSupport::combineAttachments(uploaded, attachments), true, *sent.result.failure(), message);
        } else {
            OutboxWorkerResultCommit(support).commitSent(mediaPayload, message, sent.result.data(), uploaded);
        }
    } catch (const OutboxSendCancelled &) {
    } catch (const VoiceFormatInvalidException &e) {
        voiceFormatInvalid = true;
        voiceFormatText = QString::fromUtf8(e.what());
    } catch (...) {
        error = std::current_exception();
    }

    std::exception_ptr handlerError;
    if (voiceFormatInvalid || error) {
        try {
            // Prefers the stored attachments, falling back to the uploads combined with the local
            // list when they cannot be reloaded.
            const QList<OutboxAttachment> atts = support.reloadAttachmentsIfAvailable(
                localId, OutboxWorkerSupport::combineAttachments(uploaded, attachments));
            if (voiceFormatInvalid) {
                OutboxWorkerResultCommit(support).handleVoicePrepFailure(atts, message, voiceFormatText);
            } else {
                co_await OutboxWorkerSendFailure(support).handleExceptionFailure(atts, ambiguous, error, voiceIntent,
                                                                                 mediaPayload, message);
            }
        } catch (...) {
            handlerError = std::current_exception();
        }
    }
    // Reached after success, cancellation and failure, even when the failure handling itself
    // threw. That error is rethrown only after the generation is finished and the state published.
    policy.finishSend(localId, generation);
    support.repository().publish();
    if (handlerError) std::rethrow_exception(handlerError);
}

Task<OutboxWorkerSendAttempt> OutboxWorkerSendPipeline::performRemoteSend(QString type, QList<Json> mediaPayload,
                                                                          OutboxMessage message, qint64 generation,
                                                                          QList<OutboxAttachment> uploaded,
                                                                          QList<OutboxAttachment> attachments) {
    OutboxWorkerSupport &support = *_support;
    OutboxQueueRetryPolicy &policy = support.queue().policy();
    // The attachments go along only because a changed identity is saved with the entry; the
    // uploaded list is preferred so that the save keeps the finished uploads.
    message = co_await hydrateSenderIdentity(uploaded.isEmpty() ? attachments : uploaded, message);
    if (policy.shouldAbortSend(message.localId, generation)) throw OutboxSendCancelled();
    // The hold is the last write before the request leaves; nothing is awaited between them.
    message = OutboxProviderReceiptHold(support).beforeInvoke(
        message, OutboxWorkerSupport::combineAttachments(uploaded, attachments), mediaPayload);
    if (policy.shouldAbortSend(message.localId, generation)) throw OutboxSendCancelled();
    // The result needs a starting value; both branches below replace it before it is read.
    services::Result<SendOutcome> result = services::Result<SendOutcome>::fail(services::SafeSupabaseFailure{});
    // A sender supplied by the context replaces the client path entirely, so neither a client nor
    // the timeouts are needed then.
    if (support.context().sendRemote) {
        result = co_await support.context().sendRemote(message, mediaPayload, type);
    } else {
        supabase::SupabaseClient *client = support.client();
        // Thrown, not returned as a failed result, so attempt passes it to handleExceptionFailure.
        if (!client) throw services::ServerUnavailableError();
        KavelinChatRuntimeSettingsStore *settings = support.context().settings;
        OutboxSendTimeouts timeouts;
        timeouts.visitor = []() -> Task<qint64> {
            const access::WebVisitorChatRuntimeSettings s = co_await access::WebVisitorChatRuntimeSettingsStore::instance().get();
            co_return s.sendTimeoutMicros();
        };
        // A coroutine lambda reads its captures from the lambda object, so that object must
        // outlive the task it starts. `timeouts` is therefore moved into the send call.
        timeouts.whatsapp = [settings]() -> Task<qint64> {
            const KavelinChatRuntimeSettings s = co_await pipelineSettings(settings);
            co_return s.whatsappSendTimeout();
        };
        timeouts.member = [settings]() -> Task<qint64> {
            const KavelinChatRuntimeSettings s = co_await pipelineSettings(settings);
            co_return s.memberSendTimeout();
        };
        result = co_await sendOutboxRemote(*client, support.clock(), std::move(timeouts), message, mediaPayload, type);
    }
    co_return OutboxWorkerSendAttempt{std::move(message), std::move(result)};
}

// Applies to WhatsApp messages not sent by a visitor; others come back unchanged. A usable cached
// identity comes first, even over one the message already has, and a lookup that must be waited
// for is the last resort.
Task<OutboxMessage> OutboxWorkerSendPipeline::hydrateSenderIdentity(QList<OutboxAttachment> attachments,
                                                                    OutboxMessage message) {
    if (message.chatContext.toLower() != QLatin1String("whatsapp") ||
        message.senderContext.toLower() == QLatin1String("visitor"))
        co_return message;
    OutboxWorkerSupport &support = *_support;
    const KavelinChatRuntimeSettings settings = co_await pipelineSettings(support.context().settings);
    const std::optional<SupportSenderIdentityCacheEntry> cached =
        SupportSenderIdentityCache::instance().entry(message.conversationId);
    if (cached && cached->hasRoutingIdentity()) {
        const OutboxMessage applied = applySenderIdentity(message, cached->identity, support.nowMs());
        if (senderIdentityChanged(message, applied)) support.saveAndReplace(applied, attachments, true);
        // A stale identity is still used for this send and refreshed in the background. With a
        // maximum age of 60'000'000 microseconds, an entry fetched 61 seconds ago starts a refresh
        // and one fetched 60 seconds ago does not.
        if (support.clock().now().micros() - cached->fetchedAt.micros() > settings.senderIdentityCacheMaxAge())
            runPipelineDetached(support_sender_identity::tryRefreshSupportConversationSenderIdentity(
                support.client(), message.conversationId, QStringLiteral("outbox_worker_send_stale_cache"),
                settings.senderIdentityTimeout()));
        co_return applied;
    }
    // Looks up an identity only when both routing fields are absent or blank. One filled field is
    // enough to keep the message as it is.
    if (message.senderPhoneNumberId.value_or(QString()).trimmed().isEmpty() &&
        message.senderProfileCode.value_or(QString()).trimmed().isEmpty()) {
        const std::optional<InboxSenderIdentity> identity =
            co_await support_sender_identity::tryRefreshSupportConversationSenderIdentity(
                support.client(), message.conversationId, QStringLiteral("outbox_worker_send"),
                settings.senderIdentityTimeout());
        // Finding no identity does not stop the send: the message goes on without one.
        if (identity) {
            const OutboxMessage applied = applySenderIdentity(message, *identity, support.nowMs());
            if (senderIdentityChanged(message, applied)) support.saveAndReplace(applied, attachments, true);
            co_return applied;
        }
    }
    co_return message;
}

} // namespace kavelin::message
