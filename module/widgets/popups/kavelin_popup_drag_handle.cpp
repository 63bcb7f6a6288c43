/*
 * Draws the panel that sits above a popup and turns mouse input into two callbacks: pointer
 * movement on the move area becomes deltas for _onMove, a click on the reset button calls
 * _onReset. The panel knows nothing of the popup's position; its owner applies the deltas and sets
 * the panel's geometry, compact state and reset button. layoutParts() splits the width between the
 * two parts whenever one of these changes.
 */
#include "popups/kavelin_popup_drag_handle.h"

#include "theme/kavelin_theme_scope.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace kavelin::message {

using namespace kavelin::theme;

// The part of the handle that answers drags anywhere on it.
class KavelinPopupMoveArea final : public QWidget {
public:
    // Lies outside the unnamed namespace because the panel's friend declaration names it in
    // kavelin::message; that friendship gives it access to _onMove.
    explicit KavelinPopupMoveArea(KavelinPopupDragHandle *handle) : QWidget(handle), _handle(handle) {
        setObjectName(QStringLiteral("kavelin-popup-drag-handle"));
        setCursor(Qt::SizeAllCursor);
        setAccessibleName(QStringLiteral("Déplacer"));
    }

protected:
    void mousePressEvent(QMouseEvent *event) override {
        // Other buttons go to the base class, which ignores the press and so lets it pass on to
        // the parent.
        if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
        _dragging = true;
        _last = event->globalPosition();
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent *event) override {
        if (!_dragging) return QWidget::mouseMoveEvent(event);
        // Global coordinates are needed because the handle travels with the popup: after a step of
        // 10 px the pointer is back at the same local position, and local deltas would come out
        // wrong.
        const QPointF now = event->globalPosition();
        const QPointF delta = now - _last;
        // Moves on even when the popup is held at the window's edge, so after 50 px too far, 10 px
        // back already moves the popup by 10.
        _last = now;
        if (_handle->_onMove && !delta.isNull()) _handle->_onMove(delta);
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent *event) override {
        _dragging = false;
        event->accept();
    }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const KavelinTheme theme = kavelinThemeOf(this);
        const QColor ink = theme.scheme.onSurface;
        // The drag-indicator icon: two columns of three dots in an 18 px box.
        const QRectF icon(0, (height() - 18) / 2.0, 18, 18);
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        for (int col = 0; col < 2; ++col)
            for (int row = 0; row < 3; ++row)
                p.drawEllipse(QPointF(icon.left() + 6.5 + col * 5, icon.top() + 4 + row * 5), 1.6, 1.6);
        // The compact form shows just the dots; the label would start at x 22, right of the icon.
        if (_handle->isCompact()) return;
        QFont font = theme.font(KavelinTextRole::labelMedium);
        font.setPixelSize(12);
        p.setFont(font);
        p.setPen(ink);
        const QRectF label(22, 0, width() - 22, height());
        p.drawText(label, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(font).elidedText(QStringLiteral("Déplacer"), Qt::ElideRight, int(label.width())));
    }

private:
    KavelinPopupDragHandle *_handle;
    bool _dragging = false;
    QPointF _last;
};

namespace {

class PopupResetButton final : public QToolButton {
public:
    explicit PopupResetButton(QWidget *parent) : QToolButton(parent) {
        setObjectName(QStringLiteral("kavelin-popup-reset"));
        setToolTip(QStringLiteral("Recentrer la fenêtre"));
        setAccessibleName(QStringLiteral("Recentrer la fenêtre"));
        setCursor(Qt::PointingHandCursor);
        setFixedSize(30, 30);
        // Qt repaints an auto-raise tool button when the pointer enters or leaves, which the hover
        // tint in paintEvent() relies on.
        setAutoRaise(true);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor ink = kavelinThemeOf(this).scheme.onSurface;
        if (underMouse()) p.fillRect(rect(), QColor(ink.red(), ink.green(), ink.blue(), 24));
        // A centre-focus icon of 17 px: four corner brackets and a dot.
        const QRectF box(6.5, 6.5, 17, 17);
        QPen pen(ink, 1.6);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // Length of a bracket's arms: the top left one runs from (6.5, 11.5) over the corner (6.5,
        // 6.5) to (11.5, 6.5).
        const double k = 5;
        p.drawPolyline(QPolygonF({box.topLeft() + QPointF(0, k), box.topLeft(), box.topLeft() + QPointF(k, 0)}));
        p.drawPolyline(QPolygonF({box.topRight() + QPointF(-k, 0), box.topRight(), box.topRight() + QPointF(0, k)}));
        p.drawPolyline(
            QPolygonF({box.bottomLeft() + QPointF(0, -k), box.bottomLeft(), box.bottomLeft() + QPointF(k, 0)}));
        p.drawPolyline(
            QPolygonF({box.bottomRight() + QPointF(-k, 0), box.bottomRight(), box.bottomRight() + QPointF(0, -k)}));
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawEllipse(box.center(), 2.4, 2.4);
    }
};

} // namespace

// Either callback may be empty; both are tested before each call.
KavelinPopupDragHandle::KavelinPopupDragHandle(std::function<void(QPointF)> onMove, std::function<void()> onReset,
                                               QWidget *parent)
    : QWidget(parent), _onMove(std::move(onMove)), _onReset(std::move(onReset)) {
    setObjectName(QStringLiteral("kavelin-popup-drag-handle-panel"));
    setAttribute(Qt::WA_TranslucentBackground);
    _moveArea = new KavelinPopupMoveArea(this);
    _reset = new PopupResetButton(this);
    connect(_reset, &QToolButton::clicked, this, [this]() {
        if (_onReset) _onReset();
    });
    layoutParts();
}

void KavelinPopupDragHandle::setCompact(bool compact) {
    // The owner sets this on every drag step, so an unchanged value costs no layout or repaint.
    if (_compact == compact) return;
    _compact = compact;
    _moveArea->setAccessibleName(QStringLiteral("Déplacer"));
    layoutParts();
    // The label appears and vanishes in the paint code alone, so a repaint is due even if no part
    // changes its size.
    update();
}

void KavelinPopupDragHandle::setShowReset(bool show) {
    if (_showReset == show) return;
    _showReset = show;
    layoutParts();
}

void KavelinPopupDragHandle::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    layoutParts();
}

// A full panel 148 px wide has its inner part from 10 to 137: the button takes 108 to 137 and the
// move area 10 to 107. A compact one 60 px wide leaves 6 to 23 beside the button, just the 18 px
// of the dots.
void KavelinPopupDragHandle::layoutParts() {
    const int side = _compact ? 6 : 10;
    const QRect inner = rect().adjusted(side, 0, -side, 0);
    int moveRight = inner.right();
    _reset->setVisible(_showReset);
    if (_showReset) {
        _reset->move(inner.right() - 29, (height() - 30) / 2);
        moveRight = inner.right() - 30;
    }
    // The max keeps the rectangle from turning inside out when the panel is narrower than its
    // margins and button.
    _moveArea->setGeometry(QRect(QPoint(inner.left(), 0), QPoint(std::max(inner.left(), moveRight), height() - 1)));
}

void KavelinPopupDragHandle::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // At a height of 30 px the radius exceeds half the height, so the ends come out fully round.
    path.addRoundedRect(QRectF(rect()), 16, 16);
    p.fillPath(path, colors::withOpacity(kavelinThemeOf(this).scheme.surface, 0.75));
}

} // namespace kavelin::message
