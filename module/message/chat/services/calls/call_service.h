#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include <QObject>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

namespace kavelin::message {

// Member calls as the chat page meets them: the narrow part of the calling service it needs.
// Member calls do not exist yet in this client: the program's service is `FakeCallService`,
// which never rings by itself.

enum class CallKind { audio, video };
enum class CallPhase { ringing, connected, ended };

struct CallInvitation {
    QString callId;
    CallKind kind = CallKind::audio;
    std::optional<QString> conversationId;
};

// One running call.
class CallSession : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~CallSession() override = default;

    virtual Task<void> start() = 0;
    virtual CallPhase phase() const = 0;
    virtual qint64 elapsedMs() const = 0;
    virtual bool microphoneOn() const = 0;
    virtual bool cameraOn() const = 0;
    virtual bool speakerOn() const = 0;
    virtual bool hasLocalStream() const = 0;
    virtual bool hasRemoteStream() const = 0;
    virtual Task<void> toggleMute() = 0;
    virtual Task<void> toggleCamera() = 0;
    virtual Task<void> toggleSpeaker() = 0;
    virtual Task<void> switchCamera() = 0;
    virtual Task<void> hangup() = 0;

signals:
    void phaseChanged(CallPhase phase);
    void elapsedChanged(qint64 elapsedMs);
    void streamsChanged();
};

class CallService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~CallService() override = default;

    // The program's service (a `FakeCallService` unless one was installed).
    static CallService &instance();
    static void setInstance(CallService *service); // none: back to the program's fake

    virtual Task<void> joinCall(QString callId) = 0;
    virtual std::shared_ptr<CallSession> createSession(QString callId, CallKind kind) = 0;
    virtual Task<void> endCall(QString callId) = 0;

    // Screens that must keep the machine awake hold a token from their start to their end.
    int retainSleepBlocker();
    void releaseSleepBlocker(int token);
    int sleepBlockers() const { return int(_sleepBlockers.size()); }

signals:
    void incomingCall(const CallInvitation &invitation);

private:
    QSet<int> _sleepBlockers;
    int _nextToken = 0;
};

// A stand-in for the calling service until member calls exist: rings only when told (tests and
// checks), joins at once (or fails once when told), and its sessions connect on start and end on
// a hang-up or when the other side is told to end.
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
