#include "support/test_registry.h"

#include "management/kavelin_card_grid.h"

#include <QAbstractListModel>
#include <QCoreApplication>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

using kavelin::management::KavelinCardDelegate;
using kavelin::management::KavelinCardGrid;
using kavelin::management::KavelinCardZone;

namespace cardgridtest {

// Rows that are only their cards' heights, appended, changed and removed the way the pages'
// models do it (one insertion per page).
class HeightsModel final : public QAbstractListModel {
public:
    QList<int> heights;
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(heights.size()); }
    QVariant data(const QModelIndex &index, int role) const override {
        return role == Qt::UserRole && index.isValid() ? QVariant(heights[index.row()]) : QVariant();
    }
    void append(const QList<int> &more) {
        beginInsertRows({}, int(heights.size()), int(heights.size() + more.size()) - 1);
        heights.append(more);
        endInsertRows();
    }
    void setHeight(int row, int height, QList<int> roles = {}) {
        heights[row] = height;
        emit dataChanged(index(row), index(row), roles);
    }
    void remove(int first, int last) {
        beginRemoveRows({}, first, last);
        heights.remove(first, last - first + 1);
        endRemoveRows();
    }
};

// Cards as high as their row says; it keeps which rows it measured and painted.
class CountingDelegate final : public KavelinCardDelegate {
public:
    using KavelinCardDelegate::KavelinCardDelegate;
    mutable QList<int> measured;
    mutable QList<int> painted;
    int cardHeight(const QModelIndex &index, int) const override {
        measured.append(index.row());
        return index.data(Qt::UserRole).toInt();
    }
    QList<KavelinCardZone> zones(const QModelIndex &, const QRect &) const override { return {}; }
    void paint(QPainter *, const QStyleOptionViewItem &, const QModelIndex &index) const override { painted.append(index.row()); }
};

QList<int> heightsFrom(int first, int count) {
    QList<int> heights;
    for (int i = first; i < first + count; ++i) heights.append(40 + (i * 37) % 50);
    return heights;
}

QList<int> range(int first, int last) {
    QList<int> rows;
    for (int i = first; i <= last; ++i) rows.append(i);
    return rows;
}

QList<int> distinct(QList<int> rows) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

// The grid as the pages hold it: in a column of a scrolled body, shown.
struct ScrolledGrid {
    HeightsModel model;
    QScrollArea area;
    KavelinCardGrid *grid;
    CountingDelegate *delegate;
    ScrolledGrid(int columns, const QList<int> &heights, QSize size = QSize(620, 400)) {
        model.heights = heights;
        auto *body = new QWidget;
        auto *column = new QVBoxLayout(body);
        grid = new KavelinCardGrid([columns](int) { return columns; }, 10, QStringLiteral("grid-"));
        grid->setModel(&model);
        delegate = new CountingDelegate(grid);
        grid->setItemDelegate(delegate);
        column->addWidget(grid);
        column->addStretch(1);
        area.setWidgetResizable(true);
        area.setWidget(body);
        area.resize(size);
        area.show();
        settle();
    }
    void settle() const {
        for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
    }
    QList<QRect> rects() const {
        QList<QRect> all;
        for (int i = 0; i < model.rowCount(); ++i) all.append(grid->cardRect(i));
        return all;
    }
    // The same cards laid out from nothing at the grid's width.
    QList<QRect> freshRects() const {
        const int columns = grid->columns();
        KavelinCardGrid fresh([columns](int) { return columns; }, 10, QStringLiteral("fresh-"));
        fresh.setModel(const_cast<HeightsModel *>(&model));
        fresh.setItemDelegate(new CountingDelegate(&fresh));
        fresh.resize(grid->width(), 10);
        QList<QRect> all;
        for (int i = 0; i < model.rowCount(); ++i) all.append(fresh.cardRect(i));
        return all;
    }
};

} // namespace cardgridtest

