#include "calls_fixture.h"
#include "scripted_call_audio.h"

#include "support/test_registry.h"

#include "calls/whatsapp_call_controller.h"
#include "calls/whatsapp_call_ringback.h"

#include <QTest>

using namespace kavelin::message;

namespace {

const QString kLate = QStringLiteral("Le délai de connexion audio a expiré.");

// One call on the seeded conversation whose customer allows calls, over a scripted audio link.
struct CallRig {
    CallsBackend backend;
    std::shared_ptr<ScriptedAudioLink> link = std::make_shared<ScriptedAudioLink>();
    std::shared_ptr<ScriptedTonePlayer> player = std::make_shared<ScriptedTonePlayer>();
    std::shared_ptr<const WhatsAppCallingRepository> repository =
        std::make_shared<const WhatsAppCallingRepository>(&backend.client(), std::nullopt, &backend.clock);
    QString conversation = backend.stage(standin::calling_seed::kReady);
    std::unique_ptr<WhatsAppCallController> controller = std::make_unique<WhatsAppCallController>(
        WhatsAppAudioTransport(link), repository, conversation,
        std::make_shared<WhatsAppCallRingbackAudio>(player), &backend.clock);

    standin::CallingRpcsState::Command &command() { return backend.state->commands[controller->commandId()]; }
    // The server moves the call on (a newer version, as it would).
    void serverSays(const char *state, std::optional<Instant> connectedAt = {}) {
        command().state = QString::fromLatin1(state);
        ++command().version;
        if (connectedAt) command().connectedAt = connectedAt->toIsoUtc();
    }
    void answerWith(const QString &sdp) {
        backend.state->answerBySession.insert(
            command().sessionId, Json{{"status", "ready"},
                                      {"answer", sdp.toStdString()},
                                      {"expires_at", backend.clock.now()
                                                         .plusMicros(backend.state->clockSkewMicros + 60'000'000)
                                                         .toIsoUtc()
                                                         .toStdString()}});
    }
    // One tick of the 2 s poll, settled.
    void poll() {
        backend.clock.advance(WhatsAppCallController::kPollMicros);
        QVERIFY(spinUntil([this]() { return !controller->refreshing(); }));
        settleCalls();
    }
    void start() {
        await(controller->startAfterUserGesture());
        QCOMPARE(controller->label(), QStringLiteral("Le téléphone du client sonne…"));
    }
    // The command ids of the requests of one mode.
    QStringList commandsOf(const char *mode) const {
        QStringList ids;
        for (const standin::Request &request : backend.server.requestsTo(QStringLiteral("/functions/v1/kavelin-whatsapp-calling"))) {
            const Json body = request.json().value_or(Json());
            if (json::string(json::member(body, "mode")) == QLatin1StringView(mode))
                ids.append(json::string(json::member(body, "command_id")));
        }
        return ids;
    }
};

} // namespace

