#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <optional>

class QPainter;
class QRectF;

namespace kavelin::utils {

// Levels are doubles in 0..1; levels made for display never fall below 0.025.
class VoiceWaveformNormalizer final {
public:
    // A microphone level in dBFS to a bar level: a quiet band up to -44 dB, then a curve to 1.
    static double fromDb(double level);
    // The next live level: a rising level follows quickly, a falling one decays slowly.
    static double smoothLive(double previous, double next);
    // A speech-like profile that depends only on the seed text.
    static QList<double> placeholder(int count, const QString &seed);
    // `samples` reshaped to exactly `count` well-contrasted levels; the placeholder of `seed`
    // when there are no samples.
    static QList<double> normalizeProfile(const QList<double> &samples, int count, const QString &seed = {});

    // Linear resampling and the percentile pick the profile is built from (exposed for tests).
    static QList<double> resample(const QList<double> &samples, int count);
    static double percentile(const QList<double> &sorted, double p);

private:
    VoiceWaveformNormalizer() = delete;
};

// The levels of notes recorded in this process, kept for their players (memory only, never
// shrinks). A reference is stored and found under all its variants: path, base name, name
// without the upload's UUID prefix, each also in lower case.
class VoiceWaveformMemory final {
public:
    static void put(const QString &key, const QList<double> &samples);
    static std::optional<QList<double>> get(const QString &key);
    static QStringList keyVariants(const QString &reference);
    // Tests only: forget everything.
    static void clearForTests();

private:
    VoiceWaveformMemory() = delete;
};

// The bars of an inline player: the remembered shape of the note, else a placeholder seeded by
// its URL and duration.
inline constexpr int voicePlayerBarCount = 160;
QList<double> resolveVoicePlayerBars(std::optional<qint64> durationMs, const QString &url);

// How many bars a waveform of `width` draws: 46..180, the fallback when there is no width.
int voiceWaveformBarCount(double width, double barWidth, double gap, int fallback);

// One drawn waveform: symmetric rounded bars spread over the rectangle, the played ones (up to
// `progress`) in the played colour.
struct VoiceWaveformStyle {
    double barWidth = 1.12;
    double gap = 1.15;
    QColor played;
    QColor unplayed;
};
// The bars drawn at `rect` (already reshaped to the drawn count).
void paintVoiceWaveformBars(QPainter &painter, const QRectF &rect, const QList<double> &bars,
                            std::optional<double> progress, const VoiceWaveformStyle &style);
// `levels` reshaped to the count `rect` holds, then drawn.
void paintVoiceWaveform(QPainter &painter, const QRectF &rect, const QList<double> &levels,
                        std::optional<double> progress, const VoiceWaveformStyle &style);
// Whether bar `index` of `count` takes the played colour at `progress`.
bool voiceWaveformBarPlayed(int index, int count, std::optional<double> progress);

} // namespace kavelin::utils
