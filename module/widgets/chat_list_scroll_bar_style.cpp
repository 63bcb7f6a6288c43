/*
 * Draws scroll bars as a rounded track and thumb in the theme's colours, with no arrow buttons.
 * The geometry comes from one place: subControlRect turns the slider option into rects for the
 * groove, the thumb and the page areas beside it, and drawComplexControl paints the thumb from
 * that same rect. Controls other than scroll bars fall through to QProxyStyle.
 */
#include "widgets/chat_list_scroll_bar_style.h"

#include "theme/kavelin_theme.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/kavelin_theme_tokens.h"

#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <algorithm>

namespace kavelin::widgets {

using namespace kavelin::theme;

void ChatListScrollBarStyle::install(QScrollBar *bar) {
    if (!bar) return;
    auto *style = new ChatListScrollBarStyle;
    // QWidget::setStyle takes no ownership, so the bar is made the parent: each bar has its own
    // style object, which goes when the bar goes.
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
    // Widened before subtracting: the distance between two extreme int values does not fit an int.
    const qint64 range = qint64(bar->maximum) - bar->minimum;
    int thumb = length;
    if (range > 0) {
        const qint64 page = std::max(1, bar->pageStep);
        // The thumb takes the share of the groove that a page takes of the whole content. With a
        // length of 400, a range of 600 and a page of 200 it is 400 * 200 / 800 = 100 px. The
        // lower bound is cut to the length because std::clamp needs its bounds in order, even on a
        // very short bar.
        thumb = int(std::clamp<qint64>(qint64(length) * page / (range + page), std::min(minimumThumb, length), length));
    }
    // The start moves over what the thumb leaves free: in the example, position 300 of 600 gives
    // 150 of the 300 px. Without a range the thumb fills the groove from 0.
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
    // The half-pixel inset lets the 1 px outline fall on whole pixels.
    const QRectF groove = QRectF(bar->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = std::min<double>(theme.scrollbarRadius, std::min(groove.width(), groove.height()) / 2);
    QPainterPath path;
    path.addRoundedRect(groove, radius, radius);
    painter->fillPath(path, track);
    painter->setPen(QPen(edge, 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(path);
    if (bar->maximum > bar->minimum) {
        // Painted 2 px smaller on each side than the slider's rect, so the area that takes the
        // mouse is slightly larger than the visible thumb.
        const QRectF handle = QRectF(subControlRect(control, option, SC_ScrollBarSlider, widget)).adjusted(2, 2, -2, -2);
        const double r = std::min<double>(theme.scrollbarRadius, std::min(handle.width(), handle.height()) / 2);
        QPainterPath knob;
        knob.addRoundedRect(handle, r, r);
        painter->fillPath(knob, thumb);
    }
    painter->restore();
}

} // namespace kavelin::widgets
