/*
 * Lays out and paints the inline voice player and its speed menu, and finds the menu entry under a
 * point. A paint derives the geometry from the block's rectangle, puts down the panel, play glyph
 * and speed pill, then draws the waveform or error text and the time label over them. The first
 * layer normally comes from a cache of ready images, and is drawn directly when the painter's
 * transform rules that out. Hit tests match the picture only if the caller asks for the geometry
 * with the same rectangle, pill flag and speed as the paint. The cache is one static object
 * without a lock, so painting has to stay on one thread.
 */
#include "bubbles/bubble_voice.h"

#include "voice_playback/voice_playback_speed.h"
#include "bubbles/voice_bubble_layout.h"
#include "audio_checks/voice_waveform.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QCache>
#include <QImage>
#include <cmath>
#include <memory>
#include <algorithm>

namespace kavelin::message {

namespace bubble_voice {
namespace {

QColor faded(QColor c, double opacity) {
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

// Used both to measure the pill in the geometry and to draw its text, so the box follows any
// change made here.
QFont pillFont() {
    QFont f;
    f.setPixelSize(11);
    f.setWeight(QFont::ExtraBold);
    return f;
}

QFont labelFont() {
    QFont f;
    f.setPixelSize(10);
    f.setWeight(QFont::DemiBold);
    return f;
}

// Shared by the menu's size, its painting and its hit test, which would drift apart if one used
// another height.
constexpr double kEntryHeight = 24;

// The order of the tests ranks the states: loading hides an error, and an error hides playing. The
// glyph number in the cache key ranks them the same way, so a new state has to be added in both
// places.
void paintPlayGlyph(QPainter &p, const QRectF &circle, const VoicePlayerReading &r, QColor accent) {
    const QPointF c = circle.center();
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    if (r.loading) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(accent, 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arcs in sixteenths of a degree, and a negative span runs clockwise: from
        // twelve o'clock round to nine, leaving the upper left quarter open.
        p.drawArc(QRectF(c - QPointF(9, 9), QSizeF(18, 18)), 90 * 16, -270 * 16);
    } else if (r.error) {
        // A muted speaker: pressing tries the note again.
        QPolygonF speaker{c + QPointF(-8, -3), c + QPointF(-4, -3), c + QPointF(1, -8), c + QPointF(1, 8),
                          c + QPointF(-4, 3), c + QPointF(-8, 3)};
        p.drawPolygon(speaker);
        p.setPen(QPen(accent, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(c + QPointF(4, -4), c + QPointF(10, 4));
        p.drawLine(c + QPointF(10, -4), c + QPointF(4, 4));
    } else if (r.playing) {
        p.drawRoundedRect(QRectF(c.x() - 6, c.y() - 7, 4, 14), 1, 1);
        p.drawRoundedRect(QRectF(c.x() + 2, c.y() - 7, 4, 14), 1, 1);
    } else {
        // The triangle reaches further right than left so that its weight sits near the centre:
        // (-4.5 - 4.5 + 8) / 3 is about -0.3.
        p.drawPolygon(QPolygonF{c + QPointF(-4.5, -7.5), c + QPointF(-4.5, 7.5), c + QPointF(8, 0)});
    }
}

} // namespace
} // namespace bubble_voice

// The width is held between 1 and 280: a body 400 wide gives 280, and zero or a negative width
// gives 1.
QSizeF bubbleVoiceBlockSize(double maxWidth) {
    return {std::min(std::max(1.0, maxWidth), 280.0), bubbleVoicePanelHeight + voiceBlockFooterStrip};
}

// Places the play circle at the left, then works inwards from the right edge, and the waveform
// takes what remains. For a block 280 wide at the origin without a pill, the circle spans 6 to 42,
// the label 240 to 274 and the waveform 49 to 234.
BubbleVoiceGeometry bubbleVoiceGeometry(const QRectF &rect, double footerInset, bool pillShown, double speed) {
    BubbleVoiceGeometry g;
    g.panel = QRectF(rect.left(), rect.top(), rect.width(), bubbleVoicePanelHeight);
    const QRectF inner = g.panel.adjusted(6, 5, -6, -5);
    g.play = QRectF(inner.left(), inner.top(), 36, 36);
    double right = inner.right();
    if (pillShown) {
        const QFontMetricsF metrics(bubble_voice::pillFont());
        // The width follows the speed's text, rounded up so that it is not cut, plus 7 on either
        // side; a longer speed text therefore narrows the waveform.
        const double w = std::ceil(metrics.horizontalAdvance(formatVoicePlaybackSpeed(speed))) + 14;
        const double h = std::ceil(metrics.height()) + 10;
        g.pill = QRectF(right - w, g.play.center().y() - h / 2, w, h);
        right = g.pill.left() - 7;
    }
    const double mainLeft = g.play.right() + 7;
    g.label = QRectF(right - 34, g.play.center().y() - 8, 34, 16);
    // In a very narrow block the label's left edge falls before the circle's right edge; the clamp
    // turns that negative width into an empty waveform.
    g.waveform = QRectF(mainLeft, g.play.center().y() - 12, std::max(0.0, g.label.left() - 6 - mainLeft), 24);
    Q_UNUSED(footerInset);
    return g;
}

namespace bubble_voice {
namespace {

// What does not depend on the note itself: the panel, the play button and the speed pill.
void paintChrome(QPainter &p, const QRectF &rect, const BubbleVoiceGeometry &g, const BubbleVoicePaint &v) {
    const VoicePlayerReading &r = v.reading;
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    // The background covers the whole block, footer strip included, and is at least as high as the
    // panel.
    panel.addRoundedRect(QRectF(rect.topLeft(), QSizeF(rect.width(), std::max(rect.height(), g.panel.height()))), 22, 22);
    p.fillPath(panel, v.controlBackground);
    QPainterPath circle;
    circle.addEllipse(g.play);
    p.fillPath(circle, v.controlBackground);
    paintPlayGlyph(p, g.play, r, v.accent);
    if (!g.pill.isEmpty()) {
        QPainterPath pill;
        // Inset by half a unit so that the outline, 1 wide and centred on its path, stays within
        // the pill's rectangle.
        pill.addRoundedRect(g.pill.adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
        p.fillPath(pill, v.controlBackground);
        p.setPen(QPen(faded(v.accent, 0.22), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(pill);
        p.setFont(pillFont());
        p.setPen(faded(v.accent, r.speedPillEnabled ? 0.96 : 0.5));
        p.drawText(g.pill, Qt::AlignCenter, formatVoicePlaybackSpeed(v.speed));
    }
}

// The chrome drawn once per look, size, state and speed and then copied: every note of a
// conversation shares a handful of them. Filled directly, the translucent panel is handed to
// the raster engine's worker threads, which costs more than the fill on a busy machine.
class ChromeCache {
public:
    // Draws the chrome at `rect`; false when the painter's transform is more than a translation
    // and the cache's scale (the caller then draws it directly).
    bool draw(QPainter &p, const QRectF &rect, const BubbleVoiceGeometry &g, const BubbleVoicePaint &v) {
        const QTransform t = p.deviceTransform();
        const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
        // A cached image is only right when copied pixel for pixel. On a display of ratio 2 the
        // scale must be 2; a painter scaled by a further 1.5 arrives with 3 and is refused.
        if (t.type() > QTransform::TxScale || !qFuzzyCompare(t.m11(), dpr) || !qFuzzyCompare(t.m22(), dpr)) return false;
        const QPointF device = t.map(rect.topLeft());
        // Rounding down, not towards zero, keeps the fraction positive left of or above the
        // origin: -3.25 gives -4 and 0.75.
        const QPointF whole(std::floor(device.x()), std::floor(device.y()));
        // The fraction of a device pixel the block starts at, in 64ths: drawn with it, the copy
        // lands on the pixels a direct paint would touch.
        const int fx = int(std::lround((device.x() - whole.x()) * 64)), fy = int(std::lround((device.y() - whole.y()) * 64));
        const VoicePlayerReading &r = v.reading;
        const int glyph = r.loading ? 1 : r.error ? 2 : r.playing ? 3 : 0;
        // The key must hold every input that changes the chrome's pixels, or a stale image would
        // be shown. Progress and label text stay out because they are painted later, over the
        // copy. Without a pill the speed is left out too, so notes at different speeds share one
        // image.
        const QString key = QString::number(rect.width(), 'g', 10) + QLatin1Char('x') + QString::number(rect.height(), 'g', 10) +
                            QLatin1Char('@') + QString::number(dpr) + QLatin1Char('+') + QString::number(fx) +
                            QLatin1Char(',') + QString::number(fy) + QLatin1Char('|') +
                            QString::number(v.controlBackground.rgba64(), 16) + QLatin1Char('|') +
                            QString::number(v.accent.rgba64(), 16) + QLatin1Char('|') + QString::number(glyph) +
                            (g.pill.isEmpty() ? QStringLiteral("|-")
                                              : QLatin1Char('|') + QString::number(v.speed) + (r.speedPillEnabled ? u'e' : u'd'));
        const QImage *image = _images.object(key);
        if (!image) {
            const QRectF logical(QPointF(0, 0), QSizeF(rect.width(), std::max(rect.height(), g.panel.height())));
            // The two spare pixels make room for the fractional shift, which can reach a whole
            // pixel: 0.995 × 64 rounds to 64.
            const QSize size(int(std::ceil(logical.width() * dpr)) + 2, int(std::ceil(logical.height() * dpr)) + 2);
            auto made = std::make_unique<QImage>(size, QImage::Format_ARGB32_Premultiplied);
            made->setDevicePixelRatio(dpr);
            made->fill(Qt::transparent);
            {
                QPainter into(made.get());
                into.setRenderHints(p.renderHints());
                // Turns 64ths of a device pixel into logical units: 32 at a ratio of 2 is a shift
                // of 0.25.
                const QPointF shift(double(fx) / 64 / dpr, double(fy) / 64 / dpr);
                const QPointF to = shift - rect.topLeft();
                // The label and waveform are not moved along, since the chrome does not read them.
                BubbleVoiceGeometry moved = g;
                moved.panel.translate(to);
                moved.play.translate(to);
                moved.pill.translate(to);
                paintChrome(into, rect.translated(to), moved, v);
            }
            image = made.get();
            // The cache owns the image from here on. An insert that fails has already deleted it,
            // so the pointer must not be used after that.
            if (!_images.insert(key, made.release(), 1)) return false;
        }
        // The target is a whole device pixel, but the painter expects logical coordinates, hence
        // the way back through the inverse transform.
        p.drawImage(t.inverted().map(whole), *image);
        return true;
    }

private:
    // Each image costs 1, so at most 48 are kept and the least recently used goes first.
    QCache<QString, QImage> _images{48};
};

ChromeCache &chromeCache() {
    static ChromeCache cache;
    return cache;
}

} // namespace
} // namespace bubble_voice

void paintBubbleVoice(QPainter &p, const QRectF &rect, const BubbleVoicePaint &v) {
    using namespace bubble_voice;
    const VoicePlayerReading &r = v.reading;
    const BubbleVoiceGeometry g = bubbleVoiceGeometry(rect, v.footerInset, r.speedPillShown, v.speed);
    p.save();
    if (!chromeCache().draw(p, rect, g, v)) paintChrome(p, rect, g, v);
    p.setRenderHint(QPainter::Antialiasing);
    if (r.error && !r.errorText.isEmpty()) {
        // Said in words where the waveform would be: the muted speaker alone tells nothing.
        QFont f = labelFont();
        p.setFont(f);
        p.setPen(faded(v.accent, 0.92));
        const QRectF box = g.waveform.adjusted(0, -8, 0, 8);
        // Elided to about two lines' worth of text, which the box then wraps: a box 185 wide
        // allows 366.
        const QString text = QFontMetricsF(f).elidedText(r.errorText, Qt::ElideRight, box.width() * 2 - 4);
        p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text);
    } else {
        utils::paintVoiceWaveform(p, g.waveform, v.bars, r.progress,
                                  utils::VoiceWaveformStyle{1.12, 1.15, faded(v.accent, 0.88), faded(v.accent, 0.22)});
    }
    p.setFont(labelFont());
    p.setPen(faded(v.accent, 0.88));
    // With an error the label shows the note's full length in place of the reading's own text.
    p.drawText(g.label, Qt::AlignRight | Qt::AlignVCenter, r.error ? formatVoicePlaybackDuration(r.durationMs) : r.label);
    p.restore();
}

QSizeF voiceSpeedMenuSize(double width) {
    return {width, 2 + bubble_voice::kEntryHeight * double(VoicePlaybackSpeed::steps().size()) + 2};
}

void paintVoiceSpeedMenu(QPainter &p, const QRectF &rect, double current, const VoiceSpeedMenuStyle &style) {
    using namespace bubble_voice;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath surface;
    surface.addRoundedRect(rect, 10, 10);
    p.fillPath(surface, faded(style.surface, 0.75));
    p.setPen(QPen(faded(style.outline, 0.55), 0.5));
    p.drawPath(surface);
    const auto &steps = VoicePlaybackSpeed::steps();
    for (int i = 0; i < steps.size(); ++i) {
        const QRectF entry(rect.left(), rect.top() + 2 + i * kEntryHeight, rect.width(), kEntryHeight);
        if (i > 0) {
            p.setPen(QPen(faded(style.outline, 0.5), 0.5));
            p.drawLine(QPointF(entry.left() + 6, entry.top()), QPointF(entry.right() - 6, entry.top()));
        }
        // An exact comparison: the check appears only when the current speed is the very value of
        // a step.
        const bool selected = steps[i] == current;
        QFont f;
        f.setPixelSize(11);
        f.setWeight(selected ? QFont::ExtraBold : QFont::Medium);
        p.setFont(f);
        p.setPen(style.onSurface);
        // Keeps 22 free at the right for the check mark, which spans 20 to 10 from that edge.
        const QRectF text = entry.adjusted(8, 5, -8 - 14, -5);
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, formatVoicePlaybackSpeed(steps[i]));
        if (selected) {
            const QPointF c(entry.right() - 8 - 7, entry.center().y());
            p.setPen(QPen(style.primary, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QPolygonF{c + QPointF(-5, 0), c + QPointF(-1.5, 3.5), c + QPointF(5, -4)});
        }
    }
    p.restore();
}

// Inverts the painted layout: 30 below the top gives (30 - 2) / 24, entry 1. The conversion drops
// the fraction, so the 2 above the first entry count as that entry, while those below the last
// give none.
std::optional<double> voiceSpeedMenuEntryAt(const QRectF &rect, const QPointF &point) {
    if (!rect.contains(point)) return std::nullopt;
    const int i = int((point.y() - rect.top() - 2) / bubble_voice::kEntryHeight);
    const auto &steps = VoicePlaybackSpeed::steps();
    if (i < 0 || i >= steps.size()) return std::nullopt;
    return steps[i];
}

} // namespace kavelin::message
