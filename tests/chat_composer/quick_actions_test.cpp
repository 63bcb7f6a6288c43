#include "support/test_registry.h"
#include "support/standin_client.h"

#include "chat_composer/quick_action_fixture.h"

#include "inbox_screen/kavelin_mature_call_handled.h"
#include "inbox_screen/kavelin_mature_composer_actions.h"
#include "inbox_screen/kavelin_mature_quick_action_error.h"
#include "inbox_screen/kavelin_mature_queue_actions.h"
#include "inbox_screen/kavelin_workspace_quick_action_repository.h"
#include "runtime/async/shared_completion.h"
#include "runtime/async/timeout.h"
#include "standin/seed.h"

#include <QSet>

#include <QSignalSpy>
#include <QTest>
#include <deque>

using namespace kavelin::mature_workspace;

namespace quickactionstest {

using Actions = QList<KavelinWorkspaceQuickAction>;

// Turns a captured exception into a short string that a comparison can show on failure. A quick
// action error gives its own code, a time-out gives "timeout" and anything else gives "other", so
// "other" in a test means the error passed through without being turned into a quick action error.
QString errorCode(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const KavelinMatureQuickActionError &e) {
        return e.code();
    } catch (const TimeoutError &) {
        return QStringLiteral("timeout");
    } catch (...) {
        return QStringLiteral("other");
    }
    // Reached only with a null pointer: no failure happened, and the result is the empty string,
    // which equals none of the codes the tests expect.
    return {};
}

// Keeps the order of the list, so one comparison covers both the content and the sorting.
QStringList codesOf(const Actions &actions) {
    QStringList codes;
    for (const KavelinWorkspaceQuickAction &a : actions) codes << a.code();
    return codes;
}

// The default label and shortcut are the ones the notices and dispatch checks rely on: "Proposer
// un appel" begins the expected failure text and "appel" is what the dispatcher receives. Pass
// std::nullopt for an action without a shortcut. The label is read as UTF-8, so it may carry
// accents; the code is read as Latin-1.
KavelinWorkspaceQuickAction action(const char *code, const char *label = "Proposer un appel",
                                   std::optional<QString> shortcut = QStringLiteral("appel")) {
    return KavelinWorkspaceQuickAction(QString::fromLatin1(code), QString::fromUtf8(label), QString::fromLatin1(code), 0,
                                       std::move(shortcut));
}

// The composer actions of one conversation, their notices, snack bars and handlers recorded;
// loads and dispatches held open when asked.
struct ActionsHarness {
    // The recorders below are written by lambdas that capture this harness by pointer, so it must
    // stay where it was created while its actions exist.
    QStringList notices;
    QStringList snackBars;
    bool enabled = true;
    // One entry per load, in the order the loads began: heldLoads[1] is the second load even when
    // it is answered first.
    std::deque<SharedCompletion<Actions>> heldLoads;
    QStringList loadedWorkspaces;
    std::deque<SharedCompletion<bool>> heldDispatches;
    QStringList dispatched;
    // Declared last so that it is destroyed first: the callbacks it holds write into the members
    // above.
    std::unique_ptr<KavelinMatureComposerActions> actions;

    KavelinMatureComposerActionsInputs inputs(KavelinWorkspaceSchemaRpc rpc = {}) {
        KavelinMatureComposerActionsInputs in;
        in.workspaceId = QuickActionStandin::workspace();
        in.conversationId = QuickActionStandin::conversation();
        if (rpc) {
            const KavelinWorkspaceQuickActionRepository repository(rpc);
            // The repository is captured by value because the local one is gone once this function
            // returns.
            in.load = [repository](QString workspaceId) { return repository.load(workspaceId); };
            in.recordCallHandled = [rpc](QString workspaceId, QString conversationId) {
                return recordKavelinMatureCallHandled(rpc, workspaceId, conversationId);
            };
        } else {
            in.load = [this](QString workspaceId) -> Task<Actions> {
                loadedWorkspaces << workspaceId;
                heldLoads.emplace_back();
                // The copy shares its state with the entry in the deque, so completing
                // heldLoads[n] from the test resumes the coroutine waiting here.
                SharedCompletion<Actions> gate = heldLoads.back();
                co_return co_await gate;
            };
        }
        // Read at each call, not copied, so a test can switch the composer off in the middle by
        // setting the field.
        in.enabled = [this]() { return enabled; };
        in.showNotice = [this](QString message) { notices << message; };
        in.services.showSnackBar = [this](QString message, qint64) { snackBars << message; };
        return in;
    }

    // Creating the actions starts the first load at once, for the workspace in the inputs. It also
    // has to come before either register function, as both write to the handlers of the created
    // object.
    void start(KavelinMatureComposerActionsInputs in) { actions = std::make_unique<KavelinMatureComposerActions>(std::move(in)); }

