/*
 * Draws the entries of a bubble's pointer menu and places the popup surface that holds them. The
 * frame resolves its surface colour on construction, setColumn then creates the surface, and each
 * resize measures and positions it within the frame. Until setColumn has run, a resize does
 * nothing.
 */
#include "bubbles/bubble_menu_frame.h"

#include "theme/kavelin_theme_tokens.h"
#include "widgets/qz_popup_surface.h"

#include <QPainter>
#include <algorithm>

namespace kavelin::message {

using namespace kavelin::theme;
using namespace kavelin::widgets;

BubbleMenuEntryBase::BubbleMenuEntryBase(const QString &label, const QFont &font, QColor ink, int height, int hoverInset)
    : _ink(ink), _hoverInset(hoverInset) {
    setText(label);
    setFont(font);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(height);
}

QSize BubbleMenuEntryBase::sizeHint() const {
    // Left inset, glyph, gap, label, right inset. The first three make the 38 px at which
    // paintEvent starts the label, and all but the label make the 50 px it subtracts from the
    // width, so these numbers must change together.
    return {12 + 18 + 8 + QFontMetrics(font()).horizontalAdvance(text()) + 12, height()};
}

void BubbleMenuEntryBase::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) p.fillRect(rect().adjusted(0, _hoverInset, 0, -_hoverInset), colors::withOpacity(_ink, 0.08));
    p.save();
    paintGlyph(p, QRectF(12, (height() - 18) / 2.0, 18, 18));
    p.restore();
    p.setPen(_ink);
    p.drawText(QRectF(38, _hoverInset, width() - 50, height() - 2 * _hoverInset), Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(font()).elidedText(text(), Qt::ElideRight, width() - 50));
}

BubblePointerMenuFrame::BubblePointerMenuFrame(const QWidget *context, QPoint position, Placement placement)
    : _position(position), _placement(placement), _surfaceColor(QzPopupSurface::resolveSurfaceColor(context)) {}

bool BubblePointerMenuFrame::lightSurface() const { return colors::relativeLuminance(_surfaceColor) > 0.5; }

void BubblePointerMenuFrame::setColumn(QWidget *column) {
    const bool light = lightSurface();
    _surface = new QzPopupSurface(column, this);
    _surface->setPadding(QMargins(0, 4, 0, 4));
    _surface->setRadius(_placement.radius);
    _surface->setSurfaceColor(_surfaceColor);
    _surface->setBorderColor(light ? QColor(0, 0, 0, 15) : QColor(255, 255, 255, 20));
    _surface->setShadowColor(light ? QColor(0, 0, 0, 31) : QColor(0, 0, 0, 82));
}

void BubblePointerMenuFrame::resizeEvent(QResizeEvent *) {
    if (!_surface) return;
    const QMargins shadow = QzPopupSurface::shadowMargins();
    const QSize hint = _surface->sizeHint();
    // The limits apply to the visible panel, without its shadow. With 20 px of shadow on each
    // side, a hint of 340 gives 300, is cut to a maxWidth of 260, and makes a widget 300 wide.
    const int inner = std::clamp(hint.width() - shadow.left() - shadow.right(), _placement.minWidth, _placement.maxWidth);
    const QSize size(inner + shadow.left() + shadow.right(), hint.height());
    const QPoint local = _placement.globalPosition ? mapFromGlobal(_position) : _position;
    // The widget includes the shadow, so it is shifted by the margins to bring the visible corner
    // to the pointer.
    QPoint topLeft(local.x() - shadow.left(), local.y() - _placement.lift - shadow.top());
    // The shadow may hang over the window's edge but the panel may not. The inner std::max keeps
    // the bounds in order when the window is smaller than the panel, as std::clamp requires; the
    // left and top edges then win.
    topLeft.setX(std::clamp(topLeft.x(), -shadow.left(), std::max(-shadow.left(), width() - size.width() + shadow.right())));
    topLeft.setY(std::clamp(topLeft.y(), -shadow.top(), std::max(-shadow.top(), height() - size.height() + shadow.bottom())));
    _surface->setGeometry(QRect(topLeft, size));
}

} // namespace kavelin::message
