#pragma once

#include <QAbstractItemView>
#include <QList>
#include <QRect>
#include <QStyledItemDelegate>
#include <functional>
#include <optional>

namespace kavelin::management {

// A control painted on a card: what a click there asks (0: nothing, a tooltip only), whether it
// may, and its tooltip.
struct KavelinCardZone {
    int action = 0;
    QRect rect;
    bool enabled = true;
    QString tooltip;
};

// Paints the cards of a KavelinCardGrid and says where their controls are; the zones are listed
// front first (the first that holds a point takes the click).
class KavelinCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    virtual int cardHeight(const QModelIndex &index, int width) const = 0;
    virtual QList<KavelinCardZone> zones(const QModelIndex &index, const QRect &rect) const = 0;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        return {option.rect.width(), cardHeight(index, option.rect.width())};
    }
};

// The model's rows as cards, `columnsFor(width)` to a row, `spacing` between cards both ways,
// each row as high as its tallest card. It does not scroll: it takes the height its cards need
// and the page scrolls. Named `namePrefix` and the column count.
class KavelinCardGrid final : public QAbstractItemView {
    Q_OBJECT
public:
    KavelinCardGrid(std::function<int(int)> columnsFor, int spacing, QString namePrefix, QWidget *parent = nullptr);

    int columns() const { return _columns; }
    // The card of `row` and its control `action`, in viewport coordinates (none when absent).
    QRect cardRect(int row) const;
    std::optional<KavelinCardZone> zone(int row, int action) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &, ScrollHint = EnsureVisible) override {}
    QModelIndex indexAt(const QPoint &point) const override;

signals:
    // A click on an enabled control of the card of `row`.
    void triggered(int row, int action);

protected:
    QModelIndex moveCursor(CursorAction, Qt::KeyboardModifiers) override { return currentIndex(); }
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override { return 0; }
    bool isIndexHidden(const QModelIndex &) const override { return false; }
    void setSelection(const QRect &, QItemSelectionModel::SelectionFlags) override {}
    QRegion visualRegionForSelection(const QItemSelection &) const override { return {}; }
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) override;
    void reset() override;

private:
    KavelinCardDelegate *cardDelegate() const;
    std::optional<KavelinCardZone> zoneAt(const QPoint &point, int *row) const;
    // The cards' rectangles for `width`, and the height they take.
    QList<QRect> layoutFor(int width, int *height) const;
    void relayout();
    // The cards' rectangles for the current width (laid out again when it changed).
    const QList<QRect> &rects() const;

    std::function<int(int)> _columnsFor;
    int _spacing;
    QString _namePrefix;
    int _columns = 1;
    mutable QList<QRect> _rects;
    mutable int _laidOutWidth = -1;
};

} // namespace kavelin::management
