/*
 * Measures and paints a row made of a crossed-out speaker and one line of text, for a recorded
 * note that cannot be played. The width function and the painter use the same icon size, gap and
 * font choice, so the measured width fits the drawing only when both get the same theme and
 * `compact` value.
 */
#include "voice_recorder/recorder_review_unavailable.h"

#include <QFontMetricsF>

namespace kavelin::message {

namespace recorder_review_unavailable {

constexpr double kIcon = 22;
constexpr double kGap = 8;

QFont textFont(const theme::KavelinTheme &theme, bool compact) {
    return theme.font(compact ? theme::KavelinTextRole::labelSmall : theme::KavelinTextRole::labelMedium);
}

// A speaker with a cross, in a box of `size`.
void paintVolumeOffIcon(QPainter &p, const QRectF &box, const QColor &color) {
    // The points below lie on a grid of 22 units, scaled by the width alone, so the box should be
    // square. In a box 11 wide, u is 0.5 and the point (12, 18.5) lands 6 right of and 9.25 below
    // the corner.
    const double u = box.width() / 22.0;
    const QPointF o = box.topLeft();
    const auto at = [&](double x, double y) { return o + QPointF(x * u, y * u); };
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPolygon(QPolygonF{at(3, 8), at(7, 8), at(12, 3.5), at(12, 18.5), at(7, 14), at(3, 14)});
    p.setPen(QPen(color, 1.8 * u, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(at(15, 8), at(20, 14));
    p.drawLine(at(20, 8), at(15, 14));
}

} // namespace recorder_review_unavailable

namespace rru = recorder_review_unavailable;

double recorderReviewUnavailableWidth(const theme::KavelinTheme &theme, bool compact) {
    return rru::kIcon + rru::kGap + QFontMetricsF(rru::textFont(theme, compact)).horizontalAdvance(kRecorderReviewUnavailableText);
}

void paintRecorderReviewUnavailable(QPainter &p, const QRectF &area, const QColor &color, const theme::KavelinTheme &theme,
                                    bool compact) {
    p.save();
    p.setClipRect(area);
    const double mid = area.center().y();
    rru::paintVolumeOffIcon(p, QRectF(area.left(), mid - rru::kIcon / 2, rru::kIcon, rru::kIcon), color);
    p.setFont(rru::textFont(theme, compact));
    p.setPen(color);
    const double textLeft = area.left() + rru::kIcon + rru::kGap;
    // An area 20 wide puts textLeft 10 past its right edge; the text width then becomes 0 instead
    // of -10, and the clip cuts the icon.
    p.drawText(QRectF(textLeft, area.top(), std::max(0.0, area.right() - textLeft), area.height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, kRecorderReviewUnavailableText);
    p.restore();
}

} // namespace kavelin::message
