/*
 * Runs the WhatsApp and Messenger senders against a scripted server and compares three things: the
 * outcome given to the outbox, the number of calls made and the rows stored. A SendScript decides
 * how the server treats a request, and SendFixture joins client, server and clocks. Client and
 * server have separate clocks, so timeouts and re-asks move with one and storage or status
 * callbacks with the other. Tests that only need the result use `finish`; those that must act
 * while a call is open use `start` and spin until a condition holds before moving time.
 */
#include "support/test_registry.h"

#include "outbox_test_types.h"
#include "send_fixture.h"

#include "chat_repository/chat_message_row_mapper.h"
#include "outbox/messenger_outbox_sender.h"
#include "outbox/outbox_sender.h"
#include "outbox/whatsapp_outbox_sender.h"
#include "runtime/async/timeout.h"
#include "runtime/diagnostics/debug_log.h"
#include "supabase/realtime_channel.h"

#include <QTest>

using namespace kavelin::message;

using standin::SendScript;

namespace {

// Names under which callsTo counts the requests; a wrong name here would make the checks for zero
// or one call meaningless.
const QString waRoad = QStringLiteral("wa-send");
const QString messengerRoad = QStringLiteral("meta-messenger-send");

// Order and creation time are fixed, so two messages differ only in conversation, id and text. The
// local id matters most: it is stored as client_message_id, and repeating it is what makes a send
// a replay.
OutboxMessage waMessage(const QString &conversationId, const QString &localId, const QString &text) {
    OutboxMessage message;
    message.localId = localId;
    message.conversationId = conversationId;
    message.chatContext = QStringLiteral("whatsapp");
    message.senderContext = QStringLiteral("member");
    message.enqueueOrder = 1;
    message.createdAtMs = 1'767'225'600'000;
    message.bodyText = text;
    return message;
}

// An uploaded picture as the outbox hands it to a channel: bucket and path, and a signed URL
// that must not become the stored reference.
Json uploadedPicture(const QString &conversationId) {
    OutboxAttachment attachment;
    attachment.kind = QStringLiteral("image");
    attachment.mimeType = QStringLiteral("image/png");
    attachment.fileName = QStringLiteral("photo.png");
    attachment.bytesLength = 5120;
    attachment.remoteBucket = QStringLiteral("chat_media");
    attachment.remotePath = conversationId + QStringLiteral("/ws/0b7c_photo.png");
    attachment.signedUrl = QStringLiteral("http://127.0.0.1/storage/v1/object/sign/chat_media/x?token=t");
    // Uses the sender's own conversion, so the media has the shape a real upload would have, with
    // the signed URL set before it.
    return OutboxSender::toMediaJson(attachment);
}

standin::SendRpcsOptions scripted(SendScript::Kind kind, int status = 422, const char *code = "WHATSAPP_WINDOW_EXPIRED") {
    standin::SendRpcsOptions options;
    // Gives the same answer to every request. `code` is captured as a bare pointer and read when a
    // request arrives, so callers must pass a string literal or text that outlives the fixture.
    // `status` and `code` accompany kinds that refuse or fail; rows that accept pass 0.
    options.script = [kind, status, code](const QString &, const Json &) {
        SendScript script;
        script.kind = kind;
        script.status = status;
        script.code = QString::fromLatin1(code);
        return script;
    };
    return options;
}

} // namespace

