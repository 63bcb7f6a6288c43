/*
 * Shows conversation tiles in a real window and checks the whole path from rows to agent actions.
 * Rows go into the model, which gives changed ones a new revision; the delegate lays them out and
 * caches layouts and pictures; the view places them and turns clicks, swipes, keys and accessible
 * actions into callbacks, which the tests read back from a log. Layout work finishes in the event
 * loop, so tests settle after changing rows or sizes and before reading positions. Motion is
 * instant and the long press runs on a fake clock, so no test waits for real time.
 */
#include "support/test_registry.h"

#include "chat_tiles_support.h"
#include "conversation_list/accessible_row_list.h"
#include "conversation_list/conversation_latest_requests.h"
#include "conversation_list/conversation_tile_delegate.h"
#include "conversation_list/conversation_tile_list_view.h"
#include "conversation_list/conversation_tile_model.h"
#include "inbox_kit/kavelin_mobile_typography.h"
#include "runtime/clock/fake_clock.h"
#include "runtime/diagnostics/debug_log.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/motion.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <optional>
#include <cmath>

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

// Records which row actions ran.
struct ActionLog {
    // Names are kept in the order the actions ran, so comparing the whole list also proves that
    // nothing else ran.
    QStringList ran;
    // The action keeps a pointer to this log, so the log must outlive every run of the callbacks
    // made from it.
    ConversationTileCallbacks::Action record(const QString &name) {
        return [this, name]() -> Task<void> {
            ran << name;
            co_return;
        };
    }
};

ConversationTileRow rowOf(ConversationTile tile, ActionLog &log, bool withRead = true) {
    ConversationTileRow row;
    row.tile = std::move(tile);
    // The id is read from row.tile because the parameter has just been moved from.
    row.callbacks.tap = log.record(QStringLiteral("tap:") + row.tile.conversationId);
    row.callbacks.take = log.record(QStringLiteral("take:") + row.tile.conversationId);
    row.callbacks.finish = log.record(QStringLiteral("finish:") + row.tile.conversationId);
    // With false, both read callbacks stay empty, which gives a row without those two actions.
    if (withRead) {
        row.callbacks.markRead = log.record(QStringLiteral("read:") + row.tile.conversationId);
        row.callbacks.markUnread = log.record(QStringLiteral("unread:") + row.tile.conversationId);
    }
    return row;
}

