#pragma once

#include "voice_recorder/voice_recorder_session.h"

#include <QPointer>
#include <QString>
#include <functional>

namespace kavelin::message {

class ChatViewModel;

// What the chat page's recorder send needs of its page.
struct ChatPageVoiceSendInputs {
    QPointer<ChatViewModel> viewModel;
    // True when sending is not allowed now (the page shows why).
    std::function<bool()> sendBlocked;
    // The compose authorisation for "send_voice_inline".
    std::function<Task<bool>()> authorize;
    // Shows a notice on the page.
    std::function<void(const QString &)> notice;
    // The note was taken: the page moves to its bottom and shows it in the inbox row.
    std::function<void(qint64 durationMs)> sent;
    // Where the note's bytes are written for the outbox to copy; empty: `voiceOutboxFolder()`.
    QString folder;
};

// The chat page's send of a recorded note, used by its inline recorder: refused while sending is
// blocked or the authorisation is refused; otherwise one "voice" outbox attachment (the file,
// its MIME type, name, duration and size) through the view model, taken when the outbox stored
// it (its acceptance reaches the attempt) and neither a duplicate notice nor a failure followed.
// The page's notice is also the attempt's, so the recorder shows it as its error.
VoiceNoteSend chatPageVoiceSend(ChatPageVoiceSendInputs inputs);

} // namespace kavelin::message
