// The call's media on this machine's GStreamer: built only where the plug-in is (tests/calls/CMakeLists.txt).
#include "calls_fixture.h"

#include "support/test_registry.h"

#include "calls/whatsapp_audio_transport.h"
#include "calls/whatsapp_call_controller.h"
#include "calls/whatsapp_call_ringback.h"
#include "calls/whatsapp_calling_records.h"
#include "plugins/gstreamer/gst_call_audio_engine.h"
#include "plugins/gstreamer/gst_sdp_candidates.h"
#include "standin/call_answerer.h"

#include <QDeadlineTimer>
#include <QTest>
#include <QThread>

using namespace kavelin::message;

namespace {

// The link's tone is at about -4 dB; digital silence decodes to far below this.
constexpr double kToneDb = -30;
// The band between the two thresholds belongs to neither side: a level of -45 satisfies neither
// the wait for the tone nor the wait for silence, so a fading signal cannot be taken for either.
constexpr double kSilenceDb = -60;

// A description with a single audio section, at index 0, and no candidate line. That section is
// also the end of the text, so spliced lines are expected right after it. Each line ends in CRLF,
// which the LF row below depends on.
const QString kBare = QStringLiteral("v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE audio0\r\n"
                                     "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:audio0\r\na=sendrecv\r\n");

// Each test builds its own engine and checks the pointer before use, because creation gives null
// when the GStreamer elements are not there.
std::shared_ptr<GstCallAudioEngine> testEngine() { return GstCallAudioEngine::create(GstCallAudioEngine::testDevices()); }

// Awaits the task and turns its outcome into text that can be compared. A task that completes
// gives an empty string and a foreign exception gives OTHER, so a test expecting a particular
// calling code fails on both.
QString failureCodeOf(Task<QString> task) {
    try {
        await(std::move(task));
    } catch (const WhatsAppCallingError &failure) {
        return failure.code();
    } catch (...) {
        return QStringLiteral("OTHER");
    }
    return {};
}

} // namespace

// The GStreamer link against the stand-in's own WebRTC end (a test tone for the microphone, a
// discarding sink for the speakers: no sound card is needed).
class CallMediaTest final : public QObject {
    Q_OBJECT
private slots:
    void candidatesAreSplicedOnlyWhenMissing_data() {
        QTest::addColumn<QString>("sdp");
        QTest::addColumn<QList<GstIceCandidate>>("candidates");
        QTest::addColumn<QString>("expected");
        // The first field is the index of the media section the candidate belongs to. The text has
        // no "a=" in front, as opposed to the LF row, which adds it.
        const GstIceCandidate host{0, QStringLiteral("candidate:1 1 UDP 2015363327 192.0.2.2 41000 typ host")};
        // The candidate becomes an attribute line at the end of its section, and the
        // end-of-candidates line closes the list.
        QTest::newRow("missing") << kBare << QList<GstIceCandidate>{host}
                                 << kBare + QStringLiteral("a=candidate:1 1 UDP 2015363327 192.0.2.2 41000 typ host\r\n"
                                                           "a=end-of-candidates\r\n");
        const QString carried = kBare + QStringLiteral("a=candidate:9 1 UDP 1 127.0.0.1 9 typ host\r\n");
        // One candidate already in the text is enough to leave it untouched, even though the
        // gathered one is different.
        QTest::newRow("already carried") << carried << QList<GstIceCandidate>{host} << carried;
        // Index 1 would be a second media section and kBare has only index 0, so the candidate is
        // dropped and no end-of-candidates line appears.
        QTest::newRow("no such section") << kBare << QList<GstIceCandidate>{{1, host.candidate}} << kBare;
        QTest::newRow("none gathered") << kBare << QList<GstIceCandidate>{} << kBare;
        // Two normalisations at once: bare LF input comes out with CRLF throughout, and a
        // candidate that already starts with "a=" does not get the prefix twice.
        QTest::newRow("LF lines") << QString(kBare).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                                  << QList<GstIceCandidate>{{0, QStringLiteral("a=") + host.candidate}}
                                  << kBare + QStringLiteral("a=candidate:1 1 UDP 2015363327 192.0.2.2 41000 typ host\r\n"
                                                            "a=end-of-candidates\r\n");
    }
    void candidatesAreSplicedOnlyWhenMissing() {
        QFETCH(QString, sdp);
        QFETCH(QList<GstIceCandidate>, candidates);
        QFETCH(QString, expected);
        // The whole text is compared, so line endings and the order of the added lines count as
        // well.
        QCOMPARE(spliceCandidates(sdp, candidates), expected);
    }

