#include "support/test_registry.h"

#include "send_pipeline_fixture.h"

#include "mature_workspace/kavelin_mature_composer_sender.h"
#include "runtime/diagnostics/debug_log.h"

#include <QSignalSpy>
#include <QTest>

using standin::SendScript;

namespace {

const QString kSent = QStringLiteral("Message envoyé.");
const QString kUncertain = QStringLiteral("Confirmation de l’envoi en attente. Ne renvoyez pas ce message.");

standin::SendRpcsOptions scripted(SendScript::Kind kind) {
    standin::SendRpcsOptions options;
    options.script = [kind](const QString &, const Json &) {
        SendScript script;
        script.kind = kind;
        return script;
    };
    return options;
}

int roadCalls(const SendFixture &fx, const QString &channel) {
    if (channel == QLatin1String("whatsapp")) return fx.callsTo(QStringLiteral("wa-send"));
    if (channel == QLatin1String("messenger")) return fx.callsTo(QStringLiteral("meta-messenger-send"));
    return fx.rpcCalls(QStringLiteral("kavelin_workspace_message_send_v1"));
}

} // namespace

// The send road from the composer's submission through the outbox to the stand-in's rows:
// the bubble at once, its settling when the row comes back, the notices, refusals and limits.
class SendPipelineTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    void roads_data() {
        QTest::addColumn<QString>("conversation");
        QTest::addColumn<QString>("channel");
        QTest::newRow("WhatsApp") << SendFixture::whatsapp << "whatsapp";
        QTest::newRow("Messenger") << SendFixture::messenger << "messenger";
        QTest::newRow("web chat") << SendFixture::webchat << "webvisitor";
    }

    void eachRoadSendsTextAndPictureAndSettles_data() { roads_data(); }
    void eachRoadSendsTextAndPictureAndSettles() {
        QFETCH(QString, conversation);
        QFETCH(QString, channel);
        const QByteArray conv = conversation.toLatin1();
        const QByteArray chan = channel.toLatin1();
        SendPipelineFixture p;
        QSignalSpy changed(p.outbox.get(), &KavelinMatureOutboxController::changed);

        QVERIFY(p.submit(p.draft(conv.constData(), chan.constData(), QStringLiteral("  Bonjour  "))));
        // The bubble is there before anything reached the backend.
        QCOMPARE(p.outbox->entries().size(), 1);
        QVERIFY(changed.count() >= 1);
        const QList<KavelinWorkspaceMessage> pending = p.outbox->mergeWithServer(conversation, {}, true);
        QCOMPARE(pending.size(), 1);
        QCOMPARE(pending.first().text, QStringLiteral("Bonjour"));
        QVERIFY(pending.first().metadata["kavelin_optimistic"] == Json(true));
        QVERIFY(p.outbox->mergeWithServer(conversation, {}, false).isEmpty());

        QVERIFY(p.waitForNotices(1));
        QCOMPARE(p.notices.last(), kSent);
        QCOMPARE(p.outbox->entries().first().status, DeliveryStatus::sent);
        QVERIFY(p.outbox->hasAcceptedAwaitingServer(conversation));
        QCOMPARE(p.accepted, 1);

        // The server row replaces the bubble without a duplicate, then the entry leaves.
        QList<KavelinWorkspaceMessage> rows = p.serverRows(conv.constData());
        QCOMPARE(rows.size(), 1);
        QCOMPARE(p.outbox->mergeWithServer(conversation, rows, true).size(), 1);
        QVERIFY(p.outbox->reconcileServer(conversation, rows));
        QVERIFY(p.outbox->entries().isEmpty());
        QVERIFY(!p.outbox->hasAcceptedAwaitingServer(conversation));
        const QList<KavelinWorkspaceMessage> settled = p.outbox->mergeWithServer(conversation, rows, true);
        QCOMPARE(settled.size(), 1);
        QCOMPARE(settled.first().id, rows.first().id);

        // A picture without text.
        KavelinMatureOutboxDraft picture = p.draft(conv.constData(), chan.constData(), QString());
        picture.attachments = {p.picture(QStringLiteral("caisse.png"))};
        QVERIFY(p.submit(picture));
        const KavelinMatureOutboxEntry entry = p.outbox->entries().first();
        QCOMPARE(entry.toMessage(std::nullopt).type, QStringLiteral("image"));
        QCOMPARE(entry.toMessage(std::nullopt).text, QStringLiteral("Image en cours d'envoi…"));
        QVERIFY(p.waitForNotices(2));
        QCOMPARE(p.notices.last(), kSent);
        rows = p.serverRows(conv.constData());
        QVERIFY(rows.size() >= 2);
        const Json last = p.fx.messages().back();
        QVERIFY(!json::string(last["media_path"]).isEmpty());
        QVERIFY(p.outbox->reconcileServer(conversation, rows));
        QVERIFY(p.outbox->entries().isEmpty());
        QCOMPARE(p.outbox->mergeWithServer(conversation, rows, true).size(), rows.size());

        // The provider's callbacks move the rows on: delivered, then read.
        p.fx.serverClock.advance(seconds(2));
        rows = p.serverRows(conv.constData());
        QCOMPARE(rows.first().status, QStringLiteral("delivered"));
        p.fx.serverClock.advance(seconds(4));
        rows = p.serverRows(conv.constData());
        QCOMPARE(rows.first().status, QStringLiteral("read"));
        QCOMPARE(p.outbox->mergeWithServer(conversation, rows, true).first().status, QStringLiteral("read"));
    }

    void replayedSendWritesOneRow() {
        SendPipelineFixture p;
        const KavelinMatureComposerSender sender(p.transport, QString::fromLatin1(SendFixture::workspace),
                                                 QString::fromLatin1(SendFixture::webchat), QStringLiteral("webvisitor"),
                                                 std::nullopt);
        KavelinMatureComposerSender::Message message;
        message.clientMessageId = QStringLiteral("0d3e7a52-2222-4c2b-8e0f-5a6b7c8d9e01");
        message.text = QStringLiteral("Bonjour");
        QCOMPARE(await(sender.send(message)), KavelinMatureComposerSendResult::accepted);
        QCOMPARE(await(sender.send(message)), KavelinMatureComposerSendResult::accepted);
        QCOMPARE(p.fx.messages().size(), size_t(1));
    }

    void timeOutEndsAsProviderUncertain_data() {
        QTest::addColumn<QString>("conversation");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<qint64>("limit");
        QTest::newRow("WhatsApp") << SendFixture::whatsapp << "whatsapp" << seconds(35);
        QTest::newRow("Messenger") << SendFixture::messenger << "messenger" << seconds(10);
        QTest::newRow("web chat") << SendFixture::webchat << "webvisitor" << seconds(10);
    }
    void timeOutEndsAsProviderUncertain() {
        QFETCH(QString, conversation);
        QFETCH(QString, channel);
        QFETCH(qint64, limit);
        const QByteArray conv = conversation.toLatin1();
        const QByteArray chan = channel.toLatin1();
        SendPipelineFixture p(scripted(SendScript::Kind::loseAnswer));
        QVERIFY(p.submit(p.draft(conv.constData(), chan.constData(), QStringLiteral("Bonjour"))));
        QVERIFY(spinUntilOutbox([&]() { return roadCalls(p.fx, channel) == 1; }));
        QVERIFY(p.notices.isEmpty());
        p.fx.clock.advance(limit);
        QVERIFY(p.waitForNotices(1));
        QCOMPARE(p.notices.last(), kUncertain);
        const KavelinMatureOutboxEntry entry = p.outbox->entries().first();
        QCOMPARE(entry.status, DeliveryStatus::sending);
        QCOMPARE(entry.failureLabel, QStringLiteral("Confirmation en attente"));
        QCOMPARE(p.accepted, 0);
        QCOMPARE(roadCalls(p.fx, channel), 1); // never sent again
    }

    void refusalsBecomeFailedEntriesWithTheirNotice_data() {
        QTest::addColumn<QString>("conversation");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("notice");
        QTest::newRow("RPC ok false") << SendFixture::webchat << "webvisitor" << int(SendScript::Kind::okFalse)
                                      << "Fenêtre WhatsApp de 24 h expirée. Utilisez un modèle approuvé pour reprendre la conversation.";
        QTest::newRow("WhatsApp refused") << SendFixture::whatsapp << "whatsapp" << int(SendScript::Kind::reject)
                                          << "Fenêtre WhatsApp de 24 h expirée. Utilisez un modèle approuvé pour reprendre la conversation.";
        QTest::newRow("another workspace") << SendFixture::foreign << "whatsapp" << int(SendScript::Kind::accept)
                                           << "Le message n’a pas pu être envoyé.";
    }
    void refusalsBecomeFailedEntriesWithTheirNotice() {
        QFETCH(QString, conversation);
        QFETCH(QString, channel);
        QFETCH(int, kind);
        QFETCH(QString, notice);
        const QByteArray conv = conversation.toLatin1();
        const QByteArray chan = channel.toLatin1();
        SendPipelineFixture p(scripted(SendScript::Kind(kind)));
        QVERIFY(p.submit(p.draft(conv.constData(), chan.constData(), QStringLiteral("Bonjour"))));
        QVERIFY(p.waitForNotices(1));
        QCOMPARE(p.notices.last(), notice);
        const KavelinMatureOutboxEntry entry = p.outbox->entries().first();
        QCOMPARE(entry.status, DeliveryStatus::failed);
        QCOMPARE(entry.failureLabel, QStringLiteral("Échec de l'envoi"));
        QCOMPARE(p.fx.messages().size(), size_t(0));
        QCOMPARE(p.accepted, 0);
    }

    void unknownRoleOrRefusedPreflightSendsNothing_data() {
        QTest::addColumn<bool>("knownRole");
        QTest::addColumn<int>("preflight"); // 0 yes, 1 no, 2 throws
        QTest::newRow("unknown role") << false << 0;
        QTest::newRow("preflight no") << true << 1;
        QTest::newRow("preflight throws") << true << 2;
    }
    void unknownRoleOrRefusedPreflightSendsNothing() {
        QFETCH(bool, knownRole);
        QFETCH(int, preflight);
        SendPipelineFixture p;
        if (!knownRole) p.role.reset();
        KavelinMatureOutboxDraft d = p.draft(SendFixture::whatsapp, "whatsapp", QStringLiteral("Bonjour"));
        d.preflight = [preflight]() -> Task<bool> {
            if (preflight == 2) throw std::runtime_error("preflight");
            co_return preflight == 0;
        };
        QVERIFY(p.submit(d));
        QVERIFY(p.waitForNotices(1));
        QCOMPARE(p.notices.last(), QStringLiteral("Votre compte n'est pas autorisé à répondre dans ce workspace."));
        QCOMPARE(p.outbox->entries().first().status, DeliveryStatus::failed);
        QCOMPARE(p.fx.rpcCalls(QStringLiteral("kavelin_workspace_whatsapp_send_preflight_v1")), 0);
        QCOMPARE(p.fx.callsTo(QStringLiteral("wa-send")), 0);
    }

    void aFailedUploadRemovesTheEarlierOne() {
        SendPipelineFixture p;
        KavelinMatureOutboxDraft d = p.draft(SendFixture::webchat, "webvisitor", QString());
        PendingAttachment missing(QStringLiteral("absent"),
                                  PendingAttachmentFile{PendingAttachmentFile::Kind::disk, p.dir.filePath(QStringLiteral("absent.png")), {}, {}},
                                  QStringLiteral("absent.png"), QStringLiteral("image/png"), 10, std::nullopt, false);
        d.attachments = {p.picture(QStringLiteral("un.png")), missing};
        QVERIFY(p.submit(d));
        QVERIFY(p.waitForNotices(1));
        QCOMPARE(p.notices.last(), QStringLiteral("Échec de l’envoi Kavelin. Réessayez sans changer de workspace."));
        QCOMPARE(p.outbox->entries().first().status, DeliveryStatus::failed);
        QCOMPARE(p.fx.rpcCalls(QStringLiteral("kavelin_workspace_message_send_v1")), 0);
        int removals = 0;
        for (const auto &request : p.fx.server->requestsTo(QStringLiteral("/storage/v1/object/chat_media")))
            if (request.method == "DELETE" && request.body.contains("un.png")) ++removals;
        QCOMPARE(removals, 1);
    }
};

KAVELIN_TEST(SendPipelineTest)
#include "send_pipeline_test.moc"
