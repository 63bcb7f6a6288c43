#include "calls_fixture.h"

#include "support/standin_client.h"
#include "support/test_registry.h"

#include "calls/member_call_service.h"
#include "plugin_api/member_call_media.h"
#include "supabase/realtime_channel.h"
#include "standin/realtime_hub.h"
#include "supabase/realtime_client.h"

#include <QTest>

using namespace kavelin::message;

namespace {

// The platform's member-call media, scripted: answers every offer with a fixed SDP and lets the
// test raise the connection's events.
class ScriptedMemberPeer final : public MemberCallPeer {
public:
    // The callbacks the session handed over; a test calls them to play the part of the platform's
    // media.
    Events events;
    // One entry per offer answered, so an offer the session ignores leaves no trace here.
    QStringList offers;
    QList<Candidate> candidates;
    bool video = false;
    int closes = 0;
    // Keeps the flag so a test can check that an audio session asks for no video.
    Task<void> openLocalMedia(bool withVideo) override {
        video = withVideo;
        co_return;
    }
    Task<std::pair<QString, QString>> answerOffer(QString sdp, QString) override {
        offers.append(sdp);
        co_return std::pair{QStringLiteral("v=0 answer"), QStringLiteral("answer")};
    }
    Task<void> setRemoteAnswer(QString, QString) override { co_return; }
    Task<void> addCandidate(Candidate candidate) override {
        candidates.append(candidate);
        co_return;
    }
    bool hasLocalStream() const override { return true; }
    bool hasRemoteStream() const override { return false; }
    void enableAudio(bool) override {}
    void enableVideo(bool) override {}
    Task<void> switchCamera() override { co_return; }
    Task<void> routeToSpeaker(bool) override { co_return; }
    // Counted rather than flagged, so that closing twice would show.
    Task<void> close() override {
        ++closes;
        co_return;
    }
};

// Hands the session a scripted peer and keeps a shared pointer to it, which is how a test reaches
// a connection that the session otherwise owns. The pointer is null until createPeer has run, and
// a later call replaces it.
class ScriptedMemberEngine final : public MemberCallEngine {
public:
    std::shared_ptr<ScriptedMemberPeer> peer;
    std::shared_ptr<MemberCallPeer> createPeer(QString, MemberCallPeer::Events events) override {
        peer = std::make_shared<ScriptedMemberPeer>();
        peer->events = std::move(events);
        return peer;
    }
};

// Serves both as the key in memberCalls and as the end of the channel's name, so the two sides
// meet only if they use this same id.
constexpr const char *kCall = "5d1f0c2a-7b3e-4c1d-9a2b-00000000c011";

// Another member's own client on the same stand-in, listening to the call's channel.
struct OtherMember {
    // The channel's handlers capture this object's address, so it must stay where it was built for
    // as long as messages can arrive.
    supabase::SupabaseClient client;
    std::shared_ptr<supabase::RealtimeChannel> channel;
    QList<std::pair<QString, Json>> heard;
    QList<supabase::ChannelStatus> statuses;
    // Blocks until signed in, so id() and listen() can be used as soon as the object exists. It
    // shares the backend's clock, so advancing that moves both sides' time.
    OtherMember(CallsBackend &backend, const QString &email) : client(standinClientOptions(backend.server, backend.clock)) {
        await(client.auth().signInWithPassword(email, QStringLiteral("kavelin-local")));
    }
    void listen() {
        supabase::RealtimeChannelConfig config;
        // A private channel is subject to the server's decision: a member of the call gets
        // subscribed, a stranger channelError.
        config.isPrivate = true;
        channel = client.realtime().channel(QStringLiteral("call:") + QString::fromLatin1(kCall), config);
        // Handlers are in place before subscribing, so nothing is missed once the channel opens.
        // "offer" is left out because this side is the one that sends it.
        for (const char *event : {"answer", "ice", "hangup"}) {
            const QString name = QString::fromLatin1(event);
            channel->onBroadcast(name, [this, name](const Json &payload) { heard.append({name, payload}); });
        }
        channel->subscribe([this](supabase::ChannelStatus status, const QString &) { statuses.append(status); });
    }
    QString id() { return memberCallSelfId(&client); }
    // Needs listen() first, since the channel is null until then.
    void say(const char *event, Json payload) { await(channel->sendBroadcast(QString::fromLatin1(event), payload)); }
};

// The settings hold plain pointers to the backend's client and clock, so the backend must outlive
// any service built from them. The same engine is returned at each request, which keeps its peer
// within the test's reach.
MemberCallSettings settingsOn(CallsBackend &backend, std::shared_ptr<ScriptedMemberEngine> engine) {
    MemberCallSettings settings;
    supabase::SupabaseClient *client = &backend.client();
    settings.client = [client]() { return client; };
    settings.engine = [engine]() { return engine; };
    settings.clock = &backend.clock;
    return settings;
}

} // namespace

