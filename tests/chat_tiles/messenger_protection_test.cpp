#include "support/test_registry.h"

#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/standin_client.h"

#include "chat_tiles_support.h"
#include "chat_header_actions/messenger_protection_action.h"
#include "chat_header/kavelin_compact_header_controls.h"
#include "runtime/async/shared_completion.h"
#include "runtime/clock/fake_clock.h"
#include "standin/rpc/messenger_protection_rpcs.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>

using namespace kavelin::message;

namespace {

const QString kWorkspace = QStringLiteral("11111111-1111-4111-8111-111111111111");
const QString kConversationA = QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
const QString kConversationB = QStringLiteral("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");
const char *kProtectionPassword = "motdepasse-local";

// A stand-in with two Messenger conversations of one workspace, and a signed-in agent of it.
struct ProtectionStandin {
    // Declared first and so destroyed last: the server and the client are both built on this
    // clock, and members go in reverse order.
    FakeClock clock;
    std::unique_ptr<standin::StandinServer> server;
    std::unique_ptr<supabase::SupabaseClient> client;
    QStringList notices;
    // Counts runs of the onChanged hook. It rises after a confirmed write and stays at 0 when the
    // write is unconfirmed or the conversation was switched meanwhile.
    int changes = 0;
    // Empty until the controller asks for a choice, so has_value() is how a test sees that the
    // dialog would be open. Completing it plays the agent's click.
    std::optional<SharedCompletion<std::optional<QString>>> pendingChoice;

    // Order matters here: the client's options are made from the listening server, and the agents
    // row needs the id that addUser returns. Returns false if the server cannot listen, which
    // callers must check before using the client.
    bool start(bool blockedB = false) {
        server = std::make_unique<standin::StandinServer>(clock);
        if (!server->listen(0)) return false;
        // Installs the normal handlers. A test that wants another answer registers its own with
        // onRpc for the same name and schema, after start().
        standin::installMessengerProtectionRpcs(*server);
        const QString userId = server->addUser(QStringLiteral("agent@kavelin.test"), QString::fromLatin1(kProtectionPassword));
        server->setTable(QStringLiteral("agents"),
                         Json::array({Json{{"id", "agent-1"}, {"workspace_id", kWorkspace.toStdString()},
                                           {"user_id", userId.toStdString()}, {"active", true}}}),
                         QStringLiteral("chat"));
        // Conversation A has neither flag in its row, which reads as not blacklisted and not
        // blocked. Only B can start blocked, so a test can tell the two conversations apart by
        // their state.
        server->setTable(QStringLiteral("conversations"),
                         Json::array({Json{{"id", kConversationA.toStdString()}, {"workspace_id", kWorkspace.toStdString()},
                                           {"channel", "messenger"}},
                                      Json{{"id", kConversationB.toStdString()}, {"workspace_id", kWorkspace.toStdString()},
                                           {"channel", "messenger"}, {"is_blocked", blockedB}}}),
                         QStringLiteral("chat"));
        client = std::make_unique<supabase::SupabaseClient>(standinClientOptions(*server, clock));
        // Waited for, so that the RPCs of the test go out from a signed-in client.
        await(client->auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QString::fromLatin1(kProtectionPassword)));
        return true;
    }

    MessengerProtectionClient protectionClient() {
        supabase::SupabaseClient *c = client.get();
        return MessengerProtectionClient([c](QString name, Json params, qint64 timeout) -> Task<supabase::Answer> {
            supabase::RpcOptions options;
            // The tables and the overriding handlers are registered under the same schema; with
            // another one the call would not reach them.
            options.schema = QStringLiteral("chat");
            options.timeoutMicros = timeout;
            co_return co_await c->rpcAnswer(name, params, options);
        });
    }

    // The dialog's choice is made by the test, when it wants.
    MessengerProtectionController::Hooks hooks() {
        MessengerProtectionController::Hooks h;
        h.chooseAction = [this](MessengerProtectionState) -> Task<std::optional<QString>> {
            // A new dialog replaces any earlier choice. The coroutine then waits on its own copy,
            // which shares its completion with the member: completing pendingChoice from the test
            // resumes the copy, and nothing of this struct is read after the wait.
            pendingChoice.emplace();
            const SharedCompletion<std::optional<QString>> choice = *pendingChoice;
            co_return co_await choice;
        };
        h.notify = [this](const QString &text) { notices << text; };
        h.onChanged = [this]() -> Task<void> {
            ++changes;
            co_return;
        };
        return h;
    }