// The WhatsApp and Messenger senders against the stand-in's send roads: what is stored, what a
// replay does, how unknown outcomes stay unknown (never "not sent", never sent twice), and the
// provider's status callbacks arriving over realtime.
class ProviderSendersTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    void whatsappTextAndPicture_data() {
        QTest::addColumn<bool>("withPicture");
        QTest::newRow("text") << false;
        QTest::newRow("picture with caption") << true;
    }

    // Sends one message and follows it into the stored row and back through the row mapper.
    void whatsappTextAndPicture() {
        QFETCH(bool, withPicture);
        SendFixture fx;
        const QString conversation = QString::fromLatin1(SendFixture::whatsapp);
        QList<Json> media;
        if (withPicture) media.append(uploadedPicture(conversation));
        WhatsappOutboxSender sender(*fx.client, fx.clock);
        const SendOutcome outcome = fx.finish(sender.send(waMessage(conversation, QStringLiteral("5b1c0e9e-6f7a-4d43-9a3e-0d2f4c1b7a11"),
                                                                    QStringLiteral("Votre commande est prête")),
                                                          media, withPicture ? QStringLiteral("image") : QStringLiteral("text"),
                                                          seconds(35)));
        QCOMPARE(outcome.providerState, OutboxProviderState::accepted);
        // The outcome carries the client's id, while the id of the stored row comes in the patch,
        // as checked further down. The two must not be mixed up when matching an entry.
        QCOMPARE(outcome.messageId, QStringLiteral("5b1c0e9e-6f7a-4d43-9a3e-0d2f4c1b7a11"));
        QCOMPARE(fx.callsTo(waRoad), 1);
        const Json rows = fx.messages();
        QCOMPARE(rows.size(), size_t(1));
        const Json &row = rows.front();
        QCOMPARE(json::string(row["client_message_id"]), outcome.messageId);
        QCOMPARE(json::string(row["status"]), QStringLiteral("sent"));
        // value_or turns a missing external id into an empty string, so an outcome without one
        // fails against the id in the row.
        QCOMPARE(json::string(row["external_message_id"]), outcome.externalMessageId.value_or(QString()));
        QVERIFY(outcome.messagePatch);
        QCOMPARE(json::string((*outcome.messagePatch)["id"]), json::string(row["id"]));
        if (withPicture) {
            // The row keeps the storage path, never the signed URL the client had.
            QCOMPARE(json::string(row["media_path"]), conversation + QStringLiteral("/ws/0b7c_photo.png"));
            // Searches the whole dumped row, so the signed URL is caught in whichever field it
            // might land.
            QVERIFY(!json::dump(row).contains("token="));
            const auto local = ChatMessageRowMapper(fx.clock).map(row);
            QVERIFY(local);
            QCOMPARE(local->status, DeliveryStatus::sent);
        }
    }

    // A replay does go out to the server; it is the repeated client id that keeps it from becoming
    // a second message.
    void replayedSendGivesOneRow() {
        SendFixture fx;
        const QString conversation = QString::fromLatin1(SendFixture::whatsapp);
        const OutboxMessage message = waMessage(conversation, QStringLiteral("5b1c0e9e-6f7a-4d43-9a3e-0d2f4c1b7a12"), QStringLiteral("Bonjour"));
        WhatsappOutboxSender sender(*fx.client, fx.clock);
        const SendOutcome first = fx.finish(sender.send(message, {}, QStringLiteral("text"), seconds(35)));
        // The very same message object is sent again, so its id, order and time are unchanged.
        const SendOutcome again = fx.finish(sender.send(message, {}, QStringLiteral("text"), seconds(35)));
        QCOMPARE(fx.callsTo(waRoad), 2);
        QCOMPARE(fx.messages().size(), size_t(1));
        // The whole outcome must match, so the outbox cannot tell a replay from the first send.
        QCOMPARE(again, first);

        MessengerOutboxSender messenger(*fx.client, fx.clock, seconds(10));
        const QString thread = QString::fromLatin1(SendFixture::messenger);
        const QList<Json> picture{uploadedPicture(thread)};
        const auto sent = fx.finish(messenger.sendMessage(QStringLiteral("5b1c0e9e-6f7a-4d43-9a3e-0d2f4c1b7a13"), thread, picture, QStringLiteral("Merci")));
        // Each attempt splits into a picture unit and a text unit. Their ids are derived from the
        // message id, so all units of the second attempt meet rows that already exist.
        const auto replayed = fx.finish(messenger.sendMessage(QStringLiteral("5b1c0e9e-6f7a-4d43-9a3e-0d2f4c1b7a13"), thread, picture, QStringLiteral("Merci")));
        QCOMPARE(replayed.messageId, sent.messageId);
        QCOMPARE(fx.messages().size(), size_t(3)); // one WhatsApp row, the picture unit and the text unit
    }

    // `storedAfter` is in microseconds of server time. The re-asks fall at 1 s and at 1 + 3 = 4 s:
    // a row stored after 1 s is found by call 2, one stored after 3 s is missed at 1 s and found
    // by call 3, and one stored after 60 s is missed by both.
    void pendingStorageIsSettledByAskingAgain_data() {
        QTest::addColumn<qint64>("storedAfter");
        QTest::addColumn<int>("calls");
        QTest::addColumn<OutboxProviderState>("state");
        QTest::newRow("stored before the first re-ask") << seconds(1) << 2 << OutboxProviderState::accepted;
        QTest::newRow("stored before the second re-ask") << seconds(3) << 3 << OutboxProviderState::accepted;
        QTest::newRow("never stored in time") << seconds(60) << 3 << OutboxProviderState::synchronizing;
    }

    void pendingStorageIsSettledByAskingAgain() {
        QFETCH(qint64, storedAfter);
        QFETCH(int, calls);
        QFETCH(OutboxProviderState, state);
        standin::SendRpcsOptions options = scripted(SendScript::Kind::acceptPending);
        // Replaces the script made by `scripted`, which has no parameter for the settling time.
        options.script = [storedAfter](const QString &, const Json &) {
            SendScript script;
            script.kind = SendScript::Kind::acceptPending;
            script.settleAfterMicros = storedAfter;
            return script;
        };
        SendFixture fx(options);
        WhatsappOutboxSender sender(*fx.client, fx.clock);
        const QString conversation = QString::fromLatin1(SendFixture::whatsapp);
        // Each wait of the sender: the server's time moves with the client's.
        const auto onWait = [&fx](int wait) {
            // The steps mirror the sender's waits: 1 s before the first re-ask, 3 s before the
            // second. If those delays change, these must change too.
            const qint64 step = wait == 0 ? seconds(1) : seconds(3);
            // The server's clock goes first, so the row has settled by the time the client's wait
            // ends and the re-ask goes out.
            fx.serverClock.advance(step);
            fx.clock.advance(step);
        };
        const SendOutcome outcome = fx.finish(
            sender.send(waMessage(conversation, QStringLiteral("5b1c0e9e-6f7a-4d43-9a3e-0d2f4c1b7a14"), QStringLiteral("Livraison demain")),
                        {}, QStringLiteral("text"), seconds(35)),
            onWait);
        QCOMPARE(fx.callsTo(waRoad), calls);
        QCOMPARE(outcome.providerState, state);
        // 4 s is the sum of both waits. Rows settling at 1 s or 3 s are stored by then; the one at
        // 60 s is not, though the provider has accepted the message.
        QCOMPARE(fx.messages().size(), size_t(storedAfter <= seconds(4) ? 1 : 0));
        if (state == OutboxProviderState::synchronizing)
            QCOMPARE(outcome.receiptLabel(), QStringLiteral("Envoi confirmé. Synchronisation en cours."));
    }

    // The server takes the message but its answer does not come back. The client may only report
    // that it does not know, and must not send again.
    void lostAnswerEndsUncertainWithoutResend() {
        SendFixture fx(scripted(SendScript::Kind::loseAnswer));
        WhatsappOutboxSender sender(*fx.client, fx.clock);
        const QString conversation = QString::fromLatin1(SendFixture::whatsapp);
        // `start` leaves the call open, because the test has to move the clock itself while the
        // answer is outstanding.
        auto running = fx.start(sender.send(waMessage(conversation, QStringLiteral("5b1c0e9e-6f7a-4d43-9a3e-0d2f4c1b7a15"), QStringLiteral("Bonjour")),
                                            {}, QStringLiteral("text"), seconds(35)));
        // The request must have reached the server before time moves; otherwise the timeout could
        // strike before anything was sent and the test would check another case.
        QVERIFY(spinUntilOutbox([&]() { return fx.callsTo(waRoad) == 1; }));
        // One tick before the 35 s limit the send must still be running; the next tick ends it.
        fx.clock.advance(seconds(35) - 1);
        QVERIFY(!running->done);
        fx.clock.advance(1);
        QVERIFY(spinUntilOutbox([&]() { return running->done; }));
        const SendOutcome outcome = *running->value;
        QCOMPARE(outcome.providerState, OutboxProviderState::uncertain);
        QCOMPARE(outcome.messageId, QStringLiteral("5b1c0e9e-6f7a-4d43-9a3e-0d2f4c1b7a15"));
        QCOMPARE(outcome.receiptLabel(), QStringLiteral("Confirmation de l’envoi en attente. Ne renvoyez pas ce message."));
        // A timed-out first call gets no receipt re-ask, unlike a pending answer, so the count
        // stays at one.
        QCOMPARE(fx.callsTo(waRoad), 1);
        // The provider did take it: a resend would have written it twice.
        QCOMPARE(fx.messages().size(), size_t(1));
    }

    // `kind` travels as an int because the script's enumeration has no metatype declaration among
    // those of the suite. In the rows of kind accept the script would let the message through; the
    // refusal comes from the conversation or from being signed out.
    void refusalsAndUnknownAnswers_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("conversation");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<OutboxProviderState>("state");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("calls");
        const QString rights = QStringLiteral("Envoi refusé. Vérifiez vos droits dans ce workspace.");
        const QString waiting = QStringLiteral("Confirmation de l’envoi en attente. Ne renvoyez pas ce message.");
        QTest::newRow("window expired 422") << int(SendScript::Kind::reject) << 422 << SendFixture::whatsapp << true
                                            << OutboxProviderState::rejected
                                            << "La fenêtre de réponse est expirée. Attendez un nouveau message du client." << 1;
        QTest::newRow("ok false at 200 is never sent") << int(SendScript::Kind::okFalse) << 200 << SendFixture::whatsapp
                                                       << true << OutboxProviderState::uncertain << waiting << 1;
        // The same refusal as the 422 row, but with a server error: the outcome is unknown, so the
        // first call is followed by both re-asks, 3 calls in all.
        QTest::newRow("refused 503 stays unknown") << int(SendScript::Kind::reject) << 503 << SendFixture::whatsapp << true
                                                   << OutboxProviderState::uncertain << waiting << 3;
        QTest::newRow("another workspace's conversation") << int(SendScript::Kind::accept) << 0 << SendFixture::foreign
                                                          << true << OutboxProviderState::rejected << rights << 1;
        QTest::newRow("a Messenger conversation") << int(SendScript::Kind::accept) << 0 << SendFixture::messenger << true
                                                  << OutboxProviderState::rejected
                                                  << "Envoi refusé. Vérifiez le canal, vos droits et les limites du workspace." << 1;
        QTest::newRow("signed out") << int(SendScript::Kind::accept) << 0 << SendFixture::whatsapp << false
                                    << OutboxProviderState::rejected << rights << 1;
    }

    void refusalsAndUnknownAnswers() {
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(QString, conversation);
        QFETCH(bool, signedIn);
        QFETCH(OutboxProviderState, state);
        QFETCH(QString, label);
        QFETCH(int, calls);
        SendFixture fx(scripted(SendScript::Kind(kind), status), signedIn);
        WhatsappOutboxSender sender(*fx.client, fx.clock);
        const SendOutcome outcome = fx.finish(sender.send(
            waMessage(conversation, QStringLiteral("5b1c0e9e-6f7a-4d43-9a3e-0d2f4c1b7a16"), QStringLiteral("Bonjour")), {},
            QStringLiteral("text"), seconds(35)));
        QCOMPARE(outcome.providerState, state);
        QCOMPARE(outcome.receiptLabel(), label);
        // Holds for the uncertain rows too: nothing was stored there, yet the client must not
        // claim so, since it has no proof.
        QCOMPARE(fx.messages().size(), size_t(0));
        QCOMPARE(fx.callsTo(waRoad), calls); // only an unknown outcome at a server error is asked again
    }

    void messengerTextAndPicture() {
        SendFixture fx;
        MessengerOutboxSender sender(*fx.client, fx.clock, seconds(10));
        const QString thread = QString::fromLatin1(SendFixture::messenger);
        const QString id = QStringLiteral("5b1c0e9e-6f7a-4d43-9a3e-0d2f4c1b7a17");
        const auto text = fx.finish(sender.sendMessage(id, thread, {}, QStringLiteral("Bonjour")));
        QVERIFY(text.messageId);
        QVERIFY(!text.pending);
        const Json afterText = fx.messages();
        QCOMPARE(afterText.size(), size_t(1));
        // Here messageId is the id of the stored row, not the client's id as with the WhatsApp
        // sender.
        QCOMPARE(json::string(afterText.front()["id"]), *text.messageId);
        QCOMPARE(json::string(afterText.front()["external_message_id"]), text.externalMessageId.value_or(QString()));

        const QString second = QStringLiteral("5b1c0e9e-6f7a-4d43-9a3e-0d2f4c1b7a18");
        const auto picture = fx.finish(sender.sendMessage(second, thread, {uploadedPicture(thread)}, QStringLiteral("La facture")));
        const Json rows = fx.messages();
        QCOMPARE(rows.size(), size_t(3));
        QCOMPARE(json::string(rows[1]["client_message_id"]), second); // the picture goes first, under the message's id
        // With several units the result names the first one, the picture; the caption's row is
        // reached through its derived client id.
        QCOMPARE(json::string(rows[1]["id"]), *picture.messageId);
        QCOMPARE(json::string(rows[1]["media_path"]), thread + QStringLiteral("/ws/0b7c_photo.png"));
        // The id of the second unit depends on the message id and the position alone, so an empty
        // object and the text "x" are enough to compute it.
        QCOMPARE(json::string(rows[2]["client_message_id"]), messengerMessageUnits({Json::object()}, second, QStringLiteral("x"))[1].clientMessageId);
        QCOMPARE(json::string(rows[2]["body"]), QStringLiteral("La facture"));
    }

    // Each block builds its own fixture, so call counts and stored rows start from zero.
    void messengerFailures() {
        {
            // A 403 refusal that names its code is definitive: the entry may be shown as failed,
            // with the text that belongs to that code.
            SendFixture fx(scripted(SendScript::Kind::reject, 403, "MESSENGER_PAGE_TOKEN_INVALID"));
            MessengerOutboxSender sender(*fx.client, fx.clock, seconds(10));
            try {
                fx.finish(sender.sendMessage(QStringLiteral("5b1c0e9e-6f7a-4d43-9a3e-0d2f4c1b7a19"),
                                             QString::fromLatin1(SendFixture::messenger), {}, QStringLiteral("Bonjour")));
                QFAIL("a definitive refusal");
            } catch (const MessengerOutboxSendException &error) {
                QVERIFY(error.definitive);
                QCOMPARE(error.code, QStringLiteral("MESSENGER_PAGE_TOKEN_INVALID"));
                QCOMPARE(error.message, QStringLiteral("Envoi refusé par Meta : la connexion de la Page doit être vérifiée."));
            }
        }
        {
            SendFixture fx(scripted(SendScript::Kind::loseAnswer));
            // The 10 s given here is the limit for a call; the advance below uses it up in one
            // step.
            MessengerOutboxSender sender(*fx.client, fx.clock, seconds(10));
            auto running = fx.start(sender.sendMessage(QStringLiteral("5b1c0e9e-6f7a-4d43-9a3e-0d2f4c1b7a1a"),
                                                       QString::fromLatin1(SendFixture::messenger), {}, QStringLiteral("Bonjour")));
            QVERIFY(spinUntilOutbox([&]() { return fx.callsTo(messengerRoad) == 1; }));
            fx.clock.advance(seconds(10));
            QVERIFY(spinUntilOutbox([&]() { return running->done; }));
            QVERIFY(running->error); // the first call's own failure: the caller holds the entry as unknown
            // The exception is rethrown to look at its type. Another type leaves timedOut false
            // and fails at the check below, instead of escaping from the slot.
            bool timedOut = false;
            try {
                std::rethrow_exception(running->error);
            } catch (const TimeoutError &) {
                timedOut = true;
            } catch (...) {
            }
            QVERIFY(timedOut);
            QCOMPARE(fx.callsTo(messengerRoad), 1);
        }
        {
            // The second of three units is refused: the third is never sent, and the first stays sent.
            standin::SendRpcsOptions options;
            const QString id = QStringLiteral("5b1c0e9e-6f7a-4d43-9a3e-0d2f4c1b7a1b");
            // Worked out before the send, so that the script can pick out the second of the three
            // units by its client id. The placeholder media just have to put a unit at index 1.
            const QString secondUnit = messengerMessageUnits({Json::object(), Json::object()}, id, QStringLiteral("x"))[1].clientMessageId;
            options.script = [secondUnit](const QString &, const Json &request) {
                SendScript script;
                if (json::string(request.value("client_message_id", Json())) == secondUnit) {
                    script.kind = SendScript::Kind::reject;
                    script.status = 400;
                    script.code = QStringLiteral("MESSENGER_MEDIA_REJECTED");
                }
                // Units other than the second leave with the default script, which accepts them.
                return script;
            };
            SendFixture fx(options);
            MessengerOutboxSender sender(*fx.client, fx.clock, seconds(10));
            const QString thread = QString::fromLatin1(SendFixture::messenger);
            try {
                fx.finish(sender.sendMessage(id, thread, {uploadedPicture(thread), uploadedPicture(thread)}, QStringLiteral("Voici")));
                QFAIL("a partial batch");
            } catch (const MessengerOutboxSendException &error) {
                // The refusal's own code is replaced by the one for a partial batch, and it is not
                // definitive: the first picture has been sent, and sending the whole message again
                // would repeat it.
                QCOMPARE(error.code, QStringLiteral("MESSENGER_PARTIAL_BATCH"));
                QVERIFY(!error.definitive);
                QCOMPARE(error.textForm(),
                         QStringLiteral("MESSENGER_PARTIAL_BATCH: Envoi partiellement confirmé. Ne renvoyez pas la réponse complète."));
            }
            // Units go out one after the other and stop at the first refusal: 2 calls for 3 units,
            // of which one was stored.
            QCOMPARE(fx.callsTo(messengerRoad), 2);
            QCOMPARE(fx.messages().size(), size_t(1));
        }
        {
            SendFixture fx;
            MessengerOutboxSender sender(*fx.client, fx.clock, seconds(10));
            // The first pair lacks the id that makes replays recognisable; the second has an id
            // but only blank text and no media, so there is nothing to send.
            for (const auto &[id, text] : {std::pair{QString(), QStringLiteral("Bonjour")},
                                           std::pair{QStringLiteral("5b1c0e9e-6f7a-4d43-9a3e-0d2f4c1b7a1c"), QStringLiteral("  ")}}) {
                try {
                    fx.finish(sender.sendMessage(id, QString::fromLatin1(SendFixture::messenger), {}, text));
                    QFAIL("refused before any call");
                } catch (const MessengerOutboxSendException &error) {
                    QCOMPARE(error.code, id.isEmpty() ? QStringLiteral("MESSENGER_IDENTITY_REQUIRED")
                                                      : QStringLiteral("conversation_and_text_required"));
                }
            }
            // Both inputs must be turned down locally, before any request.
            QCOMPARE(fx.callsTo(messengerRoad), 0);
        }
    }

    void statusesMoveOverRealtime_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("statuses");
        QTest::newRow("delivered then read") << int(SendScript::Kind::accept) << QStringList{"delivered", "read"};
        QTest::newRow("failed by the provider") << int(SendScript::Kind::failLater) << QStringList{"failed"};
    }

    // The channel is joined before the message is sent, so no status change can slip past. The
    // status 0 passed to the script goes unused for these kinds; the code is what the failing row
    // later reports.
    void statusesMoveOverRealtime() {
        QFETCH(int, kind);
        QFETCH(QStringList, statuses);
        SendFixture fx(scripted(SendScript::Kind(kind), 0, "WHATSAPP_MEDIA_REJECTED"));
        const QString conversation = QString::fromLatin1(SendFixture::whatsapp);
        QStringList seen;
        QString providerCode;
        bool joined = false;
        ChatMessageRowMapper mapper(fx.clock);
        auto channel = fx.client->realtime().channel(QStringLiteral("conv:") + conversation);
        // Listens to UPDATE only, so the insertion of the row is not reported and the expected
        // lists begin with the first change after "sent".
        channel->onPostgresChanges(QStringLiteral("UPDATE"), QStringLiteral("chat"), QStringLiteral("messages"),
                                   QStringLiteral("conversation_id=eq.") + conversation,
                                   [&](const supabase::PostgresChangePayload &change) {
                                       if (const auto row = mapper.map(change.record)) seen.append(deliveryStatusText(row->status));
                                       // Overwritten by each change, so in the end it holds the
                                       // code of the last one.
                                       providerCode = json::string(json::member(change.record["metadata"], "error_code"));
                                   });
        channel->subscribe([&](supabase::ChannelStatus status, const QString &) {
            if (status == supabase::ChannelStatus::subscribed) joined = true;
        });
        // Without this wait the send could finish before the subscription is active.
        QVERIFY(spinUntilOutbox([&]() { return joined; }));
        fx.markIdle();

        WhatsappOutboxSender sender(*fx.client, fx.clock);
        const SendOutcome outcome = fx.finish(sender.send(
            waMessage(conversation, QStringLiteral("5b1c0e9e-6f7a-4d43-9a3e-0d2f4c1b7a1d"), QStringLiteral("Bonjour")), {},
            QStringLiteral("text"), seconds(35)));
        QCOMPARE(outcome.providerState, OutboxProviderState::accepted);
        // Server time moves in two steps, with a wait for the first change between them, so
        // "delivered" has been seen before "read" falls due.
        fx.serverClock.advance(seconds(2));
        QVERIFY(spinUntilOutbox([&]() { return seen.size() == 1; }));
        fx.serverClock.advance(seconds(4));
        // The failing row expects no second change and skips the wait; the comparison below checks
        // the full list in order.
        if (statuses.size() > 1) QVERIFY(spinUntilOutbox([&]() { return seen.size() == 2; }));
        QCOMPARE(seen, statuses);
        if (kind == int(SendScript::Kind::failLater)) QCOMPARE(providerCode, QStringLiteral("WHATSAPP_MEDIA_REJECTED"));
        // The callbacks hold references to `seen`, `providerCode`, `mapper` and `joined`, so the
        // channel is removed while these locals still exist.
        await(fx.client->realtime().removeChannel(channel));
    }
};

KAVELIN_TEST(ProviderSendersTest)
#include "provider_senders_test.moc"
