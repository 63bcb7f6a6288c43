/*
 * Places the settings and the preview side by side, stacked or in a short scrolling column, and
 * provides the divider between them. arrange computes the rectangles without touching a widget;
 * layoutChildren applies them after each resize or configure. The splitter moves nothing by
 * itself: drags, keys and resets report a ratio through the callback, and the sides follow once
 * the owner passes that ratio back to OmbrevoComposerLayout::configure.
 */
#include "offer_widgets/ombrevo_composer_layout.h"

#include "offers/ombrevo_controller_state.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/text_scale.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <algorithm>
#include <cmath>

namespace kavelin::ombrevo {

OmbrevoPreviewSplitter::OmbrevoPreviewSplitter(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ombrevo-preview-splitter"));
    setFixedWidth(kWidth);
    setCursor(Qt::SplitHCursor);
    setFocusPolicy(Qt::ClickFocus);
    setToolTip(QStringLiteral("Redimensionner l’aperçu · flèches gauche/droite · double-clic ou Origine pour réinitialiser"));
    setAccessibleName(QStringLiteral("Largeur des réglages et de l’aperçu"));
    _reset = new QToolButton(this);
    _reset->setText(QStringLiteral("↺"));
    _reset->setAutoRaise(true);
    _reset->setToolTip(QStringLiteral("Réinitialiser la largeur de l’aperçu"));
    _reset->setAccessibleName(_reset->toolTip());
    _reset->setFixedSize(kWidth, kWidth);
    connect(_reset, &QToolButton::clicked, this, &OmbrevoPreviewSplitter::reset);
}

// Rounded to a whole percentage: 0.583 reads as 58.
QString OmbrevoPreviewSplitter::valueText(double ratio) {
    return QString::number(std::lround(ratio * 100)) + QStringLiteral(" % pour les réglages");
}

void OmbrevoPreviewSplitter::configure(double ratio, double minRatio, double maxRatio, int trackWidth, std::function<void(double)> onChanged) {
    _ratio = ratio;
    _min = minRatio;
    _max = maxRatio;
    // At least 1, because mouseMoveEvent divides by it.
    _track = std::max(1, trackWidth);
    _onChanged = std::move(onChanged);
    setAccessibleDescription(valueText(_ratio));
    update();
}

// Reports the value within the current limits but leaves _ratio alone; that changes only through
// configure.
void OmbrevoPreviewSplitter::change(double value) {
    if (_onChanged) _onChanged(std::clamp(value, _min, _max));
}

// The default goes out without being clamped here; arrange fits it to the limits of the current
// width.
void OmbrevoPreviewSplitter::reset() {
    if (_onChanged) _onChanged(OmbrevoPreviewLayout::kDefaultRatio);
}

void OmbrevoPreviewSplitter::mousePressEvent(QMouseEvent *event) {
    setFocus(Qt::MouseFocusReason);
    // A drag is under way exactly while _dragRatio holds a value; moves, line width and colour
    // depend on it.
    _dragRatio = _ratio;
    _dragStartX = event->position().x();
    update();
}

void OmbrevoPreviewSplitter::mouseMoveEvent(QMouseEvent *event) {
    if (!_dragRatio) return;
    const double direction = layoutDirection() == Qt::RightToLeft ? -1 : 1;
    const double dx = event->position().x() - _dragStartX;
    _dragStartX = event->position().x();
    // Each move adds only the distance since the previous one. In a left-to-right layout with a
    // 1000 px track, 20 px to the right adds 0.02, so 0.50 becomes 0.52.
    _dragRatio = std::clamp(*_dragRatio + direction * dx / _track, _min, _max);
    change(*_dragRatio);
}

void OmbrevoPreviewSplitter::mouseReleaseEvent(QMouseEvent *) {
    _dragRatio.reset();
    update();
}

// Qt delivers the second press here instead of to mousePressEvent, so a double-click starts no
// second drag.
void OmbrevoPreviewSplitter::mouseDoubleClickEvent(QMouseEvent *) { reset(); }

void OmbrevoPreviewSplitter::keyPressEvent(QKeyEvent *event) {
    const double step = event->modifiers().testFlag(Qt::ShiftModifier) ? kLargeStep : kStep;
    switch (event->key()) {
    case Qt::Key_Left: change(_ratio - step); break;
    case Qt::Key_Right: change(_ratio + step); break;
    case Qt::Key_Home: reset(); break;
    // Other keys go to the base class, which leaves them unaccepted so that a parent can handle
    // them.
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

void OmbrevoPreviewSplitter::enterEvent(QEnterEvent *) {
    _hovered = true;
    update();
}

void OmbrevoPreviewSplitter::leaveEvent(QEvent *) {
    _hovered = false;
    update();
}

// Starts 28 px below the middle, clear of the painted grip, which ends 16 px below it.
void OmbrevoPreviewSplitter::resizeEvent(QResizeEvent *) { _reset->move(0, height() / 2 + 28); }

void OmbrevoPreviewSplitter::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const theme::KavelinTheme look = theme::kavelinThemeOf(this);
    const bool strong = _hovered || hasFocus() || _dragRatio;
    QColor line = strong ? look.scheme.primary : look.scheme.outlineVariant;
    if (_dragRatio) line = line.darker(120);
    // The line thickens with use: 1 at rest, 2 under the pointer, 2.5 with focus, 3 while dragged.
    p.setPen(QPen(line, _dragRatio ? 3 : (hasFocus() ? 2.5 : (strong ? 2 : 1))));
    p.drawLine(QPointF(width() / 2.0, 8), QPointF(width() / 2.0, height() - 8));
    if (strong) {
        p.setBrush(line);
        p.setPen(Qt::NoPen);
        const QRectF grip(width() / 2.0 - 4, height() / 2.0 - 16, 8, 32);
        p.drawRoundedRect(grip, 4, 4);
    }
}

OmbrevoComposerLayout::Arrangement OmbrevoComposerLayout::arrange(QSize box, double textScale, bool previewVisible, double splitRatio) {
    Arrangement a;
    const int w = box.width(), h = box.height();
    if (!previewVisible) {
        a.configuration = QRect(0, 0, w, h);
        return a;
    }
    // Larger text needs wider sides, up to a factor of 1.5: the minimum widths grow from 350 and
    // 320 to 525 and 480.
    const double s = std::clamp(textScale, 1.0, 1.5);
    const double editorMin = 350 * s, previewMin = 320 * s;
    if (w >= 1100 && w - OmbrevoPreviewSplitter::kWidth >= editorMin + previewMin && h >= 300) {
        a.form = Form::sideBySide;
        a.track = w - OmbrevoPreviewSplitter::kWidth;
        // At scale 1 a 1200 px track gives limits of about 0.292 (350 / 1200) and 0.733 (1 - 320 /
        // 1200). The width test above keeps lower at or below upper, which std::clamp requires.
        a.lower = std::max(0.25, editorMin / a.track);
        a.upper = std::min(0.75, 1 - previewMin / a.track);
        a.ratio = std::clamp(OmbrevoPreviewLayout::normalize(Json(splitRatio)), a.lower, a.upper);
        const int left = int(std::round(a.track * a.ratio));
        a.configuration = QRect(0, 0, left, h);
        a.divider = QRect(left, 0, OmbrevoPreviewSplitter::kWidth, h);
        a.preview = QRect(left + OmbrevoPreviewSplitter::kWidth, 0, w - left - OmbrevoPreviewSplitter::kWidth, h);
        return a;
    }
    if (h >= 300) {
        a.form = Form::stacked;
        // An 8 px gap separates the two. A height of 608 leaves 600 to share: 333 for the
        // settings, then the preview from 341 with the remaining 267.
        const int shared = h - 8;
        const int top = shared * 5 / 9;
        a.configuration = QRect(0, 0, w, top);
        a.preview = QRect(0, top + 8, w, shared - top);
        return a;
    }
    // Fixed heights, 260 + 8 + 240 = 508, exceed a box under 300 px high, hence the scroll area.
    a.form = Form::shortScroll;
    a.configuration = QRect(0, 0, w, 260);
    a.preview = QRect(0, 268, w, 240);
    return a;
}

OmbrevoComposerLayout::OmbrevoComposerLayout(QWidget *configuration, QWidget *preview, QWidget *parent)
    : QWidget(parent), _configuration(configuration), _preview(preview) {
    _short = new QScrollArea(this);
    _short->setObjectName(QStringLiteral("ombrevo-short-workbench"));
    _short->setFrameShape(QFrame::NoFrame);
    _shortColumn = new QWidget;
    _short->setWidget(_shortColumn);
    _short->hide();
    configuration->setParent(this);
    preview->setParent(this);
    _splitter = new OmbrevoPreviewSplitter(this);
}

void OmbrevoComposerLayout::configure(bool previewVisible, double splitRatio, std::function<void(double)> onSplitRatioChanged) {
    _previewVisible = previewVisible;
    _splitRatio = splitRatio;
    _onChanged = std::move(onSplitRatioChanged);
    layoutChildren();
}

void OmbrevoComposerLayout::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

void OmbrevoComposerLayout::layoutChildren() {
    if (!_configuration || !_preview) return;
    _arrangement = arrange(size(), ui::TextScale::instance().factor(), _previewVisible, _splitRatio);
    const Arrangement &a = _arrangement;
    // The sides move between this widget and the short column; they are never rebuilt.
    QWidget *host = a.form == Form::shortScroll ? _shortColumn : this;
    // Reparented only when the host changes, since setParent hides a widget; the calls below make
    // the sides visible again.
    if (_configuration->parentWidget() != host) _configuration->setParent(host);
    if (_preview->parentWidget() != host) _preview->setParent(host);
    _short->setVisible(a.form == Form::shortScroll);
    if (a.form == Form::shortScroll) {
        _short->setGeometry(rect());
        // The scroll area does not resize its widget, so the column is sized by hand.
        // QRect::bottom is the last row inside, 507 here, and the 1 makes it a height of 508.
        _shortColumn->resize(width() - 2, a.preview.bottom() + 1);
    }
    _configuration->setGeometry(a.configuration);
    _configuration->show();
    _preview->setVisible(a.form != Form::editorOnly);
    _preview->setGeometry(a.preview);
    _splitter->setVisible(a.form == Form::sideBySide);
    if (a.form == Form::sideBySide) {
        _splitter->setGeometry(a.divider);
        _splitter->configure(a.ratio, a.lower, a.upper, a.track, _onChanged);
        // A side that has just been reparented is stacked above its siblings, so the divider is
        // brought back on top.
        _splitter->raise();
    }
}

} // namespace kavelin::ombrevo
