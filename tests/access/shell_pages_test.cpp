/*
 * Builds access contexts from hand-written JSON answers, hands them to the pages a user meets
 * around the inbox, and checks what those pages show. Widgets are located by object name or type,
 * so the names and the French texts are part of what is tested. Table-driven tests fill rows in a
 * _data slot and read them back with QFETCH; the others are written out step by step. Callbacks
 * passed to the pages count presses or collect ids and addresses in local variables. The last test
 * writes pictures of the pages in three looks and checks that rendering succeeds, without
 * comparing images.
 */
#include "support/test_registry.h"

#include "access_fixture.h"

#include "access/kavelin_access_loading_page.h"
#include "access/live_product_access_boundary.h"
#include "access/product_discovery.h"
#include "access/product_discovery_redirect.h"
#include "feedback/kavelin_dismissible_notice.h"
#include "shell_pages/kavelin_clone_module_scaffold.h"
#include "shell_pages/kavelin_clone_navigation.h"
#include "shell_pages/kavelin_module_unavailable_page.h"
#include "shell_pages/kavelin_readonly_banner.h"
#include "product/kavelin_safe_action_fixture.h"
#include "shell_pages/kavelin_safe_shell_page.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "shell_pages/kavelin_workspace_access_presentation.h"
#include "shell_pages/profile_screen.h"
#include "shift_access/kavelin_shift_closed_page.h"
#include "ui/motion.h"
#include "ui/navigator.h"
#include "theme/offscreen_render.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>

using namespace kavelin::access;
using namespace kavelin::message;
using namespace kavelin::shell;
using namespace kavelin::shift_access;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

// One entry for the "workspaces" list of an answer. Entering and viewing the inbox are fixed to
// true, so the mode and the reply right are what a test can vary. With reply false the agent still
// reads the inbox, which is the "Inbox en lecture seule" case of accessWording.
Json shellWorkspace(const char *id, const char *name, const char *mode, bool reply = true) {
    return Json{{"workspace_id", id}, {"workspace_name", name}, {"workspace_role", "agent"}, {"mode", mode},
                {"capabilities", Json{{"can_enter_kavelin", true}, {"can_view_inbox", true}, {"can_reply", reply}}}};
}

// The plain good case: the selected id is that of the single listed workspace, and both places
// carry the same mode. The id must stay equal in the two places, since otherwise the context would
// select a workspace that is not listed.
KavelinAccessContext operationalContext(bool reply = true) {
    return KavelinAccessContext::fromRpc(Json{{"ok", true}, {"allowed", true}, {"reason_code", "allowed"},
                                              {"selected_workspace_id", "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001"},
                                              {"workspace_mode", "operational_workspace_scoped"},
                                              {"workspaces", Json::array({shellWorkspace("7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001",
                                                                                         "Boutique Douala", "operational_workspace_scoped", reply)})}});
}

// Two workspaces of different modes, with the pending one selected. Because w1 is operational and
// listed first, a page that looked at the first entry instead of the selected one would show an
// accessible inbox, and the "pending" row of accessWording would fail.
KavelinAccessContext pendingContext() {
    return KavelinAccessContext::fromRpc(Json{{"ok", true}, {"allowed", true}, {"reason_code", "workspace_pending_isolation"},
                                              {"selected_workspace_id", "w2"},
                                              {"workspace_mode", "pending_workspace_isolation"},
                                              {"workspaces", Json::array({shellWorkspace("w1", "Boutique Douala", "operational_workspace_scoped"),
                                                                          shellWorkspace("w2", "Dépôt Akwa", "pending_workspace_isolation")})}});
}

// A launch link into a workspace the agent is no member of: refused, his one workspace listed.
KavelinAccessContext notAllowedContext() {
    // The selected id is JSON null although a workspace is listed. The id expected from the home
    // button can therefore come only from the list, not from the selection.
    return KavelinAccessContext::fromRpc(Json{{"ok", true}, {"allowed", false}, {"reason_code", "workspace_not_allowed"},
                                              {"selected_workspace_id", nullptr}, {"workspace_mode", "denied"},
                                              {"workspaces", Json::array({shellWorkspace("7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001",
                                                                                         "Boutique Douala", "operational_workspace_scoped")})}});
}

// Pictures go to an access-renders directory beside the directory of the test program. The look's
// name is part of the file name, so the rows of rendersOfTheClosedPages do not overwrite one
// another's pictures.
QString renderPath(const QString &name, KavelinThemeMode look) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../access-renders");
    // mkpath creates missing parent directories as well and also succeeds when the directory is
    // already there, so repeated calls need no check.
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QLatin1Char('-') + kavelinThemeModeName(look) + QStringLiteral(".png");
}

