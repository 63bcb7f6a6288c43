/*
 * Paints two composer widgets by hand: a rounded input surface that holds the row's content in a
 * horizontal layout, and a fixed-height chip announcing waiting media. Setters store a value and
 * ask for a repaint, and the look is worked out again in each paint. Presses are answered through
 * stored callbacks, either of which may be empty. The chip's drawing and its hit test share one
 * delete rectangle, so they stay aligned at whatever width the layout gives.
 */
#include "composer/chat_composer_input_surface.h"

#include "composer/composer_icons.h"
#include "theme/kavelin_theme_scope.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace kavelin::message {

using namespace kavelin::theme;

ChatComposerInputSurface::ChatComposerInputSurface(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chat_composer_input_surface"));
    setMinimumHeight(56);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(0);
}

// Appends to the row and leaves earlier content in place. The cast holds because the constructor
// installs a QHBoxLayout.
void ChatComposerInputSurface::setContent(QWidget *content) {
    auto *box = static_cast<QHBoxLayout *>(layout());
    box->addWidget(content);
}

void ChatComposerInputSurface::setColors(QColor fill, QColor border) {
    _fill = fill;
    _border = border;
    update();
}

void ChatComposerInputSurface::setRadius(double radius) {
    // 28 is the floor, half of the minimum height, so a smaller request still gives a pill at 56
    // high.
    _radius = qMax(radius, 28.0);
    update();
}

void ChatComposerInputSurface::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool focused = _focusWatched && _focusWatched->hasFocus();
    const double borderWidth = focused ? 1.6 : 1.0;
    // A stroke is centred on its path, so insetting by half its width keeps the border from being
    // clipped at the widget's edge.
    const QRectF r = QRectF(rect()).adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2, -borderWidth / 2);
    // Limits the corners to a half circle: at 56 high and unfocused, r is 55 high and the radius
    // becomes 27.5.
    const double radius = qMin(_radius, r.height() / 2);
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, _fill);
    p.setPen(QPen(_border, borderWidth));
    p.drawPath(path);
}

void ChatComposerInputSurface::mousePressEvent(QMouseEvent *event) {
    if (_tap) _tap();
    QWidget::mousePressEvent(event);
}

PendingMediaChip::PendingMediaChip(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chat_composer_media_chip"));
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void PendingMediaChip::setMedia(int count, const QString &firstType) {
    _label = QString::number(count) + QStringLiteral(" media ready");
    _image = firstType == QLatin1String("image");
    setAccessibleName(_label);
    updateGeometry();
    update();
}

QSize PendingMediaChip::sizeHint() const {
    const QFontMetrics metrics(kavelinThemeOf(this).font(KavelinTextRole::labelLarge));
    // The sum adds 76 to the text width. A 100-wide label gives 176: text from 38 to 144, delete
    // box from 148 to 168.
    return {metrics.horizontalAdvance(_label) + 12 + 20 + 8 + 8 + 20 + 8, 32};
}

QRectF PendingMediaChip::deleteBox() const { return QRectF(width() - 28, 6, 20, 20); }

void PendingMediaChip::paintEvent(QPaintEvent *) {
    const KavelinTheme theme = kavelinThemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(theme.scheme.outlineVariant, 1));
    p.setBrush(theme.scheme.surfaceContainerHigh);
    p.drawRoundedRect(r, 8, 8);
    composer_icons::paint(p, QRectF(10, 6, 20, 20), _image ? ComposerIcon::image : ComposerIcon::file, theme.scheme.primary);
    p.setFont(theme.font(KavelinTextRole::labelLarge));
    p.setPen(theme.scheme.onSurface);
    p.drawText(QRectF(38, 0, width() - 38 - 32, height()), Qt::AlignVCenter | Qt::AlignLeft, _label);
    composer_icons::paint(p, deleteBox(), ComposerIcon::close, theme.scheme.onSurfaceVariant);
}

void PendingMediaChip::mousePressEvent(QMouseEvent *event) {
    // The target is 4 larger on each side than the drawn cross, 28 x 28. The base handler is not
    // called, so the press stays accepted and does not travel on to the parent.
    if (deleteBox().adjusted(-4, -4, 4, 4).contains(event->position()) && _delete) _delete();
}

} // namespace kavelin::message
