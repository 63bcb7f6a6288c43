/*
 * Runs the WhatsApp voice conversion against a scripted converter, then once against the real
 * library converter. Each row of the ladder table writes an input file of a chosen size, converts
 * it and reduces the outcome to one string: the input kept, the rate of the last run, or the error
 * text. The transcoder gets its runners from a factory, and each scripted runner appends its
 * arguments to a list owned by the case, so that list has to outlive the transcoder. Files go into
 * a temporary directory made anew for each case.
 */
#include "support/async_test.h"
#include "support/test_registry.h"

#include "voice_playback/whatsapp_voice_transcoder.h"
#include "runtime/clock/fake_clock.h"
#include "audio_checks/ogg_opus_check.h"

#include <QDataStream>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtMath>

using namespace kavelin::message;

namespace {

// A converter as a case scripts it: each run's argument list is kept; a bit rate listed in
// `sizes` writes that many bytes to the output, any other fails.
class ScriptedRunner final : public VoiceConverterRunner {
public:
    // Rate in kbit/s to output size in bytes. A rate that is not in the map makes the run return
    // false before the output file is opened.
    QHash<int, qint64> sizes;
    // Not owned. It has to be set before run is called, and the list behind it has to outlive the
    // runner.
    QList<QStringList> *runs = nullptr;
    Task<bool> run(QStringList arguments) override {
        // Recorded before the first exit, so a failed run counts too: with only 24 scripted, 64
        // and 32 fail, and the list holds three runs.
        runs->append(arguments);
        // Index 11 is the value after "-b:a" at index 10; theLadder checks this layout.
        const QString rate = arguments.at(11);
        // Cuts the unit letter before parsing: "64k" becomes "64", then 64.
        const int kbps = rate.left(rate.size() - 1).toInt();
        if (!sizes.contains(kbps)) co_return false;
        QFile out(arguments.last());
        if (!out.open(QIODevice::WriteOnly)) co_return false;
        // The file is a local of the coroutine, so it is flushed and closed when co_return leaves
        // the body, before the awaiting code goes on and can look at its size.
        out.write(QByteArray(sizes.value(kbps), 'o'));
        co_return true;
    }
};

// The content is filler, so only the name and the size of such a file can matter to a case. The
// QFile is closed on return, which puts all bytes on disk before the path is used.
QString writeFile(const QTemporaryDir &dir, const QString &name, qint64 size) {
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(size, 'x'));
    return path;
}

