/*
 * Drives the agents page, and in one test the service beneath it, against seeded data and a fake
 * clock. Most tests build a ManagementFixture, raise the rights on Douala or replace a server
 * answer where needed, then open a Page, whose constructor waits for the first load. They act
 * through the page's controls or its coroutines and check what the user sees, what was sent to the
 * server and how many loads were started. Rights and replaced answers must be in place before the
 * Page is built if the first load is to meet them.
 */
#include "agents_directory/agents_page_fixture.h"

#include "privacy/kavelin_privacy_masking_controller.h"

#include <QLabel>

namespace agentspagetest {
// The page's figures as the product must keep them, written out so that a changed constant fails here.
constexpr qint64 kDirectoryRefreshMicros = 30'000'000; // the directory refreshes every 30 s
constexpr qint64 kEditorReReadMicros = 20'000'000;     // the editor's re-read gives up after 20 s
} // namespace agentspagetest

// The agents directory against the seeded stand-in: its rights, the refresh guards on the fake
// clock, the optimistic switches, archiving and the editor's re-read.
class AgentsPageTest final : public QObject {
    Q_OBJECT
private slots:
    // Calls the service directly, without a page, to show that the refusal comes from the server
    // side and not from disabled buttons. The fixture is left without makeDoualaManager, so the
    // caller lacks the right.
    void nonManagersAreRefused() {
        using namespace agentspagetest;
        ManagementFixture fx;
        KavelinWorkspaceActionsService service;
        const QString ws = QString::fromLatin1(kDouala);
        const QList<KavelinSupportAgent> agents = await(service.agentsList(ws));
        const KavelinSupportAgent carine = find(agents, kCarine);
        const KavelinSupportAgent joel = find(agents, kJoel);
        // The two calls cover both kinds of agent: this one sends a profile id and its revision,
        // the next one sends neither because the agent is a legacy one. Both must end in the same
        // text.
        QCOMPARE(outcome(awaitError(service.agentSetArchived(carine.agentId, true, carine.profileRevision, carine.profileId, ws))),
                 QStringLiteral("Action refusée. Vérifiez les droits et rechargez le profil."));
        QCOMPARE(outcome(awaitError(service.agentSetArchived(joel.agentId, true, {}, {}, ws))),
                 QStringLiteral("Action refusée. Vérifiez les droits et rechargez le profil."));
        // The list is fetched again, since the copy read before the refused calls could not show a
        // change made by them.
        QVERIFY(find(await(service.agentsList(ws)), kJoel).archivedAt.isEmpty());
    }

    void aFailedLoadShowsAFixedText() {
        using namespace agentspagetest;
        ManagementFixture fx;
        fx.makeDoualaManager();
        // The failure's own text (with an address in it) never reaches the screen.
        fx.answerMode(QStringLiteral("agents_list"), [](const standin::Request &) {
            return standin::Response::json(Json{{"ok", false}, {"error", "directory exploded for carine@kavelin.test"}}, 500);
        });
        Page p(fx, true);
        QCOMPARE(p.page->view(), KavelinAgentsSupportPage::View::failed);
        // Hidden labels are left out, so a text that belongs to another view of the page cannot
        // satisfy the checks below.
        QStringList shown;
        for (const QLabel *label : p.page->findChildren<QLabel *>())
            if (label->isVisibleTo(p.page)) shown << label->text();
        QVERIFY(shown.contains(QStringLiteral("Agents indisponibles")));
        QVERIFY(shown.contains(QStringLiteral("L’annuaire des agents n’a pas pu être chargé. Actualisez dans un instant.")));
        for (const QString &text : shown) QVERIFY2(!text.contains(QStringLiteral("exploded")), qPrintable(text));
    }

