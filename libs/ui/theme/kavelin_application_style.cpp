/*
 * Paints push buttons, check boxes, radio buttons, scroll bars, tooltips and popup panels from the
 * palette in the style option, and passes what it does not handle to the Fusion style beneath it.
 * Scroll bar painting, sub-control rectangles and hit tests rest on one thumb calculation, so what
 * is drawn and what the mouse grabs stay in step. Nothing is remembered between calls: the result
 * follows from the option, its palette and the widget.
 */
#include "theme/kavelin_application_style.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

namespace kavelin::theme {

namespace {

// `amount` is the share of `top`, clamped to 0..1; the alpha comes from `bottom` alone. A channel
// of 1.0 over 0.5 with amount 0.22 gives 0.22 + 0.39 = 0.61.
QColor applicationStyleMix(const QColor &top, const QColor &bottom, double amount) {
    const double a = std::clamp(amount, 0.0, 1.0);
    return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)), float(top.greenF() * a + bottom.greenF() * (1 - a)),
                            float(top.blueF() * a + bottom.blueF() * (1 - a)), float(bottom.alphaF()));
}

// Judged by the window colour, since a palette carries no flag for a dark look.
bool applicationStyleDark(const QPalette &palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

// The thumb's length and place along a scroll bar whose whole length is the groove.
QRect applicationScrollThumb(const QStyleOptionSlider &bar) {
    const bool horizontal = bar.orientation == Qt::Horizontal;
    const QRect groove = bar.rect;
    const int length = horizontal ? groove.width() : groove.height();
    const int range = bar.maximum - bar.minimum;
    constexpr int shortest = 28;
    // With nothing to scroll the thumb keeps this value and fills the groove.
    int thumb = length;
    if (range > 0) {
        // A page step below 1 counts as 1, which keeps the divisor positive; 64 bits keep length *
        // page from overflowing.
        const qint64 page = std::max(1, bar.pageStep);
        // The thumb takes the share of the groove that the page has of the content: length 200,
        // page 100 and range 300 give 200 * 100 / 400 = 50. With range 1900 the quotient is 10, so
        // the minimum of 28 applies.
        thumb = int(std::max<qint64>(shortest, qint64(length) * page / (range + page)));
        // In a groove shorter than 28 pixels the minimum would make the thumb longer than its
        // groove and the travel below negative.
        thumb = std::min(thumb, length);
    }
    // The thumb travels over the groove less its own length, so the last value puts its end at the
    // groove's end. The slider position, unlike the value, follows a drag even when tracking is
    // off.
    const int start = QStyle::sliderPositionFromValue(bar.minimum, bar.maximum, bar.sliderPosition, length - thumb,
                                                      bar.upsideDown);
    return horizontal ? QRect(groove.left() + start, groove.top(), thumb, groove.height())
                      : QRect(groove.left(), groove.top() + start, groove.width(), thumb);
}

// The window of a combo box's open list or of a menu.
bool applicationStylePopupList(const QWidget *widget) {
    // The combo box container is private to Qt, so it is matched by class name. The window is
    // tested rather than the widget, so a child inside the popup counts too.
    if (!widget) return false;
    const QWidget *window = widget->window();
    return window->inherits("QComboBoxPrivateContainer") || window->inherits("QMenu");
}

void applicationStylePopupPanel(const QStyleOption *option, QPainter *painter, bool fill) {
    painter->save();
    const QRect rect = option->rect;
    if (fill) painter->fillRect(rect, option->palette.color(QPalette::Button));
    painter->setPen(QPen(option->palette.color(QPalette::Mid), 1));
    painter->setBrush(Qt::NoBrush);
    // A one-pixel pen makes drawRect() cover one pixel more than the given width and height; the
    // cut keeps the right and bottom edges inside the rectangle.
    painter->drawRect(rect.adjusted(0, 0, -1, -1));
    painter->restore();
}

} // namespace

// The proxy owns the Fusion style it is given.
KavelinApplicationStyle::KavelinApplicationStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {
    setObjectName(QStringLiteral("kavelin"));
}

void KavelinApplicationStyle::install() {
    // A call made before the application object exists has no effect and can be repeated later.
    // The application takes ownership of the style set below.
    if (!qApp || qobject_cast<KavelinApplicationStyle *>(QApplication::style())) return;
    QApplication::setStyle(new KavelinApplicationStyle);
}

