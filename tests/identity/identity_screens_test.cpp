/*
 * Operates the identity screens with clicks, typed keys and account changes against a local seeded
 * server, then checks their views, texts, requests and drawn colours. Window gives a screen a
 * theme and an overlay, and DirectoryScreen builds on it to open the directory of one workspace.
 * The screens work asynchronously, so tests wait with spinUntil for a view, a generation or an
 * idle directory before they check anything. The fixture is created before the screen, which is
 * not handed it but relies on the account and server it sets up. The last two tests also write
 * pictures below the temporary folder.
 */
#include "identity_fixture.h"
#include "support/test_registry.h"

#include "identity/kavelin_identity_accept_panel.h"
#include "identity/kavelin_identity_access_dialog.h"
#include "identity/kavelin_identity_directory_lists.h"
#include "identity/kavelin_identity_directory_panel.h"
#include "identity/kavelin_identity_employees_panel.h"
#include "identity/kavelin_identity_invite_form.h"
#include "identity/kavelin_identity_revocation_dialog.h"
#include "identity/kavelin_identity_session_page.h"
#include "plugin_api/clipboard_text.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"
#include "ui/overlay_host.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTest>

using namespace kavelin::identity;
using namespace kavelin::theme;
using Action = IdentityDirectoryListModel::Action;
using Kind = IdentityDirectoryListModel::Kind;

namespace {

const QString yaounde = QString::fromLatin1(IdentityFixture::yaounde);
const QString douala = QString::fromLatin1(IdentityFixture::douala);

// Keeps the copied text in memory, so a test can read it back without touching the desktop's
// clipboard.
class IdentityClipboard final : public ClipboardText {
public:
    QString text() const override { return _text; }
    void setText(const QString &text) override { _text = text; }

private:
    QString _text;
};

// A themed window with its overlay, holding one screen.
struct Window {
    QWidget window;
    KavelinThemeController theme;
    // Takes the content over: adding it to the layout makes it a child of window, which deletes
    // it. The content must therefore come from new and must not be deleted by the test.
    explicit Window(QWidget *content) {
        // Installed before the content joins the window, so the content is first shown with its
        // theme in place.
        KavelinThemeScope::install(&window, &theme);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
        window.resize(1100, 900);
        // Shown at a known size, because the clicks and pictures below depend on a finished
        // layout.
        window.show();
    }
    template<typename T>
    T *overlay() const {
        // Gives null both when nothing is open and when the top overlay holds no T, so tests also
        // use it to show that a dialog did not open. The const_cast is needed because this method
        // is const and the host is looked up through a plain QWidget pointer.
        QWidget *top = kavelin::ui::OverlayHost::of(const_cast<QWidget *>(&window))->topContent();
        if (!top) return nullptr;
        // The overlay's content may be the wanted widget itself or a wrapper around it; both are
        // tried.
        if (auto *found = qobject_cast<T *>(top)) return found;
        return top->findChild<T *>();
    }
};

// The row of the lists whose card is titled `title`.
int rowTitled(IdentityDirectoryLists *lists, const QString &title) {
    // Employees are titled by their name and invitations by their e-mail address. The first match
    // wins, and -1 means that no card has the title.
    for (int i = 0; i < lists->directoryModel()->rowCount(); ++i)
        if (lists->directoryModel()->row(i).title == title) return i;
    return -1;
}

void click(IdentityDirectoryLists *lists, int row, Action action) {
    // Scrolls before asking for the rectangle: the button's place in the viewport moves with the
    // scrolling, so a rectangle taken first would point elsewhere. As a side effect the scroll
    // position may change, which the test on kept positions allows for.
    lists->scrollTo(lists->directoryModel()->index(row));
    const QRect rect = lists->actionRect(row, action);
    QTest::mouseClick(lists->viewport(), Qt::LeftButton, {}, rect.center());
}

// The directory of `workspace` in a window, loaded.
struct DirectoryScreen {
    IdentityFixture &fx;
    // Must stay declared before window. Members are initialised in the order of declaration, and
    // window is built from this pointer and then owns the panel.
    KavelinIdentityEmployeesPanel *panel;
    Window window;
    DirectoryScreen(IdentityFixture &fx, const QString &workspace)
        : fx(fx), panel(new KavelinIdentityEmployeesPanel(KavelinIdentityWrites())), window(panel) {
        // The workspaces have to be listed before one can be selected. The second wait ends on any
        // view but loading, so a directory that is refused ends it too. Neither result is checked
        // here; a screen that did not load shows in the checks of the test.
        [[maybe_unused]] const bool shown = spinUntil([&]() { return panel->view() == KavelinIdentityEmployeesPanel::View::workspaces; });
        panel->select(workspace);
        [[maybe_unused]] const bool loaded = spinUntil([&]() { return directory()->view() != KavelinIdentityDirectoryPanel::View::loading; });
    }
    // Asks the panel again on each call. After a refresh, tests should go through this and lists()
    // rather than keep an older pointer, since widgets may have been replaced.
    KavelinIdentityDirectoryPanel *directory() const { return panel->directory(); }
    IdentityDirectoryLists *lists() const { return directory()->lists(); }
    bool settled() const {
        // Both conditions are needed: a directory can be done loading and still be busy with an
        // open dialog or a change under way.
        return spinUntil([this]() { return directory()->view() != KavelinIdentityDirectoryPanel::View::loading && !directory()->busy(); });
    }
};

// Opens `combo`'s list and returns it drawn over its window as the screen shows it (the list is
// a window of its own), written to `path`; `list` gets the list's own image.
QImage openListOverWindow(QComboBox *combo, QWidget *window, const QString &path, QImage *list) {
    // Leaves the combo box closed again on success, so several lists can be drawn one after the
    // other.
    combo->showPopup();
    QWidget *popup = combo->view()->window();
    // A list that never appears gives a null image, which the caller checks; list is then left
    // untouched.
    if (!spinUntil([popup]() { return popup->isVisible(); })) return {};
    QApplication::processEvents();
    *list = popup->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // Grabbing the window draws only the window, so the separately grabbed list has to be painted
    // over it.
    QImage shot = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QPainter painter(&shot);
    // The list's geometry is in screen coordinates and the picture starts at the window's corner.
    // With the list at (300, 200) and the window's corner at (100, 50), it is drawn at (200, 150).
    painter.drawImage(popup->geometry().topLeft() - window->mapToGlobal(QPoint(0, 0)), *list);
    // The painter must let go of the image before it is saved and returned.
    painter.end();
    shot.save(path);
    combo->hidePopup();
    return shot;
}

} // namespace