    // The input bar's dispatcher: each shortcut held until the test answers it.
    void registerHeldDispatcher() {
        // The shortcut is noted before the wait, so a test can check what was dispatched while the
        // action is still running.
        actions->handlers().dispatchQuickReply = [this](QString shortcut) -> Task<bool> {
            dispatched << shortcut;
            heldDispatches.emplace_back();
            SharedCompletion<bool> gate = heldDispatches.back();
            co_return co_await gate;
        };
    }
    // Answers at once, for tests that care about the answer and not about the time in between.
    // False stands for a reply that was not sent.
    void registerDispatcher(bool answer) {
        actions->handlers().dispatchQuickReply = [this, answer](QString shortcut) -> Task<bool> {
            dispatched << shortcut;
            co_return answer;
        };
    }
};

} // namespace quickactionstest

using quickactionstest::Actions;
using quickactionstest::ActionsHarness;
using quickactionstest::action;
using quickactionstest::codesOf;
using quickactionstest::errorCode;

// The workspace quick action as read from the server's list.
class QuickActionRecordTest final : public QObject {
    Q_OBJECT
private slots:
    // Each row is a JSON value and the fields expected from it. No row may fail: a missing or
    // unusable field falls back to the empty string, 0 or no shortcut.
    void readsEveryFieldTotally_data() {
        QTest::addColumn<QByteArray>("map");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<qint64>("sortOrder");
        QTest::addColumn<QString>("shortcut"); // "-": none
        QTest::newRow("all fields, trimmed")
            << QByteArray(R"({"code":" call ","tooltip":" Appeler ","icon_code":"call","sort_order":10,"shortcut":" appel "})")
            << "call" << "Appeler" << qint64(10) << "appel";
        QTest::newRow("label when tooltip is missing") << QByteArray(R"({"code":"web","label":"Site"})") << "web" << "Site"
                                                       << qint64(0) << "-";
        // A tooltip that is present but empty still counts as given. The label is used only when
        // the tooltip key is missing, as in the row before.
        QTest::newRow("an empty tooltip wins over the label")
            << QByteArray(R"({"code":"web","tooltip":"","label":"Site"})") << "web" << "" << qint64(0) << "-";
        QTest::newRow("neither tooltip nor label") << QByteArray(R"({"code":"done"})") << "done" << "" << qint64(0) << "-";
        // Text is accepted when it holds an integer after trimming: " 20 " gives 20, while "dix"
        // in the next row gives 0.
        QTest::newRow("sort order as integer text") << QByteArray(R"({"code":"a","sort_order":" 20 "})") << "a" << ""
                                                    << qint64(20) << "-";
        QTest::newRow("sort order not an integer") << QByteArray(R"({"code":"a","sort_order":"dix"})") << "a" << ""
                                                   << qint64(0) << "-";
        // A real number is not cut down to its integer part: 2.5 gives 0, not 2.
        QTest::newRow("sort order real") << QByteArray(R"({"code":"a","sort_order":2.5})") << "a" << "" << qint64(0) << "-";
        QTest::newRow("blank shortcut is none") << QByteArray(R"({"code":"call","shortcut":"   "})") << "call" << ""
                                                << qint64(0) << "-";
        QTest::newRow("numbers as text") << QByteArray(R"({"code":7,"tooltip":12,"shortcut":5})") << "7" << "12"
                                         << qint64(0) << "5";
        // The JSON is valid but is an array, so every field takes its fallback instead of the read
        // failing.
        QTest::newRow("not a map") << QByteArray(R"(["call"])") << "" << "" << qint64(0) << "-";
    }
    void readsEveryFieldTotally() {
        QFETCH(QByteArray, map);
        QFETCH(QString, code);
        QFETCH(QString, tooltip);
        QFETCH(qint64, sortOrder);
        QFETCH(QString, shortcut);
        const auto parsed = json::parse(map);
        QVERIFY(parsed);
        const KavelinWorkspaceQuickAction read = KavelinWorkspaceQuickAction::fromMap(*parsed);
        QCOMPARE(read.code(), code);
        QCOMPARE(read.tooltip(), tooltip);
        QCOMPARE(read.sortOrder(), sortOrder);
        // The missing shortcut is mapped to "-" because the test column is a plain string and
        // could not otherwise tell "none" from "empty".
        QCOMPARE(read.shortcut().value_or(QStringLiteral("-")), shortcut);
        // Writing the record out and reading it again must give an equal one. This also runs on
        // the normalised values, such as a trimmed code or a blank shortcut that became none.
        QCOMPARE(KavelinWorkspaceQuickAction::fromMap(read.toMap()), read);
    }

    void iconsAndLongPressMenus() {
        QCOMPARE(KavelinWorkspaceQuickAction::iconFor(QStringLiteral("pending_payments")), KavelinQuickActionIcon::pendingPayments);
        QCOMPARE(KavelinWorkspaceQuickAction::iconFor(QStringLiteral("mirlak")), KavelinQuickActionIcon::mirlak);
        // Codes are matched with their case: "Call" is not "call" and gets the fallback bolt, as
        // the empty code does.
        QCOMPARE(KavelinWorkspaceQuickAction::iconFor(QStringLiteral("Call")), KavelinQuickActionIcon::bolt);
        QCOMPARE(KavelinWorkspaceQuickAction::iconFor(QString()), KavelinQuickActionIcon::bolt);
        QVERIFY(action("ombrevo").hasLongPressMenu());
        QVERIFY(action("payment_options").hasLongPressMenu());
        QVERIFY(!action("call").hasLongPressMenu());
    }