// A handled case returns, while a `break` hands the element to Fusion, which is how frames and
// menus outside the tested popups keep their base look. Painter state is saved and restored around
// the drawing, so pens, brushes and opacity do not leak into whatever is painted next.
void KavelinApplicationStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                            const QWidget *widget) const {
    const QPalette &palette = option->palette;
    const bool enabled = option->state & State_Enabled;
    const bool hovered = enabled && (option->state & State_MouseOver);
    switch (element) {
    case PE_PanelButtonCommand:
    case PE_PanelButtonBevel: {
        // A flat rounded panel on the look's raised surface; pressed or checked: tinted with
        // the look's primary colour (the chips).
        const bool on = option->state & (State_On | State_Sunken);
        const QColor raised = palette.color(QPalette::Button);
        const QColor primary = palette.color(QPalette::Highlight);
        QColor fill = on ? applicationStyleMix(primary, raised, 0.22) : raised;
        // Hover gives way to the pressed or checked tint, and a disabled button has none because
        // `hovered` already requires enabled.
        if (hovered && !on) fill = applicationStyleMix(palette.color(QPalette::WindowText), raised, 0.06);
        QColor edge = on ? primary : palette.color(QPalette::Mid);
        if (!enabled) {
            fill.setAlphaF(fill.alphaF() * 0.5f);
            edge.setAlphaF(edge.alphaF() * 0.5f);
        }
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(edge, 1));
        painter->setBrush(fill);
        // Half a pixel inwards puts the one-pixel pen on pixel centres, so the antialiased edge
        // stays sharp and within the rectangle.
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter->restore();
        return;
    }
    // Returning without drawing keeps Fusion from adding a second frame around the panel above,
    // which has its own edge.
    case PE_FrameButtonBevel:
    case PE_FrameDefaultButton:
        return;
    case PE_IndicatorCheckBox:
    case PE_IndicatorRadioButton: {
        const bool radio = element == PE_IndicatorRadioButton;
        const bool on = option->state & State_On;
        const bool partial = option->state & State_NoChange;
        const QColor primary = palette.color(QPalette::Highlight);
        // The inset leaves room for the outer half of the 1.5 pixel pen. The indicator is then the
        // largest centred square: a 20 x 16 rectangle shrinks to 18 x 14, so the side is 14 and
        // the box moves 2 pixels further in from the left.
        QRectF box = QRectF(option->rect).adjusted(1, 1, -1, -1);
        const double side = std::min(box.width(), box.height());
        box = QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (!enabled) painter->setOpacity(0.45);
        const bool filled = on || partial;
        painter->setPen(QPen(filled ? primary : (hovered ? primary : palette.color(QPalette::Mid)), 1.5));
        // A radio button keeps the plain base inside its ring, so the dot drawn later stands out.
        painter->setBrush(filled && !radio ? primary : palette.color(QPalette::Base));
        if (radio) {
            painter->drawEllipse(box);
            if (on) {
                painter->setPen(Qt::NoPen);
                painter->setBrush(primary);
                painter->drawEllipse(box.center(), side * 0.25, side * 0.25);
            }
        } else {
            painter->drawRoundedRect(box, 3.5, 3.5);
            // The pen grows with the box: a side of 16 gives 2 pixels, and below 12 it stays at
            // 1.5.
            painter->setPen(QPen(palette.color(QPalette::HighlightedText), std::max(1.5, side / 8), Qt::SolidLine, Qt::RoundCap,
                                 Qt::RoundJoin));
            // The partial state is tested first, so a box with both flags set shows the dash and
            // not the tick.
            if (partial) {
                painter->drawLine(QPointF(box.left() + side * 0.28, box.center().y()), QPointF(box.right() - side * 0.28, box.center().y()));
            } else if (on) {
                QPainterPath tick;
                // The points are fractions of the side, so the tick scales with the box: for a
                // side of 10 it runs from (2.4, 5.2) down to (4.2, 7.0) and up to (7.6, 3.2).
                tick.moveTo(box.left() + side * 0.24, box.top() + side * 0.52);
                tick.lineTo(box.left() + side * 0.42, box.top() + side * 0.70);
                tick.lineTo(box.left() + side * 0.76, box.top() + side * 0.32);
                // The box's fill brush is still set, and drawPath() would use it to fill the open
                // tick as a closed shape.
                painter->setBrush(Qt::NoBrush);
                painter->drawPath(tick);
            }
        }
        painter->restore();
        return;
    }
    case PE_Frame:
        // Here the widget itself must be the container; a frame merely inside its window goes to
        // Fusion.
        if (!widget || !widget->inherits("QComboBoxPrivateContainer")) break;
        applicationStylePopupPanel(option, painter, true);
        return;
    case PE_PanelMenu:
        if (!applicationStylePopupList(widget)) break;
        applicationStylePopupPanel(option, painter, true);
        return;
    case PE_FrameMenu:
        if (!applicationStylePopupList(widget)) break;
        // Border only, since a fill at this point could cover what the menu has already painted.
        applicationStylePopupPanel(option, painter, false);
        return;
    case PE_PanelTipLabel: {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(palette.color(QPalette::Mid), 1));
        painter->setBrush(palette.color(QPalette::ToolTipBase));
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        painter->restore();
        return;
    }
    default:
        break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void KavelinApplicationStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                                 QPainter *painter, const QWidget *widget) const {
    if (control == CC_ScrollBar) {
        if (const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option)) {
            // A slim rounded thumb on a track of the look's own surface, no arrow buttons.
            const QPalette &palette = bar->palette;
            const bool dark = applicationStyleDark(palette);
            const bool active = bar->activeSubControls & SC_ScrollBarSlider;
            // Sunken counts only while the slider is the active part, so pressing the track does
            // not darken the thumb.
            const bool pressed = active && (bar->state & State_Sunken);
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->fillRect(bar->rect, palette.color(QPalette::Base));
            if (bar->maximum > bar->minimum) {
                QColor thumb = palette.color(QPalette::WindowText);
                // The translucent text colour contrasts with the track in dark and light looks
                // alike. Pressed is tested before hover, as a pressed thumb is usually under the
                // mouse too.
                thumb.setAlphaF(pressed ? 0.55f : (active || (bar->state & State_MouseOver)) ? 0.42f : (dark ? 0.28f : 0.30f));
                const bool horizontal = bar->orientation == Qt::Horizontal;
                // The inset is 2 pixels at the ends and 3 along the sides, so a bar 12 pixels wide
                // shows a thumb of 6. It affects the painting only: the area that can be grabbed
                // keeps the full width.
                const QRectF rect = QRectF(applicationScrollThumb(*bar)).adjusted(horizontal ? 2 : 3, horizontal ? 3 : 2,
                                                                                  horizontal ? -2 : -3, horizontal ? -3 : -2);
                const double radius = std::min(rect.width(), rect.height()) / 2;
                painter->setPen(Qt::NoPen);
                painter->setBrush(thumb);
                painter->drawRoundedRect(rect, radius, radius);
            }
            painter->restore();
            return;
        }
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

// For a scroll bar, the page areas and the slider divide the groove between them without gap or
// overlap, which the hit test relies on.
QRect KavelinApplicationStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                                              const QWidget *widget) const {
    if (control == CC_ScrollBar) {
        if (const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option)) {
            const QRect thumb = applicationScrollThumb(*bar);
            const bool horizontal = bar->orientation == Qt::Horizontal;
            switch (sub) {
            case SC_ScrollBarAddLine:
            case SC_ScrollBarSubLine:
                // Empty rectangles leave no arrow buttons to hit, and the groove can take the
                // whole bar.
                return {};
            case SC_ScrollBarGroove:
                return bar->rect;
            case SC_ScrollBarSlider:
                return thumb;
            case SC_ScrollBarSubPage:
                return horizontal ? QRect(bar->rect.left(), bar->rect.top(), thumb.left() - bar->rect.left(), bar->rect.height())
                                  : QRect(bar->rect.left(), bar->rect.top(), bar->rect.width(), thumb.top() - bar->rect.top());
            case SC_ScrollBarAddPage:
                // QRect's right and bottom are inclusive. On a bar over 0..99 with the thumb over
                // 30..49, the area before is 30 wide, and the one after starts at 50 and is 99 -
                // 49 = 50 wide.
                return horizontal ? QRect(thumb.right() + 1, bar->rect.top(), bar->rect.right() - thumb.right(), bar->rect.height())
                                  : QRect(bar->rect.left(), thumb.bottom() + 1, bar->rect.width(), bar->rect.bottom() - thumb.bottom());
            default:
                return {};
            }
        }
    }
    return QProxyStyle::subControlRect(control, option, sub, widget);
}

QStyle::SubControl KavelinApplicationStyle::hitTestComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                                                  const QPoint &point, const QWidget *widget) const {
    if (control == CC_ScrollBar) {
        // The groove is not asked for, because it covers the same points as these three and would
        // hide which part was hit.
        for (const SubControl sub : {SC_ScrollBarSlider, SC_ScrollBarSubPage, SC_ScrollBarAddPage})
            if (subControlRect(control, option, sub, widget).contains(point)) return sub;
        return SC_None;
    }
    return QProxyStyle::hitTestComplexControl(control, option, point, widget);
}

} // namespace kavelin::theme
