/*
 * Runs the inbox RPCs end to end against the fixture's local server: windows, searches, single
 * conversations, counts and refusals. Before each test the tables are filled, an agent signs in
 * and a transport is built on that client. A read then takes the same path throughout: begin it on
 * the transport with a workspace and a key, invoke the RPC, parse the answer, and mark it
 * committed. Expected ids and totals follow from the five conversations set in init(), so a change
 * there shifts the figures in several tests.
 */
#include "support/test_registry.h"
#include "inbox_standin_fixture.h"
#include "inbox_test_support.h"

#include "supabase/errors.h"
#include "workspace_inbox/kavelin_confidential_inbox_rows.h"
#include "workspace_inbox/kavelin_workspace_inbox_counts.h"
#include "workspace_inbox/kavelin_workspace_inbox_query.h"
#include "workspace_inbox/kavelin_workspace_inbox_rpc_transport.h"

using namespace kavelin::workspace_inbox;

namespace {

// Passed with each setTable and tableRows call here, so the tests read back and replace the same
// tables that init() filled.
const QString kChat = QStringLiteral("chat");

// Builds an open conversation with no holder; callers add the assignment themselves. The name
// follows the id, such as "Client c1", while the phone number is the same for all, which the
// search by number relies on.
Json conversation(const char *id, const char *channel, const char *at, int unread, Json labels, const char *workspace = kWorkspaceA) {
    return Json{{"id", id}, {"workspace_id", workspace}, {"channel", channel}, {"status", "open"},
                {"contact_name", std::string("Client ") + id}, {"contact_handle", "+237670000001"},
                {"last_message_preview", "Bonjour"}, {"last_message_at", at}, {"unread_count", unread},
                {"label_ids", std::move(labels)}};
}

// Gives the server's error code, or an empty string for any other exception type, so a wrong kind
// of failure shows as a plain mismatch in QCOMPARE. The pointer must hold an exception: rethrowing
// a null one is undefined.
QString errorCode(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const supabase::PostgrestException &e) {
        return e.code;
    } catch (...) {
    }
    return {};
}

} // namespace

// Slots share the fixture and the transport, but both are set up afresh around each run, so a test
// may replace tables or sign out without affecting the next.
class InboxRpcsTest final : public QObject {
    Q_OBJECT
private slots:
    // Qt calls this before every test slot and again for each data row. The order matters: the
    // server has to run before accounts and tables are added, the account must exist before
    // signing in, and the transport takes the client of the started fixture.
    void init() {
        QVERIFY(_fx.start());
        // The returned user id goes into the agents row below. That row is what ties the signed-in
        // account to agent ag1 and to workspace A.
        const QString agent = _fx.addAgent(QStringLiteral("agent@kavelin.test"));
        _fx.addAgent(QStringLiteral("outsider@kavelin.test"));
        _fx.server->setTable(QStringLiteral("agents"),
                             Json::array({Json{{"id", "ag1"}, {"user_id", agent}, {"workspace_id", kWorkspaceA}, {"active", true}}}),
                             kChat);
        _fx.server->setTable(QStringLiteral("labels"),
                             Json::array({Json{{"id", "l1"}, {"workspace_id", kWorkspaceA}, {"name", "Urgent"}, {"color", "#D64545"}},
                                          Json{{"id", "l2"}, {"workspace_id", kWorkspaceA}, {"name", "Commande"}}}),
                             kChat);
        // c3 is the one conversation with a holder, and ag1 is the signed-in agent, so it alone
        // counts as "mine". Its connection id points to the WA1 row, which the search test expects
        // to get back.
        Json assigned = conversation("c3", "messenger", "2026-01-10T11:00:00Z", 0, Json::array({"l2"}));
        assigned["assigned_profile_id"] = "ag1";
        assigned["whatsapp_connection_id"] = "wa-1";
        // c1 to c4 belong to workspace A, an hour apart. c9 is in workspace B and is the newest
        // with the most unread, so if it leaked it would head the first page and raise the totals.
        // c2 stores its channel as "wa" and c1 as "whatsapp", to be treated as one family.
        _fx.server->setTable(QStringLiteral("conversations"),
                             Json::array({conversation("c1", "whatsapp", "2026-01-10T09:00:00Z", 2, Json::array({"l1"})),
                                          conversation("c2", "wa", "2026-01-10T10:00:00Z", 0, Json::array({"l1", "l2"})),
                                          assigned,
                                          conversation("c4", "webchat", "2026-01-10T12:00:00Z", 1, Json::array()),
                                          conversation("c9", "whatsapp", "2026-01-10T13:00:00Z", 5, Json::array(), kWorkspaceB)}),
                             kChat);
        _fx.server->setTable(QStringLiteral("connections"),
                             Json::array({Json{{"id", "wa-1"}, {"label", "WhatsApp 1"}, {"code", "WA1"}}}), kChat);
        _fx.signIn(QStringLiteral("agent@kavelin.test"));
        _transport = std::make_unique<KavelinWorkspaceInboxRpcTransport>(_fx.client.get());
    }
    // The transport was given the client as a raw pointer, so it goes first, before the fixture
    // that owns the client is stopped.
    void cleanup() {
        _transport.reset();
        _fx.stop();
    }

