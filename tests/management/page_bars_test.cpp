/*
 * Opens the program's routes in a window and checks where a snack bar lies, what it covers and how
 * it leaves. RouteWindow is started with a look and a size and then given a route; open() returns
 * the page once its gate shows it with enough controls. The test then shows a bar, opens a sheet
 * over the page in some rows, and compares the bar's rectangle with the visible part of each
 * control, all in window coordinates. It goes on to click the bar and move the fake clock until it
 * is gone. Layout and animation are settled before each measurement.
 */
#include "management_fixture.h"
#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/test_registry.h"
#include "support/test_services.h"

#include "app_services/supabase_ready.h"
#include "assignment_widgets/support_guard_blocker.h"
#include "feedback/kavelin_feedback_boundary.h"
#include "feedback/kavelin_feedback_root.h"
#include "feedback/snack_bar_view.h"
#include "popups/kavelin_popups.h"
#include "product/kavelin_route_map.h"
#include "product/kavelin_runtime_gate.h"
#include "runtime/clock/fake_clock.h"
#include "runtime/diagnostics/debug_log.h"
#include "standin/seed_workspace.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/motion.h"
#include "ui/overlay_host.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>
#include <memory>

using namespace kavelin::message;
using namespace kavelin::shell;
using namespace kavelin::theme;

namespace pagebarstest {

const QString kOwnersWorkspace = QString::fromLatin1(standin::seed_workspace::kBoutiqueDouala); // the owner's

// Window coordinates let widgets of different parents be compared, such as a bar and a button deep
// in a page.
QRect inWindow(const QWidget *w) { return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()); }

// What of `w` shows through its scroll areas and panes, in window coordinates.
QRect shownPart(const QWidget *w) {
    // Starts from the widget's whole rectangle and cuts it down by each parent below the window. A
    // button 40 high with its lower 30 scrolled out of its pane is left 10 high; one scrolled out
    // entirely becomes empty.
    QRect r = inWindow(w);
    for (const QWidget *p = w->parentWidget(); p && !p->isWindow(); p = p->parentWidget()) r &= inWindow(p);
    return r;
}

// The controls a user may click on `root`: buttons, fields and choice lists that show.
QList<QWidget *> controlsOf(QWidget *root) {
    QList<QWidget *> controls;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        // Text editors count only when they can be written in; a read-only one is text to look at,
        // not a control.
        const bool field = qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w) ||
                           (qobject_cast<QTextEdit *>(w) && !static_cast<QTextEdit *>(w)->isReadOnly()) ||
                           (qobject_cast<QPlainTextEdit *>(w) && !static_cast<QPlainTextEdit *>(w)->isReadOnly());
        // isVisible() stays true for a widget scrolled out of sight, so the part that shows is
        // measured too. More than 4 pixels are asked each way, which leaves out slivers at the
        // edge of a pane.
        if ((qobject_cast<QAbstractButton *>(w) || field) && w->isVisible() && shownPart(w).width() > 4 && shownPart(w).height() > 4)
            controls.append(w);
    }
    return controls;
}

QString nameOf(const QWidget *w) {
    // Tries the object name, then a button's text, then the tool tip. The class name comes last,
    // so a failure message always has something to show.
    if (!w->objectName().isEmpty()) return w->objectName();
    if (auto *button = qobject_cast<const QAbstractButton *>(w); button && !button->text().isEmpty()) return button->text();
    if (!w->toolTip().isEmpty()) return w->toolTip();
    return QString::fromLatin1(w->metaObject()->className());
}

// The program's window over the seeded stand-in, the owner signed in, one route of the route
// table shown in it as the navigator shows it: its page messenger around its session gate.
struct RouteWindow {
    // Declared first: `clock` below refers into it, and the window is destroyed before the client
    // and server it holds.
    managementtest::ManagementFixture fx{QStringLiteral("gerant@kavelin.test")};
    FakeClock &clock = fx.clock;
    QWidget window;
    KavelinThemeController themes;
    KavelinFeedbackBoundary *page = nullptr;

    ~RouteWindow() {
        // Overlays are closed while the page and the window are still there. The page is deleted
        // next, by hand, because the theme controller is declared after the window and would
        // otherwise be gone before the window deleted its children.
        kavelin::ui::OverlayHost::of(&window)->closeAll();
        delete page;
    }

