/*
 * Checks a burst of country chips at two levels: as a live overlay inside a window, and as plain
 * geometry with no window at all. The overlay tests open a burst, usually through BurstWindow,
 * whose callbacks record dismissals and selections, then send keys and clicks and query the burst
 * for its layout, hit tests and keys. Animations are jumped to their end with motion::finishAll()
 * or switched to instant, a global setting that cleanup() restores after each run. The geometry
 * tests feed the same generated countries to the layout functions and compare row counts, order,
 * places and the collision relaxation with expected results.
 */
#include "support/test_registry.h"

#include "composer/country_burst_geometry.h"
#include "composer/country_burst_overlay.h"
#include "popups/kavelin_movable_popup.h"
#include "theme/offscreen_render.h"
#include "app_services/current_route_service.h"
#include "ui/motion.h"
#include "ui/navigator.h"
#include "ui/overlay_host.h"

#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QFontMetricsF>
#include <QTest>
#include <cmath>

using namespace kavelin::message;
using kavelin::galbern::GalbernCountry;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

// Makes n countries whose codes count in base 26: index 0 gives AA, 7 gives AH, 27 gives BB. Codes
// stay distinct up to 676 entries, well above the 250 used here, so a code identifies one chip. n
// of 0 gives an empty list.
QList<GalbernCountry> burstCountries(int n) {
    QList<GalbernCountry> list;
    for (int i = 0; i < n; ++i) {
        GalbernCountry c;
        c.iso2 = QString(QChar('A' + i / 26 % 26)) + QChar('A' + i % 26);
        c.name = QStringLiteral("Pays %1").arg(i);
        list.append(c);
    }
    return list;
}

// The size is set in pixels, so chip widths measured with this font do not follow the screen's
// DPI.
QFont burstFont() {
    QFont f;
    f.setPixelSize(14);
    f.setLetterSpacing(QFont::AbsoluteSpacing, -0.12);
    return f;
}

// QRectF::intersects() is false for rectangles that only share an edge, so chips that merely touch
// count as apart.
bool chipsOverlap(const CountryBurstChipLayout &a, const CountryBurstChipLayout &b) {
    return a.rect().intersects(b.rect());
}

// Gives each look its own file, so the renders of one case do not overwrite each other. The folder
// sits beside the application's own and is created on demand; mkpath() accepts one that already
// exists.
QString burstRenderPath(const QString &name, KavelinThemeMode look) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../composer-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QLatin1Char('-') + kavelinThemeModeName(look) + QStringLiteral(".png");
}

// A window holding a burst, with counters of what the burst called.
struct BurstWindow {
    QWidget window;
    // Turns null when the overlay is destroyed, which is how the tests see that a closed burst is
    // really gone.
    QPointer<ComposerCountryBurstOverlay> burst;
    int dismissed = 0;
    QStringList selected;

    // The highlight index is left at the default of Params, so tests built on this constructor run
    // with that default.
    explicit BurstWindow(int n, bool loading = false, QString mode = QStringLiteral("country")) {
        window.resize(1000, 760);
        window.show();
        ComposerCountryBurstOverlay::Params params;
        params.mode = mode;
        params.countries = burstCountries(n);
        params.loading = loading;
        params.origin = QPointF(500, 700);
        // Both callbacks capture this, so a BurstWindow has to stay at the address where it was
        // built: create it in place, do not copy or move it.
        params.onDismiss = [this]() { ++dismissed; };
        params.onSelect = [this](GalbernCountry c) { selected.append(c.iso2); };
        burst = ComposerCountryBurstOverlay::show(&window, params);
    }
};

} // namespace