// Collects chip texts in the order findChildren returns them, so a comparison with a list checks
// the number and the order of the chips as well as their words.
QStringList chipTexts(const QWidget *root) {
    QStringList result;
    // The search goes through the whole tree below root. Each chip must contain a QLabel, because
    // the first one found is dereferenced directly.
    for (const QWidget *chip : root->findChildren<QWidget *>(QStringLiteral("kavelin-status-chip")))
        result.append(chip->findChild<QLabel *>()->text());
    return result;
}

} // namespace

// Qt Test runs the private slots as test functions; a slot named like a test plus _data runs
// before it and supplies its rows. One object serves all of them, so tests keep their state in
// locals and do not depend on one another.
class ShellPagesTest final : public QObject {
    Q_OBJECT
private slots:
    // Runs once, before the first test. Later checks read the drawer's state right after
    // openDrawer() and activate(), without waiting, so they count on motion being instant.
    void initTestCase() { motion::setInstant(true); }

    // Each row pairs a raw access answer with what the safe shell page must show for it. Icon and
    // tone travel as int, which spares registering the enums as metatypes for QFETCH. The settings
    // and summary columns say whether the widget exists at all; summary is true in exactly the
    // rows whose answer lists a workspace.
    void shellReasons_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("tone");
        QTest::addColumn<bool>("settings");
        QTest::addColumn<bool>("summary");
        // The only row that expects the settings button: access is allowed, and the selected
        // workspace is listed with can_enter_kavelin.
        QTest::newRow("pending, allowed, settings")
            << QByteArray(R"({"ok": true, "allowed": true, "reason_code": "workspace_pending_isolation", "selected_workspace_id": "w", "workspace_mode": "pending_workspace_isolation", "workspaces": [{"workspace_id": "w", "mode": "pending_workspace_isolation", "capabilities": {"can_enter_kavelin": true}}]})")
            << "Inbox workspace en cours d’activation"
            << "Votre accès est confirmé pour ce workspace. Les conversations restent masquées jusqu’à l’isolation workspace de l’inbox."
            << int(KavelinShellIcon::construction) << int(KavelinIconView::Tone::primary) << true << true;
        // Same reason as the row before, but refused and with no workspace listed. Title, message,
        // icon and tone must stay the same while settings and summary disappear, so the wording
        // follows the reason code and not the allowed flag.
        QTest::newRow("pending, refused")
            << QByteArray(R"({"ok": true, "allowed": false, "reason_code": "workspace_pending_isolation"})")
            << "Inbox workspace en cours d’activation"
            << "Votre accès est confirmé pour ce workspace. Les conversations restent masquées jusqu’à l’isolation workspace de l’inbox."
            << int(KavelinShellIcon::construction) << int(KavelinIconView::Tone::primary) << false << false;
        QTest::newRow("workspace required") << QByteArray(R"({"reason_code": "workspace_required"})") << "Workspace requis"
                                            << "Votre produit Kavelin est actif, mais aucun workspace opérationnel n’est encore disponible."
                                            << int(KavelinShellIcon::lock) << int(KavelinIconView::Tone::error) << false << false;
        // Here "allowed" is the number 1 and not a boolean. Reading it must not throw, the role
        // wording must still be reached, and no settings button may appear.
        QTest::newRow("role") << QByteArray(R"({"allowed": 1, "reason_code": "role_not_allowed", "workspaces": [{"workspace_id": "w"}]})")
                              << "Accès Kavelin limité"
                              << "Votre rôle actuel ne donne pas accès à l’interface opérationnelle Kavelin."
                              << int(KavelinShellIcon::verifiedUser) << int(KavelinIconView::Tone::primary) << false << true;
        // This row and the next share a reason code and differ in the list. Without any workspace
        // the message says that no context was returned; with one listed, though not selected, it
        // says that the context does not open the inbox yet.
        QTest::newRow("not allowed, nothing selected") << QByteArray(R"({"reason_code": "workspace_not_allowed"})")
                                                       << "Workspace non autorisé" << "Aucun contexte workspace autorisé n’a été retourné."
                                                       << int(KavelinShellIcon::lock) << int(KavelinIconView::Tone::error) << false << false;
        QTest::newRow("not allowed, first listed") << QByteArray(R"({"reason_code": "workspace_not_allowed", "workspaces": [{"workspace_id": "w"}]})")
                                                   << "Workspace non autorisé" << "Le contexte workspace ne permet pas encore d’ouvrir l’inbox."
                                                   << int(KavelinShellIcon::lock) << int(KavelinIconView::Tone::error) << false << true;
        // A reason with no wording of its own falls back to the general blocked title, the lock
        // and the error tone. The message is the one used when no workspace was returned.
        QTest::newRow("other") << QByteArray(R"({"reason_code": "suspended"})") << "Accès Kavelin bloqué"
                               << "Aucun contexte workspace autorisé n’a été retourné." << int(KavelinShellIcon::lock)
                               << int(KavelinIconView::Tone::error) << false << false;
    }
    void shellReasons() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(int, icon);
        QFETCH(int, tone);
        QFETCH(bool, settings);
        QFETCH(bool, summary);
        int retries = 0;
        // The parse result is dereferenced at once, so every row must hold valid JSON. The page is
        // never shown: its child widgets exist after construction, which is enough for these
        // checks.
        KavelinSafeShellPage page(KavelinAccessContext::fromRpc(*json::parse(answer)), [](QString) {},
                                  [&retries]() { ++retries; });
        QCOMPARE(page.findChild<QLabel *>(QStringLiteral("kavelin-safe-shell-title"))->text(), title);
        QCOMPARE(page.findChild<QLabel *>(QStringLiteral("kavelin-safe-shell-message"))->text(), message);
        auto *iconView = page.findChild<KavelinIconView *>(QStringLiteral("kavelin-safe-shell-icon"));
        QCOMPARE(int(iconView->icon()), icon);
        QCOMPARE(int(iconView->tone()), tone);
        // Turning the pointer into a bool lets one line check presence in some rows and absence in
        // others.
        QCOMPARE(bool(page.findChild<QWidget *>(QStringLiteral("kavelin-safe-shell-settings"))), settings);
        QCOMPARE(bool(page.findChild<QWidget *>(QStringLiteral("kavelin-safe-shell-summary"))), summary);
        QCOMPARE(page.findChild<QLabel *>(QStringLiteral("kavelin-top-bar-title"))->text(), QStringLiteral("Kavelin"));
        QVERIFY(page.findChild<QWidget *>(QStringLiteral("kavelin-tutorial-toggle")));
        // click() runs the connected callback before it returns, so the counter can be read on the
        // next line without an event loop.
        page.findChild<QAbstractButton *>(QStringLiteral("kavelin-safe-shell-retry"))->click();
        QCOMPARE(retries, 1);
    }

    // Closed on a workspace he may not open (a launch link into another business), the agent
    // has one press back to a workspace he may enter, however few he has; with none, no such
    // button.
    void aClosedWorkspaceLeadsBackToOneThatOpens() {
        QStringList changes;
        KavelinSafeShellPage page(notAllowedContext(), [&changes](QString id) { changes.append(id); }, [] {});
        QCOMPARE(page.findChild<QLabel *>(QStringLiteral("kavelin-safe-shell-title"))->text(), QStringLiteral("Workspace non autorisé"));
        auto *home = page.findChild<QAbstractButton *>(QStringLiteral("kavelin-safe-shell-home"));
        QVERIFY(home);
        QCOMPARE(home->text(), QStringLiteral("Revenir à mon workspace"));
        // The press must report the listed workspace's id through the change callback, exactly
        // once. The context has no selected id, so passing the selection on would give a different
        // list.
        home->click();
        QCOMPARE(changes, QStringList{QStringLiteral("7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001")});

        // The counterpart: the single workspace he may enter is already the selected one, so there
        // is nowhere else to go back to and the button must be missing.
        KavelinSafeShellPage onlyItself(operationalContext(), [](QString) {}, [] {});
        QVERIFY(!onlyItself.findChild<QWidget *>(QStringLiteral("kavelin-safe-shell-home")));
        // With no workspace listed there is no target at all, and again no button.
        KavelinSafeShellPage none(KavelinAccessContext::fromRpc(*json::parse(QByteArray(R"({"reason_code": "workspace_not_allowed"})"))),
                                  [](QString) {}, [] {});
        QVERIFY(!none.findChild<QWidget *>(QStringLiteral("kavelin-safe-shell-home")));
    }

    // Two modules appear with a deeper path too, so a path such as /support/contracts/settings
    // must resolve to the same title as /support/contracts.
    void unavailablePages_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("galbern") << "/galbern" << "Galbern";
        QTest::newRow("galbern quick") << "/galbern/quick" << "Galbern";
        QTest::newRow("brochure") << "/whatsapp-brochure" << "Brochure WhatsApp";
        QTest::newRow("contracts") << "/support/contracts" << "Contrats";
        QTest::newRow("contracts settings") << "/support/contracts/settings" << "Contrats";
    }
    void unavailablePages() {
        QFETCH(QString, path);
        QFETCH(QString, title);
        // The factory returns a raw pointer to a page without a parent, so the test owns it and
        // the unique_ptr deletes it, also when a failing check returns early.
        std::unique_ptr<KavelinModuleUnavailablePage> page(unavailableKavelinModule(operationalContext(), path));
        QCOMPARE(page->title(), title);
        // The label joins the title and a fixed ending; for /galbern it reads "Galbern :
        // indisponible dans Kavelin Workspace".
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("kavelin-module-unavailable"))->text(),
                 title + QStringLiteral(" : indisponible dans Kavelin Workspace"));
        QVERIFY(kavelin::shell::texts(page.get()).contains(QStringLiteral("Disponibilité dans Kavelin Workspace")));
        QVERIFY(kavelin::shell::texts(page.get()).contains(QStringLiteral("Module sans envoi")));
        QVERIFY(page->findChild<QWidget *>(QStringLiteral("kavelin-clone-header-compact")));
        QVERIFY(!page->findChild<KavelinReadonlyBanner *>());
        // The not-found page has the same type but depends on no path, so this part does not use
        // the row and simply repeats for each one.
        std::unique_ptr<KavelinModuleUnavailablePage> missing(kavelinPageNotFound(operationalContext()));
        QCOMPARE(missing->title(), QStringLiteral("Page introuvable"));
        QCOMPARE(missing->message(), QStringLiteral("Cette adresse ne correspond pas à un module disponible. Utilisez la "
                                                    "navigation Kavelin pour continuer."));
    }

    // The number in "which" is an index into the contexts array of accessWording. Rows and array
    // must keep the same order; a new row needs a new element there.
    void accessWording_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("inbox");
        QTest::addColumn<QString>("replies");
        QTest::newRow("nothing selected") << 0 << "Inbox à vérifier" << "Réponses à vérifier";
        QTest::newRow("pending") << 1 << "Inbox en préparation" << "Réponses indisponibles";
        QTest::newRow("replies") << 2 << "Inbox accessible" << "Réponses autorisées";
        QTest::newRow("read only") << 3 << "Inbox accessible" << "Inbox en lecture seule";
    }
    void accessWording() {
        QFETCH(int, which);
        QFETCH(QString, inbox);
        QFETCH(QString, replies);
        // Element 0 is allowed and lists an operational workspace but selects none. It must read
        // as "à vérifier" and must not be taken for accessible merely because a usable workspace
        // is in the list.
        const KavelinAccessContext contexts[] = {
            KavelinAccessContext::fromRpc(Json{{"ok", true}, {"allowed", true}, {"workspaces", Json::array({shellWorkspace("w", "Boutique", "operational_workspace_scoped")})}}),
            pendingContext(), operationalContext(true), operationalContext(false)};
        const auto &context = contexts[which];
        // The same two words are checked twice, first on the presentation and then on the chips of
        // a real frame, so the frame cannot drift from the presentation.
        const auto presentation = KavelinWorkspaceAccessPresentation::from(context);
        QCOMPARE(presentation.inboxChip(), inbox);
        QCOMPARE(presentation.repliesChip(), replies);
        KavelinCloneModuleScaffold::Options options;
        options.accessContext = context;
        options.title = QStringLiteral("Étiquettes");
        options.subtitle = QStringLiteral("Les étiquettes du workspace");
        KavelinCloneModuleScaffold frame(options);
        frame.resize(1280, 800);
        QCOMPARE(chipTexts(&frame), (QStringList{inbox, replies}));
        const QStringList texts = kavelin::shell::texts(&frame);
        // The hint must appear in row 0 and be absent in the other three, so this single
        // comparison covers both directions.
        QCOMPARE(texts.contains(QStringLiteral("Workspace à vérifier")), which == 0);
        if (which == 0) {
            // The scope and the chips treat a missing selection differently: the name falls back
            // to the first listed workspace while the chips still ask for a check. With no
            // workspace at all, name and role take fixed defaults, and that role is "owner", not
            // the "agent" of the test entries.
            const auto scope = KavelinCloneWorkspaceScope::from(context);
            QCOMPARE(scope.workspaceName, QStringLiteral("Boutique")); // the first listed
            const auto none = KavelinCloneWorkspaceScope::from(KavelinAccessContext::fail(QStringLiteral("denied")));
            QCOMPARE(none.workspaceName, QStringLiteral("Workspace Kavelin"));
            QCOMPARE(none.role, QStringLiteral("owner"));
        }
    }

    void maskedWorkspaceId() {
        // The cases pin the rule and its edge. Nine characters or more keep the first four and
        // last four, so "abcdefghi" gives "abcd...fghi". Up to eight keep at most the first two,
        // so "abcdefgh" gives "ab***" and "a" gives "a***". An id of blanks counts as nothing
        // selected.
        auto masked = [](const QString &id) {
            KavelinCloneWorkspaceScope scope;
            scope.workspaceId = id;
            return scope.maskedWorkspaceId();
        };
        QCOMPARE(masked(QStringLiteral("7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001")), QStringLiteral("7f0c...0001"));
        QCOMPARE(masked(QStringLiteral("abcdefgh")), QStringLiteral("ab***"));
        QCOMPARE(masked(QStringLiteral("a")), QStringLiteral("a***"));
        QCOMPARE(masked(QStringLiteral("abcdefghi")), QStringLiteral("abcd...fghi"));
        QCOMPARE(masked(QStringLiteral("   ")), QStringLiteral("workspace:non-selectionnee"));
    }

    void frameWidthRuleAndNavigation() {
        Navigator navigator;
        // One pixel below the 900 at which the frame changes its layout, so this part runs with
        // the narrow bar and the drawer.
        navigator.resize(899, 700);
        // Builds a new frame on each call, because a route's builder may run more than once and a
        // widget can sit in one place only.
        auto frameFor = [](const QString &title) -> QWidget * {
            KavelinCloneModuleScaffold::Options options;
            options.accessContext = operationalContext();
            options.title = title;
            options.subtitle = QStringLiteral("Sous-titre");
            return new KavelinCloneModuleScaffold(options);
        };
        for (const auto &item : KavelinCloneNavigation::items()) {
            // The label is copied into the builder, which is called later by pushNamed, after the
            // loop variable is gone.
            const QString label = item.label;
            navigator.addRoute(item.route, [frameFor, label](const RouteSettings &) { return frameFor(label); });
        }
        // A bare label stands in for the inbox page. It sits at the bottom of the stack, as the
        // page the later "Inbox" press has to return to.
        navigator.addRoute(QStringLiteral("/support"), [](const RouteSettings &) { return new QLabel(QStringLiteral("inbox")); });
        // isVisible() is true only when every ancestor is visible too, so without this the
        // visibility checks below would fail whatever the layout.
        navigator.show();
        navigator.pushNamed(QStringLiteral("/support"));
        navigator.pushNamed(QStringLiteral("/labels"));
        auto *frame = qobject_cast<KavelinCloneModuleScaffold *>(navigator.currentPage());
        QVERIFY(frame);
        QVERIFY(frame->isNarrow());
        QVERIFY(frame->findChild<QWidget *>(QStringLiteral("kavelin-clone-bar-narrow"))->isVisible());
        QVERIFY(!frame->findChild<QWidget *>(QStringLiteral("clone_navigation_rail"))->isVisible());

        // The drawer: the selected item only closes it; another item is pushed above this page.
        frame->openDrawer();
        auto *drawer = frame->findChild<KavelinCloneNavigation *>(QStringLiteral("clone_navigation_drawer"));
        QVERIFY(drawer->isVisible());
        QVERIFY(kavelin::shell::texts(drawer).contains(QStringLiteral("Navigation Kavelin")));
        // This frame carries the title "Étiquettes", so the item is the current one. The depth
        // stays at 2, /support and /labels; pushing here would stack a second copy of the same
        // page.
        drawer->activate(QStringLiteral("Étiquettes"));
        QVERIFY(!frame->isDrawerOpen());
        QCOMPARE(navigator.depth(), 2);
        frame->openDrawer();
        // A different item closes the drawer and goes one deeper: /support, /labels, /products.
        // The drawer belongs to the /labels frame, which is now beneath the current page.
        drawer->activate(QStringLiteral("Produits"));
        QVERIFY(!frame->isDrawerOpen());
        QCOMPARE(navigator.depth(), 3);
        QCOMPARE(navigator.currentRoute()->name, QStringLiteral("/products"));

        // 900 wide: the rail, the logo and the back arrow.
        navigator.resize(900, 700);
        // The page is fetched again because "frame" still points to the /labels page. The width
        // rule is now checked on /products, which was built while narrow and has to switch when
        // the window grows.
        auto *products = qobject_cast<KavelinCloneModuleScaffold *>(navigator.currentPage());
        QVERIFY(!products->isNarrow());
        QVERIFY(products->findChild<QWidget *>(QStringLiteral("clone_navigation_rail"))->isVisible());
        QVERIFY(products->findChild<QWidget *>(QStringLiteral("kavelin-settings-brand-logo"))->isVisible());
        QVERIFY(products->findChild<QWidget *>(QStringLiteral("kavelin-clone-back"))->isVisible());
        // Despite its name this list holds all buttons of the rail, selected or not. The loop
        // picks out the marked ones by their "selected" property and wants exactly one,
        // "Produits".
        const auto selected = products->findChild<KavelinCloneNavigation *>(QStringLiteral("clone_navigation_rail"))
                                  ->findChildren<QAbstractButton *>();
        int selectedCount = 0;
        for (auto *button : selected)
            if (button->property("selected").toBool()) {
                ++selectedCount;
                QCOMPARE(button->text(), QStringLiteral("Produits"));
            }
        QCOMPARE(selectedCount, 1);
        // The count covers every button in the rail, so adding or removing a navigation item means
        // changing this number.
        QCOMPARE(selected.size(), 11);
        // The offer composer's owner page comes last of the modules, before the settings.
        const auto &items = KavelinCloneNavigation::items();
        QCOMPARE(items.at(items.size() - 2).label, QStringLiteral("Ombrevo"));
        QCOMPARE(items.at(items.size() - 2).route, QStringLiteral("/ombrevo"));
        QCOMPARE(items.last().route, QStringLiteral("/settings/channels"));

        // "Inbox" from three levels deep leaves the inbox alone.
        products->findChild<QAbstractButton *>(QStringLiteral("kavelin-clone-inbox"))->click();
        QCOMPARE(navigator.depth(), 1);
        QCOMPARE(navigator.currentRoute()->name, QStringLiteral("/support"));
    }

    void readonlyNoticeStaysClosedOnItsPage() {
        KavelinCloneModuleScaffold::Options options;
        // This context allows replies, yet the banner is expected: here it comes from
        // showReadonlyNotice and not from the reply right.
        options.accessContext = operationalContext();
        options.title = QStringLiteral("Produits");
        options.showReadonlyNotice = true;
        KavelinCloneModuleScaffold frame(options);
        frame.resize(1280, 800);
        frame.show();
        auto *banner = frame.findChild<KavelinReadonlyBanner *>();
        QVERIFY(banner);
        QVERIFY(kavelin::shell::texts(banner).contains(KavelinReadonlyBanner::text()));
        auto *close = banner->findChild<QAbstractButton *>();
        QVERIFY(close);
        close->click();
        QVERIFY(banner->notice()->isDismissed());
        // Hiding and showing stands for leaving the page and coming back. The dismissal has to
        // survive it, so it must not be reset when the page is shown.
        frame.hide();
        frame.show();
        QVERIFY(banner->notice()->isDismissed());
        // A new page shows it afresh.
        KavelinCloneModuleScaffold again(options);
        QVERIFY(!again.findChild<KavelinReadonlyBanner *>()->notice()->isDismissed());
    }

    void profileScreen() {
        // Both helpers trim first. A blank id gives a fixed avatar text and a title without an id;
        // " m-42 " gives the avatar "m", its first character with the case kept, and a title
        // ending in "m-42".
        QCOMPARE(ProfileScreen::avatarText(QStringLiteral("   ")), QStringLiteral("QZ"));
        QCOMPARE(ProfileScreen::titleText(QStringLiteral("   ")), QStringLiteral("Profil membre"));
        QCOMPARE(ProfileScreen::avatarText(QStringLiteral(" m-42 ")), QStringLiteral("m"));
        QCOMPARE(ProfileScreen::titleText(QStringLiteral(" m-42 ")), QStringLiteral("Profil membre m-42"));
        ProfileScreen screen(QStringLiteral("m-42"));
        const QStringList texts = kavelin::shell::texts(&screen);
        QVERIFY(texts.contains(QStringLiteral("Profil")));
        QVERIFY(texts.contains(QStringLiteral("Informations de contact chargees depuis Kavelin quand la session est disponible.")));
    }

    void productDiscoveryAddress() {
        // The first argument is the user's language and the second an incoming query. "de" falls
        // back to French. A language in the query wins over the first argument, so "en" with
        // "lang=fr" stays French. A currency is put in lower case, XAF becoming xaf, and one that
        // is not accepted, such as btc, is dropped without an error.
        QCOMPARE(ProductDiscovery::uri(QStringLiteral("de")).query(), QStringLiteral("lang=fr"));
        QCOMPARE(ProductDiscovery::uri(QStringLiteral("en")).query(), QStringLiteral("lang=en"));
        QCOMPARE(ProductDiscovery::uri(QStringLiteral("en"), QStringLiteral("lang=fr&currency=XAF")).query(),
                 QStringLiteral("lang=fr&currency=xaf"));
        QCOMPARE(ProductDiscovery::uri(QStringLiteral("fr"), QStringLiteral("currency=btc")).query(), QStringLiteral("lang=fr"));
        const QUrl url = ProductDiscovery::uri(QStringLiteral("fr"));
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QCOMPARE(url.path(), QStringLiteral("/kavelin/"));
        // An unknown product throws instead of falling back to some default address, unlike an
        // unknown language.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ProductDiscovery::uriFor(QStringLiteral("inconnu"), QStringLiteral("fr")));
        // A workspace counts as missing when the first flag is true, the reason is "no_workspace"
        // and the id is blank or absent. Each negative line breaks one of these three conditions.
        // The last argument is true throughout, so its effect is not tested here.
        QVERIFY(!ProductDiscovery::missingWorkspace(true, QStringLiteral("no_workspace"), QStringLiteral(" w "), true));
        QVERIFY(ProductDiscovery::missingWorkspace(true, QStringLiteral("no_workspace"), QStringLiteral("  "), true));
        QVERIFY(!ProductDiscovery::missingWorkspace(false, QStringLiteral("no_workspace"), std::nullopt, true));
        QVERIFY(!ProductDiscovery::missingWorkspace(true, QStringLiteral("denied"), std::nullopt, true));
    }

    void productDiscoveryOpensOncePerView() {
        QList<QUrl> opened;
        bool answer = false;
        int retries = 0;
        // The opener records the address and returns "answer", which it reads through a reference.
        // Changing that variable later switches the same view from a failed opening to a
        // successful one.
        ProductDiscoveryRedirect view(QStringLiteral("kavelin"), [&retries]() { ++retries; }, [&](const QUrl &url) {
            opened.append(url);
            return answer;
        });
        // Set after construction and still visible in the address as lang=en, so the address has
        // to be worked out when the page is opened and not in the constructor. The setting must
        // come before the event loop runs below.
        view.setLocale(QLocale(QLocale::English));
        QVERIFY(view.isOpening());
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(opened.first().query(), QStringLiteral("lang=en"));
        QVERIFY(!view.isOpening());
        QVERIFY(kavelin::shell::texts(&view).contains(QStringLiteral("La page du produit n’a pas pu s’ouvrir.")));
        // Gives any second opening still queued a chance to run. A failed attempt must not be
        // retried on its own, so the count stays at 1.
        QCoreApplication::processEvents();
        QCOMPARE(opened.size(), 1);
        answer = true;
        // An explicit call opens straight away, so the count is 2 without waiting, and the text
        // changes from the failure to the success wording.
        view.open();
        QCOMPARE(opened.size(), 2);
        QVERIFY(kavelin::shell::texts(&view).contains(QStringLiteral("La page du produit est ouverte dans votre navigateur.")));
    }