// Calls between two members over the stand-in's private call channel, their media scripted.
class MemberCallsTest final : public QObject {
    Q_OBJECT
private slots:
    // Joined and answered: the caller's offer gets one answer with the agent's own id, its
    // candidates reach the connection, a second offer and a stranger's hang-up are ignored, the
    // talk time runs on the clock once connected, and the hang-up is recorded and heard.
    void aCallBetweenTwoMembers() {
        CallsBackend backend;
        // Declared after the backend, and so destroyed before the server it was built on.
        standin::RealtimeHub hub(backend.server);
        auto engine = std::make_shared<ScriptedMemberEngine>();
        MemberCallService service(settingsOn(backend, engine));
        const QString agent = memberCallSelfId(&backend.client());
        // The caller's id is known only after its sign-in, so it starts empty and is filled in
        // below, before the caller subscribes.
        backend.state->memberCalls.insert(QString::fromLatin1(kCall), {QString(), agent});
        OtherMember caller(backend, QStringLiteral("horaires@kavelin.test"));
        backend.state->memberCalls[QString::fromLatin1(kCall)].callerId = caller.id();
        caller.listen();
        QVERIFY(spinUntil([&]() { return !caller.statuses.isEmpty(); }));
        QCOMPARE(caller.statuses.first(), supabase::ChannelStatus::subscribed);

        // Joining comes before the session is made because that is how the caller's id is learnt;
        // without it the session would hear nobody.
        await(service.joinCall(QString::fromLatin1(kCall)));
        auto session = std::static_pointer_cast<MemberCallSession>(service.createSession(QString::fromLatin1(kCall), CallKind::audio));
        await(session->start());
        QVERIFY(!engine->peer->video);
        // Broadcasts are not kept for late listeners, so an offer sent before the session is
        // listening would be lost.
        QVERIFY(spinUntil([&]() { return session->listening(); }));

        caller.say("offer", Json{{"sdp", "v=0 offer"}, {"type", "offer"}, {"fromMemberId", caller.id().toStdString()}});
        QVERIFY(spinUntil([&]() { return !caller.heard.isEmpty(); }));
        QCOMPARE(caller.heard.first().first, QStringLiteral("answer"));
        // A reference into the list, good only until another message is appended; it is read
        // before events run again.
        const Json &answer = caller.heard.first().second;
        QCOMPARE(json::string(json::member(answer, "sdp")), QStringLiteral("v=0 answer"));
        QCOMPARE(json::string(json::member(answer, "type")), QStringLiteral("answer"));
        QCOMPARE(json::string(json::member(answer, "fromMemberId")), agent);
        caller.say("offer", Json{{"sdp", "v=0 again"}, {"type", "offer"}, {"fromMemberId", caller.id().toStdString()}});
        caller.say("ice", Json{{"candidate", "candidate:1 1 UDP 1 127.0.0.1 4000 typ host"},
                               {"sdpMid", "0"},
                               {"sdpMLineIndex", 0},
                               {"fromMemberId", caller.id().toStdString()}});
        // An empty candidate carries nothing to add, so the count awaited below stays at one.
        caller.say("ice", Json{{"candidate", ""}, {"fromMemberId", caller.id().toStdString()}});
        caller.say("hangup", Json{{"fromMemberId", "someone-else"}});
        QVERIFY(spinUntil([&]() { return engine->peer->candidates.size() == 1; }));
        // The empty candidate and the stranger's hang-up were sent after the one just awaited and
        // may still be on their way. These extra event passes give them time to arrive, so the
        // checks that nothing changed mean something.
        settleCalls();
        QCOMPARE(engine->peer->offers, QStringList{QStringLiteral("v=0 offer")});
        // Index 0 is a real value and must not be taken for a missing one.
        QCOMPARE(engine->peer->candidates.first().sdpMLineIndex, std::optional<int>(0));
        // Answering alone does not connect the call; only the peer's connected event does, further
        // down.
        QCOMPARE(session->phase(), CallPhase::ringing);

        // Our candidates go out with our id; one without text does not.
        engine->peer->events.localCandidate({QString(), std::nullopt, std::nullopt});
        engine->peer->events.localCandidate({QStringLiteral("candidate:2"), QStringLiteral("0"), 0});
        // The answer was the first message heard, so the single candidate sent makes two.
        QVERIFY(spinUntil([&]() { return caller.heard.size() == 2; }));
        QCOMPARE(json::string(json::member(caller.heard.at(1).second, "fromMemberId")), agent);

        engine->peer->events.connected();
        QCOMPARE(session->phase(), CallPhase::connected);
        // The clock counts in microseconds and the talk time in milliseconds: 3 000 000 gives
        // 3000.
        backend.clock.advance(3'000'000);
        QCOMPARE(session->elapsedMs(), qint64(3000));

        await(session->hangup());
        QCOMPARE(session->phase(), CallPhase::ended);
        QCOMPARE(backend.state->memberCalls.value(QString::fromLatin1(kCall)).status, QStringLiteral("ended"));
        QVERIFY(spinUntil([&]() { return caller.heard.last().first == QLatin1StringView("hangup"); }));
        QCOMPARE(json::string(json::member(caller.heard.last().second, "fromMemberId")), agent);
        QCOMPARE(engine->peer->closes, 1);
        await(session->hangup()); // nothing once torn down
        QCOMPARE(int(backend.server.requestsTo(QStringLiteral("/rest/v1/rpc/end_call_v1")).size()), 1);
        // The clock moves another three seconds, but the talk time stays at 3000 because it
        // stopped with the hang-up.
        backend.clock.advance(3'000'000);
        QCOMPARE(session->elapsedMs(), qint64(3000));
    }