    void start(KavelinThemeMode look, QSize size) {
        // Animations jump to their end, so a position that is measured is the final one.
        kavelin::ui::motion::setInstant(true);
        themes.setMode(look);
        KavelinThemeScope::install(&window, &themes);
        KavelinFeedbackRoot::install(&window);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        window.resize(size);
        window.show();
    }

    // The route's page, once its gate shows it and it has drawn its controls.
    QWidget *open(const RouteSettings &route, int controls) {
        // Null when the route gives no feedback boundary; the caller reports that as a failure
        // with the route's name.
        page = qobject_cast<KavelinFeedbackBoundary *>(
            KavelinRouteMap::routeFor(route, kavelin::startup::KavelinBootstrapResult::supabaseReady(), {}));
        if (!page) return nullptr;
        window.layout()->addWidget(page);
        auto *gate = page->findChild<KavelinRuntimeGate *>();
        if (!gate) return nullptr;
        const bool ready = spinUntil([&]() {
            // Advancing by zero adds no time to the fake clock while the page loads.
            clock.advance(0);
            // The gate may show the page before its data has arrived, so a least number of
            // controls is awaited as well. Without it the checks could run on a page that is still
            // nearly empty.
            return gate->shown() == KavelinRuntimeGate::Shown::page && controlsOf(page).size() >= controls;
        });
        settle();
        // Null also when the wait ran out, so a page that stayed incomplete is never measured.
        return ready ? page : nullptr;
    }

    void settle() {
        kavelin::ui::motion::finishAll();
        // Handling one event may post others, such as a new layout request, so several passes are
        // made.
        for (int i = 0; i < 8; ++i) QCoreApplication::processEvents();
    }
};

SnackBar savedBar() {
    SnackBar bar;
    bar.text = QStringLiteral("Modifications enregistrées.");
    // The action gives the bar a button of its own, whose reach is checked too. Its callback does
    // nothing, as only places and clicks matter here.
    bar.actionLabel = QStringLiteral("Annuler");
    bar.onAction = []() {};
    return bar;
}

// The conversation of the seed the chat page opens: a WhatsApp one of Douala.
std::optional<SupportGuardConversationRow> seededConversation(standin::StandinServer &server) {
    // Takes the first row that matches both workspace and channel, or nothing if the seed has
    // none, which the test reports.
    for (const Json &row : server.tableRows(QStringLiteral("conversations"), QStringLiteral("chat"))) {
        if (json::string(json::member(row, "workspace_id")) != kOwnersWorkspace ||
            json::string(json::member(row, "channel")) != QLatin1String("whatsapp"))
            continue;
        // Only the three fields set here are filled; the others keep their defaults.
        SupportGuardConversationRow found;
        found.id = json::string(json::member(row, "id"));
        found.workspaceId = kOwnersWorkspace;
        found.channel = QStringLiteral("whatsapp");
        return found;
    }
    return std::nullopt;
}

} // namespace pagebarstest

