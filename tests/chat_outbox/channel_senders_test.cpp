#include "support/test_registry.h"

#include "outbox_test_types.h"
#include "send_fixture.h"

#include "outbox/native_outbox_sender.h"
#include "outbox/outbox_sender.h"
#include "runtime/ids/uuid.h"
#include "app_services/result.h"
#include "standin/rpc/chat_outbox_rpcs.h"

#include <QTest>

namespace {

constexpr const char *kMembers = "3f6b2a10-7c4d-4e8f-a9b1-0c2d3e4f0009";
constexpr const char *kOwner = "7d2c9a10-1b2c-4d3e-8f4a-5b6c7d8e0001";

// Fixed values let a test count to the exact end of a send. A send that ends at 10 seconds cannot
// have been waiting on the 35-second limit.
OutboxSendTimeouts fixedTimeouts() {
    return {[]() -> Task<qint64> { co_return seconds(10); }, []() -> Task<qint64> { co_return seconds(35); },
            []() -> Task<qint64> { co_return seconds(10); }};
}

OutboxMessage outgoing(const QString &chatContext, const QString &conversation, const QString &sender = QStringLiteral("member")) {
    OutboxMessage m;
    m.localId = uuid::v4();
    m.conversationId = conversation;
    m.chatContext = chatContext;
    m.senderContext = sender;
    // The order and the time are distinctive so that they can be found again in the written row: 7
    // comes back as client_enqueue_order, and 1767225600123 as 2026-01-01T00:00:00.123Z, with the
    // milliseconds kept.
    m.enqueueOrder = 7;
    m.createdAtMs = 1'767'225'600'123;
    m.bodyText = QStringLiteral("Bonjour");
    // A visitor send needs both the session token and the owner; the refusal cases below take away
    // one at a time.
    if (sender == QLatin1String("visitor")) {
        m.visitorSessionToken = QStringLiteral("vst-1");
        m.ownerMemberId = QString::fromLatin1(kOwner);
    }
    return m;
}

// The path goes into remotePath unchecked, so a test can pass a blob: or data: address there to
// stand for a medium that was not uploaded.
Json photo(const QString &path) {
    OutboxAttachment a;
    a.kind = QStringLiteral("image");
    a.mimeType = QStringLiteral("image/png");
    a.fileName = QStringLiteral("photo.png");
    a.remoteBucket = QStringLiteral("chat_media");
    a.remotePath = path;
    return OutboxSender::toMediaJson(a);
}

struct ChannelFixture : SendFixture {
    explicit ChannelFixture(standin::ChatOutboxRpcsOptions options = {}, standin::SendRpcsOptions send = {})
        : SendFixture(std::move(send)) {
        // Registers the session that outgoing() uses, so visitor sends are accepted by default and
        // any other token, such as vst-old, is unknown. This has to happen before options is moved
        // into the install call.
        options.visitorSessions.insert(QStringLiteral("vst-1"), QString::fromLatin1(kOwner));
        standin::installChatOutboxRpcs(*server, std::move(options));
    }
    // A send whose answers come at once: the loopback turns, no time passes.
    kavelin::services::Result<SendOutcome> send(const OutboxMessage &message, QList<Json> media = {}) {
        auto running = start(sendOutboxRemote(*client, clock, fixedTimeouts(), message, std::move(media), QStringLiteral("TEXT")));
        // Throwing here stops the test with a clear message, where the next line would otherwise
        // read a value that was never set.
        if (!spinUntilOutbox([&] { return running->done; })) throw std::runtime_error("the send did not end");
        return std::move(*running->value);
    }
};

} // namespace