    void theDirectoryOfDouala() {
        using namespace agentspagetest;
        ManagementFixture fx;
        Page p(fx, false);
        QCOMPARE(p.page->view(), KavelinAgentsSupportPage::View::loaded);
        QVERIFY(!p.page->canManage() && !p.page->canInvite());
        QVERIFY(!p.page->inviteButton()->isVisible());
        // The seed's agents of Douala and its owner's account.
        QCOMPARE(p.page->countTexts(), (QStringList{QStringLiteral("Total Kavelin : 11"), QStringLiteral("Actifs : 10"),
                                                     QStringLiteral("Inactifs Kavelin : 1"),
                                                     QStringLiteral("Masqués par Zephyrandel : 1")}));
        const auto joel = p.card(kJoel);
        QVERIFY(joel && !joel.enabled(KavelinAgentCardAction::active) && !joel.enabled(KavelinAgentCardAction::edit));
        // A read-only card's switch asks nothing.
        joel.click(KavelinAgentCardAction::active);
        QVERIFY(!p.page->hasCurrentPending());
        auto *delegate = qobject_cast<KavelinAgentCardDelegate *>(p.page->grid()->itemDelegate());
        // This agent's stored colour is malformed, so the card falls back to the secondary colour
        // of the theme.
        QCOMPARE(delegate->cardColor(joel.row), kavelin::theme::kavelinThemeOf(p.page).scheme.secondary);
        QVERIFY(!p.card(kDidier));
        p.page->archivedFilter()->click();
        QVERIFY(p.card(kDidier));
        // The query matches a role code, not a name, and a single agent of the list carries it.
        p.page->searchField()->setText(QStringLiteral("co_owner"));
        QCOMPARE(p.page->filteredAgents().size(), 1);
        QCOMPARE(p.page->filteredAgents().first().agentId, kCarine);
        p.page->searchField()->setText(QStringLiteral("zzz"));
        QVERIFY(p.page->findChild<QWidget *>(QStringLiteral("agents-empty"))->isVisible());
        // A switch of workspace clears the search and hides the archived agents again.
        p.page->setAccessContext(accessContext(QString::fromLatin1(kYaounde)));
        // Checked before settle: the reset belongs to the switch itself and does not wait for the
        // new workspace's agents.
        QCOMPARE(p.page->searchField()->text(), QString());
        QVERIFY(!p.page->archivedFilter()->isChecked());
        // The switch starts the second load. The rights checked next are those of the new access
        // context, while the page began as read-only.
        p.settle(2);
        QVERIFY(p.page->canManage() && p.page->canInvite());
    }

    // The search field gives way to its masked stand-in each time the privacy mode turns on, and
    // comes back with what was typed each time it turns off.
    void theSearchMaskFollowsThePrivacyMode() {
        using namespace agentspagetest;
        using kavelin::privacy::KavelinPrivacyMaskingController;
        ManagementFixture fx;
        Page p(fx, false);
        p.page->searchField()->setText(QStringLiteral("carine"));
        auto *stand = p.page->findChild<QWidget *>(QStringLiteral("agents-search-masked"));
        QVERIFY(stand);
        QVERIFY(p.page->searchField()->isVisibleTo(p.page) && !stand->isVisibleTo(p.page));
        // Two full rounds, so a mask that works just once would be caught. The sequence ends on
        // false, which leaves the shared controller switched off for whatever runs next.
        for (const bool masked : {true, false, true, false}) {
            await(KavelinPrivacyMaskingController::instance().setEnabled(masked));
            QCOMPARE(stand->isVisibleTo(p.page), masked);
            QCOMPARE(p.page->searchField()->isVisibleTo(p.page), !masked);
        }
        // Masking hides the field without touching its text, so the filter still keeps the one
        // matching agent.
        QCOMPARE(p.page->searchField()->text(), QStringLiteral("carine"));
        QCOMPARE(p.page->filteredAgents().size(), 1);
    }

