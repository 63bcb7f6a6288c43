#pragma once

#include <QImage>

class QWidget;

namespace kavelin::ui {

// The pixels a window-sized snapshot is taken into, kept by the window between one overlay and
// the next: a snapshot per open would otherwise allocate, and first touch, a whole window of
// pixels each time. The window lets them go when it changes size and when it goes.
namespace snapshot_canvas {

// The window's kept pixels, handed over (a null image when it keeps none).
QImage take(QWidget *window);
// Kept for the next snapshot of the same size, by a window some canvas was taken from; a canvas
// of another size than the window's is not kept.
void keep(QWidget *window, QImage canvas);

} // namespace snapshot_canvas

} // namespace kavelin::ui