// Drives the overlay as a user would, through real widgets and events. Qt Test runs each private
// slot as a test, once per row when a slot of the same name ending in _data exists, and QFETCH
// reads the row's columns.
class CountryBurstOverlayTest final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after each test function and each data row, even when a check failed and
    // returned early. Without it, the instant mode set by two of the tests would leak into those
    // that need a burst caught halfway through its animation.
    void cleanup() {
        motion::setInstant(false);
        motion::finishAll();
    }

    // The composer's page covered by another route: the burst shows nothing and a press reaches
    // the page in front; back on the composer's page the same burst shows and takes taps again.
    void aCoveredPageHidesTheBurstAndLetsThePointerThrough() {
        motion::setInstant(true);
        QWidget window;
        window.resize(1000, 760);
        auto *navigator = new Navigator(&window);
        navigator->setGeometry(window.rect());
        // The burst is given a widget of the page, not the navigator. Route changes are reported
        // to the shared route service through this observer.
        navigator->addObserver(&kavelin::services::CurrentRouteService::instance().observer());
        // Filled by the route builders below, which run when their route is pushed; until then
        // both are null. The builders capture them by reference, so they must outlive the
        // navigator.
        QPointer<QLabel> composer;
        QPointer<QPushButton> front;
        int pressed = 0;
        navigator->addRoute(QStringLiteral("/compose"), [&composer](const RouteSettings &) {
            auto *label = new QLabel(QStringLiteral("composer"));
            composer = label;
            return label;
        });
        navigator->addRoute(QStringLiteral("/other"), [&front, &pressed](const RouteSettings &) {
            auto *button = new QPushButton(QStringLiteral("autre page"));
            front = button;
            QObject::connect(button, &QPushButton::clicked, [&pressed]() { ++pressed; });
            return button;
        });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto root = navigator->pushNamed(QStringLiteral("/compose"));
        // Several rounds, so that work queued during one round can run in a later one before the
        // page's widget is checked.
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
        QVERIFY(composer);
        int dismissed = 0;
        ComposerCountryBurstOverlay::Params params;
        params.countries = burstCountries(6);
        params.origin = QPointF(500, 700);
        params.onDismiss = [&dismissed]() { ++dismissed; };
        // Ties the burst to the page this label stands on, which is what lets it hide once another
        // route covers that page.
        params.originContext = composer.data();
        QPointer<ComposerCountryBurstOverlay> burst = ComposerCountryBurstOverlay::show(&window, params);
        QVERIFY(burst);
        // Inside the movable frame without padding: the burst fills the layer.
        auto *frame = qobject_cast<KavelinMovablePopup *>(burst->parentWidget());
        QVERIFY(frame);
        QCOMPARE(frame->options().margin, QMargins());
        QCOMPARE(burst->size(), window.size());
        QVERIFY(burst->isVisible());
        // childAt() returns the topmost visible child at a point, so this shows that the burst,
        // and not the page under it, would get the pointer. The corner lies far from the origin at
        // (500, 700).
        QCOMPARE(window.childAt(QPoint(5, 5)), burst.data());

        auto other = navigator->pushNamed(QStringLiteral("/other"));
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
        QVERIFY(front);
        // Being covered must hide the burst without destroying or dismissing it: the same object
        // is expected back after the pop.
        QVERIFY(burst);
        QVERIFY(!burst->isVisible());
        const QPoint middle = front->mapTo(&window, front->rect().center());
        // The hit test carries the proof here. QTest::mouseClick() delivers its event straight to
        // the widget it is given, so the click below would reach the button even with something
        // lying over it.
        QCOMPARE(window.childAt(middle), front.data());
        QTest::mouseClick(front, Qt::LeftButton);
        QCOMPARE(pressed, 1);
        QCOMPARE(dismissed, 0);

        navigator->pop();
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
        QVERIFY(burst && burst->isVisible());
        QCOMPARE(window.childAt(QPoint(5, 5)), burst.data());
        // The corner is backdrop, so this tap asks for a dismissal. The count is read only after
        // the closing animation has been brought to its end.
        QTest::mouseClick(burst, Qt::LeftButton, {}, QPoint(5, 5));
        motion::finishAll();
        QCoreApplication::processEvents();
        QCOMPARE(dismissed, 1);
        // The window is declared first and so destroyed last, after the locals the route builders
        // hold by reference. Deleting its child navigator here ends it while those are still
        // alive.
        delete navigator;
        QCoreApplication::processEvents();
    }

    // Escape, a backdrop tap and a second close during the reverse animation: one dismissal.
    void closesOnceWhicheverWay_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("escape") << QStringLiteral("escape");
        QTest::newRow("backdrop") << QStringLiteral("backdrop");
        QTest::newRow("twice") << QStringLiteral("twice");
    }
    void closesOnceWhicheverWay() {
        QFETCH(QString, way);
        BurstWindow w(6);
        QVERIFY(w.burst);
        // Ends the opening first, so each way of closing starts from a fully open burst.
        motion::finishAll();
        if (way == QLatin1String("escape")) QTest::keyClick(w.burst, Qt::Key_Escape);
        else if (way == QLatin1String("backdrop")) QTest::mouseClick(w.burst, Qt::LeftButton, {}, QPoint(5, 5));
        else {
            // The first call carries no country and the second one does. The first must win: the
            // late country may not turn a dismissal into a selection, which the empty selected
            // list checks below. Reading layout() in between works because the burst still exists
            // during its closing animation.
            w.burst->close();
            w.burst->close(w.burst->layout().first().country);
        }
        if (w.burst && way != QLatin1String("escape")) {
            QVERIFY(w.burst->isClosing());
            QTest::keyClick(w.burst, Qt::Key_Escape); // a close request while closing
        }
        motion::finishAll();
        // The QTRY macros keep running the event loop until the condition holds or their time
        // limit ends, so the test accepts a callback or a destruction that arrives through a
        // queued event.
        QTRY_COMPARE(w.dismissed, 1);
        QVERIFY(w.selected.isEmpty());
        QTRY_VERIFY(!w.burst);
        // The host must have dropped its entry as well; a destroyed widget alone would not show
        // that.
        QCOMPARE(OverlayHost::of(&w.window)->count(), 0);
    }

    // A chip takes no tap until its own opening is nearly done; then the tap selects it once.
    void chipTapSelectsAfterItOpened() {
        BurstWindow w(8);
        // layout() already gives the final places while the opening runs, so one point serves for
        // the check before and the check after the animation. Index 7 is the last of the eight
        // chips.
        const QPoint chip = w.burst->layout().at(7).center.toPoint();
        QVERIFY(!w.burst->chipAt(chip).has_value()); // still at the start of its opening
        motion::finishAll();
        QCOMPARE(w.burst->chipAt(chip), std::optional<int>(7));
        QTest::mouseClick(w.burst, Qt::LeftButton, {}, chip);
        // This second click lands while the burst is closing after the first and must not select
        // again. One entry, AH, is expected, and a selection does not count as a dismissal.
        QTest::mouseClick(w.burst, Qt::LeftButton, {}, chip);
        motion::finishAll();
        QCOMPARE(w.selected, QStringList{burstCountries(8).at(7).iso2});
        QCOMPARE(w.dismissed, 0);
    }

    // Countries arriving after a loading start are laid out at once; the header stays in the safe area.
    void loadingThenCountries() {
        BurstWindow w(0, true);
        motion::finishAll();
        QVERIFY(w.burst->layout().isEmpty());
        // No finishAll() follows this call on purpose: the new chips must have their places, and
        // answer chipAt(), straight away, unlike chips caught at the start of the burst's own
        // opening.
        w.burst->update(burstCountries(5), false, 2);
        QCOMPARE(w.burst->layout().size(), 5);
        QCOMPARE(w.burst->chipAt(w.burst->layout().at(2).center), std::optional<int>(2));
        QVERIFY(countryBurstSafeRect(QSizeF(w.burst->size())).contains(w.burst->headerRect()));
        QVERIFY(w.burst->headerRect().bottom() <= w.burst->layout().at(4).rect().top());
    }

    // The header's subtitle is never cut: on a wide window as on the narrowest header, it wraps
    // onto the lines it needs inside the header, which stays in the safe area above the chips.
    void theHeaderShowsItsWholeSubtitle_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("width");
        QTest::newRow("country, wide") << "country" << 1000;
        QTest::newRow("country, narrow") << "country" << 300;
        QTest::newRow("payment, wide") << "payment" << 1000;
        QTest::newRow("payment, narrow") << "payment" << 300;
    }
    void theHeaderShowsItsWholeSubtitle() {
        QFETCH(QString, mode);
        QFETCH(int, width);
        BurstWindow w(5, false, mode);
        // The window is resized after the burst was shown, so the header has to follow the new
        // size; events are processed before its rectangles are read.
        w.window.resize(width, 760);
        motion::finishAll();
        QCoreApplication::processEvents();
        const QRectF header = w.burst->headerRect();
        const QRectF subtitle = w.burst->headerSubtitleRect();
        QVERIFY(header.contains(subtitle));
        // Lays the text out again in the subtitle's own width with practically unlimited height,
        // which gives the room it really needs. Word wrapping does not split a word wider than the
        // line, so the width is compared as well as the height. The half pixel absorbs rounding.
        const QRectF needed = QFontMetricsF(w.burst->headerSubtitleFont())
                                  .boundingRect(QRectF(QPointF(), QSizeF(subtitle.width(), 1e6)), Qt::TextWordWrap,
                                                w.burst->headerSubtitle());
        QVERIFY2(needed.width() <= subtitle.width() + 0.5 && needed.height() <= subtitle.height() + 0.5,
                 qPrintable(QStringLiteral("needs %1×%2, has %3×%4")
                                .arg(needed.width()).arg(needed.height()).arg(subtitle.width()).arg(subtitle.height())));
        QVERIFY(countryBurstSafeRect(QSizeF(w.burst->size())).contains(header));
        for (const CountryBurstChipLayout &chip : w.burst->layout()) QVERIFY(!chip.rect().intersects(header));
    }

    // Each painted part answers its identity key where it is drawn: the backdrop, the mode's
    // header, the loading bubble, each chip and the highlighted chip's surface.
    void keysNameWhatIsDrawn_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("loading");
        QTest::addColumn<QString>("header");
        QTest::newRow("country") << "country" << false << "country-burst-header-country";
        QTest::newRow("payment") << "payment" << false << "country-burst-header-payment";
        QTest::newRow("loading") << "country" << true << "country-burst-header-country";
    }
    void keysNameWhatIsDrawn() {
        QFETCH(QString, mode);
        QFETCH(bool, loading);
        QFETCH(QString, header);
        BurstWindow w(loading ? 0 : 4, loading, mode);
        motion::finishAll();
        QCOMPARE(w.burst->objectName(), QStringLiteral("country-burst-root"));
        QCOMPARE(w.burst->keyAt(QPointF(4, 4)), QStringLiteral("country-burst-backdrop"));
        QCOMPARE(w.burst->keyAt(w.burst->headerRect().center()), header);
        QStringList keys;
        for (const auto &region : w.burst->keyedRegions()) keys.append(region.key);
        if (loading) {
            // The point comes to (508, 689), next to the origin (500, 700) set in BurstWindow.
            // Moving that origin means moving this point too.
            QCOMPARE(w.burst->keyAt(QPointF(500 - 68 + 76, 700 - 28 + 17)), QStringLiteral("country-burst-loading"));
            QVERIFY(!keys.join(QLatin1Char(' ')).contains(QStringLiteral("country-burst-chip-")));
            return;
        }
        QVERIFY(!keys.contains(QStringLiteral("country-burst-loading")));
        const QList<GalbernCountry> countries = burstCountries(4);
        int highlights = 0;
        for (const CountryBurstChipLayout &chip : w.burst->layout()) {
            const QString iso = chip.country.iso2.toUpper();
            QVERIFY(keys.contains(QStringLiteral("country-burst-chip-") + iso));
            // The highlighted chip owns two keys. Both are in the list of regions, but at its
            // centre the highlight's key answers, before the chip's own; the other chips answer
            // with their chip key.
            QCOMPARE(w.burst->keyAt(chip.center), chip.highlighted ? QStringLiteral("country-burst-highlight-") + iso
                                                                    : QStringLiteral("country-burst-chip-") + iso);
            highlights += chip.highlighted ? 1 : 0;
        }
        // No highlight index was passed, so the default must still mark exactly one chip.
        QCOMPARE(highlights, 1);
        QCOMPARE(w.burst->layout().size(), countries.size());
    }

    // The burst in both modes and while loading, in each look.
    void renders() {
        // Each picture has to show the finished burst, not a frame of its opening.
        motion::setInstant(true);
        struct Case {
            QString name;
            QString mode;
            int n;
            bool loading;
        };
        const QList<Case> cases{{QStringLiteral("country-burst"), QStringLiteral("country"), 14, false},
                                {QStringLiteral("country-burst-payment"), QStringLiteral("payment"), 5, false},
                                {QStringLiteral("country-burst-loading"), QStringLiteral("country"), 0, true}};
        for (const Case &c : cases)
            for (KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
                auto *page = new QWidget;
                // Only the success of the rendering is checked; the nine pictures, three cases in
                // three looks, are not compared with anything here.
                QVERIFY(offscreen_render::renderToPng(page, QSize(900, 640), mode, burstRenderPath(c.name, mode),
                                                     [&c](QWidget *window) {
                                                         ComposerCountryBurstOverlay::Params params;
                                                         params.mode = c.mode;
                                                         QList<GalbernCountry> list = burstCountries(c.n);
                                                         // Puts an accent and a typographic apostrophe into
                                                         // the highlighted chip. The loading case has no
                                                         // countries, hence the test before touching entry 0.
                                                         if (!list.isEmpty()) list[0].name = QStringLiteral("Côte d’Ivoire");
                                                         params.countries = list;
                                                         params.loading = c.loading;
                                                         params.highlightIndex = 0;
                                                         params.origin = QPointF(450, 560);
                                                         ComposerCountryBurstOverlay::show(window, params);
                                                     }));
            }
    }
};

