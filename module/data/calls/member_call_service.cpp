/*
 * Runs a call between two members: signals travel as broadcasts on a channel named after the call,
 * while sound and picture go through a peer made by the media engine. `joinCall` has to finish
 * before `createSession`, because it learns the other member's id, without which a session hears
 * no signal. `start` opens the channel and then the peer; incoming signals pass through `receive`.
 * A local hangup, the peer's hangup, a lost connection and the destructor all meet in `teardown`,
 * which does its work once.
 */
#include "calls/member_call_service.h"
#include "server_numbers/server_number.h"

#include "plugin_api/member_call_media.h"
#include "app_services/realtime_safety.h"
#include "supabase/realtime_channel.h"
#include "supabase/realtime_client.h"
#include "supabase/supabase_client.h"

#include <stdexcept>

namespace kavelin::message {

namespace member_calls {
namespace {

QString topicOf(const QString &callId) { return QStringLiteral("call:") + callId; }

supabase::RpcOptions rpcOptions() {
    supabase::RpcOptions options;
    options.schema = QStringLiteral("chat");
    options.timeoutMicros = MemberCallSettings::kBackendTimeoutMicros;
    return options;
}

[[noreturn]] void unavailable(const char *operation) {
    throw std::logic_error(QStringLiteral("Serveur indisponible pour %1.").arg(QLatin1StringView(operation)).toStdString());
}

// The same settings serve a running session and the short-lived channel of `endCall`. With
// `broadcastSelf` off, a member's own signals do not come back to it.
supabase::RealtimeChannelConfig privateChannel() {
    supabase::RealtimeChannelConfig config;
    config.isPrivate = true;
    config.broadcastAck = true;
    config.broadcastSelf = false;
    return config;
}

// The channel and the payload are taken by value, so the coroutine keeps its own copies across the
// wait even after the session has dropped its channel. A failed send is swallowed: callers carry
// on as if it had gone out.
Task<void> sendAndForget(std::shared_ptr<supabase::RealtimeChannel> channel, QString event, Json payload) {
    try {
        co_await channel->sendBroadcast(event, payload);
    } catch (...) {
    }
}

// Owning the peer through the parameter lets `teardown` give it away and finish at once. A null
// peer is accepted, which happens when a call ends before `start` has made one.
Task<void> closeQuietly(std::shared_ptr<MemberCallPeer> peer) {
    try {
        if (peer) co_await peer->close();
    } catch (...) {
    }
}

// Built outside the coroutines: a braced JSON list inside a coroutine frame trips the compiler.
Json callParams(const QString &callId, const char *status) {
    // A null status leaves `p_status` out altogether, as `joinCall` needs; `hangup` passes "ended"
    // and `endCall` passes "rejected" to the same backend function.
    Json params = Json::object();
    params["p_call_id"] = callId.toStdString();
    if (status) params["p_status"] = status;
    return params;
}

// The receiving side compares this id with the peer it expects, so a payload built without it
// would be ignored there.
Json fromMember(const QString &memberId) {
    Json payload = Json::object();
    payload["fromMemberId"] = memberId.toStdString();
    return payload;
}

Json answerPayload(const std::pair<QString, QString> &answer, const QString &memberId) {
    Json payload = fromMember(memberId);
    payload["sdp"] = answer.first.toStdString();
    payload["type"] = answer.second.toStdString();
    return payload;
}

// A value that is not a string counts as absent, so a malformed signal is dropped by the caller's
// check instead of being read as empty text.
std::optional<QString> optionalText(const Json &payload, const char *key) {
    const Json &value = json::member(payload, key);
    if (!value.is_string()) return std::nullopt;
    return json::string(value);
}

} // namespace
} // namespace member_calls

// No client, no session and an empty id all give the same "unknown", so callers get a non-empty id
// in each case.
QString memberCallSelfId(supabase::SupabaseClient *client) {
    if (!client) return QStringLiteral("unknown");
    const std::optional<supabase::Session> session = client->auth().currentSession();
    const QString id = session ? session->userId() : QString();
    return id.isEmpty() ? QStringLiteral("unknown") : id;
}

// The clock is read from the member `_settings`, since the parameter has already been moved from;
// this relies on `_settings` being declared before `_clock`. A clock given in the settings is kept
// by reference and must outlive the session.
MemberCallSession::MemberCallSession(QString callId, CallKind kind, MemberCallSettings settings, QString memberId,
                                     std::optional<QString> peerId, QObject *parent)
    : CallSession(parent), _callId(std::move(callId)), _kind(kind), _settings(std::move(settings)),
      _memberId(std::move(memberId)), _peerId(std::move(peerId)), _clock(_settings.clock ? *_settings.clock : Clock::shared()) {}

MemberCallSession::~MemberCallSession() { teardown(); }

bool MemberCallSession::listening() const {
    return _channel && _channel->state() == supabase::ChannelState::joined;
}

bool MemberCallSession::hasLocalStream() const { return _peer && _peer->hasLocalStream(); }

bool MemberCallSession::hasRemoteStream() const { return _peer && _peer->hasRemoteStream(); }

// Setting the current phase again emits nothing. A new session is already ringing, so the
// `setPhase` call in `start` stays silent.
void MemberCallSession::setPhase(CallPhase phase) {
    if (_phase == phase) return;
    _phase = phase;
    emit phaseChanged(phase);
}

// The coroutine is static and holds a `QPointer`, which turns null when the session is deleted.
// Code after a wait can then test it instead of touching a dead object; keep this shape when
// adding waits.
Task<void> MemberCallSession::start() { return startOf(QPointer<MemberCallSession>(this)); }

Task<void> MemberCallSession::startOf(QPointer<MemberCallSession> self) {
    if (!self || self->_terminated) co_return;
    self->setPhase(CallPhase::ringing);
    supabase::SupabaseClient *client = self->_settings.client ? self->_settings.client() : nullptr;
    if (!client) member_calls::unavailable("start_call_session");
    // Signalling first: the peer may already be offering.
    self->_channel = client->realtime().channel(member_calls::topicOf(self->_callId), member_calls::privateChannel());
    // The handlers are attached before `subscribe`, so a signal that arrives right after joining
    // finds a listener.
    for (const char *event : {"offer", "answer", "ice", "hangup"}) {
        const QString name = QString::fromLatin1(event);
        // The channel may outlive the session while it is being left, hence the test of `self`. A
        // payload that is not an object becomes an empty one, so `receive` can look up keys in it.
        self->_channel->onBroadcast(name, [self, name](const Json &payload) {
            if (self) self->receive(name, payload.is_object() ? payload : Json::object());
        });
    }
    self->_channel->subscribe();

    const std::shared_ptr<MemberCallEngine> engine = self->_settings.engine ? self->_settings.engine() : nullptr;
    if (!engine) throw std::runtime_error("Les appels entre membres ne sont pas disponibles sur ce poste.");
    MemberCallPeer::Events events;
    // These callbacks belong to the peer and can come after the session is gone, so each one tests
    // `self` first. An empty candidate is not sent.
    events.localCandidate = [self](const MemberCallPeer::Candidate &candidate) {
        if (!self || candidate.candidate.isEmpty()) return;
        Json payload = member_calls::fromMember(self->_memberId);
        payload["candidate"] = candidate.candidate.toStdString();
        // An absent value is sent as JSON null, which keeps it distinct from an empty mid or from
        // index 0.
        payload["sdpMid"] = candidate.sdpMid ? Json(candidate.sdpMid->toStdString()) : Json();
        payload["sdpMLineIndex"] = candidate.sdpMLineIndex ? Json(*candidate.sdpMLineIndex) : Json();
        self->send(QStringLiteral("ice"), std::move(payload));
    };
    events.remoteStream = [self]() {
        if (self) emit self->streamsChanged();
    };
    events.connected = [self]() {
        if (self) self->connectedStep();
    };
    events.lost = [self]() {
        if (self) self->teardown();
    };
    // The local copy keeps the peer alive during the wait below, even if a hangup makes `teardown`
    // reset `_peer` meanwhile. `_peer` is set before the media opens, so an offer arriving during
    // that wait can already be answered.
    const std::shared_ptr<MemberCallPeer> peer = engine->createPeer(self->_settings.stunUrl, std::move(events));
    self->_peer = peer;
    co_await peer->openLocalMedia(self->_kind == CallKind::video);
    if (self) emit self->streamsChanged();
}

// Heard only from the expected peer; offers, answers and candidates before the peer connection
// exists are dropped.
bool MemberCallSession::fromPeer(const Json &payload) const {
    // Without a known peer each signal is refused, a hangup included. The id is set only in the
    // constructor, so learning the peer later does not help a session that already exists.
    return _peerId && json::string(json::member(payload, "fromMemberId")) == *_peerId;
}

void MemberCallSession::receive(const QString &event, const Json &payload) {
    if (_terminated || !fromPeer(payload)) return;
    // Handled before the test of `_peer`, so the other side can end the call while this one has no
    // peer connection yet.
    if (event == QLatin1StringView("hangup")) {
        teardown();
        return;
    }
    if (!_peer) return;
    const std::optional<QString> sdp = member_calls::optionalText(payload, "sdp");
    const std::optional<QString> type = member_calls::optionalText(payload, "type");
    if (event == QLatin1StringView("offer")) {
        if (!sdp || !type || _offerAnswered) return;
        // Set before the answer is started, not after it, so an offer that comes during the wait
        // is refused too. It is not cleared when answering fails.
        _offerAnswered = true; // a second offer is not answered
        auto answering = onOffer(QPointer<MemberCallSession>(this), *sdp, *type);
        (void)answering;
    } else if (event == QLatin1StringView("answer")) {
        if (!sdp || !type) return;
        // The peer and the texts are parameters, not captures: parameters are copied into the
        // coroutine's frame, while captures live in the lambda object, which is gone at the end of
        // this statement.
        auto applying = [](std::shared_ptr<MemberCallPeer> peer, QString s, QString t) -> Task<void> {
            try {
                co_await peer->setRemoteAnswer(s, t);
            } catch (...) {
            }
        }(_peer, *sdp, *type);
        (void)applying;
    } else if (event == QLatin1StringView("ice")) {
        const std::optional<QString> candidate = member_calls::optionalText(payload, "candidate");
        if (!candidate || candidate->isEmpty()) return;
        const Json &index = json::member(payload, "sdpMLineIndex");
        // An index that is not an integer is left out and the candidate still goes on: 0 is kept
        // as 0, while the text "0" gives no index.
        MemberCallPeer::Candidate remote{*candidate, member_calls::optionalText(payload, "sdpMid"),
                                         json::isInteger(index) ? utils::checkedInt(index) : std::nullopt};
        auto adding = [](std::shared_ptr<MemberCallPeer> peer, MemberCallPeer::Candidate c) -> Task<void> {
            try {
                co_await peer->addCandidate(c);
            } catch (...) {
            }
        }(_peer, std::move(remote));
        (void)adding;
    }
}

// Answers the one accepted offer. The peer is copied before the wait because `teardown` may reset
// the member meanwhile; a failed answer leaves `answer` empty and nothing is sent.
Task<void> MemberCallSession::onOffer(QPointer<MemberCallSession> self, QString sdp, QString type) {
    const std::shared_ptr<MemberCallPeer> peer = self ? self->_peer : nullptr;
    if (!peer) co_return;
    std::optional<std::pair<QString, QString>> answer;
    try {
        answer = co_await peer->answerOffer(sdp, type);
    } catch (...) {
    }
    if (!self || !answer) co_return;
    const QString event = QStringLiteral("answer");
    self->send(event, member_calls::answerPayload(*answer, self->_memberId));
}

// Signals are dropped silently before the channel exists and after the end, so callers such as a
// late candidate or a late answer need no test of their own.
void MemberCallSession::send(const QString &event, Json payload) {
    if (!_channel || _terminated) return;
    auto sending = member_calls::sendAndForget(_channel, event, std::move(payload));
    (void)sending;
}

// The old timer is cancelled first, so a second `connected` event cannot make the time run twice
// as fast. The count itself is kept: a call at 12 seconds goes on to 13. The period is in
// microseconds, one second per tick, so 65 ticks give 65000 from `elapsedMs`.
void MemberCallSession::connectedStep() {
    if (_terminated) return;
    setPhase(CallPhase::connected);
    _durationTimer.cancel();
    QPointer<MemberCallSession> self(this);
    _durationTimer = _clock.periodic(1'000'000, [self]() {
        if (!self) return;
        ++self->_elapsedSeconds;
        emit self->elapsedChanged(self->elapsedMs());
    });
}

void MemberCallSession::teardown() {
    if (_terminated) return;
    // Set before anything is released, so a callback that leads back here, or a signal that comes
    // late, finds the call already over and returns.
    _terminated = true;
    _durationTimer.cancel();
    if (_channel) {
        // The channel and the peer are handed to coroutines that own them from here on, so leaving
        // and closing do not need the session, which may be in its destructor.
        auto leaving = services::RealtimeSafety::safeUnsubscribe(std::move(_channel), QStringLiteral("call_terminate"));
        (void)leaving;
        _channel.reset();
    }
    auto closing = member_calls::closeQuietly(std::move(_peer));
    (void)closing;
    _peer.reset();
    // Announced last: whoever reacts to `ended` already sees no channel and no streams.
    setPhase(CallPhase::ended);
}

Task<void> MemberCallSession::hangup() { return hangupOf(QPointer<MemberCallSession>(this)); }

// The backend is told first, and its failure passes to the caller before anything is torn down, so
// hanging up can be tried again.
Task<void> MemberCallSession::hangupOf(QPointer<MemberCallSession> self) {
    if (!self || self->_terminated) co_return;
    supabase::SupabaseClient *client = self->_settings.client ? self->_settings.client() : nullptr;
    if (!client) member_calls::unavailable("end_call");
    const QString function = QStringLiteral("end_call_v1");
    const Json params = member_calls::callParams(self->_callId, "ended");
    co_await client->rpcAnswer(function, params, member_calls::rpcOptions());
    // The peer's hangup or a lost connection may have ended the call during the wait; the rest is
    // then already done.
    if (!self || self->_terminated) co_return;
    // Sent before the channel goes: its outcome does not matter.
    const QString hangupEvent = QStringLiteral("hangup");
    // Awaited here instead of going through `send`, which does not wait and would let `teardown`
    // start leaving the channel at once.
    if (self->_channel)
        co_await member_calls::sendAndForget(self->_channel, hangupEvent, member_calls::fromMember(self->_memberId));
    if (self) self->teardown();
}

Task<void> MemberCallSession::toggleMute() {
    _microphone = !_microphone;
    if (_peer) _peer->enableAudio(_microphone);
    co_return;
}

// An audio call ignores this, so the camera flag changes only in video calls.
Task<void> MemberCallSession::toggleCamera() {
    if (_kind != CallKind::video) co_return;
    _camera = !_camera;
    if (_peer) _peer->enableVideo(_camera);
}

Task<void> MemberCallSession::switchCamera() {
    if (_kind != CallKind::video || !_peer) co_return;
    const std::shared_ptr<MemberCallPeer> peer = _peer;
    try {
        co_await peer->switchCamera();
    } catch (...) {
    }
}

// The flag turns before the wait, so `speakerOn` shows the new choice at once, and a failed route
// does not turn it back. The peer and the choice are copied so that nothing after the wait reads
// the session.
Task<void> MemberCallSession::toggleSpeaker() {
    _speaker = !_speaker;
    const std::shared_ptr<MemberCallPeer> peer = _peer;
    const bool speaker = _speaker;
    if (!peer) co_return;
    try {
        co_await peer->routeToSpeaker(speaker);
    } catch (...) {
    }
}

MemberCallService::MemberCallService(MemberCallSettings settings, QObject *parent)
    : CallService(parent), _settings(std::move(settings)) {}

Task<void> MemberCallService::joinCall(QString callId) {
    supabase::SupabaseClient *client = _settings.client ? _settings.client() : nullptr;
    if (!client) member_calls::unavailable("join_call");
    // The map is shared, so the answer can still be stored if the service is deleted during the
    // wait.
    const std::shared_ptr<QHash<QString, QString>> peers = _peerByCall;
    const QString self = memberCallSelfId(client);
    const QString function = QStringLiteral("join_call_v1");
    const supabase::Answer answer = co_await client->rpcAnswer(function, member_calls::callParams(callId, nullptr), member_calls::rpcOptions());
    const QString caller = answer.value["caller_id"].string();
    const QString callee = answer.value["callee_id"].string();
    // The peer is whichever of the two is not this member: for caller A and callee B, A stores B
    // and B stores A. If this member is neither, or the other id is empty, nothing is stored.
    if (self == caller && !callee.isEmpty()) peers->insert(callId, callee);
    else if (self == callee && !caller.isEmpty()) peers->insert(callId, caller);
}

std::shared_ptr<CallSession> MemberCallService::createSession(QString callId, CallKind kind) {
    supabase::SupabaseClient *client = _settings.client ? _settings.client() : nullptr;
    if (!client) member_calls::unavailable("create_call_session");
    // A call that was not joined here gives an empty peer, not an empty id, and `fromPeer` tells
    // the two apart.
    const std::optional<QString> peer =
        _peerByCall->contains(callId) ? std::optional<QString>(_peerByCall->value(callId)) : std::nullopt;
    return std::make_shared<MemberCallSession>(callId, kind, _settings, memberCallSelfId(client), peer);
}

// Refuses a call for which no session is needed. What is used after the waits is copied into
// locals first, so the coroutine does not depend on the service staying alive.
Task<void> MemberCallService::endCall(QString callId) {
    const auto clientOf = _settings.client;
    supabase::SupabaseClient *client = clientOf ? clientOf() : nullptr;
    if (!client) co_return;
    const QString self = memberCallSelfId(client);
    const QString function = QStringLiteral("end_call_v1");
    const QString hangupEvent = QStringLiteral("hangup");
    const QString label = QStringLiteral("call_send_hangup");
    const Json params = member_calls::callParams(callId, "rejected");
    // A failed record does not stop the refusal: the caller is still told through the channel.
    try {
        co_await client->rpcAnswer(function, params, member_calls::rpcOptions());
    } catch (...) {
    }
    client = clientOf ? clientOf() : nullptr; // the client of the moment, after the wait
    if (!client) co_return;
    const std::shared_ptr<supabase::RealtimeChannel> channel =
        client->realtime().channel(member_calls::topicOf(callId), member_calls::privateChannel());
    // There is no session channel to borrow, so one is opened for this single signal. The send is
    // awaited before leaving, otherwise the channel could go before the hangup does.
    channel->subscribe();
    co_await member_calls::sendAndForget(channel, hangupEvent, member_calls::fromMember(self));
    co_await services::RealtimeSafety::safeUnsubscribe(channel, label);
}

} // namespace kavelin::message