    // Reads the server's table rather than the controller, so it shows what was really stored. An
    // unknown id gives a null value.
    Json row(const QString &id) const {
        for (const Json &r : server->tableRows(QStringLiteral("conversations"), QStringLiteral("chat")))
            if (json::string(json::member(r, "id")) == id) return r;
        return Json();
    }
};

// Waits for the controller's next change (a loopback answer).
bool nextChange(MessengerProtectionController &controller) {
    // The spy sees only signals sent after this call, so it must be called right after the step
    // whose answer is awaited, before anything else runs the event loop. Otherwise the change is
    // missed and the wait fails.
    QSignalSpy spy(&controller, &MessengerProtectionController::changed);
    return spinUntil([&spy]() { return !spy.isEmpty(); });
}

} // namespace

class MessengerProtectionTest : public QObject {
    Q_OBJECT
private slots:
    void readsTheAnswerContract_data() {
        // An answer is accepted when contract_version is the number 1 and the three flags are real
        // booleans. Unknown keys do no harm, while a missing can_block refuses the whole answer
        // instead of counting as false.
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("plain") << QByteArray(R"({"contract_version":1,"blacklisted":false,"blocked":false,"can_block":true})") << true;
        QTest::newRow("extra keys ignored")
            << QByteArray(R"({"contract_version":1,"blacklisted":true,"blocked":false,"can_block":false,"x":1})") << true;
        QTest::newRow("version 2") << QByteArray(R"({"contract_version":2,"blacklisted":false,"blocked":false,"can_block":true})")
                                   << false;
        QTest::newRow("version as text")
            << QByteArray(R"({"contract_version":"1","blacklisted":false,"blocked":false,"can_block":true})") << false;
        QTest::newRow("can_block missing") << QByteArray(R"({"contract_version":1,"blacklisted":false,"blocked":false})") << false;
        QTest::newRow("can_block not boolean")
            << QByteArray(R"({"contract_version":1,"blacklisted":false,"blocked":false,"can_block":1})") << false;
        // The two flags exclude each other: a block ends a blacklist, so an answer with both
        // describes no valid state and is refused.
        QTest::newRow("both flags") << QByteArray(R"({"contract_version":1,"blacklisted":true,"blocked":true,"can_block":true})")
                                    << false;
        QTest::newRow("a list") << QByteArray("[]") << false;
    }

