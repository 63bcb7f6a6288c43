/*
 * Works out the geometry of the labels popup as plain arithmetic, without touching a widget. One
 * function places it beside its anchor, choosing below or above and aiming for 12 px from the
 * screen's edges; the other fits its width to the group names and chips, using text widths from
 * the caller's measuring functions. Neither keeps state between calls.
 */
#include "assignment_widgets/conversation_labels_metrics.h"

#include <algorithm>

namespace kavelin::message {

ConversationLabelsAnchoredPlacement resolveConversationLabelsPlacement(const std::optional<QRectF> &anchorRect,
                                                                       QPointF anchorOffset, QSizeF screen) {
    const double w = screen.width();
    const double h = screen.height();
    const QRectF anchor = anchorRect ? *anchorRect : QRectF(anchorOffset, QSizeF(1, 1));
    ConversationLabelsAnchoredPlacement placement;
    // On a 1280 px wide screen this is 563.2; on one of 360 px the 400 minimum yields to 336.
    placement.width = std::min(std::max(400.0, 0.44 * w), w - 24);
    const double above = anchor.top() - 12;
    const double below = h - anchor.bottom() - 12;
    const bool opensBelow = below >= 220 && (above < 220 || below >= above);
    const double room = opensBelow ? below : above;
    // With h 800 and an anchor ending at 60, below is 728 and the height is min(736, 760, 720) =
    // 720.
    placement.maxHeight = std::max(220.0, std::min({0.92 * h, 760.0, room - 8}));
    double left = anchor.left();
    if (anchor.left() + placement.width > w - 12) left = anchor.right() - placement.width;
    // The inner max keeps the upper bound from falling below 12, which std::clamp requires.
    placement.left = std::clamp(left, 12.0, std::max(12.0, w - placement.width - 12));
    const double top = opensBelow ? anchor.bottom() + 8 : anchor.top() - placement.maxHeight - 8;
    placement.top = std::clamp(top, 12.0, std::max(12.0, h - placement.maxHeight - 12));
    const double x = std::clamp((anchor.center().x() - placement.left) / placement.width, 0.1, 0.9);
    placement.alignment = QPointF(2 * x - 1, opensBelow ? -1 : 1);
    return placement;
}

LabelsSheetMetrics resolveConversationLabelsMetrics(const QList<ConversationLabelGroup> &groups, double availableWidth,
                                                    const std::function<double(const QString &)> &measureGroupName,
                                                    const std::function<double(const QString &)> &measureLabelName) {
    const double w = std::clamp(availableWidth, 280.0, 760.0);
    const double minWidth = std::min(w, 360.0);
    const double rowLimit = std::min(std::max(w - 28, 180.0), 500.0);
    const double measureLimit = std::clamp(std::max(w - 28, 180.0) - 80, 140.0, 360.0);
    double content = minWidth - 28;
    for (const ConversationLabelGroup &group : groups) {
        content = std::max(content, measureGroupName(group.name));
        double row = 0;
        double widest = 0;
        for (qsizetype i = 0; i < group.labels.size(); ++i) {
            // Three chips with 100 px of text make 3 × 142 + 2 × 10 = 446 px; with 760 px
            // available and no wider group, the popup becomes 474 wide and its chip text limit
            // 354.
            const double chip = std::min(measureLabelName(group.labels[i].name), measureLimit) + 42;
            row += chip + (i > 0 ? 10 : 0);
            widest = std::max(widest, chip);
        }
        content = std::max({content, std::min(row, rowLimit), widest});
    }
    LabelsSheetMetrics metrics;
    metrics.popupWidth = std::clamp(content + 28, minWidth, w);
    metrics.chipTextLimit = std::clamp(metrics.popupWidth - 120, 140.0, 360.0);
    return metrics;
}

} // namespace kavelin::message
