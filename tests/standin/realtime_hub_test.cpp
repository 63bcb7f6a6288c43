#include "loopback_client.h"
#include "support/test_registry.h"

#include "runtime/clock/fake_clock.h"
#include "standin/memory_tables.h"
#include "standin/realtime_hub.h"
#include "standin/standin_server.h"

#include <QTest>
#include <QWebSocket>

using standin::ColumnSpec;
using standin::RealtimeHub;
using standin::StandinServer;
using standin::TableSpec;

namespace {

// A bare channel-protocol client: frames as they come, in either serializer.
class Socket {
public:
    Socket(const StandinServer &server, const QString &vsn) : _arrays(vsn == QStringLiteral("2.0.0")) {
        QObject::connect(&_socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            if (auto frame = json::parse(text.toUtf8())) _frames.append(*frame);
        });
        _socket.open(QUrl(server.url().replace(QStringLiteral("http:"), QStringLiteral("ws:")) +
                          QStringLiteral("/realtime/v1/websocket?apikey=%1&vsn=%2").arg(server.publishableKey(), vsn)));
    }
    bool closedByServer() {
        bool closed = false;
        QObject::connect(&_socket, &QWebSocket::disconnected, [&closed]() { closed = true; });
        return spinUntil([&]() { return closed; });
    }
    bool connected() {
        return spinUntil([&]() { return _socket.state() == QAbstractSocket::ConnectedState; });
    }
    void push(const QString &topic, const QString &event, const Json &payload, const QString &ref) {
        const Json frame = _arrays ? Json::array({ref, ref, topic, event, payload})
                                   : Json{{"topic", topic}, {"event", event}, {"payload", payload}, {"ref", ref}, {"join_ref", ref}};
        _socket.sendTextMessage(QString::fromUtf8(json::dump(frame)));
    }
    // The first frame of `event` after `from`, in the object form.
    std::optional<Json> await(const QString &event, qsizetype from = 0) {
        std::optional<Json> found;
        spinUntil([&]() {
            for (qsizetype i = from; i < _frames.size(); ++i) {
                const Json object = objectForm(_frames[i]);
                if (json::string(object["event"]) == event) {
                    found = object;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::optional<Json> join(const QString &topic, const Json &config) {
        const qsizetype from = _frames.size();
        push(topic, QStringLiteral("phx_join"), Json{{"config", config}}, QStringLiteral("1"));
        return await(QStringLiteral("phx_reply"), from);
    }
    qsizetype count() const { return _frames.size(); }
    const QList<Json> &frames() const { return _frames; }

private:
    Json objectForm(const Json &frame) const {
        if (!_arrays) return frame;
        if (!frame.is_array() || frame.size() != 5) return Json::object();
        return Json{{"join_ref", frame[0]}, {"ref", frame[1]}, {"topic", frame[2]}, {"event", frame[3]}, {"payload", frame[4]}};
    }

    bool _arrays;
    QWebSocket _socket;
    QList<Json> _frames;
};

Json changesConfig(const QString &table, const QString &filter = {}, const QString &event = QStringLiteral("*")) {
    Json binding{{"event", event}, {"schema", "chat"}, {"table", table}};
    if (!filter.isEmpty()) binding["filter"] = filter;
    return Json{{"postgres_changes", Json::array({binding})}};
}

} // namespace

// The realtime service: both serializers, row changes raised by REST writes with the service's
// filters, and the REST broadcast.
class RealtimeHubTest final : public QObject {
    Q_OBJECT
private slots:
    void init() {
        QVERIFY(startStandin(_clock, _server, _client));
        _hub = std::make_unique<RealtimeHub>(*_server);
        TableSpec messages;
        messages.columns = {ColumnSpec::uuid(QStringLiteral("id")), ColumnSpec::plain(QStringLiteral("workspace_id")),
                            ColumnSpec::plain(QStringLiteral("body")), ColumnSpec::withDefault(QStringLiteral("status"), "sent")};
        _server->declareTable(QStringLiteral("messages"), messages, QStringLiteral("chat"));
    }
    void cleanup() {
        _hub.reset();
        _client.reset();
        _server.reset();
        _clock.reset();
    }

    void bothSerializersJoinAndReceive_data() {
        QTest::addColumn<QString>("vsn");
        QTest::newRow("objects") << QStringLiteral("1.0.0");
        QTest::newRow("arrays") << QStringLiteral("2.0.0");
    }
    void bothSerializersJoinAndReceive() {
        QFETCH(QString, vsn);
        Socket socket(*_server, vsn);
        QVERIFY(socket.connected());
        const auto joined = socket.join(QStringLiteral("realtime:inbox"), changesConfig(QStringLiteral("messages")));
        QVERIFY(joined);
        QCOMPARE_JSON((*joined)["payload"]["status"], Json("ok"));
        QCOMPARE_JSON((*joined)["ref"], Json("1"));
        QCOMPARE_JSON((*joined)["join_ref"], Json("1"));
        const qsizetype before = socket.count();
        _client->sendJson("POST", QStringLiteral("/rest/v1/messages"), Json{{"workspace_id", "w1"}, {"body", "Bonjour"}},
                          {{"Content-Profile", "chat"}});
        const auto change = socket.await(QStringLiteral("postgres_changes"), before);
        QVERIFY(change);
        QCOMPARE_JSON((*change)["payload"]["data"]["record"]["body"], Json("Bonjour"));
        QCOMPARE_JSON((*change)["payload"]["data"]["record"]["status"], Json("sent"));
        QCOMPARE_JSON((*change)["payload"]["ids"], Json::array({(*joined)["payload"]["response"]["postgres_changes"][0]["id"]}));
        if (vsn == QStringLiteral("2.0.0")) QVERIFY(socket.frames().last().is_array());
    }

    void changesFollowTheBindingsFilter_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QStringList>("bodies");
        QTest::newRow("eq") << QStringLiteral("workspace_id=eq.w1") << QStringLiteral("*") << QStringList{"un", "trois"};
        QTest::newRow("neq") << QStringLiteral("workspace_id=neq.w1") << QStringLiteral("*") << QStringList{"deux"};
        QTest::newRow("in") << QStringLiteral("workspace_id=in.(w2,w3)") << QStringLiteral("*") << QStringList{"deux"};
        QTest::newRow("inserts only") << QString() << QStringLiteral("INSERT") << QStringList{"un", "deux"};
        QTest::newRow("updates only") << QString() << QStringLiteral("UPDATE") << QStringList{"trois"};
    }
    void changesFollowTheBindingsFilter() {
        QFETCH(QString, filter);
        QFETCH(QString, event);
        QFETCH(QStringList, bodies);
        Socket socket(*_server, QStringLiteral("1.0.0"));
        QVERIFY(socket.connected());
        QVERIFY(socket.join(QStringLiteral("realtime:inbox"), changesConfig(QStringLiteral("messages"), filter, event)));
        const qsizetype before = socket.count();
        const QList<QPair<QByteArray, QByteArray>> chat{{"Content-Profile", "chat"}};
        _client->sendJson("POST", QStringLiteral("/rest/v1/messages"), Json{{"id", "m1"}, {"workspace_id", "w1"}, {"body", "un"}}, chat);
        _client->sendJson("POST", QStringLiteral("/rest/v1/messages"), Json{{"id", "m2"}, {"workspace_id", "w2"}, {"body", "deux"}}, chat);
        _client->sendJson("PATCH", QStringLiteral("/rest/v1/messages?id=eq.m1"), Json{{"body", "trois"}}, chat);
        // A marker on another channel of the same socket: once it arrives, everything before it has.
        QVERIFY(socket.join(QStringLiteral("realtime:marker"), changesConfig(QStringLiteral("marker"))));
        _server->setTable(QStringLiteral("marker"), Json::array(), QStringLiteral("chat"));
        _server->insertRow(QStringLiteral("marker"), Json{{"id", "x"}}, QStringLiteral("chat"));
        QVERIFY(socket.await(QStringLiteral("postgres_changes"), before).has_value());
        QVERIFY(spinUntil([&]() {
            for (const Json &frame : socket.frames())
                if (json::string(frame["topic"]) == QStringLiteral("realtime:marker") &&
                    json::string(frame["event"]) == QStringLiteral("postgres_changes"))
                    return true;
            return false;
        }));
        QStringList seen;
        for (qsizetype i = before; i < socket.count(); ++i) {
            const Json &frame = socket.frames()[i];
            if (json::string(frame["topic"]) == QStringLiteral("realtime:inbox") &&
                json::string(frame["event"]) == QStringLiteral("postgres_changes"))
                seen.append(json::string(frame["payload"]["data"]["record"]["body"]));
        }
        QCOMPARE(seen, bodies);
    }

    void restBroadcastReachesTheChannel() {
        Socket socket(*_server, QStringLiteral("2.0.0"));
        QVERIFY(socket.connected());
        QVERIFY(socket.join(QStringLiteral("realtime:room-1"), Json{{"broadcast", Json{{"self", false}}}}));
        const qsizetype before = socket.count();
        const Reply sent = _client->sendJson(
            "POST", QStringLiteral("/realtime/v1/api/broadcast"),
            Json{{"messages", Json::array({Json{{"topic", "room-1"}, {"event", "typing"}, {"payload", Json{{"who", "Awa"}}}}})}});
        QCOMPARE(sent.status, 202);
        const auto frame = socket.await(QStringLiteral("broadcast"), before);
        QVERIFY(frame);
        QCOMPARE_JSON((*frame)["payload"], (Json{{"type", "broadcast"}, {"event", "typing"}, {"payload", Json{{"who", "Awa"}}}}));
        const Reply bad = _client->sendJson("POST", QStringLiteral("/realtime/v1/api/broadcast"), Json{{"messages", "x"}});
        QCOMPARE(bad.status, 422);
        LoopbackClient bare(_server->url());
        QCOMPARE(bare.sendJson("POST", QStringLiteral("/realtime/v1/api/broadcast"), Json{{"messages", Json::array()}}).status, 401);
    }

    // A private channel's REST broadcast passes its policy with the caller's own token: the
    // publishable key alone, or a user the policy refuses, gets 403 and reaches nobody.
    void privateRestBroadcastFollowsThePolicy() {
        const QString allowed = _server->addUser(QStringLiteral("ok@kavelin.test"), QStringLiteral("motdepasse"));
        _server->addUser(QStringLiteral("non@kavelin.test"), QStringLiteral("motdepasse"));
        _server->guardPrivateChannels(QStringLiteral("room-"),
                                      [allowed](const QString &, const QString &userId) { return userId == allowed; });
        const auto bearer = [this](const char *email) {
            const Reply session = _client->sendJson("POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                                                    Json{{"email", email}, {"password", "motdepasse"}});
            return QByteArray("Bearer ") + json::string(session.json()["access_token"]).toUtf8();
        };
        const Json body{{"messages", Json::array({Json{{"topic", "room-2"}, {"event", "typing"}, {"private", true},
                                                        {"payload", Json{{"who", "Awa"}}}}})}};
        QCOMPARE(_client->sendJson("POST", QStringLiteral("/realtime/v1/api/broadcast"), body).status, 403);
        QCOMPARE(_client->sendJson("POST", QStringLiteral("/realtime/v1/api/broadcast"), body,
                                   {{"Authorization", bearer("non@kavelin.test")}})
                     .status,
                 403);
        QCOMPARE(_client->sendJson("POST", QStringLiteral("/realtime/v1/api/broadcast"), body,
                                   {{"Authorization", bearer("ok@kavelin.test")}})
                     .status,
                 202);
    }

    void unknownSerializerIsRefused() {
        Socket socket(*_server, QStringLiteral("3.0.0"));
        QVERIFY(socket.closedByServer());
        QCOMPARE(_hub->connectionCount(), 0);
    }

private:
    std::unique_ptr<FakeClock> _clock;
    std::unique_ptr<StandinServer> _server;
    std::unique_ptr<LoopbackClient> _client;
    std::unique_ptr<RealtimeHub> _hub;
};

KAVELIN_TEST(RealtimeHubTest)
#include "realtime_hub_test.moc"
