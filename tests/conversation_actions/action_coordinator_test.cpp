#include "../inbox_screen/inbox_screen_fixture.h"
#include "support/test_registry.h"

#include "inbox_screen/kavelin_mature_action_coordinator.h"
#include "inbox_screen/kavelin_mature_inbox_coordinator.h"
#include "inbox_screen/kavelin_mature_mutation_state.h"
#include "standin/rpc/conversation_action_rpcs.h"
#include "workspace_actions/kavelin_workspace_actions_service.h"

#include <QTest>
#include <QWidget>

namespace actioncoordinatortest {

// requestCount() is asked with the full path, while onFunction() and onRpc() take the bare name,
// so a renamed endpoint has to be changed in both forms.
const QString kFunctionPath = QStringLiteral("/functions/v1/kavelin-workspace-actions");
const QString kFinishPath = QStringLiteral("/rest/v1/rpc/kavelin_workspace_finish_v1");
const QString kUnreadPath = QStringLiteral("/rest/v1/rpc/kavelin_workspace_conversation_unread_set_v1");

// Pads the index to twelve decimal digits: uuidOf(2) ends in 000000000002. The screen holds 1 to
// 3, which leaves uuidOf(9) free as a well-formed id that is not loaded.
QString uuidOf(int index) { return QStringLiteral("0c0c0c0c-0000-4000-8000-%1").arg(index, 12, 10, QLatin1Char('0')); }

// Three rows keep a neighbour on both sides of row 2, so a restore that put it back at an end of
// the list would show.
Json actionRows() {
    Json rows = Json::array();
    for (int i = 1; i <= 3; ++i) {
        Json row = screenConversation(i, i);
        row["id"] = uuidOf(i).toStdString();
        // Starting from zero makes the optimistic mark visible as 0 to 1, and a restore visible as
        // the return to 0.
        row["unread_count"] = 0;
        rows.push_back(row);
    }
    return rows;
}

// A screen over the stand-in with the workspace actions, an admin agent and scripted prompts.
struct ActionScreen {
    // Declared first and so destroyed last: the transport and the coordinator below hold raw
    // pointers to the client, clock and controller in here.
    InboxScreenStandin fx;
    std::shared_ptr<KavelinWorkspaceActionsService> service;
    std::unique_ptr<KavelinMatureActionCoordinator> actions;
    std::unique_ptr<QWidget> context;
    QStringList notices;
    QStringList confirmations;
    // Read when the prompt runs, not when it is installed, so a test can still change it after
    // start().
    bool confirmAnswer = true;

    bool start() {
        if (!fx.start(actionRows())) return false;
        standin::installConversationActionRpcs(*fx.server);
        // Taken before setTable() replaces the agents, so that the admin row written next belongs
        // to the same user as the row it replaces.
        const QString user = json::string(fx.server->tableRows(QStringLiteral("agents"), kScreenChat)[0]["user_id"]);
        fx.server->setTable(QStringLiteral("agents"),
                            Json::array({Json{{"id", "0a0a0a0a-0000-4000-8000-000000000001"},
                                              {"user_id", user},
                                              {"workspace_id", kScreenWorkspace},
                                              {"role", "admin"},
                                              {"display_name", "Awa"}}}),
                            kScreenChat);
        // Set before the controller loads for the first time; the size check at the end counts on
        // no row being dropped for its date.
        fx.filters->setDateFilter(QStringLiteral("all"));
        KavelinMatureWorkspaceController::Inputs inputs;
        inputs.live = false;
        fx.makeController(std::move(inputs));
        await(fx.controller->initialize());
        service = std::make_shared<KavelinWorkspaceActionsService>(
            std::make_shared<KavelinWorkspaceActionTransport>(fx.client.get(), fx.clock.get()));
        context = std::make_unique<QWidget>();
        KavelinMatureActionCoordinator::Inputs in;
        in.controller = fx.controller.get();
        in.service = service;
        // Both prompts capture this, so an ActionScreen has to stay where it is once start() has
        // run.
        in.prompts.notify = [this](const QWidget *, QString message) { notices << message; };
        // A coroutine lambda reaches its captures through the lambda object, which therefore has
        // to outlive the task; it is moved into the coordinator with the other inputs. It answers
        // without suspending, so an action gets past its dialog within the call that started it.
        in.prompts.confirm = [this](QWidget *, QString title, QString, QString) -> Task<bool> {
            confirmations << title;
            co_return confirmAnswer;
        };
        actions = std::make_unique<KavelinMatureActionCoordinator>(std::move(in));
        return fx.controller->items.size() == 3;
    }

