#include "queue_delay/queue_delay_flow_row.h"

#include <QEvent>

namespace kavelin::relance {

QueueDelayFlowRow::QueueDelayFlowRow(int gap, QWidget *parent) : QWidget(parent), _gap(gap) {}

void QueueDelayFlowRow::add(QWidget *item) {
    item->setParent(this);
    _items << item;
    forgetHints();
    item->show();
    // A row still being filled is placed once, when it shows or takes its size.
    if (isVisible()) relayout(width(), true);
    updateGeometry();
}

void QueueDelayFlowRow::clear() {
    qDeleteAll(_items);
    _items.clear();
    forgetHints();
    updateGeometry();
}

int QueueDelayFlowRow::heightForWidth(int width) const { return relayout(width, false); }

QSize QueueDelayFlowRow::hintOf(int index) const {
    if (_hints.size() != _items.size()) {
        _hints.clear();
        for (QWidget *item : _items) _hints << item->sizeHint().expandedTo(item->minimumSize()).boundedTo(item->maximumSize());
    }
    return _hints.at(index);
}

QSize QueueDelayFlowRow::sizeHint() const {
    int w = 0, h = 0;
    for (int i = 0; i < _items.size(); ++i)
        if (!_items[i]->isHidden()) {
            const QSize hint = hintOf(i);
            w += hint.width() + _gap;
            h = std::max(h, hint.height());
        }
    return {std::max(0, w - _gap), h};
}

QSize QueueDelayFlowRow::minimumSizeHint() const { return {0, heightForWidth(std::max(1, width()))}; }

void QueueDelayFlowRow::resizeEvent(QResizeEvent *) { relayout(width(), true); }

void QueueDelayFlowRow::showEvent(QShowEvent *) {
    // An item changed while the row was hidden tells no one: measured again.
    forgetHints();
    relayout(width(), true);
}

bool QueueDelayFlowRow::event(QEvent *event) {
    // An item's size changed (its style or text): place them again.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange ||
        event->type() == QEvent::PaletteChange) {
        forgetHints();
        relayout(width(), true);
        updateGeometry();
    }
    return QWidget::event(event);
}

int QueueDelayFlowRow::relayout(int width, bool apply) const {
    int x = 0, y = 0, line = 0;
    // The items of the line being filled: placed once its height is known, centred on it (a flat
    // text button beside taller ones sits on their middle, not on their top).
    QList<QPair<QWidget *, QRect>> placed;
    const auto closeLine = [&]() {
        if (apply)
            for (const auto &[item, box] : placed) item->setGeometry(box.translated(0, (line - box.height()) / 2));
        placed.clear();
    };
    for (int i = 0; i < _items.size(); ++i) {
        QWidget *item = _items[i];
        if (item->isHidden()) continue;
        // The preferred size within the item's own bounds, never wider than the row.
        const QSize hint = hintOf(i).boundedTo(QSize(std::max(1, width), 10000));
        if (x > 0 && x + hint.width() > width) {
            closeLine();
            x = 0;
            y += line + _gap;
            line = 0;
        }
        if (apply) placed.append({item, QRect(QPoint(x, y), hint)});
        x += hint.width() + _gap;
        line = std::max(line, hint.height());
    }
    closeLine();
    return y + line;
}

} // namespace kavelin::relance
