#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/standin_client.h"
#include "support/test_registry.h"

#include "inbox_screen/kavelin_mature_inbox_data.h"
#include "inbox_screen/kavelin_mature_oldest_pending.h"
#include "runtime/clock/fake_clock.h"
#include "standin/rpc/inbox_rpcs.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"
#include "workspace_inbox/kavelin_workspace_inbox_errors.h"

#include <QTest>

using namespace kavelin::mature_workspace;

namespace oldestpendingtest {

constexpr const char *kWorkspace = "5b2e1c3d-4f60-4a71-8b82-9c93a4b5c601";
constexpr const char *kOther = "5b2e1c3d-4f60-4a71-8b82-9c93a4b5c602";
const QString kChat = QStringLiteral("chat");
const QString kWindowRpc = QStringLiteral("kavelin_confidential_support_inbox_window_v2");
const QString kWindowPath = QStringLiteral("/rest/v1/rpc/kavelin_confidential_support_inbox_window_v2");

// Padded to four digits, so idOf(7) is p0007 and the ids sort as text in the order of their
// numbers.
QString idOf(int index) { return QStringLiteral("p%1").arg(index, 4, 10, QLatin1Char('0')); }

// Row `index` of the workspace, `index` minutes after the first: held by another agent and
// waiting, so that it never qualifies until a case says otherwise.
Json pendingRow(int index) {
    // The offset is in microseconds, 60,000,000 to the minute. A higher index is therefore a newer
    // row, and oldest first means ascending index.
    const Instant at = *Instant::parseIso8601(QStringLiteral("2026-12-01T08:00:00Z"));
    return Json{{"id", idOf(index)},
                {"workspace_id", kWorkspace},
                {"channel", "whatsapp"},
                {"status", "open"},
                {"last_message_at", at.plusMicros(qint64(index) * 60'000'000LL).toIsoUtc()},
                {"last_message_from_customer", true},
                {"assigned_agent_id", "ag-autre"},
                {"display_name", QStringLiteral("Client %1").arg(index)}};
}

// Counting starts at 1, so list[i] holds idOf(i + 1) and no row carries idOf(0). search() relies
// on that for its default current conversation.
Json rows(int count) {
    Json list = Json::array();
    for (int i = 1; i <= count; ++i) list.push_back(pendingRow(i));
    return list;
}

// The members stand in order of dependence: the server is built on the clock, the client on both,
// and the data on the client's raw pointer. Destruction runs the other way round, so each goes
// before what it points to.
struct Backend {
    FakeClock clock;
    std::unique_ptr<standin::StandinServer> server;
    std::unique_ptr<supabase::SupabaseClient> client;
    std::shared_ptr<KavelinMatureInboxData> data;

    bool start(const Json &conversations) {
        // Set before the server and the sign-in, so that they start from the same time. It lies
        // days after the newest row, which keeps the rows inside a range that ends at now.
        clock.setNow(*Instant::parseIso8601(QStringLiteral("2026-12-16T12:00:00Z")));
        server = std::make_unique<standin::StandinServer>(clock);
        if (!server->listen(0)) return false;
        standin::installInboxRpcs(*server);
        const QString user = server->addUser(QStringLiteral("agent@kavelin.test"), QStringLiteral("motdepasse-local"));
        // The agent row carries the user id the server has just handed out; that link makes ag-moi
        // the signed-in agent.
        server->setTable(QStringLiteral("agents"),
                         Json::array({Json{{"id", "ag-moi"}, {"user_id", user}, {"workspace_id", kWorkspace}}}), kChat);
        server->setTable(QStringLiteral("conversations"), conversations, kChat);
        client = std::make_unique<supabase::SupabaseClient>(standinClientOptions(*server, clock));
        await(client->auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QStringLiteral("motdepasse-local")));
        data = makeKavelinMatureInboxData(client.get(), clock, false);
        return true;
    }

    // The defaults describe the plain case: the agent's own rows qualify, unassigned ones do not,
    // and the current conversation matches no row.
    KavelinMatureOldestPendingSearch search(bool includeUnassigned = false, const QString &current = idOf(0)) {
        KavelinMatureOldestPendingSearch s;
        s.includeUnassigned = includeUnassigned;
        s.currentConversationId = current;
        s.repository = data;
        s.workspaceId = QString::fromLatin1(kWorkspace);
        s.now = clock.now();
        return s;
    }

    // Counts requests on the window RPC's path alone, so each page read counts once and the
    // sign-in is left out.
    int reads() const { return int(server->requestsTo(kWindowPath).size()); }
};

