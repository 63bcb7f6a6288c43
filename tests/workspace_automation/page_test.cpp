#include "automation_ui_fixture.h"
#include "player_fakes.h"
#include "support/test_registry.h"

#include "feedback/kavelin_dismissible_notice.h"
#include "ai_tray/support_ai_queue_payment_panel.h"
#include "privacy/kavelin_tutorial_text.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "automation/kavelin_workspace_automation_controller.h"
#include "automation_pages/kavelin_workspace_automation_page.h"
#include "automation_pages/kavelin_workspace_automation_panels.h"
#include "automation_widgets/kavelin_workspace_automation_editor.h"

#include "runtime/ids/uuid.h"

#include <QCheckBox>
#include <QLabel>

using namespace automationtest;
using namespace kavelin::workspace_automation;

namespace pagetest {

using Page = KavelinWorkspaceAutomationPage;
using Body = Page::Body;
using kavelin::shell::KavelinShellIcon;

// Typed as qint64 because the loading render multiplies it by 3600: 3,600,000,000 does not fit a
// 32-bit int, whose largest value is 2,147,483,647.
constexpr qint64 kPageSecond = 1'000'000;
constexpr const char *kSnapshotRpc = "kavelin_workspace_automation_snapshot_v2";
constexpr const char *kArchiveRpc = "kavelin_workspace_automation_sequence_archive_v1";

// The page comes back as a bare pointer, so the caller decides its lifetime: some tests put it in
// a unique_ptr, others pass it to an AutomationWindow.
Page *pageFor(AutomationFixture &fx, const AccessCase &access) {
    Page::Dependencies dependencies;
    dependencies.repository = *fx.repository;
    // An empty optional means that no file was chosen, so no real dialog can block a test.
    dependencies.chooseFile = [](const QString &, const QString &) { return std::optional<QString>(); };
    // The fake players keep a reference to this log, and the page outlives this call. Static
    // storage keeps the reference valid; a local log would dangle as soon as the function
    // returned. Its entries are therefore shared by all pages built here, which is why no test in
    // this class reads them.
    static playertest::Log log;
    dependencies.players = playertest::fakes(log);
    return new Page(automationAccess(access), std::move(dependencies));
}

// Both halves are needed: body() leaves loading after a success, a refusal or a failure alike,
// while a change such as archive or duplicate is tracked by saving(). The result says that work
// has ended, not that it succeeded, so callers check body() or changeNotice() afterwards.
bool loaded(const Page *page) { return page->body() != Body::loading && !page->controller()->saving(); }

const AccessCase kDoualaAdmin{};
const AccessCase kYaoundeOwner{kYaounde, "Service client Yaoundé", "owner", true};

// Changes the server's row for one workspace only, matched by workspace_id. A page already loaded
// keeps its old snapshot until its controller reloads, so callers follow this with an awaited
// reload().
void setSettings(AutomationFixture &fx, const char *workspace, const Json &patch) {
    fx.server->updateRows(
        QStringLiteral("kavelin_workspace_automation_settings"),
        [workspace](const Json &row) { return json::string(json::member(row, "workspace_id")) == QLatin1String(workspace); },
        patch, QStringLiteral("chat"));
}

// Version 5 UUIDs are computed from a namespace and a name, so the same workspace and key give the
// same id on every run. The seed has to use the same keys, or the card lookups by these ids find
// nothing.
QString liveId() { return uuid::v5(QString::fromLatin1(kDouala), QStringLiteral("automation-sequence:prix")); }
QString archivedId() { return uuid::v5(QString::fromLatin1(kDouala), QStringLiteral("automation-sequence:soldes")); }

} // namespace pagetest

using namespace pagetest;

