/*
 * Turns sound levels into the bars of a voice note and paints them. Recorded levels go through
 * put, which normalises them and stores the result in one process-wide hash under several
 * spellings of the reference. resolveVoicePlayerBars looks a URL up there and reshapes the hit to
 * the player's bar count, or falls back to a seeded placeholder. paintVoiceWaveform picks a count
 * from the width, normalises its levels to it and passes them to paintVoiceWaveformBars. Storing
 * and looking up must derive their keys the same way, or a stored shape is not found.
 */
#include "audio_checks/voice_waveform.h"

#include <QHash>
#include <QPainter>
#include <QRectF>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace kavelin::utils {

namespace voice_waveform {
namespace {

constexpr double floorLevel = 0.025;

// NaN and both infinities become lo; std::clamp alone would let NaN through.
double clampLevel(double v, double lo = floorLevel, double hi = 1.0) {
    if (!std::isfinite(v)) return lo;
    return std::clamp(v, lo, hi);
}

// A small generator of our own: the same seed gives the same draws on every machine and run
// (qHash is salted per process, the standard distributions differ between libraries).
class SeededDraws {
public:
    explicit SeededDraws(const QString &seed) {
        quint64 h = 1469598103934665603ull; // FNV-1a over the UTF-16 units
        for (const QChar c : seed) {
            h ^= c.unicode();
            h *= 1099511628211ull;
        }
        // Zero must be replaced: the shifts and XORs in next() would keep it at zero, and every
        // draw would be 0.
        _state = h ? h : 0x9E3779B97F4A7C15ull;
    }
    double next() {
        // xorshift64*, top 53 bits as a double in [0, 1)
        _state ^= _state >> 12;
        _state ^= _state << 25;
        _state ^= _state >> 27;
        const quint64 out = _state * 2685821657736338717ull;
        // Dropping 11 bits leaves 53, which a double holds exactly, so the result stays below 1.
        return double(out >> 11) / double(1ull << 53);
    }
    // Gives 0 to bound - 1 for a positive bound: with bound 3, a draw of 0.7 makes 2.1 and so 2.
    int nextInt(int bound) { return std::min(bound - 1, int(next() * bound)); }

private:
    quint64 _state;
};

// Built on first use and shared by put, get and clearForTests. No lock guards it, so those calls
// must not overlap on several threads.
QHash<QString, QList<double>> &memoryCache() {
    static QHash<QString, QList<double>> cache;
    return cache;
}

// Brings a reference to the spelling used in hash keys, for put and get alike. For example
// /a\b//c%20d.ogg?x=1 is decoded, loses its query and has its slashes unified, which leaves /a/b/c
// d.ogg.
QString normalizeKey(const QString &text) {
    QString out = text.trimmed();
    if (out.isEmpty()) return {};
    if (out.contains(QLatin1Char('%'))) {
        static const QRegularExpression badEscape(QStringLiteral("%(?![0-9A-Fa-f]{2})"));
        // One malformed escape leaves the whole text undecoded, so a name such as 100%.ogg
        // survives as it is. Text whose decoded bytes are not valid UTF-8 is kept raw too.
        if (!badEscape.match(out).hasMatch()) {
            const QString decoded = QUrl::fromPercentEncoding(out.toUtf8());
            if (!decoded.contains(QChar(QChar::ReplacementCharacter))) out = decoded;
        }
    }
    if (const auto hash = out.indexOf(QLatin1Char('#')); hash >= 0) out.truncate(hash);
    if (const auto query = out.indexOf(QLatin1Char('?')); query >= 0) out.truncate(query);
    out.replace(QLatin1Char('\\'), QLatin1Char('/'));
    static const QRegularExpression slashes(QStringLiteral("/{2,}"));
    out.replace(slashes, QStringLiteral("/"));
    if (out.toLower().endsWith(QLatin1String(".ogg.ogg"))) out.chop(4);
    return out.trimmed();
}

QString basename(QString text) {
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (text.isEmpty()) return {};
    // POSIX rules: trailing slashes do not count; "/" alone is "/".
    while (text.size() > 1 && text.endsWith(QLatin1Char('/'))) text.chop(1);
    if (text == QLatin1String("/")) return text;
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole text.
    return text.mid(text.lastIndexOf(QLatin1Char('/')) + 1);
}

QString stripUploadPrefix(const QString &name) {
    static const QRegularExpression prefix(
        QStringLiteral("^[0-9a-f]{8}(?:-[0-9a-f]{4}){3}-[0-9a-f]{12}_(.+)$"), QRegularExpression::CaseInsensitiveOption);
    // The pattern needs at least one character after the underscore; a bare prefix does not match
    // and is returned unchanged.
    const auto match = prefix.match(name);
    return match.hasMatch() ? match.captured(1).trimmed() : name;
}

// Appends up to six spellings, the whole key before its base name, skipping duplicates:
// /v/Note.ogg gives itself, /v/note.ogg, Note.ogg and note.ogg.
void addVariants(QStringList &out, const QString &text) {
    const auto add = [&out](const QString &value) {
        if (!value.isEmpty() && !out.contains(value)) out.append(value);
    };
    const QString key = normalizeKey(text);
    if (key.isEmpty()) return;
    add(key);
    add(key.toLower());
    const QString base = basename(key);
    if (base.isEmpty()) return;
    add(base);
    add(base.toLower());
    const QString stripped = stripUploadPrefix(base);
    if (stripped.isEmpty()) return;
    add(stripped);
    add(stripped.toLower());
}

} // namespace
} // namespace voice_waveform

