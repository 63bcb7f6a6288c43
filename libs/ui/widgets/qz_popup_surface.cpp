/*
 * Paints a popup in layers: a shadow outside the rounded box, a blurred copy of what lies below,
 * the translucent surface colour and a thin border. The backdrop is never grabbed while painting:
 * showing, moving, resizing or a new blur only sets _backdropPending, the next paint queues
 * refreshBackdrop, and that asks for another paint with the new image. The surface colour is
 * resolved from the theme unless one is set, and its lightness decides the border, the shadow and
 * the theme handed to the child.
 */
#include "widgets/qz_popup_surface.h"

#include "theme/kavelin_theme_scope.h"
#include "ui/snapshot_blur.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace kavelin::widgets {

using namespace kavelin::ui;

namespace {
constexpr int shadowBlur = 26;
constexpr int shadowOffsetY = 14;

QColor rgb(quint32 value, double opacity = 1.0) {
    return colors::withOpacity(QColor::fromRgb(value), opacity);
}
} // namespace

QzPopupSurface::QzPopupSurface(QWidget *child, QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setChild(child);
}

QMargins QzPopupSurface::shadowMargins() {
    // With blur 26 and offset 14 this gives 26 at each side, 19 on top and 40 below, so the
    // surface starts at (26, 19) inside the widget.
    return {shadowBlur, shadowBlur - shadowOffsetY / 2, shadowBlur, shadowBlur + shadowOffsetY};
}

void QzPopupSurface::setChild(QWidget *child) {
    // Without this return, setting the same child again would schedule it for deletion while it is
    // still in use.
    if (_child == child) return;
    if (_child) _child->deleteLater();
    _child = child;
    if (_child) {
        _child->setParent(this);
        applyContentTheme();
        // setParent hides a widget, even one that was visible, so it has to be shown again.
        _child->show();
    }
    layoutChild();
    updateGeometry();
}

void QzPopupSurface::setPadding(QMargins padding) {
    _padding = padding;
    layoutChild();
    updateGeometry();
}

void QzPopupSurface::setMaxWidth(std::optional<int> width) {
    // The limits act only through sizeHint; a size given to the widget directly is not clamped.
    _maxWidth = width;
    updateGeometry();
}

void QzPopupSurface::setMaxHeight(std::optional<int> height) {
    _maxHeight = height;
    updateGeometry();
}

void QzPopupSurface::setRadius(int radius) {
    _radius = radius;
    update();
}

void QzPopupSurface::setBlurSigma(double sigma) {
    _blurSigma = sigma;
    _backdropPending = true;
    update();
}

void QzPopupSurface::setSurfaceColor(std::optional<QColor> color) {
    _surface = color;
    applyContentTheme();
    update();
}

void QzPopupSurface::setBorderColor(std::optional<QColor> color) {
    _border = color;
    update();
}

void QzPopupSurface::setShadowColor(std::optional<QColor> color) {
    _shadow = color;
    // An invalid size never equals the widget's size, so the next paint builds the shadow again in
    // the new colour.
    _shadowCacheSize = {};
    update();
}

QColor QzPopupSurface::resolveSurfaceColor(const QWidget *widget, std::optional<QColor> surfaceColor) {
    if (surfaceColor) return *surfaceColor;
    const KavelinTheme theme = kavelinThemeOf(widget);
    const auto &s = theme.scheme;
    if (!theme.isDark()) {
        const QColor base = s.surfaceContainerHighest.isValid() ? s.surfaceContainerHighest : s.surface;
        const QColor paper = QColor::fromRgb(0xF8FAFC);
        // A fully transparent base is left out, because giving it an opacity of 0.35 would bring
        // out whatever colour its zero alpha hides.
        QColor result = base.alpha() == 0 ? paper : colors::blend(colors::withOpacity(base, 0.35), paper);
        return colors::withOpacity(result, 0.94);
    }
    // The alpha test keeps a transparent black, such as an unset colour, from counting as a pure
    // black theme.
    const auto pureBlack = [](const QColor &c) { return c.red() == 0 && c.green() == 0 && c.blue() == 0 && c.alpha() == 255; };
    if (pureBlack(s.surface) || pureBlack(theme.scaffold)) return rgb(0x07080A, 0.88);
    return rgb(0x252A30, 0.84);
}

bool QzPopupSurface::isLightSurface(const QColor &color) {
    return colors::relativeLuminance(color) > 0.5;
}

KavelinTheme QzPopupSurface::themeOf(const QWidget *widget, const QColor &color) {
    // Starts from the theme at the widget and replaces only what depends on the surface, so a
    // white popup inside a dark theme still gets dark text.
    KavelinTheme theme = kavelinThemeOf(widget);
    const bool light = isLightSurface(color);
    theme.scheme.dark = !light;
    theme.scheme.surface = color;
    theme.scheme.onSurface = light ? rgb(0x0F172A) : QColor(Qt::white);
    theme.scheme.onSurfaceVariant = light ? rgb(0x1F2937, 0.7) : colors::withOpacity(Qt::white, 0.7);
    theme.divider = light ? colors::withOpacity(Qt::black, 0.06) : colors::withOpacity(Qt::white, 0.12);
    return theme;
}

