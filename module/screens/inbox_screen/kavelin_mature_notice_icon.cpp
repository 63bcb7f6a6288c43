/*
 * Paints the shell's information icon over the whole of a small fixed square.
 */
#include "inbox_screen/kavelin_mature_notice_icon.h"

#include "inbox_screen/kavelin_mature_notice_palette.h"
#include "shell_kit/kavelin_shell_icons.h"
#include "theme/kavelin_theme_scope.h"

#include <QPainter>

namespace kavelin::mature_workspace {

using namespace kavelin::shell;

KavelinMatureNoticeIcon::KavelinMatureNoticeIcon(std::optional<QColor> color, QWidget *parent)
    : QWidget(parent), _color(std::move(color)) {
    setObjectName(QStringLiteral("kavelin-mature-notice-icon"));
    setFixedSize(19, 19);
}

void KavelinMatureNoticeIcon::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The palette is looked up at each paint and not kept, so a repaint after a theme change takes
    // the new foreground. A colour given to the constructor stays whatever the theme.
    shell_icons::paint(painter, KavelinShellIcon::info, QRectF(rect()),
                       _color ? *_color : resolveKavelinMatureNoticePalette(kavelinTokens(this)).foreground);
}

} // namespace kavelin::mature_workspace
