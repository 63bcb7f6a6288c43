#pragma once

#include "labels/conversation_label_records.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <functional>
#include <optional>

namespace kavelin::message {

// Where the labels popup opens beside the action that asked for it: its left and top, width,
// greatest height, and the point it grows from (x from -1 to 1; y -1 when it opens below).
struct ConversationLabelsAnchoredPlacement {
    double left = 0;
    double top = 0;
    double width = 0;
    double maxHeight = 0;
    QPointF alignment;
};

// Without a rectangle, the 1 × 1 one at `anchorOffset`. The popup opens below when there are
// 220 px there and at least as much room as above (or under 220 above), else above.
ConversationLabelsAnchoredPlacement resolveConversationLabelsPlacement(const std::optional<QRectF> &anchorRect,
                                                                       QPointF anchorOffset, QSizeF screen);

// The popup's width, as narrow as its group names and chips allow, and the chips' text limit.
struct LabelsSheetMetrics {
    double popupWidth = 0;
    double chipTextLimit = 0;
};

// `measureGroupName` and `measureLabelName` give one-line text widths (13.5 and 13.2 semi-bold).
LabelsSheetMetrics resolveConversationLabelsMetrics(const QList<ConversationLabelGroup> &groups, double availableWidth,
                                                    const std::function<double(const QString &)> &measureGroupName,
                                                    const std::function<double(const QString &)> &measureLabelName);

} // namespace kavelin::message
