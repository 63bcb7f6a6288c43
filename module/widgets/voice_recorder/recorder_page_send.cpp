/*
 * Builds the function that sends a recorded note through the chat page's view model. A send passes
 * the page's checks, gets the note onto disk, hands that file to the view model and then looks for
 * reasons to count it as refused. Because the page can close during either wait, the view model is
 * held by a guarded pointer and tested again after each.
 */
#include "voice_recorder/recorder_page_send.h"

#include "chat_view_model/chat_view_model.h"
#include "outbox_records/outbox_attachment.h"
#include "voice_playback/voice_outbox_files.h"

#include <QFile>
#include <QFileInfo>

namespace kavelin::message {

namespace {

const QString kVoicePageSendFailed = QStringLiteral("Envoi de la note vocale echoue");

// The parameters are taken by value so they live in the coroutine frame across its waits, whatever
// the caller does with its own copies.
Task<bool> runChatPageVoiceSend(ChatPageVoiceSendInputs in, VoiceNotePayload payload,
                                std::shared_ptr<RecorderSendAttempt> attempt) {
    const auto tell = [&in, &attempt](const QString &text) {
        if (attempt) attempt->reportNotice(text);
        if (in.notice) in.notice(text);
    };
    if (!in.viewModel) co_return false;
    if (in.sendBlocked && in.sendBlocked()) co_return false;
    bool allowed = true;
    if (in.authorize) {
        Task<bool> asking = in.authorize();
        allowed = co_await std::move(asking);
    }
    // The authorisation may take a while and the view model can be deleted meanwhile, which sets
    // the QPointer to null.
    if (!allowed || !in.viewModel) co_return false;
    QString file;
    try {
        file = payload.fileOnDisk(in.folder.isEmpty() ? voiceOutboxFolder() : in.folder);
    } catch (...) {
        tell(kVoicePageSendFailed);
        co_return false;
    }
    OutboxAttachmentDraft draft;
    draft.path = file;
    draft.mimeType = payload.mimeType;
    draft.fileName = payload.fileName;
    draft.kind = QStringLiteral("voice");
    // A duration of 0 or less is sent as 1, so the attachment always has a positive length.
    draft.durationMs = std::max<qint64>(1, payload.durationMs);
    // Read now because the draft is moved into sendMedia, while the sent callback needs the
    // duration at the end.
    const qint64 durationMs = draft.durationMs.value_or(1);
    draft.bytesLength = QFileInfo(file).size();
    // A weak reference lets the acceptance callback outlive the attempt without keeping it alive;
    // a late report is then dropped.
    std::weak_ptr<RecorderSendAttempt> reporting = attempt;
    QPointer<ChatViewModel> vm = in.viewModel;
    bool failed = false;
    try {
        Task<void> sending = vm->sendMedia(std::move(draft), [reporting](const QString &fileName) {
            if (const auto a = reporting.lock()) a->reportAccepted(fileName);
        });
        co_await std::move(sending);
    } catch (...) {
        failed = true;
    }
    // The outbox copied the note beside its entry (or refused it): this copy is not needed.
    if (file != payload.path.value_or(QString())) removeDeliveredVoiceFile(file, in.folder.isEmpty() ? voiceOutboxFolder() : in.folder);
    // Reached after the temporary copy has been cleaned up, so failed sends do not leave one
    // behind either.
    if (failed || !vm) {
        tell(kVoicePageSendFailed);
        co_return false;
    }
    if (const std::optional<QString> duplicate = vm->takeDuplicateSendNotice()) {
        tell(*duplicate);
        co_return false;
    }
    // sendMedia can finish without throwing and still leave a message on the view model; such a
    // send counts as failed and its text is passed on.
    if (vm->errorMessage && !vm->errorMessage->trimmed().isEmpty()) {
        tell(*vm->errorMessage);
        co_return false;
    }
    if (in.sent) in.sent(durationMs);
    co_return true;
}

} // namespace

VoiceNoteSend chatPageVoiceSend(ChatPageVoiceSendInputs inputs) {
    // The inputs are copied into each run, so the returned function can be called again, for
    // example for a retry.
    return [inputs = std::move(inputs)](VoiceNotePayload payload, std::shared_ptr<RecorderSendAttempt> attempt) {
        return runChatPageVoiceSend(inputs, std::move(payload), std::move(attempt));
    };
}

} // namespace kavelin::message