// The management card grid measures a card once and places what changed: an appended page, a
// changed card and what lies below it, everything only for a new width.
class CardGridTest final : public QObject {
    Q_OBJECT
private slots:
    void anAppendPlacesOnlyTheNewCards_data() {
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("added");
        QTest::newRow("one column") << 1 << 40 << 40;
        QTest::newRow("three columns, last row full") << 3 << 39 << 40;
        QTest::newRow("three columns, last row partial") << 3 << 40 << 40;
        QTest::newRow("into an empty grid") << 2 << 0 << 7;
    }
    void anAppendPlacesOnlyTheNewCards() {
        using namespace cardgridtest;
        QFETCH(int, columns);
        QFETCH(int, before);
        QFETCH(int, added);
        ScrolledGrid g(columns, heightsFrom(0, before));
        const QList<QRect> earlier = g.rects();
        g.delegate->measured.clear();
        g.model.append(heightsFrom(before, added));
        g.settle();
        // Only the new cards were measured: once for each width the layouts asked about (the
        // grid keeps four), however often they asked.
        QCOMPARE(distinct(g.delegate->measured), range(before, before + added - 1));
        QVERIFY(g.delegate->measured.size() <= 4 * added);
        const QList<QRect> now = g.rects();
        QCOMPARE(now, g.freshRects());
        // The full grid rows above the appended ones did not move.
        const int untouched = before / columns * columns;
        QCOMPARE(now.mid(0, untouched), earlier.mid(0, untouched));
        // The first new card opens the next grid row, or joins the last one when it had room.
        const int expectedTop = before == 0 ? 0 : before % columns == 0 ? earlier[before - 1].bottom() + 1 + 10 : earlier[before - 1].top();
        QCOMPARE(now[before].top(), expectedTop);
        QCOMPARE(g.grid->height(), now.last().bottom() + 1);
        QCOMPARE(g.grid->heightForWidth(g.grid->width()), g.grid->height());
        // Scrolled down to the new cards, the grid paints and hits only the cards in view.
        g.area.verticalScrollBar()->setValue(g.grid->y() + now[before].top());
        g.delegate->painted.clear();
        QImage frame(g.area.size(), QImage::Format_ARGB32_Premultiplied);
        g.area.render(&frame);
        QVERIFY(!g.delegate->painted.isEmpty());
        const QRect shown(0, g.area.verticalScrollBar()->value() - g.grid->y(), g.grid->width(), g.area.viewport()->height());
        for (int row : std::as_const(g.delegate->painted)) QVERIFY2(now[row].intersects(shown), qPrintable(QString::number(row)));
        QCOMPARE(g.delegate->painted.first(), before / columns * columns);
        const int last = int(now.size()) - 1;
        QCOMPARE(g.grid->indexAt(now[last].center()).row(), last);
    }

    void aChangeMeasuresOnlyWhatItChanges_data() {
        QTest::addColumn<int>("columns");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QList<int>>("measured"); // the rows measured again (-1: all of them)
        QTest::newRow("a card grows") << 1 << "grow 5" << QList<int>{5};
        QTest::newRow("a card grows in its row") << 3 << "grow 4" << QList<int>{4};
        QTest::newRow("a card only looks different") << 3 << "look 4" << QList<int>{};
        QTest::newRow("rows removed") << 3 << "remove" << QList<int>{};
        QTest::newRow("a taller viewport") << 2 << "taller" << QList<int>{};
        QTest::newRow("a new width") << 2 << "wider" << QList<int>{-1};
    }
    void aChangeMeasuresOnlyWhatItChanges() {
        using namespace cardgridtest;
        QFETCH(int, columns);
        QFETCH(QString, change);
        QFETCH(QList<int>, measured);
        ScrolledGrid g(columns, heightsFrom(0, 30));
        const QList<QRect> before = g.rects();
        g.delegate->measured.clear();
        if (change == QLatin1String("grow 5")) g.model.setHeight(5, 200);
        else if (change == QLatin1String("grow 4")) g.model.setHeight(4, 200);
        else if (change == QLatin1String("look 4")) g.model.setHeight(4, g.model.heights[4], {KavelinCardGrid::kCardLookRole});
        else if (change == QLatin1String("remove")) g.model.remove(4, 9);
        else if (change == QLatin1String("taller")) g.area.resize(620, 700);
        else g.area.resize(900, 400);
        g.settle();
        const QList<QRect> now = g.rects();
        QCOMPARE(now, g.freshRects());
        QCOMPARE(g.grid->height(), now.last().bottom() + 1);
        if (measured == QList<int>{-1}) {
            for (int row = 0; row < g.model.rowCount(); ++row) QVERIFY(g.delegate->measured.contains(row));
            return;
        }
        QCOMPARE(distinct(g.delegate->measured), measured);
        QVERIFY(g.delegate->measured.size() <= 4 * measured.size());
        // The grid rows above the change stay where they were.
        const int changed = change.startsWith(QLatin1String("grow")) || change == QLatin1String("remove") ? 4 : int(now.size());
        const int above = std::min(changed, int(now.size())) / columns * columns;
        QCOMPARE(now.mid(0, above), before.mid(0, above));
    }
};

KAVELIN_TEST(CardGridTest)
#include "card_grid_test.moc"
