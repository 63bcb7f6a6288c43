#include "chat_page_standin.h"
#include "support/test_registry.h"

#include "access_records/kavelin_access_context.h"
#include "chat_page/chat_next_actionable.h"
#include "popups/kavelin_conversation_popup_lease.h"
#include "assignment_widgets/support_guard_blocker.h"
#include "app_services/current_route_service.h"
#include "navigation/kavelin_app_navigation.h"
#include "shell_gate/kavelin_access_bridge.h"
#include "product/kavelin_route_map.h"
#include "ui/motion.h"
#include "ui/navigator.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::access;
using namespace kavelin::message;
using namespace kavelin::navigation;
using namespace kavelin::services;
using namespace kavelin::ui;
using kavelin::shell::KavelinGatedPageInputs;
using kavelin::shell::KavelinRouteMap;

namespace {

// The program's window: a navigator whose chat page route builds the page of the row it is
// pushed with, as the route table does.
struct ProgramWindow {
    QWidget window;
    Navigator *navigator = nullptr;
    QList<SupportGuardConversationRow> opened;

    explicit ProgramWindow(ChatPageStandin &fx) {
        window.resize(1000, 700);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator;
        layout->addWidget(navigator);
        navigator->setUnknownRoute([this, &fx](const RouteSettings &route) -> QWidget * {
            // The first page holds the workspace's conversation popups, as the inbox does.
            if (route.name != QLatin1String(SupportGuardBlocker::chatPageRoute)) {
                auto *inbox = new QWidget;
                auto *column = new QVBoxLayout(inbox);
                column->addWidget(new KavelinConversationPopupHost(new QWidget, QString::fromLatin1(kPageWorkspace)));
                return inbox;
            }
            const auto row = SupportGuardBlocker::rowOfChatPageArguments(route.arguments);
            if (!row) return new QWidget;
            opened.append(*row);
            return new ChatPage(ChatPageArguments::fromRow(*row), fx.deps());
        });
        navigator->addObserver(&CurrentRouteService::instance().observer());
        KavelinNotificationNavigation::instance().attach(navigator, nullptr);
        window.show();
        auto root = navigator->pushNamed(QStringLiteral("/"));
    }
    ~ProgramWindow() {
        KavelinNotificationNavigation::instance().attach(nullptr, nullptr);
        delete navigator; // the pages go; the route service forgets them
        SupportGuardBlocker::releaseNavigationLock();
    }
};

inline constexpr const char *kOtherWorkspace = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b";

// The gate's inputs for an actor of the page's workspace and of another one, with the one named
// selected (none: nothing strictly selected) and the owner of those in `owned`.
KavelinGatedPageInputs gatedInputs(const QString &selected, const QStringList &owned) {
    auto context = std::make_shared<KavelinAccessContext>();
    context->fromServer = context->ok = context->allowed = true;
    for (const char *id : {kPageWorkspace, kOtherWorkspace}) {
        KavelinWorkspaceContext workspace;
        workspace.workspaceId = QString::fromLatin1(id);
        workspace.workspaceName = QStringLiteral("Espace %1").arg(QString::fromLatin1(id).left(4));
        workspace.isOwner = owned.contains(workspace.workspaceId);
        workspace.role = workspace.isOwner ? QStringLiteral("owner") : QStringLiteral("agent");
        context->workspaces.append(workspace);
    }
    if (!selected.isEmpty()) context->selectedWorkspaceId = selected;
    KavelinGatedPageInputs inputs;
    if (const auto strict = context->selectedWorkspaceStrict()) inputs.selectedWorkspaceId = strict->workspaceId;
    inputs.context = std::move(context);
    return inputs;
}

QStringList labelTexts(const QWidget *root) {
    QStringList texts;
    for (const QLabel *label : root->findChildren<QLabel *>()) texts.append(label->text());
    return texts;
}

} // namespace

class ChatPageOpenTest final : public QObject {
    Q_OBJECT
private:
    ChatPageStandin _fx;

private slots:
    void init() {
        motion::setInstant(true);
        QVERIFY(_fx.start());
    }
    void cleanup() { QVERIFY(_fx.stop()); }