#ifdef KAVELIN_PREVIEW_BUILD
    void previewAnswersChangeNothing() {
        // Reading returns one sample label although the workspace id given is just "x".
        const Json labels = preview::safeActionFixture(QStringLiteral("labels_list"), Json{{"workspace_id", "x"}});
        QCOMPARE(labels["labels"].size(), size_t(1));
        QCOMPARE(json::string(labels["labels"][0]["name"]), QStringLiteral("Suivi client"));
        // A write answers ok but also carries dry_run and no_send, and all three flags must be
        // true.
        const Json write = preview::safeActionFixture(QStringLiteral("label_delete"), Json::object());
        QVERIFY(write["ok"].get<bool>() && write["dry_run"].get<bool>() && write["no_send"].get<bool>());
    }
#endif

    // The enum is passed as int and cast back in the test, as with icon and tone in shellReasons.
    void rendersOfTheClosedPages_data() {
        QTest::addColumn<int>("look");
        QTest::newRow("light") << int(KavelinThemeMode::light);
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
    }
    void rendersOfTheClosedPages() {
        QFETCH(int, look);
        const auto mode = KavelinThemeMode(look);
        const QSize size(1100, 720);
        QVERIFY(offscreen_render::renderToPng(new KavelinAccessLoadingPage, size, mode, renderPath(QStringLiteral("loading"), mode)));
        QVERIFY(offscreen_render::renderToPng(
            new KavelinSafeShellPage(KavelinAccessContext::fail(QStringLiteral("backend_unavailable")), [](QString) {}, [] {}),
            size, mode, renderPath(QStringLiteral("shell-unavailable"), mode)));
        QVERIFY(offscreen_render::renderToPng(new KavelinSafeShellPage(pendingContext(), [](QString) {}, [] {}), size, mode,
                                             renderPath(QStringLiteral("shell-pending"), mode)));
        QVERIFY(offscreen_render::renderToPng(new KavelinSafeShellPage(notAllowedContext(), [](QString) {}, [] {}), size, mode,
                                             renderPath(QStringLiteral("shell-not-allowed"), mode)));
        // The opener refuses, so the picture shows the failure wording and no browser is started.
        // The view opens from the event loop, so the callback runs the pending events to let that
        // happen.
        QVERIFY(offscreen_render::renderToPng(ProductDiscoveryRedirect::page(QStringLiteral("kavelin"), [] {},
                                                                           [](const QUrl &) { return false; }),
                                             size, mode, renderPath(QStringLiteral("product-discovery"), mode),
                                             [](QWidget *) { QCoreApplication::processEvents(); }));
        QVERIFY(offscreen_render::renderToPng(unavailableKavelinModule(operationalContext(), QStringLiteral("/galbern")),
                                             QSize(1280, 720), mode, renderPath(QStringLiteral("unavailable-wide"), mode)));
        // At 720 wide the frame is under the 900 limit and uses the narrow layout, whose drawer
        // the callback opens.
        QVERIFY(offscreen_render::renderToPng(unavailableKavelinModule(operationalContext(), QStringLiteral("/whatsapp-brochure")),
                                             QSize(720, 720), mode, renderPath(QStringLiteral("unavailable-narrow"), mode),
                                             [](QWidget *window) {
                                                 // findChild looks below the window and never returns
                                                 // the window itself, so the scaffold has to be a
                                                 // descendant of it.
                                                 window->findChild<KavelinCloneModuleScaffold *>()->openDrawer();
                                             }));
        // Fills title, subtitle, icon, notice and action together, with replies refused, so that
        // one picture shows the fully furnished frame.
        KavelinCloneModuleScaffold::Options options;
        options.accessContext = operationalContext(false);
        options.title = QStringLiteral("Étiquettes");
        options.subtitle = QStringLiteral("Les étiquettes partagées du workspace");
        options.icon = KavelinShellIcon::label;
        options.showReadonlyNotice = true;
        // The options carry a pointer to a live button. A widget can have one parent only, so
        // these options serve a single frame, unlike those reused in
        // readonlyNoticeStaysClosedOnItsPage.
        options.actions = {new KavelinShellButton(QStringLiteral("Nouvelle"), KavelinShellButton::Kind::filled)};
        QVERIFY(offscreen_render::renderToPng(new KavelinCloneModuleScaffold(options), QSize(1280, 720), mode,
                                             renderPath(QStringLiteral("frame-full"), mode)));
        QVERIFY(offscreen_render::renderToPng(new ProfileScreen(QStringLiteral("m-42")), QSize(800, 500), mode,
                                             renderPath(QStringLiteral("profile"), mode)));

        // The boundary and the shift page below both receive the address of this backend's clock,
        // so the backend must stay alive while they are in use.
        AccessBackend backend;
        backend.signIn(QStringLiteral("horaires@kavelin.test"));
        // The refusal is put in place before the boundary is created, so that its first question
        // already gets this answer.
        answerRpc(backend.server, AccessBackend::productRpc, Json{{"allowed", false}, {"reason", "product_not_allowed_by_access_profile"}});
        LiveProductAccessBoundary::Dependencies live;
        live.clock = &backend.clock;
        auto *boundary = new LiveProductAccessBoundary(QStringLiteral("kavelin"), new QLabel(QStringLiteral("interface")), live);
        // The answer arrives through the event loop. Waiting for the revoked state keeps the
        // picture from catching the boundary before the refusal has reached it.
        QTRY_COMPARE(boundary->controller()->value(), LiveProductAccessState::revoked);
        QVERIFY(offscreen_render::renderToPng(boundary, QSize(800, 500), mode, renderPath(QStringLiteral("live-revoked"), mode)));
        auto *closed = new KavelinShiftClosedPage([] {}, {&backend.clock, nullptr});
        // The same kind of wait: the shift page is drawn once its snapshot holds items, and not
        // while it is still empty.
        QTRY_VERIFY(!closed->controller()->snapshot().items.isEmpty());
        QVERIFY(offscreen_render::renderToPng(closed, size, mode, renderPath(QStringLiteral("shift-closed"), mode)));
    }
};

// The class is declared with Q_OBJECT in a .cpp file, so its generated moc code has to be included
// here, after the class definition it refers to.
KAVELIN_TEST(ShellPagesTest)
#include "shell_pages_test.moc"
