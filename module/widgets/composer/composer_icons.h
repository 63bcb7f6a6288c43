#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace kavelin::message {

// The line icons of the composer, drawn in `box` with `color`.
enum class ComposerIcon {
    plus, emoji, send, mic, paste, doubleDown, chevronDown, dots, apps, image, file, shortcut, tree, gallery, paperclip,
    close
};

namespace composer_icons {
void paint(QPainter &p, const QRectF &box, ComposerIcon icon, const QColor &color);
} // namespace composer_icons

} // namespace kavelin::message
