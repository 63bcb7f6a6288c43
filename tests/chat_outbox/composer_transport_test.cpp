/*
 * Drives `KavelinWorkspaceComposerTransport` through a `SendFixture`, whose server records
 * requests and stored messages and whose clock the test moves by hand. Sends are checked by their
 * outcome or exception, and then by what the server saw, so a refusal must also leave no row
 * behind. A picture takes two steps: `uploadMedia` returns a JSON payload, and that payload goes
 * into the `media` of a later send or into `cleanupMedia`. Time-outs are produced by a script that
 * loses the answer, followed by a jump of the clock. A final slot checks the free helper functions
 * without a fixture.
 */
#include "support/test_registry.h"

#include "chat_media/chat_media_upload_file.h"

#include "outbox_test_types.h"
#include "send_fixture.h"

#include "inbox_outbox/kavelin_mature_composer_transport.h"
#include "outbox_records/outbox_state_error.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/ids/uuid.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace kavelin::mature_workspace;
using namespace kavelin::message;

using standin::SendScript;

namespace {

// Builds a plain text request. For a picture the caller changes `type` and `media` afterwards. The
// workspace is the fixture's own in every request, which is why passing the foreign conversation
// makes a mismatch for the pre-flight to find.
KavelinWorkspaceSendRequest composerRequest(const char *conversation, const char *channel, const QString &id,
                                            const QString &text) {
    KavelinWorkspaceSendRequest request;
    request.channel = QString::fromLatin1(channel);
    request.clientMessageId = id;
    request.conversationId = QString::fromLatin1(conversation);
    request.text = text;
    request.type = QStringLiteral("text");
    request.workspaceId = QString::fromLatin1(SendFixture::workspace);
    return request;
}

// Rethrows the stored exception to sort it by type and returns a text for `QCOMPARE`. The "state:"
// prefix keeps a local `OutboxStateError` apart from a send exception carrying the same code.
// `definitelyNotSent` is written for a send exception alone; in the other cases the caller's
// initial value stays.
QString sendErrorText(std::exception_ptr error, bool *definitelyNotSent = nullptr) {
    try {
        std::rethrow_exception(error);
    } catch (const KavelinWorkspaceSendException &send) {
        if (definitelyNotSent) *definitelyNotSent = send.definitelyNotSent();
        return send.text();
    } catch (const OutboxStateError &state) {
        return QStringLiteral("state:") + state.message();
    } catch (...) {
        return QStringLiteral("other");
    }
}

} // namespace

// The workspace composer's three roads against the stand-in: stored rows, replays, refusals,
// time-outs that end as unsettled sends, and the uploads with their clean-up.
class ComposerTransportTest final : public QObject {
    Q_OBJECT
private slots:
    // QTest runs this once before the first test slot, so the setting holds for the whole class.
    void initTestCase() { debuglog::setEchoToStderr(false); }

    // The phase tells which road was taken: WhatsApp and Messenger report the edge invocation,
    // while web chat reports the backend invocation.
    void eachRoadSendsTextAndPicture_data() {
        QTest::addColumn<QString>("conversation");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<int>("rowsPerSend");
        QTest::addColumn<KavelinWorkspaceSendPhase>("phase");
        QTest::newRow("WhatsApp") << SendFixture::whatsapp << "whatsapp" << 1 << KavelinWorkspaceSendPhase::edgeInvocation;
        QTest::newRow("Messenger") << SendFixture::messenger << "messenger" << 2 << KavelinWorkspaceSendPhase::edgeInvocation;
        QTest::newRow("web chat") << SendFixture::webchat << "webvisitor" << 1 << KavelinWorkspaceSendPhase::backendInvocation;
    }

