/*
 * Runs generated PCM through a recorder session and checks the M4A note that comes out. The rig
 * supplies a microphone the test can feed, a clock it moves by hand and a draft store. A test
 * initializes the session, speaks PCM into the microphone and then stops, pauses or cancels,
 * awaiting each of these calls before looking at the result. The finished bytes are decoded again
 * with FFmpeg, independently of the encoder. Two smaller tests cover the level meter and the
 * refusal to write over an existing file.
 */
#include "support/test_registry.h"

#include "recording_test_support.h"
#include "audio_checks/m4a_voice_encoder.h"
#include "audio_checks/voice_waveform.h"

#include <QFileInfo>
#include <QTest>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using namespace kavelin::message;
using namespace recordingtest;

namespace {

// What decodeFile() learned about a note. The length is there twice: durationMs is what the
// container claims, decodedSamples what the decoder really delivered.
struct DecodedAudio {
    QString codec;
    QString container;
    int rate = 0;
    int channels = 0;
    qint64 durationMs = 0;
    qint64 decodedSamples = 0;
};

// Opens the file with the audio libraries and decodes every packet.
std::optional<DecodedAudio> decodeFile(const QString &path) {
    AVFormatContext *format = nullptr;
    // On failure avformat_open_input() frees the context itself, so this early return leaves
    // nothing to close.
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) return std::nullopt;
    DecodedAudio out;
    // Filled only once the decoder has opened and the packets are read. Other failures leave it
    // empty and still run through the cleanup at the end.
    std::optional<DecodedAudio> answer;
    const int index = avformat_find_stream_info(format, nullptr) >= 0
                          ? av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0)
                          : -1;
    // av_find_best_stream() returns a negative error code when there is no audio stream, so one
    // test covers that case and the failed stream scan.
    if (index >= 0) {
        const AVCodecParameters *par = format->streams[index]->codecpar;
        const AVCodec *codec = avcodec_find_decoder(par->codec_id);
        AVCodecContext *decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
        // The parameters have to be copied before the decoder is opened: for AAC in M4A they carry
        // the setup data that the packets themselves lack.
        if (decoder && avcodec_parameters_to_context(decoder, par) >= 0 && avcodec_open2(decoder, codec, nullptr) >= 0) {
            out.codec = QString::fromLatin1(avcodec_get_name(par->codec_id));
            out.container = QString::fromLatin1(format->iformat->name);
            out.rate = par->sample_rate;
            out.channels = par->ch_layout.nb_channels;
            // FFmpeg gives the duration in microseconds, so dividing by 1000 yields milliseconds.
            // An unknown duration is a negative marker and becomes 0.
            out.durationMs = format->duration > 0 ? format->duration / 1000 : 0;
            AVPacket *packet = av_packet_alloc();
            AVFrame *frame = av_frame_alloc();
            while (av_read_frame(format, packet) >= 0) {
                // One packet may yield no frame or several, hence the inner loop. Packets of other
                // streams are not decoded, but they still reach the unref below, which each packet
                // that was read needs.
                if (packet->stream_index == index && avcodec_send_packet(decoder, packet) >= 0)
                    while (avcodec_receive_frame(decoder, frame) >= 0) out.decodedSamples += frame->nb_samples;
                av_packet_unref(packet);
            }
            av_frame_free(&frame);
            av_packet_free(&packet);
            answer = out;
        }
        // Also reached when no decoder was found or opened. avcodec_free_context() accepts a null
        // context.
        avcodec_free_context(&decoder);
    }
    avformat_close_input(&format);
    return answer;
}

} // namespace

