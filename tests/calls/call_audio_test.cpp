/*
 * Exercises the parts of a call's audio that can run on scripted doubles: SDP checks, lazy opening
 * of the engine, the ringback tone, the transport's phases and the talk clock. The doubles record
 * what reaches them and can be told to fail or to hold an offer back, so the tests compare both
 * the visible state and the calls made underneath. Failures are compared as short codes through
 * failureOf(). Time is passed in explicitly, so the clock tests do not depend on when they run.
 */
#include "scripted_call_audio.h"

#include "support/async_test.h"
#include "support/test_registry.h"

#include "calls/whatsapp_audio_transport.h"
#include "calls/whatsapp_call_clock.h"
#include "calls/whatsapp_call_ringback.h"
#include "calls/whatsapp_calling_records.h"
#include "plugins/deferred_call_audio_engine.h"

#include <QTest>
#include <QtEndian>

using namespace kavelin::message;

namespace {

// Maps a null pointer to an empty string, a calling error to its own code and anything else to
// OTHER, so a comparison can tell an expected refusal from a stray exception.
QString codeOf(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const WhatsAppCallingError &failure) {
        return failure.code();
    } catch (...) {
        return QStringLiteral("OTHER");
    }
    return {};
}

// An empty result means the task succeeded. Its value is thrown away, so tests that need the value
// await the task themselves.
template<typename T>
QString failureOf(Task<T> task) {
    try {
        await(std::move(task));
    } catch (...) {
        return codeOf(std::current_exception());
    }
    return {};
}

// Skips the 44-byte header and reads two bytes per sample: index 1000 starts at byte 2044. The
// index is not checked, so callers have to stay below 24,000 for this wave.
qint16 sampleAt(const QByteArray &wav, int index) { return qFromLittleEndian<qint16>(wav.constData() + 44 + 2 * index); }

