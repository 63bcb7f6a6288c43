/*
 * Renders a caller's drawing once into a pixmap and wraps it as an icon.
 */
#include "chat_kit/painted_icon.h"

#include <QPainter>
#include <QPixmap>

namespace kavelin::message {

QIcon paintedIcon(int size, const std::function<void(QPainter &)> &draw) {
    QPixmap pixmap(QSize(size, size) * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
    // Detaches the painter before the pixmap is copied into the icon.
    p.end();
    return QIcon(pixmap);
}

} // namespace kavelin::message
