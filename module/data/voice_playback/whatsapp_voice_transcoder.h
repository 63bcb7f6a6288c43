#pragma once

#include "runtime/async/task.h"
#include "runtime/clock/clock.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace kavelin::message {

// The audio to send and its duration (the one asked with, handed back).
struct TranscodedAudio {
    QString path;
    std::optional<qint64> durationMs;
    bool operator==(const TranscodedAudio &) const = default;
};

struct VoiceTranscodeRequest {
    QString inputPath; // an existing local file
    QString inputMime;
    std::optional<qint64> durationMs;
    std::optional<qint64> targetMaxBytes;
    QList<int> bitrateLadderKbps; // empty: 32, 24, 16, 12
};

// Runs the converter once with exactly these arguments ("-y", "-i", IN, … , OUT) and answers
// whether it ended with success. Runs off the event loop; the answer comes back on it.
class VoiceConverterRunner {
public:
    virtual ~VoiceConverterRunner() = default;
    virtual Task<bool> run(QStringList arguments) = 0;
};

// The converter of the program: FFmpeg's libraries in process, on a worker thread, reading the
// one input file and writing the one output file the argument list names. Nothing when the
// libraries have no Opus encoder.
std::unique_ptr<VoiceConverterRunner> makeLibavVoiceConverterRunner();

// Makes a recorded voice note what WhatsApp plays as a voice message: OGG/Opus, mono, 48 kHz,
// no metadata, within a byte target, trying falling bit rates. Without a converter it only
// passes OGG through.
class WAVoiceTranscoder final {
public:
    using RunnerFactory = std::function<std::unique_ptr<VoiceConverterRunner>()>;
    static constexpr qint64 kDefaultLadder[] = {32, 24, 16, 12};

    // `runner`: makes the converter for one call (nothing, or one that gives none: the
    // passthrough). `tempFolder`: where the runs write (the platform's temporary folder).
    explicit WAVoiceTranscoder(RunnerFactory runner, QString tempFolder = {}, Clock &clock = Clock::shared());

    // Fails with "VOICE_TOO_LARGE" when no output fits, "VOICE_UNREADABLE" when no run could
    // read the input at all, "voice_transcode_unavailable" when it
    // cannot convert and the input is not OGG, "VOICE_FORMAT_INVALID" when the input is not a
    // local file.
    Task<TranscodedAudio> toWhatsAppVoice(VoiceTranscodeRequest request);

    // The argument list of one run.
    static QStringList argumentsFor(const QString &input, int kbps, const QString &output);
    static bool isOggInput(const QString &path, const QString &mime);

private:
    RunnerFactory _runner;
    QString _tempFolder;
    Clock *_clock;
};

} // namespace kavelin::message