// One outgoing WhatsApp call against the stand-in's calling function on the fake clock, its
// audio link scripted.
class CallControllerTest final : public QObject {
    Q_OBJECT
private slots:
    // Prepared, rung with the ringback, connected on the server's time, the answer applied once,
    // the media up, hung up with the same command id, closable once the server confirms.
    void aCallFromPressToHangup() {
        CallRig rig;
        rig.backend.state->clockSkewMicros = 90'000'000; // the server's clock runs ahead
        QCOMPARE(rig.controller->label(), QStringLiteral("Appel audio WhatsApp"));
        QVERIFY(rig.controller->canClose());
        rig.link->holdOffer = true;
        auto starting = rig.controller->startAfterUserGesture();
        QCOMPARE(rig.controller->label(), QStringLiteral("Préparation du microphone…"));
        QCOMPARE(rig.player->calls.mid(0, 2), (QStringList{"volume 0", "source 48044"})); // armed from the press
        QVERIFY(rig.backend.modes().isEmpty());
        rig.link->releaseOffer();
        await(std::move(starting));
        QCOMPARE(rig.controller->label(), QStringLiteral("Le téléphone du client sonne…"));
        QVERIFY(rig.controller->isRinging());
        QCOMPARE(rig.player->volume, WhatsAppCallRingbackAudio::kRingingVolume);
        QVERIFY(!rig.controller->canClose());
        QCOMPARE(rig.command().state, QStringLiteral("ringing"));

        const Instant serverNow = rig.backend.clock.now().plusMicros(rig.backend.state->clockSkewMicros);
        rig.serverSays("connected", serverNow.plusMicros(-3'000'000));
        rig.answerWith(validCallSdp());
        rig.poll();
        QCOMPARE(rig.link->applied, QStringList{validCallSdp()});
        QCOMPARE(rig.controller->label(), QStringLiteral("Client connecté ; établissement de l’audio…"));
        QCOMPARE(rig.player->volume, 0.0);
        // From the server's start (3 s before the poll's 2 s), not the arrival, nor the local clock.
        QCOMPARE(rig.controller->durationLabel(), QStringLiteral("00:05"));
        rig.controller->onMediaConnected();
        QCOMPARE(rig.controller->label(), QStringLiteral("Appel audio connecté"));
        int redraws = 0;
        connect(rig.controller.get(), &WhatsAppCallController::changed, this, [&redraws]() { ++redraws; });
        rig.poll();
        QVERIFY(redraws >= 2); // the 1 s tick redraws the talk time
        QCOMPARE(rig.controller->durationLabel(), QStringLiteral("00:07"));
        QCOMPARE(rig.backend.modes().count(QStringLiteral("call_answer")), 1);
        rig.controller->toggleMute();
        QVERIFY(rig.controller->muted());
        QCOMPARE(rig.link->mutes.last(), true);

        await(rig.controller->hangup());
        QCOMPARE(rig.link->closes, 1);
        QCOMPARE(rig.commandsOf("cancel_command"), QStringList{rig.controller->commandId()});
        QCOMPARE(rig.commandsOf("connect"), QStringList{rig.controller->commandId()});
        QCOMPARE(rig.command().state, QStringLiteral("ended"));
        QVERIFY(rig.controller->canClose());
        QCOMPARE(rig.controller->label(), QStringLiteral("Appel terminé"));
        QVERIFY(!rig.controller->isActive());
        // The clock stopped at the hang-up; the polls have stopped.
        const int calls = rig.backend.functionCalls();
        rig.backend.clock.advance(WhatsAppCallController::kPollMicros * 3);
        settleCalls();
        QCOMPARE(rig.controller->durationLabel(), QStringLiteral("00:07"));
        QCOMPARE(rig.backend.functionCalls(), calls);
    }

    // A lower version, another session id, or an open state after a terminal one change nothing.
    void staleAnswersChangeNothing() {
        CallRig rig;
        rig.start();
        rig.serverSays("connected", rig.backend.clock.now());
        rig.poll();
        QCOMPARE(rig.controller->callState()->state, QStringLiteral("connected"));
        const qint64 version = rig.controller->callState()->version;
        rig.command().state = QStringLiteral("ringing");
        rig.command().version = version - 1;
        await(rig.controller->refresh());
        QCOMPARE(rig.controller->callState()->state, QStringLiteral("connected"));
        const QString session = rig.command().sessionId;
        rig.command().sessionId = QStringLiteral("0b7e1b1c-0000-4000-8000-000000000001");
        rig.command().version = version + 1;
        rig.command().state = QStringLiteral("ending");
        await(rig.controller->refresh());
        QCOMPARE(rig.controller->callState()->state, QStringLiteral("connected"));
        rig.command().sessionId = session;
        rig.serverSays("rejected");
        await(rig.controller->refresh());
        QCOMPARE(rig.controller->label(), QStringLiteral("Appel refusé"));
        QCOMPARE(rig.link->closes, 1); // a terminal state releases the audio
        rig.serverSays("connected");
        await(rig.controller->refresh());
        QCOMPARE(rig.controller->callState()->state, QStringLiteral("rejected"));
    }

