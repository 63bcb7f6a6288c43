#pragma once

class QPainter;
class QWidget;

namespace kavelin::relance {

// The frosted frame of the Queue Delay dialogs, painted over `widget`'s whole rectangle: a soft
// shadow, the look's surface nearly opaque, a thin outline, corners rounded by `radius`.
void paintQueueDelayGlassFrame(QPainter &painter, const QWidget *widget, int radius);
// Gives `widget` its look's palette: the overlay that holds a dialog carries none.
void applyQueueDelayLookPalette(QWidget *widget);

} // namespace kavelin::relance
