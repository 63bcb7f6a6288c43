/*
 * Builds the real top bar in a window or page, feeds it an access context and callbacks, and
 * checks what it then shows. The layout test picks a width, a workspace or none, and an optional
 * catalogue, compares the buttons' order or places, then takes the window across the width
 * threshold. Another test puts the bar on a navigator's page, clicks its updates button and looks
 * at the route on top. The remaining ones draw the bar to PNG files in each look, one of them also
 * reading the workspace field's text. Inputs are complete before a bar is built, and pending
 * events are processed before its state is read.
 */
#include "support/test_registry.h"
#include "inbox_page_fixture.h"

#include "fake_kavelin_sales_catalog_dialogs.h"
#include "commerce/kavelin_catalog_buttons.h"
#include "identity/kavelin_logout_button.h"
#include "inbox_screen/kavelin_rich_top_bar.h"
#include "updates/kavelin_native_update_footer.h"
#include "workspace_picker/kavelin_workspace_selector.h"
#include "navigation/kavelin_app_navigation.h"
#include "privacy/kavelin_tutorial_toggle.h"
#include "runtime/clock/fake_clock.h"
#include "sso/kavelin_direct_product_link.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"
#include "ui/navigator.h"

#include <QDir>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QTest>

using namespace kavelin::mature_workspace;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace topbartest {

// The tooltips of the bar's round buttons, left to right (the product link by its kind).
QStringList actionOrder(const QWidget *bar) {
    // Collected in tree order, which says nothing about the place on screen; the sort below gives
    // the visual order. Buttons that are explicitly hidden, or sit in a hidden parent, are left
    // out.
    QList<const QWidget *> found;
    for (const QWidget *w : bar->findChildren<QWidget *>())
        if (qobject_cast<const KavelinTopIconButton *>(w) || qobject_cast<const kavelin::commerce::KavelinWaitlistButton *>(w) ||
            qobject_cast<const kavelin::sso::KavelinDirectProductLink *>(w) ||
            qobject_cast<const kavelin::identity::KavelinLogoutButton *>(w) ||
            qobject_cast<const kavelin::privacy::KavelinTutorialToggle *>(w))
            if (w->isVisibleTo(bar->window())) found << w;
    // x() counts from the direct parent, so buttons in different containers are comparable only in
    // window coordinates: one at 4 inside a container at 600 counts as 604.
    std::sort(found.begin(), found.end(), [bar](const QWidget *a, const QWidget *b) {
        return a->mapTo(bar->window(), QPoint()).x() < b->mapTo(bar->window(), QPoint()).x();
    });
    // Three kinds get a fixed name here, so their tooltips can change without touching the
    // expected lists. The others, waitlist included, are known by their tooltip, and a changed
    // text there fails the comparison.
    QStringList names;
    for (const QWidget *w : found) {
        if (qobject_cast<const kavelin::sso::KavelinDirectProductLink *>(w)) names << QStringLiteral("produit");
        else if (qobject_cast<const kavelin::identity::KavelinLogoutButton *>(w)) names << QStringLiteral("déconnexion");
        else if (qobject_cast<const kavelin::privacy::KavelinTutorialToggle *>(w)) names << QStringLiteral("tutoriel");
        else names << w->toolTip();
    }
    return names;
}

// The look is part of the file name, so the data rows of one test do not overwrite each other's
// image: "top-bar-700" gives one file per look. The folder is created beside the executable's own
// and may already exist.
QString topBarRenderPath(const QString &name, KavelinThemeMode look) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../inbox-screen-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QLatin1Char('-') + kavelinThemeModeName(look) + QStringLiteral(".png");
}

} // namespace topbartest

