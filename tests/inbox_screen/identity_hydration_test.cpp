/*
 * Checks how customer names reach inbox rows that were loaded with only a phone number.
 * HydrationScreen starts a controller on seeded rows; the load queues them in the hydrator, and
 * moving the fake clock releases exact reads whose answers are merged back into the controller's
 * items. The tests start the screen, replace the server's reply where the case needs it, advance
 * the clock, then wait for the requests and for the merge before they look at names. A reply has
 * to be replaced before the first 180 ms have passed, since the reads leave then.
 */
#include "inbox_screen_fixture.h"
#include "support/test_registry.h"

#include "inbox_screen/kavelin_mature_identity_hydrator.h"
#include "inbox_screen/kavelin_mature_inbox_coordinator.h"
#include "workspace_inbox/kavelin_workspace_identity_merge.h"

#include <QTest>

namespace identityhydrationtest {

const QString kExactPath = QStringLiteral("/rest/v1/rpc/kavelin_confidential_conversation_v2");

// Pads the index to twelve decimal digits to give the id the shape of a UUID: 1 becomes
// 0e0e0e0e-0000-4000-8000-000000000001. nameOf() finds a row again by the same index.
QString hydrationUuid(int index) { return QStringLiteral("0e0e0e0e-0000-4000-8000-%1").arg(index, 12, 10, QLatin1Char('0')); }

// Rows the window gives with only a phone; an exact read knows the customer's name.
Json phoneOnlyRows(int count) {
    // Conversation i sits at position i - 1, which is why replies built from these rows take
    // element 0 for conversation 1. A row without display_name shows its phone; exact_identity is
    // meant for the server's reply, and replies built by hand erase it.
    Json rows = Json::array();
    for (int i = 1; i <= count; ++i) {
        Json row = screenConversation(i, i);
        row["id"] = hydrationUuid(i).toStdString();
        row.erase("display_name");
        row["exact_identity"] = Json{{"display_name", QStringLiteral("Awa %1").arg(i).toStdString()}};
        rows.push_back(row);
    }
    return rows;
}

QString shownName(const KavelinWorkspaceInboxItem &item) { return item.resolvedIdentity().displayName; }

struct HydrationScreen {
    InboxScreenStandin fx;

    // False when the fixture does not start or the list does not hold exactly count rows, so a
    // missing row fails the test before any timing is checked. The date filter is set to all
    // before the controller is built, so no row is left out by date.
    bool start(int count) {
        if (!fx.start(phoneOnlyRows(count))) return false;
        fx.filters->setDateFilter(QStringLiteral("all"));
        KavelinMatureWorkspaceController::Inputs inputs;
        inputs.live = false;
        fx.makeController(std::move(inputs));
        await(fx.controller->initialize());
        return fx.controller->items.size() == count;
    }
    KavelinMatureIdentityHydrator &hydrator() { return fx.controller->coordinator().hydrator(); }
    int reads() const { return fx.requestCount(kExactPath); }
    // The batch under way has been merged.
    bool settled() {
        // waitForRequests() shows only that the reads were sent; the answers still have to arrive
        // and be merged, so names are looked at after this wait.
        return fx.spinUntil([this]() { return !hydrator().isDraining(); });
    }
    // A row that left the list gives (absent), which keeps it distinct from a row that is there
    // and still shows its phone.
    QString nameOf(int index) const {
        for (const KavelinWorkspaceInboxItem &item : fx.controller->items)
            if (item.conversation->id == hydrationUuid(index)) return shownName(item);
        return QStringLiteral("(absent)");
    }
};


} // namespace identityhydrationtest

using namespace identityhydrationtest;

// Rows that came with only a phone get the customer's identity in the background: batches of
// eight 180 ms after the load then 30 ms apart, nothing asked again within 30 minutes of a
// success or 2 minutes of a failure, and a row that changed while it was read keeps its newer
// identity.
class IdentityHydrationTest final : public QObject {
    Q_OBJECT
private slots:
    // Twenty rows make batches of 8, 8 and 4, released at 180, 210 and 240 ms of fake time, so the
    // number of reads goes 0, 8, 16, 20.
    void batchesOfEightThenSpaced() {
        HydrationScreen s;
        QVERIFY(s.start(20));
        QVERIFY(kavelinInboxIdentityNeedsHydration(s.fx.controller->items.first()));
        QCOMPARE(s.hydrator().pendingCount(), 20);
        s.fx.clock->advance(millis(179));
        QCOMPARE(s.reads(), 0);
        s.fx.clock->advance(millis(1));
        QVERIFY(s.fx.waitForRequests(kExactPath, 8));
        QVERIFY(s.settled());
        QCOMPARE(s.reads(), 8);
        QCOMPARE(s.nameOf(1), QStringLiteral("Awa 1"));
        QCOMPARE(s.nameOf(9), QStringLiteral("+237670000009"));
        s.fx.clock->advance(millis(29));
        QCOMPARE(s.reads(), 8);
        s.fx.clock->advance(millis(1));
        QVERIFY(s.fx.waitForRequests(kExactPath, 16));
        QVERIFY(s.settled());
        s.fx.clock->advance(millis(30));
        QVERIFY(s.fx.waitForRequests(kExactPath, 20));
        QVERIFY(s.settled());
        QCOMPARE(s.reads(), 20);
        QCOMPARE(s.nameOf(20), QStringLiteral("Awa 20"));
        // Scheduled again within 30 minutes: nothing is asked.
        s.hydrator().schedule(s.fx.controller->items, s.fx.controller->coordinator().identityGeneration);
        QCOMPARE(s.hydrator().pendingCount(), 0);
    }

