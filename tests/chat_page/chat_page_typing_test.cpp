#include "chat_page_standin.h"
#include "support/test_registry.h"

#include "chat_services/conversation_typing_channel.h"
#include "chat_kit/typing_indicator.h"
#include "standin/realtime_hub.h"
#include "standin/rpc/message_action_rpcs.h"
#include "supabase/realtime_channel.h"
#include "supabase/realtime_client.h"
#include "ui/motion.h"

#include <QTest>

using namespace kavelin::message;

namespace {

const QString kTopic = ConversationTypingChannel::topicFor(QString::fromLatin1(kPageConversation));

Json typingPayload(const char *userId, bool typing, const QString &name = QStringLiteral("Bertrand"),
                   const char *conversation = kPageConversation) {
    Json payload{{"conversation_id", conversation}, {"user_id", userId}, {"typing", typing}};
    // Only a start carries a name; a stop is matched by user id alone.
    if (typing) payload["name"] = name.toStdString();
    return payload;
}

} // namespace

// Who types in the conversation, told by the other agents who have it open, over the
// conversation's private typing channel on the stand-in's realtime hub.
class ChatPageTypingTest final : public QObject {
    Q_OBJECT
private:
    ChatPageStandin _fx;
    std::unique_ptr<standin::RealtimeHub> _hub;
    std::unique_ptr<supabase::SupabaseClient> _peer;     // a second agent of the workspace
    std::unique_ptr<supabase::SupabaseClient> _outsider; // signed in, agent of another workspace
    QString _peerId;

    // Creates the account, then signs a new client in to it; the user must exist before the
    // password sign-in. The display name given here is the one the peer's broadcasts later carry.
    std::unique_ptr<supabase::SupabaseClient> signedIn(const char *email, const char *name) {
        auto client = std::make_unique<supabase::SupabaseClient>(standinClientOptions(*_fx.server, *_fx.clock));
        const QString id = _fx.server->addUser(QString::fromLatin1(email), QStringLiteral("motdepasse-local"),
                                               Json{{"display_name", name}});
        // init() needs this id for the agents row that puts the peer in the page's workspace, so
        // the peer's address has to keep this prefix.
        if (QString::fromLatin1(email).startsWith(QLatin1String("bertrand"))) _peerId = id;
        await(client->auth().signInWithPassword(QString::fromLatin1(email), QStringLiteral("motdepasse-local")));
        return client;
    }

    // Returns as soon as the page is shown, without waiting for it to load or join the channel; a
    // case that relies on either must wait for it.
    std::unique_ptr<ChatPage> openPage() {
        auto page = std::make_unique<ChatPage>(ChatPageStandin::arguments(), _fx.deps());
        page->resize(900, 700);
        page->show();
        return page;
    }

    // Counts broadcasts from every client, not one sender. The exact totals in the tests hold
    // because init() builds a new hub for each case.
    int broadcastsSent() const { return int(_hub->receivedEvents(QStringLiteral("broadcast")).size()); }

private slots:
    void init() {
        motion::setInstant(true);
        QVERIFY(_fx.start());
        // The hub is built on the running server, so it comes after start() and before the clients
        // that will connect.
        _hub = std::make_unique<standin::RealtimeHub>(*_fx.server);
        _peer = signedIn("bertrand@kavelin.test", "Bertrand Essomba");
        _outsider = signedIn("autre@kavelin.test", "Agent d'ailleurs");
        // The existing rows are read first and extended, so the agents already seeded are written
        // back together with the two new ones.
        Json agents = _fx.server->tableRows(QStringLiteral("agents"), QStringLiteral("chat"));
        agents.push_back(Json{{"id", "ag2"}, {"user_id", _peerId.toStdString()}, {"workspace_id", kPageWorkspace}});
        // The outsider is a real agent, but of a different workspace, so a refusal turns on the
        // workspace and not on a missing agents row.
        agents.push_back(Json{{"id", "ag3"},
                              {"user_id", json::string(json::member(*_outsider->auth().currentUser(), "id")).toStdString()},
                              {"workspace_id", "0f0f0f0f-1111-4222-8333-444455556666"}});
        _fx.server->setTable(QStringLiteral("agents"), agents, QStringLiteral("chat"));
        standin::installMessageActionRpcs(*_fx.server);
        // Read last, so timers the two extra clients already have pending are part of the
        // baseline.
        _fx.idleTimers = _fx.clock->pendingTimers();
    }
    void cleanup() {
        // The clients go before the hub, with one round of events in between so that work queued
        // by their teardown runs while the hub still exists. The hub refers to the server, so it
        // goes before stop().
        _peer.reset();
        _outsider.reset();
        QCoreApplication::processEvents();
        _hub.reset();
        QVERIFY(_fx.stop());
    }