// Calls the geometry functions directly with fixed sizes, origins and fonts, so no window, event
// or animation takes part.
class CountryBurstLayoutTest final : public QObject {
    Q_OBJECT
private slots:
    void rowCounts_data() {
        QTest::addColumn<int>("n");
        QTest::addColumn<QList<int>>("counts");
        // No countries means no rows at all, not one empty row.
        QTest::newRow("none") << 0 << QList<int>{};
        QTest::newRow("one") << 1 << QList<int>{1};
        QTest::newRow("four") << 4 << QList<int>{1, 1, 1, 1};
        QTest::newRow("five") << 5 << QList<int>{1, 1, 1, 1, 1};
        QTest::newRow("fifteen") << 15 << QList<int>{2, 3, 5, 3, 2};
        QTest::newRow("sixteen") << 16 << QList<int>{2, 3, 3, 3, 3, 2};
        // The number of rows does not grow with the count here: 250 countries use six rows, as
        // sixteen do, and the rows get longer instead. 28 + 42 + 55 + 55 + 42 + 28 = 250.
        QTest::newRow("250") << 250 << QList<int>{28, 42, 55, 55, 42, 28};
    }
    void rowCounts() {
        QFETCH(int, n);
        QFETCH(QList<int>, counts);
        const QList<int> got = country_burst_detail::diamondRowCounts(n, country_burst_detail::targetRowCount(n));
        QCOMPARE(got, counts);
        int sum = 0;
        for (int c : got) sum += c;
        QCOMPARE(sum, n);
    }

