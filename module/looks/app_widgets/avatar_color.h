#pragma once

#include <QColor>
#include <QString>

namespace kavelin::widgets {

// The stable colour of a name: a hash of its UTF-16 units mapped to a hue, a saturation and a value.
QColor avatarColorFor(const QString &text);

} // namespace kavelin::widgets
