/*
 * Places the visible items from left to right and starts a new line when the next one would pass
 * the right edge. arrange() is the single pass behind both answers: setGeometry() runs it to move
 * the items, and heightForWidth() runs it without moving them, so the height asked for matches the
 * placement. The layout owns its items.
 */
#include "features/ombrevo/widgets/ombrevo_wrap_layout.h"

#include <QWidget>
#include <algorithm>

namespace kavelin::ombrevo {

OmbrevoWrapLayout::OmbrevoWrapLayout(int spacing, int runSpacing, QWidget *parent)
    : QLayout(parent), _spacing(spacing), _runSpacing(runSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

// takeAt() detaches each item before it is deleted and returns null on the empty list, which ends
// the loop. Deleting a widget's item leaves the widget to its parent.
OmbrevoWrapLayout::~OmbrevoWrapLayout() {
    while (QLayoutItem *item = takeAt(0)) delete item;
}

QLayoutItem *OmbrevoWrapLayout::takeAt(int index) {
    if (index < 0 || index >= _items.size()) return nullptr;
    return _items.takeAt(index);
}

void OmbrevoWrapLayout::setGeometry(const QRect &rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

QSize OmbrevoWrapLayout::sizeHint() const {
    int width = 0, height = 0;
    for (QLayoutItem *item : _items) {
        if (item->widget() && item->widget()->isHidden()) continue;
        const QSize hint = item->sizeHint();
        width += hint.width() + (width > 0 ? _spacing : 0);
        height = std::max(height, hint.height());
    }
    return {width, height};
}

QSize OmbrevoWrapLayout::minimumSize() const {
    QSize size;
    for (QLayoutItem *item : _items) {
        if (item->widget() && item->widget()->isHidden()) continue;
        size = size.expandedTo(item->minimumSize());
    }
    return size;
}

int OmbrevoWrapLayout::arrange(const QRect &rect, bool apply) const {
    int x = rect.x(), y = rect.y(), line = 0;
    for (QLayoutItem *item : _items) {
        if (item->widget() && item->widget()->isHidden()) continue;
        // An item wider than the row is cut to the row's width.
        const QSize hint = item->sizeHint().boundedTo(QSize(std::max(1, rect.width()), QWIDGETSIZE_MAX));
        // QRect::right() is x + width - 1, hence the + 1. In a row of 100 with spacing 8, two
        // items of 46 fit, as 54 + 46 = 100; two of 47 wrap. The first test keeps an item that
        // opens a line from wrapping again.
        if (x > rect.x() && x + hint.width() > rect.right() + 1) {
            x = rect.x();
            y += line + _runSpacing;
            line = 0;
        }
        if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + _spacing;
        line = std::max(line, hint.height());
    }
    return y + line - rect.y();
}

} // namespace kavelin::ombrevo