    void burstOrderAlternatesAroundTheHighlight() {
        // Starts at the highlight and steps outwards, the higher index first: from 2 come 3 and 1,
        // then 4 and 0. With the highlight at an end, only one side is left to walk. The
        // parentheses around each list keep its commas from splitting the macro's arguments.
        QCOMPARE(country_burst_detail::burstOrder(5, 2), (QList<int>{2, 3, 1, 4, 0}));
        QCOMPARE(country_burst_detail::burstOrder(4, 0), (QList<int>{0, 1, 2, 3}));
        QCOMPARE(country_burst_detail::burstOrder(4, 3), (QList<int>{3, 2, 1, 0}));
    }

    // Counts, origins at the edges and corners, tiny screens: every chip inside the safe
    // rectangle, no two chips overlapping where the rows fit the origin's window (a corner's
    // window is too narrow for six rows of twenty), the highlight in the bottom row; a screen
    // below the safe minimum still gives finite places.
    void layoutStaysInsideAndApart_data() {
        QTest::addColumn<int>("n");
        QTest::addColumn<QPointF>("origin");
        QTest::addColumn<QSizeF>("screen");
        // roomy turns on the checks for the safe rectangle and the bottom row; apart turns on the
        // overlap check, which is reached only in roomy rows.
        QTest::addColumn<bool>("roomy");
        QTest::addColumn<bool>("apart");
        const QSizeF desk(1400, 900);
        QTest::newRow("one centre") << 1 << QPointF(700, 700) << desk << true << true;
        QTest::newRow("four centre") << 4 << QPointF(700, 700) << desk << true << true;
        QTest::newRow("fifteen bottom edge") << 15 << QPointF(700, 899) << desk << true << true;
        QTest::newRow("sixteen left edge") << 16 << QPointF(0, 600) << desk << true << true;
        QTest::newRow("sixteen right edge") << 16 << QPointF(1400, 600) << desk << true << true;
        QTest::newRow("twenty top corner") << 20 << QPointF(0, 0) << desk << true << false;
        QTest::newRow("thirty beyond bottom right") << 30 << QPointF(5000, 5000) << desk << true << false;
        QTest::newRow("tiny screen") << 12 << QPointF(50, 50) << QSizeF(200, 160) << false << false;
        QTest::newRow("empty screen") << 6 << QPointF(10, 10) << QSizeF(0, 0) << false << false;
    }
    void layoutStaysInsideAndApart() {
        QFETCH(int, n);
        QFETCH(QPointF, origin);
        QFETCH(QSizeF, screen);
        QFETCH(bool, roomy);
        QFETCH(bool, apart);
        const QList<GalbernCountry> countries = burstCountries(n);
        const int highlight = n / 2;
        const QList<CountryBurstChipLayout> layout = computeCountryBurstLayout(countries, highlight, burstFont(), origin, 1.0, screen);
        QCOMPARE(layout.size(), n);
        const QRectF safe = countryBurstSafeRect(screen);
        double bottomRow = -1e9;
        for (int i = 0; i < n; ++i) {
            // The result keeps the order of the input, whatever order the chips were placed in, so
            // callers can use one index for both lists.
            QCOMPARE(layout[i].country, countries[i]);
            QCOMPARE(layout[i].highlighted, i == highlight);
            QVERIFY(std::isfinite(layout[i].center.x()) && std::isfinite(layout[i].center.y()));
            // y grows downwards, so the largest centre is the lowest chip. The start value lies
            // far below any real coordinate.
            bottomRow = std::max(bottomRow, layout[i].center.y());
            // Screens that are too small stop here, after the checks on size, order, highlight and
            // finite places, which hold for them too.
            if (!roomy) continue;
            QVERIFY2(safe.contains(layout[i].rect()), qPrintable(QStringLiteral("chip %1 outside").arg(i)));
            for (int j = i + 1; apart && j < n; ++j)
                QVERIFY2(!chipsOverlap(layout[i], layout[j]), qPrintable(QStringLiteral("chips %1 and %2 overlap").arg(i).arg(j)));
        }
        // Rows alternate by 1.2 at most within themselves; the highlight is in the lowest one.
        if (roomy && n > 1) QVERIFY(layout[highlight].center.y() >= bottomRow - 3);
    }

