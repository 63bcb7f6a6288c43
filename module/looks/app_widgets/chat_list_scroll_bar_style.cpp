#include "app_widgets/chat_list_scroll_bar_style.h"

#include "theme/kavelin_theme.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/kavelin_theme_tokens.h"

#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QImage>
#include <algorithm>
#include <cmath>

namespace kavelin::widgets {

using namespace kavelin::theme;

namespace {

// The track without its alpha channel when every pixel of its straight middle is opaque: such a
// picture is copied row by row, where one with alpha is blended, and the raster engine hands the
// blend of a bar's height of rows to its worker threads, whose wake-up costs more than the copy.
// `end` device rows at each end are not copied from it.
QImage opaqueWhereItIs(const QImage &track, int end) {
    for (int y = std::max(0, end); y < track.height() - end; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(track.constScanLine(y));
        for (int x = 0; x < track.width(); ++x)
            if (qAlpha(line[x]) != 255) return track;
    }
    return track.convertToFormat(QImage::Format_RGB32);
}

} // namespace

void ChatListScrollBarStyle::install(QScrollBar *bar) {
    if (!bar) return;
    auto *style = new ChatListScrollBarStyle;
    style->setParent(bar);
    bar->setStyle(style);
}

int ChatListScrollBarStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const {
    switch (metric) {
    case PM_ScrollBarExtent: return extent;
    case PM_ScrollBarSliderMin: return minimumThumb;
    default: return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

QRect ChatListScrollBarStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                                             const QWidget *widget) const {
    const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
    if (control != CC_ScrollBar || !bar) return QProxyStyle::subControlRect(control, option, sub, widget);
    const bool vertical = bar->orientation == Qt::Vertical;
    const QRect groove = bar->rect;
    const int length = vertical ? groove.height() : groove.width();
    const qint64 range = qint64(bar->maximum) - bar->minimum;
    int thumb = length;
    if (range > 0) {
        const qint64 page = std::max(1, bar->pageStep);
        thumb = int(std::clamp<qint64>(qint64(length) * page / (range + page), std::min(minimumThumb, length), length));
    }
    const int start = range > 0 ? sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - thumb,
                                                          bar->upsideDown)
                                : 0;
    const auto span = [&](int from, int size) {
        return vertical ? QRect(groove.left(), groove.top() + from, groove.width(), size)
                        : QRect(groove.left() + from, groove.top(), size, groove.height());
    };
    switch (sub) {
    case SC_ScrollBarGroove: return groove;
    case SC_ScrollBarSlider: return span(start, thumb);
    case SC_ScrollBarSubPage: return span(0, start);
    case SC_ScrollBarAddPage: return span(start + thumb, length - start - thumb);
    case SC_ScrollBarAddLine:
    case SC_ScrollBarSubLine:
    case SC_ScrollBarFirst:
    case SC_ScrollBarLast: return {};
    default: return QProxyStyle::subControlRect(control, option, sub, widget);
    }
}

void ChatListScrollBarStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                                QPainter *painter, const QWidget *widget) const {
    const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
    if (control != CC_ScrollBar || !bar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const KavelinTheme theme = kavelinThemeOf(widget);
    const KavelinThemeTokens &tokens = theme.tokenSet();
    const QColor track = tokens.raised.isValid() ? tokens.raised : theme.scheme.surface;
    const QColor edge = colors::blend(tokens.border, track);
    const QColor thumb = colors::blend(colors::withOpacity(tokens.text, 0.58), tokens.canvas);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF groove = QRectF(bar->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = std::min<double>(theme.scrollbarRadius, std::min(groove.width(), groove.height()) / 2);
    const auto paintTrack = [&](QPainter &p, const QRectF &at) {
        QPainterPath path;
        path.addRoundedRect(at, radius, radius);
        p.fillPath(path, track);
        p.setPen(QPen(edge, 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    };
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // A picture is copied pixel for pixel only onto whole device pixels and an opaque track
    // (an edge pixel blended twice would round differently); anything else is drawn as before.
    const QTransform device = painter->deviceTransform();
    const QPointF corner = device.map(QPointF(bar->rect.topLeft()));
    const bool whole = device.type() <= QTransform::TxScale && std::abs(device.m11() - dpr) < 1e-9 &&
                       std::abs(device.m22() - dpr) < 1e-9 && corner == QPointF(std::round(corner.x()), std::round(corner.y())) &&
                       track.alpha() == 255 && edge.alpha() == 255 && painter->opacity() >= 1 &&
                       painter->compositionMode() == QPainter::CompositionMode_SourceOver;
    if (!whole || bar->rect.isEmpty()) {
        paintTrack(*painter, groove);
    } else {
        // The rounded ends blend their edge pixels with what lies below: drawn as before, each
        // clipped to its band; only the straight, opaque middle is copied.
        const QRect all = bar->rect;
        const int end = std::min(int(std::ceil(radius)) + 2, (all.height() + 1) / 2);
        const QRect middle = all.adjusted(0, end, 0, -end);
        if (_track.size != bar->rect.size() || _track.dpr != dpr || _track.fill != track || _track.edge != edge ||
            _track.radius != radius) {
            const QSize pixels(int(std::ceil(bar->rect.width() * dpr)), int(std::ceil(bar->rect.height() * dpr)));
            QImage canvas(pixels, QImage::Format_ARGB32_Premultiplied);
            canvas.setDevicePixelRatio(dpr);
            canvas.fill(Qt::transparent);
            {
                QPainter p(&canvas);
                p.setRenderHints(painter->renderHints());
                paintTrack(p, QRectF(groove).translated(-QPointF(bar->rect.topLeft())));
            }
            _track = Track{bar->rect.size(), dpr, track, edge, radius, opaqueWhereItIs(canvas, int(std::floor(end * dpr)) - 1)};
            _track.picture.setDevicePixelRatio(dpr);
        }
        if (!middle.isEmpty()) {
            const QRectF from(0, end * dpr, _track.picture.width(), middle.height() * dpr);
            painter->drawImage(QRectF(middle), _track.picture, from);
        }
        // Each end from a short track of the same width whose end lies where the groove's does:
        // the band's pixels see only that end, and the engine fills a few rows, not the whole bar.
        const double shortHeight = std::min(groove.height(), double(end) + radius + 4);
        const QRectF topEnd(groove.left(), groove.top(), groove.width(), shortHeight);
        const QRectF bottomEnd(groove.left(), groove.bottom() - shortHeight, groove.width(), shortHeight);
        const QRect bands[2] = {QRect(all.left(), all.top(), all.width(), end),
                                QRect(all.left(), all.bottom() - end + 1, all.width(), end)};
        const QRectF ends[2] = {topEnd, bottomEnd};
        for (int i = 0; i < 2; ++i) {
            painter->save();
            painter->setClipRect(bands[i], Qt::IntersectClip);
            paintTrack(*painter, ends[i]);
            painter->restore();
        }
    }
    if (bar->maximum > bar->minimum) {
        const QRectF handle = QRectF(subControlRect(control, option, SC_ScrollBarSlider, widget)).adjusted(2, 2, -2, -2);
        const double r = std::min<double>(theme.scrollbarRadius, std::min(handle.width(), handle.height()) / 2);
        QPainterPath knob;
        knob.addRoundedRect(handle, r, r);
        painter->fillPath(knob, thumb);
    }
    painter->restore();
}

} // namespace kavelin::widgets
