#pragma once

#include <QtGlobal>
#include <optional>

class QWidget;

namespace kavelin::message {

// What a painted list's pictures may hold, in KiB: `screens` screens of the area it is drawn in
// (an item view's viewport, else the widget) at `dpr`, within [minKiB, maxKiB]; none without
// a widget. Scrolling back over those screens draws pictures, and what a long scroll leaves
// behind does not pile up to the whole cap.
std::optional<qint64> listImageBudgetKiB(const QWidget *view, double dpr, int screens, int minKiB, int maxKiB);

} // namespace kavelin::message