    // The blocker reads the row, pushes the page under its lock and answers once the page is
    // closed; a second request for the same conversation opens no second page.
    void theBlockerOpensTheChatPageOnce() {
        _fx.seedMessages(4);
        ProgramWindow w(_fx);
        std::optional<bool> first;
        auto opening = [](std::optional<bool> &out, supabase::SupabaseClient *client) -> Task<void> {
            out = co_await SupportGuardBlocker::openConversation(QStringLiteral(" ") + QString::fromLatin1(kPageConversation),
                                                                  std::nullopt, client);
        }(first, _fx.client.get());
        QVERIFY(spinUntil([&] { return w.navigator->depth() == 2; }));
        QCOMPARE(w.opened.size(), 1);
        QCOMPARE(w.opened.first().channel, QStringLiteral("whatsapp"));
        // The row names the conversation's own workspace, which the page is opened under.
        QCOMPARE(w.opened.first().workspaceId, QString::fromLatin1(kPageWorkspace));
        QVERIFY(SupportGuardBlocker::isNavigationInProgressFor(QString::fromLatin1(kPageConversation)));
        auto *page = qobject_cast<ChatPage *>(w.navigator->currentPage());
        QVERIFY(page);
        QCOMPARE(page->viewModel().conversationId, QString::fromLatin1(kPageConversation));
        // Shown already: answered true at once, nothing pushed.
        QCOMPARE(await(SupportGuardBlocker::openConversation(QString::fromLatin1(kPageConversation), std::nullopt,
                                                             _fx.client.get())),
                 true);
        QCOMPARE(w.navigator->depth(), 2);
        QVERIFY(!first);
        w.navigator->pop();
        QVERIFY(spinUntil([&] { return first.has_value(); }));
        QCOMPARE(*first, true);
        QVERIFY(!SupportGuardBlocker::isNavigationInProgressFor(QString::fromLatin1(kPageConversation)));
    }

    // The page holds a conversation popup lease of its own: the windows its bubbles open (the
    // person detection) may show while it is in front, and not once it is covered.
    void thePageHoldsAPopupLease() {
        _fx.seedMessages(2);
        ProgramWindow w(_fx);
        w.navigator->addObserver(&CurrentRouteService::instance().observer());
        auto opening = SupportGuardBlocker::openConversation(QString::fromLatin1(kPageConversation), std::nullopt,
                                                             _fx.client.get());
        QVERIFY(spinUntil([&] { return w.navigator->depth() == 2; }));
        auto *page = qobject_cast<ChatPage *>(w.navigator->currentPage());
        QVERIFY(page);
        QPointer<QWidget> list = page->findChild<QWidget *>(QStringLiteral("chat_page_message_list"));
        QVERIFY(list);
        QVERIFY(spinUntil([&] { return KavelinConversationPopupScope::allows(list); }));
        auto covering = w.navigator->pushNamed(QStringLiteral("/autre"));
        QVERIFY(spinUntil([&] { return !KavelinConversationPopupScope::allows(list); }));
        w.navigator->pop();
        w.navigator->pop();
        QVERIFY(spinUntil([&] { return w.navigator->depth() == 1; }));
    }

    // Refusals: a blank id, no navigator, no row.
    void theBlockerRefusesWhatItCannotOpen() {
        QCOMPARE(await(SupportGuardBlocker::openConversation(QStringLiteral("  "))), false);
        QCOMPARE(await(SupportGuardBlocker::openConversation(QString::fromLatin1(kPageConversation), std::nullopt,
                                                             _fx.client.get())),
                 false); // no navigator
        QVERIFY(!SupportGuardBlocker::isNavigationInProgressFor(QString::fromLatin1(kPageConversation)));
        ProgramWindow w(_fx);
        QCOMPARE(await(SupportGuardBlocker::openConversation(QStringLiteral("inconnue"), std::nullopt, _fx.client.get())),
                 false);
        QCOMPARE(w.navigator->depth(), 1);
        QVERIFY(!SupportGuardBlocker::isNavigationInProgressFor(QStringLiteral("inconnue")));
    }

