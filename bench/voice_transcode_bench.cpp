// A three-minute voice note made ready for WhatsApp as a send prepares it: the recording (16 kHz
// mono WAV of a voiced tone under noise, so the encoder spends its whole bit rate) goes down the
// send's bit-rate ladder (64, 32, 24, 16, 12 kb/s) until it fits the 512 KiB target, which takes
// three runs (64 and 32 kb/s are too large). Printed beside the 20 s the send waits for the
// conversion, and per run. Pin it to two cores:
//   taskset -c 6,7 build-rel/bench/kavelin_bench --benchmark_filter=whatsappVoiceLadder
#include "bench_support.h"

#include "outbox/outbox_voice_prep.h"
#include "voice_playback/whatsapp_voice_transcoder.h"

#include <QDataStream>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtMath>
#include <benchmark/benchmark.h>

using namespace kavelin::message;

namespace voicebench {

constexpr int kRate = 16000;
constexpr int kSeconds = 180;
constexpr double kSendWaitMs = double(OutboxVoicePrep::conversionWait) / 1000;

QString writeRecording(const QTemporaryDir &dir) {
    QByteArray pcm;
    pcm.reserve(kRate * kSeconds * 2);
    QDataStream samples(&pcm, QIODevice::WriteOnly);
    samples.setByteOrder(QDataStream::LittleEndian);
    QRandomGenerator noise(7);
    for (int i = 0; i < kRate * kSeconds; ++i) {
        // A pitch that wanders like a voice, under hiss the encoder cannot predict.
        const double pitch = 140 + 60 * qSin(2 * M_PI * 0.7 * i / kRate);
        const double voiced = 6000 * qSin(2 * M_PI * pitch * i / kRate);
        const double hiss = (noise.generateDouble() - 0.5) * 5000;
        samples << qint16(voiced + hiss);
    }
    QByteArray wav;
    QDataStream out(&wav, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    out << quint32(36 + pcm.size());
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << quint32(kRate) << quint32(kRate * 2) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(pcm.size());
    out.writeRawData(pcm.constData(), pcm.size());
    const QString path = dir.filePath(QStringLiteral("note.wav"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(wav) != wav.size()) return {};
    return path;
}

} // namespace voicebench

static void whatsappVoiceLadder(benchmark::State &state) {
    using namespace voicebench;
    benchsupport::application();
    if (!makeLibavVoiceConverterRunner()) {
        state.SkipWithError("this FFmpeg has no Opus encoder");
        return;
    }
    QTemporaryDir dir;
    const QString input = writeRecording(dir);
    if (input.isEmpty()) {
        state.SkipWithError("the recording could not be written");
        return;
    }
    double totalMs = 0;
    int runs = 0;
    qint64 bytes = 0;
    QString chosen;
    for (auto _ : state) {
        QTemporaryDir work;
        WAVoiceTranscoder transcoder([] { return makeLibavVoiceConverterRunner(); }, work.path());
        QElapsedTimer elapsed;
        elapsed.start();
        const TranscodedAudio audio = QCoro::waitFor(transcoder.toWhatsAppVoice(
            VoiceTranscodeRequest{input, QStringLiteral("audio/wav"), qint64(kSeconds) * 1000, OutboxVoicePrep::targetMaxBytes,
                                    OutboxVoicePrep::ladderKbps()}));
        totalMs += double(elapsed.nsecsElapsed()) / 1e6;
        // Each bit rate above the one kept was a run whose output was too large.
        const QString name = QFileInfo(audio.path).completeBaseName();
        const int kbps = name.mid(name.lastIndexOf(QLatin1Char('_')) + 1).toInt();
        for (int step : OutboxVoicePrep::ladderKbps()) {
            ++runs;
            if (step == kbps) break;
        }
        bytes = QFileInfo(audio.path).size();
        chosen = QFileInfo(audio.path).fileName();
    }
    const double iterations = double(state.iterations());
    state.counters["total_ms"] = totalMs / iterations;
    state.counters["runs"] = double(runs) / iterations;
    state.counters["per_run_ms"] = runs ? totalMs / runs : 0;
    state.counters["send_wait_ms"] = kSendWaitMs;
    state.counters["total_over_wait"] = totalMs / iterations / kSendWaitMs;
    state.counters["output_kb"] = double(bytes) / 1024;
    state.SetLabel(chosen.toStdString());
}
BENCHMARK(whatsappVoiceLadder)->Unit(benchmark::kMillisecond)->Iterations(2);
