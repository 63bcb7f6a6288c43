/*
 * Provides the look and the scrolling shared by the composer's widgets. Colours come from the
 * theme or palette in force around a widget, which a popup has to fetch explicitly, while the
 * viewport gives its content a minimum height on each resize so that a short window scrolls
 * instead of squeezing it.
 */
#include "offer_widgets/ombrevo_surface.h"

#include "theme/kavelin_theme_scope.h"
#include "ui/text_scale.h"

#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStyleOptionViewItem>
#include <QVBoxLayout>
#include <algorithm>

namespace kavelin::ombrevo {

OmbrevoSurface::OmbrevoSurface(QWidget *parent) : QFrame(parent) {
    setObjectName(QStringLiteral("ombrevo-surface"));
}

// Without a parent the lookup starts from the widget itself.
void takeOmbrevoPopupLook(QWidget *widget) {
    widget->setPalette(theme::kavelinThemeOf(widget->parentWidget() ? widget->parentWidget() : widget).palette());
}

OmbrevoSurface *newOmbrevoPopupPanel(const QString &name) {
    auto *panel = new OmbrevoSurface;
    panel->setObjectName(name);
    // The new panel has no parent yet, so the look is taken on a later turn of the event loop,
    // when the caller has had time to insert it. With the panel as context, the call is dropped if
    // the panel is deleted first.
    QMetaObject::invokeMethod(
        panel,
        [panel]() {
            takeOmbrevoPopupLook(panel);
            panel->update();
        },
        Qt::QueuedConnection);
    return panel;
}

void takeOmbrevoRowDetailText(QPainter *painter, const QStyleOptionViewItem &option) {
    QFont small = option.font;
    small.setPointSizeF(small.pointSizeF() * 0.86);
    painter->setFont(small);
    QColor muted = option.palette.color(QPalette::Text);
    muted.setAlphaF(0.65);
    painter->setPen(muted);
}

void OmbrevoSurface::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The palette's window colour, so that the text colours of the same palette read on it.
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.98);
    const theme::KavelinTheme look = theme::kavelinThemeOf(this);
    // Falls back to the palette when the theme defines no outline colour.
    QColor border = look.scheme.outlineVariant.isValid() ? look.scheme.outlineVariant : palette().color(QPalette::Mid);
    border.setAlphaF(0.7);
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    // Half a pixel of inset centres the 1 px pen within the edge pixels; otherwise half of the
    // line would be clipped.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 22, 22);
}

OmbrevoResizedViewport::OmbrevoResizedViewport(QWidget *content, QWidget *parent) : QWidget(parent), _content(content) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("ombrevo-resized-viewport"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    _scroll->setWidget(content);
    column->addWidget(_scroll);
}

// The scale is clamped to 1.0 to 1.5. A height of 400 at scale 1.25 gives 800, and at scale 2 it
// gives 960; a height of 480 without a keyboard stays 480.
int OmbrevoResizedViewport::minimumFor(int availableHeight, double textScale, bool keyboardUp) {
    const double s = std::clamp(textScale, 1.0, 1.5);
    const int minimum = keyboardUp || availableHeight < 480 ? int(640 * s) : 0;
    return std::max(availableHeight, minimum);
}

void OmbrevoResizedViewport::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // A desktop window has no on-screen keyboard.
    _content->setMinimumHeight(minimumFor(event->size().height(), ui::TextScale::instance().factor(), false));
}

} // namespace kavelin::ombrevo
