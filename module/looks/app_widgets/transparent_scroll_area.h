#pragma once

class QScrollArea;
class QWidget;

namespace kavelin::widgets {

// Lets the surface under a scroll area show through it: its viewport and the widget it scrolls
// (set before the call) fill no background. No style sheet: one reaching the scroll bars draws
// them as plain boxes with arrow buttons, in the colours of the look they were polished under.
void makeScrollAreaTransparent(QScrollArea *area);
// `body` in a frameless, transparent scroll area that scrolls up and down only, the body as
// wide as the area.
QScrollArea *transparentVerticalScroll(QWidget *body);

} // namespace kavelin::widgets
