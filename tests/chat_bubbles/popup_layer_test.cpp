/*
 * Checks the popup layer at two levels: pure geometry functions get rectangles and must return
 * exact ones, and real popups are opened over a small window and driven with mouse and keys. In
 * most of the window tests a show function returns a task, `collect` carries its outcome into a
 * `std::optional`, `settle` lets the layer do its pending work, and `openFrame` fetches the frame
 * on top. An optional that is still empty means the popup is still open, while one holding an
 * invalid `QVariant` means it was dismissed without a value. Layout, focus and handle are
 * therefore looked at after `settle`, never straight after the show call.
 */
#include "support/test_registry.h"
#include "support/double_click.h"

#include "chat_bubbles_support.h"
#include "popups/kavelin_movable_popup.h"
#include "popups/kavelin_popup_drag_handle.h"
#include "popups/kavelin_popup_geometry.h"
#include "popups/kavelin_popups.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/motion.h"
#include "ui/overlay_host.h"
#include "widgets/qz_popup_surface.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QStringListModel>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::ui;
using namespace kavelin::widgets;

using chatbubblestest::collect;
using chatbubblestest::settle;

namespace {

// A dialog body: a popup surface of a fixed size holding one button that closes it with 42.
QWidget *popupLayerDialogBody(QSize size = {300, 160}) {
    // The button has no parent at first and is handed to the surface below. It also serves as the
    // key for closing: `closeKavelinPopup` is given a widget inside the popup, not the popup
    // itself.
    auto *button = new QPushButton(QStringLiteral("Valider"));
    button->setObjectName(QStringLiteral("confirm"));
    QObject::connect(button, &QPushButton::clicked, button, [button]() { closeKavelinPopup(button, 42); });
    auto *surface = new QzPopupSurface(button);
    surface->setObjectName(QStringLiteral("surface"));
    // The shadow margins are added on top of `size`, so that the surface measured without its
    // shadow is `size` exactly. The handle test relies on this when it expects 300 x 160.
    surface->setFixedSize(size + QSize(QzPopupSurface::shadowMargins().left() + QzPopupSurface::shadowMargins().right(),
                                       QzPopupSurface::shadowMargins().top() + QzPopupSurface::shadowMargins().bottom()));
    return surface;
}

// The page that popups open over: a themed 800 x 600 window with one focused line edit. Many
// expected values below depend on that size, and the focus tests expect focus to come back to
// `field`, which the window owns as its child.
struct PopupWindow {
    QWidget window;
    KavelinThemeController controller;
    QLineEdit *field;
    PopupWindow() {
        // Motion is made instant before anything is shown, so a single `settle` is enough to get
        // past an entrance.
        motion::setInstant(true);
        KavelinThemeScope::install(&window, &controller);
        field = new QLineEdit(&window);
        field->setGeometry(10, 10, 200, 30);
        window.resize(800, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Focus is given last, once the window is exposed, because the tests compare
        // `QApplication::focusWidget()` with this field before and after a popup.
        field->setFocus();
    }
};

// What reaches the widget under the overlays: presses, double clicks, releases, Return presses.
class InputBeneath final : public QWidget {
public:
    using QWidget::QWidget;
    int presses = 0, doubleClicks = 0, releases = 0;

protected:
    // The event is not ignored, so it stops here instead of going on to the window.
    void mousePressEvent(QMouseEvent *) override { ++presses; }
    // Qt's default handler for a double click calls `mousePressEvent`. Overriding it keeps the two
    // counts apart, so a double click adds to `doubleClicks` alone.
    void mouseDoubleClickEvent(QMouseEvent *) override { ++doubleClicks; }
    void mouseReleaseEvent(QMouseEvent *) override { ++releases; }
};

// Installed as an event filter on a widget, it counts Return presses on their way in. Auto-repeats
// arrive as `KeyPress` too and are counted like first presses.
class ReturnCounter final : public QObject {
public:
    int presses = 0;
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Return) ++presses;
        // Returning false lets the event go on to the watched widget, so counting does not change
        // how the widget behaves.
        return false;
    }
};

// Real input as the window system hands it over: a click is a press and a release at `at`
// (window coordinates), `ms` after the first; two within the double-click interval are a double.
struct WindowInput {
    QWindow *window;
    // Starting 10000 ms after the last test click keeps the first press from pairing with an
    // earlier click into a double. Two instances made with no mouse input between them share the
    // same start, so their `ms` values lie on one time line.
    int start = QTest::lastMouseTimestamp + 10000;
    void mouse(QEvent::Type type, QPoint at, int ms) {
        // Qt wants the buttons held after the event: the left one after a press, none after a
        // release. The button that changed is passed separately and is the left one both times.
        const Qt::MouseButtons state = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        qt_handleMouseEvent(window, at, window->mapToGlobal(at), state, Qt::LeftButton, type, {}, start + ms);
        // Moves QTest's own clock past this event by a full double-click interval, so a later
        // `QTest::mouseClick` is not taken for the second half of a double click.
        QTest::lastMouseTimestamp = start + ms + QTest::mouseDoubleClickInterval;
        // Also runs what the event posted. A close queued by a click handler has therefore run by
        // the time this returns.
        QCoreApplication::processEvents();
    }
    void key(QEvent::Type type, bool repeat) {
        // Sends Return with its text, as a keyboard would. `repeat` marks the event as an
        // auto-repeat of a key held down.
        qt_handleKeyEvent(window, type, Qt::Key_Return, {}, QStringLiteral("\r"), repeat);
        QCoreApplication::processEvents();
    }
};