    // Returns a copy, found by id and not by position. A row taken before an action keeps its old
    // values, while a new call shows the current state.
    KavelinWorkspaceInboxItem row(int index) const {
        for (const KavelinWorkspaceInboxItem &item : fx.controller->items)
            if (item.conversation->id == uuidOf(index)) return item;
        // listed() recognises a missing row by the empty id of this default item, so a default
        // item must go on carrying a conversation that can be read.
        return {};
    }
    bool listed(int index) const { return !row(index).conversation->id.isEmpty(); }
    // Reads the server's table and not the screen, which separates what was stored from what is
    // merely displayed. A row that is not there gives a null Json.
    Json backendRow(int index) const {
        for (const Json &r : fx.server->tableRows(QStringLiteral("conversations"), kScreenChat))
            if (json::string(r["id"]) == uuidOf(index)) return r;
        return Json();
    }
    // Needs a started server. All three routes answer with a 500, so a test need not know which
    // one its action takes.
    void refuseActions() {
        const auto refuse = [](const standin::Request &) {
            return standin::Response::postgrestError(500, QStringLiteral("XX000"), QStringLiteral("refused"));
        };
        fx.server->onFunction(QStringLiteral("kavelin-workspace-actions"), refuse);
        fx.server->onRpc(QStringLiteral("kavelin_workspace_conversation_unread_set_v1"), refuse);
        fx.server->onRpc(QStringLiteral("kavelin_workspace_finish_v1"), refuse);
    }
};

// The label dialog's save of the Queue Delay label alone; what it was refused with.
Task<std::optional<QStringList>> saveQueueDelay(QString *seen, QString qdlId, std::function<Task<void>(QStringList)> save) {
    // The refusal reaches the dialog as an exception. If the save went through, *seen would stay
    // empty and the caller's comparison would fail.
    try {
        Task<void> saving = save(QStringList{qdlId});
        co_await std::move(saving);
    } catch (const std::exception &e) {
        *seen = QString::fromUtf8(e.what());
    }
    // The dialog closes without a selection; the outcome has already left through *seen.
    co_return std::nullopt;
}

} // namespace actioncoordinatortest

using namespace actioncoordinatortest;