    // Answers of the list call, each with the codes that must remain, in display order. The parser
    // is given the workspace that was asked for and must reject an answer that does not name it.
    void theListKeepsItsWorkspaceAndOrder_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("codes"); // {"!"}: the scope error
        const QByteArray ws = QByteArray(QuickActionStandin::kWorkspace);
        // The order "x" of "c" counts as 0, so the sort runs over 0, 10, 20 and gives c, a, b. The
        // plain string, the map without a code and the map whose code is only spaces are all left
        // out, without spoiling the rest of the list.
        QTest::newRow("sorted, non-numeric first, codeless and non-maps dropped")
            << QByteArray(R"({"workspace_id":")" + ws +
                          R"(","actions":[{"code":"b","sort_order":20},{"code":"a","sort_order":10},)"
                          R"({"code":"c","sort_order":"x"},"call",{"tooltip":"sans code"},{"code":"  "}]})")
            << QStringList{"c", "a", "b"};
        // Both orders are 0, so only a stable sort keeps y before x.
        QTest::newRow("equal orders keep the server's order")
            << QByteArray(R"({"workspace_id":")" + ws + R"(","actions":[{"code":"y"},{"code":"x"}]})") << QStringList{"y", "x"};
        // Once the workspace matches, an "actions" value of the wrong type, or none at all, is an
        // empty list and not an error.
        QTest::newRow("actions as a map") << QByteArray(R"({"workspace_id":")" + ws + R"(","actions":{"code":"call"}})")
                                          << QStringList{};
        QTest::newRow("actions missing") << QByteArray(R"({"workspace_id":")" + ws + R"("})") << QStringList{};
        QTest::newRow("another workspace, even with actions")
            << QByteArray(R"({"workspace_id":"7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002","actions":[{"code":"call"}]})")
            << QStringList{"!"};
        // A missing workspace id is treated like a wrong one: the answer cannot be tied to the
        // workspace asked for, so its actions are refused.
        QTest::newRow("no workspace id") << QByteArray(R"({"actions":[{"code":"call"}]})") << QStringList{"!"};
        QTest::newRow("not a map") << QByteArray(R"([{"code":"call"}])") << QStringList{"!"};
    }
    void theListKeepsItsWorkspaceAndOrder() {
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, codes);
        const auto parsed = json::parse(answer);
        QVERIFY(parsed);
        // The marker sends the row to the error path. QFAIL is reached only if parse returns
        // normally, and the code is compared so that another quick action error would not pass for
        // the scope error.
        if (codes == QStringList{"!"}) {
            try {
                KavelinWorkspaceQuickActionRepository::parse(*parsed, QuickActionStandin::workspace());
                QFAIL("an answer out of scope was accepted");
            } catch (const KavelinMatureQuickActionError &error) {
                QCOMPARE(error.code(), QStringLiteral("KAVELIN_QUICK_ACTION_SCOPE_INVALID"));
            }
            return;
        }
        QCOMPARE(codesOf(KavelinWorkspaceQuickActionRepository::parse(*parsed, QuickActionStandin::workspace())), codes);
    }
};

// The list and the call record against the stand-in: scope, time-out, refusals.
class QuickActionBackendTest final : public QObject {
    Q_OBJECT
private slots:
    // The expected list is the full seeded one in its display order, so a change to the seeded
    // actions has to be carried over here and to the composer test that expects the same seven
    // codes.
    void loadsTheSeededActionsOfTheCallersWorkspace() {
        QuickActionStandin backend;
        QVERIFY(backend.start());
        const KavelinWorkspaceQuickActionRepository repository(backend.rpc());
        const Actions actions = await(repository.load(QuickActionStandin::workspace()));
        QCOMPARE(codesOf(actions), (QStringList{"call", "web", "country_sequence", "payment_options", "ombrevo",
                                                "next_pending", "done"}));
        QCOMPARE(actions.first().tooltip(), QStringLiteral("Proposer un appel"));
        QCOMPARE(actions.first().shortcut(), std::optional<QString>(QStringLiteral("appel")));
        // Not an agent of the other workspace: refused, nothing of it is read.
        QCOMPARE(errorCode(awaitError(repository.load(QuickActionStandin::otherWorkspace()))), QStringLiteral("other"));
    }