    // Follows startedLoads through a chain of situations, each one building on the count left by
    // the one before. A guard that holds leaves the count unchanged after a full period; a guard
    // that is lifted lets it grow by exactly one.
    void theRefreshGuards() {
        using namespace agentspagetest;
        ManagementFixture fx;
        fx.makeDoualaManager();
        Page p(fx, true);
        const int first = p.page->startedLoads();
        // One microsecond short of the period must start nothing; the single microsecond added
        // next completes it and starts one load.
        fx.clock.advance(kDirectoryRefreshMicros - 1);
        QCOMPARE(p.page->startedLoads(), first);
        fx.clock.advance(1);
        QCOMPARE(p.page->startedLoads(), first + 1);
        p.settle(2);
        // A timed refresh reloads the agents but leaves the access rights alone; the button at the
        // end of this test asks for both.
        QCOMPARE(p.accessRefreshes, 0);
        // A pending change keeps the refreshes away and the buttons disabled.
        SharedCompletion<std::optional<KavelinSupportAgent>> answer;
        KavelinAgentMutations::Mutation held = [answer]() -> Task<std::optional<KavelinSupportAgent>> { co_return co_await answer; };
        const KavelinSupportAgent joel = find(p.page->loaded(), kJoel);
        Task<void> running = p.page->mutations()->run(held, joel, QStringLiteral("ok"), joel.copyWith(false), QString::fromLatin1(kDouala));
        QVERIFY(p.page->hasCurrentPending());
        QVERIFY(!p.page->refreshButton()->isEnabled() && !p.page->inviteButton()->isEnabled());
        QVERIFY(!p.card(kJoel).enabled(KavelinAgentCardAction::active));
        fx.clock.advance(kDirectoryRefreshMicros);
        // Neither the elapsed timer nor an explicit refresh may start a load while a change is
        // pending: a list fetched now could still hold the old value.
        p.page->refresh(true);
        QCOMPARE(p.page->startedLoads(), first + 1);
        answer.complete(std::nullopt);
        await(std::move(running));
        // The period that elapsed during the change is not made up for: after one more full period
        // the count has grown by one, not two. The successful change itself starts no load either.
        fx.clock.advance(kDirectoryRefreshMicros);
        QCOMPARE(p.page->startedLoads(), first + 2);
        // A dialog over the page.
        Task<void> info = showManagementInfo(p.page, QStringLiteral("x"), QStringLiteral("t"), QStringLiteral("x"), QStringLiteral("Compris"));
        QVERIFY(!p.page->isOnTop());
        fx.clock.advance(kDirectoryRefreshMicros);
        QCOMPARE(p.page->startedLoads(), first + 2);
        // Closing the overlay ends the info dialog's task; awaiting it with the dialog still open
        // would wait for a user.
        kavelin::ui::OverlayHost::of(&p.window.window)->closeAll();
        await(std::move(info));
        // In the background nothing ticks; back to the foreground, one refresh without the access.
        p.lifecycle->setState(AppLifecycleState::paused);
        fx.clock.advance(kDirectoryRefreshMicros);
        QCOMPARE(p.page->startedLoads(), first + 2);
        // The load starts within the state change itself, without any step of the clock.
        p.lifecycle->setState(AppLifecycleState::resumed);
        QCOMPARE(p.page->startedLoads(), first + 3);
        QCOMPARE(p.accessRefreshes, 0);
        p.settle(3);
        // An explicit click is the case that also refreshes the access rights, so the counter goes
        // from 0 to 1.
        p.page->refreshButton()->click();
        QCOMPARE(p.accessRefreshes, 1);
    }

    void switchesAreOptimisticAndConfirmed() {
        using namespace agentspagetest;
        ManagementFixture fx;
        fx.makeDoualaManager();
        Page p(fx, true);
        const KavelinSupportAgent carine = find(p.page->loaded(), kCarine);
        QVERIFY(carine.isOnShift);
        // The card's switch asks for the other value; the card shows it at once, locked.
        const QString carineKey = QStringLiteral("profile:") + kCarine;
        p.card(carineKey).click(KavelinAgentCardAction::shift);
        QVERIFY(p.page->hasCurrentPending());
        // Read straight after the click, before any event could bring the server's answer, so this
        // value is the optimistic one.
        QVERIFY(!p.shown(carineKey).isOnShift);
        QVERIFY(!p.card(carineKey).enabled(KavelinAgentCardAction::edit));
        QVERIFY(!p.card(carineKey).enabled(KavelinAgentCardAction::shift));
        QVERIFY(spinUntil([&]() { return !p.page->hasCurrentPending(); }));
        QCOMPARE(p.window.snack(), QStringLiteral("Disponibilité de l’agent mise à jour."));
        // The override is stored under workspace and identity key, and now holds the row returned
        // by the server: its profile revision went from 4 to 5.
        QCOMPARE(p.page->mutations()->overrides().value(QString::fromLatin1(kDouala) + QStringLiteral(":profile:") + kCarine).profileRevision,
                 QStringLiteral("5"));
        // A refused change rolls back and reloads.
        const KavelinSupportAgent line = find(p.page->loaded(), kLine);
        // Taken just before the refused change, so the comparison below counts the one reload that
        // the refusal starts.
        const int loads = p.page->startedLoads();
        await(p.page->setActive(line, false));
        QCOMPARE(p.window.snack(), QStringLiteral("Action refusée. Vérifiez les droits et rechargez le profil."));
        QCOMPARE(p.page->startedLoads(), loads + 1);
        p.settle(2);
        // Back to active after the reload: the optimistic "inactive" copy must not survive the
        // refusal.
        QVERIFY(p.shown(QStringLiteral("profile:") + kLine).isActive);
    }