    // The channel, the join and the end belong to the call's two members only.
    void strangersAreRefused() {
        CallsBackend backend;
        standin::RealtimeHub hub(backend.server);
        // Neither id is the agent's, so the signed-in user is a stranger to this call too.
        backend.state->memberCalls.insert(QString::fromLatin1(kCall), {QStringLiteral("someone"), QStringLiteral("another")});
        MemberCallService service(settingsOn(backend, std::make_shared<ScriptedMemberEngine>()));
        bool refused = false;
        try {
            await(service.joinCall(QString::fromLatin1(kCall)));
        } catch (...) {
            refused = true;
        }
        QVERIFY(refused);
        OtherMember stranger(backend, QStringLiteral("refuse@kavelin.test"));
        stranger.listen();
        QVERIFY(spinUntil([&]() { return !stranger.statuses.isEmpty(); }));
        QCOMPARE(stranger.statuses.first(), supabase::ChannelStatus::channelError);
        // A session that never learnt its peer hears nobody.
        auto session = service.createSession(QString::fromLatin1(kCall), CallKind::video);
        // Starting still succeeds after the refused join, and the session just keeps ringing.
        await(session->start());
        QCOMPARE(session->phase(), CallPhase::ringing);
    }

    // Refusing records "rejected" and tells the caller, who hangs up; without a client nothing is
    // joined or made, with a French message.
    void refusalAndNoClient() {
        CallsBackend backend;
        standin::RealtimeHub hub(backend.server);
        const QString agent = memberCallSelfId(&backend.client());
        backend.state->memberCalls.insert(QString::fromLatin1(kCall), {QStringLiteral("horaires"), agent});
        OtherMember caller(backend, QStringLiteral("horaires@kavelin.test"));
        backend.state->memberCalls[QString::fromLatin1(kCall)].callerId = caller.id();
        caller.listen();
        QVERIFY(spinUntil([&]() { return !caller.statuses.isEmpty(); }));
        MemberCallService service(settingsOn(backend, std::make_shared<ScriptedMemberEngine>()));
        // No session exists and the call was never joined, so ending it records "rejected", where
        // hanging up a connected call recorded "ended". The service itself sends the hang-up the
        // caller hears.
        await(service.endCall(QString::fromLatin1(kCall)));
        QCOMPARE(backend.state->memberCalls.value(QString::fromLatin1(kCall)).status, QStringLiteral("rejected"));
        QVERIFY(spinUntil([&]() { return !caller.heard.isEmpty(); }));
        QCOMPARE(caller.heard.first().first, QStringLiteral("hangup"));

        MemberCallSettings none;
        none.client = []() -> supabase::SupabaseClient * { return nullptr; };
        MemberCallService offline(none);
        // Gives the exception's text, or an empty string if the step did not throw, which then
        // fails the comparison with the expected message.
        const auto messageOf = [](const std::function<void()> &step) {
            try {
                step();
            } catch (const std::exception &failure) {
                return QString::fromUtf8(failure.what());
            }
            return QString();
        };
        QCOMPARE(messageOf([&]() { offline.createSession(QString::fromLatin1(kCall), CallKind::audio); }),
                 QStringLiteral("Serveur indisponible pour create_call_session."));
        QCOMPARE(messageOf([&]() { await(offline.joinCall(QString::fromLatin1(kCall))); }),
                 QStringLiteral("Serveur indisponible pour join_call."));
        // Unlike the other two, ending a call without a client is silent: an exception here would
        // fail the test.
        await(offline.endCall(QString::fromLatin1(kCall)));
    }

    // Without the platform's media a session cannot start, and says so.
    void noMediaHere() {
        CallsBackend backend;
        MemberCallSettings settings = settingsOn(backend, nullptr);
        settings.engine = []() { return std::shared_ptr<MemberCallEngine>(); };
        MemberCallService service(settings);
        // Made outside the try block, as a missing engine is only reported by start().
        auto session = service.createSession(QString::fromLatin1(kCall), CallKind::audio);
        QString failure;
        try {
            await(session->start());
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
        }
        QCOMPARE(failure, QStringLiteral("Les appels entre membres ne sont pas disponibles sur ce poste."));
    }
};

// The moc include that follows is needed because the Q_OBJECT class is defined in this source file
// and not in a header.
KAVELIN_TEST(MemberCallsTest)
#include "member_calls_test.moc"
