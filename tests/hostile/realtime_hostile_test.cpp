#include "support/async_test.h"
#include "support/test_registry.h"

#include "hostile_fixture.h"
#include "runtime/diagnostics/debug_log.h"
#include "supabase/realtime_channel.h"
#include "supabase/realtime_client.h"

#include <QTest>

using namespace supabase;
using hostile::Connection;
using hostile::Request;
using hostile::WsFrame;

namespace {

// Answers a join frame of the channel protocol with `status` and `response`.
void answerJoin(Connection &c, const WsFrame &frame, const char *status, const Json &response) {
    const auto message = json::parse(frame.payload);
    if (!message || json::string(json::member(*message, "event")) != QLatin1String("phx_join")) return;
    Json reply = {{"topic", json::member(*message, "topic")},
                  {"event", "phx_reply"},
                  {"payload", {{"status", status}, {"response", response}}},
                  {"ref", json::member(*message, "ref")},
                  {"join_ref", json::member(*message, "join_ref")}};
    c.writeText(json::dump(reply));
}

} // namespace

class HostileRealtimeTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    // A server that takes every connection and then fails it is tried with back-off, not once
    // a second: connecting alone never counts as healthy.
    void aFailingServerSeesNoReconnectStorm_data() {
        QTest::addColumn<QString>("how");
        for (const char *how : {"closes right after connecting", "drops right after connecting", "sends invalid UTF-8",
                                "announces a 50 MB frame", "refuses the upgrade"})
            QTest::newRow(how) << QString::fromLatin1(how);
    }
    void aFailingServerSeesNoReconnectStorm() {
        QFETCH(QString, how);
        HostileFixture fx;
        QVERIFY(fx.start());
        fx.server.on("/realtime/v1/websocket", [how](Connection &c, const Request &request) {
            if (how == "refuses the upgrade") {
                c.respond(503, R"({"message":"busy"})", "application/json", "Service Unavailable");
                return;
            }
            c.acceptUpgrade(request);
            if (how == "closes right after connecting") {
                c.writeFrame(0x8, QByteArray("\x03\xe8", 2));
                c.close();
            } else if (how == "drops right after connecting") {
                c.abort();
            } else if (how == "sends invalid UTF-8") {
                c.writeText(QByteArray("{\"topic\":\"\xff\xfe\"}"));
            } else if (how == "announces a 50 MB frame") {
                c.writeFrameHeader(0x1, 50ull * 1024 * 1024);
                c.write(QByteArray(64 * 1024, 'a')); // and the rest never comes
            }
        });
        RealtimeClient client(fx.server.url(), HostileFixture::kKey, fx.clock);
        auto channel = client.channel(QStringLiteral("room"));
        channel->subscribe();
        const auto settled = [&]() { return client.connectionState() == RealtimeConnectionState::closed; };
        QVERIFY(spinUntil(settled));
        for (int second = 0; second < 60; ++second) {
            fx.clock.advance(seconds(1));
            QVERIFY2(spinUntil(settled), qPrintable(QStringLiteral("still connected at %1 s").arg(second)));
        }
        const int attempts = fx.server.requestsTo("/realtime/v1/websocket");
        // 1, 2, 5 and then 10 s between attempts: 8 in the first minute.
        QVERIFY2(attempts >= 4 && attempts <= 12, qPrintable(QString::number(attempts)));
        QCOMPARE(channel->state() == ChannelState::joined, false);
    }

    void unreadableFramesAreDroppedAndTheSocketLives() {
        HostileFixture fx;
        QVERIFY(fx.start());
        QPointer<Connection> socket;
        fx.server.on("/realtime/v1/websocket", [&socket](Connection &c, const Request &request) {
            c.acceptUpgrade(request);
            socket = &c;
            c.onFrame = [&c](const WsFrame &frame) { answerJoin(c, frame, "ok", Json{{"postgres_changes", Json::array()}}); };
        });
        RealtimeClient client(fx.server.url(), HostileFixture::kKey, fx.clock);
        auto channel = client.channel(QStringLiteral("room"));
        QStringList heard;
        channel->onBroadcast(QStringLiteral("*"), [&heard](const Json &payload) { heard.append(json::string(json::member(payload, "n"))); });
        channel->subscribe();
        QVERIFY(spinUntil([&]() { return channel->state() == ChannelState::joined; }));
        const QByteArray deep = "{\"topic\":\"realtime:room\",\"event\":\"broadcast\",\"ref\":null,\"payload\":{\"event\":\"x\",\"payload\":" +
                                hostile::nested(100000) + "}}";
        socket->writeText(deep);
        socket->writeText(hostile::nested(100000));
        socket->writeText(R"({"topic":"realtime:room","event":"broadcast","ref":null,"payload":{"event":"x","payload":{"n":"after"}}})");
        QVERIFY(spinUntil([&]() { return !heard.isEmpty(); }));
        QCOMPARE(heard, QStringList{QStringLiteral("after")});
        QCOMPARE(client.connectionState(), RealtimeConnectionState::open);
    }

    void aHugeRefusalReasonIsCutBeforeAnyoneReadsIt() {
        HostileFixture fx;
        QVERIFY(fx.start());
        const QString reason = QString(256 * 1024 / 3, QLatin1Char('x')).replace(QLatin1Char('x'), QStringLiteral("eyJ"));
        fx.server.on("/realtime/v1/websocket", [reason](Connection &c, const Request &request) {
            c.acceptUpgrade(request);
            c.onFrame = [&c, reason](const WsFrame &frame) { answerJoin(c, frame, "error", Json{{"reason", reason}}); };
        });
        LogCapture log;
        RealtimeClient client(fx.server.url(), HostileFixture::kKey, fx.clock);
        auto channel = client.channel(QStringLiteral("room"));
        QStringList errors;
        channel->subscribe([&errors](ChannelStatus status, const QString &text) {
            if (status == ChannelStatus::channelError) errors.append(text);
        });
        QVERIFY(spinUntil([&]() { return !errors.isEmpty(); }));
        QVERIFY(errors.first().size() <= 201);
        QVERIFY(errors.first().startsWith(QStringLiteral("eyJeyJ")));
        for (const QString &line : log.lines()) QVERIFY(line.size() <= debuglog::kMaxLineLength + 1);
    }
};

KAVELIN_TEST(HostileRealtimeTest)
#include "realtime_hostile_test.moc"
