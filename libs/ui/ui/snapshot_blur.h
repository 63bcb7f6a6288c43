#pragma once

#include <QImage>

class QWidget;

namespace kavelin::ui {

// Qt Widgets has no backdrop filter: a surface that wants one blurs a snapshot of what lies
// below it, taken when it opens or moves, never on every frame.
namespace snapshot_blur {

// A Gaussian-like blur (three box passes) of `sigma` logical pixels.
QImage blur(const QImage &image, double sigma);
// What the window paints below `widget` (its siblings under it and their children), in the
// widget's own coordinates and size; `widget` and what lies above it are left out.
QImage snapshotBelow(const QWidget *widget);
// The same into `canvas`, whose pixels are reused when it has the snapshot's size and nothing
// else holds them (otherwise it is made anew).
void snapshotBelow(const QWidget *widget, QImage &canvas);

} // namespace snapshot_blur

} // namespace kavelin::ui
