#include "message/shared/kavelin_context_menu_position.h"

#include <algorithm>

namespace kavelin::message {

QRectF positionKavelinContextMenu(const QPointF &anchor, const QMarginsF &insets, const QSizeF &screen,
                                  double estimatedHeight) {
    const double availableWidth = std::max(screen.width() - insets.left() - insets.right(), 0.0);
    const double width = std::min(availableWidth, 248.0);
    const double availableHeight = std::max(screen.height() - insets.top() - insets.bottom(), 0.0);
    double height = std::min(estimatedHeight, availableHeight);
    const double left =
        std::clamp(anchor.x(), insets.left(), std::max(insets.left(), screen.width() - insets.right() - width));
    // Below the anchor when it fits, else moved up just enough to fit: the card always spans the
    // anchor's height, so it never ends above the pointer and reads as the menu of the row under it.
    const double top =
        std::clamp(anchor.y(), insets.top(), std::max(insets.top(), screen.height() - insets.bottom() - height));
    height = std::max(0.0, std::min(height, screen.height() - top - insets.bottom()));
    return {left, top, width, height};
}

} // namespace kavelin::message
