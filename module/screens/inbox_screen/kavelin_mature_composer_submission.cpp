/*
 * Turns a composer draft into an outbox entry. The function built by `kavelinMatureOutboxSubmit`
 * copies a draft into a submission, and `submitKavelinMatureComposerMessage` runs the checks,
 * enqueues it and then tidies up the composer. A refusal returns false before the enqueue, so the
 * draft stays where it was written. The outbox answers later through a callback, which reports a
 * voice file, hands a withdrawn message back or shows a notice. Missing callbacks are skipped,
 * except a reply's check, whose absence refuses the send.
 */
#include "inbox_screen/kavelin_mature_composer_submission.h"

#include "inbox_screen/kavelin_mature_composer_feedback.h"
#include "inbox_outbox/kavelin_mature_composer_transport.h"
#include "inbox_outbox/kavelin_mature_outbox_controller.h"

#include <QFileInfo>

namespace kavelin::mature_workspace {

namespace {

// The platform's base name: the recorder's attempt is named by it.
QString kmcsubFileName(const PendingAttachmentFile &file) {
    // A file of kind `other` gives its own name; the rest use the last part of the path, so
    // "/tmp/rec/note.m4a" becomes "note.m4a".
    if (file.kind == PendingAttachmentFile::Kind::other) return file.ownName();
    return QFileInfo(file.path).fileName();
}

} // namespace

// Protects what the agent typed or attached while the send was being taken. With a draft of
// "Bonjour", a field holding "Bonjour " is cleared, but "Bonjour à" is kept.
void clearAcceptedKavelinDraft(const std::function<void()> &clearDraft, const QString &currentText,
                               const QList<PendingAttachment> &currentAttachments,
                               const QList<PendingAttachment> &draftAttachments, const QString &draftText) {
    if (!clearDraft || currentText.trimmed() != draftText.trimmed()) return;
    if (currentAttachments.size() != draftAttachments.size()) return;
    // Compared position by position, so the same files in another order count as a changed draft.
    // The sizes were found equal above, which keeps both indexes in range.
    for (qsizetype i = 0; i < currentAttachments.size(); ++i) {
        if (currentAttachments.at(i).id() != draftAttachments.at(i).id() ||
            !(currentAttachments.at(i).file() == draftAttachments.at(i).file()))
            return;
    }
    clearDraft();
}

// An absent check passes: without a quote, `quoteStillValid` can be left out and the preflight
// alone decides.
Task<bool> guardKavelinComposerReply(std::function<Task<std::optional<bool>>()> preflight,
                                     std::function<bool()> quoteStillValid, std::function<bool()> isCurrent) {
    // The references point at the coroutine's own parameters, which live in its frame and so still
    // exist after the await.
    const auto valid = [&]() { return (!quoteStillValid || quoteStillValid()) && (!isCurrent || isCurrent()); };
    if (!valid()) co_return false;
    std::optional<bool> answer;
    if (preflight) answer = co_await preflight();
    if (answer.has_value() && !*answer) co_return false;
    // Asked a second time because the quote may have gone, or the agent changed conversation,
    // while the preflight was waiting.
    co_return valid();
}

// The checks run from the cheapest to the most dependent on the moment: media support, the gate,
// the conversation, the quote, the outbox. Those after the gate come after its await, so they see
// the state as it is just before the enqueue.
Task<bool> submitKavelinMatureComposerMessage(KavelinMatureComposerSubmission submission) {
    const auto notice = submission.notice;
    const auto say = [notice](const QString &text) {
        if (notice) notice(text);
    };
    if (submission.draft.hasMedia() && !submission.mediaSupported) {
        say(KavelinMatureComposerFeedback::unsupportedMediaText());
        co_return false;
    }
    if (submission.authorize) {
        auto authorize = submission.authorize;
        bool allowed = false;
        // A gate that throws counts as a refusal, so the exception does not reach the composer.
        try {
            allowed = co_await authorize();
        } catch (...) {
            allowed = false;
        }
        if (!allowed) co_return false;
    }
    const auto isCurrent = submission.isCurrent;
    // Stops without a notice: the conversation the message would concern is no longer on screen.
    if (isCurrent && !isCurrent()) co_return false;
    if (submission.reply) {
        const auto &reply = *submission.reply;
        // A missing `selectionCanSend` means that nothing is selected any more, so the reply is
        // refused rather than sent without its quote.
        if (!reply.selectionCanSend || !reply.selectionCanSend(reply.snapshotMessageId)) {
            say(kavelinQuotedMessageUnavailableText);
            co_return false;
        }
    }
    if (!submission.outbox) co_return false;

    // Worked out once, so that the report after the enqueue and the one on acceptance name the
    // same file.
    const std::optional<QString> voiceName =
        submission.draft.voiceFile ? std::optional<QString>(kmcsubFileName(*submission.draft.voiceFile)) : std::nullopt;
    const auto report = submission.reportVoiceAccepted;
    const auto giveBack = submission.giveBack;
    const QString sentText = submission.draft.text;
    const QList<PendingAttachment> sentAttachments = submission.draft.attachments;
    // Captures copies, because the result may arrive after this coroutine has ended and its
    // submission is gone.
    auto onResult = [notice, isCurrent, voiceName, report, giveBack, sentText,
                     sentAttachments](KavelinMatureComposerSendResult result) {
        if (result == KavelinMatureComposerSendResult::withdrawn) {
            // Nothing went out: the agent has the message again, as written.
            if (giveBack && (!isCurrent || isCurrent())) giveBack(sentText, sentAttachments);
            return;
        }
        const bool accepted = result == KavelinMatureComposerSendResult::accepted ||
                              result == KavelinMatureComposerSendResult::providerAcceptedPending;
        // Comes before the `isCurrent` test: an accepted voice file is reported even when the
        // agent has moved to another conversation, whereas the notice below is not shown there.
        if (accepted && voiceName && report) report(*voiceName);
        if (isCurrent && !isCurrent()) return;
        // A result without a notice text of its own is announced as sent.
        const QString text = kavelinMatureComposerResultNotice(result).value_or(QStringLiteral("Message envoyé."));
        if (notice) notice(text);
    };
    // The enqueue precedes the clearing, so the text, attachments and reply choice are still in
    // place on each path that refuses the draft.
    submission.outbox->enqueue(submission.draft, std::move(onResult));
    if (submission.clearAcceptedDraft) submission.clearAcceptedDraft();
    // Passes the captured id, which lets the selection keep a reply chosen since.
    if (submission.reply && submission.reply->clearSelection) submission.reply->clearSelection(submission.reply->snapshotMessageId);
    if (voiceName && report) report(*voiceName);
    co_return true;
}

// The transport, outbox and callbacks are fixed when the function is built; what varies between
// sends comes from the draft.
KavelinMatureComposerSubmit kavelinMatureOutboxSubmit(QPointer<KavelinMatureOutboxController> outbox,
                                                      std::shared_ptr<const KavelinWorkspaceComposerTransport> transport,
                                                      std::function<void(QString)> notice,
                                                      std::function<bool()> isCurrent) {
    return [outbox, transport, notice, isCurrent](KavelinMatureComposerDraft draft) -> Task<bool> {
        KavelinMatureComposerSubmission submission;
        KavelinMatureOutboxDraft &out = submission.draft;
        out.transport = transport;
        out.workspaceId = draft.workspaceId;
        out.conversationId = draft.conversationId;
        out.channel = draft.channel;
        out.text = draft.text;
        out.type = draft.type.isEmpty() ? QStringLiteral("text") : draft.type;
        out.attachments = draft.attachments;
        out.media = draft.media;
        out.preflight = draft.preflight;
        // An empty path counts as no voice file, so no file name is reported later.
        if (draft.voiceFile && !draft.voiceFile->isEmpty()) {
            PendingAttachmentFile file;
            file.path = *draft.voiceFile;
            out.voiceFile = file;
        }
        out.voiceDurationMs = draft.voiceDurationMs;
        out.voiceMimeType = draft.voiceMime;
        out.guardCode = draft.guardCode;
        if (draft.reply) {
            out.quotedMessageId = draft.reply->messageId;
            KavelinMatureComposerReplyContext context;
            context.snapshotMessageId = draft.reply->messageId;
            // The id argument is ignored, since the draft's own functions already belong to the
            // chosen message. A draft without `canSend` gives false, and the submission then
            // refuses the reply.
            context.selectionCanSend = [canSend = draft.reply->canSend](const QString &) { return canSend && canSend(); };
            context.clearSelection = [clear = draft.reply->clear](const QString &) {
                if (clear) clear();
            };
            submission.reply = std::move(context);
        }
        // The composer's gate already let this draft through; the input bar clears its own text
        // and the composer its sent attachments once the draft is taken.
        submission.mediaSupported = KavelinWorkspaceComposerTransport::supportsMedia(draft.channel);
        const auto reportNotice = draft.reportVoiceNotice;
        // The recorder's attempt hears a notice before the screen does, and still hears it when
        // the screen has no `notice`.
        submission.notice = reportNotice ? std::function<void(QString)>([notice, reportNotice](QString text) {
            reportNotice(text);
            if (notice) notice(text);
        })
                                         : notice;
        submission.reportVoiceAccepted = draft.reportVoiceAccepted;
        submission.giveBack = draft.giveBack;
        submission.isCurrent = isCurrent;
        submission.outbox = outbox;
        // This lambda is no coroutine: it moves the submission into the coroutine's frame and
        // returns the task, so nothing there refers to locals of this call.
        return submitKavelinMatureComposerMessage(std::move(submission));
    };
}

} // namespace kavelin::mature_workspace
