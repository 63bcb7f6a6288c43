#pragma once

#include <QAbstractItemModel>
#include <QListView>
#include <optional>

// The steps the lazily laid out lists share (the conversation list and the message timeline):
// rows are placed at estimated heights and laid out exactly only near the viewport, and a few
// more ahead of it between frames. Each list passes its delegate's calls as `measure` (lays the
// row out exactly; true when it was not yet), `exact` (has its exact height) and `height` (its
// current height).
namespace kavelin::message::lazy_row_layout {

// The first row whose bottom lies below `y` (viewport coordinates); the row count when none.
inline int firstRowBelow(const QListView &view, const QAbstractItemModel &model, double y) {
    int low = 0;
    int high = model.rowCount();
    while (low < high) {
        const int mid = (low + high) / 2;
        if (view.visualRect(model.index(mid, 0)).bottom() + 1 > y) high = mid;
        else low = mid + 1;
    }
    return low;
}

// True when `rect` does not start where the row above it ended (`previousBottom`, none for the
// first row looked at). The view keeps where each row starts from its last layout but takes its
// height from the delegate at once: a row laid out exactly after that (ahead of the reader, or
// by a paint) overlaps the next row, or leaves a gap, until the rows are placed again.
inline bool misplaced(const std::optional<int> &previousBottom, const QRect &rect) {
    return previousBottom && rect.top() != *previousBottom + 1;
}

// Lays rows out from `from`, one `step` at a time, until `reach` pixels of them are covered;
// true when a row's exact height differs from the one it had.
template<typename Exact, typename Measure, typename Height>
bool measureRun(const QAbstractItemModel &model, int from, int step, double reach, Exact &&exact, Measure &&measure,
                Height &&height) {
    const int rows = model.rowCount();
    double covered = 0;
    bool changed = false;
    for (int row = from; row >= 0 && row < rows && covered < reach; row += step) {
        const QModelIndex index = model.index(row, 0);
        if (!exact(index)) {
            const int estimate = height(index);
            measure(index);
            const int laidOut = height(index);
            changed = changed || laidOut != estimate;
            covered += laidOut;
        } else {
            covered += height(index);
        }
    }
    return changed;
}

// Lays out at most `most` rows not yet laid out, outward from the viewport (one above, one
// below at a time), none further than `reach` pixels beyond it; true when it laid any out.
template<typename Measure>
bool measureAhead(const QListView &view, const QAbstractItemModel &model, double viewportHeight, double reach, int most,
                  Measure &&measure) {
    const int rows = model.rowCount();
    const int first = firstRowBelow(view, model, 0);
    const int last = std::max(first, firstRowBelow(view, model, viewportHeight));
    int measured = 0;
    bool above = true, below = true;
    for (int step = 1; (above || below) && measured < most; ++step) {
        const int up = first - step;
        if (above && (up < 0 || view.visualRect(model.index(up, 0)).bottom() < -reach)) above = false;
        if (above && measure(model.index(up, 0))) ++measured;
        const int down = last + step;
        if (below && (down >= rows || view.visualRect(model.index(down, 0)).top() > viewportHeight + reach)) below = false;
        if (below && measured < most && measure(model.index(down, 0))) ++measured;
    }
    return measured > 0;
}

} // namespace kavelin::message::lazy_row_layout
