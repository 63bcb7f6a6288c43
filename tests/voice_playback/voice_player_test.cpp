#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/test_registry.h"
#include "voice_test_support.h"

#include "runtime/clock/fake_clock.h"
#include "voice_playback/voice_playback_controller.h"
#include "voice_playback/voice_playback_player.h"

#include <QAudioDevice>
#include <QFile>
#include <QMediaDevices>
#include <QTemporaryDir>
#include <QTest>
#include <stdexcept>

using namespace kavelin::message;

namespace voiceplayertest {

// A player whose note cannot be read, on a machine with or without an output.
class UnreadablePlayer final : public VoicePlaybackPlayer {
public:
    explicit UnreadablePlayer(bool output) : _output(output) {}
    Task<std::optional<qint64>> setUrl(QString) override {
        throw std::runtime_error("voice source could not be loaded");
        co_return std::nullopt;
    }
    Task<void> play() override { co_return; }
    Task<void> pause() override { co_return; }
    Task<void> stop() override { co_return; }
    Task<void> seek(qint64) override { co_return; }
    void setSpeed(double) override {}
    std::optional<qint64> duration() const override { return std::nullopt; }
    bool playing() const override { return false; }
    VoicePlaybackProcessingState processingState() const override { return VoicePlaybackProcessingState::idle; }
    bool hasOutput() const override { return _output; }

private:
    bool _output;
};

// A sound note of 1.2 s written into `dir`; empty when the audio libraries here cannot encode one.
QString writeSoundNote(const QTemporaryDir &dir) {
    const QByteArray note = voicetest::opusNote(1200);
    if (note.isEmpty()) return {};
    const QString path = dir.filePath(QStringLiteral("note.ogg"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(note);
    return path;
}

// The failure the controller shows after playing a sound note on `player`.
QString failureOfASoundNote(std::unique_ptr<VoicePlaybackPlayer> player, const QString &path) {
    FakeClock clock;
    VoicePlaybackController controller(std::move(player), clock);
    VoiceTrack track;
    track.id = QStringLiteral("m-sound");
    track.conversationId = QStringLiteral("c1");
    track.url = path;
    await(controller.play(track));
    if (!spinUntil([&] { return controller.state().error; }) || controller.state().playing) return {};
    return controller.state().errorText;
}

} // namespace voiceplayertest

// The application's own audio player, on the machine's media backend.
class VoicePlayerTest final : public QObject {
    Q_OBJECT
private slots:
    // Without an output the agent is told so, whatever else failed with the note; with one, the
    // note's own failure is said.
    void aMissingOutputIsSaidAsSuch_data() {
        QTest::addColumn<bool>("output");
        QTest::addColumn<QString>("text");
        QTest::newRow("no output") << false << "Lecture audio impossible : aucune sortie audio sur cet appareil.";
        QTest::newRow("an output") << true << "Lecture audio impossible : la note n’a pas pu être lue.";
    }
    void aMissingOutputIsSaidAsSuch() {
        QFETCH(bool, output);
        QFETCH(QString, text);
        FakeClock clock;
        VoicePlaybackController controller(std::make_unique<voiceplayertest::UnreadablePlayer>(output), clock);
        VoiceTrack track;
        track.id = QStringLiteral("m1");
        track.conversationId = QStringLiteral("c1");
        track.url = QStringLiteral("/tmp/kavelin-voice-note-that-is-not-there.ogg");
        await(controller.play(track));
        QVERIFY(controller.state().error);
        QCOMPARE(controller.state().errorText, text);
    }

    // The agent's case on a machine with no audio device: a sound note, the application's own
    // player; the note loads, and what the bubble says names the missing output.
    void aSoundNoteWithoutAnOutputNamesTheOutput() {
        if (!QMediaDevices::audioOutputs().isEmpty()) QSKIP("this machine has an audio output");
        QTemporaryDir dir;
        const QString path = voiceplayertest::writeSoundNote(dir);
        if (path.isEmpty()) QSKIP("the audio libraries here have no Opus encoder");
        QCOMPARE(voiceplayertest::failureOfASoundNote(std::make_unique<AudioEngineVoicePlaybackPlayer>(), path),
                 QStringLiteral("Lecture audio impossible : aucune sortie audio sur cet appareil."));
    }

    // An output is listed but does not open (here: no sound server answers, so a real sink on it
    // fails): the note loads, and the bubble says the output is unusable, not the note unreadable.
    void aListedOutputThatDoesNotOpenIsSaidUnusable() {
        if (AudioEngineVoicePlaybackPlayer::defaultOutputOpens()) QSKIP("this machine's audio output opens");
        QTemporaryDir dir;
        const QString path = voiceplayertest::writeSoundNote(dir);
        if (path.isEmpty()) QSKIP("the audio libraries here have no Opus encoder");
        const auto listed = []() { return true; };
        QCOMPARE(voiceplayertest::failureOfASoundNote(std::make_unique<AudioEngineVoicePlaybackPlayer>(nullptr, listed), path),
                 QStringLiteral("Lecture audio impossible : sortie audio inutilisable."));
    }

    void loadsANoteAndRefusesToPlayWithoutAnOutput() {
        if (!QMediaDevices::audioOutputs().isEmpty()) QSKIP("this machine has an audio output");
        QTemporaryDir dir;
        const QString path = voiceplayertest::writeSoundNote(dir);
        if (path.isEmpty()) QSKIP("the audio libraries here have no Opus encoder");
        AudioEngineVoicePlaybackPlayer player;
        const std::optional<qint64> duration = await(player.setUrl(path));
        QVERIFY(duration && std::abs(*duration - 1200) <= 60);
        // Starting playback with no output device used to crash the program.
        bool refused = false;
        try {
            await(player.play());
        } catch (const std::runtime_error &) {
            refused = true;
        }
        QVERIFY(refused);
        QVERIFY(!player.playing());
    }
};

KAVELIN_TEST(VoicePlayerTest)
#include "voice_player_test.moc"
