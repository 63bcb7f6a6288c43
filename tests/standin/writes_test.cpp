#include "loopback_client.h"
#include "support/test_registry.h"

#include "runtime/clock/fake_clock.h"
#include "standin/memory_tables.h"
#include "standin/standin_server.h"

#include <QTest>

using standin::ColumnSpec;
using standin::RowChange;
using standin::StandinServer;
using standin::TableSpec;

using Headers = QList<QPair<QByteArray, QByteArray>>;

namespace {

// Sent as Accept to ask for one bare object. Replies to requests with this header are read as an
// object, the other write replies as an array, hence the [0] in later tests.
const QByteArray singleObject = "application/vnd.pgrst.object+json";

} // namespace

// Table writes as PostgREST makes them: singular writes that commit nothing unless one row
// matches, counts, declared columns and defaults, conflict targets, embedded relations, and the
// row changes every committed write reports.
class WritesTest final : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test, so the ids and row counts expected below hold whatever an earlier
    // test wrote.
    void init() {
        QVERIFY(startStandin(_clock, _server, _client));
        TableSpec conversations;
        // The kind of column decides what an insert that omits it stores: a generated id, the
        // given default, the clock's time, or null for a plain column.
        conversations.columns = {ColumnSpec::uuid(QStringLiteral("id")), ColumnSpec::plain(QStringLiteral("workspace_id")),
                                 ColumnSpec::withDefault(QStringLiteral("status"), "open"),
                                 ColumnSpec::withDefault(QStringLiteral("unread_count"), 0),
                                 ColumnSpec::plain(QStringLiteral("contact_name")),
                                 ColumnSpec::plain(QStringLiteral("contact_handle")),
                                 ColumnSpec::now(QStringLiteral("created_at"))};
        // Each inner list is one constraint. The seeded rows have no contact_handle, and nulls do
        // not clash, so all three fit under it.
        conversations.unique = {{QStringLiteral("contact_handle")}};
        _server->declareTable(QStringLiteral("conversations"), conversations, QStringLiteral("chat"));
        // Several tests lean on this split: w1 holds two rows and w2 one, so a filter on w1 is the
        // case of a write that matches too many.
        _server->setTable(QStringLiteral("conversations"),
                          Json::array({Json{{"id", "c1"}, {"workspace_id", "w1"}, {"status", "open"}, {"contact_name", "Jean"}},
                                       Json{{"id", "c2"}, {"workspace_id", "w1"}, {"status", "open"}, {"contact_name", "Awa"}},
                                       Json{{"id", "c3"}, {"workspace_id", "w2"}, {"status", "done"}, {"contact_name", "Paul"}}}),
                          QStringLiteral("chat"));
        TableSpec messages;
        messages.columns = {ColumnSpec::uuid(QStringLiteral("id")), ColumnSpec::plain(QStringLiteral("conversation_id")),
                            ColumnSpec::plain(QStringLiteral("workspace_id")), ColumnSpec::plain(QStringLiteral("body"))};
        // With this set, the old record of a change carries the whole row. The conversations table
        // leaves it unset and reports only the key.
        messages.fullReplicaIdentity = true;
        _server->declareTable(QStringLiteral("messages"), messages, QStringLiteral("chat"));
        _server->setTable(QStringLiteral("messages"),
                          Json::array({Json{{"id", "m1"}, {"conversation_id", "c1"}, {"workspace_id", "w1"}, {"body", "Bonjour"}},
                                       Json{{"id", "m2"}, {"conversation_id", "c1"}, {"workspace_id", "w1"}, {"body", "Merci"}},
                                       Json{{"id", "m3"}, {"conversation_id", "c3"}, {"workspace_id", "w2"}, {"body", "Ok"}}}),
                          QStringLiteral("chat"));
        // Connected after the seeding, because replacing a table's rows reports changes too and
        // they would shift every index into _changes.
        connect(_server.get(), &StandinServer::rowChanged, this, [this](const RowChange &change) { _changes.append(change); });
    }
    // Qt Test runs all test functions on one object, so changes left in the list would count in
    // the next test. The client goes before the server it talks to, and the clock last.
    void cleanup() {
        _changes.clear();
        _client.reset();
        _server.reset();
        _clock.reset();
    }

    // The column names and types here must match the QFETCH lines of the test. Both the no-match
    // and the two-match cases expect 406, whatever the Prefer value asks for.
    void singularWriteChangesNothingUnlessOneRowMatches_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("prefer");
        QTest::addColumn<int>("status");
        QTest::newRow("update of two") << QByteArray("PATCH") << QStringLiteral("workspace_id=eq.w1") << QByteArray("return=minimal") << 406;
        QTest::newRow("update of two, shown") << QByteArray("PATCH") << QStringLiteral("workspace_id=eq.w1")
                                              << QByteArray("return=representation") << 406;
        QTest::newRow("update of none") << QByteArray("PATCH") << QStringLiteral("id=eq.zz") << QByteArray("return=minimal") << 406;
        // An empty value stands for no Prefer header at all; the test leaves the header out.
        QTest::newRow("delete of two") << QByteArray("DELETE") << QStringLiteral("workspace_id=eq.w1") << QByteArray() << 406;
        QTest::newRow("delete of none") << QByteArray("DELETE") << QStringLiteral("id=eq.zz") << QByteArray("return=minimal") << 406;
        QTest::newRow("update of one") << QByteArray("PATCH") << QStringLiteral("id=eq.c2") << QByteArray("return=representation") << 200;
        QTest::newRow("delete of one") << QByteArray("DELETE") << QStringLiteral("id=eq.c2") << QByteArray("return=minimal") << 204;
    }
    void singularWriteChangesNothingUnlessOneRowMatches() {
        QFETCH(QByteArray, method);
        QFETCH(QString, query);
        QFETCH(QByteArray, prefer);
        QFETCH(int, status);
        // Taken before the request, so a refused write can be compared with the complete table and
        // not just its row count.
        const Json before = _server->tableRows(QStringLiteral("conversations"), QStringLiteral("chat"));
        Headers headers{{"Content-Profile", "chat"}, {"Accept", singleObject}};
        if (!prefer.isEmpty()) headers.append({"Prefer", prefer});
        // Only PATCH carries a body. DELETE is sent with an empty one, and its filter alone picks
        // the rows.
        const Reply reply = method == "PATCH"
                                ? _client->sendJson(method, QStringLiteral("/rest/v1/conversations?") + query,
                                                    Json{{"status", "done"}}, headers)
                                : _client->send(method, QStringLiteral("/rest/v1/conversations?") + query, {}, headers);
        QCOMPARE(reply.status, status);
        if (status == 406) {
            QCOMPARE_JSON(reply.json()["code"], Json("PGRST116"));
            QCOMPARE_JSON(_server->tableRows(QStringLiteral("conversations"), QStringLiteral("chat")), before);
            QVERIFY(_changes.isEmpty());
        } else {
            QCOMPARE(_changes.size(), 1);
            // A 204 has no body to parse, so the returned row is checked only for the update that
            // asked for a representation.
            if (status == 200) QCOMPARE_JSON(reply.json()["id"], Json("c2"));
        }
    }

    // The count is checked against the three seeded messages: 4 would mean the first row was
    // stored before the second was found to be one too many.
    void singularInsertOfSeveralRowsCommitsNothing() {
        const Reply reply = _client->sendJson(
            "POST", QStringLiteral("/rest/v1/messages"),
            Json::array({Json{{"conversation_id", "c2"}, {"body", "a"}}, Json{{"conversation_id", "c2"}, {"body", "b"}}}),
            {{"Content-Profile", "chat"}, {"Accept", singleObject}});
        QCOMPARE(reply.status, 406);
        QCOMPARE(_server->tableRows(QStringLiteral("messages"), QStringLiteral("chat")).size(), size_t(3));
        QVERIFY(_changes.isEmpty());
    }

    // The steps build on each other: two inserts put two rows in w3, and the counted update then
    // has to find both.
    void writesCountWhenAskedAndFillDeclaredColumns() {
        const Reply inserted = _client->sendJson(
            "POST", QStringLiteral("/rest/v1/conversations?select=id,status,unread_count,contact_name,created_at"),
            Json{{"workspace_id", "w3"}},
            {{"Content-Profile", "chat"}, {"Prefer", "return=representation,count=exact"}});
        QCOMPARE(inserted.status, 201);
        // The part before the slash is a star because no range of rows is given; the part after it
        // is the count, here one inserted row.
        QCOMPARE(inserted.headers.value("content-range"), QByteArray("*/1"));
        const Json row = inserted.json()[0];
        // The request gave no id, so one was generated; 36 characters is the length of a UUID
        // written with its hyphens.
        QVERIFY(row["id"].is_string() && row["id"].get<std::string>().size() == 36);
        QCOMPARE_JSON(row["status"], Json("open"));
        QCOMPARE_JSON(row["unread_count"], Json(0));
        QVERIFY(row.contains("contact_name") && row["contact_name"].is_null());
        // Holds because the fake clock is not advanced between the insert and this line. The
        // column is written with microseconds, unlike the commit timestamp of a change.
        QCOMPARE(json::string(row["created_at"]), _clock->now().toIsoUtcMicros());
        const Reply minimal = _client->sendJson("POST", QStringLiteral("/rest/v1/conversations"), Json{{"workspace_id", "w3"}},
                                                {{"Content-Profile", "chat"}});
        // Without count=exact the total is unknown and is written as a star too.
        QCOMPARE(minimal.headers.value("content-range"), QByteArray("*/*"));
        const Reply updated = _client->sendJson("PATCH", QStringLiteral("/rest/v1/conversations?workspace_id=eq.w3"),
                                                Json{{"status", "done"}}, {{"Content-Profile", "chat"}, {"Prefer", "count=exact"}});
        QCOMPARE(updated.status, 204);
        // The count is of the rows the update matched, the two just inserted in w3, although the
        // 204 reply shows none of them.
        QCOMPARE(updated.headers.value("content-range"), QByteArray("*/2"));
        // Rows that were seeded without a column read it back as null.
        const Reply read = _client->send("GET", QStringLiteral("/rest/v1/conversations?id=eq.c1&select=contact_handle"), {},
                                         {{"Accept-Profile", "chat"}});
        QCOMPARE_JSON(read.json(), Json::array({Json{{"contact_handle", nullptr}}}));
        // A declared table refuses a column it does not know instead of storing it. The message
        // names both the column and the table.
        const Reply unknown = _client->sendJson("POST", QStringLiteral("/rest/v1/conversations"), Json{{"colour", "red"}},
                                                {{"Content-Profile", "chat"}});
        QCOMPARE(unknown.status, 400);
        QCOMPARE_JSON(unknown.json()["code"], Json("PGRST204"));
        QCOMPARE_JSON(unknown.json()["message"], Json("Could not find the 'colour' column of 'conversations' in the schema cache"));
    }

    void conflictTargetNeedsAUniqueConstraint() {
        const Headers upsert{{"Content-Profile", "chat"}, {"Prefer", "resolution=merge-duplicates,return=representation"}};
        // Jean is already stored under that name, but a shared value is not enough: the columns in
        // on_conflict must be declared unique, or the statement fails before any row changes.
        const Reply refused = _client->sendJson("POST", QStringLiteral("/rest/v1/conversations?on_conflict=contact_name"),
                                                Json{{"contact_name", "Jean"}, {"status", "done"}}, upsert);
        QCOMPARE(refused.status, 400);
        QCOMPARE_JSON(refused.json()["code"], Json("42P10"));
        QVERIFY(_changes.isEmpty());
        // No stored row has this handle yet, so the first upsert inserts, and the next one with
        // the same handle finds that row.
        const Json handle{{"contact_handle", "+237670000001"}, {"contact_name", "Jean"}};
        QCOMPARE(_client->sendJson("POST", QStringLiteral("/rest/v1/conversations?on_conflict=contact_handle"), handle, upsert).status,
                 201);
        const Reply merged = _client->sendJson("POST", QStringLiteral("/rest/v1/conversations?on_conflict=contact_handle"),
                                               Json{{"contact_handle", "+237670000001"}, {"contact_name", "Jean M."}}, upsert);
        // A merge into a stored row answers 201 just as an insert does; only the reported change
        // type tells the two apart.
        QCOMPARE(merged.status, 201);
        QCOMPARE_JSON(merged.json()[0]["contact_name"], Json("Jean M."));
        // A second row with the same unique value is refused without a conflict target.
        const Reply clash = _client->sendJson("POST", QStringLiteral("/rest/v1/conversations"), handle, {{"Content-Profile", "chat"}});
        QCOMPARE(clash.status, 409);
        QCOMPARE_JSON(clash.json()["code"], Json("23505"));
        // Four requests, two changes: the refused conflict target and the clash add nothing.
        QCOMPARE(_changes.size(), 2);
        QCOMPARE(_changes[0].type, QStringLiteral("INSERT"));
        QCOMPARE(_changes[1].type, QStringLiteral("UPDATE"));
    }

    // A double quote opens a quoted element only at its start. In a"b it stands in the middle and
    // is plain text, so the comma after it still separates: the list holds a"b and c and finds
    // rows 1 and 2.
    void unquotedListElementKeepsItsQuote() {
        _server->setTable(QStringLiteral("notes"), Json::array({Json{{"id", 1}, {"text", "a\"b"}}, Json{{"id", 2}, {"text", "c"}},
                                                                Json{{"id", 3}, {"text", "d"}}}));
        const Reply reply = _client->send("GET", QStringLiteral("/rest/v1/notes?select=id&order=id&text=in.(a%22b,c)"));
        QCOMPARE_JSON(reply.json(), (Json::array({Json{{"id", 1}}, Json{{"id", 2}}})));
        // The same rule inside an or group: the quote must not hide the comma between the two
        // conditions, or row 3 would be lost.
        const Reply tree = _client->send("GET", QStringLiteral("/rest/v1/notes?select=id&order=id&or=(text.eq.a%22b,text.eq.d)"));
        QCOMPARE_JSON(tree.json(), (Json::array({Json{{"id", 1}}, Json{{"id", 3}}})));
    }

    void embedsNeedADeclaredRelation() {
        // Both tables exist and messages has a conversation_id column, yet that name alone does
        // not relate them.
        const Reply refused = _client->send("GET", QStringLiteral("/rest/v1/conversations?select=id,messages(*)"), {},
                                            {{"Accept-Profile", "chat"}});
        QCOMPARE(refused.status, 400);
        QCOMPARE_JSON(refused.json()["code"], Json("PGRST200"));
        QCOMPARE_JSON(refused.json()["message"],
                      Json("Could not find a relationship between 'conversations' and 'messages' in the schema cache"));

        // The table holding the reference comes first, then its column, then the table it points
        // to. This one declaration serves embeds from either side.
        _server->declareRelation(QStringLiteral("messages"), QStringLiteral("conversation_id"), QStringLiteral("conversations"),
                                 QStringLiteral("chat"));
        // From the conversations side the embed is an array, named by the alias texts. c2 has no
        // messages and stays in the answer with an empty array.
        const Reply many = _client->send(
            "GET", QStringLiteral("/rest/v1/conversations?select=id,texts:messages(body)&workspace_id=eq.w1&order=id"), {},
            {{"Accept-Profile", "chat"}});
        QCOMPARE(many.status, 200);
        QCOMPARE_JSON(many.json(), (Json::array({Json{{"id", "c1"}, {"texts", Json::array({Json{{"body", "Bonjour"}}, Json{{"body", "Merci"}}})}},
                                                Json{{"id", "c2"}, {"texts", Json::array()}}})));
        // An inner embed drops parents with no match: c1 has m1 and m2, c3 has m3, and c2 has
        // none, so two of the three conversations remain.
        const Reply inner = _client->send("GET", QStringLiteral("/rest/v1/conversations?select=id,messages!inner(id)&order=id"), {},
                                          {{"Accept-Profile", "chat"}});
        QCOMPARE(inner.json().size(), size_t(2));
        // From the messages side there is at most one conversation, so the embed is an object and
        // not an array of one.
        const Reply one = _client->send("GET", QStringLiteral("/rest/v1/messages?select=id,conversations(contact_name)&id=eq.m3"), {},
                                        {{"Accept-Profile", "chat"}});
        QCOMPARE_JSON(one.json(), Json::array({Json{{"id", "m3"}, {"conversations", Json{{"contact_name", "Paul"}}}}}));
        // An unknown column in a select gets another code than one in a written body, which is
        // PGRST204.
        const Reply badColumn = _client->send("GET", QStringLiteral("/rest/v1/conversations?select=id,messages(colour)"), {},
                                              {{"Accept-Profile", "chat"}});
        QCOMPARE(badColumn.status, 400);
        QCOMPARE_JSON(badColumn.json()["code"], Json("42703"));
    }

    void everyCommittedWriteReportsItsChange() {
        const Headers chat{{"Content-Profile", "chat"}};
        // The id is given and not generated, so that the last request of this test can repeat it
        // and be refused.
        _client->sendJson("POST", QStringLiteral("/rest/v1/messages"), Json{{"id", "m4"}, {"conversation_id", "c2"}, {"body", "Salut"}}, chat);
        _client->sendJson("PATCH", QStringLiteral("/rest/v1/conversations?id=eq.c2"), Json{{"unread_count", 1}}, chat);
        _client->send("DELETE", QStringLiteral("/rest/v1/messages?id=eq.m1"), {}, chat);
        // m3 still refers to c3, and no relation is declared in this test, so the delete reports
        // one change and takes no message with it.
        _client->send("DELETE", QStringLiteral("/rest/v1/conversations?id=eq.c3"), {}, chat);
        QCOMPARE(_changes.size(), 4);
        QCOMPARE(_changes[0].type, QStringLiteral("INSERT"));
        QCOMPARE_JSON(_changes[0].record["body"], Json("Salut"));
        // An insert has no earlier row, and the old record is an empty object, not null.
        QCOMPARE_JSON(_changes[0].oldRecord, Json::object());
        QCOMPARE(_changes[1].type, QStringLiteral("UPDATE"));
        QCOMPARE_JSON(_changes[1].record["unread_count"], Json(1));
        QCOMPARE_JSON(_changes[1].oldRecord, (Json{{"id", "c2"}})); // the key only: default replica identity
        QCOMPARE(_changes[2].type, QStringLiteral("DELETE"));
        QCOMPARE_JSON(_changes[2].oldRecord["body"], Json("Bonjour")); // messages has full replica identity
        QCOMPARE_JSON(_changes[3].oldRecord, (Json{{"id", "c3"}}));
        // Whole-row clock format here, without the microseconds that created_at has.
        QCOMPARE(_changes[3].commitTimestamp, _clock->now().toIsoUtc());
        QCOMPARE(_changes[2].schema, QStringLiteral("chat"));
        QCOMPARE(_changes[2].table, QStringLiteral("messages"));
        // A refused statement reports nothing.
        _client->sendJson("POST", QStringLiteral("/rest/v1/messages"), Json{{"id", "m4"}}, chat);
        QCOMPARE(_changes.size(), 4);
    }

    // Writes made on the server object bypass HTTP but go through the same keys and the same
    // change signal. The order of the calls below is the order expected in the list at the end.
    void scriptedWritesReportTheirChangesToo() {
        QString error;
        const auto row = _server->insertRow(QStringLiteral("messages"), Json{{"conversation_id", "c2"}, {"body", "Rappel"}},
                                            QStringLiteral("chat"), &error);
        QVERIFY2(row.has_value(), qPrintable(error));
        // The returned row includes its generated id, so inserting it again unchanged meets its
        // own key. The check above must come first, since row is dereferenced here.
        QVERIFY(!_server->insertRow(QStringLiteral("messages"), *row, QStringLiteral("chat"), &error));
        QVERIFY(error.contains(QStringLiteral("duplicate key")));
        const Json updated = _server->updateRows(
            QStringLiteral("conversations"), [](const Json &r) { return json::string(r["workspace_id"]) == QStringLiteral("w1"); },
            Json{{"unread_count", 3}}, QStringLiteral("chat"));
        QCOMPARE(updated.size(), size_t(2));
        const Json removed = _server->deleteRows(
            QStringLiteral("messages"), [](const Json &r) { return json::string(r["id"]) == QStringLiteral("m3"); },
            QStringLiteral("chat"));
        QCOMPARE(removed.size(), size_t(1));
        // Replacing a table reports what changed by key.
        Json rows = _server->tableRows(QStringLiteral("messages"), QStringLiteral("chat"));
        // m3 is gone by now, leaving m1, m2 and the inserted row. Erasing the first makes index 0
        // point at m2, so one row is missing, one is changed and one is the same.
        rows.erase(rows.begin());
        rows[0]["body"] = "Merci beaucoup";
        _server->setTable(QStringLiteral("messages"), rows, QStringLiteral("chat"));
        QStringList types;
        for (const RowChange &change : std::as_const(_changes)) types.append(change.type);
        // The first four come from the scripted calls, with one update for each of the two w1
        // rows. The replacement adds the last two, the update of m2 before the delete of m1, and
        // nothing for the unchanged row.
        QCOMPARE(types, (QStringList{QStringLiteral("INSERT"), QStringLiteral("UPDATE"), QStringLiteral("UPDATE"),
                                     QStringLiteral("DELETE"), QStringLiteral("UPDATE"), QStringLiteral("DELETE")}));
    }

    // Rows added after a table's own are what `set` with all of them gives: the same rows in the
    // same order, defaults filled in, and the same changes (an insert for a new key, an update
    // for a key there already, nothing for a row that is the same).
    void appendedRowsAreASetOfAll_data() {
        QTest::addColumn<Json>("added");
        QTest::newRow("new keys") << Json::array({Json{{"id", "c4"}, {"workspace_id", "w2"}, {"contact_name", "Awa"}},
                                                  Json{{"id", "c5"}, {"workspace_id", "w1"}, {"status", "done"}}});
        QTest::newRow("a key there, changed") << Json::array({Json{{"id", "c2"}, {"workspace_id", "w9"}}});
        // Equal to the stored c1 only if every column is, filled defaults included. The created_at
        // value must therefore be the time at which the test's fresh clock starts.
        QTest::newRow("a key there, the same")
            << Json::array({Json{{"id", "c1"}, {"workspace_id", "w1"}, {"status", "open"}, {"unread_count", 0},
                                 {"contact_name", "Jean"}, {"contact_handle", nullptr}, {"created_at", "2026-01-01T00:00:00.000000Z"}}});
        // Neither row has an id, and the column is plain here, so none is generated.
        QTest::newRow("no key, no columns") << Json::array({Json{{"workspace_id", "w3"}}, Json::object()});
        QTest::newRow("nothing") << Json::array();
    }
    void appendedRowsAreASetOfAll() {
        QFETCH(Json, added);
        // Builds one store with the same three rows each time. The listener holds a reference to
        // the caller's list, so that list must outlive the store; it is attached after set to keep
        // the seeding out of it.
        const auto seeded = [](FakeClock &clock, QList<RowChange> &changes) {
            auto tables = std::make_unique<standin::MemoryTables>(clock);
            TableSpec spec;
            // A plain id instead of a generated one, because generated ids could differ between
            // the two stores and spoil the comparison.
            spec.columns = {ColumnSpec::plain(QStringLiteral("id")), ColumnSpec::plain(QStringLiteral("workspace_id")),
                            ColumnSpec::withDefault(QStringLiteral("status"), "open"),
                            ColumnSpec::withDefault(QStringLiteral("unread_count"), 0),
                            ColumnSpec::plain(QStringLiteral("contact_name")), ColumnSpec::plain(QStringLiteral("contact_handle")),
                            ColumnSpec::now(QStringLiteral("created_at"))};
            // Makes oldRecord hold complete rows, so the comparison of changes covers every column
            // and not just the key.
            spec.fullReplicaIdentity = true;
            tables->declare(QStringLiteral("chat"), QStringLiteral("conversations"), spec);
            tables->set(QStringLiteral("chat"), QStringLiteral("conversations"),
                        Json::array({Json{{"id", "c1"}, {"workspace_id", "w1"}, {"contact_name", "Jean"}},
                                     Json{{"id", "c2"}, {"workspace_id", "w1"}, {"contact_name", "Awa"}},
                                     Json{{"id", "c3"}, {"workspace_id", "w2"}, {"status", "done"}}}));
            tables->setChangeListener([&changes](const RowChange &change) { changes.append(change); });
            return tables;
        };
        FakeClock clock;
        QList<RowChange> setChanges, appendChanges;
        const auto whole = seeded(clock, setChanges);
        const auto appended = seeded(clock, appendChanges);
        // Moves time on after the seeding, so rows added now get a later created_at than the
        // stored ones, and a stored row wrongly filled again would show.
        clock.advance(seconds(5));
        Json all = whole->rows(QStringLiteral("chat"), QStringLiteral("conversations"));
        // For a key that is already there, the list now holds it twice, the stored row first and
        // the added one after it.
        for (const Json &row : added) all.push_back(row);
        whole->set(QStringLiteral("chat"), QStringLiteral("conversations"), all);
        appended->append(QStringLiteral("chat"), QStringLiteral("conversations"), added);

        QCOMPARE_JSON(appended->rows(QStringLiteral("chat"), QStringLiteral("conversations")),
                      whole->rows(QStringLiteral("chat"), QStringLiteral("conversations")));
        QCOMPARE(appended->revision(QStringLiteral("chat"), QStringLiteral("conversations")),
                 whole->revision(QStringLiteral("chat"), QStringLiteral("conversations")));
        // Compared before the loop, which indexes both lists by the length of one; a failed
        // QCOMPARE leaves the test.
        QCOMPARE(appendChanges.size(), setChanges.size());
        for (qsizetype i = 0; i < setChanges.size(); ++i) {
            QCOMPARE(appendChanges[i].type, setChanges[i].type);
            QCOMPARE_JSON(appendChanges[i].record, setChanges[i].record);
            QCOMPARE_JSON(appendChanges[i].oldRecord, setChanges[i].oldRecord);
        }
    }

    // A patch of each row's own in one pass is one update per row: the same rows, revisions and
    // changes, in the table's order.
    void patchPerRowIsAnUpdatePerRow() {
        FakeClock clock;
        QList<RowChange> perRow, onePass;
        standin::MemoryTables separate(clock), together(clock);
        // Both stores are filled before a listener is attached, and with no table declared, so
        // columns come from the rows alone.
        for (standin::MemoryTables *tables : {&separate, &together})
            tables->set(QStringLiteral("chat"), QStringLiteral("conversations"),
                        Json::array({Json{{"id", "c1"}, {"channel", "whatsapp"}, {"number", nullptr}},
                                     Json{{"id", "c2"}, {"channel", "messenger"}, {"number", nullptr}},
                                     Json{{"id", "c3"}, {"channel", "whatsapp"}, {"number", nullptr}}}));
        separate.setChangeListener([&perRow](const RowChange &change) { perRow.append(change); });
        together.setChangeListener([&onePass](const RowChange &change) { onePass.append(change); });
        // Returns no patch for c2, whose channel is messenger, and a number made from the row's
        // own id for the others, such as n-c1. The key absent is in no seeded row, so both ways
        // must treat it alike.
        const auto patchOf = [](const Json &row) -> std::optional<Json> {
            if (json::string(json::member(row, "channel")) != QLatin1String("whatsapp")) return std::nullopt;
            return Json{{"number", "n-" + json::string(json::member(row, "id")).toStdString()}, {"absent", 1}};
        };
        // The slow way: a separate update for c1 and then c3, each matched by its id.
        for (const Json &row : separate.rows(QStringLiteral("chat"), QStringLiteral("conversations")))
            if (const std::optional<Json> patch = patchOf(row))
                separate.update(QStringLiteral("chat"), QStringLiteral("conversations"),
                                [id = json::member(row, "id")](const Json &other) { return json::member(other, "id") == id; },
                                *patch);
        together.updateEach(QStringLiteral("chat"), QStringLiteral("conversations"), patchOf);

        QCOMPARE_JSON(together.rows(QStringLiteral("chat"), QStringLiteral("conversations")),
                      separate.rows(QStringLiteral("chat"), QStringLiteral("conversations")));
        // Two single updates and one pass must arrive at the same revision, so the pass has to
        // count per patched row and not once per call.
        QCOMPARE(together.revision(QStringLiteral("chat"), QStringLiteral("conversations")),
                 separate.revision(QStringLiteral("chat"), QStringLiteral("conversations")));
        // The fixed number guards against both lists being empty, which the comparison of sizes
        // would let through.
        QCOMPARE(onePass.size(), 2);
        QCOMPARE(onePass.size(), perRow.size());
        for (qsizetype i = 0; i < perRow.size(); ++i) {
            QCOMPARE_JSON(onePass[i].record, perRow[i].record);
            QCOMPARE_JSON(onePass[i].oldRecord, perRow[i].oldRecord);
        }
    }

    // A scripted insert meets the key and the unique constraints as a REST one does: a row whose
    // key or unique columns equal a stored row's is refused, a null in them matches no row.
    void scriptedInsertsKeepTheKeys_data() {
        // The flag kept says whether the insert succeeds; the test derives the expected error and
        // row count from it.
        QTest::addColumn<Json>("row");
        QTest::addColumn<bool>("kept");
        QTest::newRow("the key of a row") << Json{{"id", "c1"}, {"workspace_id", "w9"}} << false;
        QTest::newRow("a new key") << Json{{"id", "c9"}, {"workspace_id", "w1"}} << true;
        QTest::newRow("a handle taken") << Json{{"id", "c9"}, {"contact_handle", "+237650000001"}} << false;
        QTest::newRow("another handle") << Json{{"id", "c9"}, {"contact_handle", "+237650000002"}} << true;
        // The seeded rows have a null handle as well, so this row would be refused if nulls
        // counted as equal.
        QTest::newRow("no handle, as the others") << Json{{"id", "c9"}, {"contact_handle", nullptr}} << true;
        // Keys are compared with their JSON type: the number 1 equals none of the stored text ids,
        // and the insert goes through.
        QTest::newRow("a number for a text key") << Json{{"id", 1}, {"workspace_id", "w1"}} << true;
    }
    void scriptedInsertsKeepTheKeys() {
        QFETCH(Json, row);
        QFETCH(bool, kept);
        const QString chat = QStringLiteral("chat"), conversations = QStringLiteral("conversations");
        // Adds a fourth row that holds a handle, which gives the unique constraint a value to
        // clash with.
        QVERIFY(_server->insertRow(conversations, Json{{"id", "c4"}, {"contact_handle", "+237650000001"}}, chat));
        QString error;
        QCOMPARE(_server->insertRow(conversations, row, chat, &error).has_value(), kept);
        // The error text is empty at first and is expected to name a duplicate key exactly when
        // the row is refused.
        QCOMPARE(error.contains(QStringLiteral("duplicate key")), !kept);
        // Four rows before the insert under test, so 5 when it is kept and 4 when it is not.
        QCOMPARE(_server->tableRows(conversations, chat).size(), size_t(kept ? 5 : 4));
    }

private:
    std::unique_ptr<FakeClock> _clock;
    std::unique_ptr<StandinServer> _server;
    std::unique_ptr<LoopbackClient> _client;
    // Filled by the slot connected in init, in the order the changes were reported; tests index
    // into it directly.
    QList<RowChange> _changes;
};

KAVELIN_TEST(WritesTest)
#include "writes_test.moc"