// Every channel's send road and time-out against the stand-in: member and visitor RPCs that
// the server deduplicates, WhatsApp and Messenger whose unknown outcomes are never failures.
class ChannelSendersTest final : public QObject {
    Q_OBJECT
private slots:
    void eachChannelTakesItsRoad_data() {
        QTest::addColumn<QString>("chatContext");
        QTest::addColumn<QString>("conversation");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("road");
        QTest::newRow("member conversation") << "members" << kMembers << "member" << "/rest/v1/rpc/send_message_v1";
        QTest::newRow("web visitor") << "visitors" << SendFixture::webchat << "visitor"
                                     << "/rest/v1/rpc/rpc_chat_send_message_v2";
        // The sender decides before the channel: a visitor takes the visitor RPC even when the
        // chat context is whatsapp.
        QTest::newRow("a visitor on a provider channel") << "whatsapp" << SendFixture::webchat << "visitor"
                                                         << "/rest/v1/rpc/rpc_chat_send_message_v2";
        QTest::newRow("whatsapp") << "whatsapp" << SendFixture::whatsapp << "member" << "/functions/v1/wa-send";
        // The context is in upper case to show that letter case does not change the road.
        QTest::newRow("messenger") << "MESSENGER" << SendFixture::messenger << "member"
                                   << "/functions/v1/meta-messenger-send";
    }
    void eachChannelTakesItsRoad() {
        QFETCH(QString, chatContext);
        QFETCH(QString, conversation);
        QFETCH(QString, sender);
        QFETCH(QString, road);
        ChannelFixture fx;
        const OutboxMessage message = outgoing(chatContext, conversation, sender);
        const auto result = fx.send(message, {photo(conversation + QStringLiteral("/a.png"))});
        // The failure is read only when there is one, because the description may be evaluated
        // even if the check passes.
        QVERIFY2(result.isSuccess(), qPrintable(result.isSuccess() ? QString() : result.failure()->shortText()));
        QCOMPARE(result.data()->providerState, OutboxProviderState::accepted);
        QVERIFY(!fx.server->requestsTo(road).isEmpty());
        const Json rows = fx.messages();
        // The row is looked up by the client's own id, which is known before the send, and not by
        // the id the server gives it.
        const auto found = std::find_if(rows.begin(), rows.end(), [&](const Json &r) {
            return json::string(r["client_message_id"]) == message.localId;
        });
        QVERIFY(found != rows.end()); // a Messenger reply's first unit carries the entry's id
        const Json row = *found;
        // Only the RPC roads are held to these checks: the returned id is the row's own, and the
        // queue order and time arrive unchanged.
        if (road.contains(QLatin1String("/rpc/"))) {
            QCOMPARE(result.data()->messageId, json::string(row["id"]));
            QCOMPARE(row["client_enqueue_order"].get<qint64>(), qint64(7));
            QCOMPARE(json::string(row["client_queued_at"]), QStringLiteral("2026-01-01T00:00:00.123Z"));
        }
        // Spinning until the count is 1 lets this call land after the send has already returned
        // its result.
        if (sender == QLatin1String("visitor"))
            QVERIFY(spinUntilOutbox([&] { return fx.rpcCalls(QStringLiteral("apply_client_enqueue_meta_v1")) == 1; }));
    }

    void whatIsRefusedBeforeAnyCall_data() {
        QTest::addColumn<QString>("chatContext");
        QTest::addColumn<QString>("case_");
        QTest::addColumn<QString>("failure"); // empty: it is sent
        QTest::newRow("whatsapp with a blob medium") << "whatsapp" << "blob" << "MEDIA_NOT_UPLOADED";
        QTest::newRow("messenger with a data medium") << "messenger" << "data" << "MEDIA_NOT_UPLOADED";
        // The same blob medium that stops a WhatsApp send is let through on a member conversation,
        // hence the empty failure.
        QTest::newRow("member conversation with a blob medium") << "members" << "blob" << "";
        QTest::newRow("no conversation") << "members" << "noConversation" << "CONVERSATION_REQUIRED";
        QTest::newRow("visitor without session") << "visitors" << "noToken" << "Session visiteur manquante pour l'envoi.";
        QTest::newRow("visitor without owner") << "visitors" << "noOwner" << "ownerMemberId manquant pour l'envoi visiteur.";
        QTest::newRow("visitor with a stale session") << "visitors" << "staleToken" << "INVALID_SESSION";
    }
    void whatIsRefusedBeforeAnyCall() {
        QFETCH(QString, chatContext);
        QFETCH(QString, case_);
        QFETCH(QString, failure);
        ChannelFixture fx;
        const bool visitor = chatContext == QLatin1String("visitors");
        // Members and visitors both fall through to the member conversation; only the two provider
        // channels need their own.
        const QString conversation = chatContext == QLatin1String("whatsapp")    ? QString::fromLatin1(SendFixture::whatsapp)
                                     : chatContext == QLatin1String("messenger") ? QString::fromLatin1(SendFixture::messenger)
                                                                                 : QString::fromLatin1(kMembers);
        OutboxMessage message = outgoing(chatContext, conversation, visitor ? QStringLiteral("visitor") : QStringLiteral("member"));
        QList<Json> media;
        // Each case changes a single thing in a message that would otherwise be sent, so the
        // failure can only come from that change. A case that matches none of these lines would be
        // sent as it is.
        if (case_ == QLatin1String("blob")) media = {photo(QStringLiteral("blob:http://x/1"))};
        if (case_ == QLatin1String("data")) media = {photo(QStringLiteral("data:image/png;base64,AA"))};
        if (case_ == QLatin1String("noConversation")) message.conversationId.clear();
        if (case_ == QLatin1String("noToken")) message.visitorSessionToken.reset();
        if (case_ == QLatin1String("noOwner")) message.ownerMemberId.reset();
        if (case_ == QLatin1String("staleToken")) message.visitorSessionToken = QStringLiteral("vst-old");
        // Counted once the fixture is ready, so the comparison below covers only what this send
        // adds.
        const qsizetype before = fx.server->requests().size();
        const auto result = fx.send(message, media);
        if (failure.isEmpty()) {
            QVERIFY(result.isSuccess());
            return;
        }
        QVERIFY(!result.isSuccess());
        QVERIFY2(result.failure()->shortText().contains(failure), qPrintable(result.failure()->shortText()));
        // A stale session is refused by the server, so that case has to make a request; the others
        // must fail before any leaves. In none of them may a row be written.
        if (case_ != QLatin1String("staleToken")) QCOMPARE(fx.server->requests().size(), before); // nothing left
        QVERIFY(fx.messages().empty());
    }