    // Windows come as {rows: [flat rows]}, newest first, paged by the keyset cursor.
    void windowPages() {
        // With a limit of 2 the four conversations make two full pages. The default query is
        // newest first, so c4 at 12:00 and c3 at 11:00 come first.
        const KavelinWorkspaceInboxQuery query;
        const auto first = read(QStringLiteral("kavelin_confidential_support_inbox_window_v2"),
                                query.toConfidentialRpcParams(std::nullopt, std::nullopt, 2, kA));
        QCOMPARE(ids(first), (QStringList{QStringLiteral("c4"), QStringLiteral("c3")}));
        QCOMPARE(first.first().conversation->title, QStringLiteral("Client c4"));
        QVERIFY(!first.first().conversation.isConfidential());
        // The last row of a page is the cursor for the next one. Time and id are both passed on;
        // the id settles the order between rows with the same time.
        const auto last = first.last().conversation;
        QCOMPARE(last->labels.first().name, QStringLiteral("Commande"));
        const auto second = read(QStringLiteral("kavelin_confidential_support_inbox_window_v2"),
                                 query.toConfidentialRpcParams(last->lastMessageAt, last->id, 2, kA));
        // Starting after c3, the page holds c2 and c1: the cursor row itself isn't repeated and
        // nothing between is lost.
        QCOMPARE(ids(second), (QStringList{QStringLiteral("c2"), QStringLiteral("c1")}));
        QCOMPARE(second.last().resolvedIdentity().phone, QStringLiteral("+237670000001"));
    }

    void windowFilters_data() {
        QTest::addColumn<KavelinWorkspaceInboxQuery>("query");
        QTest::addColumn<QStringList>("expected");
        // Expected lists are in order, so each row checks the sorting along with the filter. For
        // l2 with the oldest first, c2 at 10:00 precedes c3 at 11:00.
        KavelinWorkspaceInboxQuery wa;
        wa.channel = QStringLiteral("whatsapp");
        KavelinWorkspaceInboxQuery labelled;
        labelled.labelId = QStringLiteral("l2");
        labelled.sortOldestFirst = true;
        KavelinWorkspaceInboxQuery unread;
        unread.unreadOnly = true;
        unread.assignment = QStringLiteral("unassigned");
        KavelinWorkspaceInboxQuery mine;
        mine.assignment = QStringLiteral("mine");
        // Asking for "whatsapp" must also find c2, whose row says "wa".
        QTest::newRow("channel family") << wa << QStringList{QStringLiteral("c2"), QStringLiteral("c1")};
        QTest::newRow("label, oldest first") << labelled << QStringList{QStringLiteral("c2"), QStringLiteral("c3")};
        // Both conditions have to hold. c1 and c4 have unread messages and no holder; c2 has no
        // holder but nothing unread, and c3 fails on both.
        QTest::newRow("unread, unassigned") << unread << QStringList{QStringLiteral("c4"), QStringLiteral("c1")};
        QTest::newRow("mine") << mine << QStringList{QStringLiteral("c3")};
    }
    // The limit of 50 is far above the four visible rows, so a shorter list comes from the filter
    // and not from paging.
    void windowFilters() {
        QFETCH(KavelinWorkspaceInboxQuery, query);
        QFETCH(QStringList, expected);
        QCOMPARE(ids(read(QStringLiteral("kavelin_confidential_support_inbox_window_v2"),
                          query.toConfidentialRpcParams(std::nullopt, std::nullopt, 50, kA))),
                 expected);
    }