// Returns the frame around the topmost overlay's content, or null when no overlay is open. With
// several overlays open it sees the last one only, so tests that open popups in turn close each
// before opening the next.
KavelinMovablePopup *openFrame(QWidget &window) {
    auto *host = OverlayHost::of(&window);
    return host->count() ? kavelinPopupOf(host->topContent()) : nullptr;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in `_data` supplies the rows for the
// slot of the same name. The names must stay paired, and the `.moc` include at the end is needed
// because this `Q_OBJECT` class is defined in a .cpp file.
class PopupLayerTest : public QObject {
    Q_OBJECT
private slots:
    void clampKeepsTheSurfaceInside_data() {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<QPointF>("offset");
        QTest::addColumn<QMarginsF>("insets");
        QTest::addColumn<QPointF>("clamped");
        QTest::newRow("inside") << QRectF(100, 100, 200, 100) << QPointF(50, -20) << QMarginsF() << QPointF(50, -20);
        // The area is 800 wide and the surface ends at 100 + 200 = 300, so it can move right by
        // 500 at most. In the next row the top is at 100, so it can move up by 100 at most.
        QTest::newRow("past the right") << QRectF(100, 100, 200, 100) << QPointF(900, 0) << QMarginsF() << QPointF(500, 0);
        QTest::newRow("past the top") << QRectF(100, 100, 200, 100) << QPointF(0, -400) << QMarginsF() << QPointF(0, -100);
        // A left inset of 20 moves the limit in: the surface may go from 100 to 20, which is -80
        // and not -100.
        QTest::newRow("insets") << QRectF(100, 100, 200, 100) << QPointF(-400, 0) << QMarginsF(20, 0, 0, 0) << QPointF(-80, 0);
        // A surface of 900 cannot fit between insets of 8 in 800, so the wanted x is dropped and
        // the left edge goes to the inset: 8 - (-50) = 58. The y offset of 10 still fits and is
        // kept, as each axis is clamped by itself.
        QTest::newRow("too wide pins left") << QRectF(-50, 100, 900, 100) << QPointF(300, 10) << QMarginsF(8, 0, 8, 0)
                                            << QPointF(58, 10);
        // The same rule for height: 700 does not fit in 600, so the top edge at 40 is brought to
        // 0.
        QTest::newRow("too tall pins top") << QRectF(0, 40, 100, 700) << QPointF(0, 200) << QMarginsF() << QPointF(0, -40);
    }

    void clampKeepsTheSurfaceInside() {
        QFETCH(QRectF, rect);
        QFETCH(QPointF, offset);
        QFETCH(QMarginsF, insets);
        QFETCH(QPointF, clamped);
        QCOMPARE(clampKavelinPopupOffset(rect, QSizeF(800, 600), offset, insets), clamped);
    }

    void handlePlacement_data() {
        QTest::addColumn<QRectF>("surface");
        QTest::addColumn<QSizeF>("area");
        QTest::addColumn<bool>("native");
        QTest::addColumn<QRectF>("handle");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<bool>("reset");
        // The full handle is 148 x 30 and sits 2 above the surface, centred on it: x = 350 - 74 =
        // 276 and y = 200 - 2 - 30 = 168.
        QTest::newRow("centred above") << QRectF(200, 200, 300, 100) << QSizeF(800, 600) << false
                                       << QRectF(276, 168, 148, 30) << false << true;
        // With the surface at the very top, y would be -32. It is held at 0, and the handle then
        // overlaps the surface.
        QTest::newRow("pushed to the top") << QRectF(200, 0, 300, 100) << QSizeF(800, 600) << false
                                           << QRectF(276, 0, 148, 30) << false << true;
        // Beside means a gap of 4 and level with the surface's top. There is 20 of room on the
        // left and 580 on the right, so x = 220 + 4 = 224.
        QTest::newRow("native beside, right has more room") << QRectF(20, 10, 200, 100) << QSizeF(800, 600) << true
                                                            << QRectF(224, 10, 148, 30) << false << true;
        // Both sides have 300, and the tie goes left: x = 300 - 4 - 148 = 148.
        QTest::newRow("native beside, equal rooms go left") << QRectF(300, 10, 200, 100) << QSizeF(800, 600) << true
                                                            << QRectF(148, 10, 148, 30) << false << true;
        // The surface ends at 740 and leaves 60 on the right. Less the gap of 4 that is 56, too
        // little for the full handle, so it becomes compact and drops its reset button.
        QTest::newRow("native little room is compact") << QRectF(10, 10, 730, 100) << QSizeF(800, 600) << true
                                                       << QRectF(744, 10, 56, 30) << true << false;
        // With 20 on each side not even the compact form is used. The handle falls back to above,
        // where y = 10 - 32 is held at 0.
        QTest::newRow("native no room stays above") << QRectF(20, 10, 760, 100) << QSizeF(800, 600) << true
                                                    << QRectF(326, 0, 148, 30) << false << true;
        // The window is narrower than 148, so the handle takes its whole width of 100. It is
        // compact here but keeps its reset button, so `compact` and `showReset` are separate
        // answers.
        QTest::newRow("narrow window") << QRectF(10, 100, 80, 100) << QSizeF(100, 600) << true
                                       << QRectF(0, 68, 100, 30) << true << true;
    }

    void handlePlacement() {
        QFETCH(QRectF, surface);
        QFETCH(QSizeF, area);
        QFETCH(bool, native);
        QFETCH(QRectF, handle);
        QFETCH(bool, compact);
        QFETCH(bool, reset);
        const auto placement = kavelinPopupHandleRect(surface, area, QMarginsF(), native);
        QCOMPARE(placement.rect, handle);
        QCOMPARE(placement.compact, compact);
        QCOMPARE(placement.showReset, reset);
    }

    // The search goes by the dynamic properties `kavelin.popupSurface` and `kavelin.popupCard` and
    // by size. A marked widget filling the whole area counts as a backdrop and yields to a smaller
    // marked one inside it.
    void surfaceSearchSkipsBackdrops() {
        QWidget area;
        area.resize(800, 600);
        auto *content = new QWidget(&area);
        content->setGeometry(0, 0, 800, 600);
        auto *backdrop = new QWidget(content);
        backdrop->setProperty("kavelin.popupSurface", true);
        backdrop->setGeometry(0, 0, 800, 600);
        area.show();
        // Only the backdrop: it is used as the fallback.
        QCOMPARE(findKavelinPopupBounds(content, &area, false, false), QRectF(0, 0, 800, 600));
        auto *panel = new QWidget(backdrop);
        panel->setProperty("kavelin.popupSurface", true);
        panel->setGeometry(100, 120, 300, 200);
        // Showing `area` made the children it had at that time visible. A child added to a visible
        // parent stays hidden until it is shown itself.
        panel->show();
        QCOMPARE(findKavelinPopupBounds(content, &area, false, false), QRectF(100, 120, 300, 200));
        // Group surfaces: two cards side by side make one box.
        auto *card = new QWidget(backdrop);
        card->setProperty("kavelin.popupCard", true);
        card->setGeometry(420, 140, 200, 100);
        card->show();
        // The last argument turns on grouping. The panel spans x 100 to 400 and the card 420 to
        // 620, so the joined box is 520 wide, and the panel's height of 200 already covers the
        // card.
        QCOMPARE(findKavelinPopupBounds(content, &area, false, true), QRectF(100, 120, 520, 200));
        // Too small panels are no surface.
        panel->resize(100, 40);
        card->hide();
        // The panel is still visible and marked, but at 100 x 40 it is passed over and the
        // backdrop is the answer again.
        QCOMPARE(findKavelinPopupBounds(content, &area, false, false), QRectF(0, 0, 800, 600));
    }

    void dialogYieldsItsResultAndReturnsFocus() {
        PopupWindow w;
        QCOMPARE(QApplication::focusWidget(), w.field);
        std::optional<QVariant> result;
        auto waiter = collect(showKavelinDialog(w.field, [](QWidget *) { return popupLayerDialogBody(); }), result);
        settle();
        auto *frame = openFrame(w.window);
        QVERIFY(frame);
        // Opening must take focus away from the page and put it somewhere inside the frame;
        // otherwise keys would still go to the field beneath.
        QVERIFY(frame->isAncestorOf(QApplication::focusWidget()));
        QVERIFY(!result);
        auto *confirm = frame->findChild<QPushButton *>(QStringLiteral("confirm"));
        QTest::mouseClick(confirm, Qt::LeftButton);
        // There is no `settle` between the click and this check: the result, the returned focus
        // and the emptied host are all expected as soon as the click has been handled.
        QVERIFY(result);
        QCOMPARE(result->toInt(), 42);
        QCOMPARE(QApplication::focusWidget(), w.field);
        QCOMPARE(OverlayHost::of(&w.window)->count(), 0);
    }

    void escapeAndBarrierDismissWithNothing() {
        PopupWindow w;
        std::optional<QVariant> escaped;
        auto a = collect(showKavelinDialog(w.field, [](QWidget *) { return popupLayerDialogBody(); }), escaped);
        settle();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        // Both halves matter: the optional must be filled, so the dialog has ended, and the
        // `QVariant` in it must be invalid, so nothing was chosen.
        QVERIFY(escaped && !escaped->isValid());

        std::optional<QVariant> tapped;
        auto b = collect(showKavelinDialog(w.field, [](QWidget *) { return popupLayerDialogBody(); }), tapped);
        settle();
        // The point is near the window's bottom left corner, away from the dialog, so the click
        // lands on the barrier.
        QTest::mouseClick(openFrame(w.window), Qt::LeftButton, {}, QPoint(5, 590));
        QVERIFY(tapped && !tapped->isValid());

        KavelinDialogOptions sticky;
        sticky.barrierDismissible = false;
        std::optional<QVariant> kept;
        auto c = collect(showKavelinDialog(w.field, [](QWidget *) { return popupLayerDialogBody(); }, sticky), kept);
        settle();
        QTest::mouseClick(openFrame(w.window), Qt::LeftButton, {}, QPoint(5, 590));
        // The same click as above leaves this dialog open, since its barrier does not dismiss. It
        // can still be closed from code, and the value given there becomes the result.
        QVERIFY(!kept);
        QVERIFY(closeKavelinPopup(openFrame(w.window)->child(), QStringLiteral("fin")));
        QCOMPARE(kept->toString(), QStringLiteral("fin"));
    }

    // A button double-clicked to open a sheet: the sheet slides up under the pointer, and the
    // double click's second press may land on its barrier. That click does not dismiss it; the
    // next one on the barrier does.
    void theSecondClickOfADoubleClickKeepsTheSheet() {
        PopupWindow w;
        std::optional<QVariant> result;
        auto waiter = collect(showKavelinModalBottomSheet(w.field, [](QWidget *) { return popupLayerDialogBody(); }), result);
        settle();
        KavelinMovablePopup *frame = openFrame(w.window);
        QVERIFY(frame);
        const QPoint barrier(5, 5);
        // Guards the test itself: if the sheet covered this point, the clicks below would hit its
        // content and say nothing about the barrier.
        QVERIFY(!frame->child()->geometry().contains(barrier));
        sendSecondClickOfDoubleClick(frame, barrier);
        settle();
        QVERIFY(!result);
        // The same frame must still be on top, not a new one opened in its place.
        QCOMPARE(openFrame(w.window), frame);
        QTest::mouseClick(frame, Qt::LeftButton, {}, barrier);
        settle();
        QVERIFY(result && !result->isValid());
    }

    void handleMovesAndRecentresThePopup() {
        PopupWindow w;
        std::optional<QVariant> result;
        auto waiter = collect(showKavelinDialog(w.field, [](QWidget *) { return popupLayerDialogBody(); }), result);
        settle();
        auto *frame = openFrame(w.window);
        QVERIFY(frame->measuredRect());
        QVERIFY(frame->isHandleShown());
        // `measuredRect` is where the surface lies without any drag, and `dragOffset` holds the
        // move. The place on screen is the two added together, as the resize check further down
        // does.
        const QRectF surface = *frame->measuredRect();
        QCOMPARE(surface.size(), QSizeF(300, 160));
        const QRect handle = frame->handle()->geometry();
        // 32 is the handle's height of 30 plus the gap of 2, and 74 in the next check is half its
        // width of 148.
        QCOMPARE(handle.top(), int(surface.top()) - 32);
        QCOMPARE(handle.left(), int(surface.center().x()) - 74);
        QCOMPARE(handle.size(), QSize(148, 30));

        // A drag on the move area moves content and handle together, kept inside the window.
        auto *moveArea = frame->handle()->moveArea();
        const QPoint start = moveArea->rect().center();
        QTest::mousePress(moveArea, Qt::LeftButton, {}, start);
        // The move event is built by hand so that it carries the held left button together with a
        // local and a global position.
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(-90, 60)), moveArea->mapToGlobal(QPointF(start + QPoint(-90, 60))),
                         Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(moveArea, &move);
        QTest::mouseRelease(moveArea, Qt::LeftButton, {}, start + QPoint(-90, 60));
        QCOMPARE(frame->dragOffset(), QPointF(-90, 60));
        QCOMPARE(frame->handle()->geometry().topLeft(), handle.topLeft() + QPoint(-90, 60));
        // Far more than the window allows, so the offset stops where the surface meets the left
        // and bottom edges. A surface at (250, 220) of 300 x 160 would stop at (-250, 220).
        frame->dragBy(QPointF(-5000, 5000));
        QCOMPARE(frame->dragOffset(), QPointF(-surface.left(), 600 - surface.bottom()));

        // Shrinking the window brings a moved popup back inside on the next measure.
        w.window.resize(500, 400);
        settle();
        const QRectF moved = frame->measuredRect()->translated(frame->dragOffset());
        QVERIFY(moved.left() >= 0 && moved.bottom() <= 400);

        frame->handle()->resetButton()->click();
        QCOMPARE(frame->dragOffset(), QPointF());
        settle();
        // Read after `settle`, so that a measure requested by the first reset is already counted
        // and cannot be blamed on the second.
        const int runs = frame->measureRuns();
        frame->handle()->resetButton()->click(); // never moved: nothing changes
        settle();
        QCOMPARE(frame->dragOffset(), QPointF());
        QCOMPARE(frame->measureRuns(), runs);
        closeKavelinPopup(frame->child());
        QVERIFY(result);
    }

    // A handle whose place above the dialog lies over the page's own controls (a toolbar) goes
    // beside the dialog, on the side with more room; with nothing there it stays above.
    // A menu placed where it was asked for (a row's menu at the pointer) follows the same rule.
    void aHandleOverPageControlsGoesBeside_data() {
        QTest::addColumn<bool>("toolbar");
        QTest::addColumn<bool>("native");
        QTest::newRow("toolbar above the dialog") << true << false;
        QTest::newRow("nothing above the dialog") << false << false;
        QTest::newRow("toolbar above a menu at the pointer") << true << true;
        QTest::newRow("nothing above a menu at the pointer") << false << true;
    }
    // Runs the same toolbar against two kinds of popup. The plain dialog uses its normal position,
    // while the native one opens at a chosen point just below the toolbar.
    void aHandleOverPageControlsGoesBeside() {
        QFETCH(bool, toolbar);
        QFETCH(bool, native);
        PopupWindow w;
        auto *tool = new QToolButton(&w.window);
        tool->setText(QStringLiteral("Filtres"));
        // Covers y from 180 to 214. The menu below has its surface at y 222, so a handle above it
        // would take 190 to 220 and run into the toolbar.
        tool->setGeometry(300, 180, 200, 34);
        // In the rows without a toolbar the button exists but is hidden, which shows that hidden
        // controls do not push the handle aside.
        tool->setVisible(toolbar);
        std::optional<QVariant> result;
        std::optional<Task<void>> waiter;
        if (native) {
            // The menu's surface just under the toolbar, as a row's menu opens under the pointer.
            KavelinGeneralDialogOptions options;
            options.nativePositioning = true;
            waiter.emplace(collect(showKavelinGeneralDialog(w.field,
                                                      [](QWidget *) {
                                                          auto *page = new QWidget;
                                                          QWidget *menu = popupLayerDialogBody({200, 160});
                                                          menu->setParent(page);
                                                          // Subtracting the shadow margins puts the visible
                                                          // surface, not the outer edge of its shadow, at
                                                          // (320, 222).
                                                          menu->move(QPoint(320, 222) - QPoint(QzPopupSurface::shadowMargins().left(),
                                                                                               QzPopupSurface::shadowMargins().top()));
                                                          return page;
                                                      },
                                                      options),
                                   result));
        } else {
            waiter.emplace(collect(showKavelinDialog(w.field, [](QWidget *) { return popupLayerDialogBody(); }), result));
        }
        settle();
        auto *frame = openFrame(w.window);
        QVERIFY(frame && frame->isHandleShown());
        const QRectF surface = *frame->measuredRect();
        const QRect handle = frame->handle()->geometry();
        // Widget positions are relative to the parent, and the handle lives inside the frame. Both
        // rectangles are mapped to the window before they are compared.
        const QRect toolAt(tool->mapTo(&w.window, QPoint(0, 0)), tool->size());
        const QRect handleAt(frame->handle()->mapTo(&w.window, QPoint(0, 0)), handle.size());
        if (toolbar) {
            QVERIFY(!handleAt.intersects(toolAt));
            QCOMPARE(handle.top(), int(surface.top()));
            QVERIFY(handle.right() < surface.left() || handle.left() > surface.right()); // beside, not above
        } else {
            QCOMPARE(handle.top(), int(surface.top()) - 32);
        }
        QVERIFY(!handle.intersects(surface.toAlignedRect()));
        closeKavelinPopup(frame->child());
        QVERIFY(result);
        // The last argument asks for the side place even though the popup is not native. The right
        // has 300 of room against 200 on the left, so x = 500 + 4 = 504.
        const auto beside = kavelinPopupHandleRect(QRectF(200, 200, 300, 100), QSizeF(800, 600), QMarginsF(), false, true);
        QCOMPARE(beside.rect, QRectF(504, 200, 148, 30)); // the right has more room
    }

    // Where the handle goes when its usual place is taken: the first clear one of above, beside the
    // top edge (the side with more room first), then lower along a side just under what is in the
    // way; the usual place when nothing is clear.
    void aHandleTakesTheFirstClearPlace_data() {
        QTest::addColumn<QRectF>("surface");
        QTest::addColumn<QSizeF>("area");
        QTest::addColumn<QList<QRectF>>("occupied"); // controls and texts
        QTest::addColumn<QList<QRectF>>("rows");     // list rows
        QTest::addColumn<QRectF>("handle");
        const QRectF dialog(200, 200, 300, 100);
        const QSizeF window(800, 600);
        const QRectF above(250, 160, 300, 30);
        QTest::newRow("nothing in the way") << dialog << window << QList<QRectF>{} << QList<QRectF>{} << QRectF(276, 168, 148, 30);
        QTest::newRow("something far away") << dialog << window << QList<QRectF>{QRectF(0, 500, 800, 40)} << QList<QRectF>{}
                                            << QRectF(276, 168, 148, 30);
        // The blocked strip spans y 160 to 190 and x 250 to 550, which cuts into the usual place
        // at (276, 168).
        QTest::newRow("a toolbar above goes to the larger side")
            << dialog << window << QList<QRectF>{above} << QList<QRectF>{} << QRectF(504, 200, 148, 30);
        // The second rectangle covers the right-hand place, so the left is taken: x = 200 - 4 -
        // 148 = 48.
        QTest::newRow("above and the larger side taken")
            << dialog << window << QList<QRectF>{above, QRectF(504, 190, 200, 40)} << QList<QRectF>{} << QRectF(48, 200, 148, 30);
        // The strip from 190 to 230 blocks both sides at the top. The handle slides down to its
        // lower edge, y = 230, and the roomier right side is tried first.
        QTest::newRow("both sides taken at the top: just under it")
            << dialog << window << QList<QRectF>{above, QRectF(0, 190, 800, 40)} << QList<QRectF>{} << QRectF(504, 230, 148, 30);
        // Here the strip ends at 280, and a handle from there would reach 310, below the surface's
        // bottom edge at 300. No lower place is allowed, so the usual one is kept although it is
        // covered.
        QTest::newRow("not lower than the bottom edge")
            << dialog << window << QList<QRectF>{above, QRectF(0, 190, 800, 90)} << QList<QRectF>{} << QRectF(276, 168, 148, 30);
        QTest::newRow("nowhere clear keeps the usual place")
            << dialog << window << QList<QRectF>{QRectF(0, 0, 800, 600)} << QList<QRectF>{} << QRectF(276, 168, 148, 30);
        // An overlay nearly as tall as the page: the top bar's controls above, the list's toolbar
        // and rows on the left, the open conversation's name and actions on the right.
        QTest::newRow("a tall overlay between a list and an open conversation")
            << QRectF(427, 56, 426, 590) << QSizeF(1280, 720)
            << QList<QRectF>{QRectF(534, 8, 188, 40), QRectF(0, 60, 490, 70), QRectF(0, 138, 490, 28),
                             QRectF(520, 64, 300, 40), QRectF(900, 77, 370, 30)}
            << QList<QRectF>{QRectF(0, 175, 490, 250), QRectF(0, 425, 490, 250)} << QRectF(857, 107, 148, 30);
        // A row's menu opened over the list: rows all round and the channel chips above; beside
        // over a row (not the list's scroll bar) rather than over a chip.
        QTest::newRow("a row menu over a list covers a row, never a chip")
            << QRectF(201, 188, 246, 480) << QSizeF(1280, 720)
            << QList<QRectF>{QRectF(228, 138, 115, 28), QRectF(351, 138, 131, 28), QRectF(487, 174, 12, 504)}
            << QList<QRectF>{QRectF(0, 174, 487, 86), QRectF(0, 260, 487, 86), QRectF(0, 346, 487, 332)}
            << QRectF(49, 188, 148, 30);
    }
    // Controls and rows are passed separately because they do not weigh the same. A place clear of
    // both is wanted first; failing that, a row may be covered, but a control still may not. In
    // the row menu case the scroll bar blocks the whole right side, so the handle goes left over a
    // row at x = 201 - 4 - 148 = 49.
    void aHandleTakesTheFirstClearPlace() {
        QFETCH(QRectF, surface);
        QFETCH(QSizeF, area);
        QFETCH(QList<QRectF>, occupied);
        QFETCH(QList<QRectF>, rows);
        QFETCH(QRectF, handle);
        const auto placement = kavelinPopupHandleClearOf(surface, area, QMarginsF(), false, occupied, rows);
        QCOMPARE(placement.rect, handle);
    }

    // A panel placed over the page without a barrier (as the invoice checks are): its handle
    // hides none of the page's controls, texts or list rows, and an empty list's room is clear.
    void aHandleHidesNothingOfThePage_data() {
        QTest::addColumn<int>("listRows");
        QTest::addColumn<bool>("left");
        QTest::newRow("a list of rows on the left") << 30 << false;
        QTest::newRow("an empty list on the left") << 0 << true;
    }
    // Surrounds the panel with a button above, a list on the left and a label on the right. With
    // rows in the list the handle has to end up on the right, clear of the label; with an empty
    // list the left is free and is chosen.
    void aHandleHidesNothingOfThePage() {
        QFETCH(int, listRows);
        QFETCH(bool, left);
        PopupWindow w;
        auto *tool = new QToolButton(&w.window);
        tool->setText(QStringLiteral("Tout"));
        tool->setGeometry(300, 0, 200, 34);
        QStringList names;
        for (int i = 0; i < listRows; ++i) names << QStringLiteral("Conversation %1").arg(i);
        auto *list = new QListView(&w.window);
        auto *model = new QStringListModel(names, list);
        list->setModel(model);
        list->setGeometry(0, 0, 240, 600);
        auto *name = new QLabel(QStringLiteral("Brice Onana"), &w.window);
        name->setGeometry(560, 30, 240, 40);
        for (QWidget *page : std::initializer_list<QWidget *>{tool, list, name}) page->show();
        KavelinMovablePopupOptions options;
        options.margin = QMargins();
        // Places the panel at a fixed point and keeps the size it asks for, so the button lies
        // above it.
        options.placement = [](const QRect &, const QSize &hint) { return QRect(QPoint(250, 40), hint); };
        auto *frame = new KavelinMovablePopup(popupLayerDialogBody({300, 400}), options);
        OverlayOptions overlay;
        // A non-modal overlay that leaves focus alone: the page stays in use, which is why the
        // handle must not hide its parts.
        overlay.modal = false;
        overlay.takeFocus = false;
        overlay.placement = overlay_placement::fill();
        Task<QVariant> shown = OverlayHost::of(&w.window)->show(frame, overlay);
        // The frame is given to the host directly here, so the test itself declares the entrance
        // over. As long as a frame counts as animating it is not measured and shows no handle.
        frame->setRouteAnimating(false);
        settle();
        QVERIFY(frame->isHandleShown());
        const QRectF surface = *frame->measuredRect();
        const QRect handle(frame->handle()->mapTo(&w.window, QPoint(0, 0)), frame->handle()->size());
        // Brings a rectangle from a widget's own coordinates into the window's. For the list that
        // widget is the viewport, because `visualRect` answers in viewport coordinates.
        const auto at = [&w](const QWidget *widget, QRect local) {
            return QRect(widget->mapTo(&w.window, local.topLeft()), local.size());
        };
        QVERIFY(!handle.intersects(at(tool, tool->rect())));
        QVERIFY(!handle.intersects(at(name, name->rect())));
        for (int row = 0; row < listRows; ++row)
            QVERIFY(!handle.intersects(at(list->viewport(), list->visualRect(model->index(row)))));
        const QRect surfaceAt(frame->mapTo(&w.window, surface.topLeft().toPoint()), surface.size().toSize());
        QVERIFY(!handle.intersects(surfaceAt));
        if (left) QVERIFY(handle.right() < surfaceAt.left());
        else QVERIFY(handle.left() > surfaceAt.right());
        OverlayHost::of(&w.window)->closeTop();
    }

    void measuresCoalesceAndWaitForTheEntrance() {
        PopupWindow w;
        auto *frame = new KavelinMovablePopup(popupLayerDialogBody(), {}, &w.window);
        frame->setGeometry(w.window.rect());
        // Set before the frame is shown, so that no measure can run ahead of the entrance.
        frame->setRouteAnimating(true);
        frame->show();
        settle();
        QVERIFY(!frame->measuredRect());
        QVERIFY(!frame->isHandleShown());
        const int before = frame->measureRuns();
        frame->setRouteAnimating(false);
        // The end of the entrance and ten requests in a row must add up to one run, so measuring
        // has to be deferred to the event loop and pending requests merged.
        for (int i = 0; i < 10; ++i) frame->requestMeasure();
        settle();
        QCOMPARE(frame->measureRuns(), before + 1);
        QVERIFY(frame->isHandleShown());
        delete frame;
    }

    // A double click on a closing entry's button: the first click closes it, the second lands
    // where the button was, over a widget that acts on double clicks.
    void nothingOfAClosingGestureReachesBelow_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("closesLater");
        QTest::newRow("dialog closed by the click") << QStringLiteral("dialog") << false;
        QTest::newRow("dialog closed once its save answered") << QStringLiteral("dialog") << true;
        QTest::newRow("sheet") << QStringLiteral("sheet") << false;
        QTest::newRow("menu") << QStringLiteral("menu") << false;
    }
    // The first click closes the entry; then a second press and release 120 ms after the first
    // press are sent to the page window at the same spot. The widget beneath must see none of it,
    // but must get a click that comes later.
    void nothingOfAClosingGestureReachesBelow() {
        QFETCH(QString, entry);
        QFETCH(bool, closesLater);
        PopupWindow w;
        auto *beneath = new InputBeneath(&w.window);
        beneath->setGeometry(w.window.rect());
        // Placed under the line edit and the overlays, it receives whatever mouse input they let
        // through at the clicked point.
        beneath->lower();
        beneath->show();
        // Created before the menu branch makes its own `WindowInput`. No mouse input comes between
        // the two, so both start at the same time and the 120 ms below count from the press in the
        // menu.
        WindowInput input{w.window.windowHandle()};
        std::optional<QVariant> result;
        Task<void> waiter;
        QPoint at;
        // Declared after `w`, so it is destroyed first and leaves its parent by itself. In the
        // other order the window would try to delete an object that lives on the stack.
        QMenu menu(&w.window);
        bool triggered = false;
        if (entry == QStringLiteral("menu")) {
            QObject::connect(menu.addAction(QStringLiteral("Prendre")), &QAction::triggered, [&triggered]() { triggered = true; });
            menu.popup(w.window.mapToGlobal(QPoint(400, 300)));
            QVERIFY(QTest::qWaitForWindowExposed(&menu));
            const QPoint item = menu.actionGeometry(menu.actions().constFirst()).center();
            WindowInput inMenu{menu.windowHandle()};
            inMenu.mouse(QEvent::MouseButtonPress, item, 0);
            inMenu.mouse(QEvent::MouseButtonRelease, item, 10);
            QVERIFY(triggered);
            QVERIFY(!menu.isVisible());
            // The menu is a window of its own, so the item's centre goes through global
            // coordinates to give the point on the page that was under it.
            at = w.window.mapFromGlobal(menu.mapToGlobal(item));
        } else {
            auto body = [closesLater]() {
                auto *button = new QPushButton(QStringLiteral("Enregistrer"));
                button->setObjectName(QStringLiteral("confirm"));
                button->setMinimumSize(200, 60);
                QObject::connect(button, &QPushButton::clicked, button, [button, closesLater]() {
                    // The queued call closes the popup after the click handler has returned, as an
                    // answer arriving later would. The direct call closes it while the release is
                    // still being handled, so both orders are covered.
                    if (closesLater)
                        QMetaObject::invokeMethod(button, [button]() { closeKavelinPopup(button, 42); }, Qt::QueuedConnection);
                    else
                        closeKavelinPopup(button, 42);
                });
                return button;
            };
            if (entry == QStringLiteral("sheet"))
                waiter = collect(showKavelinModalBottomSheet(w.field, [body](QWidget *) { return body(); }), result);
            else
                waiter = collect(showKavelinDialog(w.field, [body](QWidget *) { return body(); }), result);
            settle();
            auto *confirm = openFrame(w.window)->findChild<QPushButton *>(QStringLiteral("confirm"));
            at = confirm->mapTo(&w.window, confirm->rect().center());
            input.mouse(QEvent::MouseButtonPress, at, 0);
            input.mouse(QEvent::MouseButtonRelease, at, 10);
            settle();
            QVERIFY(result);
            QCOMPARE(result->toInt(), 42);
        }
        QCOMPARE(OverlayHost::of(&w.window)->count(), 0);
        // Press and release come within the double-click interval, so they belong to the gesture
        // that closed the entry.
        input.mouse(QEvent::MouseButtonPress, at, 120);
        input.mouse(QEvent::MouseButtonRelease, at, 130);
        QCOMPARE(beneath->presses, 0);
        QCOMPARE(beneath->doubleClicks, 0);
        QCOMPARE(beneath->releases, 0);
        // The next click is the user's own.
        input.mouse(QEvent::MouseButtonPress, at, 2000);
        // At 2000 ms the interval is long past. This shows that the swallowing ends with the
        // gesture and does not eat an ordinary click.
        input.mouse(QEvent::MouseButtonRelease, at, 2010);
        QCOMPARE(beneath->presses, 1);
        QCOMPARE(beneath->releases, 1);
    }

    // Return held in a dialog closes it; its repeats must not reach the field focus returns to.
    void aHeldKeyOfAClosingDialogStaysInIt() {
        PopupWindow w;
        ReturnCounter counter;
        // Installed before the dialog opens, so every Return press that reaches the field counts
        // from the start.
        w.field->installEventFilter(&counter);
        WindowInput input{w.window.windowHandle()};
        std::optional<QVariant> result;
        auto waiter = collect(showKavelinDialog(w.field, [](QWidget *) {
                                  auto *edit = new QLineEdit;
                                  QObject::connect(edit, &QLineEdit::returnPressed, edit, [edit]() { closeKavelinPopup(edit, 1); });
                                  return edit;
                              }),
                              result);
        settle();
        input.key(QEvent::KeyPress, false);
        QVERIFY(result);
        QCOMPARE(QApplication::focusWidget(), w.field);
        input.key(QEvent::KeyPress, true);
        input.key(QEvent::KeyPress, true);
        input.key(QEvent::KeyRelease, false);
        QCOMPARE(counter.presses, 0);
        // The release above ended the hold, so this is a new press and must arrive: the count goes
        // from 0 to 1.
        input.key(QEvent::KeyPress, false);
        input.key(QEvent::KeyRelease, false);
        QCOMPARE(counter.presses, 1);
    }

    void pickersAndSheet() {
        PopupWindow w;
        // The outer optional says whether the picker has ended, and the inner one whether a time
        // was chosen. The date below uses the same two levels, where cancelling fills the outer
        // and leaves the inner empty.
        std::optional<std::optional<QTime>> time;
        KavelinTimePickerOptions nothing;
        // A builder that returns null must not leave the dialog empty: the standard time picker is
        // expected in its place.
        nothing.builder = [](QWidget *) -> QWidget * { return nullptr; };
        auto a = collect(showKavelinTimePicker(w.field, QTime(9, 30), nothing), time);
        settle();
        auto *frame = openFrame(w.window);
        QVERIFY(frame->findChild<QWidget *>(QStringLiteral("kavelin.picker.time")));
        QTest::mouseClick(frame->findChild<QAbstractButton *>(QStringLiteral("kavelin.picker.confirm")), Qt::LeftButton);
        QVERIFY(time && *time);
        // Nothing was changed before confirming, so the starting time comes back as the choice.
        QCOMPARE(**time, QTime(9, 30));

        std::optional<std::optional<QDate>> date;
        auto b = collect(showKavelinDatePicker(w.field, QDate(2026, 3, 4), QDate(2026, 1, 1), QDate(2026, 12, 31)), date);
        settle();
        QTest::mouseClick(openFrame(w.window)->findChild<QAbstractButton *>(QStringLiteral("kavelin.picker.cancel")),
                          Qt::LeftButton);
        QVERIFY(date && !*date);

        std::optional<QVariant> sheet;
        auto c = collect(showKavelinModalBottomSheet(w.field, [](QWidget *) {
                             auto *body = new QPushButton(QStringLiteral("Choix"));
                             body->setMinimumHeight(120);
                             return body;
                         }),
                         sheet);
        settle();
        frame = openFrame(w.window);
        // `QRect::bottom()` is the last row inside the rectangle, one less than top plus height.
        // The extra 1 accounts for that, and the sheet ends 8 above the frame's lower edge.
        QCOMPARE(frame->child()->geometry().bottom(), frame->height() - 8 - 1);
        QVERIFY(frame->isHandleShown());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(sheet && !sheet->isValid());
    }
};

KAVELIN_TEST(PopupLayerTest)
#include "popup_layer_test.moc"