    void fewCountriesStaggerAroundTheOrigin() {
        const QList<CountryBurstChipLayout> layout = computeCountryBurstLayout(burstCountries(3), 0, burstFont(), QPointF(700, 600), 1.0, QSizeF(1400, 900));
        // One chip per row, the rows alternating left and right of the origin.
        QVERIFY(layout[0].center.y() > layout[1].center.y());
        QVERIFY(layout[1].center.y() > layout[2].center.y());
        const double left0 = layout[0].center.x() - 700;
        const double left1 = layout[1].center.x() - 700;
        // The product is negative only when the two chips lie on opposite sides of the origin,
        // with neither centred on it.
        QVERIFY(left0 * left1 < 0);
    }

    void longAndEmptyNames() {
        GalbernCountry longName;
        longName.iso2 = QStringLiteral("cd");
        longName.name = QString(200, QLatin1Char('W'));
        GalbernCountry noName;
        noName.iso2 = QStringLiteral("ci");
        // Without a name the code takes its place, and lower-case codes are shown in capitals. The
        // long label must keep its code at the end.
        QCOMPARE(countryBurstChipLabel(noName), QStringLiteral("CI (CI)"));
        QCOMPARE(countryBurstChipLabel(longName).right(5), QStringLiteral(" (CD)"));
        const QList<CountryBurstChipLayout> wide = computeCountryBurstLayout({longName, noName}, 0, burstFont(), QPointF(700, 600), 1.0, QSizeF(1400, 900));
        // Two hundred wide letters run into the upper limit of 420, and a short label still gets
        // at least 112. On a screen 300 wide the limit follows the screen instead: 300 - 40 - 24 =
        // 236.
        QCOMPARE(wide[0].size.width(), 420.0);
        QVERIFY(wide[1].size.width() >= 112.0);
        const QList<CountryBurstChipLayout> narrow = computeCountryBurstLayout({longName}, 0, burstFont(), QPointF(150, 300), 1.0, QSizeF(300, 400));
        QCOMPARE(narrow[0].size.width(), 300.0 - 40 - 24);
    }

