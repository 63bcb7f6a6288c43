/*
 * Drives a RealtimeClient and its channels against a loopback server and checks what arrives at
 * the listeners, what the hub saw on the wire and which states and statuses result. Socket traffic
 * needs real time and is awaited with QTRY macros, while joins, heartbeats and retries time out
 * only when a test advances the fake clock. That sets the usual order: wait until the client has
 * seen an event, then advance the clock, then wait for the traffic this causes. Where a test must
 * show that something did not arrive, it sends a later frame on the same socket and waits for that
 * one first.
 */
#include "support/async_test.h"
#include "support/test_registry.h"

#include "json_compare.h"
#include "realtime_loopback.h"
#include "runtime/diagnostics/debug_log.h"

#include <QTcpServer>
#include <QTest>

using namespace supabase;

namespace {

// Socket traffic is real (loopback); only timers run on the fake clock.
constexpr int kIoWaitMs = 5000;

// Sink for one listener. The listener appends through a reference, so the object has to stay alive
// as long as changes can be delivered.
struct Received {
    QList<PostgresChangePayload> changes;
};

// Creates the channel and binds one listener with a workspace filter, for example
// "workspace_id=eq.A". It does not subscribe: the caller does that, so the binding is already in
// place when the join is sent. `received` is captured by reference and must outlive the
// deliveries.
std::shared_ptr<RealtimeChannel> inboxChannel(RealtimeClient &client, const QString &name, const QString &table,
                                              const QString &workspace, Received &received,
                                              const QString &event = QStringLiteral("*")) {
    auto channel = client.channel(name);
    channel->onPostgresChanges(event, QStringLiteral("chat"), table, QStringLiteral("workspace_id=eq.") + workspace,
                               [&received](const PostgresChangePayload &change) { received.changes.append(change); });
    return channel;
}

// Every connection state the client passes through while it lives.
struct ConnectionLog {
    // The log starts at construction, so states from before it are absent. Client and guard live
    // on the same thread, which makes the connection direct: a state is in the list before the
    // call that caused it returns.
    explicit ConnectionLog(RealtimeClient &client) {
        QObject::connect(&client, &RealtimeClient::connectionStateChanged, &guard,
                         [this](RealtimeConnectionState state) { states.append(state); });
    }
    QList<RealtimeConnectionState> states;
    // Context object of the connection. Being declared after `states`, it is destroyed first,
    // which cuts the connection before the list the lambda writes to is gone.
    QObject guard;
};

} // namespace