    // The other agent types in the inbox: the page names them over the list's bottom; their
    // stop (cleared text, sent, left) hides it at once.
    void anotherAgentTypingShowsTheLine() {
        auto page = openPage();
        auto peer = ConversationTypingChannel::forConversation(_peer.get(), *_fx.clock,
                                                               QString::fromLatin1(kPageConversation));
        // Two members are the page's channel and the peer's. Announcing earlier could send the
        // start before the page has joined to hear it.
        QVERIFY(spinUntil([&] { return _hub->memberCount(kTopic) == 2; }));
        QVERIFY(!page->typingLine()->isVisible());
        peer->announce(true);
        QVERIFY(spinUntil([&] { return page->typingNames() == QStringList{QStringLiteral("Bertrand Essomba")}; }));
        // Visibility is required only while the page shows its content; in any other view the
        // names alone are enough.
        QVERIFY(spinUntil([&] { return page->typingLine()->isVisible() || page->view() != ChatPage::View::content; }));
        peer->announce(false);
        QVERIFY(spinUntil([&] { return page->typingNames().isEmpty(); }));
        // Checked without a wait: the line must already be hidden once the names are empty.
        QVERIFY(!page->typingLine()->isVisible());
        // A peer who leaves with a draft drops the line too.
        peer->announce(true);
        // The start has to be seen first, or the empty list awaited below would be there from the
        // outset and prove nothing.
        QVERIFY(spinUntil([&] { return !page->typingNames().isEmpty(); }));
        peer.reset();
        QVERIFY(spinUntil([&] { return page->typingNames().isEmpty(); }));
    }

    // A peer that vanishes without a stop (crash, lost network) leaves no line behind.
    void aSilentPeerExpires() {
        auto page = openPage();
        // Same client and conversation as the page, so what this channel receives shows up in the
        // page's names.
        auto mine = ConversationTypingChannel::forConversation(_fx.client.get(), *_fx.clock,
                                                               QString::fromLatin1(kPageConversation));
        QVERIFY(mine);
        mine->receive(typingPayload("u-bertrand", true));
        QCOMPARE(page->typingNames(), QStringList{QStringLiteral("Bertrand")});
        // One millisecond short of the deadline, the name must still be there.
        _fx.clock->advance(ConversationTypingChannel::kExpiryMicros - millis(1));
        QCOMPARE(page->typingNames(), QStringList{QStringLiteral("Bertrand")});
        // A new signal keeps them listed a full period more.
        mine->receive(typingPayload("u-bertrand", true));
        // This is 499 ms past the first signal's deadline, so only the second signal can be
        // keeping the name listed.
        _fx.clock->advance(millis(500));
        QCOMPARE(page->typingNames(), QStringList{QStringLiteral("Bertrand")});
        // Ends 500 ms past the second signal's deadline.
        _fx.clock->advance(ConversationTypingChannel::kExpiryMicros);
        QCOMPARE(page->typingNames(), QStringList());
    }

    // What a received signal does to the names, as a table of payload sequences.
    void receivedSignals_data() {
        QTest::addColumn<QList<Json>>("payloads");
        QTest::addColumn<QStringList>("names");
        const QString own = QStringLiteral("own");
        QTest::newRow("one") << QList<Json>{typingPayload("u1", true)} << QStringList{QStringLiteral("Bertrand")};
        QTest::newRow("another conversation")
            << QList<Json>{typingPayload("u1", true, QStringLiteral("Bertrand"), "11111111-2222-4333-8444-555566667777")}
            << QStringList();
        QTest::newRow("no sender") << QList<Json>{typingPayload("", true)} << QStringList();
        QTest::newRow("not an object") << QList<Json>{Json::array({1, 2})} << QStringList();
        QTest::newRow("a stop never started") << QList<Json>{typingPayload("u1", false)} << QStringList();
        QTest::newRow("started, stopped")
            << QList<Json>{typingPayload("u1", true), typingPayload("u1", false)} << QStringList();
        // Awa, Paul, Awa gives Awa, Paul: the repeat neither adds a second entry nor moves Awa to
        // the end.
        QTest::newRow("in the order they started, a repeat keeps its place")
            << QList<Json>{typingPayload("u1", true, QStringLiteral("Awa")), typingPayload("u2", true, QStringLiteral("Paul")),
                           typingPayload("u1", true, QStringLiteral("Awa"))}
            << QStringList{QStringLiteral("Awa"), QStringLiteral("Paul")};
        QTest::newRow("a blank name is listed blank (dots, no label)")
            << QList<Json>{typingPayload("u1", true, QStringLiteral("  "))} << QStringList{QStringLiteral("  ")};
        // 200 characters in, the first 80 kept.
        QTest::newRow("a long name is cut")
            << QList<Json>{typingPayload("u1", true, QString(200, QLatin1Char('x')))} << QStringList{QString(80, QLatin1Char('x'))};
    }
    void receivedSignals() {
        QFETCH(QList<Json>, payloads);
        QFETCH(QStringList, names);
        auto page = openPage();
        auto mine = ConversationTypingChannel::forConversation(_fx.client.get(), *_fx.clock,
                                                               QString::fromLatin1(kPageConversation));
        // Every row runs between its own init() and cleanup(), so the names start empty and depend
        // on this row's payloads alone.
        for (const Json &payload : payloads) mine->receive(payload);
        QCOMPARE(mine->names(), names);
        QCOMPARE(page->typingNames(), names);
    }