// One second of a 440 Hz tone, 16-bit mono PCM at 16 kHz, as a WAV file.
QString writeToneWav(const QTemporaryDir &dir) {
    // Both the sample rate and the number of samples, hence one second: 16,000 samples of 2 bytes
    // make 32,000 bytes.
    const int rate = 16000;
    QByteArray pcm;
    QDataStream samples(&pcm, QIODevice::WriteOnly);
    // QDataStream writes big-endian by default, while WAV numbers are little-endian; without this
    // line the tone would be noise.
    samples.setByteOrder(QDataStream::LittleEndian);
    // The product starts with a double, so the division by rate is not an integer one. The peak of
    // 8000 is well inside the qint16 range.
    for (int i = 0; i < rate; ++i) samples << qint16(8000 * qSin(2 * M_PI * 440 * i / rate));
    QByteArray wav;
    QDataStream out(&wav, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    // This size leaves out the first 8 bytes of the file: 4 for "WAVE", 24 for the format chunk
    // and 8 for the data header make 36, plus 32,000 for the samples gives 32,036.
    out << quint32(36 + pcm.size());
    out.writeRawData("WAVEfmt ", 8);
    // In order: chunk length 16, format 1 (PCM), one channel, 16,000 Hz, 32,000 bytes per second,
    // 2 bytes per sample frame, 16 bits per sample.
    out << quint32(16) << quint16(1) << quint16(1) << quint32(rate) << quint32(rate * 2) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(pcm.size());
    out.writeRawData(pcm.constData(), pcm.size());
    const QString path = dir.filePath(QStringLiteral("tone.wav"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(wav);
    return path;
}

} // namespace

// The WhatsApp voice conversion: the exact run arguments, the ladder, the passthrough and what
// fits; and one real conversion through FFmpeg's libraries.
class VoiceTranscoderTest final : public QObject {
    Q_OBJECT
private slots:
    // The output sizes lie on both sides of the 500-byte target set in theLadder. A rate in
    // neither list fails its run, and expectedRuns counts failed runs as well.
    void theLadder_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<qint64>("inputSize");
        QTest::addColumn<QList<int>>("fits");         // bit rates that produce 100 bytes
        QTest::addColumn<QList<int>>("tooLarge");     // bit rates that produce 1,000 bytes
        QTest::addColumn<int>("expectedRuns");
        QTest::addColumn<QString>("answer");          // "input", "kbps N" or an error text
        QTest::newRow("webm: the first rate that fits") << "voice_1.webm" << "audio/webm" << qint64(5000)
                                                        << QList<int>{32} << QList<int>{64} << 2 << "kbps 32";
        QTest::newRow("a failed run goes to the next rate") << "voice_1.webm" << "audio/webm" << qint64(5000)
                                                            << QList<int>{24} << QList<int>{} << 3 << "kbps 24";
        // Differs from the next row in its error: here each run makes a file that is above the
        // target, there no run makes a file at all.
        QTest::newRow("nothing fits") << "voice_1.webm" << "audio/webm" << qint64(5000) << QList<int>{}
                                      << QList<int>{64, 32, 24, 16, 12} << 5 << "VOICE_TOO_LARGE";
        QTest::newRow("every run fails") << "voice_1.webm" << "audio/webm" << qint64(5000) << QList<int>{} << QList<int>{}
                                         << 5 << "VOICE_UNREADABLE";
        // The MIME type says MPEG and the extension is in capitals, so the file name alone has to
        // mark this input as OGG. Rate 64 would fit, so a needless run would show as "kbps 64".
        QTest::newRow("ogg within the target: no run") << "note.OGG" << "audio/mpeg" << qint64(400) << QList<int>{64}
                                                       << QList<int>{} << 0 << "input";
        QTest::newRow("ogg above the target: converted") << "note.ogg" << "audio/ogg" << qint64(600) << QList<int>{64}
                                                         << QList<int>{} << 1 << "kbps 64";
    }
    void theLadder() {
        QFETCH(QString, input);
        QFETCH(QString, mime);
        QFETCH(qint64, inputSize);
        QFETCH(QList<int>, fits);
        QFETCH(QList<int>, tooLarge);
        QFETCH(int, expectedRuns);
        QFETCH(QString, answer);
        QTemporaryDir dir;
        FakeClock clock;
        QList<QStringList> runs;
        WAVoiceTranscoder transcoder(
            [&]() {
                // The list is shared by all runners, so the run count adds up however often the
                // transcoder asks the factory for one.
                auto runner = std::make_unique<ScriptedRunner>();
                runner->runs = &runs;
                for (int k : fits) runner->sizes.insert(k, 100);
                for (int k : tooLarge) runner->sizes.insert(k, 1000);
                return runner;
            },
            dir.path(), clock);
        VoiceTranscodeRequest request;
        request.inputPath = writeFile(dir, input, inputSize);
        request.inputMime = mime;
        request.durationMs = 1200;
        request.targetMaxBytes = 500;
        request.bitrateLadderKbps = {64, 32, 24, 16, 12};
        QString got;
        try {
            const TranscodedAudio audio = await(transcoder.toWhatsAppVoice(request));
            QCOMPARE(audio.durationMs, std::optional<qint64>(1200));
            // A path other than the input's means a conversion, and the run recorded last is the
            // one that was accepted: its "32k" gives "kbps 32".
            got = audio.path == request.inputPath ? QStringLiteral("input")
                                                  : QStringLiteral("kbps ") + runs.last().at(11).chopped(1);
        } catch (const std::exception &error) {
            got = QString::fromUtf8(error.what());
        }
        QCOMPARE(got, answer);
        QCOMPARE(runs.size(), expectedRuns);
        for (int i = 0; i < runs.size(); ++i) {
            const QStringList &a = runs.at(i);
            // Checked before the positions are read, because at() needs a valid index and a failed
            // QCOMPARE leaves the function.
            QCOMPARE(a.size(), 15);
            QCOMPARE(a.mid(0, 2), (QStringList{"-y", "-i"}));
            QCOMPARE(a.at(2), request.inputPath);
            QCOMPARE(a.mid(3, 8), (QStringList{"-vn", "-ac", "1", "-ar", "48000", "-c:a", "libopus", "-b:a"}));
            // Run i has to use rung i, so the ladder is walked from its start without skipping or
            // repeating a rate.
            QCOMPARE(a.at(11), QString::number(request.bitrateLadderKbps.at(i)) + QLatin1Char('k'));
            QCOMPARE(a.mid(12, 2), (QStringList{"-map_metadata", "-1"}));
            QVERIFY(a.at(14).startsWith(dir.filePath(QStringLiteral("wa_voice_"))));
        }
    }

    // No converter: only OGG passes; an input that is not a local file is never run.
    void thePassthroughAndTheInputCheck() {
        QTemporaryDir dir;
        FakeClock clock;
        WAVoiceTranscoder none([] { return std::unique_ptr<VoiceConverterRunner>(); }, dir.path(), clock);
        VoiceTranscodeRequest webm{writeFile(dir, QStringLiteral("a.webm"), 10), QStringLiteral("audio/webm"), {}, 500, {}};
        // This call checks the type of the exception, the next one its text.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(none.toWhatsAppVoice(webm)));
        try {
            await(none.toWhatsAppVoice(webm));
        } catch (const std::exception &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("voice_transcode_unavailable"));
        }
        VoiceTranscodeRequest ogg{writeFile(dir, QStringLiteral("a.ogg"), 10), QStringLiteral("audio/ogg"), 5, 500, {}};
        QCOMPARE(await(none.toWhatsAppVoice(ogg)).path, ogg.inputPath);
        for (const QString &path : {QStringLiteral("https://example.test/a.webm"), QStringLiteral("concat:a|b"),
                                    dir.filePath(QStringLiteral("missing.webm"))}) {
            QList<QStringList> runs;
            WAVoiceTranscoder scripted(
                [&]() {
                    auto runner = std::make_unique<ScriptedRunner>();
                    runner->runs = &runs;
                    return runner;
                },
                dir.path(), clock);
            VoiceTranscodeRequest request{path, QStringLiteral("audio/webm"), {}, 500, {}};
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(scripted.toWhatsAppVoice(request)));
            // A runner records its arguments as soon as it is called, so an empty list means that
            // none was asked to convert.
            QVERIFY(runs.isEmpty());
        }
    }

    // A real recording through FFmpeg's libraries comes out as OGG/Opus within the target.
    void aRealConversion() {
        // Only answers whether a converter can be made here; the transcoder gets its own from the
        // factory.
        std::unique_ptr<VoiceConverterRunner> probe = makeLibavVoiceConverterRunner();
        if (!probe) QSKIP("this FFmpeg has no Opus encoder");
        QTemporaryDir dir;
        WAVoiceTranscoder transcoder([] { return makeLibavVoiceConverterRunner(); }, dir.path());
        VoiceTranscodeRequest request{writeToneWav(dir), QStringLiteral("audio/wav"), 1000, 524'288, {64, 32, 24, 16, 12}};
        const TranscodedAudio audio = await(transcoder.toWhatsAppVoice(request));
        // One second at 64 kbit/s is about 8,000 bytes, far below the target of 524,288, so the
        // first rung is accepted and its rate ends the file name.
        QVERIFY(audio.path.endsWith(QLatin1String("_64.ogg")));
        QFile file(audio.path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.size() > 200 && bytes.size() <= 524'288);
        // The start of the file is enough: an OGG/Opus stream opens with the "OggS" mark and the
        // OpusHead packet.
        QVERIFY(kavelin::utils::isRealOggOpusBytes(bytes.left(256)));
    }
};

KAVELIN_TEST(VoiceTranscoderTest)
#include "voice_transcoder_test.moc"
