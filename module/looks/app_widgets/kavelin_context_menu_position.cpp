/*
 * Places a menu by its estimated height, opening down or up from the anchor and trimming it to the
 * inset screen.
 */
#include "app_widgets/kavelin_context_menu_position.h"

#include <algorithm>

namespace kavelin::message {

QRectF positionKavelinContextMenu(const QPointF &anchor, const QMarginsF &insets, const QSizeF &screen,
                                  double estimatedHeight) {
    const double availableWidth = std::max(screen.width() - insets.left() - insets.right(), 0.0);
    const double width = std::min(availableWidth, 248.0);
    const double availableHeight = std::max(screen.height() - insets.top() - insets.bottom(), 0.0);
    double height = std::min(estimatedHeight, availableHeight);
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires.
    const double left =
        std::clamp(anchor.x(), insets.left(), std::max(insets.left(), screen.width() - insets.right() - width));
    const double roomBelow = screen.height() - anchor.y() - insets.bottom();
    const double roomAbove = anchor.y() - insets.top();
    // With no insets, a screen 800 high, anchor y 700 and height 300, 100 remains below and 700
    // above, so the top is 400.
    const bool upwards = height > roomBelow && roomBelow < roomAbove;
    const double top = std::clamp(upwards ? anchor.y() - height : anchor.y(), insets.top(),
                                  std::max(insets.top(), screen.height() - insets.bottom() - height));
    const double room = upwards ? height : screen.height() - top - insets.bottom();
    height = std::max(0.0, std::min(height, room));
    return {left, top, width, height};
}

} // namespace kavelin::message