    // Hung up while the microphone is prepared: no connect, the cancel on the same command id,
    // and no closing until the server confirms.
    void hangupWhilePreparing() {
        CallRig rig;
        rig.link->holdOffer = true;
        auto starting = rig.controller->startAfterUserGesture();
        rig.backend.state->hang = true;
        auto hanging = rig.controller->hangup();
        QVERIFY(spinUntil([&rig]() { return rig.backend.functionCalls() == 1; }));
        QCOMPARE(rig.controller->label(), QStringLiteral("Microphone arrêté · annulation en cours…"));
        QVERIFY(!rig.controller->canClose());
        QVERIFY(!rig.controller->notice()); // the agent's own end is no failure
        // The cancel times out (the polls meanwhile are held too).
        rig.backend.clock.advance(WhatsAppCallingRepository::kFunctionTimeoutMicros);
        await(std::move(hanging));
        QCOMPARE(rig.controller->notice().value_or(QString()),
                 QStringLiteral("Microphone arrêté. L’annulation doit encore être confirmée par le serveur."));
        QVERIFY(!rig.controller->canClose());
        rig.backend.state->hang = false;
        for (int i = 0; i < 4 && !rig.controller->canClose(); ++i) rig.poll(); // each poll cancels again
        QVERIFY(rig.controller->canClose());
        QVERIFY(rig.commandsOf("connect").isEmpty());
        const QStringList cancels = rig.commandsOf("cancel_command");
        QCOMPARE(cancels.size(), 2);
        QCOMPARE(cancels.count(rig.controller->commandId()), 2);
        QCOMPARE(rig.controller->label(), QStringLiteral("Appel annulé"));
    }

    // A cancel left on the wire fails after a later one was confirmed: the confirmed end stands.
    void aLateCancelFailureSaysNothing() {
        CallRig rig;
        rig.start();
        rig.backend.state->hang = true;
        auto hanging = rig.controller->hangup();
        QVERIFY(spinUntil([&rig]() { return rig.commandsOf("cancel_command").size() == 1; }));
        rig.backend.state->hang = false;
        rig.poll(); // the poll cancels again, and that one is answered
        QVERIFY(rig.controller->canClose());
        rig.backend.clock.advance(WhatsAppCallingRepository::kFunctionTimeoutMicros);
        await(std::move(hanging));
        QVERIFY(!rig.controller->notice());
        QVERIFY(rig.controller->canClose());
        const int calls = rig.backend.functionCalls();
        rig.backend.clock.advance(WhatsAppCallController::kPollMicros * 2);
        settleCalls();
        QCOMPARE(rig.backend.functionCalls(), calls); // no polling again
    }

    // Closing the audio fails: the cancel still runs and the hang-up completes without a failure.
    void aFailedAudioCloseStillCancels() {
        CallRig rig;
        rig.start();
        rig.link->failClose = true;
        await(rig.controller->hangup());
        QCOMPARE(rig.command().state, QStringLiteral("ended"));
        QVERIFY(rig.controller->canClose());
    }

    // WhatsApp's answer never comes: 125 s after the connect the call is hung up.
    void theAudioDeadline() {
        CallRig rig;
        rig.start();
        rig.serverSays("connected", rig.backend.clock.now());
        for (int i = 0; i < 62; ++i) rig.poll(); // 124 s of "waiting"
        QVERIFY(!rig.controller->hangupRequested());
        QVERIFY(rig.backend.modes().count(QStringLiteral("call_answer")) >= 60);
        rig.poll();
        QVERIFY(spinUntil([&rig]() { return rig.controller->canClose(); }));
        QCOMPARE(rig.controller->notice().value_or(QString()), kLate);
        QCOMPARE(rig.command().state, QStringLiteral("ended"));
    }