    // The signed-in agent's own signal (from another screen of theirs) is never listed.
    void ownSignalsAreNotListed() {
        auto page = openPage();
        auto mine = ConversationTypingChannel::forConversation(_fx.client.get(), *_fx.clock,
                                                               QString::fromLatin1(kPageConversation));
        const QString own = json::string(json::member(*_fx.client->auth().currentUser(), "id"));
        // The temporary UTF-8 bytes live until the end of this statement, which covers the whole
        // call.
        mine->receive(typingPayload(own.toUtf8().constData(), true));
        QCOMPARE(page->typingNames(), QStringList());
    }

    // Typing sends at most one signal every few seconds, and a stop only after a start.
    void typingIsThrottled() {
        auto peer = ConversationTypingChannel::forConversation(_peer.get(), *_fx.clock,
                                                               QString::fromLatin1(kPageConversation));
        // No page is open here, so the peer is the only member and every broadcast counted is its
        // own.
        QVERIFY(spinUntil([&] { return _hub->memberCount(kTopic) == 1; }));
        // Nothing was started, so this stop must send nothing; the next two starts fall in one
        // repeat period and give a single broadcast.
        peer->announce(false);
        peer->announce(true);
        peer->announce(true);
        QVERIFY(spinUntil([&] { return broadcastsSent() == 1; }));
        // Exactly one full period is enough for the next start to be sent. With it and one stop
        // the total goes from 1 to 3; the second stop adds nothing.
        _fx.clock->advance(ConversationTypingChannel::kRepeatMicros);
        peer->announce(true);
        peer->announce(false);
        peer->announce(false);
        QVERIFY(spinUntil([&] { return broadcastsSent() == 3; }));
        const QList<Json> sent = _hub->receivedEvents(QStringLiteral("broadcast"));
        // The outer payload belongs to the broadcast frame; the typing signal is the payload
        // nested inside it.
        const Json &last = json::member(json::member(sent.last(), "payload"), "payload");
        QVERIFY(json::member(last, "typing") == Json(false));
        QCOMPARE(json::string(json::member(json::member(json::member(sent.first(), "payload"), "payload"), "name")),
                 QStringLiteral("Bertrand Essomba"));
    }

    // Only the workspace's agents may hear who types: another workspace's agent is refused the
    // private channel.
    void outsidersAreRefused() {
        supabase::RealtimeChannelConfig config;
        config.isPrivate = true;
        auto channel = _outsider->realtime().channel(kTopic, config);
        QString refusal;
        channel->subscribe([&](supabase::ChannelStatus status, const QString &error) {
            // Keeps the first error text, so a later status cannot replace it before it is
            // checked.
            if (status == supabase::ChannelStatus::channelError && refusal.isEmpty()) refusal = error;
        });
        QVERIFY(spinUntil([&] { return !refusal.isEmpty(); }));
        QVERIFY2(refusal.contains(QStringLiteral("Unauthorized")), qPrintable(refusal));
        // With no page open and the join refused, the topic must have no members at all.
        QCOMPARE(_hub->memberCount(kTopic), 0);
        // The callback holds a reference to the local refusal text, so the channel is removed
        // before that goes out of scope.
        await(_outsider->realtime().removeChannel(channel));
    }
};

KAVELIN_TEST(ChatPageTypingTest)
#include "chat_page_typing_test.moc"