// The inbox's top bar: one row from 820 px, two below; which actions it holds and in what order.
class TopBarTest final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and again before each data row, so no case
    // depends on an earlier one having set it.
    void init() { motion::setInstant(true); }

    // Qt Test runs the function of the same name without "_data" once per row. Column names and
    // types must match its QFETCH lines exactly.
    void barFollowsTheWindowWidth_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("queueDelay");
        QTest::addColumn<bool>("narrow");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<bool>("catalog");
        const QString settings = QStringLiteral("Paramètres Kavelin");
        const QString bell = QStringLiteral("Notifications");
        const QString updates = QStringLiteral("Mises à jour Kavelin");
        const QString purge = QStringLiteral("Vider le cache du site");
        const QString refresh = QStringLiteral("Actualiser");
        const QString waitlist = QStringLiteral("Liste d’attente : consulter les attentes du workspace");
        // 820 and 819 are the two sides of the threshold, so moving it by a single pixel either
        // way fails one of these rows.
        QTest::newRow("820: one row")
            << 820 << true << false << false
            << QStringList{waitlist, QStringLiteral("produit"), settings, bell, updates, QStringLiteral("tutoriel"), QStringLiteral("déconnexion"), purge, refresh} << true;
        QTest::newRow("819: two rows, logout in the first")
            << 819 << true << false << true
            << QStringList{QStringLiteral("déconnexion")} << true;
        QTest::newRow("700, no selected workspace: no waitlist in the row")
            << 700 << false << false << true
            << QStringList{QStringLiteral("déconnexion")} << true;
        // The workspace id is empty here. Of the nine buttons at 820 the two that need a workspace
        // go, which leaves seven.
        QTest::newRow("no selected workspace: no waitlist, no product link")
            << 1280 << false << false << false
            << QStringList{settings, bell, updates, QStringLiteral("tutoriel"), QStringLiteral("déconnexion"), purge, refresh} << true;
        // The queue-delay button stands between the waitlist and the product link, ten buttons in
        // all.
        QTest::newRow("a queue-delay action: its button first")
            << 1280 << true << true << false
            << QStringList{waitlist, QStringLiteral("Nouveau Queue Delay"), QStringLiteral("produit"), settings, bell, updates,
                           QStringLiteral("tutoriel"), QStringLiteral("déconnexion"), purge, refresh} << true;
        // Until the sales catalogue exists the hourglass is not shown.
        QTest::newRow("no sales catalogue: no waitlist")
            << 1280 << true << false << false
            << QStringList{QStringLiteral("produit"), settings, bell, updates, QStringLiteral("tutoriel"), QStringLiteral("déconnexion"), purge,
                           refresh}
            << false;
    }

    void barFollowsTheWindowWidth() {
        QFETCH(int, width);
        QFETCH(bool, selected);
        QFETCH(bool, queueDelay);
        QFETCH(bool, narrow);
        QFETCH(QStringList, actions);
        QFETCH(bool, catalog);
        // Declared before the window, so it is destroyed after it: the fake catalogue is still
        // there while the bar is torn down. It stays empty when the case wants no catalogue.
        std::optional<kavelin::commerce::ScopedFakeSalesCatalog> installed;
        if (catalog) installed.emplace();
        QWidget window;
        KavelinThemeController looks;
        KavelinThemeScope::install(&window, &looks);
        window.resize(width, 300);
        KavelinTopBarInputs inputs;
        inputs.accessContext = screenAccessContext(selected ? kScreenWs : QString());
        int refreshed = 0;
        inputs.onRefresh = [&refreshed]() { ++refreshed; };
        inputs.onPurge = [] {};
        // Setting the callback is what asks for the button; the cases that leave it unset expect
        // no queue-delay button in their lists.
        if (queueDelay) inputs.onNewQueueDelay = [] {};
        auto *bar = new KavelinRichTopBar(inputs, &window);
        // The window has no layout, so the bar is placed by hand, at the height it asks for
        // itself.
        bar->setGeometry(0, 0, width, bar->sizeHint().height());
        window.show();
        QCoreApplication::processEvents();
        QCOMPARE(bar->isNarrow(), narrow);
        QCOMPARE(bar->height(), narrow ? 104 : 56);
        auto *strip = bar->findChild<QScrollArea *>(QStringLiteral("kavelin-mobile-global-actions-scroll"));
        // The scroll area exists in the two-row bar only. A failed QCOMPARE leaves the function,
        // so the narrow branch below never uses a null strip.
        QCOMPARE(strip != nullptr, narrow);
        if (!narrow) {
            QCOMPARE(topbartest::actionOrder(bar), actions);
            auto *refresh = bar->findChild<KavelinTopIconButton *>(QStringLiteral("kavelin_inbox_refresh"));
            QVERIFY(refresh);
            // click() runs the callback before it returns, so the counter can be read without
            // processing events.
            refresh->click();
            QCOMPARE(refreshed, 1);
        } else {
            // The first row keeps the logout; the rest scrolls sideways in the second.
            QVERIFY(strip->widget()->findChild<kavelin::privacy::KavelinTutorialToggle *>());
            QVERIFY(strip->widget()->findChild<KavelinTopIconButton *>(QStringLiteral("kavelin_inbox_refresh")));
            // The waitlist leads the scrolling row, for the whole workspace.
            const auto *hourglass = strip->widget()->findChild<kavelin::commerce::KavelinWaitlistButton *>();
            // Both narrow cases have the catalogue, so the workspace alone decides: present at
            // 819, absent at 700.
            QCOMPARE(hourglass != nullptr, selected);
            if (hourglass) {
                QCOMPARE(hourglass->workspaceId(), kScreenWs);
                QVERIFY(!hourglass->conversationId());
                // Direct children only, because x() values compare only between siblings. The
                // hourglass must therefore itself be a direct child of the strip's content;
                // wrapping it in a container would make this check meaningless.
                for (const QWidget *other : strip->widget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
                    if (other != hourglass) QVERIFY(other->x() > hourglass->x());
            }
            const auto *logout = bar->findChild<kavelin::identity::KavelinLogoutButton *>();
            QVERIFY(logout && !strip->isAncestorOf(logout));
            // 52 is half of the 104 px bar, so the logout has to start in the upper row. The next
            // check keeps its right edge inside the window.
            QVERIFY(logout->mapTo(bar, QPoint()).y() < 52);
            QVERIFY(logout->mapTo(bar, QPoint()).x() + logout->width() <= width);
        }
        // Crossing the threshold builds the other bar.
        window.resize(narrow ? 1280 : 640, 300);
        // Only the window was resized, and no layout passes that on, so the change below has to
        // come from the bar following its window. From 820 or more it goes to 640, from below to
        // 1280.
        QCoreApplication::processEvents();
        QCOMPARE(bar->isNarrow(), !narrow);
    }

    // The updates button opens the update bar's page on the program's navigator, from either bar;
    // with no update bar above it nothing opens.
    void theUpdatesButtonOpensTheUpdatesPage_data() {
        // "footer" decides whether the navigator sits inside the update bar or directly in the
        // window.
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("footer");
        QTest::newRow("one row") << 1280 << true;
        QTest::newRow("two rows: in the scrolling strip") << 700 << true;
        QTest::newRow("no update bar above") << 1280 << false;
    }
    void theUpdatesButtonOpensTheUpdatesPage() {
        QFETCH(int, width);
        QFETCH(bool, footer);
        FakeClock clock;
        QWidget window;
        KavelinThemeController looks;
        KavelinThemeScope::install(&window, &looks);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        auto *navigator = new Navigator;
        // No route is registered here, so "/" falls back to this builder and becomes the page that
        // carries the bar. It sets no object name, which the last check relies on.
        navigator->setUnknownRoute([](const RouteSettings &) {
            auto *page = new QWidget;
            auto *rows = new QVBoxLayout(page);
            KavelinTopBarInputs inputs;
            inputs.accessContext = screenAccessContext();
            inputs.onRefresh = [] {};
            inputs.onPurge = [] {};
            rows->addWidget(new KavelinRichTopBar(inputs));
            rows->addStretch(1);
            return page;
        });
        // No host channel and no catalogue: the bar's refreshes fail, its page still opens.
        if (footer)
            column->addWidget(new kavelin::native_updates::KavelinNativeUpdateFooter(
                navigator, std::make_shared<kavelin::native_updates::KavelinNativeUpdateService>(
                               kavelin::native_updates::KavelinNativeUpdateService::Dependencies{}),
                &clock));
        else
            column->addWidget(navigator);
        kavelin::navigation::KavelinNotificationNavigation::instance().attach(navigator, nullptr);
        // The navigation object is shared by the whole process. The guard runs on every way out, a
        // failed check included, and before the window is destroyed, so no later test finds a
        // pointer to this navigator.
        const auto detach = qScopeGuard([] { kavelin::navigation::KavelinNotificationNavigation::instance().attach(nullptr, nullptr); });
        window.resize(width, 400);
        auto root = navigator->pushNamed(QStringLiteral("/"));
        window.show();
        QCoreApplication::processEvents();

        auto *bar = navigator->currentPage()->findChild<KavelinRichTopBar *>();
        QVERIFY(bar);
        QCOMPARE(bar->isNarrow(), width < 820);
        auto *button = bar->findChild<KavelinTopIconButton *>(QStringLiteral("kavelin_inbox_updates"));
        QVERIFY(button);
        // Holds without an update bar too: the button stays enabled there and its click simply
        // leads nowhere.
        QVERIFY(button->isEnabled());
        QCOMPARE(button->toolTip(), QStringLiteral("Mises à jour Kavelin"));
        QCOMPARE(button->accessibleName(), QStringLiteral("Mises à jour Kavelin"));
        if (bar->isNarrow()) {
            const auto *strip = bar->findChild<QScrollArea *>(QStringLiteral("kavelin-mobile-global-actions-scroll"));
            QVERIFY(strip && strip->widget()->isAncestorOf(button));
        } else {
            // Beside the notification settings, right of them.
            const auto *bell = bar->findChild<QWidget *>(QStringLiteral("kavelin_inbox_notification_settings"));
            // The gap is 4 px: a 36 px wide bell at x 500 puts this button at 540. Both must share
            // a parent for the sum to mean anything.
            QCOMPARE(button->x(), bell->x() + bell->width() + 4);
        }
        button->click();
        QCoreApplication::processEvents();
        if (!footer) {
            // Depth 1 is the root page pushed above, so nothing was added.
            QCOMPARE(navigator->depth(), 1);
            return;
        }
        QCOMPARE(navigator->depth(), 2);
        QCOMPARE(navigator->currentRoute()->name, QStringLiteral("/updates"));
        // The route name alone would not do, since a page from the fallback builder could carry it
        // as well; the object name shows that the update bar's own page was opened.
        QCOMPARE(navigator->currentPage()->objectName(), QStringLiteral("kavelin-native-updates-page"));
    }

    // The workspace field of the wide bar is as wide as the chosen workspace's name needs, in the
    // font it paints with: "Service client Yaoundé" is never cut while the bar has room.
    void theWorkspaceNameIsWholeInTheWideBar_data() { renders_data(); }
    void theWorkspaceNameIsWholeInTheWideBar() {
        QFETCH(int, look);
        const auto mode = KavelinThemeMode(look);
        // A copy of the fixture's context, so the extra workspace stays in this test. The id
        // passed here must be the one given to the appended workspace, or the selection would
        // point at nothing in the list.
        auto context = std::make_shared<kavelin::access::KavelinAccessContext>(*screenAccessContext(QStringLiteral("ws-yaounde")));
        // Starts from an existing workspace so that every field but id and name keeps the
        // fixture's value; the list must not be empty.
        kavelin::access::KavelinWorkspaceContext yaounde = context->workspaces.first();
        yaounde.workspaceId = QStringLiteral("ws-yaounde");
        yaounde.workspaceName = QStringLiteral("Service client Yaoundé");
        context->workspaces.append(yaounde);
        auto *page = new QWidget;
        auto *column = new QVBoxLayout(page);
        column->setContentsMargins(0, 0, 0, 0);
        KavelinTopBarInputs inputs;
        inputs.accessContext = context;
        inputs.onRefresh = [] {};
        inputs.onPurge = [] {};
        column->addWidget(new KavelinRichTopBar(inputs));
        column->addStretch(1);
        // Stays empty if the callback does not find the field, so a missing or renamed selector
        // fails the final comparison instead of passing unnoticed.
        QString painted;
        QVERIFY(offscreen_render::renderToPng(
            page, QSize(1280, 160), mode, topbartest::topBarRenderPath(QStringLiteral("top-bar-long-workspace"), mode),
            [&painted](QWidget *frame) {
                QCoreApplication::processEvents();
                if (auto *field = frame->findChild<kavelin::workspace::KavelinWorkspaceDropdown *>(QStringLiteral("kavelin-workspace-selector")))
                    painted = field->shownValue();
            }));
        QCOMPARE(painted, QStringLiteral("Service client Yaoundé"));
    }

    // Both bars over the whole inbox page, at 1280, 700 and 640 px, in every look.
    void renders_data() {
        // The look travels as an int and is cast back in the test, which spares registering the
        // enum with Qt's meta types. The workspace-name test borrows these rows, so a look added
        // here runs there too.
        QTest::addColumn<int>("look");
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }
    // Passes when every image could be rendered; the pixels are not compared with anything. Three
    // looks by three widths give nine files.
    void renders() {
        QFETCH(int, look);
        const auto mode = KavelinThemeMode(look);
        // 1280 gives the one-row bar, 700 and 640 the two-row one. The 160 px page height holds
        // either, 56 or 104 px, and the stretch takes up the rest.
        for (const int width : {1280, 700, 640}) {
            auto *page = new QWidget;
            auto *column = new QVBoxLayout(page);
            column->setContentsMargins(0, 0, 0, 0);
            KavelinTopBarInputs inputs;
            inputs.accessContext = screenAccessContext();
            inputs.onRefresh = [] {};
            inputs.onPurge = [] {};
            column->addWidget(new KavelinRichTopBar(inputs));
            column->addStretch(1);
            QVERIFY(offscreen_render::renderToPng(page, QSize(width, 160), mode,
                                                 topbartest::topBarRenderPath(QStringLiteral("top-bar-%1").arg(width), mode),
                                                 [](QWidget *) { QCoreApplication::processEvents(); }));
        }
    }
};

// The .moc include has to stay below the class: with Q_OBJECT in a .cpp file, the generated code
// needs the full class definition before it.
KAVELIN_TEST(TopBarTest)
#include "top_bar_test.moc"