    // Runs one conversation through its whole life: text, replay, upload, picture send and
    // clean-up. The order matters, because the row counts build on the earlier sends and the
    // clean-up needs the payload that the upload returned.
    void eachRoadSendsTextAndPicture() {
        QFETCH(QString, conversation);
        QFETCH(QString, channel);
        QFETCH(int, rowsPerSend);
        QFETCH(KavelinWorkspaceSendPhase, phase);
        SendFixture fx;
        KavelinWorkspaceComposerTransport transport(fx.client, fx.clock);
        // Kept in locals because `composerRequest` takes bare pointers, which are valid just as
        // long as these arrays live.
        const QByteArray conversationId = conversation.toLatin1();
        const QByteArray channelName = channel.toLatin1();

        KavelinWorkspaceSendRequest text = composerRequest(conversationId.constData(), channelName.constData(),
                                                           QStringLiteral("0d3e7a52-1111-4c2b-8e0f-5a6b7c8d9e01"), QStringLiteral("  Bonjour  "));
        const KavelinWorkspaceSendOutcome sent = await(transport.sendWithOutcome(text));
        // The extra parentheses keep the commas inside the braces from being read as further macro
        // arguments.
        QCOMPARE(sent, (KavelinWorkspaceSendOutcome{true, false, phase}));
        QCOMPARE(fx.messages().size(), size_t(1));
        QCOMPARE(json::string(fx.messages().front()["body"]), QStringLiteral("Bonjour"));
        // A replay of the same client message id writes no second row.
        QCOMPARE(await(transport.sendWithOutcome(text)).accepted, true);
        QCOMPARE(fx.messages().size(), size_t(1));

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("photo de caisse.png"));
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        QVERIFY(picture.save(file));
        // The returned payload is used unchanged as the medium of the picture send and again for
        // the clean-up, so its shape is checked in between. The object path runs conversation,
        // workspace, then a file name ending in "_photo_de_caisse.png".
        const Json media = await(transport.uploadMedia(conversation, file, std::nullopt, QStringLiteral("image/png"),
                                                          QString::fromLatin1(SendFixture::workspace)));
        QCOMPARE(media["width"].get<int>(), 64);
        QCOMPARE(media["height"].get<int>(), 48);
        QVERIFY(json::string(media["path"]).startsWith(conversation + QLatin1Char('/') + QString::fromLatin1(SendFixture::workspace) + QLatin1Char('/')));
        QVERIFY(json::string(media["path"]).endsWith(QStringLiteral("_photo_de_caisse.png")));
        QVERIFY(isKavelinWorkspaceMediaPayload(media));
        // Bucket and path only: no signed link travels to the provider or into the row.
        for (const char *key : {"signed_url", "signedUrl", "url", "public_url", "publicUrl"}) QVERIFY(!media.contains(key));
        QVERIFY(fx.server->requestsTo(QStringLiteral("/storage/v1/object/sign/chat_media")).isEmpty());

        // A new client message id is needed here: with the first one the send would count as a
        // replay and write no row. The text is empty, so the picture alone must be enough for the
        // request to be accepted.
        KavelinWorkspaceSendRequest withPicture = composerRequest(conversationId.constData(), channelName.constData(),
                                                                  QStringLiteral("0d3e7a52-1111-4c2b-8e0f-5a6b7c8d9e02"), QString());
        withPicture.type = QStringLiteral("image");
        withPicture.media = {media};
        QCOMPARE(await(transport.sendWithOutcome(withPicture)).accepted, true);
        const Json rows = fx.messages();
        // The expected count comes to 2 on each road: 1 + 1 - 0 for WhatsApp and web chat, 1 + 2 -
        // 1 for Messenger. The picture's row is the last one, which the next check relies on.
        QCOMPARE(rows.size(), size_t(1 + rowsPerSend - (channel == QLatin1String("messenger") ? 1 : 0)));
        QCOMPARE(json::string(rows.back()["media_path"]), json::string(media["path"]));

