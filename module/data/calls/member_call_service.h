#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "calls/call_service.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class MemberCallEngine;
class MemberCallPeer;

namespace supabase {
class RealtimeChannel;
class SupabaseClient;
} // namespace supabase

namespace kavelin::message {

// How member calls reach the backend and the media: the client of the moment, the platform's
// media engine (none: a call cannot start), the STUN server, the clock of the talk time.
struct MemberCallSettings {
    std::function<supabase::SupabaseClient *()> client;
    std::function<std::shared_ptr<MemberCallEngine>()> engine;
    QString stunUrl = QStringLiteral("stun:stun.l.google.com:19302");
    Clock *clock = nullptr;
    static constexpr qint64 kBackendTimeoutMicros = 15'000'000;
};

// One call between two members: its signalling on the private channel "call:<id>" (which only
// the call's two members may join), its peer connection, its phase and its talk time. Every
// signal carries the signed-in member's id; only the expected peer's signals are heard, and only
// its first offer is answered.
class MemberCallSession final : public CallSession {
    Q_OBJECT
public:
    MemberCallSession(QString callId, CallKind kind, MemberCallSettings settings, QString memberId,
                      std::optional<QString> peerId, QObject *parent = nullptr);
    ~MemberCallSession() override;

    const QString &callId() const { return _callId; }
    CallKind kind() const { return _kind; }
    bool terminated() const { return _terminated; }
    // The signalling channel has joined.
    bool listening() const;

    Task<void> start() override;
    CallPhase phase() const override { return _phase; }
    qint64 elapsedMs() const override { return _elapsedSeconds * 1000; }
    bool microphoneOn() const override { return _microphone; }
    bool cameraOn() const override { return _camera; }
    bool speakerOn() const override { return _speaker; }
    bool hasLocalStream() const override;
    bool hasRemoteStream() const override;
    Task<void> toggleMute() override;
    Task<void> toggleCamera() override;
    Task<void> toggleSpeaker() override;
    Task<void> switchCamera() override;
    // Records the end, tells the peer, tears down; a failure to record it leaves the call up.
    Task<void> hangup() override;

private:
    static Task<void> startOf(QPointer<MemberCallSession> self);
    static Task<void> hangupOf(QPointer<MemberCallSession> self);
    static Task<void> onOffer(QPointer<MemberCallSession> self, QString sdp, QString type);
    void receive(const QString &event, const Json &payload);
    bool fromPeer(const Json &payload) const;
    void send(const QString &event, Json payload);
    void connectedStep();
    void teardown();
    void setPhase(CallPhase phase);

    QString _callId;
    CallKind _kind;
    MemberCallSettings _settings;
    QString _memberId;
    std::optional<QString> _peerId;
    Clock &_clock;
    CallPhase _phase = CallPhase::ringing;
    qint64 _elapsedSeconds = 0;
    std::shared_ptr<supabase::RealtimeChannel> _channel;
    std::shared_ptr<MemberCallPeer> _peer;
    Timer _durationTimer;
    bool _terminated = false;
    bool _offerAnswered = false;
    bool _microphone = true;
    bool _camera = true;
    bool _speaker = false;
};

// The program's member-call service: joins and refuses calls through the backend functions and
// makes their sessions. Nothing in this client puts an invitation into `incomingCall`.
class MemberCallService final : public CallService {
    Q_OBJECT
public:
    explicit MemberCallService(MemberCallSettings settings, QObject *parent = nullptr);

    // Fails with "Serveur indisponible pour join_call." without a client; learns the peer.
    Task<void> joinCall(QString callId) override;
    // Fails with "Serveur indisponible pour create_call_session." without a client.
    std::shared_ptr<CallSession> createSession(QString callId, CallKind kind) override;
    // Records the refusal and tells the caller; never fails.
    Task<void> endCall(QString callId) override;

private:
    MemberCallSettings _settings;
    std::shared_ptr<QHash<QString, QString>> _peerByCall = std::make_shared<QHash<QString, QString>>();
};

// The signed-in member's id ("unknown" when nobody is signed in).
QString memberCallSelfId(supabase::SupabaseClient *client);

} // namespace kavelin::message
