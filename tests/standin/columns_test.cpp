/*
 * Sends REST requests that name known and unknown columns and compares the error code, the message
 * and the stored rows with what a fixed schema calls for. The refusal rows run against two small
 * tables set up in init, while the view and schema tests first load the full seed into the same
 * server. Requests travel over HTTP through the client, but rows are read back and inserted
 * directly on the server object, so a check of stored data doesn't depend on the endpoint under
 * test. The last test compares the columns of every table with the declared schema.
 */
#include "loopback_client.h"
#include "support/test_registry.h"

#include "runtime/clock/fake_clock.h"
#include "standin/backend_schema.h"
#include "standin/memory_tables.h"
#include "standin/rpc/notification_rpcs.h"
#include "standin/standin_server.h"

#include <QTest>

using standin::StandinServer;

// A table's columns are fixed, as the backend's are: a request naming another column is refused
// in PostgREST's shape, whichever verb names it, and nothing is written.
class ColumnsTest final : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeClock> _clock;
    // Declared after the clock and before the client, so that destruction runs client, server,
    // clock, as in cleanup.
    std::unique_ptr<StandinServer> _server;
    std::unique_ptr<LoopbackClient> _client;

private slots:
    // Runs again for every data row, so each refusal starts from one label and no reactions,
    // whatever the previous request did.
    void init() {
        QVERIFY(startStandin(_clock, _server, _client));
        // Seeded with fewer columns than the table has: the table keeps all of its own.
        _server->setTable(QStringLiteral("labels"),
                          Json::array({Json{{"id", "l-1"}, {"workspace_id", "w-1"}, {"name", "VIP"}}}),
                          QStringLiteral("chat"));
        // Seeded with no rows at all: its columns are the table's all the same.
        _server->setTable(QStringLiteral("message_reactions"), Json::array(), QStringLiteral("chat"));
    }
    void cleanup() {
        _client.reset();
        _server.reset();
        _clock.reset();
    }

    // The expected code depends on where the unknown column stands. In a select, filter, order or
    // conflict target it gives 42703, the database's undefined-column code; as a key of a written
    // body it gives PGRST204.
    void refusals_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        // The message names the table without its schema, so labels and not chat.labels, even
        // though the request picks the chat profile.
        const QString undefined = QStringLiteral("column labels.colour does not exist");
        const QString unwritten = QStringLiteral("Could not find the 'colour' column of 'labels' in the schema cache");
        QTest::newRow("select") << QByteArray("GET") << QStringLiteral("labels?select=id,colour") << QByteArray()
                                << QStringLiteral("42703") << undefined;
        QTest::newRow("filter") << QByteArray("GET") << QStringLiteral("labels?colour=eq.red") << QByteArray()
                                << QStringLiteral("42703") << undefined;
        // The first condition names a real column and the second doesn't, so the check has to look
        // inside the brackets at every condition.
        QTest::newRow("filter in or") << QByteArray("GET") << QStringLiteral("labels?or=(name.eq.VIP,colour.eq.red)")
                                      << QByteArray() << QStringLiteral("42703") << undefined;
        QTest::newRow("order") << QByteArray("GET") << QStringLiteral("labels?order=colour.desc") << QByteArray()
                               << QStringLiteral("42703") << undefined;
        QTest::newRow("insert") << QByteArray("POST") << QStringLiteral("labels")
                                << QByteArray(R"({"id":"l-2","name":"Nouveau","colour":"red"})") << QStringLiteral("PGRST204")
                                << unwritten;
        // The first row is valid and only the second names colour. Neither may be stored, so the
        // whole array has to be checked before the first write.
        QTest::newRow("insert of many") << QByteArray("POST") << QStringLiteral("labels")
                                        << QByteArray(R"([{"id":"l-2","name":"A"},{"id":"l-3","colour":"red"}])")
                                        << QStringLiteral("PGRST204") << unwritten;
        // The body is valid here; only the conflict target in the query is unknown, which is why
        // the code is 42703 though the verb is POST.
        QTest::newRow("upsert target") << QByteArray("POST") << QStringLiteral("labels?on_conflict=colour")
                                       << QByteArray(R"({"id":"l-2","name":"A"})") << QStringLiteral("42703") << undefined;
        // The body is valid and colour is only asked for in the returned row. The refusal still
        // has to come before the insert, or l-2 would be left in the table.
        QTest::newRow("insert returning") << QByteArray("POST") << QStringLiteral("labels?select=colour")
                                          << QByteArray(R"({"id":"l-2","name":"A"})") << QStringLiteral("42703") << undefined;
        QTest::newRow("update") << QByteArray("PATCH") << QStringLiteral("labels?id=eq.l-1")
                                << QByteArray(R"({"colour":"red"})") << QStringLiteral("PGRST204") << unwritten;
        // Here the body is valid and the filter is not, the reverse of the row above, so the
        // expected code changes from PGRST204 to 42703.
        QTest::newRow("update filter") << QByteArray("PATCH") << QStringLiteral("labels?colour=eq.red")
                                       << QByteArray(R"({"name":"A"})") << QStringLiteral("42703") << undefined;
        QTest::newRow("delete filter") << QByteArray("DELETE") << QStringLiteral("labels?colour=eq.red") << QByteArray()
                                       << QStringLiteral("42703") << undefined;
        // With no rows to take column names from, the refusal can only come from the table's
        // declared columns.
        QTest::newRow("empty table insert")
            << QByteArray("POST") << QStringLiteral("message_reactions") << QByteArray(R"({"id":"r-1","colour":"red"})")
            << QStringLiteral("PGRST204")
            << QStringLiteral("Could not find the 'colour' column of 'message_reactions' in the schema cache");
        QTest::newRow("empty table filter") << QByteArray("GET") << QStringLiteral("message_reactions?colour=eq.red")
                                            << QByteArray() << QStringLiteral("42703")
                                            << QStringLiteral("column message_reactions.colour does not exist");
    }
    // Sends one request per row and checks the error, then that both tables are as they were,
    // whichever of them the request named.
    void refusals() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        QFETCH(QString, message);
        // Taken before the request, so that the comparison at the end catches added, changed and
        // deleted rows alike.
        const Json before = _server->tableRows(QStringLiteral("labels"), QStringLiteral("chat"));
        // All verbs get the same headers: Accept-Profile picks the schema for reads and
        // Content-Profile for writes. Asking for the representation makes a write return its rows,
        // which gives the select of the returning case a meaning.
        const Reply reply = _client->send(method, QStringLiteral("/rest/v1/") + path, body,
                                          {{"Accept-Profile", "chat"},
                                           {"Content-Profile", "chat"},
                                           {"Content-Type", "application/json"},
                                           {"Prefer", "return=representation"}});
        QCOMPARE(reply.status, 400);
        const Json error = reply.json();
        QCOMPARE(json::string(error["code"]), code);
        QCOMPARE(json::string(error["message"]), message);
        // Only the presence of the two keys is required here; the view test further down also
        // requires them to be null.
        QVERIFY(error.contains("details") && error.contains("hint"));
        QCOMPARE_JSON(_server->tableRows(QStringLiteral("labels"), QStringLiteral("chat")), before);
        QVERIFY(_server->tableRows(QStringLiteral("message_reactions"), QStringLiteral("chat")).empty());
    }

    // The seeded backend's served tables and views refuse a select of a column they lack as
    // the database does, for a signed-in agent too, and answer their own columns, projected.
    // One seed for every view: seeding is the dear part.
    void servedViewsRefuseUnknownColumns() {
        // One request and its expected outcome. The select list is comma-separated without spaces,
        // because it is both put into the URL and split again to get the expected keys.
        struct Case {
            const char *profile;
            const char *relation;
            const char *select;
            const char *refused; // empty: every column is the view's own
        };
        // A plain array and not data rows: QtTest would run init again for each row, and the seed
        // would then have to be loaded every time.
        const Case cases[] = {
            {"chat", "conversations", "id,colour", "conversations.colour"},
            {"chat", "support_inbox_conversations_v1", "conv_id,colour", "support_inbox_conversations_v1.colour"},
            {"chat", "support_inbox_conversations_v1", "conv_id,label_ids,last_text", ""},
            {"chat", "messages_ui_v1", "id,colour", "messages_ui_v1.colour"},
            {"chat", "messages_ui_v1", "id,conv_id,sender_role", ""},
            {"chat", "labels", "id,colour", "labels.colour"},
            {"chat", "label_groups", "id,colour", "label_groups.colour"},
            {"chat", "conversation_labels", "conversation_id,colour", "conversation_labels.colour"},
            {"public", "quick_replies_with_media_v1", "id,colour", "quick_replies_with_media_v1.colour"},
            {"public", "quick_replies_with_media_v1", "id,channel,shortcut,content,body,media_url,media_type,media", ""},
            {"chat", "my_personal_conversations_v2", "conversation_id,colour", "my_personal_conversations_v2.colour"},
            {"chat", "my_personal_conversations_v2", "conversation_id,last_time,channel", ""},
            {"kavelin_notification", "events", "id,colour", "events.colour"},
            {"kavelin_notification", "events",
             "id,workspace_id,conversation_id,recipient_user_id,payload_safe,created_at", ""},
            {"chat", "support_perf_current_label_state_v1", "conversation_id,colour",
             "support_perf_current_label_state_v1.colour"},
            {"chat", "support_perf_current_label_state_v1", "conversation_id,label_id,label_channel", ""},
        };
        // Has to come first, as the conversation that the inserted rows refer to is read from the
        // seeded tables.
        _server->loadSeed();
        const Reply session = _client->sendJson("POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                                                Json{{"email", "gerant@kavelin.test"}, {"password", "kavelin-local"}});
        QCOMPARE(session.status, 200);
        const QByteArray bearer = "Bearer " + json::string(session.json()["access_token"]).toUtf8();
        // An event, a label link and a colleague's conversation of the caller's, so that every
        // view has rows to project.
        const Json conversation = _server->tableRows(QStringLiteral("conversations"), QStringLiteral("chat"))[0];
        // Used below as the event's recipient and as the conversation's member, so that both rows
        // belong to the signed-in caller.
        const QString userId = json::string(session.json()["user"]["id"]);
        _server->insertRow(QStringLiteral("events"),
                           standin::notification_rows::eventRow(QStringLiteral("e-1"), conversation, userId,
                                                                QStringLiteral("2026-03-02T09:00:00Z")),
                           QStringLiteral("kavelin_notification"));
        // The link takes its ids from rows that already exist, and its workspace from the
        // conversation, so it joins up with both sides.
        _server->insertRow(QStringLiteral("conversation_labels"),
                           Json{{"conversation_id", conversation["id"]},
                                {"label_id", _server->tableRows(QStringLiteral("labels"), QStringLiteral("chat"))[0]["id"]},
                                {"workspace_id", conversation["workspace_id"]}},
                           QStringLiteral("chat"));
        _server->insertRow(QStringLiteral("member_conversations"),
                           Json{{"id", "c0a80001-0000-4000-8000-000000000001"},
                                {"workspace_id", conversation["workspace_id"]},
                                {"member_user_ids", Json::array({userId})},
                                {"last_time", "2026-03-02T09:00:00Z"}},
                           QStringLiteral("chat"));
        for (const Case &c : cases) {
            const QString relation = QString::fromLatin1(c.relation);
            const QString select = QString::fromLatin1(c.select);
            const QString refused = QString::fromLatin1(c.refused);
            // Names the case in a failure message, for example labels?select=id,colour, since a
            // line number inside the loop wouldn't tell which one failed. It is a named variable
            // so that the pointer from constData stays valid.
            const QByteArray where = QStringLiteral("%1?select=%2").arg(relation, select).toUtf8();
            const Reply reply = _client->send("GET", QStringLiteral("/rest/v1/%1?select=%2").arg(relation, select), {},
                                              {{"Accept-Profile", c.profile}, {"Authorization", bearer}});
            if (refused.isEmpty()) {
                QVERIFY2(reply.status == 200, where.constData());
                const Json rows = reply.json();
                // An empty array would pass the key check below without checking anything, so at
                // least one row is required.
                QVERIFY2(rows.is_array() && !rows.empty(), where.constData());
                const QStringList wanted = select.split(QLatin1Char(','));
                for (const Json &read : rows) {
                    QSet<QString> keys;
                    for (auto it = read.begin(); it != read.end(); ++it) keys.insert(QString::fromStdString(it.key()));
                    // Comparing sets catches a column left out as well as one too many, and
                    // ignores key order. For id,conv_id,sender_role each row must have exactly
                    // those three keys.
                    QVERIFY2(keys == QSet<QString>(wanted.begin(), wanted.end()), where.constData());
                }
                continue;
            }
            QVERIFY2(reply.status == 400, where.constData());
            const Json error = reply.json();
            QVERIFY2(json::string(error["code"]) == QStringLiteral("42703"), where.constData());
            // With conversations.colour as the refused name, the expected text is "column
            // conversations.colour does not exist".
            QCOMPARE(json::string(error["message"]), QStringLiteral("column %1 does not exist").arg(refused));
            // The key is looked for before it is read, because reading an absent key from a const
            // Json isn't defined.
            QVERIFY(error.contains("details") && error["details"].is_null());
            QVERIFY(error.contains("hint") && error["hint"].is_null());
        }
    }

    // The table's own columns are taken, those the seed left out included, on a table seeded empty too.
    void declaredColumnsAreTaken() {
        // The seeded label has neither color_hex nor sort_order. Both must still be known: the
        // first reads as null, and the second, being null too, lets the row through the is.null
        // filter.
        const Reply read = _client->send("GET", QStringLiteral("/rest/v1/labels?select=id,color_hex&sort_order=is.null"), {},
                                         {{"Accept-Profile", "chat"}});
        QCOMPARE(read.status, 200);
        // The filter column sort_order must not appear in the result, as only the select list
        // decides what is returned.
        QCOMPARE_JSON(read.json(), Json::array({Json{{"id", "l-1"}, {"color_hex", nullptr}}}));
        const Reply written =
            _client->sendJson("POST", QStringLiteral("/rest/v1/message_reactions"),
                              Json{{"id", "r-1"}, {"message_id", "m-1"}, {"emoji", "👍"}},
                              {{"Content-Profile", "chat"}, {"Prefer", "return=representation"}});
        // A written representation comes back as an array even for a single row, hence the index 0
        // below.
        QCOMPARE(written.status, 201);
        QCOMPARE(json::string(written.json()[0]["emoji"]), QStringLiteral("👍"));
    }

    // Every table of the seeded backend has the columns of the backend's schema, so no table
    // takes its columns from whatever rows it is first given.
    void everySeededTableIsInTheSchema() {
        _server->loadSeed();
        // The schema is keyed by the full name, schema and table joined by a dot, in the same form
        // as tableNames gives.
        const QHash<QString, QStringList> &schema = standin::backendSchema();
        for (const QString &name : _server->tables().tableNames()) {
            // Checked first because value returns an empty list for an unknown name, which would
            // make the next check fail for a less obvious reason.
            QVERIFY2(schema.contains(name), qPrintable(name));
            // Takes everything after the first dot, so chat.labels gives labels here and chat in
            // the call below.
            const QString table = name.section(QLatin1Char('.'), 1);
            // List equality also compares order, so the columns must stand in the same sequence as
            // in the schema.
            QVERIFY2(_server->tables().columns(name.section(QLatin1Char('.'), 0, 0), table) == schema.value(name),
                     qPrintable(name));
        }
    }
};

KAVELIN_TEST(ColumnsTest)
#include "columns_test.moc"