    // webrtcbin's own offer, read back once gathering is complete, passes the checks WhatsApp's
    // answer must pass, and closing takes the pipeline down.
    void aRealOfferPassesTheChecks() {
        const std::shared_ptr<GstCallAudioEngine> engine = testEngine();
        QVERIFY2(engine, "GStreamer's WebRTC elements are missing (scripts/deps.sh installs them)");
        // Empty callbacks will do here, since no remote end ever answers and the test only looks
        // at the offer and the release.
        const std::shared_ptr<CallAudioLink> link = engine->createLink({}, {});
        const WhatsAppAudioTransport transport(link);
        const QString offer = await(transport.prepareAfterUserGesture());
        QVERIFY2(whatsAppSdpIsValid(offer), qPrintable(offer));
        QVERIFY(sdpHasCandidates(offer));
        QVERIFY(offer.contains(QLatin1StringView("a=group:BUNDLE")));
        // Has to be read before end(), which moves the phase on to ended.
        QCOMPARE(transport.phase(), WhatsAppAudioPhase::prepared);
        await(transport.end());
        // pipelineReleased() belongs to the GStreamer link and not to the CallAudioLink interface.
        // The unchecked cast holds because this engine created the link.
        QVERIFY(std::static_pointer_cast<GstCallAudioLink>(link)->pipelineReleased());
    }

    // Ending the transport while the offer is made ends the wait at once.
    void endingDuringPreparation() {
        const std::shared_ptr<GstCallAudioEngine> engine = testEngine();
        QVERIFY(engine);
        const std::shared_ptr<CallAudioLink> link = engine->createLink({}, {});
        const WhatsAppAudioTransport transport(link);
        // The task is kept and not awaited yet, so that end() arrives while the offer is still
        // being made.
        Task<QString> offer = transport.prepareAfterUserGesture();
        auto ending = transport.end();
        // The pending offer must fail with its own calling code; an empty string here would mean
        // that it had completed despite the end.
        QCOMPARE(failureCodeOf(std::move(offer)), QStringLiteral("AUDIO_PREPARATION_FAILED"));
        QCOMPARE(transport.phase(), WhatsAppAudioPhase::ended);
        // The ending task is never awaited, so the pipeline must already be down by the time the
        // offer has failed.
        QVERIFY(std::static_pointer_cast<GstCallAudioLink>(link)->pipelineReleased());
    }