// The identity screens against the seeded stand-in: the session page's generations, the
// directory's lock and busy rules, the invite form, the accept panel, and their renders.
class IdentityScreensTest final : public QObject {
    Q_OBJECT
private slots:
    // QTest calls this once before the first test. With instant motion, clicks and pictures do not
    // meet a half-finished animation.
    void initTestCase() { kavelin::ui::motion::setInstant(true); }

    // The page shows its panel only for a verified identity, and follows the account.
    void theSessionPageFollowsTheAccount() {
        IdentityFixture fx;
        // The page calls this function to build its panel once the identity is verified, which is
        // how a new sign-in gets a panel without the old one's state.
        auto *page = new KavelinIdentitySessionPage(KavelinBootstrapResult::supabaseReady(), QStringLiteral("Employés et invitations"),
                                                    [](const KavelinIdentityRepository &r) { return new KavelinIdentityEmployeesPanel(KavelinIdentityWrites(r)); });
        Window window(page);
        QVERIFY(page->subscribed());
        QVERIFY(spinUntil([&]() { return page->view() == KavelinIdentitySessionPage::View::verified; }));
        // Turns null when the panel is deleted, so the test can tell that the old panel is really
        // gone and not just hidden.
        QPointer<QWidget> first = page->panel();
        const int generation = page->generation();
        // A token refresh of the same user leaves the panel and its state as they are.
        await(fx.auth().refreshSession());
        QCOMPARE(page->panel(), first.data());
        QCOMPARE(page->generation(), generation);
        // Signing out shows the sign-in page; the same user again gets a fresh panel.
        await(fx.auth().signOut());
        QCOMPARE(page->view(), KavelinIdentitySessionPage::View::signIn);
        // Waited for, as the deletion may be carried out later by the event loop.
        QVERIFY(spinUntil([&]() { return first.isNull(); }));
        await(fx.auth().signInWithPassword(fx.agentEmail, fx.password));
        QVERIFY(spinUntil([&]() { return page->view() == KavelinIdentitySessionPage::View::verified; }));
        // Only required to be greater: signing out may count as a step of its own, so an exact
        // number would tie the test to that detail.
        QVERIFY(page->generation() > generation);
        QCOMPARE(page->userId(), fx.agentId);
        // Another account is another generation.
        const int agentGeneration = page->generation();
        await(fx.auth().signOut());
        await(fx.auth().signInWithPassword(fx.refusedEmail, fx.password));
        QVERIFY(spinUntil([&]() { return page->view() == KavelinIdentitySessionPage::View::verified; }));
        QCOMPARE(page->userId(), fx.refusedId);
        QVERIFY(page->generation() > agentGeneration);
    }

    // A read of an older generation that ends late is never shown; a failed read offers a retry.
    void aLateReadIsDropped() {
        IdentityFixture fx;
        int served = 0;
        const QString agent = fx.agentId;
        // Scripted by request number: 1 is held open, 2 answers the account signed in next, 3
        // fails for the call of retry(), and 4 succeeds for the click on the retry button.
        fx.server->onRpc(QStringLiteral("qz_identity_context_v2"), [&](const standin::Request &request) {
            ++served;
            Json claims;
            // The user is taken from the token of the request, so the answer fits whichever
            // account is asking and is not refused as another user's context.
            fx.server->verifyAccessToken(request.bearerToken(), &claims);
            if (served == 1) return standin::Response::held(); // answered never: it ends on the clock
            if (served == 3) return standin::Response::postgrestError(500, QStringLiteral("XX000"), QStringLiteral("boom"));
            return standin::Response::json(Json{{"contract_version", 2}, {"user_uid", json::member(claims, "sub")}, {"email_verified", true},
                                                {"legacy_enforcement_changed", false}, {"managed_memberships", Json::array()}});
        });
        auto *page = new KavelinIdentitySessionPage(KavelinBootstrapResult::supabaseReady(), QStringLiteral("Employés et invitations"),
                                                    [](const KavelinIdentityRepository &) { return new QWidget; });
        Window window(page);
        // The first read must have reached the server before the sign-out; otherwise the held
        // answer could go to the second account's read.
        QVERIFY(spinUntil([&]() { return served == 1; }));
        await(fx.auth().signOut());
        await(fx.auth().signInWithPassword(fx.refusedEmail, fx.password));
        QVERIFY(spinUntil([&]() { return page->view() == KavelinIdentitySessionPage::View::verified; }));
        // The first read times out now, for a generation that is gone: nothing changes.
        fx.clock.advance(KavelinIdentityRepository::timeoutMicros);
        // Something that must not happen cannot be waited for, so a few rounds of events give the
        // late failure time to arrive and, if it were not dropped, to change the view.
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        QCOMPARE(page->view(), KavelinIdentitySessionPage::View::verified);
        // A failed read shows the retry, which reads again as a new generation.
        const int before = page->generation();
        page->retry();
        QVERIFY(spinUntil([&]() { return page->view() == KavelinIdentitySessionPage::View::failed; }));
        page->findChild<QAbstractButton *>(QStringLiteral("kavelin-identity-retry"))->click();
        QVERIFY(spinUntil([&]() { return page->view() == KavelinIdentitySessionPage::View::verified; }));
        // Two steps: retry() opened the generation that failed, and the button opened the one that
        // succeeded.
        QCOMPARE(page->generation(), before + 2);
    }