// Qt Test runs each private slot as a test and uses a slot ending in _data to fill the rows of its
// namesake. No fixture is shared between slots, so patched settings and queued answers do not leak
// from one test or row into the next.
class AutomationPageTest : public QObject {
    Q_OBJECT

private slots:
    // The rows spell out the rule: the workspace must be operational, and besides that one of
    // three grants is enough, namely an admin or owner role, the owner flag, or app-owner mode.
    // "ADMIN" shows that the role's case does not matter. The last two rows hold a valid grant and
    // are still refused because operational is false.
    void theRight_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("isOwner");
        QTest::addColumn<bool>("appOwner");
        QTest::addColumn<bool>("operational");
        QTest::addColumn<bool>("manages");
        QTest::newRow("member") << "member" << false << false << true << false;
        QTest::newRow("agent") << "agent" << false << false << true << false;
        QTest::newRow("admin in capitals") << "ADMIN" << false << false << true << true;
        QTest::newRow("owner role") << "owner" << false << false << true << true;
        QTest::newRow("owner flag") << "member" << true << false << true << true;
        QTest::newRow("app-owner mode") << "agent" << false << true << true << true;
        QTest::newRow("owner, inbox not mountable") << "owner" << true << false << false << false;
        QTest::newRow("app-owner mode, inbox not mountable") << "agent" << false << true << false << false;
    }
    void theRight() {
        QFETCH(QString, role);
        QFETCH(bool, isOwner);
        QFETCH(bool, appOwner);
        QFETCH(bool, operational);
        QFETCH(bool, manages);
        AutomationFixture fx;
        QVERIFY(fx.start());
        // constData() points into this byte array, so it is a named local that lives as long as
        // access. Taking the pointer from a temporary would leave it dangling after the statement.
        const QByteArray roleText = role.toLatin1();
        AccessCase access{kDouala, "Boutique Douala", roleText.constData(), isOwner, appOwner, operational};
        QCOMPARE(Page::canManage(automationAccess(access)), manages);
        std::unique_ptr<Page> page(pageFor(fx, access));
        QVERIFY(spinUntil([&page]() { return loaded(page.get()); }));
        QCOMPARE(page->body(), manages ? Body::list : Body::ownerRequired);
        // Without the right the page must not even ask for the snapshot, so the expected count is
        // 0 rather than a request that the server refuses.
        QCOMPARE(fx.requestsTo(kSnapshotPath), manages ? 1 : 0);
        // The reminders panel sits above the body for a manager in app-owner mode only.
        QCOMPARE(page->showsPaymentPanel(), manages && appOwner);
        // Looks for the widget itself as well as the page's own answer, so the two cannot drift
        // apart.
        QCOMPARE(bool(page->findChild<kavelin::message::SupportAiQueuePaymentPanel *>()), manages && appOwner);
        if (!manages)
            QCOMPARE(page->findChild<KavelinAutomationMessage *>()->title(), QStringLiteral("Accès propriétaire requis"));
    }

    // Switching on needs a ready dispatcher and studio; an enabled workspace may always switch off.
    void theSwitch() {
        // Two pages on one server show the two sides of the rule. Douala is enabled and ready, so
        // its switch is on and usable. Yaoundé starts off and not ready, so its switch is locked
        // and the readiness note explains why.
        AutomationFixture fx;
        QVERIFY(fx.start());
        std::unique_ptr<Page> douala(pageFor(fx, kDoualaAdmin));
        QVERIFY(spinUntil([&douala]() { return loaded(douala.get()); }));
        QVERIFY(douala->enabledSwitch()->isChecked() && douala->enabledSwitch()->isEnabled());
        QVERIFY(!douala->showsReadinessNote());

        std::unique_ptr<Page> page(pageFor(fx, kYaoundeOwner));
        QVERIFY(spinUntil([&page]() { return loaded(page.get()); }));
        QVERIFY(!page->enabledSwitch()->isChecked());
        QVERIFY(!page->enabledSwitch()->isEnabled());
        QVERIFY(page->showsReadinessNote());
        QVERIFY(page->showsEmptyList());
        QVERIFY(!page->legacyNotice());
        // Only the enabled flag is patched; readiness stays as it was. The switch must become
        // usable all the same, because an enabled workspace can be turned off without being ready.
        setSettings(fx, kYaounde, Json{{"enabled", true}});
        await(page->controller()->reload());
        QVERIFY(page->enabledSwitch()->isChecked() && page->enabledSwitch()->isEnabled());
        // Switching off is a one-way step here: once the server has confirmed it, the workspace is
        // off and still not ready, so the switch locks again. The snapshot is checked too, to
        // prove that the change was stored and not merely drawn.
        page->enabledSwitch()->click();
        QVERIFY(spinUntil([&page]() { return loaded(page.get()); }));
        QVERIFY(!page->controller()->snapshot()->enabled);
        QVERIFY(!page->enabledSwitch()->isChecked());
        QVERIFY(!page->enabledSwitch()->isEnabled());
    }

    // The icon is carried as an int so that the table column and the comparison use a plain type.
    // The third row sets both flags to fix the priority: archived wins over active, for the icon
    // and for the menu, which then offers restore alone.
    void cardIcons_data() {
        QTest::addColumn<bool>("archived");
        QTest::addColumn<bool>("active");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QStringList>("menu");
        QTest::newRow("active") << false << true << int(KavelinShellIcon::playCircle)
                                << QStringList{QStringLiteral("duplicate"), QStringLiteral("archive")};
        QTest::newRow("paused") << false << false << int(KavelinShellIcon::pauseCircle)
                                << QStringList{QStringLiteral("duplicate"), QStringLiteral("archive")};
        QTest::newRow("archived, still flagged active") << true << true << int(KavelinShellIcon::archive)
                                                        << QStringList{QStringLiteral("restore")};
    }
    void cardIcons() {
        QFETCH(bool, archived);
        QFETCH(bool, active);
        QFETCH(int, icon);
        QFETCH(QStringList, menu);
        KavelinWorkspaceAutomationSequence sequence;
        sequence.isActive = active;
        // Any set time marks the sequence as archived; the value 1 has no meaning of its own. Left
        // unset, the sequence counts as live.
        if (archived) sequence.archivedAt = Instant::fromMicros(1);
        QCOMPARE(int(Page::cardIcon(sequence)), icon);
        QCOMPARE(Page::menuEntries(sequence), menu);
    }

    // The seeded cards: their texts, an archived card that does not open, a live one that does, a menu choice.
    void cardsOfTheSeed() {
        // The page is given to a window here because the editor and the card menu open as
        // overlays, which the test counts and clicks through that window.
        AutomationFixture fx;
        QVERIFY(fx.start());
        auto *page = pageFor(fx, kDoualaAdmin);
        AutomationWindow window(page);
        QVERIFY(spinUntil([page]() { return loaded(page); }));
        QWidget *live = page->sequenceCard(liveId());
        QWidget *archived = page->sequenceCard(archivedId());
        QVERIFY(live && archived);
        QCOMPARE(live->objectName(), QStringLiteral("workspace-automation-sequence-") + liveId());
        // The subtitle is one string holding two lines, joined by Unicode's line separator instead
        // of a newline character. The comparison is exact, so a change of separator, arrow or step
        // order fails here.
        QCOMPARE(live->findChild<kavelin::privacy::KavelinTutorialText *>(QStringLiteral("workspace-automation-sequence-subtitle"))->text(),
                 QString::fromUtf8("Déclencheurs : PRIX, TARIFS") + QChar(QChar::LineSeparator) +
                     QString::fromUtf8("Aperçu : text → image → video → audio → pdf"));
        QCOMPARE(archived->findChild<kavelin::shell::KavelinIconView *>()->icon(), KavelinShellIcon::archive);
        page->tapSequence(archivedId());
        // Gives work queued by the tap a chance to run. Without it the check for zero overlays
        // could pass simply because nothing had happened yet.
        QCoreApplication::processEvents();
        QCOMPARE(window.overlays(), 0);
        // The cast is unchecked, so a live card has to remain a QAbstractButton for this click to
        // be valid.
        static_cast<QAbstractButton *>(live)->click();
        QVERIFY(spinUntil([&window]() { return window.top<KavelinWorkspaceAutomationEditor>() != nullptr; }));
        QVERIFY(window.clickInTop(QStringLiteral("automation-editor-cancel")));
        QVERIFY(spinUntil([&window]() { return window.overlays() == 0; }));
        // The menu offers its entries through the window's overlay; "Dupliquer" adds a copy.
        auto *menu = live->findChild<QAbstractButton *>(QStringLiteral("workspace-automation-sequence-menu"));
        menu->click();
        QVERIFY(spinUntil([&window]() { return window.overlays() == 1; }));
        // findChild() searches descendants and not the object it is called on, so the overlay's
        // content is tested by name first and then searched.
        QVERIFY(window.overlay()->topContent()->objectName() == QStringLiteral("workspace-automation-sequence-actions") ||
                window.overlay()->topContent()->findChild<QWidget *>(QStringLiteral("workspace-automation-sequence-actions")));
        // The menu is closed without a choice, and the action is then given straight to the page.
        // This tests chooseAction() by itself, apart from the clicks that lead to it.
        window.overlay()->closeTop();
        page->chooseAction(liveId(), QStringLiteral("duplicate"));
        // The seed holds one live and one archived sequence, so a single copy brings the count
        // from 2 to 3. The empty notice that follows shows that the change was accepted without
        // complaint.
        QVERIFY(spinUntil([page]() { return loaded(page) && page->controller()->snapshot()->sequences.size() == 3; }));
        QCOMPARE(page->changeNotice(), QString());
        page->chooseAction(archivedId(), QStringLiteral("duplicate")); // not offered for an archived one
        QCoreApplication::processEvents();
        QVERIFY(!page->controller()->saving());
    }

    // A failed change keeps the list under its own notice; a lost or refused acknowledgement reloads.
    void aFailedChangeKeepsTheList_data() {
        // What separates the rows is whether the outcome is known. A 200 with ok set to false, or
        // a 503, leaves it open whether the sequence was archived, so the page fetches the list
        // once to find out. A 400 is a definite refusal, so the list on screen is still right and
        // no reload is made.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<int>("reloads");
        QTest::newRow("acknowledgement refused") << 200 << "Action non confirmée. La liste a été rechargée." << 1;
        QTest::newRow("server failure") << 503 << "Action non confirmée. La liste a été rechargée." << 1;
        QTest::newRow("refused by the database") << 400 << "Action refusée. La liste est inchangée." << 0;
    }
    void aFailedChangeKeepsTheList() {
        QFETCH(int, status);
        QFETCH(QString, notice);
        QFETCH(int, reloads);
        AutomationFixture fx;
        QVERIFY(fx.start());
        std::unique_ptr<Page> page(pageFor(fx, kDoualaAdmin));
        QVERIFY(spinUntil([&page]() { return loaded(page.get()); }));
        // One answer is queued, and only for the archive call. The snapshot call is left alone, so
        // the reload that follows an unconfirmed action gets a normal list.
        fx.script->nextAnswers[QString::fromLatin1(kArchiveRpc)].append(
            status == 200 ? standin::Response::json(Json{{"ok", false}, {"workspace_id", kDouala}})
                          : standin::Response::postgrestError(status, QStringLiteral("P0001"), QStringLiteral("refus")));
        // Drops the first load's snapshot request from the count; otherwise the reloads compared
        // below would each be one too high.
        fx.server->clearRequests();
        page->chooseAction(liveId(), QStringLiteral("archive"));
        // Waiting for the archive request first matters, because loaded() is already true before
        // the change begins and could end the second wait too early.
        QVERIFY(spinUntil([&fx]() { return fx.requestsTo("/rest/v1/rpc/kavelin_workspace_automation_sequence_archive_v1") == 1; }));
        QVERIFY(spinUntil([&page]() { return loaded(page.get()); }));
        QCOMPARE(page->body(), Body::list);
        QCOMPARE(page->changeNotice(), notice);
        QVERIFY(page->sequenceCard(liveId()));
        QCOMPARE(fx.requestsTo(kSnapshotPath), reloads);
    }

    // A failed load shows the contract message until "Réessayer" brings the list back.
    void aFailedLoadAndRetry() {
        AutomationFixture fx;
        QVERIFY(fx.start());
        // Has to be queued before the page is built, since the page starts its first load by
        // itself. The answer serves one call, so the retry further down reaches the seeded data.
        fx.script->nextAnswers[QString::fromLatin1(kSnapshotRpc)].append(
            standin::Response::postgrestError(404, QStringLiteral("PGRST202"), QStringLiteral("function not found")));
        auto *page = pageFor(fx, kDoualaAdmin);
        AutomationWindow window(page);
        QVERIFY(spinUntil([page]() { return loaded(page); }));
        QCOMPARE(page->body(), Body::contractUnavailable);
        QCOMPARE(page->findChild<KavelinAutomationMessage *>()->title(), QStringLiteral("Contrat serveur non disponible"));
        page->findChild<QAbstractButton *>(QStringLiteral("workspace-automation-retry"))->click();
        // Waits for the list body directly. Waiting on loaded() could end at once, because the
        // contract message also counts as loaded.
        QVERIFY(spinUntil([page]() { return page->body() == Body::list; }));
        QVERIFY(page->reloadButton()->isEnabled());
    }

    // Dismissed for a count of 2, the notice stays dismissed on a reload and shows again for 3.
    void theLegacyNotice() {
        AutomationFixture fx;
        QVERIFY(fx.start());
        auto *page = pageFor(fx, kDoualaAdmin);
        AutomationWindow window(page);
        QVERIFY(spinUntil([page]() { return loaded(page); }));
        KavelinLegacyAutomationNotice *notice = page->legacyNotice();
        QVERIFY(notice && !notice->isDismissed());
        QCOMPARE(notice->findChild<QLabel *>(QStringLiteral("automation-legacy-text"))->text(),
                 QStringLiteral("2 profil(s) historique(s) restent liés à cette workspace sans écrasement."));
        notice->findChild<QAbstractButton *>(QStringLiteral("automation-legacy-close"))->click();
        QCoreApplication::processEvents();
        QVERIFY(notice->isDismissed());
        await(page->controller()->reload());
        // The same widget must survive a reload with an unchanged count, since the checks read the
        // dismissal from it.
        QCOMPARE(page->legacyNotice(), notice);
        QVERIFY(notice->isDismissed());
        setSettings(fx, kDouala, Json{{"legacy_profile_count", 3}});
        await(page->controller()->reload());
        // The notice is fetched from the page again instead of through the older pointer, so the
        // test does not depend on whether a new count reuses the widget or replaces it.
        QVERIFY(!page->legacyNotice()->isDismissed());
        QCOMPARE(page->legacyNotice()->findChild<QLabel *>(QStringLiteral("automation-legacy-text"))->text(),
                 QStringLiteral("3 profil(s) historique(s) restent liés à cette workspace sans écrasement."));
    }

    // Only a saved editor reloads the list; a cancelled one or one closed after a scope change does not.
    void reloadOnlyAfterASavedEditor() {
        AutomationFixture fx;
        QVERIFY(fx.start());
        auto *page = pageFor(fx, kDoualaAdmin);
        AutomationWindow window(page);
        QVERIFY(spinUntil([page]() { return loaded(page); }));
        // From here on the request count covers only what the editors cause: 0 after the cancel
        // and 1 after the save.
        fx.server->clearRequests();
        page->createButton()->click();
        QVERIFY(spinUntil([&window]() { return window.top<KavelinWorkspaceAutomationEditor>() != nullptr; }));
        QVERIFY(window.clickInTop(QStringLiteral("automation-editor-cancel")));
        QVERIFY(spinUntil([&window]() { return window.overlays() == 0; }));
        QCOMPARE(page->reloadsAfterEditor(), 0);
        QCOMPARE(fx.requestsTo(kSnapshotPath), 0);

        // edit() opens the editor before anyone awaits its task, and the task ends only after the
        // editor has closed and any reload is done. That is why the test holds the task, clicks
        // save and then awaits it; the counts would be premature without the await.
        Task<void> edited = page->edit(page->controller()->snapshot()->sequences[0]);
        QVERIFY(spinUntil([&window]() { return window.top<KavelinWorkspaceAutomationEditor>() != nullptr; }));
        QVERIFY(window.clickInTop(QStringLiteral("automation-editor-save")));
        await(std::move(edited));
        QCOMPARE(page->reloadsAfterEditor(), 1);
        QCOMPARE(fx.requestsTo(kSnapshotPath), 1);

        Task<void> stale = page->edit(page->controller()->snapshot()->sequences[0]);
        QVERIFY(spinUntil([&window]() { return window.top<KavelinWorkspaceAutomationEditor>() != nullptr; }));
        // Moves the page to another workspace while the editor is still open for Douala. The form
        // closes itself to input and offers only a way out, and the counter stays at 1. Snapshot
        // requests are not compared here, because the new workspace may cause a load of its own.
        page->setAccessContext(automationAccess(kYaoundeOwner));
        QVERIFY(window.top<KavelinWorkspaceAutomationEditor>()->showsClosedForm());
        QVERIFY(window.clickInTop(QStringLiteral("automation-editor-close")));
        await(std::move(stale));
        QCOMPARE(page->reloadsAfterEditor(), 1);
    }

    void renders() {
        AutomationFixture fx;
        QVERIFY(fx.start());
        // Takes an access case and returns a factory that builds and loads a page when the
        // renderer calls it. The access case is copied into the factory so that it does not depend
        // on the caller's argument, while the fixture is shared by reference.
        const auto loadedPage = [&fx](const AccessCase &access) {
            return [&fx, access]() -> QWidget * {
                Page *page = pageFor(fx, access);
                spinUntil([page]() { return loaded(page); });
                return page;
            };
        };
        renderAutomationLooks(QStringLiteral("page-list"), QSize(1100, 900), loadedPage(kDoualaAdmin));
        renderAutomationLooks(QStringLiteral("page-empty"), QSize(1100, 700), loadedPage(kYaoundeOwner));
        renderAutomationLooks(QStringLiteral("page-owner-required"), QSize(1100, 600),
                              loadedPage(AccessCase{kDouala, "Boutique Douala", "agent"}));
        renderAutomationLooks(QStringLiteral("page-contract-unavailable"), QSize(1100, 600), [&fx]() -> QWidget * {
            // Queued inside the factory, so the failing answer is in place right before the page
            // it is meant for starts loading.
            fx.script->nextAnswers[QString::fromLatin1(kSnapshotRpc)].append(
                standin::Response::postgrestError(404, QStringLiteral("PGRST202"), QStringLiteral("function not found")));
            Page *page = pageFor(fx, kDoualaAdmin);
            spinUntil([page]() { return loaded(page); });
            return page;
        });
        renderAutomationLooks(QStringLiteral("page-loading"), QSize(1100, 600), [&fx]() -> QWidget * {
            // Holds the snapshot back for an hour of script time, so the page is still loading
            // when it is drawn, and the factory returns without waiting. The delay stays in the
            // script, so this look comes last; a page built after it would not finish loading.
            fx.script->delays[QString::fromLatin1(kSnapshotRpc)] = {3600 * kPageSecond};
            return pageFor(fx, kDoualaAdmin);
        });
    }
};

// The class is declared in a .cpp file, so its generated moc code has to be included below, after
// the class is complete.
KAVELIN_TEST(AutomationPageTest)
#include "page_test.moc"
