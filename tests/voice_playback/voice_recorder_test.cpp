/*
 * Checks the recording side: the desktop platform's refusal to start without a microphone, and
 * VoiceRecorderSampling, which turns levels in dBFS into waveform bars. Levels arrive through the
 * platform's signal and ticks through a fake clock, so no slot waits for real time or needs sound.
 * Finished waveforms go into VoiceWaveformMemory, which outlives a single slot and is therefore
 * cleared after each one.
 */
#include "support/async_test.h"
#include "support/test_registry.h"

#include "voice_playback/voice_recorder_platform.h"
#include "runtime/clock/fake_clock.h"
#include "audio_checks/voice_waveform.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QSignalSpy>
#include <QTest>

using namespace kavelin::message;

namespace {

// A microphone of the test's own: it records nothing and sends the levels the test gives.
class FakeVoiceRecorderPlatform final : public VoiceRecorderPlatform {
public:
    Task<bool> hasPermission() override { co_return true; }
    Task<void> start(QString path) override {
        started = path;
        co_return;
    }
    Task<void> pause() override { co_return; }
    Task<void> resume() override { co_return; }
    // Gives back the path from start, or nothing if start was never called. The path is not reset,
    // so a second stop returns it again.
    Task<std::optional<QString>> stop() override { co_return started; }
    void sendLevel(double dbfs) { emit level(dbfs); }
    std::optional<QString> started;
};

} // namespace

class VoiceRecorderTest final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this after every slot, so a cached waveform cannot satisfy a lookup in a later
    // one.
    void cleanup() { kavelin::utils::VoiceWaveformMemory::clearForTests(); }

    void noMicrophoneIsAClearStartFailure() {
        if (!QMediaDevices::audioInputs().isEmpty()) QSKIP("this machine has a microphone");
        DesktopVoiceRecorderPlatform platform;
        // Permission is granted even with no microphone present; the absence shows only when
        // recording starts.
        QVERIFY(await(platform.hasPermission()));
        // Stays null if start does not throw, and the comparison at the end then fails.
        QString message;
        try {
            await(platform.start(QStringLiteral("/tmp/voice_1.m4a")));
        } catch (const VoiceRecorderUnavailable &refused) {
            message = refused.message();
        }
        QCOMPARE(message, QStringLiteral("Enregistrement indisponible: aucun micro détecté"));
    }

    void levelsBecomeSmoothedBarsAndPauseHoldsThem() {
        FakeClock clock;
        FakeVoiceRecorderPlatform mic;
        VoiceRecorderSampling sampling(clock);
        sampling.start(mic);
        mic.sendLevel(-5);   // loud: 1.0, the first sample is taken as it is
        mic.sendLevel(-64);  // silent: falls slowly, 1 − 0.3 × 0.975
        QCOMPARE(sampling.samples().size(), 2);
        QCOMPARE(sampling.samples()[0], 1.0);
        // −64 dBFS maps to 0.025, so the drop from 1.0 is 0.975, and only 0.3 of it is taken in
        // one step.
        QVERIFY(std::abs(sampling.samples()[1] - 0.7075) < 1e-9);
        sampling.setPaused(true);
        mic.sendLevel(-5);
        clock.advance(1'000'000); // ticks while paused add no filler either
        QCOMPARE(sampling.samples().size(), 2);
        sampling.setPaused(false);
        sampling.stop();
        mic.sendLevel(-5); // stopped: nothing is heard
        QCOMPARE(sampling.samples().size(), 2);
    }

    void aQuietInputStillMovesWithAFiller() {
        FakeClock clock;
        FakeVoiceRecorderPlatform mic;
        VoiceRecorderSampling sampling(clock);
        // A fixed random value makes the filler's height predictable.
        sampling.random = []() { return 0.5; };
        sampling.start(mic);
        mic.sendLevel(-64); // 0.025 at the start
        // Created after the first level, so it counts only the signals sent by ticks.
        QSignalSpy changed(&sampling, &VoiceRecorderSampling::changed);
        clock.advance(VoiceRecorderSampling::tickMicros * 2); // 240 ms: too soon for a filler
        QCOMPARE(sampling.samples().size(), 1);
        QCOMPARE(changed.size(), 2); // but the elapsed time moved on
        clock.advance(VoiceRecorderSampling::tickMicros); // 360 ms ≥ 261 ms: one filler
        QCOMPARE(sampling.samples().size(), 2);
        // A rise covers 0.54 of the distance, more than the 0.3 of a fall: 0.025 + 0.00945 =
        // 0.03445.
        QVERIFY(std::abs(sampling.samples()[1] - (0.025 + 0.54 * 0.0175)) < 1e-9); // 0.0425 rising from 0.025
        clock.advance(VoiceRecorderSampling::tickMicros); // 120 ms after it: none
        QCOMPARE(sampling.samples().size(), 2);
    }

    void keepsTheLast160AndFeedsThePlayers() {
        FakeClock clock;
        FakeVoiceRecorderPlatform mic;
        VoiceRecorderSampling sampling(clock);
        sampling.start(mic);
        // Goes in directly, without a level from the microphone. Of the 200 samples the oldest 40
        // are dropped.
        for (int i = 0; i < 200; ++i) sampling.pushSample(i % 2 ? 1.0 : 0.025);
        QCOMPARE(sampling.samples().size(), VoiceRecorderSampling::maxSamples);
        sampling.cacheWaveform(QStringLiteral("/tmp/rec/voice_1700000000000.m4a"));
        // Stored with a full path, found by the bare file name.
        QVERIFY(kavelin::utils::VoiceWaveformMemory::get(QStringLiteral("voice_1700000000000.m4a")));
        // The same entry is found through a remote address, so the folder, the id before the name
        // and the query must not count in the lookup.
        QVERIFY(kavelin::utils::VoiceWaveformMemory::get(
            QStringLiteral("https://x.test/o/3f2b8c1e-9a4d-4e21-b7c3-0d5e6f7a8b9c_voice_1700000000000.m4a?t=1")));
    }
};

KAVELIN_TEST(VoiceRecorderTest)
#include "voice_recorder_test.moc"
