/*
 * Turns window and content sizes into column count, field width and outer limits by plain
 * stateless arithmetic.
 */
#include "queue_delay/queue_delay_form_layout.h"

#include <algorithm>

namespace kavelin::relance {

int QueueDelayFormLayout::columnsFor(double contentWidth) {
    if (contentWidth >= kThreeColumnsFrom) return 3;
    if (contentWidth >= kTwoColumnsFrom) return 2;
    return 1;
}

double QueueDelayFormLayout::fieldWidthFor(double contentWidth) {
    const int columns = columnsFor(contentWidth);
    // 960 px gives (960 - 20) / 3, about 313.3. The floor matters only for negative widths, since
    // one column has no gap.
    return std::max(0.0, (contentWidth - (columns - 1) * kFieldGap) / columns);
}

int QueueDelayFormLayout::maxHeightFor(int windowHeight) {
    return std::clamp(windowHeight - kWindowInset, kMinHeight, kMaxHeight);
}

int QueueDelayFormLayout::widthFor(int windowWidth) { return std::clamp(windowWidth, 0, kMaxWidth); }

} // namespace kavelin::relance