void QzPopupSurface::applyContentTheme() {
    if (!_child) return;
    // The colour and theme are resolved at the surface, not at the child, so the theme set here
    // earlier is not fed back into the next one.
    local_theme::set(_child, themeOf(this, resolveSurfaceColor(this, _surface)));
}

QRect QzPopupSurface::surfaceRect() const {
    return rect().marginsRemoved(shadowMargins());
}

QSize QzPopupSurface::sizeHint() const {
    QSize content = _child ? _child->sizeHint() : QSize(0, 0);
    if (_child && _child->hasHeightForWidth() && _maxWidth) {
        // The cap covers the padding too: with a maximum of 300 and padding of 12 on each side the
        // content gets at most 276, and its height is asked for that width. Padding brings it back
        // to 300 and the shadow margins make the widget 352 wide.
        const int w = std::min(content.width(), *_maxWidth - _padding.left() - _padding.right());
        content = QSize(w, _child->heightForWidth(w));
    }
    QSize surface = content.grownBy(_padding);
    if (_maxWidth) surface.setWidth(std::min(surface.width(), *_maxWidth));
    if (_maxHeight) surface.setHeight(std::min(surface.height(), *_maxHeight));
    return surface.grownBy(shadowMargins());
}

void QzPopupSurface::layoutChild() {
    if (_child) _child->setGeometry(surfaceRect().marginsRemoved(_padding));
}

void QzPopupSurface::refreshBackdrop() {
    _backdropPending = false;
    const QRect surface = surfaceRect();
    if (_blurSigma <= 0 || surface.isEmpty() || !isVisible()) {
        // A backdrop kept from an earlier opening would show stale content, so it is dropped.
        _backdrop = {};
        return;
    }
    const QImage below = snapshot_blur::snapshotBelow(this);
    const qreal dpr = below.devicePixelRatio();
    // The rectangle is in logical pixels and the image in device pixels: at a ratio of 2 a surface
    // at (26, 19) is cut from (52, 38). The ratio is then set on the piece so that it draws at its
    // logical size.
    QImage area = below.copy(QRect(surface.topLeft() * dpr, surface.size() * dpr));
    area.setDevicePixelRatio(dpr);
    _backdrop = snapshot_blur::blur(area, _blurSigma);
    update();
}

void QzPopupSurface::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The theme around the popup may have changed while it was hidden.
    applyContentTheme();
    _backdropPending = true;
}

void QzPopupSurface::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    layoutChild();
    _backdropPending = true;
}

bool QzPopupSurface::event(QEvent *event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) applyContentTheme();
    // A change of look repaints the page below too: the blurred copy of it is taken again.
    if (event->type() == QEvent::PaletteChange) _backdropPending = true;
    if (event->type() == QEvent::Move) _backdropPending = true;
    return QWidget::event(event);
}

void QzPopupSurface::paintEvent(QPaintEvent *) {
    // The snapshot is taken outside of painting, once per opening, move or resize.
    if (_backdropPending && _blurSigma > 0) {
        // Cleared before queuing, so further paints ahead of the timer do not queue more
        // snapshots. The zero timer fires from the event loop after this paint, and having this
        // widget as its context cancels it if the widget is destroyed first.
        _backdropPending = false;
        QTimer::singleShot(0, this, &QzPopupSurface::refreshBackdrop);
    }
    const QColor surface = resolveSurfaceColor(this, _surface);
    const bool light = isLightSurface(surface);
    const QColor border = _border.value_or(light ? colors::withOpacity(Qt::black, 0.06) : colors::withOpacity(Qt::white, 0.1));
    const QColor shadow = _shadow.value_or(colors::withOpacity(Qt::black, light ? 0.12 : 0.32));
    const QRect box = surfaceRect();

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The shadow is blurred once per size and colour and cached.
    if (_shadowCacheSize != size() || _shadowCache.isNull()) {
        const qreal dpr = devicePixelRatioF();
        QImage shape(size() * dpr, QImage::Format_ARGB32_Premultiplied);
        shape.setDevicePixelRatio(dpr);
        shape.fill(Qt::transparent);
        QPainter sp(&shape);
        sp.setRenderHint(QPainter::Antialiasing);
        sp.setPen(Qt::NoPen);
        sp.setBrush(shadow);
        // The shape is drawn 14 lower than the box and then blurred with a sigma of 13, half the
        // shadow's blur.
        sp.drawRoundedRect(QRectF(box.translated(0, shadowOffsetY)), _radius, _radius);
        sp.end();
        _shadowCache = snapshot_blur::blur(shape, shadowBlur / 2.0);
        _shadowCacheSize = size();
    }
    QPainterPath clip;
    // The half-pixel inset puts the one pixel wide border on whole pixels instead of across two.
    clip.addRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), _radius, _radius);
    {
        QPainterPath outside;
        outside.addRect(rect());
        p.save();
        // The surface is translucent, so a shadow painted under it would show through and darken
        // it; only the area outside the box receives it.
        p.setClipPath(outside.subtracted(clip));
        p.drawImage(0, 0, _shadowCache);
        p.restore();
    }
    p.save();
    p.setClipPath(clip);
    if (!_backdrop.isNull()) p.drawImage(box.topLeft(), _backdrop);
    p.fillPath(clip, surface);
    p.restore();
    p.setPen(QPen(border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(clip);
}

} // namespace kavelin::widgets
