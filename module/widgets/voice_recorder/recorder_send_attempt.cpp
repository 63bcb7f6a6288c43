/*
 * Records what is reported while a send callback runs, then merges an acceptance with the
 * callback's own answer.
 */
#include "voice_recorder/recorder_send_attempt.h"

#include <QFileInfo>

namespace kavelin::message {

void RecorderSendAttempt::reportAccepted(const QString &fileName) {
    if (_active && QFileInfo(fileName).fileName() == _id) _accepted = true;
}

void RecorderSendAttempt::reportNotice(const QString &text) {
    if (!_active) return;
    const QString trimmed = text.trimmed();
    if (!trimmed.isEmpty()) _notice = trimmed;
}

Task<bool> RecorderSendAttempt::run(Callback callback) {
    // The coroutine keeps the attempt alive while suspended. shared_from_this() needs a shared_ptr
    // to own the object already, so create it with make_shared.
    const std::shared_ptr<RecorderSendAttempt> self = shared_from_this();
    bool answer = false;
    try {
        if (callback) answer = co_await callback(self);
    } catch (...) {
        // Reports stop counting before the outcome is read.
        self->_active = false;
        if (self->_accepted) co_return true;
        throw;
    }
    self->_active = false;
    co_return answer || self->_accepted;
}

} // namespace kavelin::message
