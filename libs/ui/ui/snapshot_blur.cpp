#include "ui/snapshot_blur.h"

#include <QPainter>
#include <QWidget>
#include <cmath>
#include <vector>

namespace kavelin::ui {

namespace snapshot_blur {

namespace {

// One horizontal box pass of radius r over premultiplied ARGB rows, written transposed so
// that two calls blur both axes.
void boxPassTransposed(const QImage &src, QImage &dst, int r) {
    const int w = src.width();
    const int h = src.height();
    const int window = 2 * r + 1;
    for (int y = 0; y < h; ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(src.constScanLine(y));
        int sa = 0, sr = 0, sg = 0, sb = 0;
        auto add = [&](int x, int sign) {
            const QRgb px = row[std::clamp(x, 0, w - 1)];
            sa += sign * qAlpha(px);
            sr += sign * qRed(px);
            sg += sign * qGreen(px);
            sb += sign * qBlue(px);
        };
        for (int x = -r; x <= r; ++x) add(x, 1);
        for (int x = 0; x < w; ++x) {
            QRgb *out = reinterpret_cast<QRgb *>(dst.scanLine(x));
            out[y] = qRgba(sr / window, sg / window, sb / window, sa / window);
            add(x - r, -1);
            add(x + r + 1, 1);
        }
    }
}

} // namespace

QImage blur(const QImage &image, double sigma) {
    if (image.isNull() || sigma <= 0.1) return image;
    const qreal dpr = image.devicePixelRatio();
    // Work on a smaller copy for large radii; the blur hides the lost detail.
    const double pixelSigma = sigma * dpr;
    const int scale = pixelSigma > 8 ? 4 : pixelSigma > 3 ? 2 : 1;
    QImage work = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (scale > 1) work = work.scaled(std::max(1, work.width() / scale), std::max(1, work.height() / scale),
                                      Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const double s = pixelSigma / scale;
    // Three box passes of this radius approximate a Gaussian of sigma s.
    const int r = std::max(1, int(std::lround(std::sqrt(12.0 * s * s / 3.0 + 1.0) / 2.0)));
    QImage transposed(work.height(), work.width(), QImage::Format_ARGB32_Premultiplied);
    for (int pass = 0; pass < 3; ++pass) {
        boxPassTransposed(work, transposed, r);
        boxPassTransposed(transposed, work, r);
    }
    if (scale > 1) work = work.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    work.setDevicePixelRatio(dpr);
    return work;
}

QImage snapshotBelow(const QWidget *widget) {
    QWidget *window = widget->window();
    const qreal dpr = widget->devicePixelRatioF();
    QImage image(widget->size() * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    // The direct child of the window that holds `widget`: everything stacked under it is "below".
    const QWidget *holder = widget;
    while (holder->parentWidget() && holder->parentWidget() != window) holder = holder->parentWidget();
    const QPoint origin = widget->mapTo(window, QPoint(0, 0));
    QPainter painter(&image);
    painter.translate(-origin);
    const QRect area(origin, widget->size());
    window->render(&painter, origin, QRegion(area), QWidget::DrawWindowBackground);
    for (QObject *child : window->children()) {
        auto *sibling = qobject_cast<QWidget *>(child);
        if (!sibling) continue;
        if (sibling == holder) break;
        if (!sibling->isVisible() || sibling->isWindow() || !sibling->geometry().intersects(area)) continue;
        const QRect local = area.translated(-sibling->pos()).intersected(sibling->rect());
        sibling->render(&painter, sibling->pos() + local.topLeft(), QRegion(local),
                        QWidget::DrawWindowBackground | QWidget::DrawChildren);
    }
    return image;
}

} // namespace snapshot_blur

} // namespace kavelin::ui