    // The relaxation streams the pair tests through flat arrays; it must place every chip exactly
    // where visiting the chips pair by pair does (the plain loop below), to the last bit.
    void relaxationMatchesThePlainPairLoop_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QRectF>("window");
        QTest::addColumn<QRectF>("safe");
        const QRectF desk(10, 60, 1380, 800);
        QTest::newRow("one") << 1 << QRectF(240, 400, 920, 456) << desk;
        QTest::newRow("two on one spot") << 2 << QRectF(240, 400, 920, 456) << desk;
        QTest::newRow("sixteen") << 16 << QRectF(240, 400, 920, 456) << desk;
        QTest::newRow("250 crowded") << 250 << QRectF(240, 400, 920, 456) << desk;
        // The chips do not fit these rectangles. In the window, 34 high chips get a lower bound of
        // 1 + 17 + 1 = 19 and an upper bound of 21 - 17 - 1 = 3. Both versions must still agree on
        // the place.
        QTest::newRow("crossed bounds") << 12 << QRectF(1, 1, 80, 20) << QRectF(0, 0, 60, 10);
    }
    void relaxationMatchesThePlainPairLoop() {
        using country_burst_detail::BurstChip;
        QFETCH(int, count);
        QFETCH(QRectF, window);
        QFETCH(QRectF, safe);
        // Keeps the whole chip, plus one pixel, inside r by limiting its centre. The bounds can
        // cross when the chip is larger than r, a case where std::clamp would be undefined, so the
        // project's own clamp is used.
        const auto clampIn = [](QPointF c, const QSizeF &size, const QRectF &r) {
            return QPointF(countryBurstClamp(c.x(), r.left() + size.width() / 2 + 1, r.right() - size.width() / 2 - 1),
                           countryBurstClamp(c.y(), r.top() + size.height() / 2 + 1, r.bottom() - size.height() / 2 - 1));
        };
        // The order matters: the safe rectangle is applied last, so it decides wherever the two
        // disagree.
        const auto clampBoth = [&](QPointF c, const QSizeF &size) { return clampIn(clampIn(c, size, window), size, safe); };
        QList<BurstChip> chips;
        for (int i = 0; i < count; ++i) {
            // Widths run from 60 to 219 in a scattered but repeatable order: 60, 97, 134, 171,
            // 208, then 85.
            const QSizeF size(60 + (i * 37) % 160, 34);
            // Rows of ideal places around the window's middle, many on top of each other.
            const QPointF ideal(window.center().x() + ((i * 53) % 9 - 4) * 70.0 + (count == 2 ? 0 : i % 3),
                                window.center().y() + ((i * 7) % 5 - 2) * 44.0);
            // The ideal place is stored unclamped, while the starting position is already clamped;
            // the pull at the end of each pass aims at the former.
            chips.append(BurstChip{i, size, ideal, clampBoth(ideal, size)});
        }
        // Copied before anything moves, so both versions start from identical positions.
        QList<BurstChip> plain = chips;
        const int highlighted = count / 2;
        // Each pass first pushes crowded pairs apart, then pulls every chip part of the way back
        // to its ideal place.
        for (int pass = 0; pass < 16; ++pass) {
            for (int a = 0; a < plain.size(); ++a)
                for (int b = a + 1; b < plain.size(); ++b) {
                    // Positions change in place, so later pairs see the moves of earlier ones. The
                    // order of the pairs is therefore part of the result and must be the same in
                    // the streamed version.
                    BurstChip &pa = plain[a];
                    BurstChip &pb = plain[b];
                    const double dx = pb.pos.x() - pa.pos.x();
                    const double dy = pb.pos.y() - pa.pos.y();
                    // Chips count as colliding until 8 pixels separate them on one axis. For
                    // widths 60 and 97 the centres must be (60 + 97 + 16) / 2 = 86.5 apart, or 42
                    // apart vertically for two chips 34 high.
                    if (std::abs(dx) >= (pa.size.width() + pb.size.width() + 16) / 2) continue;
                    if (std::abs(dy) >= (pa.size.height() + pb.size.height() + 16) / 2) continue;
                    const double length = std::sqrt(dx * dx + dy * dy);
                    // Chips with the same centre have no direction between them. A fixed one to
                    // the right avoids a division by zero and keeps the result repeatable.
                    const QPointF d = length < 0.001 ? QPointF(1, 0) : QPointF(dx, dy) * (1.0 / length);
                    // The push is uneven: the earlier chip gives way by 6.5 × 0.58 = 3.77 and the
                    // later one by 6.5. As the results are compared to the last bit, even a
                    // mathematically equal rewrite of these expressions can make the test fail.
                    pa.pos = clampBoth(pa.pos - d * (6.5 * 0.58), pa.size);
                    pb.pos = clampBoth(pb.pos + d * 6.5, pb.size);
                }
            // A chip 10 pixels from its ideal place comes back by 1.8, the highlighted one by 2.4,
            // so the highlight is held closer to where it belongs.
            for (BurstChip &p : plain) p.pos = clampBoth(p.pos + (p.ideal - p.pos) * (p.index == highlighted ? 0.24 : 0.18), p.size);
        }
        country_burst_detail::relaxCountryBurstChips(chips, highlighted, window, safe);
        int moved = 0;
        for (int i = 0; i < count; ++i) {
            // The coordinates are compared one by one because QPointF's own == tolerates small
            // differences, and this test asks for exact equality.
            QVERIFY2(chips[i].pos.x() == plain[i].pos.x() && chips[i].pos.y() == plain[i].pos.y(), qPrintable(QString::number(i)));
            if (chips[i].pos != chips[i].ideal) ++moved;
        }
        if (count >= 16) QVERIFY(moved > 0); // the case does push chips around
    }
};

// Both classes are declared with Q_OBJECT in a .cpp file, so the moc output is included at the
// end, after their full definitions.
KAVELIN_TEST(CountryBurstLayoutTest)
KAVELIN_TEST(CountryBurstOverlayTest)
#include "country_burst_test.moc"