    // The seeded workspaces of local runs: their actions, and the replies their shortcuts send.
    void theSeedOffersEachWorkspaceItsActions() {
        // Uses the seed of local runs in place of the fixture's own data. Here one agent can read
        // both workspaces, so both loads must succeed.
        FakeClock clock;
        standin::StandinServer server(clock);
        QVERIFY(server.listen(0));
        standin::seed::load(server);
        supabase::SupabaseClient client(standinClientOptions(server, clock));
        // Signing in comes first because the loads are made as this agent.
        await(client.auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), standin::SeedOptions().agentPassword));
        const KavelinWorkspaceQuickActionRepository repository(kavelinBoundedSchemaRpc(&client, &clock));
        // Collects "workspace|shortcut" keys from the actions, then removes each key that a seeded
        // reply answers. What is left are shortcuts with no reply behind them. The workspace is
        // part of the key so that a reply in one workspace cannot cover a shortcut of the other.
        QSet<QString> shortcuts;
        for (const QString &workspace : {QuickActionStandin::workspace(), QuickActionStandin::otherWorkspace()}) {
            const Actions actions = await(repository.load(workspace));
            QVERIFY(actions.size() >= 4);
            for (const KavelinWorkspaceQuickAction &a : actions) {
                QVERIFY(!a.tooltip().isEmpty());
                if (a.shortcut()) shortcuts.insert(workspace + QLatin1Char('|') + *a.shortcut());
            }
        }
        // Without this check a seed with no shortcuts at all would pass, as the set would be empty
        // from the start.
        QVERIFY(!shortcuts.isEmpty());
        for (const Json &reply : server.tableRows(QStringLiteral("quick_replies"), QStringLiteral("chat")))
            shortcuts.remove(json::string(reply["workspace_id"]) + QLatin1Char('|') + json::string(reply["shortcut"]));
        // The message lists the keys left over, which names the workspace and shortcut that lack a
        // reply.
        QVERIFY2(shortcuts.isEmpty(), qPrintable(QStringList(shortcuts.values()).join(QLatin1Char(' '))));
    }

    void aLoadThatHangsEndsAtItsTimeout() {
        QuickActionStandin backend;
        QVERIFY(backend.start());
        // The server takes the request and never answers, so only the time limit can end the load.
        backend.server->onRpc(QStringLiteral("kavelin_workspace_quick_actions_list_v1"),
                              [](const standin::Request &) { return standin::Response::held(); }, QStringLiteral("chat"));
        const KavelinWorkspaceQuickActionRepository repository(backend.rpc());
        std::exception_ptr error;
        bool done = false;
        // The coroutine gets its references as parameters, not captures: the lambda is a temporary
        // that is gone after this statement, while parameters live in the coroutine frame. The
        // objects they refer to are locals of the test and outlast the wait.
        auto pending = [](const KavelinWorkspaceQuickActionRepository &repo, std::exception_ptr &failure,
                          bool &finished) -> Task<void> {
            try {
                co_await repo.load(QuickActionStandin::workspace());
            } catch (...) {
                failure = std::current_exception();
            }
            finished = true;
        }(repository, error, done);
        // The fake clock is moved only once the request has reached the server, so that the whole
        // limit passes with the call in flight.
        QVERIFY(spinUntil([&]() { return backend.requestsTo("kavelin_workspace_quick_actions_list_v1") == 1; }));
        // Checks both sides of the limit: one microsecond before it the load is still pending, and
        // the last microsecond ends it.
        backend.clock->advance(workspace_schema_rpc::kDefaultTimeoutMicros - 1);
        QVERIFY(!done);
        backend.clock->advance(1);
        QVERIFY(spinUntil([&]() { return done; }));
        QCOMPARE(errorCode(error), QStringLiteral("timeout"));
    }

    // One success followed by two different refusals. An answer of ok false becomes the audit
    // error code, while a refused call keeps its own error and reads as "other".
    void theCallRecordWritesOneRowOrFailsWithItsCode() {
        QuickActionStandin backend;
        QVERIFY(backend.start());
        await(recordKavelinMatureCallHandled(backend.rpc(), QuickActionStandin::workspace(), QuickActionStandin::conversation()));
        QCOMPARE(backend.callRows().size(), size_t(1));
        QCOMPARE(json::string(backend.callRows()[0]["conversation_id"]), QuickActionStandin::conversation());
        // A conversation of another workspace: the backend answers ok false.
        QCOMPARE(errorCode(awaitError(recordKavelinMatureCallHandled(backend.rpc(), QuickActionStandin::workspace(),
                                                                     QuickActionStandin::otherConversation()))),
                 QStringLiteral("KAVELIN_CALL_HANDLED_AUDIT_FAILED"));
        // Not an agent there: the call's own refusal passes through.
        QCOMPARE(errorCode(awaitError(recordKavelinMatureCallHandled(backend.rpc(), QuickActionStandin::otherWorkspace(),
                                                                     QuickActionStandin::otherConversation()))),
                 QStringLiteral("other"));
        // Still the one row from the successful call: neither refusal left anything behind.
        QCOMPARE(backend.callRows().size(), size_t(1));
    }
};