// Reduces the result to an optional id, so that a found row and no row can be compared in the same
// QCOMPARE.
std::optional<QString> foundId(const std::optional<KavelinWorkspaceInboxItem> &item) {
    if (!item) return std::nullopt;
    return item->conversation->id;
}

} // namespace oldestpendingtest

using namespace oldestpendingtest;

// The next conversation waiting for this agent's answer, oldest first, across pages of the list.
class OldestPendingTest final : public QObject {
    Q_OBJECT
private slots:
    // Which single row of a page qualifies, as the stand-in lists it for this agent.
    void whichConversationQualifies_data() {
        // The two unassigned rows differ only in the permission flag. The other agent's row is
        // tried with the flag on, to show that it does not open up conversations somebody else
        // holds.
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("includeUnassigned");
        QTest::addColumn<bool>("qualifies");
        QTest::newRow("mine") << "mine" << false << true;
        QTest::newRow("another agent's") << "" << true << false;
        QTest::newRow("unassigned, may assign") << "unassigned" << true << true;
        QTest::newRow("unassigned, may not assign") << "unassigned" << false << false;
        QTest::newRow("mine, answered last") << "answered" << false << false;
        QTest::newRow("mine, blacklisted") << "blacklisted" << false << false;
        QTest::newRow("mine, blocked") << "blocked" << false << false;
        QTest::newRow("mine, archived") << "archived" << false << false;
        QTest::newRow("mine, the current one") << "current" << false << false;
        QTest::newRow("mine, another workspace's") << "foreign" << false << false;
    }
    void whichConversationQualifies() {
        QFETCH(QString, change);
        QFETCH(bool, includeUnassigned);
        QFETCH(bool, qualifies);
        Json row = pendingRow(1);
        // Apart from the unassigned and unchanged cases, the row is first given to the signed-in
        // agent. A refusal then comes from the one further change and not from the assignment.
        if (change != QLatin1String("unassigned") && !change.isEmpty()) row["assigned_agent_id"] = "ag-moi";
        if (change == QLatin1String("unassigned")) row.erase("assigned_agent_id");
        if (change == QLatin1String("answered")) row["last_message_from_customer"] = false;
        if (change == QLatin1String("blacklisted")) row["is_blacklisted"] = true;
        if (change == QLatin1String("blocked")) row["is_blocked"] = true;
        if (change == QLatin1String("archived")) row["is_archived"] = true;
        Backend backend;
        QVERIFY(backend.start(Json::array({row})));
        // A server that answers a row of another workspace (the client checks each row's own).
        if (change == QLatin1String("foreign"))
            backend.server->onRpc(kWindowRpc, [row](const standin::Request &) {
                Json foreign = row;
                // The other workspace goes under its own key while workspace_id stays as it was.
                // This handler filters nothing, so the row reaches the client and has to be
                // refused there.
                foreign["kavelin_workspace_id"] = kOther;
                return standin::Response::json(Json::array({foreign}));
            }, kChat);
        // In the "current" case the search is told that the row itself is open, so a conversation
        // that would otherwise qualify is passed over.
        const QString current = change == QLatin1String("current") ? idOf(1) : idOf(0);
        const auto found = await(findKavelinMatureOldestPending(backend.search(includeUnassigned, current)));
        QCOMPARE(foundId(found), qualifies ? std::optional<QString>(idOf(1)) : std::nullopt);
    }

    // A finished status in any letter case never qualifies (the rule the page rows go through).
    void aResolvedConversationNeverQualifies() {
        KavelinWorkspaceConversationFields fields;
        fields.id = idOf(1);
        fields.lastMessageFromCustomer = true;
        fields.isAssignedToMe = true;
        KavelinWorkspaceInboxItem item;
        item.conversation = KavelinWorkspaceConversation(fields);
        // The item qualifies while no status is set, so each refusal in the loop is due to the
        // status alone.
        QVERIFY(isKavelinMaturePendingForAgent(item, idOf(0), false));
        for (const char *status : {"Resolved", "DONE", "closed", "Archive", "archived"}) {
            fields.status = QString::fromLatin1(status);
            // The conversation was built from the earlier field values, so it is made again for
            // each status.
            item.conversation = KavelinWorkspaceConversation(fields);
            QVERIFY2(!isKavelinMaturePendingForAgent(item, idOf(0), false), status);
        }
    }