    // A conversation the backend hands over belongs to a workspace the gate could not select:
    // the route says so in French and shows nothing of it.
    void aConversationOfAnotherWorkspaceIsNotShown_data() {
        QTest::addColumn<QString>("selected");
        QTest::newRow("another workspace selected") << QString::fromLatin1(kOtherWorkspace);
        QTest::newRow("no workspace selected") << QString();
    }
    void aConversationOfAnotherWorkspaceIsNotShown() {
        QFETCH(QString, selected);
        SupportGuardConversationRow row;
        row.id = QString::fromLatin1(kPageConversation);
        row.workspaceId = QString::fromLatin1(kPageWorkspace);
        row.channel = QStringLiteral("whatsapp");
        std::unique_ptr<QWidget> page(KavelinRouteMap::chatPageFor(row, gatedInputs(selected, {})));
        QVERIFY(page);
        QVERIFY(!qobject_cast<ChatPage *>(page.get()));
        QVERIFY(!page->findChild<ChatPage *>());
        const QStringList texts = labelTexts(page.get());
        QVERIFY2(texts.contains(QStringLiteral("Conversation d’un autre espace : indisponible dans Kavelin Workspace")),
                 qPrintable(texts.join(QLatin1Char('|'))));
        QVERIFY(texts.contains(QStringLiteral("Cette conversation appartient à un espace de travail que vous ne pouvez "
                                              "pas ouvrir ici : elle n’est pas affichée.")));
    }

    // Only the owner of the selected workspace asks for the owner's rights; an owner of another
    // workspace writes here as an agent, so writing takes an unassigned conversation for them.
    void theSelectedWorkspaceDecidesTheOwner_data() {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QStringList>("owned");
        QTest::addColumn<bool>("mayBeOwner");
        const QString page = QString::fromLatin1(kPageWorkspace);
        const QString other = QString::fromLatin1(kOtherWorkspace);
        QTest::newRow("owner of the selected") << page << QStringList{page} << true;
        QTest::newRow("owner of both") << page << QStringList{page, other} << true;
        QTest::newRow("agent here, owner elsewhere") << page << QStringList{other} << false;
        QTest::newRow("agent everywhere") << page << QStringList{} << false;
        QTest::newRow("nothing selected: the backend decides") << QString() << QStringList{other} << true;
    }
    void theSelectedWorkspaceDecidesTheOwner() {
        QFETCH(QString, selected);
        QFETCH(QStringList, owned);
        QFETCH(bool, mayBeOwner);
        QCOMPARE(KavelinRouteMap::chatPageMayBeOwner(gatedInputs(selected, owned)), mayBeOwner);
    }

    // The route's arguments carry the row whole.
    void theRowTravelsWithTheRoute() {
        SupportGuardConversationRow row;
        row.id = QStringLiteral("c-1");
        row.channel = QStringLiteral("whatsapp");
        row.isBlocked = true;
        row.blockedReason = QStringLiteral("spam");
        row.partner.name = QStringLiteral("Awa");
        row.assignment.conversationId = QStringLiteral("c-1");
        row.assignment.assigneeId = QStringLiteral("ag1");
        const auto back = SupportGuardBlocker::rowOfChatPageArguments(SupportGuardBlocker::chatPageArguments(row));
        QVERIFY(back);
        const ChatPageArguments arguments = ChatPageArguments::fromRow(*back);
        QCOMPARE(arguments.conversationId, QStringLiteral("c-1"));
        QCOMPARE(arguments.blockedReason, std::optional<QString>(QStringLiteral("spam")));
        QCOMPARE(arguments.partner.name, QStringLiteral("Awa"));
        QCOMPARE(arguments.assignment.assigneeId, std::optional<QString>(QStringLiteral("ag1")));
        QVERIFY(!SupportGuardBlocker::rowOfChatPageArguments({}));
    }