using namespace voice_waveform;

// Levels outside -64 to -5 dB are clamped and a non-finite one counts as silence. At -54 dB the
// quiet band gives 0.025 + 0.1 * 0.5 = 0.075; at -24.5 dB t is 0.5 and the curve gives about
// 0.685.
double VoiceWaveformNormalizer::fromDb(double level) {
    const double db = std::isfinite(level) ? std::clamp(level, -64.0, -5.0) : -64.0;
    if (db <= -44) return 0.025 + 0.1 * std::clamp((db + 64) / 20, 0.0, 1.0);
    const double t = std::clamp((db + 44) / 39, 0.0, 1.0);
    return clampLevel(0.12 + 0.88 * std::pow(t, 0.64));
}

double VoiceWaveformNormalizer::smoothLive(double previous, double next) {
    const double p = clampLevel(previous);
    const double n = clampLevel(next);
    // From 0.2 towards 0.8 the result is 0.524; from 0.8 towards 0.2 it is 0.62.
    const double factor = n > p ? 0.54 : 0.3;
    return clampLevel(p + (n - p) * factor);
}

QList<double> VoiceWaveformNormalizer::placeholder(int count, const QString &seed) {
    if (count < 1) return {};
    SeededDraws draws(seed);
    const double phase = 2 * std::numbers::pi * draws.next();
    // Three to five peaks, at random places along the note.
    const int peakCount = 3 + draws.nextInt(3);
    QList<double> peaks;
    for (int i = 0; i < peakCount; ++i) peaks.append(draws.next());
    QList<double> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        const double t = count == 1 ? 0.0 : double(i) / (count - 1);
        double envelope = 0;
        for (const double p : peaks) {
            // Each peak is a bell curve, and the highest one at this bar sets the envelope. The
            // width is drawn anew for each bar and peak, so changing the number or order of draws
            // changes the placeholder a seed gives.
            const double w = 0.07 + 0.05 * draws.next();
            envelope = std::max(envelope, std::exp(-(t - p) * (t - p) / (2 * w * w)));
        }
        const double ripple = std::abs(std::sin(t * std::numbers::pi * (34 + 10 * draws.next()) + phase));
        const double noise = draws.next();
        const double gain = draws.next();
        out.append(std::clamp(0.025 + 0.045 * noise + envelope * (0.3 + 0.7 * ripple) * (0.62 + 0.28 * gain), 0.035, 0.92));
    }
    return out;
}

QList<double> VoiceWaveformNormalizer::resample(const QList<double> &samples, int count) {
    if (count < 1) return {};
    if (samples.isEmpty()) return QList<double>(count, 0.035);
    // This return and the next hand samples back without clamping them, which is why
    // normalizeProfile clamps again afterwards.
    if (samples.size() == count) return samples;
    if (samples.size() == 1) return QList<double>(count, samples.first());
    const qsizetype last = samples.size() - 1;
    QList<double> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        const double t = count == 1 ? 0.0 : double(i) / (count - 1);
        // The first and last bars land exactly on the first and last samples. Three samples 0, 1,
        // 0.5 stretched to five give 0, 0.5, 1, 0.75, 0.5.
        const double x = t * double(last);
        const auto lo = qsizetype(std::floor(x));
        const auto hi = std::min(last, qsizetype(std::ceil(x)));
        const double a = std::clamp(samples[lo], 0.0, 1.0);
        const double b = std::clamp(samples[hi], 0.0, 1.0);
        out.append(a + (b - a) * (x - std::floor(x)));
    }
    return out;
}

