/*
 * Lays out and paints the voice note block of a bubble and the menu for its playback speed.
 * bubbleVoiceGeometry turns the block's rectangle into places for the play button, waveform, time
 * label and speed pill, and paintBubbleVoice draws into those places from the player's current
 * reading. The menu's size, painting and hit test share one entry height and one list of steps, so
 * a press finds the entry drawn under it. Nothing is stored between calls; the caller supplies the
 * state each time.
 */
#include "message/chat/widgets/bubbles/bubble_voice.h"

#include "message/chat/services/voice/voice_playback_speed.h"
#include "message/chat/widgets/bubbles/voice_bubble_layout.h"
#include "utils/audio/voice_waveform.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace kavelin::message {

namespace bubble_voice {
namespace {

// Multiplies the colour's own alpha instead of replacing it: a colour at 0.5 faded by 0.88 ends
// near 0.44.
QColor faded(QColor c, double opacity) {
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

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

// Shared by the menu's size, its painting and its hit test; separate values would make a press
// choose another entry than the one shown.
constexpr double kEntryHeight = 24;

// The states are tested in order of precedence, so a loading player shows the arc even if it also
// reports an error or playing. The painter's pen and brush are left changed, which the caller has
// to allow for.
void paintPlayGlyph(QPainter &p, const QRectF &circle, const VoicePlayerReading &r, QColor accent) {
    const QPointF c = circle.center();
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    if (r.loading) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(accent, 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock. The
        // arc starts at twelve and runs clockwise to nine, leaving the upper left quarter open.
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
        // The tip lies 8 to the right and the back edge 4.5 to the left, which brings the
        // triangle's centre of mass close to the middle of the circle.
        p.drawPolygon(QPolygonF{c + QPointF(-4.5, -7.5), c + QPointF(-4.5, 7.5), c + QPointF(8, 0)});
    }
}

} // namespace
} // namespace bubble_voice

QSizeF bubbleVoiceBlockSize(double maxWidth) {
    // The width is held between 1 and 280: 0 gives 1, 200 stays 200 and 500 gives 280.
    return {std::min(std::max(1.0, maxWidth), 280.0), bubbleVoicePanelHeight + voiceBlockFooterStrip};
}

// Works inwards from both sides: the button on the left, then the pill and label from the right,
// and the waveform takes what remains. At width 280 from x 0 without a pill, the button spans 6 to
// 42, the label 240 to 274 and the waveform 49 to 234. A pill 40 wide moves the label to 193 to
// 227 and cuts the waveform from 185 to 138.
BubbleVoiceGeometry bubbleVoiceGeometry(const QRectF &rect, double footerInset, bool pillShown, double speed) {
    BubbleVoiceGeometry g;
    g.panel = QRectF(rect.left(), rect.top(), rect.width(), bubbleVoicePanelHeight);
    const QRectF inner = g.panel.adjusted(6, 5, -6, -5);
    g.play = QRectF(inner.left(), inner.top(), 36, 36);
    double right = inner.right();
    if (pillShown) {
        const QFontMetricsF metrics(bubble_voice::pillFont());
        const double w = std::ceil(metrics.horizontalAdvance(formatVoicePlaybackSpeed(speed))) + 14;
        const double h = std::ceil(metrics.height()) + 10;
        g.pill = QRectF(right - w, g.play.center().y() - h / 2, w, h);
        right = g.pill.left() - 7;
    }
    const double mainLeft = g.play.right() + 7;
    g.label = QRectF(right - 34, g.play.center().y() - 8, 34, 16);
    // In a narrow bubble the waveform shrinks to zero width instead of turning negative.
    g.waveform = QRectF(mainLeft, g.play.center().y() - 12, std::max(0.0, g.label.left() - 6 - mainLeft), 24);
    Q_UNUSED(footerInset);
    return g;
}

void paintBubbleVoice(QPainter &p, const QRectF &rect, const BubbleVoicePaint &v) {
    using namespace bubble_voice;
    const VoicePlayerReading &r = v.reading;
    const BubbleVoiceGeometry g = bubbleVoiceGeometry(rect, v.footerInset, r.speedPillShown, v.speed);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    // The background covers the whole rectangle when that is taller than the panel, so it also
    // lies behind the footer strip that bubbleVoiceBlockSize adds. The controls stay in the panel
    // at the top.
    panel.addRoundedRect(QRectF(rect.topLeft(), QSizeF(rect.width(), std::max(rect.height(), g.panel.height()))), 22, 22);
    p.fillPath(panel, v.controlBackground);
    QPainterPath circle;
    circle.addEllipse(g.play);
    p.fillPath(circle, v.controlBackground);
    paintPlayGlyph(p, g.play, r, v.accent);
    utils::paintVoiceWaveform(p, g.waveform, v.bars, r.progress,
                              utils::VoiceWaveformStyle{1.12, 1.15, faded(v.accent, 0.88), faded(v.accent, 0.22)});
    p.setFont(labelFont());
    p.setPen(faded(v.accent, 0.88));
    // After an error the label shows the note's full duration in place of the player's own label.
    p.drawText(g.label, Qt::AlignRight | Qt::AlignVCenter, r.error ? formatVoicePlaybackDuration(r.durationMs) : r.label);
    // The pill's rectangle stays empty when the pill is not shown, so this test is enough.
    if (!g.pill.isEmpty()) {
        QPainterPath pill;
        // Half a pixel inwards keeps the one pixel outline inside the pill's rectangle.
        pill.addRoundedRect(g.pill.adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
        p.fillPath(pill, v.controlBackground);
        p.setPen(QPen(faded(v.accent, 0.22), 1));
        // Drawing the glyph can leave the accent brush set, and drawPath would then fill the pill
        // with it.
        p.setBrush(Qt::NoBrush);
        p.drawPath(pill);
        // Must be the font bubbleVoiceGeometry measured with, or the text may not fit the pill.
        p.setFont(pillFont());
        p.setPen(faded(v.accent, r.speedPillEnabled ? 0.96 : 0.5));
        p.drawText(g.pill, Qt::AlignCenter, formatVoicePlaybackSpeed(v.speed));
    }
    p.restore();
}

QSizeF voiceSpeedMenuSize(double width) {
    // The 2 above and below are margins around the entries; five steps, for instance, give 2 + 120
    // + 2 = 124.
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
        // Compared exactly, so the current speed must be one of the step values for an entry to be
        // marked.
        const bool selected = steps[i] == current;
        QFont f;
        f.setPixelSize(11);
        f.setWeight(selected ? QFont::ExtraBold : QFont::Medium);
        p.setFont(f);
        p.setPen(style.onSurface);
        // The right side gives up 22 for the tick, which is centred 15 from the edge and reaches
        // from 10 to 20.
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

std::optional<double> voiceSpeedMenuEntryAt(const QRectF &rect, const QPointF &point) {
    if (!rect.contains(point)) return std::nullopt;
    // With the menu's top at 100, a press at y 151 gives 49 / 24 and so index 2, the third step.
    // The conversion cuts towards zero, so the top margin belongs to the first entry, while the
    // bottom margin gives an index past the end and no entry.
    const int i = int((point.y() - rect.top() - 2) / bubble_voice::kEntryHeight);
    const auto &steps = VoicePlaybackSpeed::steps();
    if (i < 0 || i >= steps.size()) return std::nullopt;
    return steps[i];
}

} // namespace kavelin::message