// What the composer's quick actions load, run and tell the agent.
class ComposerActionsTest final : public QObject {
    Q_OBJECT
private slots:
    void loadsOnCreationAndOnWorkspaceChangeEmptyUntilLoaded() {
        QuickActionStandin backend;
        QVERIFY(backend.start());
        ActionsHarness h;
        KavelinMatureComposerActionsInputs in = h.inputs(backend.rpc());
        // Counts the loads that have ended, whether well or badly. A refused load changes nothing
        // visible on the actions, so the test needs this to know when it is over.
        int settled = 0;
        const auto load = in.load;
        in.load = [load, &settled](QString workspaceId) -> Task<Actions> {
            // The destructor does the counting, so a load that throws is counted as well as one
            // that returns.
            struct Count {
                int &n;
                ~Count() { ++n; }
            } count{settled};
            co_return co_await load(workspaceId);
        };
        h.start(std::move(in));
        // The answer cannot have arrived yet, so the list starts empty and is not marked as
        // loaded.
        QVERIFY(h.actions->actions().isEmpty());
        QVERIFY(!h.actions->isLoaded());
        QVERIFY(spinUntil([&]() { return h.actions->isLoaded(); }));
        // "ombrevo" has its button and turns the composer's commerce tools on.
        QCOMPARE(codesOf(h.actions->actions()),
                 (QStringList{"call", "web", "country_sequence", "payment_options", "ombrevo", "next_pending", "done"}));
        QVERIFY(h.actions->ombrevoEnabled());
        // Another conversation of the same workspace keeps the list, no second read.
        h.actions->setScope(QuickActionStandin::workspace(), QuickActionStandin::otherConversation());
        // All seven are still there without waiting, and the request count below shows that
        // changing only the conversation asks the server for nothing.
        QCOMPARE(h.actions->actions().size(), 7);
        QCOMPARE(backend.requestsTo("kavelin_workspace_quick_actions_list_v1"), 1);
        // Another workspace: empty at once; its load is refused (not an agent there), so it stays empty.
        h.actions->setScope(QuickActionStandin::otherWorkspace(), QuickActionStandin::otherConversation());
        QVERIFY(h.actions->actions().isEmpty());
        QVERIFY(!h.actions->ombrevoEnabled());
        // Waits for the second load to end. The list is already empty before that, so checking it
        // earlier would not show that the refusal leaves it empty.
        QVERIFY(spinUntil([&]() { return settled == 2; }));
        QCOMPARE(backend.requestsTo("kavelin_workspace_quick_actions_list_v1"), 2);
        QVERIFY(h.actions->actions().isEmpty());
        QVERIFY(!h.actions->isLoaded());
    }

    void aLateListOfThePreviousWorkspaceIsDropped() {
        ActionsHarness h;
        KavelinMatureComposerActionsInputs in = h.inputs();
        // Adds an entry to whatever list it is given, which makes it visible that the service is
        // applied to an empty list too.
        in.services.withPendingPaymentAction = [](Actions loaded) {
            Actions shown = loaded;
            shown.append(KavelinWorkspaceQuickAction(QStringLiteral("pending_payments"), QStringLiteral("Queue Form")));
            return shown;
        };
        h.start(std::move(in));
        h.actions->setScope(QuickActionStandin::otherWorkspace(), QuickActionStandin::otherConversation());
        // Both loads are open now: index 0 belongs to the workspace that was left, index 1 to the
        // current one.
        QCOMPARE(h.loadedWorkspaces, (QStringList{QuickActionStandin::workspace(), QuickActionStandin::otherWorkspace()}));
        // The old workspace's load ends first. Its "call" must not appear under the new workspace,
        // nor may it mark the list as loaded.
        h.heldLoads[0].complete(Actions{action("call")});
        // Before the current load ends, both an empty list and one with only the added entry are
        // accepted; what matters is that "call" is absent.
        QVERIFY(h.actions->actions().isEmpty() || codesOf(h.actions->actions()) == QStringList{"pending_payments"});
        QVERIFY(!h.actions->isLoaded());
        h.heldLoads[1].complete(Actions{action("done", "Terminer")});
        QCOMPARE(codesOf(h.actions->actions()), (QStringList{"done", "pending_payments"}));
        // A failed load of the next workspace shows nothing of the previous one.
        h.actions->setScope(QuickActionStandin::workspace(), QuickActionStandin::conversation());
        // "done" was shown until the switch. After the failure only the added entry remains, and
        // the list does not count as loaded.
        h.heldLoads[2].fail(std::make_exception_ptr(std::runtime_error("indisponible")));
        QCOMPARE(codesOf(h.actions->actions()), QStringList{"pending_payments"});
        QVERIFY(!h.actions->isLoaded());
    }