    // Searches come as nested rows, with the business line when it is known.
    void searchNested() {
        // The query is in lower case while the stored name is "Client c3", so the match ignores
        // case.
        const Json params{{"p_workspace_id", kWorkspaceA}, {"p_query", "client c3"}, {"p_limit", 50}};
        const auto items = read(QStringLiteral("kavelin_confidential_support_inbox_search_v2"), params);
        QCOMPARE(ids(items), QStringList{QStringLiteral("c3")});
        QCOMPARE(items.first().connection->code, QStringLiteral("WA1"));
        QCOMPARE(items.first().contact->displayName, QStringLiteral("Client c3"));
        // The number is typed with spaces but stored without. All four conversations of the
        // workspace carry it, so a result of 2 shows that the limit was applied.
        QCOMPARE(ids(read(QStringLiteral("kavelin_confidential_support_inbox_search_v2"),
                          Json{{"p_workspace_id", kWorkspaceA}, {"p_query", "+237 670 000"}, {"p_limit", 2}}))
                     .size(),
                 2);
    }

    void exactConversation() {
        // This local hides the read() helper, which parses lists of items. A single conversation
        // comes wrapped in "row", so the test invokes the RPC itself and unwraps the answer with
        // the payload function.
        const auto read = _transport->beginProjectionRead(kA, QStringLiteral("exact::c1"));
        const Json found = await(read.invoke(QStringLiteral("kavelin_confidential_conversation_v2"),
                                             Json{{"p_workspace_id", kWorkspaceA}, {"p_conversation_id", "c1"}}))
                             .value.toJson();
        read.markCommitted();
        QVERIFY(found.contains("row"));
        const auto item = KavelinWorkspaceInboxItem::fromMap(kavelinConfidentialInboxItemPayload(found), kA);
        QCOMPARE(item.conversation->unreadCount, 2);
        // Another workspace's conversation is not visible through this one.
        const Json other = await(_transport->beginProjectionRead(kA, QStringLiteral("exact::c9"))
                                     .invoke(QStringLiteral("kavelin_confidential_conversation_v2"),
                                             Json{{"p_workspace_id", kWorkspaceA}, {"p_conversation_id", "c9"}}))
                             .value.toJson();
        // A conversation outside the workspace gives an empty payload, not an error. Callers have
        // to check for that before building an item from it.
        COMPARE_INBOX_JSON(kavelinConfidentialInboxItemPayload(other), Json::object());
    }

    // The holder as the backend tells each agent: its name on every row, and whether the caller
    // holds it on the exact read (a conversation reopened at start) as on the window's rows.
    void assignedRowsNameTheirHolder() {
        // The table is about to be replaced, so the user id is taken from the old row first.
        // Without it ag1 would no longer be tied to the signed-in account and c5 wouldn't count as
        // held by the caller.
        const Json agentUser = _fx.server->tableRows(QStringLiteral("agents"), kChat)[0]["user_id"];
        _fx.server->setTable(QStringLiteral("agents"),
                             Json::array({Json{{"id", "ag1"}, {"user_id", agentUser}, {"workspace_id", kWorkspaceA},
                                               {"display_name", "Agent Local"}, {"active", true}},
                                          Json{{"id", "ag2"}, {"workspace_id", kWorkspaceA}, {"display_name", "Nadia Eko"}, {"active", true}}}),
                             kChat);
        // The holder is stored here under assigned_agent_id, while c3 in init() uses
        // assigned_profile_id. Both are expected to make the conversation "mine".
        Json mine = conversation("c5", "whatsapp", "2026-01-10T14:00:00Z", 0, Json::array());
        mine["assigned_agent_id"] = "ag1";
        Json theirs = conversation("c6", "whatsapp", "2026-01-10T15:00:00Z", 0, Json::array());
        theirs["assigned_agent_id"] = "ag2";
        // Replaces the rows from init(), so the window below holds just these two, c6 at 15:00
        // before c5 at 14:00.
        _fx.server->setTable(QStringLiteral("conversations"), Json::array({mine, theirs}), kChat);
        const auto window = read(QStringLiteral("kavelin_confidential_support_inbox_window_v2"),
                                 KavelinWorkspaceInboxQuery().toConfidentialRpcParams(std::nullopt, std::nullopt, 50, kA));
        QCOMPARE(ids(window), (QStringList{QStringLiteral("c6"), QStringLiteral("c5")}));
        QCOMPARE(window[0].conversation->assignedDisplayName.value_or(QString()), QStringLiteral("Nadia Eko"));
        QVERIFY(!window[0].conversation->isAssignedToMe);
        QCOMPARE(window[1].conversation->assignedDisplayName.value_or(QString()), QStringLiteral("Agent Local"));
        QVERIFY(window[1].conversation->isAssignedToMe);
        // Repeats the check on the single-conversation RPC, whose answer has another shape. The
        // caller holds c5 and not c6, but the holder's name must be there for both.
        for (const char *id : {"c5", "c6"}) {
            const auto exact = _transport->beginProjectionRead(kA, QStringLiteral("exact::") + QString::fromLatin1(id));
            const supabase::Answer found = await(exact.invoke(QStringLiteral("kavelin_confidential_conversation_v2"),
                                                              Json{{"p_workspace_id", kWorkspaceA}, {"p_conversation_id", id}}));
            exact.markCommitted();
            const auto item = KavelinWorkspaceInboxItem::fromMap(kavelinConfidentialInboxItemPayload(found.value), kA);
            QCOMPARE(item.conversation->isAssignedToMe, QByteArray(id) == "c5");
            QVERIFY(item.conversation->assignedDisplayName);
        }
    }