    // The first qualifying row on the third page: three reads, oldest first, of 100 rows each,
    // over the whole time range, status open, no search, past the memory cache.
    void findsTheRowThreePagesOn() {
        Json list = rows(250);
        // Index 229 is row 230 and index 240 is row 241. Both fall on the third page, so the test
        // also shows that the older of two matches wins.
        list[229]["assigned_agent_id"] = "ag-moi";
        list[240]["assigned_agent_id"] = "ag-moi";
        Backend backend;
        QVERIFY(backend.start(list));
        const auto found = await(findKavelinMatureOldestPending(backend.search()));
        QCOMPARE(foundId(found), std::optional<QString>(idOf(230)));
        // The pages hold rows 1 to 100, 101 to 200, and the 50 that remain.
        QCOMPARE(backend.reads(), 3);
        const Json params = backend.server->requestsTo(kWindowPath).first().json().value_or(Json());
        QCOMPARE(params.value("p_sort_oldest_first", false), true);
        QCOMPARE(params.value("p_limit", 0), 100);
        QCOMPARE(json::string(json::member(params, "p_status")), QStringLiteral("open"));
        // The range runs from the epoch to the clock's now. Both ends are compared as instants, so
        // the way the time is written does not matter.
        QCOMPARE(Instant::parseIso8601(json::string(json::member(params, "p_from"))), std::optional<Instant>(Instant::fromMicros(0)));
        QCOMPARE(Instant::parseIso8601(json::string(json::member(params, "p_to"))), std::optional<Instant>(backend.clock.now()));
        // The second page starts after the first page's last row.
        const Json second = backend.server->requestsTo(kWindowPath).at(1).json().value_or(Json());
        QCOMPARE(json::string(json::member(second, "p_cursor_conv_id")), idOf(100));
    }

    // A full last page none of which qualifies: one more read, short, and the answer is none.
    void aFullPageWithoutAnswerReadsOnceMore() {
        Backend backend;
        QVERIFY(backend.start(rows(100)));
        // 100 rows fill a page exactly, which does not tell whether the list has ended; the second
        // read comes back empty and settles it. Unassigned rows are allowed here, yet each row
        // belongs to another agent, so none qualifies.
        const auto found = await(findKavelinMatureOldestPending(backend.search(true)));
        QVERIFY(!found);
        QCOMPARE(backend.reads(), 2);
    }

    // The caller stops needing the answer while the first page is read: none, and no more reads.
    void stopsOnceNoLongerNeeded() {
        Json list = rows(250);
        list[229]["assigned_agent_id"] = "ag-moi";
        Backend backend;
        QVERIFY(backend.start(list));
        KavelinMatureOldestPendingSearch search = backend.search();
        int asked = 0;
        // Answers yes once and no from then on: the first question lets page one go out, the next
        // one stops the search before page two. Row 230 would have matched two pages later, so an
        // empty answer comes from the stop and not from a lack of matches.
        search.isCurrent = [&asked]() { return ++asked == 1; };
        const auto found = await(findKavelinMatureOldestPending(std::move(search)));
        QVERIFY(!found);
        QCOMPARE(backend.reads(), 1);
    }

    // A backend that hands the same full page again (or one without times) would loop: the
    // search fails with its code instead.
    void aCursorThatDoesNotMoveFails_data() {
        QTest::addColumn<bool>("withTime");
        QTest::newRow("same page again") << true;
        QTest::newRow("last row without a time") << false;
    }
    void aCursorThatDoesNotMoveFails() {
        QFETCH(bool, withTime);
        Backend backend;
        // The table stays empty because the handler installed below supplies the pages.
        QVERIFY(backend.start(Json::array()));
        Json page = rows(100);
        // Index 99 is the page's last row, from which the next cursor is taken; without a time
        // there is no point to continue from.
        if (!withTime) page[99].erase("last_message_at");
        backend.server->onRpc(
            kWindowRpc, [page](const standin::Request &) { return standin::Response::json(Json{{"rows", page}}); }, kChat);
        const std::exception_ptr error = awaitError(findKavelinMatureOldestPending(backend.search(true)));
        QVERIFY(error);
        try {
            std::rethrow_exception(error);
        } catch (const kavelin::workspace_inbox::KavelinWorkspaceStateError &e) {
            QCOMPARE(e.code(), QStringLiteral("KAVELIN_OLDEST_PENDING_CURSOR_INVALID"));
        } catch (...) {
            QFAIL("another error");
        }
        // A repeated page shows itself only after a second read, while a missing time is caught on
        // the first page, before another request goes out.
        QCOMPARE(backend.reads(), withTime ? 2 : 1);
    }
};

KAVELIN_TEST(OldestPendingTest)
#include "oldest_pending_test.moc"
