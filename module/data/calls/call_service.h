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
// The program's service is `MemberCallService`; nothing in this client sends it an invitation.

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

    // The installed service, else the program's `MemberCallService`.
    static CallService *instance();
    static void setInstance(CallService *service);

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

} // namespace kavelin::message
