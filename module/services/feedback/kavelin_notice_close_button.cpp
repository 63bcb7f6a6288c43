/*
 * Paints a close icon in the given colour, or in the theme's muted colour when none was given,
 * over a round tint while hovered or pressed.
 */
#include "feedback/kavelin_notice_close_button.h"

#include "theme/kavelin_theme_scope.h"
#include "widgets/qz_icons.h"

#include <QPainter>

namespace kavelin::message {

using namespace kavelin::theme;
using namespace kavelin::widgets;

KavelinNoticeCloseButton::KavelinNoticeCloseButton(std::optional<QColor> color, QWidget *parent)
    : QAbstractButton(parent), _color(color) {
    setObjectName(QStringLiteral("kavelin.notice.close"));
    setToolTip(QStringLiteral("Fermer la notification"));
    setAccessibleName(QStringLiteral("Fermer la notification"));
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint when the pointer enters or leaves; without it the tint that depends on
    // underMouse() could go stale.
    setAttribute(Qt::WA_Hover);
    setMinimumSize(48, 48);
}

void KavelinNoticeCloseButton::paintEvent(QPaintEvent *) {
    const KavelinTheme theme = kavelinThemeOf(this);
    const QColor color = _color.value_or(theme.muted());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // isDown() also covers a press from the keyboard while the pointer is elsewhere.
    if (underMouse() || isDown()) {
        p.setPen(Qt::NoPen);
        p.setBrush(colors::withOpacity(color, isDown() ? 0.12 : 0.08));
        p.drawEllipse(QRectF(rect()).center(), 20, 20);
    }
    const QPointF c = QRectF(rect()).center();
    qz_icons::paintClose(p, QRectF(c.x() - 10, c.y() - 10, 20, 20), color);
}

} // namespace kavelin::message
