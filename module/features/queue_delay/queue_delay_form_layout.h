#pragma once

#include <QSize>

namespace kavelin::relance {

// The Queue Delay dialog's sizes: the loading box, the fatal column, the form's bounds and the
// identity grid's columns. Pure numbers, so the dialog and its tests read the same rules.
struct QueueDelayFormLayout {
    static constexpr QSize kLoadingSize{820, 420};
    static constexpr int kFatalWidth = 760;
    static constexpr int kMaxWidth = 1180;
    static constexpr int kMinHeight = 160;
    static constexpr int kMaxHeight = 960;
    static constexpr int kWindowInset = 32; // the form stays this much shorter than the window
    static constexpr int kContentMargin = 16;
    static constexpr int kFieldGap = 10;
    static constexpr int kThreeColumnsFrom = 960;
    static constexpr int kTwoColumnsFrom = 620;

    // 3 from 960 px of content, 2 from 620 px, else 1.
    static int columnsFor(double contentWidth);
    // Each field's width: the content less the gaps, shared by the columns.
    static double fieldWidthFor(double contentWidth);
    // The form's height limit in a window this tall: its height less the inset, within 160..960.
    static int maxHeightFor(int windowHeight);
    // The form's width in a window this wide: at most 1180 px.
    static int widthFor(int windowWidth);
};

} // namespace kavelin::relance