    void readsTheAnswerContract() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, accepted);
        // The parse result is dereferenced unchecked, so each row above must be well-formed JSON.
        // The list row covers JSON that parses but is no object.
        QCOMPARE(MessengerProtectionState::fromMap(*json::parse(answer)).has_value(), accepted);
    }

    void confirmsOnlyWhatTheAnswerShows() {
        // The three values are blacklisted, blocked and can_block, in that order, here and in the
        // states compared below.
        const MessengerProtectionState none{false, false, true};
        const MessengerProtectionState blacklisted{true, false, true};
        const MessengerProtectionState blocked{false, true, true};
        QVERIFY(messengerProtectionConfirms(QStringLiteral("block"), blocked));
        QVERIFY(!messengerProtectionConfirms(QStringLiteral("block"), blacklisted));
        QVERIFY(messengerProtectionConfirms(QStringLiteral("unblock"), none));
        QVERIFY(messengerProtectionConfirms(QStringLiteral("blacklist"), blacklisted));
        QVERIFY(!messengerProtectionConfirms(QStringLiteral("blacklist"), blocked));
        QVERIFY(messengerProtectionConfirms(QStringLiteral("unblacklist"), none));
        // Lifting the blacklist is not confirmed by a cleared blacklist flag alone: a blocked
        // conversation has that flag false too, yet it is not the free state that was asked for.
        QVERIFY(!messengerProtectionConfirms(QStringLiteral("unblacklist"), blocked));
        // An unknown action is confirmed by nothing, not even by a state without flags.
        QVERIFY(!messengerProtectionConfirms(QStringLiteral("delete"), none));
    }

    void dialogEntriesFollowTheState() {
        auto labels = [](MessengerProtectionState s) {
            QStringList out;
            // Label and action are joined so that one comparison checks the wording, the action
            // sent and the order of the entries.
            for (const auto &e : MessengerProtectionAction::policyEntries(s)) out << e.label + QLatin1Char('=') + e.action;
            return out;
        };
        QCOMPARE(labels({false, true, true}), QStringList{"Débloquer la conversation=unblock"});
        // Without can_block a blocked conversation offers no entry, because unblocking needs that
        // right as well. The temporary blacklist does not: the last case below still offers it.
        QCOMPARE(labels({false, true, false}), QStringList{});
        QCOMPARE(labels({true, false, true}),
                 (QStringList{"Retirer de la liste noire temporaire=unblacklist", "Bloquer définitivement la conversation=block"}));
        QCOMPARE(labels({false, false, false}), QStringList{"Liste noire temporaire — retour au prochain message=blacklist"});
    }

    void confirmedWriteIsStoredAndTold() {
        ProtectionStandin s;
        QVERIFY(s.start());
        MessengerProtectionController controller(kConversationA, s.protectionClient(), s.hooks());
        QVERIFY(nextChange(controller));
        QCOMPARE(controller.state(), std::optional(MessengerProtectionState{false, false, true}));

        auto press = controller.press();
        // Busy from the press itself, before any choice is made.
        QVERIFY(controller.isBusy());
        QVERIFY(spinUntil([&]() { return bool(s.pendingChoice.has_value()); }));
        s.pendingChoice->complete(QStringLiteral("blacklist"));
        QVERIFY(spinUntil([&]() { return bool(press.isReady()); }));
        // The whole optional is compared, so a state that was dropped after the write would fail
        // as well as a wrong one.
        QCOMPARE(controller.state(), std::optional(MessengerProtectionState{true, false, true}));
        QCOMPARE(s.changes, 1);
        QCOMPARE(s.notices, QStringList{QStringLiteral("Liste noire temporaire : retour au prochain message.")});
        QVERIFY(!controller.isBusy());
        QVERIFY(s.row(kConversationA)["is_blacklisted"] == Json(true));

        // Then a block, which ends the blacklist.
        s.pendingChoice.reset();
        // The old choice was reset just above; left in place, it would satisfy the next wait at
        // once and the test would complete a finished choice instead of the new one.
        auto block = controller.press();
        QVERIFY(spinUntil([&]() { return bool(s.pendingChoice.has_value()); }));
        s.pendingChoice->complete(QStringLiteral("block"));
        QVERIFY(spinUntil([&]() { return bool(block.isReady()); }));
        QCOMPARE(s.notices.last(), QStringLiteral("Conversation bloquée jusqu’au déblocage manuel."));
        // The blacklist flag is false again although nobody lifted it: the block replaced it.
        QCOMPARE(controller.state(), std::optional(MessengerProtectionState{false, true, true}));
    }

    void refusedReadsLeaveNoState() {
        ProtectionStandin s;
        QVERIFY(s.start());
        s.server->onRpc(
            QStringLiteral("messenger_protection_context_v1"),
            [](const standin::Request &) {
                // The fields are all there and well typed; version 2 alone makes the answer
                // unreadable.
                return standin::Response::json(Json{{"contract_version", 2}, {"blacklisted", false}, {"blocked", false}, {"can_block", true}});
            },
            QStringLiteral("chat"));
        MessengerProtectionController controller(kConversationA, s.protectionClient(), s.hooks());
        // Waits for the request to reach the server instead of for a change, since this read
        // yields no state to announce.
        QVERIFY(spinUntil([&]() { return bool(s.server->requestsTo(QStringLiteral("/rest/v1/rpc/messenger_protection_context_v1")).size() == 1); }));
        auto press = controller.press();
        QVERIFY(spinUntil([&]() { return bool(press.isReady()); }));
        QVERIFY(!controller.state());
        QVERIFY(!s.pendingChoice); // no dialog without a state
        QCOMPARE(s.notices, QStringList{QStringLiteral("Protection indisponible. Réessayez après actualisation.")});
        QVERIFY(!controller.isBusy());
    }

    void unconfirmedWriteIsReadAgain() {
        ProtectionStandin s;
        QVERIFY(s.start());
        // The write answers blocked for a blacklist: not what was asked.
        s.server->onRpc(
            QStringLiteral("messenger_protection_set_v1"),
            [](const standin::Request &) {
                // This answer is valid under the contract, so it is the comparison with the
                // requested action that refuses it. The handler writes nothing to the table, which
                // is why the later read finds no flag set.
                return standin::Response::json(Json{{"contract_version", 1}, {"blacklisted", false}, {"blocked", true}, {"can_block", true}});
            },
            QStringLiteral("chat"));
        MessengerProtectionController controller(kConversationA, s.protectionClient(), s.hooks());
        QVERIFY(nextChange(controller));
        auto press = controller.press();
        QVERIFY(spinUntil([&]() { return bool(s.pendingChoice.has_value()); }));
        s.pendingChoice->complete(QStringLiteral("blacklist"));
        QVERIFY(spinUntil([&]() { return bool(press.isReady()); }));
        QCOMPARE(s.notices, QStringList{QStringLiteral("Action non confirmée. La protection a été actualisée.")});
        QCOMPARE(controller.state(), std::optional(MessengerProtectionState{false, false, true})); // read again
        QCOMPARE(s.changes, 0);
    }

    void switchingConversationsDropsTheChoice() {
        ProtectionStandin s;
        // B starts blocked, so its state cannot be mistaken for A's.
        QVERIFY(s.start(true));
        MessengerProtectionController controller(kConversationA, s.protectionClient(), s.hooks());
        QVERIFY(nextChange(controller));
        auto press = controller.press();
        QVERIFY(spinUntil([&]() { return bool(s.pendingChoice.has_value()); }));
        controller.setConversationId(kConversationB);
        QVERIFY(!controller.state()); // cleared at once
        QVERIFY(nextChange(controller));
        QCOMPARE(controller.state(), std::optional(MessengerProtectionState{false, true, true}));
        // The agent's choice arrives after the switch. It was meant for A, so the press must end
        // without sending a write for either conversation.
        s.pendingChoice->complete(QStringLiteral("blacklist"));
        QVERIFY(spinUntil([&]() { return bool(press.isReady()); }));
        QVERIFY(s.server->requestsTo(QStringLiteral("/rest/v1/rpc/messenger_protection_set_v1")).isEmpty());
        QVERIFY(s.notices.isEmpty());
    }

    void aHungWriteTimesOutIntoTheFailureNotice() {
        ProtectionStandin s;
        QVERIFY(s.start());
        s.server->onRpc(
            QStringLiteral("messenger_protection_set_v1"), [](const standin::Request &) { return standin::Response::held(); },
            QStringLiteral("chat"));
        MessengerProtectionController controller(kConversationA, s.protectionClient(), s.hooks());
        QVERIFY(nextChange(controller));
        auto press = controller.press();
        QVERIFY(spinUntil([&]() { return bool(s.pendingChoice.has_value()); }));
        s.pendingChoice->complete(QStringLiteral("block"));
        // The request must have arrived before the clock moves: the timeout is counted on the fake
        // clock, and time advanced before the write was sent would not count towards it.
        QVERIFY(spinUntil([&]() { return bool(s.server->requestsTo(QStringLiteral("/rest/v1/rpc/messenger_protection_set_v1")).size() == 1); }));
        QVERIFY(controller.isBusy());
        s.clock.advance(MessengerProtectionClient::timeoutMicros);
        QVERIFY(spinUntil([&]() { return bool(press.isReady()); }));
        QCOMPARE(s.notices, QStringList{QStringLiteral("Action non confirmée. La protection a été actualisée.")});
        QVERIFY(!controller.isBusy());
        // The held write changed no row, so the read after the timeout shows the conversation as
        // it was.
        QCOMPARE(controller.state(), std::optional(MessengerProtectionState{false, false, true}));
    }

    void switchingDuringTheWriteStoresNothing() {
        ProtectionStandin s;
        QVERIFY(s.start());
        MessengerProtectionController controller(kConversationA, s.protectionClient(), s.hooks());
        QVERIFY(nextChange(controller));
        auto press = controller.press();
        QVERIFY(spinUntil([&]() { return bool(s.pendingChoice.has_value()); }));
        s.server->onRpc(
            QStringLiteral("messenger_protection_set_v1"),
            [](const standin::Request &) {
                standin::Response r = standin::Response::json(
                    Json{{"contract_version", 1}, {"blacklisted", true}, {"blocked", false}, {"can_block", true}});
                // One second on the fake clock, which keeps the write in flight until the test
                // advances the time. The conversation is switched within that gap.
                r.delayMicros = 1'000'000;
                return r;
            },
            QStringLiteral("chat"));
        s.pendingChoice->complete(QStringLiteral("blacklist"));
        QVERIFY(spinUntil([&]() { return bool(s.server->requestsTo(QStringLiteral("/rest/v1/rpc/messenger_protection_set_v1")).size() == 1); }));
        controller.setConversationId(kConversationB);
        QVERIFY(nextChange(controller));
        s.clock.advance(1'000'000);
        QVERIFY(spinUntil([&]() { return bool(press.isReady()); }));
        // The late answer says blacklisted while B has no flag, so an answer stored under the
        // wrong conversation would show here as {true, false, true}.
        QCOMPARE(controller.state(), std::optional(MessengerProtectionState{false, false, true})); // B's own state
        QVERIFY(s.notices.isEmpty());
        QCOMPARE(s.changes, 0);
    }

    void theButtonShowsTheState() {
        ProtectionStandin s;
        QVERIFY(s.start(true));
        MessengerProtectionAction action(kConversationB, {}, nullptr, s.protectionClient());
        QCOMPARE(action.objectName(), QStringLiteral("messenger-conversation-protection"));
        // The neutral text stands before the first read has answered. Checked before the event
        // loop runs, or the answer could already have changed it.
        QCOMPARE(action.button()->toolTip(), QStringLiteral("Messenger : liste noire et blocage"));
        QVERIFY(nextChange(*action.controller()));
        QCOMPARE(action.button()->toolTip(), QStringLiteral("Messenger : conversation bloquée"));
        QCOMPARE(action.button()->shownIcon(), ConversationTileIcon::lockRounded);
        QVERIFY(action.button()->isEnabled());
    }

    void standinRefusesOtherWorkspacesAndChannels() {
        ProtectionStandin s;
        QVERIFY(s.start());
        // setTable replaces the table, so the present rows are read, extended and written back.
        // Each added row is wrong in one respect only: the first has a foreign workspace, the
        // second a channel other than Messenger.
        Json rows = s.server->tableRows(QStringLiteral("conversations"), QStringLiteral("chat"));
        rows.push_back(Json{{"id", "cccccccc-cccc-4ccc-8ccc-cccccccccccc"}, {"workspace_id", "other"}, {"channel", "messenger"}});
        rows.push_back(Json{{"id", "dddddddd-dddd-4ddd-8ddd-dddddddddddd"}, {"workspace_id", kWorkspace.toStdString()},
                            {"channel", "whatsapp"}});
        s.server->setTable(QStringLiteral("conversations"), rows, QStringLiteral("chat"));
        const MessengerProtectionClient client = s.protectionClient();
        QVERIFY(awaitError(client.context(QStringLiteral("cccccccc-cccc-4ccc-8ccc-cccccccccccc"))));
        QVERIFY(awaitError(client.set(QStringLiteral("dddddddd-dddd-4ddd-8ddd-dddddddddddd"), QStringLiteral("block"))));
        // The row was added without is_blocked, so a null here means the refused call wrote
        // nothing.
        QVERIFY(s.row(QStringLiteral("dddddddd-dddd-4ddd-8ddd-dddddddddddd"))["is_blocked"].is_null());
    }
};

// The moc include after it is required because a class with Q_OBJECT is defined in this source
// file rather than in a header.
KAVELIN_TEST(MessengerProtectionTest)
#include "messenger_protection_test.moc"