    void aLostAnswerFailsAMemberSendAndTheResendWritesNoSecondRow() {
        int calls = 0;
        standin::ChatOutboxRpcsOptions options;
        options.script = [&calls](const QString &, const Json &) {
            standin::OutboxSendScript script;
            // Only the first call writes its row and loses the answer; the resend finds calls at 1
            // and gets the default script.
            if (calls++ == 0) script.kind = standin::OutboxSendScript::Kind::commitLoseAnswer;
            return script;
        };
        ChannelFixture fx(options);
        const OutboxMessage message = outgoing(QStringLiteral("members"), QString::fromLatin1(kMembers));
        auto running = fx.start(sendOutboxRemote(*fx.client, fx.clock, fixedTimeouts(), message, {}, QStringLiteral("text")));
        // The clock moves only after the RPC has reached the server; otherwise the time-out could
        // come before the row exists, and the test would no longer show a lost answer.
        QVERIFY(spinUntilOutbox([&] { return fx.rpcCalls(QStringLiteral("send_message_v1")) == 1; }));
        fx.clock.advance(seconds(10) - 1);
        QVERIFY(fx.waitsOnClock(running)); // the member time-out, not sooner
        fx.clock.advance(1);
        QVERIFY(spinUntilOutbox([&] { return running->done; }));
        QVERIFY(!running->value->isSuccess());
        QCOMPARE(running->value->failure()->code, QStringLiteral("timeout"));
        QCOMPARE(fx.messages().size(), size_t(1)); // it was written all the same

        // The same message with the same localId is sent again, which is what lets the server
        // recognise it: it answers with the id of the first row and adds none.
        const auto again = fx.send(message);
        QVERIFY(again.isSuccess());
        QCOMPARE(again.data()->messageId, json::string(fx.messages().front()["id"]));
        QCOMPARE(fx.messages().size(), size_t(1));
    }

    void aMessengerSendPastItsTimeOutIsUncertainNotFailed() {
        // The options are built in a lambda called on the spot, because the script must be in
        // place when the fixture is constructed. It loses the answer of every call, not just the
        // first.
        ChannelFixture fx({}, [] {
            standin::SendRpcsOptions send;
            send.script = [](const QString &, const Json &) {
                standin::SendScript script;
                script.kind = standin::SendScript::Kind::loseAnswer;
                return script;
            };
            return send;
        }());
        const OutboxMessage message = outgoing(QStringLiteral("messenger"), QString::fromLatin1(SendFixture::messenger));
        auto running =
            fx.start(sendOutboxRemote(*fx.client, fx.clock, fixedTimeouts(), message, {}, QStringLiteral("text")));
        QVERIFY(spinUntilOutbox([&] { return fx.callsTo(QStringLiteral("meta-messenger-send")) == 1; }));
        fx.clock.advance(seconds(10)); // the member time-out bounds the whole Messenger send
        QVERIFY(spinUntilOutbox([&] { return running->done; }));
        const auto result = *running->value;
        // The outcome is a success marked uncertain: the provider may have delivered the message,
        // so reporting a failure could lead to a second copy.
        QVERIFY(result.isSuccess());
        QCOMPARE(result.data()->providerState, OutboxProviderState::uncertain);
        // No answer brought an id back, so the entry's own localId takes its place.
        QCOMPARE(result.data()->messageId, message.localId);
    }
};

KAVELIN_TEST(ChannelSendersTest)
#include "channel_senders_test.moc"
