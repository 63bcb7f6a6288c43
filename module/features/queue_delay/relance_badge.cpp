/*
 * Paints a short text in a pill of a single colour: the text in the colour itself, the background
 * and border in fainter versions of it. The size hint adds the padding to the measured text, and
 * the fixed size policy keeps layouts from stretching the pill.
 */
#include "queue_delay/relance_badge.h"

#include <QFontMetrics>
#include <QPainter>

namespace kavelin::relance {

namespace relance_badge {

constexpr int kPaddingX = 10;
constexpr int kPaddingY = 4;

// Scales the alpha the colour already has: at 0.5, an opacity of 0.12 gives 0.06.
QColor faded(QColor color, double opacity) {
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

} // namespace relance_badge

RelanceBadge::RelanceBadge(QString label, QColor color, QWidget *parent)
    : QWidget(parent), _label(std::move(label)), _color(std::move(color)) {
    setObjectName(QStringLiteral("kavelin.relanceBadge"));
    QFont badgeFont = font();
    badgeFont.setPointSizeF(12);
    badgeFont.setBold(true);
    setFont(badgeFont);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(_label);
}

QColor RelanceBadge::backgroundColor() const { return relance_badge::faded(_color, 0.12); }
QColor RelanceBadge::borderColor() const { return relance_badge::faded(_color, 0.22); }

QSize RelanceBadge::sizeHint() const {
    // Measures with the bold font set in the constructor, the one the text is painted in.
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(_label) + 2 * relance_badge::kPaddingX, metrics.height() + 2 * relance_badge::kPaddingY};
}

void RelanceBadge::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Half the height gives full round ends: a badge 24 high has a 23 px box and a radius of 11.5.
    const double radius = box.height() / 2;
    p.setPen(QPen(borderColor(), 1));
    p.setBrush(backgroundColor());
    p.drawRoundedRect(box, radius, radius);
    p.setPen(_color);
    p.drawText(rect(), Qt::AlignCenter, _label);
}

} // namespace kavelin::relance
