#include "queue_delay/queue_delay_glass_frame.h"

#include "theme/kavelin_theme_scope.h"
#include "ui/snapshot_blur.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace kavelin::relance {

namespace glass_frame {

QRectF panelOf(const QWidget *widget) { return QRectF(widget->rect()).adjusted(3, 3, -3, -3); }

void paintShadow(QPainter &p, const theme::KavelinTheme &look, const QRectF &box, int radius) {
    for (int i = 3; i >= 1; --i) {
        QColor shade = look.scheme.shadow.isValid() ? look.scheme.shadow : QColor(Qt::black);
        shade.setAlphaF(0.05 * i);
        p.setPen(QPen(shade, i * 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, radius, radius);
    }
}

void paintSurface(QPainter &p, const theme::KavelinTheme &look, const QRectF &box, int radius, double opacity) {
    QColor surface = look.scheme.surface;
    surface.setAlphaF(opacity);
    QColor outline = look.scheme.outlineVariant.isValid() ? look.scheme.outlineVariant : look.scheme.outline;
    outline.setAlphaF(0.6);
    p.setPen(QPen(outline, 1));
    p.setBrush(surface);
    p.drawRoundedRect(box, radius, radius);
}

} // namespace glass_frame

QueueDelayGlassFrame::QueueDelayGlassFrame(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin.queueDelayGlassFrame"));
}

void QueueDelayGlassFrame::setRadius(int radius) {
    _radius = radius;
    update();
}

void QueueDelayGlassFrame::setSurfaceOpacity(double opacity) {
    _surfaceOpacity = opacity;
    update();
}

void QueueDelayGlassFrame::setBackdropWindow(QWidget *below) {
    _below = below;
    _pending = true;
    update();
}

QImage QueueDelayGlassFrame::pictureBelow() const {
    if (!_below) return ui::snapshot_blur::snapshotBelow(this);
    const qreal dpr = devicePixelRatioF();
    QImage image(size() * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    const QRect area(_below->mapFromGlobal(mapToGlobal(QPoint(0, 0))), size());
    const QRect shown = area.intersected(_below->rect());
    if (!shown.isEmpty()) {
        QPainter painter(&image);
        _below->render(&painter, shown.topLeft() - area.topLeft(), QRegion(shown), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    }
    return image;
}

void QueueDelayGlassFrame::refreshBackdrop() {
    _pending = false;
    if (!isVisible() || size().isEmpty() || (window() == this && !_below)) {
        _backdrop = {};
        return;
    }
    _backdropOrigin = mapTo(window(), QPoint(0, 0));
    _backdrop = ui::snapshot_blur::blur(pictureBelow(), kBlurSigma);
    update();
}

void QueueDelayGlassFrame::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    _pending = true;
}

void QueueDelayGlassFrame::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    _pending = true;
}

void QueueDelayGlassFrame::paintEvent(QPaintEvent *) {
    // A drag moves the popup that holds the frame, not the frame within it: the frame sees that
    // it moved by where it now sits in the window. The picture is taken outside of painting.
    const QPoint origin = mapTo(window(), QPoint(0, 0));
    if (_pending) {
        _pending = false;
        QTimer::singleShot(0, this, &QueueDelayGlassFrame::refreshBackdrop);
    } else if (!_backdrop.isNull() && origin != _backdropOrigin) {
        // A picture of the whole page at every step of a drag would lag it: the last one is
        // drawn where it was taken until the frame rests.
        _moved = _clock->singleShot(millis(kMovedRefreshMs), [this] { refreshBackdrop(); });
    }
    const theme::KavelinTheme look = theme::kavelinThemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = glass_frame::panelOf(this);
    glass_frame::paintShadow(p, look, box, _radius);
    if (!_backdrop.isNull()) {
        QPainterPath clip;
        clip.addRoundedRect(box, _radius, _radius);
        p.save();
        p.setClipPath(clip);
        p.drawImage(QPointF(_backdropOrigin - origin), _backdrop);
        p.restore();
    }
    // Without a picture below (a frame drawn alone), the surface stays nearly opaque.
    glass_frame::paintSurface(p, look, box, _radius, _backdrop.isNull() ? 0.94 : _surfaceOpacity);
}

namespace glass_frame {

// Keeps a Queue Delay popup's own palette on the look in force where it sits: the palette is
// set on the widget itself (each view takes it as it is built), so it would otherwise stay on
// the look the widget met first, and the popup frame takes the page's look after the widget.
class LookFollower final : public QObject {
public:
    explicit LookFollower(QWidget *widget) : QObject(widget), _widget(widget) {
        widget->installEventFilter(this);
        follow();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == _widget && event->type() == QEvent::ParentChange) {
            follow();
            apply();
        } else if (watched == _parent && event->type() == QEvent::PaletteChange) {
            apply();
        }
        return false;
    }

private:
    void follow() {
        if (_parent) _parent->removeEventFilter(this);
        _parent = _widget->parentWidget();
        if (_parent) _parent->installEventFilter(this);
    }
    void apply() { _widget->setPalette(theme::kavelinThemeOf(_widget).palette()); }

    QWidget *_widget;
    QPointer<QWidget> _parent;
};

} // namespace glass_frame

void applyQueueDelayLookPalette(QWidget *widget) {
    widget->setPalette(theme::kavelinThemeOf(widget).palette());
    if (widget->property("kavelin.queueDelayLook").toBool()) return;
    widget->setProperty("kavelin.queueDelayLook", true);
    new glass_frame::LookFollower(widget);
}

QueueDelayGlassFrame *frostQueueDelayDialog(QWidget *dialog, int radius, QVBoxLayout *&column) {
    dialog->setAttribute(Qt::WA_TranslucentBackground);
    auto *outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *frame = new QueueDelayGlassFrame;
    frame->setRadius(radius);
    outer->addWidget(frame);
    column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 14, 16, 12);
    column->setSpacing(8);
    return frame;
}

} // namespace kavelin::relance
