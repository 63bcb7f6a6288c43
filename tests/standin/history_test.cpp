#include "loopback_client.h"
#include "support/test_registry.h"

#include "standin/memory_tables.h"
#include "standin/rpc/inbox_rpcs.h"

#include <QTest>

using standin::StandinServer;

namespace {

const QString kChat = QStringLiteral("chat");
const char *const kWorkspace = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001";
const char *const kConversation = "3c2d1e0f-2222-4000-8000-000000000001";
const char *const kOther = "3c2d1e0f-2222-4000-8000-000000000002";

QString at(int minute) {
    return Instant::fromMicros(1'797'000'000'000'000 + qint64(minute) * 60'000'000).toIsoUtc();
}

Json message(const QString &id, const char *conversation, int minute) {
    return Json{{"id", id}, {"conversation_id", conversation}, {"direction", minute % 2 ? "outbound" : "inbound"},
                {"body", QStringLiteral("message %1").arg(id)}, {"created_at", at(minute)}};
}

QStringList idsOf(const Json &rows) {
    QStringList ids;
    for (const Json &row : rows) ids.append(json::string(row["id"]));
    return ids;
}

} // namespace

// The message history RPCs page a conversation's rows newest first, behind a cursor, and
// follow every write to the message tables between two calls.
class HistoryTest final : public QObject {
    Q_OBJECT
private slots:
    void init() {
        QVERIFY(startStandin(_clock, _server, _client));
        standin::installInboxRpcs(*_server);
        const QString user = _server->addUser(QStringLiteral("agent@kavelin.test"), QStringLiteral("kavelin-local"));
        _server->setTable(QStringLiteral("agents"),
                          Json::array({Json{{"id", "ag1"}, {"user_id", user}, {"workspace_id", kWorkspace}}}), kChat);
        _server->setTable(QStringLiteral("conversations"),
                          Json::array({Json{{"id", kConversation}, {"workspace_id", kWorkspace}, {"channel", "whatsapp"},
                                            {"status", "open"}, {"last_message_at", at(500)}},
                                       Json{{"id", kOther}, {"workspace_id", kWorkspace}, {"channel", "messenger"},
                                            {"status", "open"}, {"last_message_at", at(500)}}}),
                          kChat);
        // Stored out of order, with the other conversation's rows between them.
        Json rows = Json::array();
        for (int i = 0; i < 250; ++i) {
            const int minute = (i * 37) % 250;
            rows.push_back(message(QStringLiteral("m%1").arg(minute, 3, 10, QLatin1Char('0')), kConversation, minute));
            if (i % 10 == 0) rows.push_back(message(QStringLiteral("o%1").arg(i), kOther, minute));
        }
        _server->setTable(QStringLiteral("messages"), rows, kChat);
        const Reply session = _client->sendJson("POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                                                Json{{"email", "agent@kavelin.test"}, {"password", "kavelin-local"}});
        QCOMPARE(session.status, 200);
        _bearer = "Bearer " + json::string(session.json()["access_token"]).toUtf8();
    }

    void livePagesFollowTheCursor() {
        Json page = live(Json{{"p_limit", 100}});
        QCOMPARE(page["rows"].size(), size_t(100));
        QCOMPARE(idsOf(page["rows"]).first(), QStringLiteral("m249"));
        QCOMPARE(idsOf(page["rows"]).last(), QStringLiteral("m150"));
        QCOMPARE_JSON(page["has_more"], Json(true));
        QCOMPARE_JSON(page["next_before_created_at"], Json(at(150)));
        QCOMPARE_JSON(page["rows"][0]["workspace_id"], Json(kWorkspace));
        QCOMPARE_JSON(page["rows"][0]["channel"], Json("whatsapp"));

        page = live(Json{{"p_limit", 100}, {"p_before", at(50)}});
        QCOMPARE(page["rows"].size(), size_t(50));
        QCOMPARE(idsOf(page["rows"]).first(), QStringLiteral("m049"));
        QCOMPARE(idsOf(page["rows"]).last(), QStringLiteral("m000"));
        QCOMPARE_JSON(page["has_more"], Json(false));
        QVERIFY(!page.contains("next_before_created_at"));

        const Json other = live(Json{{"p_limit", 100}}, kOther);
        QCOMPARE(other["rows"].size(), size_t(25));
        QVERIFY(idsOf(other["rows"]).filter(QStringLiteral("m")).isEmpty());
    }

    // An insert, an update that archives a row and a delete, each between two calls.
    void writesShowInTheNextPage() {
        QCOMPARE(idsOf(live(Json{{"p_limit", 1}})["rows"]), QStringList{QStringLiteral("m249")});
        QVERIFY(_server->insertRow(QStringLiteral("messages"), message(QStringLiteral("m900"), kConversation, 900), kChat));
        QCOMPARE(idsOf(live(Json{{"p_limit", 2}})["rows"]), (QStringList{QStringLiteral("m900"), QStringLiteral("m249")}));

        _server->updateRows(QStringLiteral("messages"), [](const Json &row) { return row["id"] == "m249"; },
                            Json{{"archived", true}}, kChat);
        QCOMPARE(idsOf(live(Json{{"p_limit", 2}})["rows"]), (QStringList{QStringLiteral("m900"), QStringLiteral("m248")}));
        const Json archived = archive(Json{{"p_limit", 10}});
        QCOMPARE(idsOf(archived["messages"]), QStringList{QStringLiteral("m249")});
        QVERIFY(!archived["messages"][0].contains("archived"));
        QCOMPARE_JSON(archived["exhausted"], Json(true));

        _server->deleteRows(QStringLiteral("messages"), [](const Json &row) { return row["id"] == "m900"; }, kChat);
        QCOMPARE(idsOf(live(Json{{"p_limit", 1}})["rows"]), QStringList{QStringLiteral("m248")});

        // A table set anew replaces what the pages read.
        _server->setTable(QStringLiteral("messages"), Json::array({message(QStringLiteral("n1"), kConversation, 3)}), kChat);
        QCOMPARE(idsOf(live(Json{{"p_limit", 5}})["rows"]), QStringList{QStringLiteral("n1")});
    }

    // The conversation a page belongs to is looked up again after every write to the
    // conversations: one added, one moved to another workspace, the table set anew.
    void conversationWritesShowInTheNextPage() {
        const char *const added = "3c2d1e0f-2222-4000-8000-000000000003";
        QVERIFY(_server->insertRow(QStringLiteral("messages"), message(QStringLiteral("a1"), added, 7), kChat));
        QCOMPARE(live(Json{{"p_limit", 5}}, added)["rows"].size(), size_t(0));
        QVERIFY(_server->insertRow(QStringLiteral("conversations"),
                                   Json{{"id", added}, {"workspace_id", kWorkspace}, {"channel", "whatsapp"}, {"status", "open"}},
                                   kChat));
        QCOMPARE(idsOf(live(Json{{"p_limit", 5}}, added)["rows"]), QStringList{QStringLiteral("a1")});

        _server->updateRows(QStringLiteral("conversations"), [&](const Json &row) { return row["id"] == added; },
                            Json{{"workspace_id", "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0009"}}, kChat);
        QCOMPARE(live(Json{{"p_limit", 5}}, added)["rows"].size(), size_t(0));
        QCOMPARE(live(Json{{"p_limit", 1}})["rows"].size(), size_t(1));

        _server->setTable(QStringLiteral("conversations"),
                          Json::array({Json{{"id", added}, {"workspace_id", kWorkspace}, {"channel", "whatsapp"}}}), kChat);
        QCOMPARE(idsOf(live(Json{{"p_limit", 5}}, added)["rows"]), QStringList{QStringLiteral("a1")});
        QCOMPARE(live(Json{{"p_limit", 1}})["rows"].size(), size_t(0));
    }

    // The seeded archive pages the same rows whether it is read through the RPC alone or, once
    // something has read it as a table, from the table.
    void seededArchiveIsTheSameBeforeAndAfterATableRead() {
        FakeClock clock(Instant::fromMicros(1'797'000'000'000'000));
        StandinServer seeded(clock);
        QVERIFY(seeded.listen(0));
        seeded.loadSeed();
        QString done;
        for (const Json &row : seeded.tables().view(kChat, QStringLiteral("conversations")))
            if (row["status"] == "done") done = json::string(row["id"]);
        QVERIFY(!done.isEmpty());
        QVERIFY(seeded.tables().isDeferred(kChat, QStringLiteral("messages_archive")));
        LoopbackClient client(seeded.url(), seeded.publishableKey());
        const Reply session = client.sendJson("POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                                              Json{{"email", "agent@kavelin.test"}, {"password", "kavelin-local"}});
        const QByteArray bearer = "Bearer " + json::string(session.json()["access_token"]).toUtf8();
        const QString workspace = [&]() {
            for (const Json &row : seeded.tables().view(kChat, QStringLiteral("conversations")))
                if (json::string(row["id"]) == done) return json::string(row["workspace_id"]);
            return QString();
        }();
        const auto pages = [&]() {
            QList<Json> answers;
            Json params{{"p_workspace_id", workspace}, {"p_conversation_id", done}, {"p_limit", 100}};
            for (int i = 0; i < 4; ++i) {
                const Reply reply = client.sendJson("POST", QStringLiteral("/rest/v1/rpc/kavelin_confidential_messages_archive_v2"),
                                                    params, {{"Content-Profile", "chat"}, {"Authorization", bearer}});
                if (reply.status != 200) return QList<Json>{};
                answers.append(reply.json());
                if (reply.json()["exhausted"] == true) break;
                params["p_before"] = reply.json()["next_before"];
            }
            return answers;
        };
        const QList<Json> before = pages();
        QCOMPARE(before.size(), 3); // 240 rows: 100, 100, 40
        QCOMPARE(before.last()["messages"].size(), size_t(40));
        QVERIFY(seeded.tables().isDeferred(kChat, QStringLiteral("messages_archive")));

        const Reply table = client.send("GET", QStringLiteral("/rest/v1/messages_archive?select=id&conversation_id=eq.") + done, {},
                                        {{"Accept-Profile", "chat"}, {"Authorization", bearer}});
        QCOMPARE(table.status, 200);
        QCOMPARE(table.json().size(), size_t(240));
        QVERIFY(!seeded.tables().isDeferred(kChat, QStringLiteral("messages_archive")));
        const QList<Json> after = pages();
        QCOMPARE(after.size(), before.size());
        for (qsizetype i = 0; i < before.size(); ++i) QCOMPARE_JSON(after[i], before[i]);
    }

private:
    Json call(const char *rpc, Json params, const char *conversation) {
        params["p_workspace_id"] = kWorkspace;
        params["p_conversation_id"] = conversation;
        const Reply reply = _client->sendJson("POST", QStringLiteral("/rest/v1/rpc/") + QString::fromLatin1(rpc), params,
                                              {{"Content-Profile", "chat"}, {"Authorization", _bearer}});
        if (reply.status != 200) qWarning("%s answered %d: %s", rpc, reply.status, reply.body.constData());
        return reply.json();
    }
    Json live(Json params, const char *conversation = kConversation) {
        return call("kavelin_confidential_messages_v2", std::move(params), conversation);
    }
    Json archive(Json params) { return call("kavelin_confidential_messages_archive_v2", std::move(params), kConversation); }

    std::unique_ptr<FakeClock> _clock;
    std::unique_ptr<StandinServer> _server;
    std::unique_ptr<LoopbackClient> _client;
    QByteArray _bearer;
};

KAVELIN_TEST(HistoryTest)
#include "history_test.moc"