    void archivingAsksFirst() {
        using namespace agentspagetest;
        ManagementFixture fx;
        fx.makeDoualaManager();
        Page p(fx, true);
        const KavelinSupportAgent joel = find(p.page->loaded(), kJoel);
        // The coroutine runs up to its confirmation popup and waits there, which is why one
        // overlay is already open on the next line.
        Task<void> asking = p.page->setArchived(joel);
        QCOMPARE(p.window.overlays(), 1);
        // Dismissing the popup without an answer counts as a no: the task ends normally and no
        // request leaves.
        kavelin::ui::OverlayHost::of(&p.window.window)->closeAll();
        await(std::move(asking));
        QVERIFY(fx.actions("agent_set_archived").isEmpty());
        Task<void> confirmed = p.page->setArchived(joel);
        // Closing the popup with true stands for the confirm button. The popup is reached through
        // a button that it contains.
        QVERIFY(kavelin::message::closeKavelinPopup(p.window.overlay<KavelinManagementButton>(), QVariant(true)));
        await(std::move(confirmed));
        QCOMPARE(fx.actions("agent_set_archived").size(), 1);
        QCOMPARE(p.window.snack(), QStringLiteral("Agent archivé et désactivé."));
    }

    void theEditorReadsTheAgentAgainFirst() {
        using namespace agentspagetest;
        ManagementFixture fx;
        fx.makeDoualaManager();
        Page p(fx, true);
        const KavelinSupportAgent carine = find(p.page->loaded(), kCarine);
        // A re-read that never answers gives up after 20 s with its text and no dialog.
        fx.answerMode(QStringLiteral("agents_list"), [](const standin::Request &) { return standin::Response::held(); });
        Task<void> stalled = p.page->edit(carine);
        QVERIFY(p.window.overlay<QWidget>());
        QCOMPARE(p.window.overlay<QWidget>()->findChild<QWidget *>(QStringLiteral("agent-editor-loading")) != nullptr, true);
        QCOMPARE(p.window.overlays(), 1);
        fx.clock.advance(kEditorReReadMicros - 1);
        // Lets queued work run before looking, so a timeout that fired one microsecond early would
        // already have removed the loading view.
        QCoreApplication::processEvents();
        QVERIFY(p.window.overlay<QWidget>()->findChild<QWidget *>(QStringLiteral("agent-editor-loading")));
        fx.clock.advance(1);
        // Giving up is not an error for the caller: the task completes and the reason appears in
        // the snack.
        await(std::move(stalled));
        QCOMPARE(p.window.snack(), QStringLiteral("Impossible d’actualiser cet agent. Réessayez avant de le modifier."));
        // The snack alone is left above the page.
        QCOMPARE(p.window.overlays(), 1);
        QVERIFY(qobject_cast<kavelin::message::SnackBarView *>(kavelin::ui::OverlayHost::of(&p.window.window)->topContent()));
        // No profile settings may be written when the fresh agent could not be read.
        QVERIFY(fx.rpcs("kavelin_uid_profile_settings_set_v3").isEmpty());
    }

    void theEditorSavesTheDraft() {
        using namespace agentspagetest;
        ManagementFixture fx;
        fx.makeDoualaManager();
        Page p(fx, true);
        const KavelinSupportAgent carine = find(p.page->loaded(), kCarine);
        Task<void> editing = p.page->edit(carine);
        // The profile dialog comes after the re-read, behind a loading overlay, so the test waits
        // for an overlay of the dialog's own type.
        QVERIFY(spinUntil([&]() { return p.window.overlay<KavelinAgentProfileDialog>() != nullptr; }));
        auto *dialog = p.window.overlay<KavelinAgentProfileDialog>();
        QCOMPARE(dialog->badgeField()->text(), QStringLiteral("Carine"));
        dialog->badgeField()->setText(QStringLiteral("Carine E."));
        // Typed in lower case on purpose for the check below: the colour is sent in upper case,
        // #14b8a6 becoming #14B8A6.
        dialog->colorField()->setText(QStringLiteral("#14b8a6"));
        dialog->saveButton()->click();
        // The edit task lasts until the save is over, so the request and the snack can both be
        // checked right after it.
        await(std::move(editing));
        const QList<Json> sent = fx.rpcs("kavelin_uid_profile_settings_set_v3");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(json::string(json::member(sent[0], "p_badge_text")), QStringLiteral("Carine E."));
        QCOMPARE(json::string(json::member(sent[0], "p_badge_color")), QStringLiteral("#14B8A6"));
        QCOMPARE(p.window.snack(), QStringLiteral("Configuration de l’agent enregistrée."));
    }

};

// The moc include that follows is needed because a class with Q_OBJECT is declared in this source
// file, and it must come after that class.
KAVELIN_TEST(AgentsPageTest)
#include "agents_page_test.moc"