// Only distances between these instants matter to the tests: from at(7) to at(60) is 53 seconds.
Instant at(qint64 seconds) { return Instant::fromMicros(1'767'225'600'000'000 + seconds * 1'000'000); }

WhatsAppCallState stateOf(const char *name, std::optional<Instant> connectedAt = {}, std::optional<Instant> endedAt = {}) {
    WhatsAppCallState state;
    state.state = QString::fromLatin1(name);
    state.connectedAt = connectedAt;
    state.endedAt = endedAt;
    return state;
}

} // namespace

// The audio side of a WhatsApp call that needs no media stack: the SDP checks, the transport's
// phases over a scripted link, the ringback tone and its player, the talk clock.
class CallAudioTest final : public QObject {
    Q_OBJECT
private slots:
    void sdpChecks_data() {
        QTest::addColumn<QString>("sdp");
        QTest::addColumn<bool>("valid");
        const QString good = validCallSdp();
        // Works on a copy and replaces every occurrence, so each row differs from the valid text
        // in one respect and the base stays intact for the next row.
        const auto swap = [&good](const char *from, const char *to) {
            return QString(good).replace(QString::fromLatin1(from), QString::fromLatin1(to));
        };
        QTest::newRow("valid") << good << true;
        QTest::newRow("LF line ends") << QString(good).replace(QStringLiteral("\r\n"), QStringLiteral("\n")) << true;
        QTest::newRow("leading empty lines") << QStringLiteral("\r\n\n") + good << true;
        QTest::newRow("other first line") << QStringLiteral("o=x\r\n") + good << false;
        QTest::newRow("RTP/SAVPF without UDP/TLS") << swap("UDP/TLS/RTP/SAVPF", "RTP/SAVPF") << false;
        QTest::newRow("video line") << swap("m=audio", "m=video") << false;
        QTest::newRow("two media lines") << good + QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF 0\r\n") << false;
        // The sendrecv line is still there, so finding it is not enough: a second, conflicting
        // direction has to be refused.
        QTest::newRow("recvonly beside sendrecv") << good + QStringLiteral("a=recvonly\r\n") << false;
        QTest::newRow("no sendrecv") << swap("a=sendrecv\r\n", "") << false;
        QTest::newRow("no rtcp-mux") << swap("a=rtcp-mux\r\n", "") << false;
        // The codec name is matched without regard to case, while the channel count in the next
        // row is required.
        QTest::newRow("OPUS in capitals") << swap("opus/48000/2", "OPUS/48000/2") << true;
        QTest::newRow("opus mono") << swap("opus/48000/2", "opus/48000") << false;
        QTest::newRow("sha-1 fingerprint") << swap("sha-256", "sha-1") << false;
        QTest::newRow("empty ufrag") << swap("a=ice-ufrag:abcd", "a=ice-ufrag:") << false;
        QTest::newRow("one-character pwd") << swap("a=ice-pwd:secretsecret", "a=ice-pwd:x") << true;
        // Appending a QChar puts a real NUL into the string; it does not end it, so the check sees
        // the character.
        QTest::newRow("NUL") << good + QChar(u'\0') << false;
        // The padding alone is 4 + 65,536 characters, which is past the limit whatever the length
        // of the valid part.
        const QString padding = QStringLiteral("a=x:") + QString(65'536, u'y');
        QTest::newRow("over 64 KiB") << good + padding << false;
        QTest::newRow("empty") << QString() << false;
    }
    void sdpChecks() {
        QFETCH(QString, sdp);
        QFETCH(bool, valid);
        QCOMPARE(whatsAppSdpIsValid(sdp), valid);
    }

    // The platform's engine is opened at the first ask, once; where it cannot be opened, or its
    // elements are missing, no call can be placed and nothing is made.
    void deferredEngineOpensAtTheFirstAsk_data() {
        QTest::addColumn<int>("opened"); // 0: none, 1: an engine without its elements, 2: a ready one
        QTest::newRow("ready") << 2;
        QTest::newRow("elements missing") << 1;
        QTest::newRow("no media stack") << 0;
    }
    // The three cases differ in what the opener returns, yet it runs once in each of them. A null
    // result is remembered as well, so a platform without a media stack is not probed again on
    // each ask.
    void deferredEngineOpensAtTheFirstAsk() {
        QFETCH(int, opened);
        int opens = 0;
        auto inner = std::make_shared<ScriptedCallAudioEngine>();
        inner->ready = opened == 2;
        DeferredCallAudioEngine engine([&]() -> std::shared_ptr<CallAudioEngine> {
            ++opens;
            if (opened == 0) return nullptr;
            return inner;
        });
        // Constructing the wrapper must not open anything.
        QCOMPARE(opens, 0);
        QCOMPARE(engine.available(), opened == 2);
        QCOMPARE(engine.available(), opened == 2);
        QCOMPARE(opens, 1);
        const std::shared_ptr<CallAudioLink> link = engine.createLink([]() {}, []() {});
        const std::shared_ptr<CallTonePlayer> player = engine.createTonePlayer();
        QCOMPARE(bool(link), opened == 2);
        QCOMPARE(bool(player), opened == 2);
        // The inner engine records a link when it is asked for one, so this shows that an engine
        // without its elements is not even asked.
        QCOMPARE(bool(inner->link), opened == 2);
        QCOMPARE(opens, 1);
    }

    void ringbackWave() {
        const QByteArray wav = whatsappRingbackWave();
        // 44 header bytes plus 24,000 samples of 2 bytes, which is 3 seconds at 8000 samples per
        // second.
        QCOMPARE(wav.size(), 48'044);
        QCOMPARE(wav.left(4), QByteArray("RIFF"));
        // The RIFF size leaves out its own 8 leading bytes: 48,044 - 8 = 48,036.
        QCOMPARE(qFromLittleEndian<quint32>(wav.constData() + 4), 48'036u);
        QCOMPARE(wav.mid(8, 8), QByteArray("WAVEfmt "));
        QCOMPARE(qFromLittleEndian<quint16>(wav.constData() + 22), quint16(1));
        QCOMPARE(qFromLittleEndian<quint32>(wav.constData() + 24), 8000u);
        // Bytes per second: 8000 samples, one channel, 2 bytes each.
        QCOMPARE(qFromLittleEndian<quint32>(wav.constData() + 28), 16000u);
        QCOMPARE(qFromLittleEndian<quint16>(wav.constData() + 34), quint16(16));
        QCOMPARE(wav.mid(36, 4), QByteArray("data"));
        QCOMPARE(qFromLittleEndian<quint32>(wav.constData() + 40), 48'000u);
        QCOMPARE(sampleAt(wav, 0), qint16(0));
        // Silence from 0.4 s to 0.6 s, and in the next loop from 1.0 s to the end at 3.0 s. That
        // leaves two bursts of 0.4 s, and since the player loops the file, the long pause comes
        // before each repeat.
        for (int i = 3200; i < 4800; ++i) QCOMPARE(sampleAt(wav, i), qint16(0));
        for (int i = 8000; i < 24000; ++i) QCOMPARE(sampleAt(wav, i), qint16(0));
        // Full amplitude in the middle of a burst, the ramp at its edge, the phase from the file's start.
        QCOMPARE(sampleAt(wav, 1000), qint16(std::lround(std::sin(2 * M_PI * 440 * 0.125) * 3276)));
        // The second burst starts at sample 4800, so this is two samples into its ramp, where the
        // gain is 0.025, or 2/80. The tone is 0.11 of a cycle along there, which gives about 0.637
        // * 3276 * 0.025, rounded to 52.
        QCOMPARE(sampleAt(wav, 4802), qint16(std::lround(std::sin(2 * M_PI * 440 * (4802 / 8000.0)) * 3276 * 0.025)));
        QCOMPARE(wav, whatsappRingbackWave());
    }

    // Armed once, silently; it plays at 0.7 only while ringing and ends paused at volume 0;
    // nothing reaches the player once disposed.
    void ringbackFollowsTheRinging() {
        auto player = std::make_shared<ScriptedTonePlayer>();
        WhatsAppCallRingbackAudio ringback(player);
        ringback.armAfterUserGesture();
        ringback.armAfterUserGesture();
        // The order matters: the volume is 0 before play, so starting the loop inside the user's
        // gesture makes no sound. The second arming adds no calls.
        QCOMPARE(player->calls, (QStringList{"volume 0", "source 48044", "loop", "play"}));
        player->calls.clear();
        ringback.setRinging(true);
        ringback.setRinging(true);
        // Seeking comes first so that the tone starts at the beginning of a burst and not wherever
        // the silent loop had got to. Repeating the same ringing state adds nothing.
        QCOMPARE(player->calls, (QStringList{"seek", "volume 0.7", "play"}));
        ringback.setRinging(false);
        QCOMPARE(player->volume, 0.0);
        QVERIFY(!player->playing);
        ringback.dispose();
        // Cleared after the first dispose, so the final check looks only at calls made by a
        // disposed ringback.
        player->calls.clear();
        ringback.setRinging(true);
        ringback.dispose();
        QVERIFY(player->calls.isEmpty());
    }

    // While preparing, a second preparation and an answer are refused; the refused answer ends
    // the transport, which ends the pending preparation too.
    void transportRefusals() {
        auto link = std::make_shared<ScriptedAudioLink>();
        // Holding the offer back keeps the transport in the preparing phase for as long as the
        // test needs it.
        link->holdOffer = true;
        const WhatsAppAudioTransport transport(link);
        transport.setMuted(true);
        QVERIFY(link->mutes.isEmpty());
        // The task is kept without being awaited: it has already moved the phase, and its result
        // is collected at the end.
        auto preparing = transport.prepareAfterUserGesture();
        QCOMPARE(transport.phase(), WhatsAppAudioPhase::preparing);
        QCOMPARE(failureOf(transport.prepareAfterUserGesture()), QStringLiteral("AUDIO_ALREADY_STARTED"));
        QCOMPARE(failureOf(transport.applyAnswer(validCallSdp())), QStringLiteral("AUDIO_NOT_PREPARED"));
        QCOMPARE(transport.phase(), WhatsAppAudioPhase::ended);
        // The pending preparation finishes with an error instead of waiting for an offer that is
        // still held back.
        QCOMPARE(failureOf(std::move(preparing)), QStringLiteral("AUDIO_PREPARATION_FAILED"));
        QCOMPARE(link->closes, 1);
    }

    // idle → preparing → prepared → connecting → connected; a mute set before the tracks exist
    // reaches them once prepared; ending twice closes once and gives the same result; after the
    // end a mute is ignored.

    void transportConnects() {
        auto link = std::make_shared<ScriptedAudioLink>();
        const WhatsAppAudioTransport transport(link);
        transport.setMuted(true);
        QCOMPARE(await(transport.prepareAfterUserGesture()), validCallSdp());
        // The mute was set once before preparing, and the link receives it exactly once.
        QCOMPARE(link->mutes, QList<bool>{true});
        QCOMPARE(transport.phase(), WhatsAppAudioPhase::prepared);
        // A media signal that arrives before the answer was applied must not skip the connecting
        // phase.
        transport.mediaConnected();
        QCOMPARE(transport.phase(), WhatsAppAudioPhase::prepared);
        await(transport.applyAnswer(validCallSdp()));
        QCOMPARE(transport.phase(), WhatsAppAudioPhase::connecting);
        QCOMPARE(link->applied, QStringList{validCallSdp()});
        transport.mediaConnected();
        QCOMPARE(transport.phase(), WhatsAppAudioPhase::connected);
        // A failing close makes the shared result visible: both calls to end() report the same
        // error while the link is closed once.
        link->failClose = true;
        QCOMPARE(failureOf(transport.end()), QStringLiteral("OTHER"));
        QCOMPARE(failureOf(transport.end()), QStringLiteral("OTHER")); // the same result, not a second close
        QCOMPARE(link->closes, 1);
        transport.setMuted(false);
        // The last setMuted(false) came after the end, so the earlier value stands.
        QVERIFY(transport.muted());
        // A transport serves one call. After its end it cannot be prepared again, so a new call
        // needs a new transport.
        QCOMPARE(failureOf(transport.prepareAfterUserGesture()), QStringLiteral("AUDIO_ALREADY_STARTED"));
    }

    // The three rows fail at different points: while the offer is made, when the finished offer is
    // checked, and when the transport is ended before the offer arrives.
    void transportFailures_data() {
        QTest::addColumn<QString>("offer");
        QTest::addColumn<bool>("failOffer");
        QTest::addColumn<bool>("endWhilePreparing");
        QTest::addColumn<QString>("code");
        QTest::newRow("microphone refused") << validCallSdp() << true << false << "AUDIO_PREPARATION_FAILED";
        QTest::newRow("offer fails the checks") << QStringLiteral("v=0\r\nm=audio 9 RTP/AVP 0\r\n") << false << false
                                                << "INVALID_AUDIO_SESSION";
        QTest::newRow("ended during gathering") << validCallSdp() << false << true << "AUDIO_PREPARATION_FAILED";
    }
    // Every failed preparation ends the transport and releases the microphone.
    void transportFailures() {
        QFETCH(QString, offer);
        QFETCH(bool, failOffer);
        QFETCH(bool, endWhilePreparing);
        QFETCH(QString, code);
        auto link = std::make_shared<ScriptedAudioLink>();
        link->offer = offer;
        link->failOffer = failOffer;
        link->holdOffer = endWhilePreparing;
        const WhatsAppAudioTransport transport(link);
        auto preparing = transport.prepareAfterUserGesture();
        if (endWhilePreparing) await(transport.end());
        QCOMPARE(failureOf(std::move(preparing)), code);
        QCOMPARE(transport.phase(), WhatsAppAudioPhase::ended);
        // One close holds for the last row too, where end() has already closed the link before the
        // preparation reports its failure.
        QCOMPARE(link->closes, 1);
    }

    // Minutes and seconds have two digits, and the hour appears, without padding, only from 3600
    // seconds on: 3723 = 3600 + 2 * 60 + 3 reads 1:02:03.
    void clockLabels_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("label");
        QTest::newRow("start") << qint64(0) << "00:00";
        QTest::newRow("7:05") << qint64(425) << "07:05";
        QTest::newRow("59:59") << qint64(3599) << "59:59";
        QTest::newRow("one hour") << qint64(3600) << "1:00:00";
        QTest::newRow("1:02:03") << qint64(3723) << "1:02:03";
        QTest::newRow("ten hours") << qint64(36'000) << "10:00:00";
    }
    void clockLabels() {
        QFETCH(qint64, seconds);
        QFETCH(QString, label);
        WhatsAppCallClock clock;
        QCOMPARE(clock.label(at(100)), QStringLiteral("00:00")); // no start yet
        // The state carries no connection time, so the moment of observation, at(0), becomes the
        // start.
        clock.observe(stateOf("connected"), at(0));
        QCOMPARE(clock.label(at(seconds)), label);
    }

    // The server's connection time replaces a local start; the earliest stop wins; a clock read
    // before its start says zero.
    void clockFollowsTheServer() {
        WhatsAppCallClock clock;
        clock.observe(stateOf("ringing"), at(0));
        QVERIFY(!clock.startedAt());
        clock.observe(stateOf("connected"), at(10));
        QCOMPARE(*clock.startedAt(), at(10));
        clock.observe(stateOf("connected", at(7)), at(12));
        QCOMPARE(*clock.startedAt(), at(7));
        // The read lies two seconds before the start at(7), and the result is held at zero instead
        // of going negative.
        QCOMPARE(clock.elapsedMicros(at(5)), qint64(0));
        clock.stop(at(60));                                    // the agent's hang-up
        clock.observe(stateOf("ended", at(7), at(65)), at(70)); // the server's later end
        // The stop at 60 comes before the server's 65, so the talk time is 60 - 7 = 53 seconds,
        // however late the label is read.
        QCOMPARE(clock.label(at(500)), QStringLiteral("00:53"));
        // An earlier stop still replaces one already taken: 40 - 7 = 33 seconds.
        clock.stop(at(40));
        QCOMPARE(clock.label(at(500)), QStringLiteral("00:33"));
    }
};

KAVELIN_TEST(CallAudioTest)
#include "call_audio_test.moc"