double VoiceWaveformNormalizer::percentile(const QList<double> &sorted, double p) {
    if (sorted.isEmpty()) return 0;
    const auto n = sorted.size();
    // The nearest rank is picked without interpolation: for 160 values and p = 0.12, 19.08 rounds
    // to index 19. The input must already be sorted in ascending order.
    const auto index = qsizetype(std::round(double(n - 1) * p)); // std::round: halves away from zero
    return sorted[std::clamp<qsizetype>(index, 0, n - 1)];
}

QList<double> VoiceWaveformNormalizer::normalizeProfile(const QList<double> &samples, int count, const QString &seed) {
    if (count < 1) return {};
    if (samples.isEmpty()) return placeholder(count, seed);
    QList<double> a = resample(samples, count);
    // NaN has to go before the sort, because std::sort needs a consistent ordering.
    for (double &v : a) v = std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
    QList<double> sorted = a;
    std::sort(sorted.begin(), sorted.end());
    const double floor = percentile(sorted, 0.12);
    const double top = percentile(sorted, 0.92);
    // The minimum span keeps small differences in a nearly flat recording from being stretched to
    // full height, and prevents a division by zero. A constant 0.5 gives e = 0 and ends at the
    // floor level 0.025.
    const double span = std::max(top - floor, 0.08);
    QList<double> v;
    v.reserve(count);
    for (qsizetype i = 0; i < a.size(); ++i) {
        const double prev = a[i == 0 ? 0 : i - 1];
        const double cur = a[i];
        const double next = i + 1 < a.size() ? a[i + 1] : a[i];
        const double peak = std::max({prev, cur, next});
        // The peak weighs more than the mean, so short syllables stay visible. Neighbours 0.2
        // around 0.8 give 0.4 * 0.45 + 0.8 * 0.55 = 0.62; with floor 0.1 and span 0.8, e is 0.65.
        const double e = std::clamp(((prev + cur + next) / 3 * 0.45 + peak * 0.55 - floor) / span, 0.0, 1.0);
        const double base = cur > floor + 0.025 ? 0.04 : 0.02;
        v.append(clampLevel(base + 0.93 * std::pow(e, 0.7)));
    }
    if (v.size() < 3) return v;
    // Soften needles against their neighbours; an end counts itself as its missing neighbour.
    QList<double> out;
    out.reserve(v.size());
    for (qsizetype i = 0; i < v.size(); ++i) {
        const double left = i == 0 ? v[i] : v[i - 1];
        const double right = i + 1 < v.size() ? v[i + 1] : v[i];
        // The weights add up to 1, so even stretches keep their level, while a lone 1 between two
        // 0.1 values drops to 0.676.
        out.append(clampLevel(0.18 * left + 0.64 * v[i] + 0.18 * right));
    }
    return out;
}

QStringList VoiceWaveformMemory::keyVariants(const QString &reference) {
    const QString trimmed = reference.trimmed();
    QStringList out;
    if (trimmed.isEmpty()) return out;
    addVariants(out, trimmed);
    // A data URL has no file path worth splitting, so only the variants of the text itself are
    // kept.
    if (trimmed.startsWith(QLatin1String("data:"))) return out;
    const QUrl url(trimmed, QUrl::TolerantMode);
    if (!url.isValid()) return out;
    const QString path = url.path();
    addVariants(out, path);
    const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!segments.isEmpty()) addVariants(out, segments.last());
    return out;
}

void VoiceWaveformMemory::put(const QString &key, const QList<double> &samples) {
    if (key.trimmed().isEmpty()) return;
    // At least 96 levels are stored, and longer recordings keep their own count. With no samples,
    // the placeholder seeded by the key is what gets remembered.
    const QList<double> profile =
        VoiceWaveformNormalizer::normalizeProfile(samples, std::max<int>(int(samples.size()), 96), key);
    for (const QString &variant : keyVariants(key)) memoryCache().insert(variant, profile);
}

std::optional<QList<double>> VoiceWaveformMemory::get(const QString &key) {
    // Variants are tried in the order keyVariants lists them, so a match on the whole key wins
    // over one on the bare file name.
    for (const QString &variant : keyVariants(key)) {
        const auto found = memoryCache().constFind(variant);
        if (found != memoryCache().constEnd()) return *found;
    }
    return std::nullopt;
}

