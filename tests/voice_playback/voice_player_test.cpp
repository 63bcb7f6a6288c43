#include "support/async_test.h"
#include "support/test_registry.h"
#include "voice_test_support.h"

#include "voice_playback/voice_playback_player.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QTemporaryDir>
#include <QTest>
#include <stdexcept>

using namespace kavelin::message;

// The application's own audio player, on the machine's media backend.
class VoicePlayerTest final : public QObject {
    Q_OBJECT
private slots:
    void loadsANoteAndRefusesToPlayWithoutAnOutput() {
        if (!QMediaDevices::audioOutputs().isEmpty()) QSKIP("this machine has an audio output");
        const QByteArray note = voicetest::opusNote(1200);
        if (note.isEmpty()) QSKIP("the audio libraries here have no Opus encoder");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("note.ogg"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(note);
        file.close();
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