    // One label goes to the single-label RPC (a set of one row), two to the multi-label one (a map).
    void counts_data() {
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QString>("rpc");
        QTest::addColumn<int>("total");
        // Four and not five, as c9 is in the other workspace. For one label, c1 and c2 carry l1.
        QTest::newRow("no label") << QStringList() << "kavelin_confidential_support_inbox_counts_v2" << 4;
        QTest::newRow("one label") << QStringList{QStringLiteral("l1")} << "kavelin_confidential_support_inbox_counts_v2" << 2;
        // A conversation needs any of the labels, not all, and counts once: c1, c2 and c3 make 3,
        // although c2 has both. Requiring both labels would leave 1.
        QTest::newRow("two labels") << QStringList{QStringLiteral("l1"), QStringLiteral("l2")}
                                    << "kavelin_workspace_inbox_counts_multi_v1" << 3;
    }
    void counts() {
        QFETCH(QStringList, labels);
        QFETCH(QString, rpc);
        QFETCH(int, total);
        KavelinWorkspaceInboxQuery query;
        query.labelIds = labels;
        // The key combines the workspace, a name for the kind of read and the query's own cache
        // key, so reads with different filters don't share one.
        const auto read = _transport->beginRead(kA, _transport->cacheKey(kA, QStringLiteral("counts_v2"), query.cacheKey()));
        // The parameters from toRpcParams differ between one and two labels, so the RPC name in
        // the row has to fit the number of labels.
        const auto counts = KavelinWorkspaceInboxCounts::fromRpc(await(read.invoke(rpc, query.toRpcParams(kA))).value);
        read.markCommitted();
        QCOMPARE(counts.total, qint64(total));
        QCOMPARE(counts.channelCount(QStringLiteral("all")), counts.total);
        // These figures hold for the unfiltered set alone. Unread counts conversations, not
        // messages: c1 with 2 and c4 with 1 give 2, not 3. Unassigned are c1, c2 and c4.
        if (labels.isEmpty()) {
            QCOMPARE(counts.channelCount(QStringLiteral("wa")), qint64(2));
            QCOMPARE(counts.unread, qint64(2));
            QCOMPARE(counts.mine, qint64(1));
            QCOMPARE(counts.unassigned, qint64(3));
        }
    }

