#pragma once

#include "inbox_screen/kavelin_mature_composer_state.h"
#include "inbox_outbox/kavelin_mature_outbox_draft.h"
#include "chat_models/pending_attachment.h"
#include "runtime/async/task.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

namespace kavelin::mature_workspace {

using namespace kavelin::message;

class KavelinMatureOutboxController;

// The quoted message of a reply as the composer captured it, and the reply selection it came
// from (none: nothing is selected any more).
struct KavelinMatureComposerReplyContext {
    QString snapshotMessageId;
    std::function<bool(const QString &snapshotMessageId)> selectionCanSend; // none: no selection
    std::function<void(const QString &snapshotMessageId)> clearSelection;   // clears it when it still holds it
};

// Everything the submission of one draft needs from the composer.
struct KavelinMatureComposerSubmission {
    std::function<Task<bool>()> authorize;       // the composer's gate for the intent; shows its own notice
    std::function<void()> clearAcceptedDraft;    // clears the composer when it still holds this draft
    KavelinMatureOutboxDraft draft;
    std::function<bool()> isCurrent;             // the composer still shows the conversation it sent from
    bool mediaSupported = false;
    std::function<void(QString)> notice;
    QPointer<KavelinMatureOutboxController> outbox;
    std::optional<KavelinMatureComposerReplyContext> reply;
    std::function<void(QString fileName)> reportVoiceAccepted; // the voice recorder's send attempt
    // Gets a withdrawn draft's text and attachments back (the composer, while current).
    std::function<void(QString text, QList<PendingAttachment> attachments)> giveBack;
};

// Checks a draft and hands it to the outbox: media on a channel without media, a refused gate,
// a composer that moved on or a quote that can no longer be sent stop it. Yes when enqueued;
// the send's own result arrives later as a notice, while the composer is still current.
Task<bool> submitKavelinMatureComposerMessage(KavelinMatureComposerSubmission submission);

// Clears the composer only when its trimmed text and its attachments (same ones, same order)
// are still the draft's.
void clearAcceptedKavelinDraft(const std::function<void()> &clearDraft, const QString &currentText,
                               const QList<PendingAttachment> &currentAttachments,
                               const QList<PendingAttachment> &draftAttachments, const QString &draftText);

// Wraps a preflight for a quoted reply: no unless the quote is still valid and the composer
// still current, before and after the preflight; a preflight answering nothing counts as yes.
Task<bool> guardKavelinComposerReply(std::function<Task<std::optional<bool>>()> preflight,
                                     std::function<bool()> quoteStillValid, std::function<bool()> isCurrent);

// What the workspace composer submits with: each of its drafts, already past the composer's
// gate, goes through submitKavelinMatureComposerMessage into `outbox`; notices (the media
// refusal, then the send's result) through `notice` while `isCurrent` holds. No outbox: nothing
// is taken.
KavelinMatureComposerSubmit kavelinMatureOutboxSubmit(QPointer<KavelinMatureOutboxController> outbox,
                                                      std::shared_ptr<const KavelinWorkspaceComposerTransport> transport,
                                                      std::function<void(QString)> notice,
                                                      std::function<bool()> isCurrent);

inline const QString kavelinQuotedMessageUnavailableText = QStringLiteral("Le message cité n’est plus disponible.");

} // namespace kavelin::mature_workspace