    // "ombrevo" keeps its button, the Queue Form entry takes its place after it, and the commerce
    // tools follow it.
    void theOfferActionIsFollowedByQueueForm_data() {
        QTest::addColumn<QStringList>("loaded");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<bool>("tools");
        QTest::newRow("offer in the middle") << QStringList{"country_sequence", "ombrevo", "done"}
                                             << QStringList{"country_sequence", "ombrevo", "pending_payments", "done"} << true;
        QTest::newRow("offer last") << QStringList{"call", "ombrevo"} << QStringList{"call", "ombrevo", "pending_payments"} << true;
        QTest::newRow("no offer") << QStringList{"call", "done"} << QStringList{"call", "done"} << false;
    }
    // Runs the real withPendingPaymentAction on a loaded list. The new entry goes directly behind
    // "ombrevo", wherever that stands; without "ombrevo" the list stays as it was and the commerce
    // tools are off.
    void theOfferActionIsFollowedByQueueForm() {
        QFETCH(QStringList, loaded);
        QFETCH(QStringList, shown);
        QFETCH(bool, tools);
        ActionsHarness h;
        KavelinMatureComposerActionsInputs in = h.inputs();
        in.services.withPendingPaymentAction = withPendingPaymentAction;
        h.start(std::move(in));
        Actions list;
        for (const QString &code : loaded) list.append(action(code.toLatin1().constData(), "Action"));
        // Completing the held load resumes the waiting code directly, so the checks below need no
        // event loop.
        h.heldLoads[0].complete(list);
        QVERIFY(h.actions->isLoaded());
        QCOMPARE(codesOf(h.actions->actions()), shown);
        QCOMPARE(h.actions->ombrevoEnabled(), tools);
    }

    void aQuickActionRunsOnceAtATime() {
        ActionsHarness h;
        h.start(h.inputs());
        h.registerHeldDispatcher();
        // The load is still held, so the signals counted here come from running actions alone.
        QSignalSpy changed(h.actions.get(), &KavelinMatureComposerActions::changed);
        // The action starts when run is called, not when it is awaited. The task is kept so that
        // the test can look at the running state and finish it later.
        auto first = h.actions->run(action("web", "Lien de la boutique", QStringLiteral("siteweb")));
        QCOMPARE(h.actions->runningCode(), std::optional<QString>(QStringLiteral("web")));
        auto second = h.actions->run(action("web", "Lien de la boutique", QStringLiteral("siteweb")));
        // This code would give a notice if it ran, as the end of the test shows. The empty notices
        // therefore prove that the press was dropped, not queued or run.
        auto third = h.actions->run(action("unknown_code"));
        QCOMPARE(h.dispatched, QStringList{"siteweb"});
        QVERIFY(h.notices.isEmpty()); // the ignored presses said nothing
        h.heldDispatches.front().complete(true);
        await(std::move(first));
        QCOMPARE(h.actions->runningCode(), std::nullopt);
        // The two ignored presses sent no signal of their own.
        QCOMPARE(changed.size(), 2); // started, ended
        // Idle again: the next press runs.
        await(h.actions->run(action("unknown_code")));
        QCOMPARE(h.notices, QStringList{KavelinMatureComposerActions::kNotConfigured});
    }