    void refusals() {
        // A parameter no function declares.
        Json params = KavelinWorkspaceInboxQuery().toRpcParams(kA);
        // The value is null, yet the name still counts: PostgREST picks a function by its
        // parameter names and answers PGRST202 when none fits. Window parameters therefore can't
        // be mixed into a counts call, even when empty.
        params["p_cursor_conv_id"] = nullptr;
        QCOMPARE(errorCode(awaitError(_transport->beginRead(kA, QStringLiteral("x"))
                                          .invoke(QStringLiteral("kavelin_confidential_support_inbox_counts_v2"), params))),
                 QStringLiteral("PGRST202"));
        // A workspace id that is no UUID.
        QCOMPARE(errorCode(awaitError(_transport->beginRead(kA, QStringLiteral("x"))
                                          .invoke(QStringLiteral("kavelin_confidential_conversation_v2"),
                                                  Json{{"p_workspace_id", "ws"}, {"p_conversation_id", "c1"}}))),
                 QStringLiteral("22P02"));
        // A workspace the signed-in user is no agent of.
        QCOMPARE(errorCode(awaitError(_transport->beginRead(kA, QStringLiteral("x"))
                                          .invoke(QStringLiteral("kavelin_confidential_conversation_v2"),
                                                  Json{{"p_workspace_id", kWorkspaceB}, {"p_conversation_id", "c9"}}))),
                 QStringLiteral("42501"));
        // Has to come last, since the cases above need a signed-in agent to reach their own
        // errors. Afterwards even the agent's own workspace is refused with 42501, the PostgreSQL
        // code for insufficient privilege.
        await(_fx.client->auth().signOut());
        QCOMPARE(errorCode(awaitError(_transport->beginRead(kA, QStringLiteral("x"))
                                          .invoke(QStringLiteral("kavelin_confidential_support_inbox_window_v2"),
                                                  KavelinWorkspaceInboxQuery().toConfidentialRpcParams({}, {}, 5, kA)))),
                 QStringLiteral("42501"));
    }

    // The seeded workspace answers the run command's agent.
    void seededWorkspace() {
        // A second server beside the fixture's, on the same clock but with its own data. Port 0
        // leaves the choice of a free port to the system, so the address is read after listening
        // has begun.
        standin::StandinServer seeded(*_fx.clock);
        QVERIFY(seeded.listen(0));
        seeded.loadSeed(QString::fromLatin1(InboxStandin::kPassword));
        supabase::ClientOptions options;
        options.url = seeded.url();
        options.publishableKey = seeded.publishableKey();
        options.clock = _fx.clock.get();
        supabase::SupabaseClient client(options);
        await(client.auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QString::fromLatin1(InboxStandin::kPassword)));
        // The transport is declared after the client, and the client after the server. Locals are
        // destroyed in reverse, so each one goes before what it uses.
        KavelinWorkspaceInboxRpcTransport transport(&client);
        const auto read = transport.beginProjectionRead(kA, QStringLiteral("window"));
        const auto items = parseKavelinConfidentialInboxItems(
            await(read.invoke(QStringLiteral("kavelin_confidential_support_inbox_window_v2"),
                              KavelinWorkspaceInboxQuery().toConfidentialRpcParams({}, {}, 100, kA)))
                .value,
            kA, true);
        read.markCommitted();
        // Needed before the loop, which would pass without checking anything on an empty list.
        QVERIFY(!items.isEmpty());
        for (const auto &item : items) {
            QVERIFY(!item.conversation.isConfidential());
            QVERIFY(!item.title().isEmpty());
        }
        const auto countsRead = transport.beginRead(kA, QStringLiteral("counts"));
        const auto counts = KavelinWorkspaceInboxCounts::fromRpc(
            await(countsRead.invoke(QStringLiteral("kavelin_confidential_support_inbox_counts_v2"),
                                    KavelinWorkspaceInboxQuery().toRpcParams(kA)))
                .value);
        QVERIFY(items.size() <= 100);
        // Compared with >= because the window stops at 100 rows while the total covers all that
        // match. With 150 matching conversations the window would give 100 and the total 150.
        QVERIFY(counts.total >= qint64(items.size()));
    }

private:
    // Uses the RPC name as the key of the read as well. The read is marked committed after
    // parsing, so an answer the parser refuses by throwing leaves it uncommitted.
    QList<KavelinWorkspaceInboxItem> read(const QString &rpc, const Json &params) {
        const auto scoped = _transport->beginProjectionRead(kA, rpc);
        const supabase::Answer answer = await(scoped.invoke(rpc, params));
        auto items = parseKavelinConfidentialInboxItems(answer.value, kA, true);
        scoped.markCommitted();
        return items;
    }
    // Keeps the order of the items, so comparing the result also checks the sorting of the answer.
    static QStringList ids(const QList<KavelinWorkspaceInboxItem> &items) {
        QStringList result;
        for (const auto &item : items) result.append(item.conversation->id);
        return result;
    }

    InboxStandin _fx;
    // Held by pointer because it can't be built with the test object: it needs the client that
    // exists once init() has started the fixture.
    std::unique_ptr<KavelinWorkspaceInboxRpcTransport> _transport;
};

KAVELIN_TEST(InboxRpcsTest)
#include "inbox_rpcs_test.moc"
