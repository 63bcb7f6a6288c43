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
// Cards are measured once: appended rows are measured and placed alone, a changed row is
// measured again and the rows below it move; only a new width or the privacy mode measures them
// all again. Painting and hit tests look at the cards in reach, not at the whole list.
class KavelinCardGrid final : public QAbstractItemView {
    Q_OBJECT
public:
    // A dataChanged naming only this role says the cards look different (a control's state, a
    // colour) but keep their sizes: they are repainted, not measured again.
    static constexpr int kCardLookRole = Qt::UserRole + 0x4c6b;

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
    void setModel(QAbstractItemModel *model) override;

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
    // The cards measured and placed for one width.
    struct Layout {
        int width = -1;
        int columns = 1;
        const KavelinCardDelegate *delegate = nullptr;
        QList<int> heights;
        QList<QRect> rects;
        int height = 0;
    };

    KavelinCardDelegate *cardDelegate() const;
    std::optional<KavelinCardZone> zoneAt(const QPoint &point, int *row) const;
    // `layout` holds every card of the model measured for `delegate` at its width.
    bool holds(const Layout &layout, int width, int rowsBesideModel = 0) const;
    // Every card measured for `width` and placed.
    void measureAll(Layout *layout, int width) const;
    // The cards from `first` to `last` measured again for the layout's width.
    void measureRows(Layout *layout, int first, int last) const;
    // The rectangles from the grid row holding `fromRow` down, from the measured heights.
    void placeFrom(Layout *layout, int fromRow) const;
    // The cards measured and placed for the current width, when they are not yet.
    void ensureLaidOut() const;
    // The current layout first, then the other widths' ones.
    QList<Layout *> layouts() const;
    // Everything measured again (the privacy mode, a new model or order).
    void relayout();
    // The grid's height and name follow the layout, and it repaints.
    void applyLayout();
    void rowsRemovedFromModel(int first, int last);
    const QList<QRect> &rects() const;
    // The first card whose grid row reaches below `y` (the count when none).
    int firstReaching(int y) const;

    std::function<int(int)> _columnsFor;
    int _spacing;
    QString _namePrefix;
    int _columns = 1;
    // The current width's layout, and those of the other widths last asked for (beside a scroll
    // bar or without it, the layouts' size hints), kept up to date the same way.
    static constexpr int kOtherWidthsKept = 3;
    mutable Layout _layout;
    mutable QList<Layout> _others;
    QList<QMetaObject::Connection> _modelConnections;
};

} // namespace kavelin::management