    // Three codes with three dispatcher states each, plus one row where the message goes out but
    // its record fails. A missing dispatcher and one that answers no give the same notice.
    void textActionsNeedADispatcherThatSends_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("dispatcher"); // 0 none, 1 answers no, 2 answers yes
        QTest::addColumn<bool>("callRecordFails");
        QTest::addColumn<QStringList>("notices");
        QTest::addColumn<int>("callRows");
        const QString failed = QStringLiteral("Proposer un appel : envoi impossible.");
        for (const char *code : {"call", "support_contact", "web"}) {
            const QString c = QString::fromLatin1(code);
            QTest::addRow("%s, no dispatcher", code) << c << 0 << false << QStringList{failed} << 0;
            QTest::addRow("%s, not sent", code) << c << 1 << false << QStringList{failed} << 0;
            // Only "call" leaves a record on the server; the other two codes end with the
            // dispatch.
            QTest::addRow("%s, sent", code) << c << 2 << false << QStringList{} << (c == QLatin1String("call") ? 1 : 0);
        }
        // The message was sent, so the agent is told that the follow-up failed and not that
        // sending was impossible.
        QTest::newRow("call sent, record refused")
            << QStringLiteral("call") << 2 << true << QStringList{KavelinMatureComposerActions::kCallFollowUpFailed} << 0;
    }
    void textActionsNeedADispatcherThatSends() {
        QFETCH(QString, code);
        QFETCH(int, dispatcher);
        QFETCH(bool, callRecordFails);
        QFETCH(QStringList, notices);
        QFETCH(int, callRows);
        QuickActionStandin backend;
        QVERIFY(backend.start());
        ActionsHarness h;
        KavelinMatureComposerActionsInputs in = h.inputs(backend.rpc());
        // A conversation outside the workspace: the backend refuses the record with ok false.
        if (callRecordFails) in.conversationId = QuickActionStandin::otherConversation();
        h.start(std::move(in));
        // State 0 leaves the handler unset, which is not the same as a handler that answers no:
        // nothing is added to dispatched.
        if (dispatcher) h.registerDispatcher(dispatcher == 2);
        await(h.actions->run(action(code.toLatin1().constData())));
        QCOMPARE(h.notices, notices);
        QCOMPARE(h.dispatched, dispatcher ? QStringList{"appel"} : QStringList{});
        QCOMPARE(int(backend.callRows().size()), callRows);
        // The record is requested only after the dispatcher said yes. The refused row tells
        // requests from rows: one request was made, and no row was written.
        QCOMPARE(backend.requestsTo("kavelin_workspace_call_handled_v1"),
                 code == QLatin1String("call") && dispatcher == 2 ? 1 : 0);
    }

    // An action with no shortcut still reaches the dispatcher, with empty text, and it is the
    // dispatcher's answer that decides on the notice.
    void anActionWithoutShortcutDispatchesTheEmptyText() {
        ActionsHarness h;
        h.start(h.inputs());
        h.registerDispatcher(false);
        await(h.actions->run(action("support_contact", "Support WhatsApp", std::nullopt)));
        QCOMPARE(h.dispatched, QStringList{QString()});
        QCOMPARE(h.notices, QStringList{"Support WhatsApp : envoi impossible."});
    }

    // Each code must reach its own target: an input callback, a service or a handler registered by
    // the input bar. The conversation and workspace ids are recorded as well, so passing the wrong
    // scope would show.
    void everyOtherCodeDoesWhatItNames() {
        ActionsHarness h;
        KavelinMatureComposerActionsInputs in = h.inputs();
        QStringList ran;
        in.openAutomation = [&ran]() { ran << QStringLiteral("automation"); };
        in.services.openNextConversation = [&ran](QString conversationId) -> Task<void> {
            ran << QStringLiteral("next:") + conversationId;
            co_return;
        };
        in.services.openPendingPayments = [&ran](QString workspaceId) -> Task<void> {
            ran << QStringLiteral("pending:") + workspaceId;
            co_return;
        };
        QList<QUrl> opened;
        in.services.openUrl = [&opened](QUrl url) {
            opened << url;
            return true;
        };
        h.start(std::move(in));
        KavelinMatureComposerHandlers &handlers = h.actions->handlers();
        handlers.openCountrySequence = [&ran]() { ran << QStringLiteral("country"); };
        handlers.openPaymentOptions = [&ran]() { ran << QStringLiteral("payment"); };
        // Awaited one by one, since a press during a running action is ignored and would be
        // missing from the record.
        for (const char *code : {"country_sequence", "payment_options", "next_pending", "automation", "pending_payments",
                                 "mirlak"})
            await(h.actions->run(action(code, "Action")));
        QCOMPARE(ran, (QStringList{"country", "payment", "next:" + QuickActionStandin::conversation(), "automation",
                                   "pending:" + QuickActionStandin::workspace()}));
        // "mirlak" goes to the browser and so does not appear in ran. Exactly one address was
        // opened, which shows that no other code in the loop opens one.
        QCOMPARE(opened, QList<QUrl>{QUrl(KavelinMatureComposerActionsServices::kDefaultMirlakAddress)});
        QVERIFY(h.notices.isEmpty());
    }

    // These four codes stay silent when nothing is registered for them. "next_pending", "done" and
    // "mirlak" do give a notice in that case, as the failure rows below expect.
    void openersThatAreNotRegisteredDoNothing() {
        ActionsHarness h;
        h.start(h.inputs());
        for (const char *code : {"country_sequence", "payment_options", "automation", "pending_payments"})
            await(h.actions->run(action(code, "Action")));
        QVERIFY(h.notices.isEmpty());
        QCOMPARE(h.actions->runningCode(), std::nullopt);
    }

    // Every row must end with the same notice, built from the label. Only a finish that was tried
    // and failed adds a snack bar; "done" with nothing to call does not.
    void failuresNameTheAction_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("setup"); // 0 nothing given, 1 the step fails
        QTest::addColumn<QStringList>("snackBars");
        const QStringList none;
        const QStringList finish{KavelinMatureComposerActions::kFinishUnconfirmed};
        QTest::newRow("done without a completion scope") << QStringLiteral("done") << 0 << none;
        QTest::newRow("done, finishing fails") << QStringLiteral("done") << 1 << finish;
        QTest::newRow("next pending without a finder") << QStringLiteral("next_pending") << 0 << none;
        QTest::newRow("next pending lookup fails") << QStringLiteral("next_pending") << 1 << none;
        QTest::newRow("mirlak without a browser") << QStringLiteral("mirlak") << 0 << none;
        QTest::newRow("mirlak, the browser refuses") << QStringLiteral("mirlak") << 1 << none;
        QTest::newRow("dispatcher throws") << QStringLiteral("web") << 1 << none;
    }
    void failuresNameTheAction() {
        QFETCH(QString, code);
        QFETCH(int, setup);
        QFETCH(QStringList, snackBars);
        ActionsHarness h;
        KavelinMatureComposerActionsInputs in = h.inputs();
        // Cleared explicitly so that the rows with setup 0 have no browser to call.
        in.services.openUrl = {};
        if (setup == 1) {
            // The co_return after the throw is never reached, but it makes the lambda a coroutine.
            // The error is then stored in the task and surfaces when it is awaited, instead of
            // being thrown by the call itself.
            const auto fail = []() -> Task<void> {
                throw std::runtime_error("KAVELIN_FINISH_UNCONFIRMED");
                co_return;
            };
            in.services.finishConversation = fail;
            in.services.openNextConversation = [fail](QString) { return fail(); };
            // The browser reports refusal by returning false, without throwing, and that must
            // count as a failure too.
            in.services.openUrl = [](QUrl) { return false; };
        }
        h.start(std::move(in));
        if (setup == 1)
            h.actions->handlers().dispatchQuickReply = [](QString) -> Task<bool> {
                throw std::runtime_error("dispatch");
                co_return true;
            };
        await(h.actions->run(action(code.toLatin1().constData(), "Terminer la conversation")));
        // A step that throws or cannot be done reads "action impossible"; a dispatcher that merely
        // answers no reads "envoi impossible" in the tests above.
        QCOMPARE(h.notices, QStringList{"Terminer la conversation : action impossible."});
        QCOMPARE(h.snackBars, snackBars);
        // A failure must also release the running state, or each later press would be ignored.
        QCOMPARE(h.actions->runningCode(), std::nullopt);
    }

    // An action belongs to the conversation it started in. Its result may arrive after the agent
    // has moved on, and a notice would then appear under the wrong conversation.
    void aNoticeOfAnotherConversationIsDropped() {
        ActionsHarness h;
        h.start(h.inputs());
        h.registerHeldDispatcher();
        auto running = h.actions->run(action("call"));
        h.actions->setScope(QuickActionStandin::workspace(), QuickActionStandin::otherConversation());
        // Answering no would normally give a notice, so the empty list below shows that the change
        // of conversation suppressed it. The running state is still cleared, leaving the next
        // action free to start.
        h.heldDispatches.front().complete(false);
        await(std::move(running));
        QVERIFY(h.notices.isEmpty());
        QCOMPARE(h.actions->runningCode(), std::nullopt);
        // A failure that ends after the switch is not told either.
        auto failing = h.actions->run(action("web"));
        h.actions->setScope(QuickActionStandin::workspace(), QuickActionStandin::conversation());
        // The newest entry in the deque is the one for "web"; the first was already answered.
        h.heldDispatches.back().fail(std::make_exception_ptr(std::runtime_error("dispatch")));
        await(std::move(failing));
        QVERIFY(h.notices.isEmpty());
        // Unmounted while running: nothing shown, nothing changed afterwards.
        auto again = h.actions->run(action("call"));
        // The object still exists after dispose, and the held dispatch is answered only
        // afterwards. The pending run must still come to its end, without a notice.
        h.actions->dispose();
        h.heldDispatches.back().complete(false);
        await(std::move(again));
        QVERIFY(h.notices.isEmpty());
    }

    void longPressOpensTheMenusOnlyWhileIdleAndEnabled() {
        ActionsHarness h;
        h.start(h.inputs());
        int countries = 0;
        QList<QPoint> pills;
        h.actions->handlers().openPaymentCountries = [&countries]() { ++countries; };
        h.actions->handlers().openOmbrevoQuickView = [&pills](QPoint at) { pills << at; };
        // The position of the press is passed on for "ombrevo". "payment_options" opens the
        // countries menu, whose handler takes no position, and "call" has no menu, so its press
        // changes neither record.
        h.actions->longPress(action("ombrevo"), QPoint(40, 300));
        h.actions->longPress(action("payment_options"), QPoint(1, 1));
        h.actions->longPress(action("call"), QPoint(2, 2));
        QCOMPARE(countries, 1);
        QCOMPARE(pills, QList<QPoint>{QPoint(40, 300)});
        h.registerHeldDispatcher();
        auto running = h.actions->run(action("call"));
        // Pressed while "call" is held open, so it must be ignored; the count at the end stays at
        // 1.
        h.actions->longPress(action("payment_options"), QPoint(5, 5));
        h.heldDispatches.front().complete(true);
        await(std::move(running));
        // Nothing is running any more, so from here on only the disabled composer can be what
        // blocks the press.
        h.enabled = false;
        h.actions->longPress(action("payment_options"), QPoint(5, 5));
        QCOMPARE(countries, 1);
    }
};

// Each class is registered by name, so a new test class needs its own line here. The moc include
// stays below the classes: they use Q_OBJECT inside a .cpp file, and the generated code, through
// which Qt Test finds the private slots and their _data functions, needs the full definitions.
KAVELIN_TEST(QuickActionRecordTest)
KAVELIN_TEST(QuickActionBackendTest)
KAVELIN_TEST(ComposerActionsTest)

#include "quick_actions_test.moc"