    void failedRowsWaitTwoMinutesAndHiddenOnesLeave() {
        HydrationScreen s;
        QVERIFY(s.start(3));
        // Conversation 2 fails, conversation 3 is no longer visible to the agent.
        const QString failing = hydrationUuid(2);
        const QString hidden = hydrationUuid(3);
        s.fx.server->onRpc(QStringLiteral("kavelin_confidential_conversation_v2"),
                           [failing, hidden](const standin::Request &request) {
                               const QString id = json::string(request.json().value_or(Json())["p_conversation_id"]);
                               if (id == failing)
                                   return standin::Response::postgrestError(500, QStringLiteral("XX000"), QStringLiteral("down"));
                               // An answer without a row takes the conversation out of the list,
                               // while an error leaves the row there with its phone.
                               if (id == hidden) return standin::Response::json(Json::object());
                               Json row = phoneOnlyRows(1)[0];
                               row.erase("exact_identity");
                               row["display_name"] = "Awa 1";
                               return standin::Response::json(Json{{"row", row}});
                           },
                           kScreenChat);
        s.fx.clock->advance(millis(180));
        QVERIFY(s.fx.waitForRequests(kExactPath, 3));
        QVERIFY(s.settled());
        QCOMPARE(s.nameOf(1), QStringLiteral("Awa 1"));
        QCOMPARE(s.nameOf(2), QStringLiteral("+237670000002"));
        QCOMPARE(s.nameOf(3), QStringLiteral("(absent)"));
        // The failed one is not asked within 120 s, then it is.
        const qint64 generation = s.fx.controller->coordinator().identityGeneration;
        s.fx.clock->advance(seconds(119));
        s.hydrator().schedule(s.fx.controller->items, generation);
        QCOMPARE(s.hydrator().pendingCount(), 0);
        // 119 s plus 1 s reach the 120 s limit exactly, and that already allows a retry. The count
        // is 1 because conversation 1 was read with success and conversation 3 is no longer in
        // items.
        s.fx.clock->advance(seconds(1));
        s.hydrator().schedule(s.fx.controller->items, generation);
        QCOMPARE(s.hydrator().pendingCount(), 1);
    }

    // Both reads are in flight when the generation changes, so their answers belong to an older
    // one and must not touch the rows. The one-second delay holds them back until then;
    // conversation 1 keeps its phone although the reply carries a name.
    void aNewGenerationDropsTheAnswer() {
        HydrationScreen s;
        QVERIFY(s.start(2));
        s.fx.server->onRpc(QStringLiteral("kavelin_confidential_conversation_v2"),
                           [](const standin::Request &) {
                               Json row = phoneOnlyRows(1)[0];
                               row.erase("exact_identity");
                               row["display_name"] = "Awa 1";
                               return standin::Response::json(Json{{"row", row}}).withDelay(seconds(1));
                           },
                           kScreenChat);
        s.fx.clock->advance(millis(180));
        QVERIFY(s.fx.waitForRequests(kExactPath, 2));
        // A mutation starts meanwhile: its generation owns the rows now.
        s.fx.controller->beginMutation();
        s.fx.controller->endMutation();
        s.fx.clock->advance(seconds(1));
        QVERIFY(s.settled());
        QCOMPARE(s.nameOf(1), QStringLiteral("+237670000001"));
    }

    void aRowChangedWhileReadKeepsItsIdentity() {
        HydrationScreen s;
        QVERIFY(s.start(2));
        s.fx.server->onRpc(QStringLiteral("kavelin_confidential_conversation_v2"),
                           [](const standin::Request &request) {
                               const QString id = json::string(request.json().value_or(Json())["p_conversation_id"]);
                               Json row = phoneOnlyRows(2)[id == hydrationUuid(1) ? 0 : 1];
                               row.erase("exact_identity");
                               row["display_name"] = id == hydrationUuid(1) ? "Awa 1" : "Awa 2";
                               return standin::Response::json(Json{{"row", row}}).withDelay(seconds(1));
                           },
                           kScreenChat);
        s.fx.clock->advance(millis(180));
        QVERIFY(s.fx.waitForRequests(kExactPath, 2));
        // Meanwhile a silent reconcile brings a named row for conversation 1.
        Json rows = phoneOnlyRows(2);
        rows[0]["display_name"] = "Awa (agent)";
        s.fx.server->setTable(QStringLiteral("conversations"), rows, kScreenChat);
        await(s.fx.controller->load(true, KavelinMatureWorkspaceController::LoadOptions{.reconcileLoaded = true, .silent = true}));
        QCOMPARE(s.nameOf(1), QStringLiteral("Awa (agent)"));
        s.fx.clock->advance(seconds(1));
        // Seeing Awa 2 proves that the answers of this batch are being merged, so the unchanged
        // name of conversation 1 comes from the merge keeping the newer identity and not from an
        // answer still on its way.
        QVERIFY(s.fx.spinUntil([&s]() { return s.nameOf(2) == QLatin1String("Awa 2"); }));
        QVERIFY(s.settled());
        QCOMPARE(s.nameOf(1), QStringLiteral("Awa (agent)"));
    }
};

KAVELIN_TEST(IdentityHydrationTest)
#include "identity_hydration_test.moc"