// Every conversation action changes its row at once (or once the backend agreed), puts it back
// on a refusal, reloads the list and says how it went.
class ActionCoordinatorTest final : public QObject {
    Q_OBJECT
private slots:
    // An empty dialog column means that the action must not ask anything. The refused rows share
    // one notice whatever the action was.
    void actionsAgainstTheStandin_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("dialog");
        QTest::newRow("unread") << "unread" << false << "Conversation marquée non lue." << "";
        QTest::newRow("unread refused") << "unread" << true << action_texts::failed << "";
        QTest::newRow("archive") << "archive" << false << "Conversation archivée." << "Archiver la conversation ?";
        QTest::newRow("archive refused") << "archive" << true << action_texts::failed << "Archiver la conversation ?";
        QTest::newRow("blacklist") << "blacklist" << false << "Numéro ajouté à la liste noire." << "Ajouter à la liste noire ?";
        QTest::newRow("block refused") << "block" << true << action_texts::failed << "Bloquer ce numéro WhatsApp ?";
        QTest::newRow("finish") << "finish" << false << "Conversation terminée." << "";
        QTest::newRow("delete") << "delete" << false << "Conversation supprimée." << "Supprimer la conversation ?";
    }
    void actionsAgainstTheStandin() {
        QFETCH(QString, action);
        QFETCH(bool, refused);
        QFETCH(QString, notice);
        QFETCH(QString, dialog);
        ActionScreen s;
        QVERIFY(s.start());
        if (refused) s.refuseActions();
        // A snapshot from before the action: the optimistic change replaces the row in the list,
        // not this copy.
        const KavelinWorkspaceInboxItem item = s.row(2);
        QPointer<QWidget> where = s.context.get();
        // A plain lambda handing on the coordinator's task, not a coroutine of its own. An action
        // name without a branch falls through to the delete, so a new data row needs its line
        // here.
        const auto begin = [&]() -> Task<void> {
            if (action == QLatin1String("unread")) return s.actions->setUnread(where, item, true);
            if (action == QLatin1String("archive")) return s.actions->archive(where, item);
            if (action == QLatin1String("blacklist")) return s.actions->blacklist(where, item);
            if (action == QLatin1String("block")) return s.actions->block(where, item);
            if (action == QLatin1String("finish")) return s.actions->finishDirectly(where, item);
            return s.actions->deleteRequest(where, item);
        };
        // The counters follow a load a little later.
        QVERIFY(spinUntil([&]() { return s.fx.controller->counts.total == 3; }));
        // The call runs the action up to its first suspension, and the event loop does not turn
        // before the checks below. What they see is therefore the optimistic state and not the
        // server's answer.
        Task<void> running = begin();
        // The optimistic change is there before the backend answered.
        if (action == QLatin1String("unread")) QCOMPARE(s.row(2).conversation->unreadCount, 1);
        // This holds for the refused archive too: its row leaves the list first and comes back
        // when the refusal arrives.
        if (action == QLatin1String("archive") || action == QLatin1String("finish") || action == QLatin1String("blacklist"))
            QVERIFY(!s.listed(2)); // it no longer matches "open"
        await(std::move(running));
        // Comparing the whole list also catches a second notice, for instance a success announced
        // after a failure.
        QCOMPARE(s.notices, QStringList{notice});
        QCOMPARE(s.confirmations, dialog.isEmpty() ? QStringList() : QStringList{dialog});
        // Checked for successes and refusals alike: whichever way the action ends, the mutation it
        // opened has to be closed again.
        QCOMPARE(s.fx.controller->coordinator().mutationDepth, 0);
        if (refused) {
            // Back where it was, as it was.
            QVERIFY(s.listed(2));
            // Row 2 was the middle one, so index 1 proves that its position is restored and not
            // just its presence.
            QCOMPARE(s.fx.controller->items[1].conversation->id, uuidOf(2));
            QCOMPARE(s.row(2).conversation->unreadCount, 0);
            QVERIFY(!s.row(2).conversation->isBlocked);
            return;
        }
        // Read after the await, when the server has handled the request.
        const Json backend = s.backendRow(2);
        if (action == QLatin1String("unread")) QCOMPARE(backend["unread_count"].get<qint64>(), 1);
        // Both actions end in the same stored state, the archived flag, and differ in the dialog
        // and the notice.
        if (action == QLatin1String("archive") || action == QLatin1String("finish")) {
            QVERIFY(backend["archived"].get<bool>());
            // The next read of the "open" list agrees: the row does not come back.
            await(s.fx.controller->load(true, KavelinMatureWorkspaceController::LoadOptions{.reconcileLoaded = true}));
            QVERIFY(!s.listed(2));
        }
        // The count goes from 3 to 2. It is polled because the counters are refreshed after the
        // load and not as part of it.
        if (action == QLatin1String("delete")) {
            // Dismissed at once, and neither the next read of the list nor the counters bring it back.
            QVERIFY(!s.listed(2));
            await(s.fx.controller->load(true, KavelinMatureWorkspaceController::LoadOptions{.reconcileLoaded = true}));
            QVERIFY(!s.listed(2));
            QVERIFY(spinUntil([&]() { return s.fx.controller->counts.total == 2; }));
        }
    }

    // The screen's list is changed where it lies: 12,000 loaded rows are never copied for one
    // row's optimistic change or its restore.
    void changeAndRestoreStayInPlace() {
        // Two halves: first a real action on the controller's own list, then the two helpers on a
        // separate list, where each step can be checked alone.
        ActionScreen s;
        QVERIFY(s.start());
        QList<KavelinWorkspaceInboxItem> &items = s.fx.controller->items;
        // The buffer's address stands for the list's identity: a detach or a reallocation would
        // move the rows and change it.
        const KavelinWorkspaceInboxItem *storage = std::as_const(items).constData();
        Task<void> running = s.actions->setUnread(s.context.get(), s.row(2), true);
        QCOMPARE(s.row(2).conversation->unreadCount, 1);
        QCOMPARE(std::as_const(items).constData(), storage);
        // The action has to finish before the list is copied, or its reload could still change the
        // rows.
        await(std::move(running));

        QList<KavelinWorkspaceInboxItem> rows = items;
        // Copying a QList shares its buffer until the first write. Detaching now gives rows its
        // own buffer, so a later change of address can come from nothing but the helpers.
        rows.detach();
        const KavelinWorkspaceInboxItem *own = std::as_const(rows).constData();
        const KavelinWorkspaceInboxItem before = std::as_const(rows)[2];
        // Builds a changed copy and leaves its argument alone, which is why the untouched item can
        // still be returned for the restore.
        const KavelinMatureConversationChange archive = [](const KavelinWorkspaceConversation &c) {
            return c.copyWith([](KavelinWorkspaceConversationFields &f) { f.isArchived = true; });
        };
        // The result does two jobs: it says whether the id was found, and it holds the item that a
        // later restore needs.
        const std::optional<KavelinWorkspaceInboxItem> previous =
            updateKavelinMatureConversation(rows, before.conversation->id, archive);
        QVERIFY(previous && *previous == before);
        QVERIFY(std::as_const(rows)[2].conversation->isArchived);
        QVERIFY(restoreKavelinMatureConversation(rows, *previous));
        QVERIFY(std::as_const(rows)[2] == before);
        // The same address after one change and one restore: both wrote into the existing slot.
        QCOMPARE(std::as_const(rows).constData(), own);
        // An id not loaded changes nothing.
        QVERIFY(!updateKavelinMatureConversation(rows, uuidOf(9), archive));
        // Equal to a loaded row in everything but its id, so a restore that matched on anything
        // else would wrongly accept it.
        KavelinWorkspaceInboxItem stranger = before;
        stranger = stranger.copyWith(stranger.conversation.copyWith([](KavelinWorkspaceConversationFields &f) {
            f.id = QStringLiteral("0c0c0c0c-0000-4000-8000-000000000009");
        }));
        QVERIFY(!restoreKavelinMatureConversation(rows, stranger));
        // A restore of an unknown row must not append it either.
        QCOMPARE(rows.size(), 3);
    }

    void cancelledOrForeignCallsNothing() {
        ActionScreen s;
        QVERIFY(s.start());
        s.confirmAnswer = false;
        // Counted beforehand and compared as a difference, so requests made during start() do not
        // matter.
        const int before = s.fx.requestCount(kFunctionPath);
        await(s.actions->blacklist(s.context.get(), s.row(1)));
        // The dialog did appear once, so it is the answer that stopped the action and not an
        // earlier check.
        QCOMPARE(s.confirmations.size(), 1);
        QCOMPARE(s.fx.requestCount(kFunctionPath), before);
        QVERIFY(!s.row(1).conversation->isBlacklisted);
        QVERIFY(s.notices.isEmpty());
        // A row of another workspace: the notice, no dialog.
        const KavelinWorkspaceInboxItem foreign = s.row(1).copyWith(s.row(1).conversation.copyWith(
            [](KavelinWorkspaceConversationFields &f) { f.confidentialProjection.workspaceMatches = false; }));
        await(s.actions->block(s.context.get(), foreign));
        // Still the one confirmation from the blacklist: the workspace check comes before the
        // question.
        QCOMPARE(s.confirmations.size(), 1);
        QCOMPARE(s.notices, QStringList{action_texts::foreign});
        QCOMPARE(s.fx.requestCount(kFunctionPath), before);
    }

    void twoActionsNeverOverlap() {
        ActionScreen s;
        QVERIFY(s.start());
        // Filled by reference from the server's handler, so both tasks are awaited before it goes
        // out of scope.
        QList<int> depths;
        KavelinMatureWorkspaceController *controller = s.fx.controller.get();
        standin::StandinServer *server = s.fx.server.get();
        // Each call sees exactly one open mutation: the second waited for the first to end.
        s.fx.server->onRpc(QStringLiteral("kavelin_workspace_conversation_unread_set_v1"),
                           [&depths, controller](const standin::Request &) {
                               depths << controller->coordinator().mutationDepth;
                               return standin::Response::json(Json{{"ok", true}});
                           });
        Q_UNUSED(server);
        Task<void> first = s.actions->setUnread(s.context.get(), s.row(1), true);
        // Started while the first is still pending and on a different row, which shows that the
        // wait is not limited to actions on the same conversation.
        Task<void> second = s.actions->setUnread(s.context.get(), s.row(3), true);
        await(std::move(first));
        await(std::move(second));
        // Overlapping actions would have let a call see a depth of 2.
        QCOMPARE(depths, (QList<int>{1, 1}));
        QCOMPARE(s.notices.size(), 2);
    }

    void doneTwiceSendsOneFinish() {
        ActionScreen s;
        QVERIFY(s.start());
        QPointer<KavelinMatureWorkspaceController> controller = s.fx.controller.get();
        Task<void> first = finishKavelinMatureConversation(controller, uuidOf(1), kScreenWs, s.service);
        // The same conversation again, before the first finish has been answered.
        Task<void> second = finishKavelinMatureConversation(controller, uuidOf(1), kScreenWs, s.service);
        // The second is awaited first: it has to complete without anyone waiting on the first
        // task.
        await(std::move(second));
        await(std::move(first));
        // Both tasks ended without an exception, yet a single request went out.
        QCOMPARE(s.fx.requestCount(kFinishPath), 1);
        QVERIFY(s.backendRow(1)["archived"].get<bool>());
        // Not loaded: refused without a call.
        bool refused = false;
        try {
            await(finishKavelinMatureConversation(controller, uuidOf(9), kScreenWs, s.service));
        } catch (const std::exception &error) {
            // Compares the exact code, so any other exception leaves refused false and the test
            // fails.
            refused = QString::fromUtf8(error.what()) == QLatin1String("KAVELIN_COMPLETION_CONVERSATION_INVALID");
        }
        QVERIFY(refused);
        QCOMPARE(s.fx.requestCount(kFinishPath), 1);
    }

    void unconfirmedFinishRestoresTheRow() {
        ActionScreen s;
        QVERIFY(s.start());
        // The reply is a success with ok set, and the contract version alone is wrong. That must
        // count as unconfirmed, not as done.
        s.fx.server->onRpc(QStringLiteral("kavelin_workspace_finish_v1"), [](const standin::Request &) {
            return standin::Response::json(Json{{"ok", true}, {"contract_version", "other"}});
        });
        QString code;
        try {
            await(finishKavelinMatureConversation(s.fx.controller.get(), uuidOf(2), kScreenWs, s.service));
        } catch (const std::exception &error) {
            code = QString::fromUtf8(error.what());
        }
        QCOMPARE(code, QStringLiteral("KAVELIN_COMPLETION_NOT_CONFIRMED"));
        // The finish had taken the row out of the open list, so being listed again and not
        // archived shows the undo.
        QVERIFY(s.listed(2));
        QVERIFY(!s.row(2).conversation->isArchived);
        QCOMPARE(s.fx.controller->coordinator().mutationDepth, 0);
    }

    void queueDelayLabelIsRefused() {
        ActionScreen s;
        QVERIFY(s.start());
        KavelinWorkspaceLabel qdl;
        qdl.id = QStringLiteral("9c0a7e10-0000-4000-8000-00000000c001");
        qdl.name = QStringLiteral("Queue Delay");
        qdl.source = QStringLiteral("kavelin");
        // Put among the controller's labels so that the id handed to the save belongs to a label
        // the screen knows.
        s.fx.controller->labels = {qdl};
        QString error;
        KavelinMatureActionCoordinator::Inputs in;
        in.controller = s.fx.controller.get();
        in.service = s.service;
        // The prompts capture plain pointers by value; the strings and lists behind them live
        // until the awaited task is over.
        QStringList *notices = &s.notices;
        in.prompts.notify = [notices](const QWidget *, QString message) { *notices << message; };
        QString *seen = &error;
        const QString qdlId = qdl.id;
        // Not a coroutine itself: it passes its captures by value to saveQueueDelay(), whose frame
        // keeps its own copies across suspensions.
        in.prompts.editLabels = [seen, qdlId](QWidget *, QList<KavelinWorkspaceLabel>, QStringList,
                                              std::function<Task<void>(QStringList)> save,
                                              std::function<Task<std::optional<KavelinWorkspaceLabel>>(QWidget *)>) {
            return saveQueueDelay(seen, qdlId, std::move(save));
        };
        // Replaces the coordinator from start(), which was given no label dialog. The controller
        // and the service stay the same.
        s.actions = std::make_unique<KavelinMatureActionCoordinator>(std::move(in));
        const int before = s.fx.requestCount(kFunctionPath);
        await(s.actions->setLabels(s.context.get(), s.row(1)));
        QCOMPARE(error, action_texts::queueDelayLabel);
        // The label is refused on the client, before a request is built.
        QCOMPARE(s.fx.requestCount(kFunctionPath), before);
    }
};

// The test class is declared in a .cpp file, so its moc output has to be included below, after the
// class is complete.
KAVELIN_TEST(ActionCoordinatorTest)
#include "action_coordinator_test.moc"
