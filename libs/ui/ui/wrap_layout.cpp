/*
 * Places items left to right and starts a new line when the next one would pass the right edge.
 * One routine, arrange, both measures and places: heightForWidth runs it without applying,
 * setGeometry with applying, so the height reported and the lines laid out follow the same rule.
 * Items belong to the layout until takeAt hands them out, and the destructor deletes those left.
 */
#include "ui/wrap_layout.h"

#include <algorithm>

namespace ui {

WrapLayout::WrapLayout(int spacing, int runSpacing, QWidget *parent) : QLayout(parent), _runSpacing(runSpacing) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(spacing);
}

WrapLayout::~WrapLayout() {
    while (QLayoutItem *item = WrapLayout::takeAt(0)) delete item;
}

QLayoutItem *WrapLayout::takeAt(int index) {
    return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
}

void WrapLayout::setGeometry(const QRect &rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

QSize WrapLayout::sizeHint() const {
    int width = 0, height = 0, shown = 0;
    for (QLayoutItem *item : _items) {
        if (item->isEmpty()) continue;
        width += item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
        ++shown;
    }
    const QMargins m = contentsMargins();
    return {width + std::max(0, shown - 1) * std::max(0, spacing()) + m.left() + m.right(), height + m.top() + m.bottom()};
}

QSize WrapLayout::minimumSize() const {
    QSize size;
    for (QLayoutItem *item : _items)
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize().expandedTo(item->sizeHint()));
    const QMargins m = contentsMargins();
    return size.grownBy(m);
}

int WrapLayout::arrange(const QRect &rect, bool apply) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    const int gap = std::max(0, spacing());
    const int lineGap = _runSpacing >= 0 ? _runSpacing : gap;
    int x = area.x(), y = area.y(), lineHeight = 0;
    for (QLayoutItem *item : _items) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        // The first item of a line never wraps, so one wider than the area still gets placed,
        // narrowed below. QRect::right() is x + width - 1, hence the + 1: in a width of 100, items
        // of 60 and 40 without a gap share a line.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += lineHeight + lineGap;
            lineHeight = 0;
        }
        if (apply) item->setGeometry(QRect(QPoint(x, y), QSize(std::min(hint.width(), std::max(1, area.width())), hint.height())));
        x += hint.width() + gap;
        lineHeight = std::max(lineHeight, hint.height());
    }
    return y + lineHeight - rect.y() + m.bottom();
}

} // namespace ui