    void answerFailures_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("sdp");
        QTest::addColumn<QString>("notice");
        QTest::newRow("fails the checks") << "ready" << QStringLiteral("v=0\r\nm=audio 9 RTP/AVP 0\r\n")
                                          << QStringLiteral("La connexion audio n’a pas pu être établie.");
        QTest::newRow("expired") << "expired" << QString() << kLate;
        QTest::newRow("ended") << "ended" << QString() << kLate;
        // Refused by the read, before any text is made of it, as applying it would refuse it.
        const QString failed = QStringLiteral("La connexion audio n’a pas pu être établie.");
        QTest::newRow("one byte past 64 KiB") << "ready" << QStringLiteral("v=0\r\n") + QString(65'536 - 4, u'x') << failed;
        QTest::newRow("a megabyte") << "ready" << QStringLiteral("v=0\r\n") + QString(1024 * 1024, u'x') << failed;
    }
    // An answer that cannot carry the audio hangs the call up; it is never asked again.
    void answerFailures() {
        QFETCH(QString, status);
        QFETCH(QString, sdp);
        QFETCH(QString, notice);
        CallRig rig;
        rig.start();
        rig.serverSays("connected", rig.backend.clock.now());
        if (status == QLatin1StringView("ready")) rig.answerWith(sdp);
        else rig.backend.state->answerBySession.insert(rig.command().sessionId, Json{{"status", status.toStdString()}});
        rig.poll();
        QVERIFY(spinUntil([&rig]() { return rig.controller->canClose(); }));
        QCOMPARE(rig.controller->notice().value_or(QString()), notice);
        QVERIFY(rig.link->applied.isEmpty());
        QCOMPARE(rig.backend.modes().count(QStringLiteral("call_answer")), 1);
        QCOMPARE(rig.command().state, QStringLiteral("ended"));
    }

    // A dropped link during the call hangs up with its notice; after the agent's hang-up a drop
    // says nothing.
    void theMediaLink() {
        CallRig rig;
        rig.start();
        rig.serverSays("connected", rig.backend.clock.now());
        rig.answerWith(validCallSdp());
        rig.poll();
        rig.controller->onMediaConnected();
        rig.controller->onMediaDisconnected();
        QVERIFY(spinUntil([&rig]() { return rig.controller->canClose(); }));
        QCOMPARE(rig.controller->notice().value_or(QString()), QStringLiteral("La liaison audio a été interrompue."));
        QCOMPARE(rig.command().state, QStringLiteral("ended"));

        CallRig own;
        own.start();
        await(own.controller->hangup());
        own.controller->onMediaDisconnected();
        QVERIFY(!own.controller->notice());
    }

    // A failed connect keeps the command id and only reads it afterwards.
    void aFailedConnectIsNotRetried() {
        CallRig rig;
        rig.backend.state->failWith = QStringLiteral("PROVIDER_UNAVAILABLE");
        await(rig.controller->startAfterUserGesture());
        QCOMPARE(rig.controller->notice().value_or(QString()),
                 QStringLiteral("La connexion n’est pas confirmée. La vérification ne relance pas l’appel."));
        rig.backend.state->failWith.reset();
        rig.poll();
        QCOMPARE(rig.commandsOf("connect").size(), 1);
        QCOMPARE(rig.commandsOf("command_read"), QStringList{rig.controller->commandId()});
        QVERIFY(!rig.controller->notice());
    }

    // Disposal: nothing sent for a call never started; a last cancel for one never confirmed
    // ended; a poll still on the wire when the controller goes reads no freed controller.
    void disposal() {
        {
            CallRig rig;
            rig.controller.reset();
            settleCalls();
            QCOMPARE(rig.backend.functionCalls(), 0);
        }
        {
            CallRig rig;
            rig.start();
            const QString command = rig.controller->commandId();
            rig.controller.reset();
            QVERIFY(spinUntil([&]() { return rig.backend.state->commands.value(command).state == QLatin1StringView("ended"); }));
            QCOMPARE(rig.link->closes, 1);
            QCOMPARE(rig.player->calls.last(), QStringLiteral("dispose"));
        }
        {
            CallRig rig;
            rig.start();
            rig.backend.state->hang = true;
            const int calls = rig.backend.functionCalls();
            rig.backend.clock.advance(WhatsAppCallController::kPollMicros);
            QVERIFY(spinUntil([&]() { return rig.backend.functionCalls() == calls + 1; }));
            rig.controller.reset();
            rig.backend.clock.advance(WhatsAppCallingRepository::kFunctionTimeoutMicros);
            settleCalls();
        }
    }
};

KAVELIN_TEST(CallControllerTest)
#include "call_controller_test.moc"
