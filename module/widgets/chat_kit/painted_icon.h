#pragma once

#include <QIcon>
#include <functional>

class QPainter;

namespace kavelin::message {

// An icon `size` px square drawn by `draw` on a transparent, antialiased pixmap at twice the
// resolution (the painter's coordinates stay in px).
QIcon paintedIcon(int size, const std::function<void(QPainter &)> &draw);

} // namespace kavelin::message
