/*
 * Drives the UI toolkit through real widgets: page navigation, overlays, foreground state,
 * animations, backdrop blur and the pixel buffer kept for a window. Results that arrive through a
 * Task are copied by collect into a std::optional local, so a test can tell a call that is still
 * open from one that ended without a value. Instant motion is a global setting which init turns on
 * before each test; tests that need a running animation turn it off themselves and end it with
 * finishAll. Tests that click, type or grab pixels first wait until their window is exposed.
 */
#include "support/async_test.h"
#include "support/test_registry.h"
#include "support/double_click.h"

#include "plugin_api/memory/manual_platform_streams.h"
#include "ui/foreground_state.h"
#include "ui/motion.h"
#include "ui/navigator.h"
#include "ui/overlay_host.h"
#include "ui/snapshot_blur.h"
#include "ui/snapshot_canvas.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QVariantAnimation>

using namespace kavelin::ui;

namespace {

// Records the observer calls as short texts, with the page the navigator shows at that moment
// (observers are told after the change).
class RecordingObserver final : public NavigatorObserver {
public:
    // Registers itself here and deregisters in the destructor, so it must be declared after its
    // navigator: locals are destroyed in reverse order, and the navigator has to be alive for
    // removeObserver.
    explicit RecordingObserver(Navigator &navigator) : _navigator(navigator) { _navigator.addObserver(this); }
    ~RecordingObserver() override { _navigator.removeObserver(this); }
    QStringList calls;
    void didPush(const ObservedRoute &route) override {
        // The pushed route is already the last entry, so the page it covers sits at size() - 2.
        // With "/" and "/details" on the stack that is index 0, "/"; the very first push finds
        // size 1 and writes "-".
        const auto routes = _navigator.routes();
        const QString below = routes.size() > 1 ? routes.at(routes.size() - 2).name : QStringLiteral("-");
        calls << QStringLiteral("push %1 from %2").arg(route.name, below);
    }
    void didPop(const ObservedRoute &route) override {
        // The popped route is already gone, so currentRoute is the page that came back into view.
        const auto top = _navigator.currentRoute();
        calls << QStringLiteral("pop %1 to %2").arg(route.name, top ? top->name : QStringLiteral("-"));
    }
    void didRemove(const ObservedRoute &route) override { calls << QStringLiteral("remove %1").arg(route.name); }
    void didReplace(const std::optional<ObservedRoute> &oldRoute, const ObservedRoute &newRoute) override {
        calls << QStringLiteral("replace %1 by %2").arg(oldRoute ? oldRoute->name : QStringLiteral("-"), newRoute.name);
    }

private:
    Navigator &_navigator;
};

// Builds an empty page whose object name carries the route, which is how the tests find it again:
// "/" becomes "page:/". It is returned without a parent, and the lookups below expect it as a
// direct child of the navigator.
QWidget *page(const RouteSettings &route) {
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("page:") + route.name);
    return w;
}