// Recording writes a real AAC note: PCM made here goes through the encoder the program uses.
class RecorderEncodingTest final : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { kavelin::utils::VoiceWaveformMemory::clearForTests(); }

    void aRecordingIsAnAacNoteInM4a() {
        RecorderRig rig;
        VoiceRecorderSession &recorder = rig.open();
        await(recorder.initialize());
        QVERIFY(recorder.state().recording);
        // startedPath may be empty. QVERIFY leaves the test on failure, so the dereference after
        // it is reached only with a path.
        QVERIFY(rig.mic->startedPath);
        const QString path = *rig.mic->startedPath;
        QCOMPARE(QFileInfo(path).fileName().left(6), QStringLiteral("voice_"));
        QVERIFY(path.endsWith(QStringLiteral(".m4a")));
        // Owner-only from the start.
        QCOMPARE(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
                 QFileDevice::Permissions());
        // 2.5 s of speech in uneven chunks (one odd byte split across two of them).
        const QByteArray pcm = tonePcm(2500);
        qsizetype at = 0;
        // Samples are two bytes, so 4801 cuts one in half and 9599 brings the total to an even
        // 14400. The odd byte has to be carried over to the next chunk, or the samples after it
        // would be misaligned and turn to noise.
        for (const qsizetype size : {4801, 9599, 96000, 4000, 25000}) {
            rig.mic->speak(pcm.mid(at, size));
            at += size;
            rig.clock.advance(100'000);
        }
        rig.mic->speak(pcm.mid(at));
        // 2500 / 90 gives 27 whole blocks, so 20 leaves some slack.
        QVERIFY(recorder.state().samples.size() >= 20); // one level per 90 ms of PCM
        // The clock counts in microseconds: five steps of 100,000 and this 2,000,000 make
        // 2,500,000, or 2500 ms. That equals the length of the PCM, so the duration checked below
        // is right by either measure.
        rig.clock.advance(2'000'000);
        await(recorder.stopRecording());

        const RecorderPhaseState &s = recorder.state();
        QCOMPARE(s.phase, RecorderPhase::review);
        QVERIFY2(!s.error, qPrintable(s.error.value_or(QString())));
        QCOMPARE(s.mimeType, QStringLiteral("audio/m4a"));
        QCOMPARE(s.durationMs, 2500);
        QVERIFY(!rig.mic->fileBytes.isEmpty());
        QCOMPARE(*s.bytes, rig.mic->fileBytes);

        // The file as written decodes as AAC, 44.1 kHz, mono, of the recorded length.
        QTemporaryDir check;
        // Stopping removes the temporary recording, so the captured bytes are written to a new
        // file that the decoder can open by path.
        const QString copy = check.filePath(QStringLiteral("note.m4a"));
        QFile out(copy);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(rig.mic->fileBytes);
        out.close();
        const std::optional<DecodedAudio> decoded = decodeFile(copy);
        QVERIFY(decoded);
        QCOMPARE(decoded->codec, QStringLiteral("aac"));
        // FFmpeg names this demuxer with a comma-separated list of formats, so the test looks for
        // m4a inside it rather than for an equal string.
        QVERIFY2(decoded->container.contains(QStringLiteral("m4a")), qPrintable(decoded->container));
        QCOMPARE(decoded->rate, 44100);
        QCOMPARE(decoded->channels, 1);
        // AAC works in frames of 1024 samples, about 23 ms at 44.1 kHz, so the length cannot match
        // to the millisecond. 60 ms allows for some two and a half frames.
        QVERIFY2(std::abs(decoded->durationMs - 2500) <= 60, qPrintable(QString::number(decoded->durationMs)));
        // 2.5 s × 44100 = 110250 samples, give or take two frames of 1024.
        QVERIFY(std::abs(decoded->decodedSamples - 110250) <= 2048);

        // The draft store holds the same bytes; the temporary recording is gone.
        const std::optional<VoiceDraft> draft = await(rig.drafts.latest(rig.scope()));
        QVERIFY(draft);
        QCOMPARE(draft->bytes(), rig.mic->fileBytes);
        QCOMPARE(draft->mime(), QStringLiteral("audio/m4a"));
        QCOMPARE(draft->stage(), QStringLiteral("ready"));
        QCOMPARE(draft->duration(), 2500);
        // The file may go because the draft store now holds the same bytes, as compared above.
        QVERIFY(!QFileInfo::exists(path));
        // The waveform waits for the sent note's bubble under the path and its base name.
        QVERIFY(kavelin::utils::VoiceWaveformMemory::get(path));
        QVERIFY(kavelin::utils::VoiceWaveformMemory::get(QFileInfo(path).fileName()));
    }

    void levelsAreRmsOfEach90msBlock() {
        RecorderRig rig;
        VoiceRecorderSession &recorder = rig.open();
        await(recorder.initialize());
        QList<double> levels;
        // Connected before any PCM is spoken, so the first block's level is caught too.
        connect(rig.mic, &VoiceRecorderPlatform::level, this, [&levels](double dbfs) { levels.append(dbfs); });
        rig.mic->speak(tonePcm(450, 48000, 0.5)); // five blocks of 90 ms
        QCOMPARE(levels.size(), 5);
        // The RMS of a sine is its peak divided by √2: 0.5 / 1.414 = 0.354, which is about -9.03
        // dBFS.
        for (double level : levels) QVERIFY2(std::abs(level - 20 * std::log10(0.5 / std::sqrt(2.0))) < 0.1, qPrintable(QString::number(level)));
        // 4320 samples of two bytes are 90 ms at 48 kHz, exactly one block. Its RMS is 0, whose
        // logarithm has no finite value, so the level is reported as -160 instead.
        rig.mic->speak(QByteArray(4320 * 2, '\0'));
        QCOMPARE(levels.last(), -160.0); // silence
        await(recorder.pause());
        rig.mic->speak(tonePcm(450)); // paused: nothing is taken
        // Five levels from the tone and one from the silence. Five more would have come from the
        // PCM spoken during the pause.
        QCOMPARE(levels.size(), 6);
        await(recorder.cancel());
    }

    void anEncoderNeverOverwritesAFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("voice_1.m4a"));
        QFile existing(path);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("keep");
        existing.close();
        QString reason;
        QVERIFY(!kavelin::utils::M4aVoiceEncoder::create(path, 48000, 1, &reason));
        // The reason comes back through the out parameter, while the failure itself shows as an
        // empty result.
        QCOMPARE(reason, QStringLiteral("fichier temporaire impossible à créer"));
        QVERIFY(existing.open(QIODevice::ReadOnly));
        // Reading the old content back proves that the refusal came before the file was truncated.
        QCOMPARE(existing.readAll(), QByteArray("keep"));
    }
};

KAVELIN_TEST(RecorderEncodingTest)
#include "recorder_encoding_test.moc"