    // With this bootstrap the page does not follow the account at all: it stands on the sign-in
    // view straight after construction and asks for no context. Nothing is waited for, and the
    // page can live on the stack because no window takes it over.
    void aBlockedBootstrapOnlySignsIn() {
        IdentityFixture fx(false);
        KavelinIdentitySessionPage page(KavelinBootstrapResult::blockedUnapprovedUrl(), QStringLiteral("Employés et invitations"),
                                        [](const KavelinIdentityRepository &) { return new QWidget; });
        QVERIFY(!page.subscribed());
        QCOMPARE(page.view(), KavelinIdentitySessionPage::View::signIn);
        QCOMPARE(fx.calls(QStringLiteral("qz_identity_context_v2")), 0);
    }

    // reads tells whether the address holds exactly one well-formed id, in which case the accept
    // panel fetches the invitation. For the employees address the column is not looked at, as the
    // test returns before using it.
    void theRoutes_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("reads");
        const QString id = QString::fromLatin1(standin::seed_identity::kRefusedInvitation);
        QTest::newRow("an invitation link") << "/invitations/accept?invitation_id=" + id << "Accepter une invitation" << true;
        // Both values are the same valid id, yet the address is refused: the panel does not pick
        // one of several.
        QTest::newRow("the parameter twice")
            << "/invitations/accept?invitation_id=" + id + "&invitation_id=" + id << "Accepter une invitation" << false;
        QTest::newRow("no parameter") << "/invitations/accept" << "Accepter une invitation" << false;
        // Ids count only in lower case, the same rule that the repository applies to the keys it
        // receives.
        QTest::newRow("an id in upper case") << "/invitations/accept?invitation_id=" + id.toUpper() << "Accepter une invitation" << false;
        QTest::newRow("the employees") << "/settings/employees" << "Employés et invitations" << false;
    }
    void theRoutes() {
        QFETCH(QString, address);
        QFETCH(QString, title);
        QFETCH(bool, reads);
        IdentityFixture fx;
        await(fx.auth().signOut());
        // The invitation in the addresses is meant for this account; it is the one that may read
        // it.
        await(fx.auth().signInWithPassword(fx.refusedEmail, fx.password));
        auto *page = qobject_cast<KavelinIdentitySessionPage *>(kavelinIdentityRoute(QUrl(address), KavelinBootstrapResult::supabaseReady()));
        QVERIFY(page);
        Window window(page);
        QCOMPARE(page->title(), title);
        QVERIFY(spinUntil([&]() { return page->view() == KavelinIdentitySessionPage::View::verified; }));
        if (title == QStringLiteral("Employés et invitations")) {
            QVERIFY(qobject_cast<KavelinIdentityEmployeesPanel *>(page->panel()));
            return;
        }
        auto *accept = qobject_cast<KavelinIdentityAcceptPanel *>(page->panel());
        QVERIFY(accept);
        if (reads) {
            QVERIFY(spinUntil([&]() { return accept->view() == KavelinIdentityAcceptPanel::View::loaded; }));
        } else {
            // No wait here: the panel knows from the address alone that the reference is unusable,
            // and the count of zero shows that nothing was sent.
            QCOMPARE(accept->view(), KavelinIdentityAcceptPanel::View::invalidReference);
            QCOMPARE(fx.calls(QStringLiteral("qz_identity_invitation_get_v2")), 0);
        }
    }

    // The seeded directory of Yaoundé: cards and buttons as the statuses and scopes allow.
    void theDirectoryShowsWhatTheCapabilitiesAllow() {
        IdentityFixture fx;
        auto *panel = new KavelinIdentityEmployeesPanel(KavelinIdentityWrites());
        Window window(panel);
        QVERIFY(spinUntil([&]() { return panel->view() == KavelinIdentityEmployeesPanel::View::workspaces; }));
        // Nothing is chosen for the user.
        QVERIFY(!panel->directory());
        QCOMPARE(panel->workspaceField()->currentIndex(), -1);
        QVERIFY(kavelin::shell::texts(panel).contains(QStringLiteral("Sélectionnez explicitement la workspace à gérer.")));
        panel->select(douala);
        // The directory exists only after a selection, so this dereference relies on the select
        // just above.
        QVERIFY(spinUntil([&]() { return panel->directory()->view() != KavelinIdentityDirectoryPanel::View::loading; }));
        // The agent sees Douala among the workspaces but holds no management right there, which
        // has a view of its own.
        QCOMPARE(panel->directory()->view(), KavelinIdentityDirectoryPanel::View::notAllowed);
        panel->select(yaounde);
        QVERIFY(spinUntil([&]() { return panel->directory()->view() == KavelinIdentityDirectoryPanel::View::loaded; }));
        IdentityDirectoryLists *lists = panel->directory()->lists();
        QVERIFY(panel->directory()->inviteForm());
        // Looks the card up by title on each call instead of keeping row numbers, so the checks do
        // not depend on the order of the lists. A title that is missing would give row -1, so the
        // names below must exist in the seeded data.
        const auto actions = [&](const QString &title) { return lists->directoryModel()->row(rowTitled(lists, title)).actions; };
        QCOMPARE(actions(QStringLiteral("Hervé Atangana")), QList<Action>{Action::edit});
        QVERIFY(actions(QStringLiteral("Paul Essomba")).isEmpty()); // revoked
        // The order counts as well, because lists are compared and not sets: copy first, then
        // revoke.
        QCOMPARE(actions(fx.refusedEmail), (QList<Action>{Action::copy, Action::revoke}));
        QVERIFY(actions(QStringLiteral("carine.fotso@kavelin.test")).isEmpty()); // also offers tovardine
        QVERIFY(actions(QStringLiteral("boris.nkou@kavelin.test")).isEmpty());   // revoked
        // Copying the link needs no change right.
        auto clipboard = std::make_shared<IdentityClipboard>();
        // The test keeps its own shared pointer, so it can read the text that the screen wrote
        // through the registry.
        fx.root->plugins().add<ClipboardText>(clipboard);
        lists->setChangesEnabled(false);
        click(lists, rowTitled(lists, fx.refusedEmail), Action::copy);
        QCOMPARE(clipboard->text(), QStringLiteral("https://app.kavelin.test/invitations/accept?invitation_id=") +
                                        QString::fromLatin1(standin::seed_identity::kRefusedInvitation));
    }

    // A refused change locks the directory until its rights are refreshed; a dialog keeps it
    // busy, which also blocks the workspace choice.
    void aRefusedChangeLocksUntilRefreshed() {
        IdentityFixture fx;
        int refusals = 0;
        // Refuses each attempt with the code for a change made meanwhile, so both saves in this
        // test fail in the same way and their keys can be compared.
        fx.server->onRpc(QStringLiteral("qz_identity_member_access_set_v2"), [&](const standin::Request &) {
            ++refusals;
            return standin::Response::postgrestError(409, QStringLiteral("40001"), QStringLiteral("stale"));
        });
        DirectoryScreen screen(fx, yaounde);
        IdentityDirectoryLists *lists = screen.lists();
        click(lists, rowTitled(lists, QStringLiteral("Hervé Atangana")), Action::edit);
        auto *dialog = screen.window.overlay<KavelinIdentityAccessDialog>();
        QVERIFY(dialog);
        QVERIFY(screen.directory()->busy());
        QVERIFY(!screen.panel->workspaceField()->isEnabled());
        // Selecting from code is ignored as well while the dialog is open, so the rule does not
        // rest on the disabled field alone.
        screen.panel->select(douala);
        QCOMPARE(screen.panel->selectedWorkspaceId(), yaounde);
        // As held: Kavelin operator/workspace; adding Queue Delay starts at viewer/self.
        QVERIFY(dialog->productBox(QStringLiteral("kavelin"))->isChecked());
        dialog->productBox(QStringLiteral("qdl"))->click();
        // The newly ticked product comes last among the chosen ones, described as product, role
        // and visibility.
        QCOMPARE(dialog->chosen().last().description(), QStringLiteral("Queue Delay · Consultation · Personnel"));
        dialog->findChild<QAbstractButton *>(QStringLiteral("kavelin-identity-access-save"))->click();
        // The lock is what shows that the refusal has been handled; the server's count alone rises
        // before the answer reaches the screen.
        QVERIFY(spinUntil([&]() { return screen.directory()->locked(); }));
        QCOMPARE(refusals, 1);
        QCOMPARE(screen.directory()->errorText(), QStringLiteral("Les droits ont été modifiés entre-temps. Actualisez puis "
                                                                 "vérifiez votre modification avant de la soumettre à nouveau."));
        QVERIFY(!screen.directory()->busy());
        // The lock covers changes only: the agent can still move to another workspace, while the
        // lists and the invite form stay closed.
        QVERIFY(screen.panel->workspaceField()->isEnabled());
        QVERIFY(!lists->changesEnabled());
        QVERIFY(!screen.directory()->inviteForm()->isEnabled());
        // Locked: the edit button does nothing.
        click(lists, rowTitled(lists, QStringLiteral("Hervé Atangana")), Action::edit);
        QVERIFY(!screen.window.overlay<KavelinIdentityAccessDialog>());
        // Taken before the click, since the refresh raises it. One more than this shows that
        // exactly one new load was started.
        const int generation = screen.directory()->generation();
        screen.directory()->findChild<QAbstractButton *>(QStringLiteral("kavelin-identity-directory-refresh"))->click();
        QVERIFY(screen.settled());
        QCOMPARE(screen.directory()->generation(), generation + 1);
        QVERIFY(!screen.directory()->locked());
        QVERIFY(screen.directory()->errorText().isEmpty());
        QVERIFY(screen.lists()->changesEnabled());
        // The same change after the refresh carries the same key: only a success forgets it.
        click(screen.lists(), rowTitled(screen.lists(), QStringLiteral("Hervé Atangana")), Action::edit);
        dialog = screen.window.overlay<KavelinIdentityAccessDialog>();
        QVERIFY(dialog);
        dialog->productBox(QStringLiteral("qdl"))->click();
        dialog->findChild<QAbstractButton *>(QStringLiteral("kavelin-identity-access-save"))->click();
        // The count rises while the server is still answering, so the lock is awaited too before
        // the requests are compared.
        QVERIFY(spinUntil([&]() { return refusals == 2 && screen.directory()->locked(); }));
        const auto sent = fx.server->requestsTo(QStringLiteral("/rest/v1/rpc/qz_identity_member_access_set_v2"));
        QVERIFY(json::member(sent[0].json().value_or(Json()), "p_idempotency_key") ==
                json::member(sent[1].json().value_or(Json()), "p_idempotency_key"));
    }

    // Revoking asks a reason of more than two characters; a cancelled dialog changes nothing.
    void revokingAnInvitation() {
        IdentityFixture fx;
        DirectoryScreen screen(fx, yaounde);
        IdentityDirectoryLists *lists = screen.lists();
        // The row number is used again after the cancel. That holds because a cancelled dialog
        // does not reload the lists.
        const int row = rowTitled(lists, QStringLiteral("nadege.ekane@kavelin.test"));
        click(lists, row, Action::revoke);
        auto *dialog = screen.window.overlay<KavelinIdentityRevocationDialog>();
        QVERIFY(dialog);
        dialog->findChild<QAbstractButton *>(QStringLiteral("kavelin-identity-revocation-cancel"))->click();
        // Waiting until the directory is idle makes the count of zero meaningful, and lets the
        // second click open a dialog again.
        QVERIFY(spinUntil([&]() { return !screen.directory()->busy(); }));
        QCOMPARE(fx.calls(QStringLiteral("qz_identity_invitation_revoke_v2")), 0);
        click(lists, row, Action::revoke);
        dialog = screen.window.overlay<KavelinIdentityRevocationDialog>();
        QVERIFY(dialog);
        // The length is counted without outer spaces: " ab " has four characters but only two that
        // count, and two is not enough.
        for (const QString &reason : {QStringLiteral("ab"), QStringLiteral("    "), QStringLiteral(" ab ")}) {
            dialog->reasonField()->setText(reason);
            QVERIFY(!dialog->revokeButton()->isEnabled());
        }
        QCOMPARE(dialog->reasonField()->maxLength(), 300);
        // The same rule seen from the other side: seven characters remain, the button opens, and
        // the request carries the reason without its spaces.
        dialog->reasonField()->setText(QStringLiteral("  Doublon  "));
        QVERIFY(dialog->revokeButton()->isEnabled());
        const int generation = screen.directory()->generation();
        dialog->revokeButton()->click();
        // First the new generation, then settled. Asked straight after the click, settled could
        // still find the old, finished view and return at once.
        QVERIFY(spinUntil([&]() { return screen.directory()->generation() == generation + 1; }));
        QVERIFY(screen.settled());
        QCOMPARE(json::string(json::member(fx.lastParams(QStringLiteral("qz_identity_invitation_revoke_v2")), "p_reason")),
                 QStringLiteral("Doublon"));
        // The revoked invitation keeps its card but offers nothing any more, not even the copying
        // of its link.
        QVERIFY(screen.lists()->directoryModel()->row(rowTitled(screen.lists(), QStringLiteral("nadege.ekane@kavelin.test"))).actions.isEmpty());
    }

    // A revoke and a change of rights each say they went through, and the refreshed lists stay
    // where the agent had scrolled them; the revoke dialog's reason takes the first keys typed.
    void aChangeSaysSoAndKeepsTheListsWhereTheyWere() {
        IdentityFixture fx;
        DirectoryScreen screen(fx, yaounde);
        // Lower than the usual 900, so the lists overflow and there is a position to keep; the
        // check that before is above zero confirms it.
        screen.window.window.resize(1100, 560);
        screen.window.window.activateWindow();
        // A widget only gets the keyboard focus in an active window, and the typing below depends
        // on that focus.
        QVERIFY(QTest::qWaitForWindowActive(&screen.window.window));
        // Runs the pending events first, because the bar's maximum is right only after the layout.
        // Returns the position that was really reached.
        const auto scrolledDown = [&]() {
            QScrollBar *bar = screen.lists()->verticalScrollBar();
            QCoreApplication::processEvents();
            bar->setValue(bar->maximum());
            return bar->value();
        };
        const int before = scrolledDown();
        QVERIFY(before > 0);
        click(screen.lists(), rowTitled(screen.lists(), QStringLiteral("nadege.ekane@kavelin.test")), Action::revoke);
        auto *dialog = screen.window.overlay<KavelinIdentityRevocationDialog>();
        QVERIFY(dialog);
        // Read after the click and not taken from before: the click scrolls its card into view,
        // and the position reached that way is the one to be kept.
        const int atRevoke = screen.lists()->verticalScrollBar()->value(); // the card in view
        QVERIFY(atRevoke > 0);
        QVERIFY(spinUntil([&]() { return dialog->reasonField()->hasFocus(); }, 10000));
        // The keys go to whatever widget has the focus, not to the field by name, so the text only
        // arrives if the dialog focused the reason by itself.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Doublon"));
        QCOMPARE(dialog->reasonField()->text(), QStringLiteral("Doublon"));
        const int generation = screen.directory()->generation();
        dialog->revokeButton()->click();
        QVERIFY(spinUntil([&]() { return screen.directory()->generation() == generation + 1; }));
        QVERIFY(screen.settled());
        QCOMPARE(screen.directory()->noticeText(), QStringLiteral("Invitation révoquée."));
        QVERIFY(screen.directory()->findChild<QLabel *>(QStringLiteral("kavelin-identity-directory-notice"))->isVisible());
        QCoreApplication::processEvents();
        // The refreshed lists may be shorter. If the position was 400 and the new maximum is 350,
        // 350 is the best that can be kept.
        QCOMPARE(screen.lists()->verticalScrollBar()->value(), std::min(atRevoke, screen.lists()->verticalScrollBar()->maximum()));

        scrolledDown();
        click(screen.lists(), rowTitled(screen.lists(), QStringLiteral("Hervé Atangana")), Action::edit);
        auto *access = screen.window.overlay<KavelinIdentityAccessDialog>();
        QVERIFY(access);
        const int again = screen.lists()->verticalScrollBar()->value();
        QVERIFY(again > 0);
        access->productBox(QStringLiteral("qdl"))->click();
        access->findChild<QAbstractButton *>(QStringLiteral("kavelin-identity-access-save"))->click();
        // Counted from before the revocation: one refresh for the revocation and a second one for
        // the change of rights.
        QVERIFY(spinUntil([&]() { return screen.directory()->generation() == generation + 2; }));
        QVERIFY(screen.settled());
        QCOMPARE(screen.directory()->noticeText(), QStringLiteral("Droits Kavelin enregistrés."));
        QCoreApplication::processEvents();
        QCOMPARE(screen.lists()->verticalScrollBar()->value(), std::min(again, screen.lists()->verticalScrollBar()->maximum()));
    }

    // "Renseignez une adresse e-mail valide." goes as soon as an address is typed; a refusal of
    // the backend stays until the next try.
    void theAddressCheckGoesOnceAnAddressIsTyped() {
        IdentityFixture fx;
        DirectoryScreen screen(fx, yaounde);
        KavelinIdentityInviteForm *form = screen.directory()->inviteForm();
        // Without an @ this is no address, so create() stops at the form's own check.
        form->emailField()->setText(QStringLiteral("rachel"));
        await(form->create());
        QCOMPARE(form->errorText(), QStringLiteral("Renseignez une adresse e-mail valide."));
        // The text is now "rachel@kavelin", which still lacks the dot in its domain, so the
        // message has to stay. The next keys complete the address and clear it.
        QTest::keyClicks(form->emailField(), QStringLiteral("@kavelin"));
        QCOMPARE(form->errorText(), QStringLiteral("Renseignez une adresse e-mail valide."));
        QTest::keyClicks(form->emailField(), QStringLiteral(".test"));
        QVERIFY(form->errorText().isEmpty());
        form->emailField()->setText(QStringLiteral("nadege.ekane@kavelin.test"));
        await(form->create());
        QCOMPARE(form->errorText(), QStringLiteral("Une invitation ou une intention existe déjà. Actualisez la liste."));
        QTest::keyClicks(form->emailField(), QStringLiteral("m"));
        QCOMPARE(form->errorText(), QStringLiteral("Une invitation ou une intention existe déjà. Actualisez la liste."));
    }

    // The invite form: addresses checked before any call, a failure kept in the form without
    // locking the directory, the same key for an unchanged retry and a new one for a change.
    void theInviteForm() {
        IdentityFixture fx;
        DirectoryScreen screen(fx, yaounde);
        KavelinIdentityInviteForm *form = screen.directory()->inviteForm();
        // Watched, not compared by address: a new form may be allocated where the old one was freed.
        const QPointer<KavelinIdentityInviteForm> first = form;
        // A domain without a dot, a space inside the address, and nothing at all: three ways to
        // fail the form's check, none of which may reach the server.
        for (const QString &bad : {QStringLiteral("sans-point@kavelin"), QStringLiteral("a b@kavelin.test"), QString()}) {
            form->emailField()->setText(bad);
            await(form->create());
            QCOMPARE(form->errorText(), QStringLiteral("Renseignez une adresse e-mail valide."));
        }
        QCOMPARE(fx.calls(QStringLiteral("qz_identity_invite_create_v2")), 0);
        // A second pending invitation of one address: the error stays in the form.
        form->emailField()->setText(QStringLiteral("  nadege.ekane@kavelin.test "));
        form->roleField()->setCurrentIndex(1);
        await(form->create());
        QCOMPARE(form->errorText(), QStringLiteral("Une invitation ou une intention existe déjà. Actualisez la liste."));
        // The field keeps the text just as it was typed, spaces included. Only the request carries
        // the trimmed address, as checked further down.
        QCOMPARE(form->emailField()->text(), QStringLiteral("  nadege.ekane@kavelin.test "));
        QCOMPARE(form->roleField()->currentData().toString(), QStringLiteral("operator"));
        QVERIFY(!screen.directory()->locked());
        QVERIFY(!screen.directory()->busy());
        // Collects the keys in the order the requests were sent, read from the server's record, so
        // they are the values that really went out.
        const auto keys = [&]() {
            QList<Json> sent;
            for (const auto &request : fx.server->requestsTo(QStringLiteral("/rest/v1/rpc/qz_identity_invite_create_v2")))
                sent.append(json::member(request.json().value_or(Json()), "p_idempotency_key"));
            return sent;
        };
        // Sent again without a change, then once more with another role. With the attempt above
        // that makes three requests: the first two share a key and the third has its own.
        await(form->create());
        form->roleField()->setCurrentIndex(0);
        await(form->create());
        QCOMPARE(keys().size(), 3);
        QVERIFY(keys()[0] == keys()[1]);
        QVERIFY(keys()[1] != keys()[2]);
        QCOMPARE(json::string(json::member(fx.lastParams(QStringLiteral("qz_identity_invite_create_v2")), "p_email")),
                 QStringLiteral("nadege.ekane@kavelin.test"));
        // A new address: the notice, a refreshed directory and an empty form.
        form->emailField()->setText(QStringLiteral("rachel.abena@kavelin.test"));
        await(form->create());
        QVERIFY(screen.settled());
        QCOMPARE(screen.directory()->noticeText(), QStringLiteral("Invitation créée. Aucun e-mail envoyé. Le lien figure dans la liste."));
        // Passes if the old form has been deleted or if another one has taken its place; either
        // way the text typed before cannot linger.
        QVERIFY(!first || first.data() != screen.directory()->inviteForm());
        QVERIFY(screen.directory()->inviteForm()->emailField()->text().isEmpty());
        QVERIFY(rowTitled(screen.lists(), QStringLiteral("rachel.abena@kavelin.test")) >= 0);
    }

    // The two limits and their nearest neighbours outside: 2 and 100 pass, 1 and 101 do not.
    void acceptNames_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("one character") << 1 << false;
        QTest::newRow("two characters") << 2 << true;
        QTest::newRow("a hundred characters") << 100 << true;
        QTest::newRow("a hundred and one") << 101 << false;
    }
    void acceptNames() {
        QFETCH(int, length);
        QFETCH(bool, accepted);
        IdentityFixture fx;
        await(fx.auth().signOut());
        await(fx.auth().signInWithPassword(fx.refusedEmail, fx.password));
        auto *panel = new KavelinIdentityAcceptPanel(QString::fromLatin1(standin::seed_identity::kRefusedInvitation), KavelinIdentityWrites());
        Window window(panel);
        QVERIFY(spinUntil([&]() { return panel->view() == KavelinIdentityAcceptPanel::View::loaded; }));
        // Three spaces are added around the name, so only its trimmed length can give the expected
        // verdict. One letter makes 4 characters, which would pass untrimmed, and a hundred make
        // 103, which would fail.
        panel->nameField()->setText(QStringLiteral("  ") + QString(length, QLatin1Char('r')) + QStringLiteral(" "));
        await(panel->accept());
        if (!accepted) {
            QCOMPARE(panel->errorText(), QStringLiteral("Le nom doit contenir entre 2 et 100 caractères."));
            QCOMPARE(fx.calls(QStringLiteral("qz_identity_invitation_accept_v2")), 0);
            return;
        }
        // Accepting the invitation does not open the product yet, and the panel has to say so.
        QCOMPARE(panel->view(), KavelinIdentityAcceptPanel::View::accepted);
        QVERIFY(kavelin::shell::texts(panel).join(QLatin1Char('\n'))
                    .contains(QStringLiteral("L’accès à Kavelin n’est pas encore ouvert pour cette attribution.")));
    }

    // Only a pending invitation of the Kavelin scope offers acceptance.
    void invitationsThatOfferNoAcceptance() {
        IdentityFixture fx;
        for (const char *id : {"c4a1e7d2-5b38-4f60-9a1c-7e2d4b6f8a13", "c4a1e7d2-5b38-4f60-9a1c-7e2d4b6f8a14",
                               "c4a1e7d2-5b38-4f60-9a1c-7e2d4b6f8a15", standin::seed_identity::kTovardineInvitation}) {
            // A new panel and window for each id, so nothing of the previous invitation can stay
            // on the screen.
            auto *panel = new KavelinIdentityAcceptPanel(QString::fromLatin1(id), KavelinIdentityWrites());
            Window window(panel);
            QVERIFY(spinUntil([&]() { return panel->view() == KavelinIdentityAcceptPanel::View::loaded; }));
            // isHidden asks whether the field itself was hidden. isVisible would also be false
            // merely because a parent is not shown.
            QVERIFY(panel->nameField()->isHidden());
            const QStringList shown = kavelin::shell::texts(panel);
            QVERIFY(!shown.contains(QStringLiteral("Accepter l’invitation")));
            // The notice must appear for this one invitation and be absent for the other three.
            // QByteArray compares the characters, where two plain pointers would compare
            // addresses.
            QCOMPARE(shown.contains(QStringLiteral("Cette invitation contient des applications à gérer depuis le parcours central Norvane.")),
                     QByteArray(id) == standin::seed_identity::kTovardineInvitation);
        }
    }

    // The open lists of the page's workspace choice and of the rights dialog's role and
    // visibility lie on the look's raised surface, apart from the page under them (on the page's
    // own colour the workspace list read as see-through), never the desktop's white list; the
    // item under the pointer keeps a readable text.
    void theOpenListsTakeTheLook() {
        const QString dir = QDir::temp().filePath(QStringLiteral("kavelin-renders/identity"));
        QVERIFY(QDir().mkpath(dir));
        IdentityFixture fx;
        const auto employees = await(fx.repository().employees(yaounde));
        for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            const QString look = kavelinThemeModeName(mode);
            auto *panel = new KavelinIdentityEmployeesPanel(KavelinIdentityWrites());
            Window window(panel);
            // Set after the panel has been built, so the lists must follow a change of theme and
            // not just the theme they started with.
            window.theme.setMode(mode);
            window.window.resize(900, 640);
            QVERIFY(spinUntil([&]() { return panel->view() == KavelinIdentityEmployeesPanel::View::workspaces; }));
            // A failing check in here returns from the lambda only. QTest still records the
            // failure, but the loop goes on to the next list.
            const auto check = [&](const QString &name, QComboBox *combo) {
                QImage list;
                const QImage shot = openListOverWindow(combo, &window.window, dir + QStringLiteral("/open-%1-%2.png").arg(name, look), &list);
                QVERIFY2(!shot.isNull(), qPrintable(name));
                // The first item (never the current one here), beside its text.
                const QColor ground = QColor::fromRgba(list.pixel(list.width() - 6, 8));
                // Fully opaque, so nothing of the page can shine through the list.
                QCOMPARE(ground.alpha(), 255);
                // The list must have the colour of the raised surface, and that colour must differ
                // from the page's own; otherwise the list would match its surface and still not
                // stand out.
                QCOMPARE(ground.rgb(), combo->palette().color(QPalette::Button).rgb());
                const QColor page = combo->palette().color(QPalette::Window);
                QVERIFY2(ground.rgb() != page.rgb(), qPrintable(name));
                const QPalette items = combo->view()->palette();
                // A difference of luminances, not a ratio: text at 0.9 on a ground at 0.2 gives
                // 0.7 and passes, while 0.5 on 0.2 gives 0.3 and fails.
                const double contrast = std::abs(colors::relativeLuminance(items.color(QPalette::HighlightedText)) -
                                                 colors::relativeLuminance(items.color(QPalette::Highlight)));
                QVERIFY2(contrast > 0.4, qPrintable(name));
            };
            check(QStringLiteral("workspace-list"), panel->workspaceField());
            // Holds the pending question while its dialog is examined; nobody answers it. Declared
            // after window, it is destroyed before it.
            Task<std::optional<QList<IdentityApplication>>> asking = identityAccessChoice(&window.window, employees[1]);
            auto *dialog = window.overlay<KavelinIdentityAccessDialog>();
            QVERIFY(dialog);
            int lists = 0;
            for (QComboBox *combo : dialog->findChildren<QComboBox *>()) {
                // Combo boxes that the dialog does not show at the moment are skipped, as their
                // lists could not be opened.
                if (!combo->isVisibleTo(dialog)) continue;
                // Drops the first three parts of the object name between dashes, so "a-b-c-role"
                // gives "role" for the file name.
                check(QStringLiteral("access-") + combo->objectName().section(QLatin1Char('-'), 3), combo);
                ++lists;
            }
            // Role and visibility. Without this count, a dialog that showed no combo box would
            // pass with nothing checked.
            QCOMPARE(lists, 2);
        }
    }

    void rendersInEveryLook() {
        const QString dir = QDir::temp().filePath(QStringLiteral("kavelin-renders/identity"));
        QVERIFY(QDir().mkpath(dir));
        for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            // The number of the look, where the test above puts its name into the file names.
            const QString look = QString::number(int(mode));
            // Made anew for each look: accepting the invitation further down uses it up, and the
            // agent is signed out by then.
            IdentityFixture fx;
            auto *directory = new KavelinIdentityEmployeesPanel(KavelinIdentityWrites());
            // The callback brings the screen to the state to be drawn. Only the writing of the
            // picture is checked, so its waits drop their results and no pixels are compared.
            QVERIFY(offscreen_render::renderToPng(directory, QSize(1000, 1100), mode, dir + "/directory-" + look + ".png",
                                                  [&](QWidget *) {
                                                      spinUntil([&]() { return directory->view() == KavelinIdentityEmployeesPanel::View::workspaces; });
                                                      directory->select(yaounde);
                                                      spinUntil([&]() { return directory->directory()->view() == KavelinIdentityDirectoryPanel::View::loaded; });
                                                  }));
            QVERIFY(offscreen_render::renderToPng(new KavelinIdentityEmployeesPanel(KavelinIdentityWrites()), QSize(700, 500), mode,
                                                  dir + "/access-dialog-" + look + ".png", [&](QWidget *window) {
                                                      const auto employees = await(fx.repository().employees(yaounde));
                                                      Task<std::optional<QList<IdentityApplication>>> asking = identityAccessChoice(window, employees[1]);
                                                      Q_UNUSED(asking);
                                                  }));
            // The dialog is the subject here, so an empty widget is enough underneath.
            QVERIFY(offscreen_render::renderToPng(new QWidget, QSize(600, 320), mode, dir + "/revocation-dialog-" + look + ".png",
                                                  [&](QWidget *window) {
                                                      Task<std::optional<QString>> asking = identityRevocationReason(window);
                                                      Q_UNUSED(asking);
                                                  }));
            await(fx.auth().signOut());
            // From here on the pictures show the invitee's side, so the account has to change
            // before the accept panels are built.
            await(fx.auth().signInWithPassword(fx.refusedEmail, fx.password));
            auto *accept = new KavelinIdentityAcceptPanel(QString::fromLatin1(standin::seed_identity::kRefusedInvitation), KavelinIdentityWrites());
            QVERIFY(offscreen_render::renderToPng(accept, QSize(800, 520), mode, dir + "/accept-" + look + ".png", [&](QWidget *) {
                spinUntil([&]() { return accept->view() == KavelinIdentityAcceptPanel::View::loaded; });
            }));
            // A second panel for the same invitation. The first was only read, so the invitation
            // is still pending and can be accepted here.
            auto *accepted = new KavelinIdentityAcceptPanel(QString::fromLatin1(standin::seed_identity::kRefusedInvitation), KavelinIdentityWrites());
            QVERIFY(offscreen_render::renderToPng(accepted, QSize(800, 360), mode, dir + "/accepted-" + look + ".png", [&](QWidget *) {
                spinUntil([&]() { return accepted->view() == KavelinIdentityAcceptPanel::View::loaded; });
                accepted->nameField()->setText(QStringLiteral("Rachel Abena"));
                await(accepted->accept());
            }));
            auto *page = new KavelinIdentitySessionPage(KavelinBootstrapResult::supabaseReady(), QStringLiteral("Accepter une invitation"),
                                                        [](const KavelinIdentityRepository &) { return new QWidget; });
            // The panel is an empty widget, so the picture shows what the page itself draws around
            // a verified account.
            QVERIFY(offscreen_render::renderToPng(page, QSize(900, 600), mode, dir + "/session-" + look + ".png", [&](QWidget *) {
                spinUntil([&]() { return page->view() == KavelinIdentitySessionPage::View::verified; });
            }));
            await(fx.auth().signOut());
            // Built after the sign-out, so the page has no identity to wait for and the picture
            // needs no callback.
            auto *signIn = new KavelinIdentitySessionPage(KavelinBootstrapResult::supabaseReady(), QStringLiteral("Accepter une invitation"),
                                                          [](const KavelinIdentityRepository &) { return new QWidget; });
            QVERIFY(offscreen_render::renderToPng(signIn, QSize(900, 700), mode, dir + "/sign-in-" + look + ".png"));
        }
    }
};

KAVELIN_TEST(IdentityScreensTest)
#include "identity_screens_test.moc"