// The class has no fields. Each slot builds its own clock, server and client, so the tests can run
// alone or in any order. Qt Test calls a slot ending in _data first to fill the rows for the slot
// of the same name.
class RealtimeChannelTest final : public QObject {
    Q_OBJECT
private slots:
    // The `expected` column doubles as a key into the `received` hash of the test, so a new row
    // must use one of the four names set up there.
    void rowChangesReachOnlyTheMatchingChannel_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("workspace");
        QTest::addColumn<QString>("expected"); // the one channel that hears it
        QTest::newRow("insert of A") << "messages" << "INSERT" << "A" << "a";
        QTest::newRow("insert of B") << "messages" << "INSERT" << "B" << "b";
        QTest::newRow("update of A, also the insert-only channel's table") << "messages" << "UPDATE" << "A" << "a";
        QTest::newRow("delete of A, matched on the old row") << "messages" << "DELETE" << "A" << "a";
        QTest::newRow("another table of A") << "conversations" << "INSERT" << "A" << "conversations";
        QTest::newRow("insert on the insert-only table") << "labels" << "INSERT" << "A" << "labelsInsertOnly";
    }
    // Four channels share one client and therefore one socket. One change is pushed, and the test
    // then checks both who heard it and that the others did not.
    void rowChangesReachOnlyTheMatchingChannel() {
        QFETCH(QString, table);
        QFETCH(QString, type);
        QFETCH(QString, workspace);
        QFETCH(QString, expected);
        RealtimeLoopback loop;
        QVERIFY(loop.listening());
        RealtimeClient &client = loop.newClient();
        QHash<QString, Received> received;
        const QHash<QString, std::shared_ptr<RealtimeChannel>> channels{
            {"a", inboxChannel(client, "inbox:A", "messages", "A", received["a"])},
            {"b", inboxChannel(client, "inbox:B", "messages", "B", received["b"])},
            {"conversations", inboxChannel(client, "conversations:A", "conversations", "A", received["conversations"])},
            {"labelsInsertOnly", inboxChannel(client, "labels:A", "labels", "A", received["labelsInsertOnly"], "INSERT")},
        };
        for (const auto &channel : channels) channel->subscribe();
        // All four joins have to be complete before the push, since a change sent earlier would
        // have no binding to match.
        for (const auto &channel : channels) QTRY_VERIFY_WITH_TIMEOUT(channel->state() == ChannelState::joined, kIoWaitMs);

        // For a delete the new record is empty and the row travels as the old record, so the
        // workspace filter has to be matched there. An update carries the same row on both sides.
        const Json row = {{"id", 7}, {"workspace_id", workspace}, {"body", "Bonjour"}};
        if (type == QLatin1String("DELETE"))
            loop.hub.pushPostgresChange("chat", table, type, Json::object(), Json{{"id", 7}, {"workspace_id", workspace}});
        else
            loop.hub.pushPostgresChange("chat", table, type, row, type == QLatin1String("UPDATE") ? row : Json::object());
        // Updates never reach the insert-only channel; a later update of labels proves it heard nothing more.
        loop.hub.pushPostgresChange("chat", "labels", "UPDATE", Json{{"workspace_id", "A"}});
        // A marker on the same socket: once it arrived, everything before it did too.
        Received marker;
        // Table "marker" and workspace "M" match none of the other four bindings, so this traffic
        // cannot disturb the counts under test.
        auto markerChannel = inboxChannel(client, "marker", "marker", "M", marker);
        markerChannel->subscribe();
        QTRY_VERIFY_WITH_TIMEOUT(markerChannel->state() == ChannelState::joined, kIoWaitMs);
        loop.hub.pushPostgresChange("chat", "marker", "INSERT", Json{{"workspace_id", "M"}});
        QTRY_COMPARE_WITH_TIMEOUT(marker.changes.size(), 1, kIoWaitMs);

        // Zero counts cannot be waited for, which is why this check comes after the marker. For
        // "insert of A" the counts must be a=1 and 0 for the rest. For the labels insert,
        // labelsInsertOnly must be at 1: had the extra labels UPDATE got through, it would be 2.
        for (auto it = received.cbegin(); it != received.cend(); ++it)
            QCOMPARE(it.value().changes.size(), it.key() == expected ? 1 : 0);
        const PostgresChangePayload &change = received[expected].changes.first();
        QCOMPARE(change.type, type);
        QCOMPARE(change.schema, QStringLiteral("chat"));
        QCOMPARE(change.table, table);
        // The clock is not advanced in this test, so now() still equals the time at which the
        // change was pushed.
        QCOMPARE(change.commitTimestamp, std::optional<Instant>(loop.clock.now()));
        if (type == QLatin1String("DELETE")) {
            COMPARE_JSON(change.record.toJson(), Json::object());
            COMPARE_JSON(change.oldRecord.toJson(), (Json{{"id", 7}, {"workspace_id", workspace}}));
        } else {
            COMPARE_JSON(change.record.toJson(), row);
        }
    }

    // Both bindings differ in nothing but their table. Each entry in `heard` joins the table the
    // listener was bound to with the table of the change, so a misrouted change would show up as
    // "messages:conversations".
    void oneChannelRoutesByTheServersBindingIds() {
        RealtimeLoopback loop;
        QVERIFY(loop.listening());
        RealtimeClient &client = loop.newClient();
        auto channel = client.channel("inbox:A:1");
        QStringList heard;
        for (const QString &table : {QStringLiteral("messages"), QStringLiteral("conversations")}) {
            // `table` is captured by value because the loop variable is gone by the time a change
            // arrives; `heard` is shared by both listeners.
            channel->onPostgresChanges("*", "chat", table, "workspace_id=eq.A",
                                       [&heard, table](const PostgresChangePayload &change) {
                                           heard.append(table + QLatin1Char(':') + change.table);
                                       });
        }
        channel->subscribe();
        QTRY_VERIFY_WITH_TIMEOUT(channel->state() == ChannelState::joined, kIoWaitMs);
        // Pushed in the reverse of the binding order, so routing by position or always to the
        // first binding would fail the comparison below.
        loop.hub.pushPostgresChange("chat", "conversations", "UPDATE", Json{{"workspace_id", "A"}});
        loop.hub.pushPostgresChange("chat", "messages", "INSERT", Json{{"workspace_id", "A"}});
        QTRY_COMPARE_WITH_TIMEOUT(heard, (QStringList{"conversations:conversations", "messages:messages"}), kIoWaitMs);
    }

    // Checks the frames as the hub received them, first the upgrade request, then the join
    // payload, then the frame that follows a token change.
    void theJoinCarriesTheConfigAndTheAccessToken() {
        RealtimeLoopback loop;
        QVERIFY(loop.listening());
        RealtimeClient &client = loop.newClient();
        const QString token = loop.signIn(QStringLiteral("agent@example.test"));
        QVERIFY(!token.isEmpty());
        // Set before subscribe(), so the token has to appear in the join payload itself and not in
        // a separate access_token frame.
        client.setAccessToken(token);
        auto channel = client.channel("call:42", RealtimeChannelConfig{.broadcastAck = true, .presenceKey = QStringLiteral("member-1")});
        Received received;
        channel->onPostgresChanges("INSERT", "kavelin_notification", "events", "recipient_user_id=eq.u1",
                                   [&](const PostgresChangePayload &change) { received.changes.append(change); });
        StatusLog log;
        channel->subscribe(log.callback());
        QTRY_COMPARE_WITH_TIMEOUT(log.statuses, QList<ChannelStatus>{ChannelStatus::subscribed}, kIoWaitMs);
        QCOMPARE(channel->topic(), QStringLiteral("realtime:call:42"));
        const auto upgrades = loop.server.requestsTo("/realtime/v1/websocket");
        QCOMPARE(upgrades.size(), 1);
        QCOMPARE(upgrades[0].queryValue("vsn"), QStringLiteral("1.0.0"));
        QCOMPARE(upgrades[0].queryValue("apikey"), loop.server.publishableKey());

        const QList<Json> joins = loop.hub.receivedEvents("phx_join");
        QCOMPARE(joins.size(), 1);
        COMPARE_JSON(joins[0]["topic"], "realtime:call:42");
        COMPARE_JSON(joins[0]["payload"]["access_token"], token.toStdString());
        // The whole config is compared, so options left unset must be sent with their defaults
        // too: "self" and "private" come out as false although the test never mentions them.
        COMPARE_JSON(joins[0]["payload"]["config"],
                     (Json{{"broadcast", {{"ack", true}, {"self", false}}},
                           {"presence", {{"key", "member-1"}}},
                           {"postgres_changes",
                            Json::array({{{"event", "INSERT"}, {"schema", "kavelin_notification"}, {"table", "events"},
                                          {"filter", "recipient_user_id=eq.u1"}}})},
                           {"private", false}}));
        // In the Phoenix protocol a join opens its own join reference, so both values are the same
        // in this frame.
        COMPARE_JSON(joins[0]["ref"], joins[0]["join_ref"]);

        // A refreshed token goes to the joined channel at once.
        const QString refreshed = loop.signIn(QStringLiteral("other@example.test"));
        // The token belongs to a different account than the first, so the payload check below
        // cannot pass with the old token.
        client.setAccessToken(refreshed);
        QTRY_COMPARE_WITH_TIMEOUT(loop.hub.receivedEvents("access_token").size(), 1, kIoWaitMs);
        const Json frame = loop.hub.receivedEvents("access_token").first();
        COMPARE_JSON(frame["topic"], "realtime:call:42");
        COMPARE_JSON(frame["payload"], (Json{{"access_token", refreshed.toStdString()}}));
        // The new token is sent over the existing join: the channel stays joined throughout.
        QCOMPARE(channel->state(), ChannelState::joined);
    }

    // Two clients mean two sockets on one topic. Alice asks for acknowledgements but no echo and
    // listens to every event; Bob asks for his own messages back and listens to "hangup" alone.
    void broadcastBetweenTwoClients() {
        RealtimeLoopback loop;
        QVERIFY(loop.listening());
        RealtimeClient &alice = loop.newClient();
        RealtimeClient &bob = loop.newClient();
        QList<Json> heardByAlice, heardByBob;
        auto aliceChannel = alice.channel("call:7", RealtimeChannelConfig{.broadcastAck = true});
        aliceChannel->onBroadcast("*", [&](const Json &payload) { heardByAlice.append(payload); });
        auto bobChannel = bob.channel("call:7", RealtimeChannelConfig{.broadcastSelf = true});
        bobChannel->onBroadcast("hangup", [&](const Json &payload) { heardByBob.append(payload); });
        aliceChannel->subscribe();
        // Sent before the join completed: it waits for the join.
        bobChannel->subscribe();
        // No wait for the joined state comes before this call. The await finishes once the queued
        // message has gone out after the join.
        const RealtimeSendResult bobSent = await(bobChannel->sendBroadcast("hangup", Json{{"fromMemberId", "bob"}}));
        QCOMPARE(bobSent, RealtimeSendResult::ok);
        QTRY_COMPARE_WITH_TIMEOUT(heardByAlice.size(), 1, kIoWaitMs);
        COMPARE_JSON(heardByAlice[0], (Json{{"fromMemberId", "bob"}}));
        // Bob asked for his own messages back.
        QTRY_COMPARE_WITH_TIMEOUT(heardByBob.size(), 1, kIoWaitMs);

        // Alice's broadcast is acknowledged and not echoed to her; Bob's listener skips other events.
        QCOMPARE(await(aliceChannel->sendBroadcast("hangup", Json{{"fromMemberId", "alice"}})), RealtimeSendResult::ok);
        QCOMPARE(await(aliceChannel->sendBroadcast("ice", Json{{"candidate", "c"}})), RealtimeSendResult::ok);
        // The server's message goes out last and closes the sequence. Alice must then hold 2
        // messages, Bob's and the server's; an echo of her own would sit at index 1 instead. Bob
        // must hold 3, his own, Alice's and the server's, with "ice" left out.
        loop.hub.pushBroadcast("call:7", "hangup", Json{{"fromMemberId", "server"}});
        QTRY_COMPARE_WITH_TIMEOUT(heardByAlice.size(), 2, kIoWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(heardByBob.size(), 3, kIoWaitMs);
        COMPARE_JSON(heardByAlice[1], (Json{{"fromMemberId", "server"}}));
        COMPARE_JSON(heardByBob[1], (Json{{"fromMemberId", "alice"}}));
        COMPARE_JSON(heardByBob[2], (Json{{"fromMemberId", "server"}}));
    }

    // Two clients track themselves under their own presence keys, and both must arrive at the same
    // merged state, before and after a dropped connection.
    void presenceSyncAcrossClients() {
        RealtimeLoopback loop;
        QVERIFY(loop.listening());
        RealtimeClient &first = loop.newClient();
        RealtimeClient &second = loop.newClient();
        auto ana = first.channel("room", RealtimeChannelConfig{.presenceKey = QStringLiteral("ana")});
        auto bob = second.channel("room", RealtimeChannelConfig{.presenceKey = QStringLiteral("bob")});
        int anaSyncs = 0;
        QStringList anaLeaves;
        ana->onPresenceSync([&]() { ++anaSyncs; });
        ana->onPresenceLeave([&](const QString &key, const Json &, const Json &) { anaLeaves.append(key); });
        ana->subscribe();
        bob->subscribe();
        QTRY_VERIFY_WITH_TIMEOUT(ana->state() == ChannelState::joined && bob->state() == ChannelState::joined, kIoWaitMs);

        QCOMPARE(await(ana->track(Json{{"online_at", "10:00"}})), RealtimeSendResult::ok);
        QCOMPARE(await(bob->track(Json{{"online_at", "10:01"}})), RealtimeSendResult::ok);
        // The state maps each presence key to an array with one entry per tracked presence. The
        // entries must hold just the tracked payload, as the comparison is exact.
        const Json both = {{"ana", Json::array({{{"online_at", "10:00"}}})}, {"bob", Json::array({{{"online_at", "10:01"}}})}};
        QTRY_VERIFY_WITH_TIMEOUT(ana->presenceState() == both && bob->presenceState() == both, kIoWaitMs);
        // A lower bound, because the number of syncs depends on how the joins and the two tracks
        // interleave.
        QVERIFY(anaSyncs >= 2);

        // After a drop both join again and track what they tracked before.
        loop.hub.dropConnections();
        // The drop has to be noticed by both clients before the clock moves. Otherwise the second
        // could pass before the retry it is meant to trigger has been scheduled.
        QTRY_VERIFY_WITH_TIMEOUT(ana->state() == ChannelState::errored && bob->state() == ChannelState::errored, kIoWaitMs);
        loop.clock.advance(seconds(1));
        // Two first joins plus two re-joins make 4. The presence frames count the same way: two
        // track() calls plus two resent by the clients. These counts are awaited before the state,
        // which could still equal `both` from before the drop.
        QTRY_COMPARE_WITH_TIMEOUT(loop.hub.joinCount("room"), 4, kIoWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(loop.hub.receivedEvents("presence").size(), 4, kIoWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(ana->presenceState() == both && bob->presenceState() == both, kIoWaitMs);

        // Bob stays joined and withdraws just his presence, so Ana sees a leave for his key and
        // keeps her own entry.
        QCOMPARE(await(bob->untrack()), RealtimeSendResult::ok);
        QTRY_VERIFY_WITH_TIMEOUT(anaLeaves.contains(QStringLiteral("bob")), kIoWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(ana->presenceState() == (Json{{"ana", Json::array({{{"online_at", "10:00"}}})}}), kIoWaitMs);
    }

    // Follows one channel through a drop, three refused attempts, a successful fourth, and a
    // second drop that shows the back-off was reset.
    void aDroppedSocketReconnectsWithBackOffAndJoinsAgain() {
        RealtimeLoopback loop;
        QVERIFY(loop.listening());
        RealtimeClient &client = loop.newClient();
        Received received;
        auto channel = inboxChannel(client, "inbox:A", "messages", "A", received);
        StatusLog log;
        channel->subscribe(log.callback());
        QTRY_VERIFY_WITH_TIMEOUT(channel->state() == ChannelState::joined, kIoWaitMs);
        QCOMPARE(loop.hub.joinCount("inbox:A"), 1);
        const auto upgrades = [&]() { return loop.server.requestsTo("/realtime/v1/websocket").size(); };
        QCOMPARE(upgrades(), 1);

        // The backend goes away and refuses the next upgrades for a while.
        const QString key = loop.server.publishableKey();
        // The client keeps the key it was built with, so its upgrade requests are now refused
        // while the server goes on listening and counting them.
        loop.server.setPublishableKey(QStringLiteral("rotated"));
        loop.hub.dropConnections();
        QTRY_VERIFY_WITH_TIMEOUT(channel->state() == ChannelState::errored, kIoWaitMs);
        QCOMPARE(log.statuses.last(), ChannelStatus::channelError);
        QCOMPARE(client.connectionState(), RealtimeConnectionState::closed);

        // 1 s, then 2 s, then 5 s between the attempts. An attempt opens its socket from inside the
        // timer, so the client is connecting the moment it is made: no need to let time pass to see one.
        const QList<qint64> waits{seconds(1), seconds(2), seconds(5)};
        // Created after the drop, so it records the retries alone.
        ConnectionLog connections(client);
        for (int attempt = 0; attempt < waits.size(); ++attempt) {
            connections.states.clear();
            // Stops one millisecond short to pin the exact delay. In the first round 999 ms pass
            // with no state change and still 1 upgrade; the next millisecond starts the attempt
            // and the count goes to 2. After the third round, with its 5 s wait, it stands at 4.
            loop.clock.advance(waits[attempt] - millis(1));
            QCOMPARE(connections.states, QList<RealtimeConnectionState>());
            QCOMPARE(upgrades(), 1 + attempt);
            loop.clock.advance(millis(1));
            // Exactly one state is expected, because the refusal needs socket traffic that is not
            // processed until the waits below.
            QCOMPARE(connections.states, QList<RealtimeConnectionState>{RealtimeConnectionState::connecting});
            QTRY_COMPARE_WITH_TIMEOUT(upgrades(), 2 + attempt, kIoWaitMs);
            // The refusal must have reached the client before the next round, since the following
            // delay starts from there.
            QTRY_COMPARE_WITH_TIMEOUT(client.connectionState(), RealtimeConnectionState::closed, kIoWaitMs);
        }

        // Back again: the next attempt (10 s later) re-joins with fresh binding ids.
        loop.server.setPublishableKey(key);
        loop.clock.advance(seconds(10));
        QTRY_VERIFY_WITH_TIMEOUT(channel->state() == ChannelState::joined, kIoWaitMs);
        // The refused upgrades never got as far as a join, so the hub counts the first join and
        // this one.
        QCOMPARE(loop.hub.joinCount("inbox:A"), 2);
        QCOMPARE(log.statuses.last(), ChannelStatus::subscribed);
        QCOMPARE(log.count(ChannelStatus::subscribed), 2);
        loop.hub.pushPostgresChange("chat", "messages", "INSERT", Json{{"workspace_id", "A"}});
        QTRY_COMPARE_WITH_TIMEOUT(received.changes.size(), 1, kIoWaitMs);

        // After a connection that stayed healthy (its first heartbeat answered; the change pushed
        // behind the answer shows the client read it) the back-off starts again at 1 s.
        loop.clock.advance(seconds(30));
        // The first heartbeat is due 30 s after the connection opened.
        QTRY_COMPARE_WITH_TIMEOUT(loop.hub.receivedEvents("heartbeat").size(), 1, kIoWaitMs);
        loop.hub.pushPostgresChange("chat", "messages", "INSERT", Json{{"workspace_id", "A"}});
        QTRY_COMPARE_WITH_TIMEOUT(received.changes.size(), 2, kIoWaitMs);
        loop.hub.dropConnections();
        QTRY_VERIFY_WITH_TIMEOUT(channel->state() == ChannelState::errored, kIoWaitMs);
        // One second is enough only if the back-off was reset; a sequence that carried on after 10
        // s would leave the channel errored here.
        loop.clock.advance(seconds(1));
        QTRY_VERIFY_WITH_TIMEOUT(channel->state() == ChannelState::joined, kIoWaitMs);
        QCOMPARE(loop.hub.joinCount("inbox:A"), 3);
    }

    // The client sends a heartbeat every 30 s and treats the connection as dead if the previous
    // one is still unanswered when the next is due.
    void anUnansweredHeartbeatDropsAndReconnects() {
        RealtimeLoopback loop;
        QVERIFY(loop.listening());
        RealtimeClient &client = loop.newClient();
        auto channel = client.channel("inbox:A");
        int markers = 0;
        channel->onBroadcast("marker", [&](const Json &) { ++markers; });
        channel->subscribe();
        QTRY_VERIFY_WITH_TIMEOUT(channel->state() == ChannelState::joined, kIoWaitMs);

        // Answered heartbeats keep the socket.
        for (int beat = 1; beat <= 3; ++beat) {
            loop.clock.advance(seconds(30));
            QTRY_COMPARE_WITH_TIMEOUT(loop.hub.receivedEvents("heartbeat").size(), beat, kIoWaitMs);
            // Frames keep their order: once the marker is heard, the answer before it was read too.
            loop.hub.pushBroadcast("inbox:A", "marker", Json::object());
            // Without this wait the clock could reach the next beat while the answer is still
            // unread, and the client would drop a healthy connection.
            QTRY_COMPARE_WITH_TIMEOUT(markers, beat, kIoWaitMs);
        }
        QCOMPARE(loop.hub.joinCount("inbox:A"), 1);
        const Json beat = loop.hub.receivedEvents("heartbeat").first();
        COMPARE_JSON(beat["topic"], "phoenix");

        // The hub still records heartbeats but stops answering. The fourth one goes out normally
        // and the connection stays open until the interval after it has passed.
        loop.hub.setHeartbeatsHeld(true);
        loop.clock.advance(seconds(30));
        QTRY_COMPARE_WITH_TIMEOUT(loop.hub.receivedEvents("heartbeat").size(), 4, kIoWaitMs);
        QCOMPARE(client.connectionState(), RealtimeConnectionState::open);
        loop.clock.advance(seconds(30)); // the answer is overdue
        // Checked without waiting, because the client gives up from inside its timer. The hub
        // learns of it through the socket, so its connection count has to be awaited.
        QCOMPARE(channel->state(), ChannelState::errored);
        QTRY_COMPARE_WITH_TIMEOUT(loop.hub.connectionCount(), 0, kIoWaitMs);
        loop.hub.setHeartbeatsHeld(false);
        loop.clock.advance(seconds(1));
        QTRY_VERIFY_WITH_TIMEOUT(channel->state() == ChannelState::joined, kIoWaitMs);
        QCOMPARE(loop.hub.joinCount("inbox:A"), 2);
    }

    // Covers the time before the upgrade is answered. The loopback server would answer it, so this
    // test builds its client by hand against a bare TCP server.
    void aConnectThatHangsIsAbortedAndRetried() {
        FakeClock clock;
        QTcpServer silent; // takes the connection and never answers the upgrade
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        int accepted = 0;
        // One signal can stand for several pending connections, so the loop drains them all. The
        // sockets are children of the server and stay open, which keeps the client waiting for an
        // answer.
        connect(&silent, &QTcpServer::newConnection, this, [&]() {
            while (silent.nextPendingConnection()) ++accepted;
        });
        RealtimeClient client(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()), QStringLiteral("key"), clock);
        auto channel = client.channel("inbox:A");
        StatusLog log;
        channel->subscribe(log.callback());
        QTRY_COMPARE_WITH_TIMEOUT(accepted, 1, kIoWaitMs);
        QCOMPARE(client.connectionState(), RealtimeConnectionState::connecting);
        // The attempt is given up after 10 s, and the subscriber hears timedOut although no join
        // was ever sent. One second later a second connection must come in.
        clock.advance(seconds(10));
        QCOMPARE(client.connectionState(), RealtimeConnectionState::closed);
        QCOMPARE(log.statuses, QList<ChannelStatus>{ChannelStatus::timedOut});
        clock.advance(seconds(1));
        QTRY_COMPARE_WITH_TIMEOUT(accepted, 2, kIoWaitMs);
        QCOMPARE(client.connectionState(), RealtimeConnectionState::connecting);
    }

    // The socket is open, but the hub withholds the join answer. The join and the broadcast queued
    // behind it must both time out at 10 s, and the channel must then recover by itself.
    void aJoinThatTimesOutIsRetried() {
        RealtimeLoopback loop;
        QVERIFY(loop.listening());
        RealtimeClient &client = loop.newClient();
        auto channel = client.channel("kavelin:notifications:u1");
        StatusLog log;
        loop.hub.setJoinsHeld(true);
        channel->subscribe(log.callback());
        auto sending = channel->sendBroadcast("typing", Json::object()); // waits for the join
        // The join has to be on the wire before the clock moves, so that its timeout is already
        // running.
        QTRY_COMPARE_WITH_TIMEOUT(loop.hub.receivedEvents("phx_join").size(), 1, kIoWaitMs);
        // At 9,999 ms nothing may have been reported; the last millisecond settles both the status
        // and the pending send.
        loop.clock.advance(seconds(10) - millis(1));
        QVERIFY(log.statuses.isEmpty());
        QVERIFY(!sending.isReady());
        QCOMPARE(channel->state(), ChannelState::joining);
        loop.clock.advance(millis(1));
        QCOMPARE(log.statuses, QList<ChannelStatus>{ChannelStatus::timedOut});
        QCOMPARE(await(std::move(sending)), RealtimeSendResult::timedOut);
        // The message was given up together with the join and is not sent later either.
        QVERIFY(loop.hub.receivedEvents("broadcast").isEmpty());
        QCOMPARE(channel->state(), ChannelState::timedOut);
        // The late join is withdrawn so the server holds no half-joined channel.
        QTRY_COMPARE_WITH_TIMEOUT(loop.hub.receivedEvents("phx_leave").size(), 1, kIoWaitMs);

        loop.hub.setJoinsHeld(false);
        loop.clock.advance(seconds(1));
        QTRY_COMPARE_WITH_TIMEOUT(log.statuses, (QList<ChannelStatus>{ChannelStatus::timedOut, ChannelStatus::subscribed}),
                                  kIoWaitMs);
        // The held join was received but not admitted, so it does not count here; the retry is the
        // one join the hub accepted.
        QCOMPARE(loop.hub.joinCount("kavelin:notifications:u1"), 1);
    }

    void aRefusedJoinIsRetriedWithTheNewToken() {
        RealtimeLoopback loop;
        QVERIFY(loop.listening());
        RealtimeClient &client = loop.newClient();
        client.setAccessToken(QStringLiteral("not-a-token"));
        auto channel = client.channel("inbox:A");
        StatusLog log;
        channel->subscribe(log.callback());
        QTRY_COMPARE_WITH_TIMEOUT(log.statuses, QList<ChannelStatus>{ChannelStatus::channelError}, kIoWaitMs);
        QCOMPARE(log.errors.first(), QStringLiteral("Invalid JWT"));
        QCOMPARE(channel->state(), ChannelState::errored);

        // The new token does not have to trigger a join itself. The retry due after 1 s picks it
        // up, and the refused attempt is missing from the join count below.
        client.setAccessToken(loop.signIn(QStringLiteral("agent@example.test")));
        loop.clock.advance(seconds(1));
        QTRY_COMPARE_WITH_TIMEOUT(log.statuses.last(), ChannelStatus::subscribed, kIoWaitMs);
        QCOMPARE(loop.hub.joinCount("inbox:A"), 1);
    }

    // Two channels share the socket: leaving one must not disturb the other, and removing the last
    // must close the connection for good.
    void unsubscribeLeavesAndTheLastChannelClosesTheSocket() {
        RealtimeLoopback loop;
        QVERIFY(loop.listening());
        RealtimeClient &client = loop.newClient();
        Received receivedA, receivedB;
        auto a = inboxChannel(client, "inbox:A", "messages", "A", receivedA);
        auto b = inboxChannel(client, "inbox:B", "messages", "B", receivedB);
        StatusLog log;
        a->subscribe(log.callback());
        b->subscribe();
        QTRY_VERIFY_WITH_TIMEOUT(a->state() == ChannelState::joined && b->state() == ChannelState::joined, kIoWaitMs);

        await(a->unsubscribe());
        QCOMPARE(a->state(), ChannelState::closed);
        QCOMPARE(log.statuses, (QList<ChannelStatus>{ChannelStatus::subscribed, ChannelStatus::closed}));
        QCOMPARE(loop.hub.memberCount("inbox:A"), 0);
        QCOMPARE(loop.hub.memberCount("inbox:B"), 1);
        // The change for A goes out before the one for B. Once B's has arrived on the shared
        // socket, A's would have been there too, so the zero count below is meaningful.
        loop.hub.pushPostgresChange("chat", "messages", "INSERT", Json{{"workspace_id", "A"}});
        loop.hub.pushPostgresChange("chat", "messages", "INSERT", Json{{"workspace_id", "B"}});
        QTRY_COMPARE_WITH_TIMEOUT(receivedB.changes.size(), 1, kIoWaitMs);
        QCOMPARE(receivedA.changes.size(), 0);
        // Unsubscribed means for good: no re-join after a drop, and a second unsubscribe is harmless.
        await(a->unsubscribe());

        await(client.removeAllChannels());
        QVERIFY(client.channels().isEmpty());
        QCOMPARE(client.connectionState(), RealtimeConnectionState::closed);
        QTRY_COMPARE_WITH_TIMEOUT(loop.hub.connectionCount(), 0, kIoWaitMs);
        ConnectionLog connections(client);
        // Longer than any retry delay in these tests, the longest being 10 s, so a leftover retry
        // would have fired. The single upgrade request confirms that both channels used one
        // socket.
        loop.clock.advance(seconds(60));
        QCOMPARE(connections.states, QList<RealtimeConnectionState>()); // no attempt was even started
        QCOMPARE(loop.server.requestsTo("/realtime/v1/websocket").size(), 1);
        QCOMPARE(loop.hub.joinCount("inbox:A"), 1);
    }

    // A leave normally ends with the server's answer. Here the connection goes first, and that
    // must complete both futures instead of leaving them pending.
    void aLeaveEndsWhenTheConnectionDrops() {
        RealtimeLoopback loop;
        QVERIFY(loop.listening());
        RealtimeClient &client = loop.newClient();
        auto channel = client.channel("inbox:A");
        channel->subscribe();
        QTRY_VERIFY_WITH_TIMEOUT(channel->state() == ChannelState::joined, kIoWaitMs);
        loop.server.setPublishableKey(QStringLiteral("rotated")); // no way back in
        auto leaving = channel->unsubscribe();
        QCOMPARE(channel->state(), ChannelState::leaving);
        auto again = channel->unsubscribe(); // joins the leave that runs
        QVERIFY(!again.isReady());
        loop.hub.dropConnections(); // the answer never comes
        QTRY_VERIFY_WITH_TIMEOUT(leaving.isReady(), kIoWaitMs);
        // No separate wait: both calls share one leave, so they are settled together.
        QVERIFY(again.isReady());
        QCOMPARE(channel->state(), ChannelState::closed);
    }

    // The client is owned by the test so that it can be destroyed midway. The channel is held by a
    // shared pointer and outlives it, and must remain callable.
    void destroyingTheClientSettlesWhatIsPending() {
        RealtimeLoopback loop;
        QVERIFY(loop.listening());
        auto client = std::make_unique<RealtimeClient>(loop.server.url(), loop.server.publishableKey(), loop.clock);
        auto channel = client->channel("inbox:A");
        StatusLog log;
        channel->subscribe(log.callback());
        QTRY_VERIFY_WITH_TIMEOUT(channel->state() == ChannelState::joined, kIoWaitMs);
        auto removal = client->removeChannel(channel);
        QCOMPARE(channel->state(), ChannelState::leaving);
        // Everything below is checked without waiting, so the destructor itself has to complete
        // the removal and report the closed status. A later send resolves with an error instead of
        // hanging.
        client.reset();
        QVERIFY(removal.isReady());
        QCOMPARE(channel->state(), ChannelState::closed);
        QCOMPARE(log.statuses.last(), ChannelStatus::closed);
        QCOMPARE(await(channel->sendBroadcast("late", Json::object())), RealtimeSendResult::error);
    }

    // An exception in a listener must not escape into the socket handling. Two frames are pushed
    // to show that the second is still delivered after the first one threw.
    void aThrowingListenerReportsAndTheSocketGoesOn() {
        RealtimeLoopback loop;
        QVERIFY(loop.listening());
        RealtimeClient &client = loop.newClient();
        auto channel = client.channel("inbox:A");
        int calls = 0;
        channel->onBroadcast("*", [&](const Json &) {
            ++calls;
            throw std::runtime_error("boom");
        });
        StatusLog log;
        channel->subscribe(log.callback());
        QTRY_VERIFY_WITH_TIMEOUT(channel->state() == ChannelState::joined, kIoWaitMs);
        loop.hub.pushBroadcast("inbox:A", "x", Json::object());
        loop.hub.pushBroadcast("inbox:A", "y", Json::object());
        QTRY_COMPARE_WITH_TIMEOUT(calls, 2, kIoWaitMs);
        // Each failure is reported to the status callback as channelError, while the channel's own
        // state stays joined: a status here does not imply a state change.
        QCOMPARE(log.statuses,
                 (QList<ChannelStatus>{ChannelStatus::subscribed, ChannelStatus::channelError, ChannelStatus::channelError}));
        QCOMPARE(log.errors.last(), QStringLiteral("listener failed: boom"));
        QCOMPARE(channel->state(), ChannelState::joined);
    }

    // The capture is created before the server and client so that it covers their setup as well.
    // The key is long and distinctive, so a match in a log line cannot be a coincidence.
    void theKeyNeverReachesTheLog() {
        LogCapture capture;
        RealtimeLoopback loop;
        QVERIFY(loop.listening());
        const QString key = QStringLiteral("sb_publishable_k3y_n0t_f0r_l0gs");
        loop.server.setPublishableKey(key);
        RealtimeClient &client = loop.newClient(key);
        QVERIFY(!client.endpoint().toString().contains(key));
        // The upgrade request carries the key as a query value, but endpoint() must return the
        // address without any query.
        QCOMPARE(client.endpoint().toString(), loop.server.url().replace("http://", "ws://") + "/realtime/v1/websocket");
        auto channel = client.channel("inbox:A");
        channel->subscribe();
        QTRY_VERIFY_WITH_TIMEOUT(channel->state() == ChannelState::joined, kIoWaitMs);
        loop.hub.dropConnections();
        loop.clock.advance(seconds(1));
        QTRY_VERIFY_WITH_TIMEOUT(channel->state() == ChannelState::joined, kIoWaitMs);
        // With no captured lines the loop below would pass without checking anything.
        QVERIFY(!capture.lines().isEmpty());
        for (const QString &line : capture.lines()) QVERIFY2(!line.contains(key), qPrintable(line));
    }

    // http maps to ws and https to wss. The second row also ends in a slash, which must not become
    // a double slash before the path.
    void theSchemeFollowsTheOrigin_data() {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("endpoint");
        QTest::newRow("http") << "http://127.0.0.1:54321" << "ws://127.0.0.1:54321/realtime/v1/websocket";
        QTest::newRow("https with slash") << "https://project.example/" << "wss://project.example/realtime/v1/websocket";
    }
    void theSchemeFollowsTheOrigin() {
        QFETCH(QString, origin);
        QFETCH(QString, endpoint);
        FakeClock clock;
        RealtimeClient client(origin, QStringLiteral("key"), clock);
        QCOMPARE(client.endpoint().toString(), endpoint);
    }
};

// The Q_OBJECT class is defined in a .cpp file, so the code moc generates for it has to be
// included here, after the class.
KAVELIN_TEST(RealtimeChannelTest)
#include "realtime_channel_test.moc"
