#pragma once

#include <QList>
#include <QWidget>

namespace kavelin::relance {

// A wrapping row: the items placed left to right at their preferred sizes, a new line when one
// does not fit; its height follows its width.
class QueueDelayFlowRow final : public QWidget {
public:
    explicit QueueDelayFlowRow(int gap, QWidget *parent = nullptr);

    void add(QWidget *item);
    // Removes and deletes every item.
    void clear();
    const QList<QWidget *> &items() const { return _items; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool event(QEvent *event) override;

private:
    int relayout(int width, bool apply) const;
    // An item's preferred size within its own bounds, measured once until an item changes.
    QSize hintOf(int index) const;
    void forgetHints() { _hints.clear(); }

    int _gap;
    QList<QWidget *> _items;
    mutable QList<QSize> _hints;

};

} // namespace kavelin::relance