// Resolves the task's result into `out` once it settles.
Task<void> collect(Task<QVariant> task, std::optional<QVariant> &out) {
    // out is a reference written after the await, so the optional must outlive the coroutine. The
    // tests declare it before the Task that holds this coroutine and keep that Task in a local.
    out = co_await std::move(task);
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row, and init runs ahead of every such run.
class ToolkitTest : public QObject {
    Q_OBJECT
private slots:
    // Setting this before each test also undoes setInstant(false) from an earlier one. With
    // instant motion the checks can follow a push or close directly, with no event loop turn
    // between.
    void init() { motion::setInstant(true); }

    void navigatorPushPopAwaitsResult() {
        Navigator navigator;
        navigator.resize(400, 300);
        RecordingObserver observer(navigator);
        navigator.setRoutes({{"/", page}, {"/details", page}});
        navigator.setUnknownRoute(page);
        navigator.show();

        auto root = navigator.pushNamed("/");
        std::optional<QVariant> result;
        // The push takes effect during this line: depth and arguments are checked right after it,
        // while the result stays empty until the page is popped.
        auto waiter = collect(navigator.pushNamed("/details", {{"id", 7}}), result);
        QCOMPARE(navigator.depth(), 2);
        QCOMPARE(navigator.currentRoute()->arguments.value("id").toInt(), 7);
        QVERIFY(!navigator.findChild<QWidget *>("page:/", Qt::FindDirectChildrenOnly)->isVisible());

        QVERIFY(!result);
        // pop hands its argument to whoever awaits the popped page, and the waiter has run by the
        // time pop returns, as the next check allows no event loop turn.
        QVERIFY(navigator.pop(QStringLiteral("chosen")));
        QVERIFY(result);
        QCOMPARE(result->toString(), QStringLiteral("chosen"));
        QVERIFY(!navigator.pop()); // the last page stays
        QVERIFY(navigator.findChild<QWidget *>("page:/", Qt::FindDirectChildrenOnly)->isVisible());

        std::optional<QVariant> replaced;
        auto waiter2 = collect(navigator.pushNamed("/nowhere"), replaced);
        // "/nowhere" is not in the route table, so the unknown-route builder makes its page.
        // Replacing it ends its await with the third argument, 3, just as a pop would with its own
        // result.
        auto replacement = navigator.replaceNamed("/details", {}, 3);
        QCOMPARE(replaced->toInt(), 3);
        QCOMPARE(navigator.currentRoute()->name, QStringLiteral("/details"));

        // The refused pop leaves no entry in this list, and a replacement is reported as one call,
        // not as a pop followed by a push.
        QCOMPARE(observer.calls, (QStringList{"push / from -", "push /details from /", "pop /details to /",
                                              "push /nowhere from /", "replace /nowhere by /details"}));
    }

    void overlayEscapeClosesTopEntryOnly() {
        QWidget window;
        window.resize(600, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *host = OverlayHost::of(&window);

        auto *first = new QLineEdit;
        std::optional<QVariant> firstResult;
        auto a = collect(host->show(first, {}), firstResult);
        auto *second = new QLineEdit;
        std::optional<QVariant> secondResult;
        auto b = collect(host->show(second, {}), secondResult);
        QCOMPARE(host->count(), 2);
        // The newest entry takes the keyboard focus, which is why the Escape below is sent to the
        // second field.
        QCOMPARE(QApplication::focusWidget(), second);

        QTest::keyClick(second, Qt::Key_Escape);
        // Escape settles the await with an invalid QVariant. The optional is then filled but its
        // value is not valid, which differs from firstResult, still empty because its entry is
        // open.
        QVERIFY(secondResult && !secondResult->isValid());
        QVERIFY(!firstResult);
        QCOMPARE(host->count(), 1);
        QCOMPARE(host->topContent(), first);

        // Closing by content widget works without a key press and passes 42 on to the code
        // awaiting that entry.
        host->close(first, 42);
        QCOMPARE(firstResult->toInt(), 42);
        QCOMPARE(host->count(), 0);
    }

    void overlayBarrierTap_data() {
        QTest::addColumn<bool>("dismissible");
        QTest::newRow("dismissible") << true;
        QTest::newRow("not dismissible") << false;
    }

    void overlayBarrierTap() {
        QFETCH(bool, dismissible);
        QWidget window;
        window.resize(600, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *host = OverlayHost::of(&window);
        auto *content = new QPushButton(QStringLiteral("OK"));
        // The small fixed size leaves the layer's corner free, so a click at (10, 10) lands on the
        // barrier and not on the button.
        content->setFixedSize(120, 40);
        OverlayOptions options;
        options.name = QStringLiteral("dialog");
        options.barrierColor = QColor(0, 0, 0, 120);
        options.barrierDismissible = dismissible;
        std::optional<QVariant> result;
        auto task = collect(host->show(content, options), result);
        // The name given in the options becomes the object name of the entry's layer. The layer
        // spans the whole window, so layer and window coordinates are the same here.
        auto *layer = window.findChild<QWidget *>(QStringLiteral("dialog"));
        QVERIFY(layer);
        QCOMPARE(layer->geometry(), window.rect());

        // A button double-clicked to open the overlay: it slides in under the pointer, and the
        // double click's second press falls on its barrier. That is no tap on the barrier.
        sendSecondClickOfDoubleClick(layer, QPoint(10, 10));
        QVERIFY(!result);
        QCOMPARE(host->count(), 1);

        QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(10, 10));
        // The same click gives opposite outcomes per row: a dismissible barrier settles the await
        // and empties the host, the other leaves both as they were.
        QCOMPARE(bool(result), dismissible);
        QCOMPARE(host->count(), dismissible ? 0 : 1);
        if (!dismissible) {
            // A tap on the content itself never counts as a barrier tap.
            QTest::mouseClick(layer, Qt::LeftButton, {}, content->geometry().center());
            QCOMPARE(host->count(), 1);
        }
    }

    void nonModalEntryLetsInputThrough() {
        QWidget window;
        window.resize(600, 400);
        auto *below = new QPushButton(QStringLiteral("below"), &window);
        below->setGeometry(0, 0, 600, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *host = OverlayHost::of(&window);
        auto *bar = new QWidget;
        bar->setFixedSize(200, 40);
        OverlayOptions options;
        options.modal = false;
        options.escapeDismisses = false;
        options.takeFocus = false;
        // The rectangle covers x 10 to 209 and y 350 to 389 of the window. Of the two points
        // probed below, (300, 100) is outside it and must reach the button underneath, while (20,
        // 360) is inside and must hit the bar.
        options.placement = overlay_placement::fixed([] { return QRect(10, 350, 200, 40); });
        auto task = host->show(bar, options);
        QCOMPARE(window.childAt(300, 100), below);
        QCOMPARE(window.childAt(20, 360), bar);
    }

    void onlyResumedCountsAsForeground() {
        auto lifecycle = std::make_shared<ManualAppLifecycle>();
        ForegroundState state(lifecycle);
        QList<bool> seen;
        connect(&state, &ForegroundState::foregroundChanged, this, [&](bool on) { seen << on; });
        lifecycle->setState(AppLifecycleState::inactive);
        lifecycle->setState(AppLifecycleState::hidden);
        lifecycle->setState(AppLifecycleState::resumed);
        // Three state changes give only two signals: inactive already ended the foreground, so
        // hidden reports nothing new, and resumed brings it back.
        QCOMPARE(seen, (QList<bool>{false, true}));
        QVERIFY(state.isForeground());
    }

    void animationsFinishWithoutSleeping() {
        motion::setInstant(false);
        QWidget owner;
        // Starts at -1, a value outside the run from 0 to 1, so the 1.0 checked below can only
        // come from the step callback.
        double last = -1;
        bool done = false;
        // The duration is far longer than the test should take; finishAll has to deliver the final
        // step and the done callback at once, and leave nothing running.
        motion::animate(&owner, 10'000, [&](double t) { last = t; }, [&] { done = true; });
        QCOMPARE(motion::runningCount(), 1);
        motion::finishAll();
        QCOMPARE(last, 1.0);
        QVERIFY(done);
        QCOMPARE(motion::runningCount(), 0);
    }

    // A fading entry is seen as one picture at the eased opacity: a child over its parent hides
    // the parent as it does at rest (drawn one by one at that opacity, the parent would show
    // through), what the content repaints mid-fade shows at once, whole or in part, and at rest
    // the content is drawn as itself with nothing left between it and the window.
    void fadingEntryIsOnePictureAtItsOpacity_data() {
        QTest::addColumn<OverlayTransition>("transition");
        QTest::newRow("fade") << OverlayTransition::fade;
        QTest::newRow("fade and scale") << OverlayTransition::fadeScale;
    }

    void fadingEntryIsOnePictureAtItsOpacity() {
        QFETCH(OverlayTransition, transition);
        // Undoes init for this test: an instant entry would leave no animation to stop halfway.
        motion::setInstant(false);
        const auto filled = [](QWidget *w, QColor c) {
            QPalette palette = w->palette();
            palette.setColor(QPalette::Window, c);
            w->setPalette(palette);
            w->setAutoFillBackground(true);
        };
        QWidget window;
        window.resize(600, 400);
        filled(&window, Qt::white);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *content = new QWidget;
        content->setFixedSize(200, 100);
        filled(content, Qt::red);
        auto *child = new QWidget(content);
        // The child covers (20, 20) to (79, 79) of the content. The probe at (30, 30) of the child
        // therefore has the red parent behind it, while (150, 50) of the content shows the parent
        // alone.
        child->setGeometry(20, 20, 60, 60);
        filled(child, Qt::blue);
        OverlayOptions options;
        options.transition = transition;
        options.enterMs = 180;
        auto task = OverlayHost::of(&window)->show(content, options);
        auto *fade = window.findChild<QVariantAnimation *>();
        QVERIFY(fade);
        fade->pause(); // driven by hand from here
        fade->setCurrentTime(90);
        // 90 of 180 ms is progress 0.5, which OutCubic eases to 1 - 0.5³ = 0.875.
        const double t = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(0.5);
        // The colour expected when c is drawn at opacity t over an opaque colour. Blue over white
        // gives red and green 255 × 0.125, rounded to 32, and blue 255, so (32, 32, 255); red from
        // the parent showing through would raise the first channel.
        const auto over = [t](QColor c, QColor under = Qt::white) {
            return QColor(qRound(c.red() * t + under.red() * (1 - t)), qRound(c.green() * t + under.green() * (1 - t)),
                          qRound(c.blue() * t + under.blue() * (1 - t)));
        };
        // Allows two steps per channel for rounding while blending.
        const auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
                   std::abs(a.blue() - b.blue()) <= 2;
        };
        const auto pixel = [&](QWidget *w, QPoint at, const QImage &shot) {
            return shot.pixelColor(w->mapTo(&window, at));
        };
        // What the window shows: its backing store after a repaint of the whole or of a part.
        const auto shown = [&window](QRect part) {
            // repaint draws at once instead of queueing an update, so the grab on the next line
            // already holds the new picture.
            window.repaint(part);
            return window.screen()->grabWindow(window.winId()).toImage();
        };
        QImage shot = shown(window.rect());
        QVERIFY2(near(pixel(child, QPoint(30, 30), shot), over(Qt::blue)), qPrintable(pixel(child, QPoint(30, 30), shot).name()));
        QVERIFY(near(pixel(content, QPoint(150, 50), shot), over(Qt::red)));
        QVERIFY(near(shot.pixelColor(5, 5), Qt::white));

        filled(content, Qt::yellow);
        shot = shown(window.rect());
        QVERIFY(near(pixel(content, QPoint(150, 50), shot), over(Qt::yellow)));
        // Only the child's part painted again (the full-window layer counts as opaque, so the part
        // is drawn over what the window showed there): the rest of the entry stays the content's.
        const QColor before = pixel(child, QPoint(30, 30), shot);
        filled(child, Qt::black);
        shot = shown(QRect(child->mapTo(&window, QPoint(0, 0)), child->size()));
        // Black now blends over the earlier (32, 32, 255) and not over white: an eighth of it
        // remains, about (4, 4, 32).
        QVERIFY(near(pixel(child, QPoint(30, 30), shot), over(Qt::black, before)));
        QVERIFY(near(pixel(content, QPoint(150, 50), shot), over(Qt::yellow)));

        // Must also end the fade although the test paused it. From here on the colours are
        // compared exactly, since no opacity is left to round.
        motion::finishAll();
        QVERIFY(!content->graphicsEffect());
        QCOMPARE(content->geometry().size(), QSize(200, 100));
        shot = shown(window.rect());
        QCOMPARE(pixel(child, QPoint(30, 30), shot), QColor(Qt::black));
        QCOMPARE(pixel(content, QPoint(150, 50), shot), QColor(Qt::yellow));
    }

    // The backdrop blur: a flat colour stays exactly that colour (no drift from the averaging),
    // a hard edge spreads evenly to both sides and fades, transparency blurs with the colour.
    void theBlurKeepsFlatColoursAndSpreadsEdges() {
        // Values at and near both ends of the range would show a rounding error at once. The
        // corners are probed as well as the middle, because there the averaging reaches past the
        // image border and must not mix in anything darker or transparent.
        for (const QColor flat : {QColor(255, 255, 255), QColor(0x30, 0x80, 0xc0), QColor(1, 254, 17, 255)}) {
            QImage image(40, 30, QImage::Format_ARGB32_Premultiplied);
            image.fill(flat);
            const QImage blurred = snapshot_blur::blur(image, 2);
            QCOMPARE(blurred.size(), image.size());
            for (const QPoint at : {QPoint(0, 0), QPoint(20, 15), QPoint(39, 29)}) QCOMPARE(blurred.pixelColor(at), flat);
        }
        QImage edge(60, 20, QImage::Format_ARGB32_Premultiplied);
        edge.fill(Qt::black);
        // Columns 0 to 29 stay black and 30 to 59 turn white, so the edge lies between 29 and 30.
        for (int y = 0; y < 20; ++y)
            for (int x = 30; x < 60; ++x) edge.setPixelColor(x, y, Qt::white);
        const QImage soft = snapshot_blur::blur(edge, 2);
        const auto grey = [&soft](int x) { return soft.pixelColor(x, 10).red(); };
        QCOMPARE(grey(0), 0);
        QCOMPARE(grey(59), 255);
        QVERIFY(grey(28) > 0 && grey(31) < 255);
        QVERIFY(grey(28) < grey(29) && grey(29) < grey(30) && grey(30) < grey(31));
        // Were column 29 at 110, column 30 would have to lie between 139 and 151.
        QVERIFY(std::abs((grey(29) + grey(30)) - 255) <= 6); // even on both sides of the edge
        QImage hole(20, 20, QImage::Format_ARGB32_Premultiplied);
        hole.fill(Qt::transparent);
        hole.setPixelColor(10, 10, QColor(255, 255, 255, 255));
        const QImage spread = snapshot_blur::blur(hole, 2);
        // The single opaque pixel gives part of its alpha to its neighbours, while the corner ten
        // pixels away gets none: the spread has a limit.
        QVERIFY(spread.pixelColor(10, 10).alpha() < 255 && spread.pixelColor(10, 10).alpha() > 0);
        QVERIFY(spread.pixelColor(11, 10).alpha() > 0);
        QCOMPARE(spread.pixelColor(0, 0).alpha(), 0);
    }

    // A snapshot taken into the pixels the window kept draws what lies below again in the same
    // memory; pixels still held elsewhere (a blur running on them) are never written, and the
    // window lets its canvas go when its size changes.
    void snapshotsReuseTheWindowsKeptCanvas() {
        QWidget window;
        // Lets the window count as shown without appearing on the screen, so there is no exposure
        // to wait for.
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.resize(100, 60);
        QWidget below(&window);
        below.setGeometry(window.rect());
        below.setAutoFillBackground(true);
        // Created after its sibling and therefore stacked above it; a snapshot below this widget
        // shows the coloured one.
        QWidget over(&window);
        over.setGeometry(window.rect());
        window.show();
        const auto paintBelow = [&below](QColor colour) {
            QPalette palette = below.palette();
            palette.setColor(QPalette::Window, colour);
            below.setPalette(palette);
        };
        paintBelow(Qt::red);
        QImage canvas = snapshot_canvas::take(&window);
        QVERIFY(canvas.isNull());
        snapshot_blur::snapshotBelow(&over, canvas);
        QCOMPARE(canvas.pixelColor(50, 30), QColor(Qt::red));
        // constBits reads the address without detaching; bits() could copy shared pixels and so
        // change the very address under test.
        const uchar *pixels = canvas.constBits();
        // Moved, not copied: QImage shares its pixels between copies, and a second reference left
        // here would count as held elsewhere and rule out the reuse checked next.
        snapshot_canvas::keep(&window, std::move(canvas));

        paintBelow(Qt::blue);
        canvas = snapshot_canvas::take(&window);
        snapshot_blur::snapshotBelow(&over, canvas);
        QCOMPARE(canvas.constBits(), pixels);
        // The last pixel of the 100 by 60 window, which shows that the new picture reaches the far
        // corner.
        QCOMPARE(canvas.pixelColor(99, 59), QColor(Qt::blue));

        // This copy shares its pixels with canvas, so the next snapshot has to go to other memory
        // and leave the blue picture intact.
        const QImage held = canvas;
        paintBelow(Qt::green);
        snapshot_blur::snapshotBelow(&over, canvas);
        QVERIFY(canvas.constBits() != held.constBits());
        QCOMPARE(canvas.pixelColor(0, 0), QColor(Qt::green));
        QCOMPARE(held.pixelColor(0, 0), QColor(Qt::blue));

        // Copied this time, because the same 100 by 60 image is offered again after the window has
        // grown to 120 by 60.
        snapshot_canvas::keep(&window, canvas);
        window.resize(120, 60);
        QVERIFY(snapshot_canvas::take(&window).isNull());
        snapshot_canvas::keep(&window, canvas); // the old size: not kept
        QVERIFY(snapshot_canvas::take(&window).isNull());
    }
};

KAVELIN_TEST(ToolkitTest)
#include "toolkit_test.moc"
