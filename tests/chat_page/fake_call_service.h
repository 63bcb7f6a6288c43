#pragma once

#include "calls/call_service.h"

#include <QStringList>

namespace kavelin::message {

// A scripted calling service for the call screens' tests: rings only when told, joins at once (or
// fails once when told), and its sessions connect on start and end on a hang-up or when the other
// side is told to end.
class FakeCallSession final : public CallSession {
    Q_OBJECT
public:
    explicit FakeCallSession(CallKind kind, QObject *parent = nullptr) : CallSession(parent), _kind(kind) {}
    Task<void> start() override;
    CallPhase phase() const override { return _phase; }
    qint64 elapsedMs() const override { return _elapsedMs; }
    bool microphoneOn() const override { return _microphone; }
    bool cameraOn() const override { return _camera; }
    bool speakerOn() const override { return _speaker; }
    bool hasLocalStream() const override { return false; }
    bool hasRemoteStream() const override { return false; }
    Task<void> toggleMute() override;
    Task<void> toggleCamera() override;
    Task<void> toggleSpeaker() override;
    Task<void> switchCamera() override;
    Task<void> hangup() override;

    void setElapsed(qint64 ms);
    void remoteEnded();
    int hangups() const { return _hangups; }

private:
    CallKind _kind;
    CallPhase _phase = CallPhase::ringing;
    qint64 _elapsedMs = 0;
    bool _microphone = true;
    bool _camera = true;
    bool _speaker = true;
    int _hangups = 0;

public:
    CallKind kind() const { return _kind; }
};

class FakeCallService final : public CallService {
    Q_OBJECT
public:
    using CallService::CallService;
    Task<void> joinCall(QString callId) override;
    std::shared_ptr<CallSession> createSession(QString callId, CallKind kind) override;
    Task<void> endCall(QString callId) override;

    void ring(const CallInvitation &invitation) { emit incomingCall(invitation); }
    void failNextJoin(const QString &error) { _joinFailure = error; }
    const QStringList &joined() const { return _joined; }
    const QStringList &ended() const { return _ended; }
    std::shared_ptr<FakeCallSession> lastSession() const { return _last.lock(); }

private:
    std::optional<QString> _joinFailure;
    QStringList _joined;
    QStringList _ended;
    std::weak_ptr<FakeCallSession> _last;
};

} // namespace kavelin::message
