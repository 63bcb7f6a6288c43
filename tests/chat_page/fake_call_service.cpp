/*
 * Drives an in-memory call through its phases with no media behind it, emitting phaseChanged as it
 * moves, while the service records joined and ended ids for tests to read back.
 */
#include "fake_call_service.h"

#include <stdexcept>

namespace kavelin::message {

Task<void> FakeCallSession::start() {
    _phase = CallPhase::connected;
    emit phaseChanged(_phase);
    co_return;
}

Task<void> FakeCallSession::toggleMute() {
    _microphone = !_microphone;
    co_return;
}

Task<void> FakeCallSession::toggleCamera() {
    _camera = !_camera;
    co_return;
}

Task<void> FakeCallSession::toggleSpeaker() {
    _speaker = !_speaker;
    co_return;
}

Task<void> FakeCallSession::switchCamera() { co_return; }

// Every call is counted, but the signal goes out only on the move to ended: after remoteEnded(), a
// hang-up makes hangups() 1 and emits nothing.
Task<void> FakeCallSession::hangup() {
    ++_hangups;
    if (_phase != CallPhase::ended) {
        _phase = CallPhase::ended;
        emit phaseChanged(_phase);
    }
    co_return;
}

void FakeCallSession::setElapsed(qint64 ms) {
    _elapsedMs = ms;
    emit elapsedChanged(ms);
}

void FakeCallSession::remoteEnded() {
    if (_phase == CallPhase::ended) return;
    _phase = CallPhase::ended;
    emit phaseChanged(_phase);
}

Task<void> FakeCallService::joinCall(QString callId) {
    if (_joinFailure) {
        // Copied out before the reset destroys it; clearing it lets the next join succeed.
        const QString error = *_joinFailure;
        _joinFailure.reset();
        throw std::runtime_error(error.toStdString());
    }
    _joined.append(callId);
    co_return;
}

std::shared_ptr<CallSession> FakeCallService::createSession(QString, CallKind kind) {
    auto session = std::make_shared<FakeCallSession>(kind);
    // Held weakly, so lastSession() gives null once the session's owners drop it.
    _last = session;
    return session;
}

Task<void> FakeCallService::endCall(QString callId) {
    _ended.append(callId);
    co_return;
}

} // namespace kavelin::message
