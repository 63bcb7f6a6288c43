#include "ui/snapshot_blur.h"

#include <QPainter>
#include <QWidget>
#include <cmath>
#include <vector>

namespace kavelin::ui {

namespace snapshot_blur {

namespace {

// One box pass of radius r over premultiplied ARGB pixels, along the rows (horizontal) or down
// the columns (vertical). Both walk the pixels in memory order: the vertical pass keeps a running
// sum per column and adds and drops whole rows, so no pass strides across rows per pixel.
// A sum of `window` channel values divided by `window`: a multiply and a shift, as an integer
// division per channel and pixel costs more than all the rest of the blur.
struct BoxAverage {
    explicit BoxAverage(int window) : mul((qint64(1) << 24) / window + 1) {}
    int operator()(int sum) const { return int((qint64(sum) * mul) >> 24); }
    qint64 mul;
};

void boxPassHorizontal(const QImage &src, QImage &dst, int r) {
    const int w = src.width();
    const int h = src.height();
    const BoxAverage avg(2 * r + 1);
    for (int y = 0; y < h; ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(src.constScanLine(y));
        QRgb *out = reinterpret_cast<QRgb *>(dst.scanLine(y));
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
            out[x] = qRgba(avg(sr), avg(sg), avg(sb), avg(sa));
            add(x - r, -1);
            add(x + r + 1, 1);
        }
    }
}

void boxPassVertical(const QImage &src, QImage &dst, int r) {
    const int w = src.width();
    const int h = src.height();
    const BoxAverage avg(2 * r + 1);
    std::vector<int> sa(w), sr(w), sg(w), sb(w);
    auto addRow = [&](int y, int sign) {
        const QRgb *row = reinterpret_cast<const QRgb *>(src.constScanLine(std::clamp(y, 0, h - 1)));
        for (int x = 0; x < w; ++x) {
            const QRgb px = row[x];
            sa[x] += sign * qAlpha(px);
            sr[x] += sign * qRed(px);
            sg[x] += sign * qGreen(px);
            sb[x] += sign * qBlue(px);
        }
    };
    for (int y = -r; y <= r; ++y) addRow(y, 1);
    for (int y = 0; y < h; ++y) {
        QRgb *out = reinterpret_cast<QRgb *>(dst.scanLine(y));
        for (int x = 0; x < w; ++x) out[x] = qRgba(avg(sr[x]), avg(sg[x]), avg(sb[x]), avg(sa[x]));
        addRow(y - r, -1);
        addRow(y + r + 1, 1);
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
    QImage other(work.size(), QImage::Format_ARGB32_Premultiplied);
    for (int pass = 0; pass < 3; ++pass) {
        boxPassHorizontal(work, other, r);
        boxPassVertical(other, work, r);
    }
    if (scale > 1) work = work.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    work.setDevicePixelRatio(dpr);
    return work;
}

QImage snapshotBelow(const QWidget *widget) {
    QImage image;
    snapshotBelow(widget, image);
    return image;
}

void snapshotBelow(const QWidget *widget, QImage &image) {
    QWidget *window = widget->window();
    const qreal dpr = widget->devicePixelRatioF();
    const QSize pixels = widget->size() * dpr;
    // A canvas still shared (a blur of the last snapshot running) would be copied on the first
    // write: a new one then.
    if (image.size() != pixels || image.format() != QImage::Format_ARGB32_Premultiplied || !image.isDetached())
        image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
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
}

} // namespace snapshot_blur

} // namespace kavelin::ui
