#pragma once

#include "composer/chat_input_bar_config.h"

#include <QRect>

namespace kavelin::message {

// The "+" options of the composer: a list of items, shown as a bottom sheet (the default) or as
// a compact popup next to the "+" button (the workspace inbox's composer).
Task<void> showComposerOptionsBottomSheet(QWidget *context, QWidget *anchor, QList<ComposerOptionItem> items);
Task<void> showCompactComposerOptions(QWidget *context, QWidget *anchor, QList<ComposerOptionItem> items);

// Where the compact popup goes inside an area of `size`: against the anchor's top-left corner
// (or near the bottom-left without one), upwards when at least 160 points are free above it.
struct CompactComposerOptionsPlacement {
    int left = 0;
    int width = 0;
    int heightLimit = 0;
    bool upwards = false;
    int top = 0;    // downwards: the popup's top
    int bottom = 0; // upwards: distance of the popup's bottom edge from the area's bottom
};
CompactComposerOptionsPlacement compactComposerOptionsPlacement(std::optional<QPoint> anchorTopLeft, QSize size,
                                                                int topPadding, int bottomPadding, int bottomInset);

// The items as one column of rows (each closes the popup that holds it, then runs).
QWidget *buildComposerOptionItems(const QList<ComposerOptionItem> &items, bool dense);

} // namespace kavelin::message