void sendMouse(QWidget *target, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons) {
    // buttons is the set still held after the event: the left button for a press or a drag, none
    // for a release. sendEvent delivers at once, so a press, its moves and its release follow each
    // other without the event loop running between them.
    QMouseEvent event(type, QPointF(pos), target->mapToGlobal(QPointF(pos)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

struct ListFixture {
    QWidget window;
    KavelinThemeController controller;
    FakeClock clock;
    ConversationTileListModel model;
    // Owned by the window through its Qt parent, so nothing here deletes it.
    ConversationTileListView *view;
    ActionLog log;
    QStringList menus;

    ListFixture() {
        // Set before the view exists; with running animations, offsets and pictures read right
        // after an event would be halfway values.
        motion::setInstant(true);
        KavelinThemeScope::install(&window, &controller);
        view = new ConversationTileListView(&window, &clock);
        view->setTileModel(&model);
        view->setContextMenuHandler([this](ConversationTileRow row, QPoint, QWidget *) -> Task<void> {
            menus << row.tile.conversationId;
            co_return;
        });
        // The list is 480 px wide in a window of 1000 px. The two widths are separate inputs: rows
        // are laid out to the list's width, while the window's width decides whether the finish or
        // the options button shows.
        view->setGeometry(0, 0, 480, 600);
        window.resize(1000, 600);
        window.show();
    }

    // In viewport coordinates. Rectangles inside a layout start at the row's own corner, so tests
    // add this rectangle's top left to them before clicking or cropping.
    QRect rect(int row) const { return view->visualRect(model.index(row)); }
};


// Rows of varied shapes: phones or pages, labels that fit one line or wrap, previews or none,
// assignees, badges and unread counts, so that estimated heights are often wrong.
QList<ConversationTileRow> variedRows(int count, ActionLog &log) {
    // Everything depends on the index alone, so two calls give equal rows, which the comparison of
    // the lazy and the eager list relies on. Apart from the number in the title and the blacklist
    // mark, the shapes repeat every 60 rows.
    QList<ConversationTileRow> rows;
    for (int i = 0; i < count; ++i) {
        ConversationTile t = chattilestest::sampleTile(QStringLiteral("v%1").arg(i, 5, 10, QLatin1Char('0')));
        t.title = t.contactTitle = QStringLiteral("Client %1 du marché central").arg(i);
        if (i % 5 == 0) {
            t.channel = QStringLiteral("messenger");
            t.pageName = QStringLiteral("Boutique Douala");
        }
        if (i % 3 == 0) t.previewText.clear();
        // Gives 0 to 5 labels: row 0 has none, row 1 has one (7 % 6), row 5 has five (35 % 6), and
        // row 6 none again. Labels with an odd number are long, to force wrapping.
        const int labels = (i * 7) % 6;
        for (int l = 0; l < labels; ++l)
            t.labels << LabelChipData{QStringLiteral("l%1").arg(l),
                                      l % 2 ? QStringLiteral("Etiquette très longue numéro %1").arg(l) : QStringLiteral("Tag %1").arg(l),
                                      QStringLiteral("#22C55E"), {}};
        if (i % 4 == 1) {
            t.unassigned = false;
            t.agentLabel = QStringLiteral("Mme Carine");
        }
        if (i % 6 == 2) t.senderBadgeCode = QStringLiteral("QZ1");
        t.unreadCount = i % 3;
        t.blacklisted = i % 17 == 0;
        // Only even rows get the read and unread callbacks.
        rows << rowOf(std::move(t), log, i % 2 == 0);
    }
    return rows;
}

// Scans from the top for the first row whose last pixel line is at or below the viewport's top
// edge, so a row that is partly scrolled away counts. Returns -1 when there is none.
int firstVisibleRow(const ConversationTileListView &view, int rows) {
    for (int row = 0; row < rows; ++row)
        if (view.visualRect(view.model()->index(row, 0)).bottom() >= 0) return row;
    return -1;
}

// Every row that shows is laid out, placed at its laid-out height, and starts where the row
// before it ends (a row measured after the rows were placed would overlap its neighbour).
void verifyVisibleRowsExact(const ConversationTileListView &view, const ConversationTileListModel &model) {
    // The checks in this helper return from the helper alone, not from the calling test. A caller
    // that must stop on a failure has to ask currentTestFailed().
    int shown = 0;
    std::optional<int> previousBottom;
    for (int row = std::max(0, firstVisibleRow(view, model.rowCount())); row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        const QRect rect = view.visualRect(index);
        if (rect.top() >= view.viewport()->height()) break;
        // QRect's bottom is the last line inside the row: a row at 0 that is 80 px high ends at
        // 79, and the next one must start at 80.
        if (previousBottom) QVERIFY2(rect.top() == *previousBottom + 1, qPrintable(QString::number(row)));
        previousBottom = rect.bottom();
        ++shown;
        // Asked before layoutFor, which could lay the row out itself and so hide that only an
        // estimate was in place.
        QVERIFY2(view.tileDelegate()->hasExactHeight(index), qPrintable(QString::number(row)));
        QCOMPARE(rect.height(), int(view.tileDelegate()->layoutFor(index)->height));
    }
    // Without this, an empty viewport would pass, as the loop would have checked nothing.
    QVERIFY(shown > 0);
}

QImage grabViewport(ConversationTileListView &view) {
    QImage image(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels. Filling it first makes two pictures comparable pixel by
    // pixel where the list paints nothing.
    image.fill(Qt::white);
    view.viewport()->render(&image);
    return image;
}

} // namespace

// Each test that shows a list builds its own fixture, so rows, caches and logs do not carry over
// from one test to the next.
class TileListTest : public QObject {
    Q_OBJECT
private slots:
    void modelKeepsUnchangedRows() {
        ConversationTileListModel model;
        ActionLog log;
        QList<ConversationTileRow> rows;
        for (int i = 0; i < 3; ++i) rows << rowOf(chattilestest::sampleTile(QStringLiteral("c-%1").arg(i)), log);
        rows << rowOf(chattilestest::sampleTile(QStringLiteral("c-1")), log); // a repeated id is dropped
        // The two spies tell the two ways of updating apart: a reset when ids or their order
        // change, and a change signal for single rows when they do not.
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.setRows(rows);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(reset.count(), 1);
        // The revision is what marks a row's cached layout as out of date, so a row that did not
        // change must keep its number or it would be laid out for nothing.
        const quint64 before0 = model.rowAt(0)->revision;
        const quint64 before1 = model.rowAt(1)->revision;

        // This takes out the repeated id, which the model had dropped anyway. The ids are
        // therefore the same three in the same order, and the new unread count is the only
        // difference left.
        rows.removeLast();
        rows[1].tile.unreadCount = 4;
        model.setRows(rows);
        QCOMPARE(reset.count(), 1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).value<QModelIndex>().row(), 1);
        QCOMPARE(model.rowAt(0)->revision, before0);
        QVERIFY(model.rowAt(1)->revision != before1);
        QCOMPARE(model.data(model.index(1), ConversationTileListModel::unreadRole).toLongLong(), 4LL);

        // Same rows in another order: this goes through a reset, and the lookup by id must follow
        // the new positions.
        std::swap(rows[0], rows[2]);
        model.setRows(rows);
        QCOMPARE(reset.count(), 2);
        QCOMPARE(model.indexOf(QStringLiteral("c-2")), 0);
        QVERIFY(!model.updateRow(chattilestest::sampleTile(QStringLiteral("missing")), {}));

        // Repeats anywhere: the first row of an id stays, the later ones close up behind it.
        QList<ConversationTileRow> repeated;
        for (const char *id : {"c-0", "c-0", "c-2", "c-0", "c-1", "c-2"}) {
            repeated << rowOf(chattilestest::sampleTile(QString::fromLatin1(id)), log);
            // The size is read after the append, so the unread count is the row's place counted
            // from 1. The first c-0, c-2 and c-1 stand at places 1, 3 and 5, the counts expected
            // below; 2, 4 or 6 would mean that a later repeat had won.
            repeated.last().tile.unreadCount = repeated.size();
        }
        model.setRows(repeated);
        QCOMPARE(model.rowCount(), 3);
        const QStringList ids{QStringLiteral("c-0"), QStringLiteral("c-2"), QStringLiteral("c-1")};
        const qint64 unread[] = {1, 3, 5};
        for (int i = 0; i < ids.size(); ++i) {
            QCOMPARE(model.rowAt(i)->tile.conversationId, ids[i]);
            QCOMPARE(model.rowAt(i)->tile.unreadCount, unread[i]);
            // The lookup must give the positions after the repeats were closed up, not those in
            // the list handed in.
            QCOMPARE(model.indexOf(ids[i]), i);
        }
    }

    void delegateCachesHeightsPerRevisionAndWidth() {
        ListFixture f;
        ActionLog &log = f.log;
        QList<ConversationTileRow> rows;
        for (int i = 0; i < 50; ++i) rows << rowOf(chattilestest::sampleTile(QStringLiteral("c-%1").arg(i)), log);
        f.model.setRows(rows);
        chattilestest::settle();
        auto *delegate = f.view->tileDelegate();
        const auto *first = delegate->layoutFor(f.model.index(0));
        QVERIFY(first);
        const auto *again = delegate->layoutFor(f.model.index(0));
        // Compares the addresses, not the contents: a second layout with equal values would fail.
        QCOMPARE(first, again); // served from the cache
        // Copied out before the row is updated, because the cached layout behind the pointer may
        // be replaced then.
        const double height = first->height;
        // Labels make the row taller; the new revision is laid out again.
        ConversationTile labelled = rows[0].tile;
        for (int i = 0; i < 8; ++i)
            labelled.labels << LabelChipData{QStringLiteral("l%1").arg(i), QStringLiteral("Etiquette %1").arg(i),
                                             QStringLiteral("#4F46E5"), {}};
        f.model.updateRow(labelled, rows[0].callbacks);
        QVERIFY(delegate->layoutFor(f.model.index(0))->height > height);
        // A narrower list lays rows out again.
        f.view->setGeometry(0, 0, 300, 600);
        chattilestest::settle();
        // The delegate works with the viewport's width, which leaves out a scroll bar that takes
        // up room, not with the width of the view.
        QCOMPARE(delegate->rowWidth(), double(f.view->viewport()->width()));
        QVERIFY(delegate->layoutFor(f.model.index(1))->width < 480);
    }

    // Scrolling through a long list keeps the pictures of some three screens of it (at least
    // the cache's floor), not of every row it went past.
    void picturesStayWithinAFewScreensOfTheList() {
        ListFixture f;
        f.model.setRows(variedRows(600, f.log));
        chattilestest::settle();
        QScrollBar *bar = f.view->verticalScrollBar();
        const int page = f.view->viewport()->height();
        // Goes down one viewport at a time so that each part of the list is shown once. The forced
        // repaint makes the pictures of every stop, which fills the cache as steady scrolling
        // would.
        for (int at = 0; at <= bar->maximum(); at += page) {
            bar->setValue(at);
            chattilestest::settle();
            f.view->viewport()->repaint();
        }
        const qreal dpr = f.view->devicePixelRatioF();
        // Four bytes for each device pixel: a viewport of 480 × 600 at ratio 1 takes 480 × 600 × 4
        // / 1024 = 1125 KiB, so three screens come to 3375 KiB.
        const qint64 screenKiB = qint64(std::ceil(f.view->viewport()->width() * dpr)) *
                                 qint64(std::ceil(f.view->viewport()->height() * dpr)) * 4 / 1024;
        const qint64 bound = std::max<qint64>(ConversationTileDelegate::imageCacheMinKiB,
                                              3 * screenKiB);
        // On a short list the bound would hold even if every picture were kept, so the list must
        // be far longer than the three screens allowed.
        QVERIFY2(bar->maximum() > 20 * page, "the list is many screens long");
        const int kept = f.view->tileDelegate()->cachedImageKiB();
        QVERIFY2(kept <= bound, qPrintable(QStringLiteral("%1 KiB kept, %2 allowed").arg(kept).arg(bound)));
        // The lower limit rules out passing with a cache that keeps next to nothing.
        QVERIFY(kept > screenKiB / 2);
    }

    void paintedRowsFollowTheirInputs() {
        ListFixture f;
        ConversationTileRow row = rowOf(chattilestest::sampleTile(QStringLiteral("a")), f.log);
        f.model.setRows({row});
        chattilestest::settle();
        // Draws the whole viewport and cuts out the row, so the picture comes through the view's
        // normal painting path.
        auto grab = [&]() {
            QImage image(f.view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            f.view->viewport()->render(&image);
            return image.copy(f.rect(0));
        };
        const QImage first = grab();
        QCOMPARE(grab(), first); // drawn again from the painted image
        // Two draws of one unchanged row leave one picture; a second one would mean the cache was
        // missed.
        QCOMPARE(f.view->tileDelegate()->cachedImages(), 1);
        row.tile.unreadCount = 7;
        f.model.updateRow(row.tile, row.callbacks);
        chattilestest::settle();
        const QImage second = grab();
        QVERIFY(second != first); // a new revision is painted anew
        row.tile.unreadCount = 0;
        f.model.updateRow(row.tile, row.callbacks);
        chattilestest::settle();
        // The row has a third revision by now but the values it began with, so it must look as it
        // did at first. This holds only while the sample tile starts without unread messages.
        QCOMPARE(grab(), first);
    }

    // A long list lays out only the rows near what the agent sees; rows reached by a jump or a
    // scroll are laid out then, placed at their exact heights, and the first visible row stays
    // where the agent saw it when they arrive.
    void rowsAreLaidOutWhenTheyComeIntoView() {
        ListFixture f;
        f.model.setRows(variedRows(3000, f.log));
        chattilestest::settle();
        auto *delegate = f.view->tileDelegate();
        verifyVisibleRowsExact(*f.view, f.model);
        // Of 3000 rows only those near the viewport may have been laid out; laying out the list
        // eagerly would give a count of at least 3000.
        QVERIFY2(delegate->layoutsBuilt() < 100, qPrintable(QString::number(delegate->layoutsBuilt())));
        QScrollBar *bar = f.view->verticalScrollBar();
        const auto scrollTo = [&](int value) {
            bar->setValue(value);
            const int row = firstVisibleRow(*f.view, f.model.rowCount());
            // Noted right after the jump, while the newly reached rows may still have estimated
            // heights. Settling replaces these by exact heights, and the same row must then still
            // begin at the same pixel.
            const int top = f.rect(row).top();
            chattilestest::settle();
            QCOMPARE(firstVisibleRow(*f.view, f.model.rowCount()), row);
            QCOMPARE(f.rect(row).top(), top);
        };
        scrollTo(bar->maximum() / 2);
        // A failed comparison inside the lambda leaves only the lambda, so the test has to stop
        // here itself.
        if (QTest::currentTestFailed()) return;
        verifyVisibleRowsExact(*f.view, f.model);
        // Thirty steps of 150 px move 4500 px upwards. This is the hard direction: rows come in
        // from above, and correcting their heights would push the visible ones down if the scroll
        // position were not adjusted with them.
        for (int step = 0; step < 30; ++step) {
            scrollTo(bar->value() - 150);
            if (QTest::currentTestFailed()) return;
        }
        verifyVisibleRowsExact(*f.view, f.model);
        scrollTo(bar->maximum());
        if (QTest::currentTestFailed()) return;
        verifyVisibleRowsExact(*f.view, f.model);
        // The limit covers the start, the jump to the middle, the steps up and the jump to the end
        // together, so rows that were jumped over must not have been laid out.
        QVERIFY2(delegate->layoutsBuilt() < 600, qPrintable(QString::number(delegate->layoutsBuilt())));
        // A row changed while far from the viewport is laid out again once it comes near.
        ConversationTile changed = f.model.rowAt(10)->tile;
        for (int l = 0; l < 6; ++l)
            changed.labels << LabelChipData{QStringLiteral("n%1").arg(l), QStringLiteral("Nouvelle étiquette %1").arg(l),
                                            QStringLiteral("#4F46E5"), {}};
        // The list stands at its end here, so row 10 is far outside the viewport when its six new
        // labels make its old height wrong.
        f.model.updateRow(changed, f.model.rowAt(10)->callbacks);
        chattilestest::settle();
        f.view->scrollTo(f.model.index(10), QAbstractItemView::PositionAtTop);
        chattilestest::settle();
        verifyVisibleRowsExact(*f.view, f.model);
    }

    // Rows laid out on the way draw exactly what rows laid out all at once draw, in every look,
    // at the top, deep in the list and at its end.
    void lazyRowsDrawLikeEagerOnes_data() {
        QTest::addColumn<int>("look");
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }
    void lazyRowsDrawLikeEagerOnes() {
        QFETCH(int, look);
        ListFixture lazy;
        ListFixture eager;
        // Both lists get the same look, size and rows, so the way their rows were laid out is the
        // only difference between them.
        for (ListFixture *f : {&lazy, &eager}) {
            f->controller.setMode(KavelinThemeMode(look));
            f->model.setRows(variedRows(600, f->log));
            chattilestest::settle();
        }
        // The eager list: every row laid out before the rows are placed.
        for (int row = 0; row < eager.model.rowCount(); ++row) eager.view->tileDelegate()->measureExactly(eager.model.index(row));
        // Places the rows again, now that each has its exact height; until this call they keep the
        // positions worked out from estimates.
        eager.view->doItemsLayout();
        QCOMPARE(eager.view->tileDelegate()->cachedLayouts(), 600);
        // Checked before any scrolling, since each jump below adds layouts to the lazy list.
        QVERIFY(lazy.view->tileDelegate()->cachedLayouts() < 100);
        // Row 599 is the last one and cannot reach the top of the viewport, so it shows the end of
        // the list. There the positions depend on the heights of all the rows above.
        for (int row : {0, 123, 377, 599}) {
            for (ListFixture *f : {&lazy, &eager}) {
                f->view->scrollTo(f->model.index(row), QAbstractItemView::PositionAtTop);
                chattilestest::settle();
            }
            const QImage drawn = grabViewport(*lazy.view);
            if (row == 377) drawn.save(chattilestest::renderPath(QStringLiteral("tile_list_lazy_%1").arg(look)));
            QVERIFY2(drawn == grabViewport(*eager.view), qPrintable(QString::number(row)));
        }
    }

    void tapDoubleTapAndFinish() {
        ListFixture f;
        ConversationTile tile = chattilestest::sampleTile(QStringLiteral("a"));
        f.model.setRows({rowOf(tile, f.log), rowOf(chattilestest::sampleTile(QStringLiteral("b")), f.log)});
        chattilestest::settle();
        QWidget *vp = f.view->viewport();
        const QPoint centre = f.rect(1).center();
        // The requests go through one shared instance, so the spy must listen before the click
        // that sends them.
        QSignalSpy latest(&ConversationLatestRequests::instance(), &ConversationLatestRequests::requested);
        QTest::mouseClick(vp, Qt::LeftButton, {}, centre);
        // Selected, then the open chat of that conversation is asked back to its latest messages.
        QVERIFY(f.log.ran.contains(QStringLiteral("tap:b")));
        QVERIFY(!latest.isEmpty());
        QCOMPARE(latest.first().first().toString(), QStringLiteral("b"));
        QTest::mouseDClick(vp, Qt::LeftButton, {}, centre);
        chattilestest::settle();
        // Looks for the entries rather than comparing the whole list, because the single click and
        // the double click both act on this row and the tap may be logged more than once.
        QVERIFY(f.log.ran.contains(QStringLiteral("tap:b")));
        QVERIFY(f.log.ran.contains(QStringLiteral("take:b")));

        f.log.ran.clear();
        const auto *layout = f.view->tileDelegate()->layoutFor(f.model.index(0));
        QVERIFY(!layout->finishButton.isNull()); // the window is 1000 px wide
        // The button's rectangle belongs to the layout and starts at the row's corner, so the
        // row's position is added to get a point in the viewport.
        QTest::mouseClick(vp, Qt::LeftButton, {}, (layout->finishButton.center() + f.rect(0).topLeft()).toPoint());
        chattilestest::settle();
        // The exact list shows that a click on the button does not select the row as well.
        QCOMPARE(f.log.ran, QStringList{QStringLiteral("finish:a")});
    }

    void swipeRevealsTheReadPane_data() {
        QTest::addColumn<qlonglong>("unread");
        QTest::addColumn<bool>("canMarkUnread");
        QTest::addColumn<QString>("ran");
        // An unread row offers to mark it read, a read row to mark it unread. The row of the last
        // case has the unread callback too, so the missing capability alone is what keeps the pane
        // shut.
        QTest::newRow("unread row: Lu") << 3LL << false << "read:a";
        QTest::newRow("read row: Non lu") << 0LL << true << "unread:a";
        QTest::newRow("read row, no capability: nothing") << 0LL << false << "";
    }

    void swipeRevealsTheReadPane() {
        QFETCH(qlonglong, unread);
        QFETCH(bool, canMarkUnread);
        QFETCH(QString, ran);
        ListFixture f;
        ConversationTile tile = chattilestest::sampleTile(QStringLiteral("a"));
        tile.unreadCount = unread;
        tile.canMarkUnread = canMarkUnread;
        f.model.setRows({rowOf(tile, f.log)});
        chattilestest::settle();
        QWidget *vp = f.view->viewport();
        const QRect r = f.rect(0);
        // Starts 20 px inside the right edge, because the pane is uncovered by dragging the row to
        // the left.
        const QPoint start(r.right() - 20, r.center().y());
        sendMouse(vp, QEvent::MouseButtonPress, start, Qt::LeftButton);
        sendMouse(vp, QEvent::MouseMove, start - QPoint(40, 0), Qt::LeftButton);
        sendMouse(vp, QEvent::MouseMove, start - QPoint(200, 0), Qt::LeftButton);
        sendMouse(vp, QEvent::MouseButtonRelease, start - QPoint(200, 0), Qt::NoButton);
        if (ran.isEmpty()) {
            QCOMPARE(f.view->openSwipeRow(), QString());
            QVERIFY(f.log.ran.isEmpty()); // a drag is no tap
            return;
        }
        QCOMPARE(f.view->openSwipeRow(), QStringLiteral("a"));
        // The pane is a quarter of the viewport wide and a shift to the left is negative. At 480
        // px the row rests at -120, although the pointer was dragged 200 px.
        QCOMPARE(f.view->swipeOffset(), -vp->width() / 4.0);
        // A press on the pane runs its action and closes it.
        const QPoint pane(r.right() - vp->width() / 8, r.center().y());
        // The point lies an eighth of the viewport's width in from the right edge, which is the
        // middle of the pane: 60 px in for a pane of 120.
        QTest::mouseClick(vp, Qt::LeftButton, {}, pane);
        chattilestest::settle();
        QCOMPARE(f.log.ran, QStringList{ran});
        QCOMPARE(f.view->openSwipeRow(), QString());
    }

    void scrollingClosesThePane() {
        ListFixture f;
        QList<ConversationTileRow> rows;
        for (int i = 0; i < 30; ++i) {
            ConversationTile t = chattilestest::sampleTile(QStringLiteral("r%1").arg(i));
            // Unread messages give the swipe an action; without one the pane would not open and
            // there would be nothing to close.
            t.unreadCount = 2;
            rows << rowOf(t, f.log);
        }
        f.model.setRows(rows);
        chattilestest::settle();
        QWidget *vp = f.view->viewport();
        const QRect r = f.rect(0);
        const QPoint start(r.right() - 20, r.center().y());
        sendMouse(vp, QEvent::MouseButtonPress, start, Qt::LeftButton);
        sendMouse(vp, QEvent::MouseMove, start - QPoint(200, 0), Qt::LeftButton);
        sendMouse(vp, QEvent::MouseButtonRelease, start - QPoint(200, 0), Qt::NoButton);
        QCOMPARE(f.view->openSwipeRow(), QStringLiteral("r0"));
        f.view->verticalScrollBar()->setValue(40);
        // Read without settling first: the pane must close with the scroll itself, not at some
        // later turn of the event loop.
        QCOMPARE(f.view->openSwipeRow(), QString());
    }

    void longPressAndSecondaryClickOpenTheMenu() {
        ListFixture f;
        f.model.setRows({rowOf(chattilestest::sampleTile(QStringLiteral("a")), f.log)});
        chattilestest::settle();
        QWidget *vp = f.view->viewport();
        const QPoint centre = f.rect(0).center();
        sendMouse(vp, QEvent::MouseButtonPress, centre, Qt::LeftButton);
        // Stops 1000 µs, one millisecond, short of the delay to show that the menu does not come
        // early. The next step completes the delay exactly.
        f.clock.advance(ConversationTileListView::longPressMicros - 1000);
        QVERIFY(f.menus.isEmpty());
        f.clock.advance(1000);
        QCOMPARE(f.menus, QStringList{QStringLiteral("a")});
        // The button is let go only after the menu has opened, so this release must not count as a
        // click on the row.
        sendMouse(vp, QEvent::MouseButtonRelease, centre, Qt::NoButton);
        QVERIFY(f.log.ran.isEmpty()); // the long press is no tap

        QContextMenuEvent secondary(QContextMenuEvent::Mouse, centre, vp->mapToGlobal(centre));
        QApplication::sendEvent(vp, &secondary);
        QCOMPARE(f.menus.size(), 2);

        // A press released before the delay is a tap, and the timer never fires later.
        QTest::mouseClick(vp, Qt::LeftButton, {}, centre);
        // Twice the delay passes after the click. A timer left running by its press would fire
        // here and raise the count to 3.
        f.clock.advance(ConversationTileListView::longPressMicros * 2);
        QCOMPARE(f.menus.size(), 2);
    }

    // The options button shows only on lists that ask for it, below 820 px; the row gives it the
    // end of its top line.
    void rowOptionsShowOnlyNarrow_data() {
        QTest::addColumn<bool>("asked");
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<bool>("shown");
        // The limit itself counts as wide: 819 shows the button and 820 does not. The last case is
        // narrow enough, but its list did not ask for the button.
        QTest::newRow("narrow") << true << 700 << true;
        QTest::newRow("just below") << true << 819 << true;
        QTest::newRow("wide") << true << 820 << false;
        QTest::newRow("not asked") << false << 700 << false;
    }
    void rowOptionsShowOnlyNarrow() {
        QFETCH(bool, asked);
        QFETCH(int, windowWidth);
        QFETCH(bool, shown);
        ListFixture f;
        f.view->setRowOptions(asked);
        // Tells the view a window width directly, so the real window can stay at 1000 px.
        f.view->setWindowWidth(windowWidth);
        f.model.setRows({rowOf(chattilestest::sampleTile(QStringLiteral("a")), f.log)});
        chattilestest::settle();
        const auto *layout = f.view->tileDelegate()->layoutFor(f.model.index(0));
        QCOMPARE(!layout->optionsButton.isNull(), shown);
        // The view's rectangle is what clicks and assistive technology use, so it has to agree
        // with the layout that is painted.
        QCOMPARE(!f.view->rowOptionsRect(0).isEmpty(), shown);
        // The finish button shows from 820 px on: never both.
        QVERIFY(layout->finishButton.isNull() || layout->optionsButton.isNull());
        if (!shown) return;
        const double w = f.view->tileDelegate()->rowWidth();
        // The button ends flush with the row's right edge, and the tile's surface must stop before
        // the button starts, or the two would overlap.
        QCOMPARE(layout->optionsButton.right(), w);
        QCOMPARE(layout->optionsButton.top(), ConversationTileContentLayout::outerMarginY);
        QVERIFY(layout->surface.right() <= layout->optionsButton.left());
        QCOMPARE(layout->tooltipAt(layout->optionsButton.center()), QStringLiteral("Options de la conversation"));
    }

    // Narrow rows read at the app's text scale × 0.9, kept between 0.9 and 1.1; wide rows as before.
    void narrowRowsTextScale_data() {
        QTest::addColumn<double>("appScale");
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<double>("expected");
        // With a limit of 0.9 to 1.1, the app scale 1.15 gives 1.15 × 0.9 = 1.035 and is kept, 1.5
        // gives 1.35 and is cut to 1.1, and 0.8 gives 0.72 and is raised to 0.9. The wide row
        // ignores the app scale of 1.5.
        QTest::newRow("narrow, default") << 1.0 << 700 << 0.9;
        QTest::newRow("narrow, large text") << 1.15 << 700 << 1.035;
        QTest::newRow("narrow, very large text") << 1.5 << 700 << 1.1;
        QTest::newRow("narrow, small text") << 0.8 << 700 << 0.9;
        QTest::newRow("wide") << 1.5 << 1000 << 1.0;
    }
    void narrowRowsTextScale() {
        QFETCH(double, appScale);
        QFETCH(int, windowWidth);
        QFETCH(double, expected);
        ListFixture f;
        KavelinMobileTypography::setPageTextScale(&f.window, appScale);
        f.view->setRowOptions(true);
        f.view->setWindowWidth(windowWidth);
        ConversationTile tile = chattilestest::sampleTile(QStringLiteral("a"));
        // The tile's own scale is fixed at 1, so the result shows the effect of the page's scale
        // alone.
        tile.scale = 1.0;
        f.model.setRows({rowOf(tile, f.log)});
        chattilestest::settle();
        // Compared with a tolerance, since products such as 1.15 × 0.9 are not exact in binary.
        QVERIFY(qAbs(f.view->tileDelegate()->layoutFor(f.model.index(0))->t - expected) < 1e-9);
    }

    // Where a click on a narrow row lands: the button opens the menu at its centre, the rest of
    // the row selects.
    void rowOptionsHitAreas_data() {
        QTest::addColumn<QPointF>("fromButtonCentre"); // offset from the button's centre, in px
        QTest::addColumn<QString>("outcome");
        // Half the button's side, so the offsets below fall 1 px inside its edges or 2 px outside
        // and stay right if the button's size changes.
        const double half = ConversationTileContentLayout::optionsSide / 2;
        QTest::newRow("centre") << QPointF(0, 0) << QStringLiteral("menu");
        QTest::newRow("inside left edge") << QPointF(-half + 1, 0) << QStringLiteral("menu");
        QTest::newRow("inside top right") << QPointF(half - 1, -half + 1) << QStringLiteral("menu");
        QTest::newRow("just left of it") << QPointF(-half - 2, 0) << QStringLiteral("tap");
        QTest::newRow("row body") << QPointF(-200, 10) << QStringLiteral("tap");
    }
    void rowOptionsHitAreas() {
        QFETCH(QPointF, fromButtonCentre);
        QFETCH(QString, outcome);
        ListFixture f;
        QList<QPoint> at;
        // Takes the place of the fixture's handler in order to record the position too, as the
        // place where the menu opens is part of what is checked.
        f.view->setContextMenuHandler([&f, &at](ConversationTileRow row, QPoint global, QWidget *) -> Task<void> {
            f.menus << row.tile.conversationId;
            at << global;
            co_return;
        });
        f.view->setRowOptions(true);
        f.view->setWindowWidth(700);
        f.model.setRows({rowOf(chattilestest::sampleTile(QStringLiteral("a")), f.log),
                         rowOf(chattilestest::sampleTile(QStringLiteral("b")), f.log)});
        chattilestest::settle();
        // The second row is used on purpose: a rectangle without the row's offset, or a click
        // given to the wrong row, would go unnoticed on the first.
        const QRect button = f.view->rowOptionsRect(1);
        QVERIFY(!button.isEmpty());
        QVERIFY(f.rect(1).contains(button));
        const QPoint click = (QPointF(button.center()) + fromButtonCentre).toPoint();
        QTest::mouseClick(f.view->viewport(), Qt::LeftButton, {}, click);
        chattilestest::settle();
        if (outcome == QLatin1String("menu")) {
            QCOMPARE(f.menus, QStringList{QStringLiteral("b")});
            // The position is the button's centre for every hit, even for a click near its corner,
            // so the menu opens in the same place each time.
            QCOMPARE(at, QList<QPoint>{f.view->viewport()->mapToGlobal(button.center())});
            QVERIFY(f.log.ran.isEmpty()); // the button does not select the row
        } else {
            QVERIFY(f.menus.isEmpty());
            QCOMPARE(f.log.ran, QStringList{QStringLiteral("tap:b")});
        }
    }

    // Without a pointer: the menu key, Shift+F10 and the accessible button open the same menu.
    void rowOptionsFromKeyboardAndAssistiveTechnology() {
        ListFixture f;
        QList<QPoint> at;
        f.view->setContextMenuHandler([&f, &at](ConversationTileRow row, QPoint global, QWidget *) -> Task<void> {
            f.menus << row.tile.conversationId;
            at << global;
            co_return;
        });
        f.view->setRowOptions(true);
        f.view->setWindowWidth(700);
        f.model.setRows({rowOf(chattilestest::sampleTile(QStringLiteral("a")), f.log),
                         rowOf(chattilestest::sampleTile(QStringLiteral("b")), f.log)});
        chattilestest::settle();
        // The keys act on the current row, so one has to be chosen first. It is row 1, which keeps
        // it apart from row 0 used for the accessible button later.
        f.view->setCurrentIndex(f.model.index(1));
        const QPoint centre = f.view->viewport()->mapToGlobal(f.view->rowOptionsRect(1).center());
        QTest::keyClick(f.view, Qt::Key_Menu);
        QTest::keyClick(f.view, Qt::Key_F10, Qt::ShiftModifier);
        QTest::keyClick(f.view, Qt::Key_F10); // F10 alone is not the menu key
        // Three key presses but two menus, since F10 without Shift adds none.
        QCOMPARE(f.menus, (QStringList{QStringLiteral("b"), QStringLiteral("b")}));
        QCOMPARE(at, (QList<QPoint>{centre, centre}));

        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(f.view);
        QVERIFY(list && list->childCount() == 2);
        QAccessibleInterface *row = list->child(0);
        QAccessibleInterface *button = nullptr;
        // Nodes are found by a stable key that ends in the conversation's id, not by their
        // position among the row's children, which may change.
        for (int i = 0; i < row->childCount(); ++i)
            if (row->child(i)->text(kAccessibleKeyText) == QLatin1String("kavelin-mobile-row-options-a")) button = row->child(i);
        QVERIFY(button);
        QCOMPARE(button->role(), QAccessible::Button);
        QCOMPARE(button->text(QAccessible::Name), QStringLiteral("Options de la conversation"));
        // Accessible rectangles are in screen coordinates, so the button's corner is mapped from
        // the viewport while its size stays the same.
        QCOMPARE(button->rect(), QRect(f.view->viewport()->mapToGlobal(f.view->rowOptionsRect(0).topLeft()),
                                       f.view->rowOptionsRect(0).size()));
        QAccessibleActionInterface *actions = button->actionInterface();
        QVERIFY(actions);
        actions->doAction(QAccessibleActionInterface::pressAction());
        // The current row is still row 1, yet the menu is that of row 0: the accessible button
        // acts on its own row.
        QCOMPARE(f.menus.last(), QStringLiteral("a"));
        QCOMPARE(at.last(), f.view->viewport()->mapToGlobal(f.view->rowOptionsRect(0).center()));

        // Wide again: the button and its node leave.
        f.view->setWindowWidth(1000);
        chattilestest::settle();
        QVERIFY(f.view->rowOptionsRect(0).isEmpty());
        // Queried anew after the change, and the children are counted again, because the button's
        // node from before must no longer be used.
        list = QAccessible::queryAccessibleInterface(f.view);
        for (int i = 0; i < list->child(0)->childCount(); ++i)
            QVERIFY(!list->child(0)->child(i)->text(kAccessibleKeyText).startsWith(QLatin1String("kavelin-mobile-row-options-")));
    }

    void privacyModeMasksOnlyTextPreviews() {
        ListFixture f;
        ConversationTile text = chattilestest::sampleTile(QStringLiteral("text"));
        ConversationTile image = chattilestest::sampleTile(QStringLiteral("image"));
        // An image message without text: its preview is a fixed wording for the type and holds
        // nothing the customer wrote.
        image.previewText.clear();
        image.lastMessageType = QStringLiteral("image");
        f.model.setRows({rowOf(text, f.log), rowOf(image, f.log)});
        chattilestest::settle();
        // Returns the cut-out preview and title of one row, so each can be compared on its own and
        // a change elsewhere in the row does not matter.
        auto grab = [&](int row) {
            const auto *layout = f.view->tileDelegate()->layoutFor(f.model.index(row));
            QImage image(f.view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            f.view->viewport()->render(&image);
            return std::make_pair(image.copy(layout->previewRect.translated(f.rect(row).topLeft()).toRect()),
                                  image.copy(layout->titleRect.translated(f.rect(row).topLeft()).toRect()));
        };
        // Both rows are drawn before the mask is set; these pictures are what the masked ones are
        // held against.
        const auto clearText = grab(0);
        const auto clearImage = grab(1);
        f.view->setMasked(true);
        QVERIFY(f.view->tileDelegate()->context().masked);
        const auto maskedText = grab(0);
        const auto maskedImage = grab(1);
        QVERIFY(maskedText.first != clearText.first);   // the text preview is masked
        QCOMPARE(maskedText.second, clearText.second);   // the title is the row wrapper's business
        QCOMPARE(maskedImage.first, clearImage.first);   // "Image reçue" reveals nothing
    }

    void avatarPhotosOnlyWhereTheRowMayShowThem() {
        ListFixture f;
        // A plain red picture makes a single pixel at the avatar's centre enough to tell a photo
        // from initials.
        QImage red(40, 40, QImage::Format_ARGB32);
        red.fill(Qt::red);
        QStringList asked;
        // The list asks for pictures through this function. Logging each address shows what was
        // requested, not only what was painted.
        f.view->setAvatarImages([&](const QString &url) {
            asked << url;
            return red;
        });
        ConversationTile messenger = chattilestest::sampleTile(QStringLiteral("m"));
        messenger.channel = QStringLiteral("messenger");
        messenger.avatarUrl = QStringLiteral("https://cdn.example.test/m.png");
        ConversationTile whatsapp = chattilestest::sampleTile(QStringLiteral("w"));
        // This row has a photo address as well, so what keeps the photo away is the row's channel
        // and not a missing picture.
        whatsapp.avatarUrl = QStringLiteral("https://cdn.example.test/w.png");
        f.model.setRows({rowOf(messenger, f.log), rowOf(whatsapp, f.log)});
        chattilestest::settle();
        QImage image(f.view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        f.view->viewport()->render(&image);
        const auto centre = [&](int row) {
            const auto *layout = f.view->tileDelegate()->layoutFor(f.model.index(row));
            return QColor(image.pixel((layout->avatar.center() + f.rect(row).topLeft()).toPoint()));
        };
        QCOMPARE(centre(0), QColor(Qt::red));
        QVERIFY(centre(1) != QColor(Qt::red)); // a WhatsApp customer shows initials
        // Without this, the next check would also pass if the list had asked for no picture at
        // all.
        QVERIFY(!asked.isEmpty());
        QVERIFY(!asked.contains(whatsapp.avatarUrl));
    }

    void failingActionsAreContained() {
        ListFixture f;
        ConversationTileRow row = rowOf(chattilestest::sampleTile(QStringLiteral("a")), f.log);
        row.callbacks.tap = []() -> Task<void> {
            // The co_return after it is not reached, but it makes the lambda a coroutine. The
            // exception therefore ends up in the task, as with a request that fails, instead of
            // leaving the call directly.
            throw std::runtime_error("network down");
            co_return;
        };
        f.model.setRows({row});
        chattilestest::settle();
        // Opened after the list has settled, so that only lines written because of the click are
        // counted.
        LogCapture capture;
        QTest::mouseClick(f.view->viewport(), Qt::LeftButton, {}, f.rect(0).center());
        chattilestest::settle();
        const QStringList lines = capture.withTag(QStringLiteral("[ConversationTile]"));
        // Exactly one line: the failure is reported once, with the name of the action, and does
        // not escape into the event handling that started it.
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().contains(QStringLiteral("action=tap")));
    }
};

KAVELIN_TEST(TileListTest)
#include "tile_list_test.moc"