void VoiceWaveformMemory::clearForTests() { memoryCache().clear(); }

QList<double> resolveVoicePlayerBars(std::optional<qint64> durationMs, const QString &url) {
    if (const auto known = VoiceWaveformMemory::get(url); known && !known->isEmpty())
        return VoiceWaveformNormalizer::normalizeProfile(*known, voicePlayerBarCount, url);
    // The seed joins URL and duration, so the same note keeps its shape between calls; an absent
    // duration counts as 0.
    return VoiceWaveformNormalizer::placeholder(voicePlayerBarCount,
                                                url + QLatin1Char('|') + QString::number(durationMs.value_or(0)));
}

int voiceWaveformBarCount(double width, double barWidth, double gap, int fallback) {
    // Written as a negation so that NaN takes the fallback too.
    if (!(width > 0)) return fallback;
    // n bars have only n - 1 gaps, hence the extra gap in the numerator: 200 px with 1.12 and 1.15
    // gives 201.15 / 2.27, so 88 bars.
    return std::clamp(int(std::floor((width + gap) / (barWidth + gap))), 46, 180);
}

bool voiceWaveformBarPlayed(int index, int count, std::optional<double> progress) {
    if (!progress) return false;
    // The small margin absorbs rounding at a bar's exact position. Bar 0 therefore counts as
    // played even at progress 0, whereas an absent progress marks no bar.
    const double q = std::clamp(std::isfinite(*progress) ? *progress : 0.0, 0.0, 1.0) + 0.0001;
    const double position = count <= 1 ? 0.0 : double(index) / (count - 1);
    return position <= q;
}

void paintVoiceWaveformBars(QPainter &painter, const QRectF &rect, const QList<double> &bars,
                            std::optional<double> progress, const VoiceWaveformStyle &style) {
    const auto n = int(bars.size());
    if (n == 0) return;
    const double w = rect.width();
    const double h = rect.height();
    const double bw = std::clamp(style.barWidth, 0.85, 2.2);
    double gap = style.gap;
    if (n > 1) {
        // The gap is recomputed so that the bars fill the width: 88 bars of 1.12 in 200 px get
        // about 1.17 each. The clamp then limits it, and start centres whatever width is left
        // over.
        const double d = (w - bw * n) / (n - 1);
        if (std::isfinite(d)) gap = std::clamp(d, 0.75, std::max(0.75, 1.9 * style.gap));
    }
    const double start = std::max(0.0, (w - (n * bw + gap * (n - 1))) / 2);
    // These are half heights, measured from the middle line. At a height of 30, silence reaches
    // 1.05 and full level 14 each way, which leaves a pixel free above and below.
    const double largest = std::max(2.0, h / 2 - 1);
    const double smallest = std::max(0.85, 0.035 * h);
    // Paired with restore() so that the caller's pen, brush and render hints come back unchanged.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Bars narrower than 1.5 px have ends rounded by less than a pixel: antialiased rectangles
    // look the same and fill forty times faster than rounded paths. Wider bars keep their
    // rounded ends.
    const bool rounded = bw >= 1.5;
    for (int i = 0; i < n; ++i) {
        const double v = std::clamp(bars[i], 0.0, 1.0);
        const double half = smallest + std::pow(v, 0.82) * (largest - smallest);
        const double left = rect.left() + start + i * (bw + gap);
        const QRectF bar(left, rect.top() + h / 2 - half, bw, 2 * half);
        const QColor &colour = voiceWaveformBarPlayed(i, n, progress) ? style.played : style.unplayed;
        if (rounded) {
            painter.setBrush(colour);
            painter.drawRoundedRect(bar, bw / 2, bw / 2);
        } else {
            painter.fillRect(bar, colour);
        }
    }
    painter.restore();
}

void paintVoiceWaveform(QPainter &painter, const QRectF &rect, const QList<double> &levels,
                        std::optional<double> progress, const VoiceWaveformStyle &style) {
    // Without a usable width the count falls back to the number of levels, so empty levels then
    // draw nothing.
    const int count = voiceWaveformBarCount(rect.width(), style.barWidth, style.gap, int(levels.size()));
    paintVoiceWaveformBars(painter, rect, VoiceWaveformNormalizer::normalizeProfile(levels, count), progress, style);
}

} // namespace kavelin::utils
