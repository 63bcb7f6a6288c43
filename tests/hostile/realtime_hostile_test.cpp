/*
 * Runs a realtime client against WebSocket servers that drop, garble, flood or overfill the
 * connection, and checks when it reconnects, what it discards and how far it reads ahead. Outside
 * the flood case, a route script acts on the upgrade and then on client frames through onFrame.
 * Back-off and heartbeats run on a fake clock, so they come due when a test advances it, while the
 * sockets are real; the tests therefore spin until a state or count is reached before they take
 * the next step. The flood case uses a server with blocking writes on its own thread instead.
 */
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
    // Other events and unreadable payloads are ignored, so a script can pass every client frame
    // here without sorting them first.
    if (!message || json::string(json::member(*message, "event")) != QLatin1String("phx_join")) return;
    // Topic, ref and join_ref are copied from the join itself, which is how the client matches the
    // reply to its pending join.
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
        // Each text is both the row's name and the value the script below compares, so the two
        // must agree to the letter. A plain text that matches no branch would leave the connection
        // open, and the wait for the closed state would fail.
        for (const char *how : {"closes right after connecting", "drops right after connecting", "sends invalid UTF-8",
                                "announces a 50 MB frame", "refuses the upgrade",
                                // An answered join proves nothing about the socket's health.
                                "answers the join, then closes", "answers the join, then drops",
                                "answers the join, then sends invalid UTF-8", "answers the join, then announces a 50 MB frame"})
            QTest::newRow(how) << QString::fromLatin1(how);
    }
    void aFailingServerSeesNoReconnectStorm() {
        QFETCH(QString, how);
        HostileFixture fx;
        QVERIFY(fx.start());
        fx.server.on("/realtime/v1/websocket", [how](Connection &c, const Request &request) {
            // No upgrade takes place in this row, yet the request is still counted as an attempt.
            if (how == "refuses the upgrade") {
                c.respond(503, R"({"message":"busy"})", "application/json", "Service Unavailable");
                return;
            }
            c.acceptUpgrade(request);
            const QString afterJoin = QStringLiteral("answers the join, then ");
            if (how.startsWith(afterJoin)) {
                // What follows the common beginning selects the failure: "answers the join, then
                // drops" leaves "drops". Any remainder not named below ends in the last branch,
                // the announced frame.
                const QString then = how.mid(afterJoin.size());
                c.onFrame = [&c, then](const WsFrame &frame) {
                    if (!frame.payload.contains("phx_join")) return;
                    answerJoin(c, frame, "ok", Json{{"postgres_changes", Json::array()}});
                    if (then == "closes") {
                        // Opcode 0x8 is a close frame, and its payload is the status code in
                        // network byte order: 0x03e8 is 1000, a normal closure. Even a polite
                        // close this early must not reset the back-off.
                        c.writeFrame(0x8, QByteArray("\x03\xe8", 2));
                        c.close();
                    } else if (then == "drops") {
                        c.abort();
                    } else if (then == "sends invalid UTF-8") {
                        // The bytes 0xff and 0xfe occur nowhere in UTF-8, so the text frame is
                        // invalid although its framing is correct.
                        c.writeText(QByteArray("{\"topic\":\"\xff\xfe\"}"));
                    } else {
                        // The header promises 52,428,800 bytes and only 65,536 follow. The server
                        // then keeps the connection open, so the closed state the test waits for
                        // has to come from the client.
                        c.writeFrameHeader(0x1, 50ull * 1024 * 1024);
                        c.write(QByteArray(64 * 1024, 'a'));
                    }
                };
            } else if (how == "closes right after connecting") {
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
        // The first attempt has to fail before the clock moves, so that the minute below starts
        // with the first back-off delay.
        QVERIFY(spinUntil(settled));
        for (int second = 0; second < 60; ++second) {
            fx.clock.advance(seconds(1));
            // The closed state is awaited before the next second is added, so that an attempt
            // still under way is not overtaken by the clock.
            QVERIFY2(spinUntil(settled), qPrintable(QStringLiteral("still connected at %1 s").arg(second)));
        }
        // One attempt a second would give about 60 and break the upper bound; a client that gave
        // up after its first tries would miss the lower one.
        const int attempts = fx.server.requestsTo("/realtime/v1/websocket");
        // 1, 2, 5 and then 10 s between attempts: 8 in the first minute.
        QVERIFY2(attempts >= 4 && attempts <= 12, qPrintable(QString::number(attempts)));
        // A join may have been answered in some rows, but the channel must not go on reporting it
        // once its socket has failed.
        QCOMPARE(channel->state() == ChannelState::joined, false);
    }

    // A connection that stayed up until its first heartbeat was answered is healthy: the next
    // drop is tried again after a second, not after the back-off reached so far.
    void aHealthyConnectionStartsTheBackOffAgain() {
        HostileFixture fx;
        QVERIFY(fx.start());
        // The script holds this by reference, so one route serves both phases: while false, a
        // connection is reset after its first frame other than a heartbeat; once true, it lives
        // until its first heartbeat.
        bool healthy = false;
        fx.server.on("/realtime/v1/websocket", [&](Connection &c, const Request &request) {
            c.acceptUpgrade(request);
            c.onFrame = [&c, &healthy](const WsFrame &frame) {
                const auto message = json::parse(frame.payload);
                if (!message) return;
                if (json::string(json::member(*message, "event")) == QLatin1String("heartbeat")) {
                    Json reply = {{"topic", "phoenix"}, {"event", "phx_reply"},
                                  {"payload", {{"status", "ok"}, {"response", Json::object()}}},
                                  {"ref", json::member(*message, "ref")}};
                    c.writeText(json::dump(reply));
                    // Closed behind the answer, which the client reads first.
                    c.writeFrame(0x8, QByteArray("\x03\xe8", 2));
                    c.close();
                    return;
                }
                answerJoin(c, frame, "ok", Json{{"postgres_changes", Json::array()}});
                if (!healthy) c.abort();
            };
        });
        RealtimeClient client(fx.server.url(), HostileFixture::kKey, fx.clock);
        auto channel = client.channel(QStringLiteral("room"));
        channel->subscribe();
        const auto upgrades = [&]() { return fx.server.requestsTo("/realtime/v1/websocket"); };
        const auto closed = [&]() { return client.connectionState() == RealtimeConnectionState::closed; };
        // Three joins answered and dropped: 1 s, then 2 s, then 5 s.
        QVERIFY(spinUntil([&]() { return upgrades() == 1 && closed(); }));
        // The second attempt comes after 1 s and the third after 2 s more. Each must have failed
        // before the next wait starts, which leaves 5 s as the delay now due.
        for (const qint64 wait : {seconds(1), seconds(2)}) {
            const int before = upgrades();
            fx.clock.advance(wait);
            QVERIFY(spinUntil([&]() { return upgrades() == before + 1 && closed(); }));
        }
        healthy = true;
        // The clock counts microseconds: one short of 5 s there are still three upgrades, and the
        // last one brings the fourth. This shows that the back-off had really grown before the
        // healthy connection.
        fx.clock.advance(seconds(5) - 1);
        QCOMPARE(upgrades(), 3);
        fx.clock.advance(1);
        QVERIFY(spinUntil([&]() { return channel->state() == ChannelState::joined; }));
        fx.clock.advance(seconds(30)); // the first heartbeat, answered, then the socket closes
        QVERIFY(spinUntil(closed));
        fx.clock.advance(seconds(1));
        // Four upgrades came before, and a single second brings the fifth. Had the back-off gone
        // on from 5 s, the count would still be 4 here.
        QVERIFY(spinUntil([&]() { return upgrades() == 5; }));
    }

    // The server pushes frames from a thread of its own as fast as the kernel takes them; the
    // client holds no more than one largest frame ahead of what it handled, plus the loopback's
    // own buffers.
    void aFloodOfFramesIsReadWithinBoundedMemory() {
        const QByteArray frame = json::dump(
            Json{{"topic", "realtime:room"}, {"event", "broadcast"}, {"ref", nullptr},
                 {"payload", {{"event", "x"}, {"payload", {{"pad", std::string(8 * 1024, 'p')}}}}}});
        // With some 8 KiB in each frame this makes about 78 MiB, well over the 24 MiB allowed
        // ahead, so a client that read without limit could not hide within the bound.
        constexpr int kFrames = 10000;
        // The script runs on the server's thread and so takes its own copy of the frame. Every
        // read and write can find the peer gone, and the script then returns.
        hostile::FloodServer server([frame](hostile::FloodPeer &peer) {
            const QByteArray head = peer.readUntil("\r\n\r\n");
            if (head.isEmpty() || !peer.write(hostile::upgradeAnswer(head))) return;
            const auto join = json::parse(peer.readFrame());
            if (!join) return;
            const Json reply = {{"topic", json::member(*join, "topic")}, {"event", "phx_reply"},
                                {"payload", {{"status", "ok"}, {"response", {{"postgres_changes", Json::array()}}}}},
                                {"ref", json::member(*join, "ref")}, {"join_ref", json::member(*join, "join_ref")}};
            if (!peer.write(hostile::textFrame(json::dump(reply)))) return;
            const QByteArray bytes = hostile::textFrame(frame);
            for (int i = 0; i < kFrames; ++i)
                if (!peer.write(bytes)) return;
            // Reading on until the peer is gone keeps the script from returning while the client
            // still works through the frames it has not handled.
            while (!peer.readFrame().isEmpty()) {
            }
        });
        QVERIFY(server.listening());
        FakeClock clock;
        RealtimeClient client(server.url(), HostileFixture::kKey, clock);
        client.setMaxFrameBytes(64 * 1024);
        auto channel = client.channel(QStringLiteral("room"));
        int heard = 0;
        qint64 mostAhead = 0;
        const qint64 perFrame = hostile::textFrame(frame).size();
        channel->onBroadcast(QStringLiteral("x"), [&](const Json &) {
            ++heard;
            // Bytes the kernel took less the bytes of the frames handled: with 150 frames pushed
            // and 100 heard, 50 frames are ahead. The upgrade's answer and the join reply are
            // counted too, a small constant on top.
            mostAhead = std::max(mostAhead, server.pushed() - heard * perFrame);
        });
        channel->subscribe();
        QVERIFY(spinUntil([&]() { return heard == kFrames; }, 120000));
        QVERIFY2(mostAhead <= 24 * 1024 * 1024, qPrintable(QStringLiteral("%1 MB ahead").arg(mostAhead / (1024 * 1024))));
        // Disconnecting first lets the script's last read loop end, and finish() then waits for
        // the script to return.
        client.disconnectSocket();
        server.finish();
    }

    // JSON nested too deeply to be read costs only its own frame: the channel gets nothing from
    // it, and the same socket delivers the next broadcast.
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
        // The handler adds an entry for each broadcast, even one without "n", so a deep frame that
        // got through would stand before "after" and fail the comparison.
        channel->onBroadcast(QStringLiteral("*"), [&heard](const Json &payload) { heard.append(json::string(json::member(payload, "n"))); });
        channel->subscribe();
        QVERIFY(spinUntil([&]() { return channel->state() == ChannelState::joined; }));
        // The first deep text is a proper broadcast envelope with the nesting inside its payload;
        // the second, below, is bare nesting without a topic or event.
        const QByteArray deep = "{\"topic\":\"realtime:room\",\"event\":\"broadcast\",\"ref\":null,\"payload\":{\"event\":\"x\",\"payload\":" +
                                hostile::nested(100000) + "}}";
        socket->writeText(deep);
        socket->writeText(hostile::nested(100000));
        socket->writeText(R"({"topic":"realtime:room","event":"broadcast","ref":null,"payload":{"event":"x","payload":{"n":"after"}}})");
        QVERIFY(spinUntil([&]() { return !heard.isEmpty(); }));
        QCOMPARE(heard, QStringList{QStringLiteral("after")});
        QCOMPARE(client.connectionState(), RealtimeConnectionState::open);
    }

    // A server's refusal text reaches both the subscriber's callback and the log at a bounded
    // length, however long it was on the wire.
    void aHugeRefusalReasonIsCutBeforeAnyoneReadsIt() {
        HostileFixture fx;
        QVERIFY(fx.start());
        // 262144 / 3 gives 87381 copies of a three-letter piece, 262,143 characters in all.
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
        // The beginning of the reason has to survive the cut, so an empty or replaced text would
        // not pass.
        QVERIFY(errors.first().startsWith(QStringLiteral("eyJeyJ")));
        for (const QString &line : log.lines()) QVERIFY(line.size() <= debuglog::kMaxLineLength + 1);
    }
};

// The class declares Q_OBJECT in a .cpp file, so the moc output has to be included here, after the
// complete class.
KAVELIN_TEST(HostileRealtimeTest)
#include "realtime_hostile_test.moc"