// A message shown on a page (a save, a failure, a customer's news) lies where it hides none of
// the page's controls or those of a sheet open over it, takes none of their clicks, and leaves
// by itself.
class PageBarsTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    void aBarHidesNoControlOfThePage_data() {
        QTest::addColumn<QString>("route");
        QTest::addColumn<int>("controls");
        QTest::addColumn<int>("look");
        QTest::addColumn<QSize>("size");
        // The number is the least count of controls the page must show before it is measured, not
        // an exact count. The two "chat page" entries are not paths: the test recognises them and
        // builds the real route from a seeded conversation.
        const QList<std::pair<QString, int>> routes{
            {QStringLiteral("/labels"), 4},
            {QStringLiteral("/settings/agents"), 3},
            {QStringLiteral("/products"), 3},
            {QStringLiteral("/workspace/automations"), 3},
            {QStringLiteral("/settings/notifications"), 3},
            {QStringLiteral("/settings/channels/whatsapp"), 2},
            {QStringLiteral("chat page"), 6},
            {QStringLiteral("/quick-replies"), 3},
            {QStringLiteral("chat page, sheet open"), 6},
        };
        // Nine routes in three looks make 27 rows at 1280×720.
        for (const auto &[route, controls] : routes)
            for (const KavelinThemeMode look : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light})
                QTest::newRow(qPrintable(route + QStringLiteral(", ") + kavelinThemeModeName(look)))
                    << route << controls << int(look) << QSize(1280, 720);
        // Two more rows use a narrow, tall window, where a page has less width to lay out its
        // controls and the bar.
        QTest::newRow("/labels at 700×800") << QStringLiteral("/labels") << 4 << int(KavelinThemeMode::dark) << QSize(700, 800);
        QTest::newRow("chat page at 700×800") << QStringLiteral("chat page") << 6 << int(KavelinThemeMode::light) << QSize(700, 800);
    }
    void aBarHidesNoControlOfThePage() {
        using namespace pagebarstest;
        QFETCH(QString, route);
        QFETCH(int, controls);
        QFETCH(int, look);
        QFETCH(QSize, size);
        RouteWindow w;
        w.start(KavelinThemeMode(look), size);
        // Opens the route in the owner's workspace. The chat rows replace these settings below, as
        // that page takes a conversation as its argument.
        RouteSettings settings{route + QStringLiteral("?workspace_id=") + kOwnersWorkspace, {}};
        // Matches the row with the sheet as well, which opens the same page.
        const bool chat = route.startsWith(QLatin1String("chat page"));
        if (chat) {
            const auto row = seededConversation(*w.fx.server);
            QVERIFY(row);
            settings = RouteSettings{QString::fromLatin1(SupportGuardBlocker::chatPageRoute), SupportGuardBlocker::chatPageArguments(*row)};
        }
        QWidget *page = w.open(settings, controls);
        QVERIFY2(page, qPrintable(route));

        // Asked of the window, as dialogs and the shell around the pages ask.
        QPointer<SnackBarView> bar = KavelinFeedbackRoot::of(&w.window)->showSnackBar(savedBar());
        QVERIFY(bar);
        // The bar is laid out before a sheet comes over it, so the sheet rows test a bar that was
        // there first.
        w.settle();
        // An offer sheet as the composer opens it, after the bar: window-high, over the page's lower part.
        QWidget *sheet = nullptr;
        // Held by the sheet's waiter too: the window's teardown closes the sheet after this frame is gone.
        const auto sheetClosed = std::make_shared<bool>(false);
        if (route.endsWith(QLatin1String("sheet open"))) {
            KavelinSheetOptions options;
            options.isScrollControlled = true;
            options.showDragHandle = false;
            options.backgroundColor = QColor(Qt::transparent);
            // Runs while this function is still active, so it can hand the sheet back through the
            // reference.
            const KavelinPopupBuilder builder = [&sheet, size](QWidget *) -> QWidget * {
                sheet = new QWidget;
                sheet->setObjectName(QStringLiteral("offer_sheet_stand_in"));
                // As high as the window, so the sheet reaches down to where the bar lies.
                sheet->setFixedHeight(size.height());
                auto *column = new QVBoxLayout(sheet);
                column->setContentsMargins(16, 56, 16, 16); // clear of the frame's move handle
                for (const char *text : {"Prix comptant", "Acompte", "Mensualités", "Copier l'offre", "Envoyer l'offre"}) {
                    auto *button = new QPushButton(QString::fromUtf8(text), sheet);
                    column->addWidget(button);
                }
                // Pushes the last button to the bottom, 16 pixels above the sheet's edge, so the
                // sheet has a control at its low end and not only at the top.
                column->addStretch();
                auto *send = new QPushButton(QStringLiteral("Insérer dans le message"), sheet);
                column->addWidget(send);
                return sheet;
            };
            // A coroutine without captures: what it needs comes in as parameters, which are copied
            // into its own frame. Captures would belong to the lambda object, which is gone at the
            // end of this statement while the sheet is still open. The task is not kept, so the
            // shared flag is how the test learns that the sheet has closed.
            [](QWidget *context, KavelinPopupBuilder builder, KavelinSheetOptions options, std::shared_ptr<bool> closed) -> Task<void> {
                co_await showKavelinModalBottomSheet(context, builder, options);
                *closed = true;
            }(page->findChild<KavelinRuntimeGate *>(), builder, options, sheetClosed);
            w.settle();
            // The builder has run and its sheet is on screen; otherwise the checks below would
            // measure the page instead.
            QVERIFY(sheet && sheet->isVisible());
        }

        // The bar was asked of the root, but it has to be shown by the page's own boundary.
        QCOMPARE(KavelinFeedbackRoot::of(&w.window)->target(), static_cast<KavelinFeedbackBoundary *>(page));
        const QRect shown = inWindow(bar);
        // The whole bar must lie inside the window, or it could pass the overlap check by being
        // out of sight.
        QVERIFY(QRect(QPoint(0, 0), size).contains(shown));
        // An open sheet covers the page, so its controls are the ones to keep free.
        const QList<QWidget *> reachable = controlsOf(sheet ? sheet : page);
        // Guards against a loop over too few controls. The sheet has five buttons from the list
        // and one at the bottom, which meets the 6 its rows ask for.
        QVERIFY2(reachable.size() >= controls, qPrintable(QString::number(reachable.size())));
        for (QWidget *control : reachable) {
            const QRect at = shownPart(control);
            // First check: the rectangles must not meet at all. The message gives both, so a
            // failure can be read without the picture.
            QVERIFY2(!shown.intersects(at), qPrintable(QStringLiteral("the bar (%1,%2 %3×%4) lies over %5 at %6,%7 %8×%9")
                                                           .arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())
                                                           .arg(nameOf(control)).arg(at.x()).arg(at.y()).arg(at.width()).arg(at.height())));
            // Second check: a click at the middle must arrive. childAt() returns the innermost
            // widget, so a part of the control, such as the viewport of a text editor, counts as
            // the control.
            QWidget *hit = w.window.childAt(at.center());
            QVERIFY2(hit && (hit == control || control->isAncestorOf(hit)),
                     qPrintable(nameOf(control) + QStringLiteral(" gets ") + (hit ? nameOf(hit) : QStringLiteral("nothing"))));
        }
        // Saves a picture of each row beside the program's folder, with the bar still showing.
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../page-bars-renders");
        QDir().mkpath(dir);
        QString file = route.mid(route.startsWith(QLatin1Char('/')) ? 1 : 0);
        // The comma with its blank is replaced before single blanks, so "chat page, sheet open"
        // becomes "chat-page-sheet-open". "/settings/agents" has already lost its first slash and
        // becomes "settings-agents".
        file.replace(QLatin1Char('/'), QLatin1Char('-')).replace(QStringLiteral(", "), QStringLiteral("-")).replace(QLatin1Char(' '), QLatin1Char('-'));
        QVERIFY(w.window.grab().save(dir + QStringLiteral("/%1-%2x%3-%4.png").arg(file).arg(size.width()).arg(size.height())
                                               .arg(kavelinThemeModeName(KavelinThemeMode(look)))));

        // The bar is on top of all, its own controls in reach; a click on it is the bar's: an
        // open sheet stays open.
        for (QAbstractButton *own : bar->findChildren<QAbstractButton *>()) {
            QWidget *hit = w.window.childAt(inWindow(own).center());
            QVERIFY2(hit && (hit == own || own->isAncestorOf(hit)), qPrintable(nameOf(own) + QStringLiteral(" gets ") + (hit ? nameOf(hit) : QStringLiteral("nothing"))));
        }
        // QTest sends the click straight to the widget it is given, without looking for the one on
        // top. So the widget is found with childAt() first and the point turned into its
        // coordinates. The point is 24 pixels in from the bar's left edge, at half its height.
        QTest::mouseClick(w.window.childAt(shown.topLeft() + QPoint(24, shown.height() / 2)), Qt::LeftButton, {},
                          w.window.childAt(shown.topLeft() + QPoint(24, shown.height() / 2))
                              ->mapFrom(&w.window, shown.topLeft() + QPoint(24, shown.height() / 2)));
        w.settle();
        // The flag is set when the sheet's wait ends, so it would show that the click had reached
        // past the bar and closed the sheet. In rows without a sheet it simply stays false.
        QVERIFY(!*sheetClosed);
        if (sheet) QVERIFY(sheet->isVisible());

        // It leaves by itself after its four seconds, and the page has its whole room back.
        w.clock.advance(4'100'000);
        w.settle();
        QVERIFY(!KavelinFeedbackRoot::of(&w.window)->target()->currentSnackBar());
        // The page gives room to the bar through its layout's bottom margin, which must be back to
        // zero once the bar has left.
        QCOMPARE(page->layout()->contentsMargins().bottom(), 0);
    }
};

KAVELIN_TEST(PageBarsTest)
#include "page_bars_test.moc"