        // Two entries go in, but the second has a path outside this conversation's uploads. The
        // removal request must leave it out, or cleaning up a draft would delete a file that quick
        // replies still use.
        await(transport.cleanupMedia({media, Json{{"bucket", "chat_media"}, {"path", "quick/replies/x.png"}}}));
        const auto removals = fx.server->requestsTo(QStringLiteral("/storage/v1/object/chat_media"));
        QVERIFY(!removals.isEmpty());
        QVERIFY(!removals.last().body.contains("quick/replies"));
    }

    // The uploaded object is named by the chat media file-name rule: unsafe runs become one
    // "_", none at either end of the name, the extension kept apart.
    void uploadNamesFollowTheChatMediaRule_data() {
        // In "(copie) reçu  final.PNG" the opening bracket is dropped at the start, while ") ",
        // "ç" and the double space each become one "_", giving "copie_re_u_final.PNG" with the
        // extension's case kept. A name with nothing left becomes "file". The leading "_" in each
        // suffix separates the name from the prefix the upload puts before it.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("spaces") << "photo de caisse.png" << "_photo_de_caisse.png";
        QTest::newRow("brackets and accents") << "(copie) reçu  final.PNG" << "_copie_re_u_final.PNG";
        QTest::newRow("nothing safe before the extension") << "@@@.png" << "_file.png";
    }
    void uploadNamesFollowTheChatMediaRule() {
        QFETCH(QString, file);
        QFETCH(QString, suffix);
        SendFixture fx;
        KavelinWorkspaceComposerTransport transport(fx.client, fx.clock);
        QTemporaryDir dir;
        const QString path = dir.filePath(file);
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        // The format is stated outright, so writing the picture does not depend on the file name
        // under test.
        QVERIFY(picture.save(path, "PNG"));
        const Json media = await(transport.uploadMedia(QString::fromLatin1(SendFixture::whatsapp), path, std::nullopt,
                                                       QStringLiteral("image/png"), QString::fromLatin1(SendFixture::workspace)));
        QVERIFY2(json::string(media["path"]).endsWith(suffix), qPrintable(json::string(media["path"])));
        // Takes the last path segment and cuts it after its first "_", which leaves the cleaned
        // name: "X_file.png" gives "file.png". This works as long as the prefix itself contains no
        // underscore.
        QCOMPARE(json::string(media["path"]).section(QLatin1Char('/'), -1).section(QLatin1Char('_'), 1, -1),
                 kavelin::message::sanitizeChatMediaFilename(file));
        // The name shown keeps what the agent picked.
        QCOMPARE(json::string(media["name"]), file);
    }

    // The attempts share one fixture and one client message id, which is possible because none of
    // them stores a message. They fail in two ways: a guard code or an invalid quote throws, while
    // a blank text or a foreign conversation returns an outcome that is not accepted.
    void refusalsBeforeAndAtTheBackend() {
        SendFixture fx;
        KavelinWorkspaceComposerTransport transport(fx.client, fx.clock);
        const QString id = QStringLiteral("0d3e7a52-1111-4c2b-8e0f-5a6b7c8d9e03");

        KavelinWorkspaceSendRequest blocked = composerRequest(SendFixture::whatsapp, "whatsapp", id, QStringLiteral("Bonjour"));
        // The padding shows that the guard code is trimmed before it is thrown.
        blocked.guardCode = QStringLiteral(" KAVELIN_WORKSPACE_OUT_OF_SCOPE ");
        QCOMPARE(sendErrorText(awaitError(transport.sendWithOutcome(blocked))), QStringLiteral("state:KAVELIN_WORKSPACE_OUT_OF_SCOPE"));

        KavelinWorkspaceSendRequest quoted = composerRequest(SendFixture::messenger, "messenger", id, QStringLiteral("Bonjour"));
        quoted.quotedMessageId = QStringLiteral("0d3e7a52-1111-4c2b-8e0f-5a6b7c8d9e09");
        QCOMPARE(sendErrorText(awaitError(transport.sendWithOutcome(quoted))), QStringLiteral("state:KAVELIN_REPLY_SOURCE_INVALID"));

        // Three blanks count as no text, and without a picture there is nothing to send, so the
        // phase is local validation.
        KavelinWorkspaceSendRequest empty = composerRequest(SendFixture::whatsapp, "whatsapp", id, QStringLiteral("   "));
        QCOMPARE(await(transport.sendWithOutcome(empty)),
                 (KavelinWorkspaceSendOutcome{false, true, KavelinWorkspaceSendPhase::localValidation}));

        // Another workspace's conversation: the pre-flight says no and nothing is sent.
        KavelinWorkspaceSendRequest foreign = composerRequest(SendFixture::foreign, "whatsapp", id, QStringLiteral("Bonjour"));
        QCOMPARE(await(transport.sendWithOutcome(foreign)),
                 (KavelinWorkspaceSendOutcome{false, true, KavelinWorkspaceSendPhase::whatsappPreflight}));
        // These counts are taken after all the attempts. Two requests in total mean that the
        // guard, the quote and the blank text were settled before anything reached the server.
        QCOMPARE(fx.callsTo(QStringLiteral("wa-send")), 0);
        QCOMPARE(fx.messages().size(), size_t(0));
        QCOMPARE(fx.server->requests().size(), qsizetype(2)); // sign-in and the one pre-flight
    }

    // A `limit` above zero is how far the clock must move to end a send whose answer is lost: 35
    // seconds for WhatsApp, 10 for Messenger and the RPC. Zero marks the cases where the server
    // does answer, with a refusal.
    void unsettledAndRefusedSends_data() {
        QTest::addColumn<QString>("conversation");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<int>("kind");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QString>("text");
        QTest::newRow("WhatsApp time-out") << SendFixture::whatsapp << "whatsapp" << int(SendScript::Kind::loseAnswer)
                                           << seconds(35) << "KAVELIN_PROVIDER_RECONCILIATION_REQUIRED";
        QTest::newRow("Messenger time-out") << SendFixture::messenger << "messenger" << int(SendScript::Kind::loseAnswer)
                                            << seconds(10) << "KAVELIN_PROVIDER_RECONCILIATION_REQUIRED";
        QTest::newRow("RPC time-out") << SendFixture::webchat << "webvisitor" << int(SendScript::Kind::loseAnswer) << seconds(10)
                                      << "KAVELIN_PROVIDER_RECONCILIATION_REQUIRED";
        QTest::newRow("RPC ok false") << SendFixture::webchat << "webvisitor" << int(SendScript::Kind::okFalse) << qint64(0)
                                      << "WHATSAPP_WINDOW_EXPIRED";
        QTest::newRow("WhatsApp window expired") << SendFixture::whatsapp << "whatsapp" << int(SendScript::Kind::reject)
                                                 << qint64(0) << "WHATSAPP_WINDOW_EXPIRED";
    }

    // The send is started without waiting for it, because in the time-out cases it cannot finish
    // until the test itself moves the clock.
    void unsettledAndRefusedSends() {
        QFETCH(QString, conversation);
        QFETCH(QString, channel);
        QFETCH(int, kind);
        QFETCH(qint64, limit);
        QFETCH(QString, text);
        standin::SendRpcsOptions options;
        // Ignores both arguments, so every scripted call behaves the same way. `kind` crosses the
        // table as an int and is cast back here.
        options.script = [kind](const QString &, const Json &) {
            SendScript script;
            script.kind = SendScript::Kind(kind);
            return script;
        };
        SendFixture fx(options);
        KavelinWorkspaceComposerTransport transport(fx.client, fx.clock);
        const QByteArray conversationId = conversation.toLatin1();
        const QByteArray channelName = channel.toLatin1();
        auto running = fx.start(transport.sendWithOutcome(composerRequest(
            conversationId.constData(), channelName.constData(), QStringLiteral("0d3e7a52-1111-4c2b-8e0f-5a6b7c8d9e04"), QStringLiteral("Bonjour"))));
        if (limit > 0) {
            // The clock may move once the server has counted the call. Moving it sooner could end
            // the send before the request had left, which would be a different case from a lost
            // answer. Each road is counted under its own function name.
            QVERIFY(spinUntilOutbox([&]() {
                if (channel == QLatin1String("whatsapp")) return fx.callsTo(QStringLiteral("wa-send")) == 1;
                if (channel == QLatin1String("messenger")) return fx.callsTo(QStringLiteral("meta-messenger-send")) == 1;
                return fx.rpcCalls(QStringLiteral("kavelin_workspace_message_send_v1")) == 1;
            }));
            // Still running at this point, so it is the jump of the clock that ends the send and
            // not an earlier failure.
            QVERIFY(!running->done);
            fx.clock.advance(limit);
        }
        QVERIFY(spinUntilOutbox([&]() { return running->done; }));
        // Must come before the rethrow, since `std::rethrow_exception` requires a non-null
        // pointer.
        QVERIFY(running->error);
        // Starts as true so that the check below proves something: it turns false when a send
        // exception says so, and any other exception type would leave it true and fail.
        bool definitelyNotSent = true;
        QCOMPARE(sendErrorText(running->error, &definitelyNotSent), text);
        QVERIFY(!definitelyNotSent); // a started road never proves that nothing left
    }

    void helpers() {
        QCOMPARE(kavelinRuntimeOpaqueToken(QString()), QStringLiteral("811c9dc5"));
        const QString token = kavelinRuntimeOpaqueToken(QStringLiteral("3f6b2a10-7c4d-4e8f-a9b1-0c2d3e4f0001"));
        QCOMPARE(token.size(), 8);
        // Read as eight hex digits, a first digit of at most 7 keeps the value below 0x80000000.
        QVERIFY(token.at(0) <= QLatin1Char('7'));
        QCOMPARE(resolveKavelinWorkspaceClientMessageId(QStringLiteral("  abc ")), QStringLiteral("abc"));
        // A blank id is replaced by a fresh UUID, while "abc" above is just trimmed and need not
        // be a UUID.
        QVERIFY(uuid::isUuid(resolveKavelinWorkspaceClientMessageId(QStringLiteral(" "))));
        QCOMPARE(kavelinCanonicalMessageId(QStringLiteral(" 0D3E7A52-1111-4C2B-8E0F-5A6B7C8D9E01 ")),
                 QStringLiteral("0d3e7a52-1111-4c2b-8e0f-5a6b7c8d9e01"));
        // An id that is no UUID gives an empty optional. Canonical form, as the check above shows,
        // means trimmed and in lower case.
        QCOMPARE(kavelinCanonicalMessageId(QStringLiteral("wamid.1")), std::nullopt);
        // A path with the workspace first is not an upload of this conversation.
        QVERIFY(!isKavelinWorkspaceMediaPayload(Json{{"workspace_id", SendFixture::workspace},
                                                     {"conversation_id", SendFixture::whatsapp},
                                                     {"path", QString::fromLatin1(SendFixture::workspace) + "/" + SendFixture::whatsapp + "/x.png"}}));
        QVERIFY(!KavelinWorkspaceComposerTransport::supportsMedia(QStringLiteral("  ")));
        QVERIFY(KavelinWorkspaceComposerTransport::supportsMedia(QStringLiteral("messenger")));
        // An accepted answer that carries a refusal code still fails.
        bool threw = false;
        // Status 200 and a provider id look like success, yet the code inside `details` has to win
        // and be translated to the app's own error. `threw` stays false if nothing is thrown or if
        // the message differs, so both mistakes fail the check after the block.
        try {
            kavelinWorkspaceWhatsappEdgeSucceeded(200, Json{{"external_message_id", "wamid.1"},
                                                            {"details", Json{{"code", "131053"}}}});
        } catch (const OutboxStateError &error) {
            threw = error.message() == QLatin1String("WHATSAPP_MEDIA_REJECTED");
        }
        QVERIFY(threw);
    }
};

// As the `Q_OBJECT` class is defined in this .cpp file, its moc output must be included below the
// class.
KAVELIN_TEST(ComposerTransportTest)
#include "composer_transport_test.moc"