    // The oldest-pending dialog offers the blocking conversation and opens its chat page.
    void theOldestPendingDialogOpensTheBlocker() {
        _fx.seedMessages(2);
        ProgramWindow w(_fx);
        SupportGuardConversationRow row;
        row.id = QString::fromLatin1(kPageConversation);
        row.channel = QStringLiteral("whatsapp");
        // The dialog's page opens through the blocker, which reads the row with the app client:
        // the test hands the row in through the route instead. The dialog shows over a screen
        // that holds the conversation popups.
        QVERIFY(spinUntil([] { return KavelinConversationPopupRegistry::instance().activeLease() != nullptr; }));
        SupportGuardBlocker blocker;
        bool done = false;
        auto dialog = [](SupportGuardBlocker &blocker, QWidget *context, bool &done) -> Task<void> {
            co_await blocker.showOlderPendingDialog(context, QString::fromLatin1(kPageConversation),
                                                    QStringLiteral("Awa : bonjour"), QStringLiteral("c-newer"));
            done = true;
        }(blocker, w.navigator->currentPage(), done);
        const auto shown = [](const QString &name) -> QWidget * {
            for (QWidget *top : QApplication::topLevelWidgets())
                for (QWidget *found : top->findChildren<QWidget *>(name))
                    if (found->isVisible()) return found;
            return nullptr;
        };
        QAbstractButton *open = nullptr;
        QVERIFY(spinUntil([&] {
            open = qobject_cast<QAbstractButton *>(shown(QStringLiteral("support-older-pending-open")));
            return open != nullptr;
        }));
        QVERIFY(shown(QStringLiteral("support-older-pending-message")));
        // The same request again while it is shown: no second dialog.
        bool again = false;
        auto repeat = [](SupportGuardBlocker &blocker, QWidget *context, bool &again) -> Task<void> {
            co_await blocker.showOlderPendingDialog(context, QString::fromLatin1(kPageConversation), std::nullopt,
                                                    QStringLiteral("c-newer"));
            again = true;
        }(blocker, w.navigator->currentPage(), again);
        QVERIFY(again);
        int buttons = 0;
        for (QWidget *top : QApplication::topLevelWidgets())
            for (QWidget *found : top->findChildren<QWidget *>(QStringLiteral("support-older-pending-open")))
                if (found->isVisible()) ++buttons;
        QCOMPARE(buttons, 1);
        open->click();
        QVERIFY(spinUntil([&] { return done; }));
    }

    // The next pending conversation opened from the page: a refused opening is told in the
    // page's message area; the conversation already shown is not opened again and tells nothing.
    void openingFromThePage_data() {
        QTest::addColumn<bool>("otherPending");
        QTest::addColumn<int>("openings");
        QTest::addColumn<QString>("notice");
        QTest::newRow("refused") << true << 1 << "Navigation vers la conversation indisponible.";
        QTest::newRow("already shown") << false << 0 << "";
    }
    void openingFromThePage() {
        QFETCH(bool, otherPending);
        QFETCH(int, openings);
        QFETCH(QString, notice);
        _fx.seedMessages(2);
        Json rows = _fx.server->tableRows(QStringLiteral("conversations"), QStringLiteral("chat"));
        for (Json &row : rows) row["status"] = "pending";
        if (otherPending)
            rows.push_back(Json{{"id", "c-waiting"}, {"workspace_id", kPageWorkspace}, {"kind", "support"},
                                {"channel", "whatsapp"}, {"status", "pending"},
                                {"last_message_at", "2025-12-01T08:00:00Z"}, {"created_at", "2025-12-01T08:00:00Z"}});
        _fx.server->setTable(QStringLiteral("conversations"), rows, QStringLiteral("chat"));
        // The server names this very conversation as the next one.
        if (!otherPending)
            _fx.server->onRpc(QStringLiteral("support_next_pending_hot_v1"),
                              [](const standin::Request &) { return standin::Response::json(Json(kPageConversation)); },
                              QStringLiteral("chat"));
        QStringList asked;
        ChatPage::Dependencies deps = _fx.deps();
        deps.openConversation = [&asked](QString id) -> Task<bool> {
            asked.append(id);
            co_return false;
        };
        auto page = std::make_unique<ChatPage>(ChatPageStandin::arguments(), deps);
        page->resize(900, 600);
        page->show();
        QVERIFY(spinUntil([&] { return page->view() == ChatPage::View::content; }));
        const bool opened = await(page->nextActionable()->openNextActionable(QString::fromLatin1(kPageConversation), false, false));
        QCOMPARE(asked.size(), openings);
        // Asked for, the opening counts as done whatever became of it.
        QVERIFY(opened);
        if (notice.isEmpty()) {
            QVERIFY(!page->inlineNotice() || page->inlineNotice()->text != QLatin1String("Navigation vers la conversation indisponible."));
        } else {
            QVERIFY(page->inlineNotice());
            QCOMPARE(page->inlineNotice()->text, notice);
        }
        page.reset();
    }
};

KAVELIN_TEST(ChatPageOpenTest)
#include "chat_page_open_test.moc"