    // A call from the press to the hang-up over loopback: WhatsApp's end answers the real offer,
    // hears the tone, hears silence once muted; the hang-up cancels the call's own command.
    void aCallOverLoopback() {
        QVERIFY(standin::CallAnswerer::available());
        CallsBackend backend;
        backend.state->answerMedia = true;
        // Starts at minus infinity so that the wait for the tone cannot pass before a first report
        // has come in.
        double lastHeard = -HUGE_VAL;
        int reports = 0;
        backend.state->heard = [&](const QString &, double rmsDb) {
            // The level and the counter are plain variables without a lock, which only works while
            // the reports arrive on the thread that reads them.
            QVERIFY(QThread::currentThread() == qApp->thread());
            lastHeard = rmsDb;
            ++reports;
        };
        const std::shared_ptr<GstCallAudioEngine> engine = testEngine();
        QVERIFY(engine);
        // Declared ahead of the link because each needs the other: the callbacks capture this
        // pointer by reference, and the controller is built from the link. It stays null until the
        // assignment below, before anything starts the link.
        std::unique_ptr<WhatsAppCallController> controller;
        // webrtcbin reports from its own threads; the link hands every report to the Qt thread.
        bool offThread = false;
        // Keeps the first wrong thread on record: once true the flag stays true, so the single
        // check at the end covers each report of the call.
        const auto onQtThread = [&offThread]() { offThread = offThread || QThread::currentThread() != qApp->thread(); };
        const std::shared_ptr<CallAudioLink> link = engine->createLink(
            [&]() {
                onQtThread();
                controller->onMediaConnected();
            },
            [&]() {
                onQtThread();
                controller->onMediaDisconnected();
            });
        const auto repository = std::make_shared<const WhatsAppCallingRepository>(&backend.client(), std::nullopt, &backend.clock);
        controller = std::make_unique<WhatsAppCallController>(
            WhatsAppAudioTransport(link), repository, backend.stage(standin::calling_seed::kReady),
            std::make_shared<WhatsAppCallRingbackAudio>(engine->createTonePlayer()), &backend.clock);

        // One budget of 10 s in real time for the whole connection. If ringing takes 4 s, the
        // later waits share the remaining 6 s. The backend's clock is a different one and moves
        // only when advanced.
        const QDeadlineTimer connectBound(10'000);
        await(controller->startAfterUserGesture());
        QCOMPARE(controller->label(), QStringLiteral("Le téléphone du client sonne…"));
        const QString session = backend.state->commands.value(controller->commandId()).sessionId;
        // The fake clock stands still until the answer is there, so the single poll that follows
        // is sure to find it.
        QVERIFY(spinUntil([&]() { return backend.state->answerBySession.contains(session); },
                          int(connectBound.remainingTime())));
        // The next poll reads WhatsApp's answer and applies it; both ends then connect.
        backend.clock.advance(WhatsAppCallController::kPollMicros);
        QVERIFY(spinUntil(
            [&]() {
                return controller->mediaConnected() &&
                       backend.state->commands.value(controller->commandId()).state == QLatin1StringView("connected");
            },
            int(connectBound.remainingTime())));
        // The controller learns the server's state only by polling, and the state may have turned
        // connected after its last read. One more poll lets the label catch up.
        backend.clock.advance(WhatsAppCallController::kPollMicros);
        QVERIFY(spinUntil([&]() { return controller->label() == QStringLiteral("Appel audio connecté"); },
                          int(connectBound.remainingTime())));

        QVERIFY(spinUntil([&]() { return lastHeard > kToneDb; }));
        controller->toggleMute();
        QVERIFY(spinUntil([&]() { return lastHeard < kSilenceDb; }));
        // A single low report could be a passing dip. Three more are awaited from this count, so
        // the final check judges a later level than the one that ended the wait.
        const int silentFrom = reports;
        QVERIFY(spinUntil([&]() { return reports >= silentFrom + 3; }));
        QVERIFY2(lastHeard < kSilenceDb, qPrintable(QString::number(lastHeard))); // stays silent

        await(controller->hangup());
        QVERIFY(spinUntil([&]() { return controller->canClose(); }));
        QStringList cancels;
        for (const standin::Request &request : backend.server.requestsTo(QStringLiteral("/functions/v1/kavelin-whatsapp-calling"))) {
            // A body that cannot be read becomes a null value, which has no mode and so is not
            // counted as a cancel.
            const Json body = request.json().value_or(Json());
            if (json::string(json::member(body, "mode")) == QLatin1StringView("cancel_command"))
                cancels.append(json::string(json::member(body, "command_id")));
        }
        // Comparing whole lists proves both that exactly one cancel was sent and that it named
        // this call's command.
        QCOMPARE(cancels, QStringList{controller->commandId()});
        QCOMPARE(backend.state->commands.value(controller->commandId()).state, QStringLiteral("ended"));
        QVERIFY(std::static_pointer_cast<GstCallAudioLink>(link)->pipelineReleased());
        QVERIFY(backend.state->answerers.isEmpty());
        // Checked last so that reports made during the hang-up are covered too.
        QVERIFY(!offThread);
    }
};

KAVELIN_TEST(CallMediaTest)
#include "call_media_test.moc"
