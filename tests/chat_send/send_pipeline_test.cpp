#include "support/test_registry.h"

#include "send_pipeline_fixture.h"

#include "inbox_outbox/kavelin_mature_composer_sender.h"
#include "inbox_screen/kavelin_mature_realtime_invalidation.h"
#include "runtime/async/shared_completion.h"
#include "runtime/diagnostics/debug_log.h"
#include "supabase/realtime_client.h"
#include "text_rules/local_data_folder.h"
#include "voice_playback/voice_outbox_files.h"

#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <tuple>

using namespace kavelin::mature_workspace;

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

Task<bool> heldAnswer(SharedCompletion<bool> answer) { co_return co_await answer; }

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
        QCOMPARE(pending.first().text(), QStringLiteral("Bonjour"));
        QVERIFY(pending.first().metadata.toJson()["kavelin_optimistic"] == Json(true));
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
        QCOMPARE(entry.toMessage(std::nullopt).text(), QStringLiteral("Image en cours d'envoi…"));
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

    void aTimedOutSendKeepsItsMedia_data() {
        QTest::addColumn<QString>("conversation");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<qint64>("limit");
        QTest::newRow("WhatsApp") << SendFixture::whatsapp << "whatsapp" << seconds(35);
        QTest::newRow("web chat") << SendFixture::webchat << "webvisitor" << seconds(10);
    }
    void aTimedOutSendKeepsItsMedia() {
        QFETCH(QString, conversation);
        QFETCH(QString, channel);
        QFETCH(qint64, limit);
        const QByteArray conv = conversation.toLatin1();
        const QByteArray chan = channel.toLatin1();
        SendPipelineFixture p(scripted(SendScript::Kind::loseAnswer));
        KavelinMatureOutboxDraft d = p.draft(conv.constData(), chan.constData(), QString());
        d.attachments = {p.picture(QStringLiteral("bon-de-livraison.png"))};
        QVERIFY(p.submit(d));
        QVERIFY(spinUntilOutbox([&]() { return roadCalls(p.fx, channel) == 1; }));
        p.fx.clock.advance(limit);
        QVERIFY(p.waitForNotices(1));
        QCOMPARE(p.notices.last(), kUncertain);
        // The provider may have the picture: its object stays in storage.
        for (const auto &request : p.fx.server->requestsTo(QStringLiteral("/storage/v1/object/chat_media")))
            QVERIFY(request.method != "DELETE");
        QCOMPARE(roadCalls(p.fx, channel), 1);
    }

    void refusalsBecomeFailedEntriesWithTheirNotice_data() {
        QTest::addColumn<QString>("conversation");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("notice");
        const QString waWindow = QStringLiteral("WHATSAPP_WINDOW_EXPIRED");
        const QString waNotice =
            QStringLiteral("Fenêtre WhatsApp de 24 h expirée. Utilisez un modèle approuvé pour reprendre la conversation.");
        const QString fbWindow = QStringLiteral("MESSENGER_WINDOW_EXPIRED");
        const QString fbNotice = QStringLiteral("Fenêtre Messenger de 24 h expirée. Attendez un nouveau message du client.");
        QTest::newRow("RPC ok false") << SendFixture::webchat << "webvisitor" << int(SendScript::Kind::okFalse) << waWindow << waNotice;
        QTest::newRow("WhatsApp ok false") << SendFixture::whatsapp << "whatsapp" << int(SendScript::Kind::okFalse) << waWindow << waNotice;
        QTest::newRow("WhatsApp refused") << SendFixture::whatsapp << "whatsapp" << int(SendScript::Kind::reject) << waWindow << waNotice;
        QTest::newRow("Messenger ok false") << SendFixture::messenger << "messenger" << int(SendScript::Kind::okFalse) << fbWindow << fbNotice;
        QTest::newRow("Messenger refused") << SendFixture::messenger << "messenger" << int(SendScript::Kind::reject) << fbWindow << fbNotice;
        QTest::newRow("another workspace") << SendFixture::foreign << "whatsapp" << int(SendScript::Kind::accept) << waWindow
                                           << "Le message n’a pas pu être envoyé.";
    }
    void refusalsBecomeFailedEntriesWithTheirNotice() {
        QFETCH(QString, conversation);
        QFETCH(QString, channel);
        QFETCH(int, kind);
        QFETCH(QString, code);
        QFETCH(QString, notice);
        const QByteArray conv = conversation.toLatin1();
        const QByteArray chan = channel.toLatin1();
        standin::SendRpcsOptions options = scripted(SendScript::Kind(kind));
        const auto script = options.script;
        options.script = [script, code](const QString &road, const Json &request) {
            SendScript scripted = script(road, request);
            scripted.code = code;
            return scripted;
        };
        SendPipelineFixture p(options);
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

    void theConversationIsTakenOnlyWhenTheBackendAsks_data() {
        QTest::addColumn<QString>("conversation");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<bool>("asks");
        QTest::addColumn<bool>("take");
        const QList<std::tuple<const char *, const char *, const char *>> roads{
            {"WhatsApp", SendFixture::whatsapp, "whatsapp"},
            {"Messenger", SendFixture::messenger, "messenger"},
            {"web chat", SendFixture::webchat, "webvisitor"}};
        for (const auto &[name, conversation, channel] : roads) {
            QTest::addRow("%s, asked, taken", name) << conversation << channel << true << true;
            QTest::addRow("%s, asked, not taken", name) << conversation << channel << true << false;
            QTest::addRow("%s, not asked", name) << conversation << channel << false << true;
        }
    }
    void theConversationIsTakenOnlyWhenTheBackendAsks() {
        QFETCH(QString, conversation);
        QFETCH(QString, channel);
        QFETCH(bool, asks);
        QFETCH(bool, take);
        const QByteArray conv = conversation.toLatin1();
        const QByteArray chan = channel.toLatin1();
        standin::SendRpcsOptions options;
        options.replyRequiresAssignment = asks;
        SendPipelineFixture p(options);
        int asked = 0;
        KavelinMatureOutboxDraft d = p.draft(conv.constData(), chan.constData(), QStringLiteral("Bonjour"));
        d.takeConversation = [&p, &asked, take, conversation]() -> Task<KavelinMatureTakeOver> {
            ++asked;
            if (take)
                p.fx.server->updateRows(
                    QStringLiteral("conversations"), [&](const Json &row) { return json::string(row["id"]) == conversation; },
                    Json{{"assigned_agent_id", "a-1"}}, QStringLiteral("chat"));
            co_return take ? KavelinMatureTakeOver::taken : KavelinMatureTakeOver::failed;
        };
        QVERIFY(p.submit(d));
        QVERIFY(p.waitForNotices(1));
        QCOMPARE(asked, asks ? 1 : 0);
        if (take) {
            // Refused once until assigned, then the same message once more: one row.
            QCOMPARE(p.notices.last(), kSent);
            QCOMPARE(p.outbox->entries().first().status, DeliveryStatus::sent);
            QCOMPARE(int(p.fx.messages().size()), 1);
            // WhatsApp's refusal comes from its pre-flight, before `wa-send`.
            const bool whatsapp = channel == QLatin1String("whatsapp");
            if (whatsapp)
                QCOMPARE(p.fx.rpcCalls(QStringLiteral("kavelin_workspace_whatsapp_send_preflight_v1")), asks ? 2 : 1);
            QCOMPARE(roadCalls(p.fx, channel), asks && !whatsapp ? 2 : 1);
        } else {
            QCOMPARE(p.notices.last(), QStringLiteral("Échec de l’envoi Kavelin. Réessayez sans changer de workspace."));
            QCOMPARE(p.outbox->entries().first().status, DeliveryStatus::failed);
            QVERIFY(p.fx.messages().empty());
        }
    }

    void aVoiceNoteIsOfferedAgainOnlyWhenNothingLeft_data() {
        QTest::addColumn<bool>("refusedBeforeAnyRoad");
        QTest::newRow("refused by the pre-flight") << true;
        QTest::newRow("refused by Messenger after the call") << false;
    }
    void aVoiceNoteIsOfferedAgainOnlyWhenNothingLeft() {
        QFETCH(bool, refusedBeforeAnyRoad);
        standin::SendRpcsOptions options;
        options.script = [](const QString &, const Json &) {
            SendScript script;
            script.kind = SendScript::Kind::reject;
            script.code = QStringLiteral("MESSENGER_MEDIA_REJECTED");
            return script;
        };
        SendPipelineFixture p(options);
        const QString file = p.dir.filePath(QStringLiteral("voice_6c1f0c1e-3b7a-4d5e-9f10-2a3b4c5d6e7f.webm"));
        std::optional<KavelinMatureOutboxDraft> note = p.voiceNote(file, QStringLiteral("audio/webm"));
        QVERIFY(note);
        KavelinMatureOutboxDraft d = *note;
        if (refusedBeforeAnyRoad) d.preflight = []() -> Task<bool> { co_return false; };
        QVERIFY(p.submit(d));
        QVERIFY(p.waitForNotices(1));
        const QString id = QStringLiteral("6c1f0c1e-3b7a-4d5e-9f10-2a3b4c5d6e7f");
        QCOMPARE(p.outbox->entry(id)->status, DeliveryStatus::failed);
        QCOMPARE(p.fx.callsTo(QStringLiteral("meta-messenger-send")), refusedBeforeAnyRoad ? 0 : 1);
        // What reached the provider's road is never sent again.
        QCOMPARE(p.outbox->canRetryVoice(id), refusedBeforeAnyRoad);
    }

    // Two runs with profiles of their own share no local store: the durable outbox and the voice
    // files live in the profile when one is named (they once stayed in the user's local data
    // whatever the profile, so one run's unsent messages showed in the next).
    void eachProfileKeepsItsOwnLocalStores() {
        const QByteArray saved = qgetenv("KAVELIN_PROFILE_DIR");
        QTemporaryDir first, second;
        qputenv("KAVELIN_PROFILE_DIR", first.path().toUtf8());
        const QString firstLocal = kavelin::utils::kavelinLocalDataFolder();
        const QString firstVoice = kavelin::message::voiceOutboxFolder();
        qputenv("KAVELIN_PROFILE_DIR", second.path().toUtf8());
        const QString secondLocal = kavelin::utils::kavelinLocalDataFolder();
        qunsetenv("KAVELIN_PROFILE_DIR");
        const QString unnamed = kavelin::utils::kavelinLocalDataFolder();
        if (!saved.isEmpty()) qputenv("KAVELIN_PROFILE_DIR", saved);
        QVERIFY(firstLocal.startsWith(first.path() + QLatin1Char('/')));
        QVERIFY(firstVoice.startsWith(firstLocal + QLatin1Char('/')));
        QVERIFY(secondLocal.startsWith(second.path() + QLatin1Char('/')));
        // Without a named profile the stores stay where existing installations have them.
        QCOMPARE(unnamed, QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
    }

    // The file written for a note's upload goes once the note is delivered, and only then; a file
    // the agent picked elsewhere is never touched.
    void aDeliveredNoteLeavesNoFileBehind_data() {
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("inVoiceFolder");
        QTest::addColumn<bool>("fileKept");
        QTest::newRow("delivered, written by the recorder") << false << true << false;
        QTest::newRow("refused, kept for its retry") << true << true << true;
        QTest::newRow("delivered, a file from elsewhere") << false << false << true;
    }
    void aDeliveredNoteLeavesNoFileBehind() {
        QFETCH(bool, refused);
        QFETCH(bool, inVoiceFolder);
        QFETCH(bool, fileKept);
        SendPipelineFixture p;
        const QString folder = inVoiceFolder ? p.voiceFolder() : p.dir.path();
        const QString file = QDir(folder).filePath(QStringLiteral("voice_0b6d2a4e-51c3-4f0e-8a7d-1e2f3a4b5c6d.m4a"));
        std::optional<KavelinMatureOutboxDraft> note = p.voiceNote(file, QStringLiteral("audio/m4a"));
        QVERIFY(note);
        KavelinMatureOutboxDraft d = *note;
        if (refused) d.preflight = []() -> Task<bool> { co_return false; };
        QVERIFY(p.submit(d));
        QVERIFY(p.waitForNotices(1));
        await(p.outbox->whenIdle());
        const QString id = QStringLiteral("0b6d2a4e-51c3-4f0e-8a7d-1e2f3a4b5c6d");
        QCOMPARE(p.outbox->entry(id)->status, refused ? DeliveryStatus::failed : DeliveryStatus::sent);
        QCOMPARE(QFileInfo::exists(file), fileKept);
    }

    void aRevokedConversationSendsNothingMore() {
        SendPipelineFixture p;
        const QString conversation = QString::fromLatin1(SendFixture::webchat);
        SharedCompletion<bool> preflight;
        KavelinMatureOutboxDraft first = p.draft(SendFixture::webchat, "webvisitor", QStringLiteral("Premier"));
        first.preflight = [preflight]() { return heldAnswer(preflight); };
        QVERIFY(p.submit(first));
        QVERIFY(p.submit(p.draft(SendFixture::webchat, "webvisitor", QStringLiteral("Second"))));
        QCOMPARE(p.outbox->entriesFor(conversation).size(), 2);
        // Revoked while the first one's check runs: neither goes out.
        p.outbox->revokeConversation(QString::fromLatin1(SendFixture::workspace), conversation);
        QVERIFY(p.outbox->entriesFor(conversation).isEmpty());
        preflight.complete(true);
        await(p.outbox->whenIdle());
        QCOMPARE(p.fx.rpcCalls(QStringLiteral("kavelin_workspace_message_send_v1")), 0);
        QVERIFY(p.fx.messages().empty());
    }

    void aBurstGoesOutBackToBackInOrderWhileTheRefreshRuns() {
        SendPipelineFixture p;
        // The list refresh after an accepted send is held until the end: no send waits for it.
        SharedCompletion<void> refreshHeld;
        int refreshes = 0;
        KavelinMatureOutboxController::Inputs inputs;
        inputs.clock = &p.fx.clock;
        inputs.actorSnapshot = [&p]() {
            KavelinOutboxActorSnapshot actor = KavelinOutboxActorSnapshot::authenticated(p.fx.client);
            actor.role = p.role;
            return actor;
        };
        inputs.onAccepted = [&refreshes, refreshHeld](QString, QString) -> Task<void> {
            ++refreshes;
            co_await refreshHeld;
        };
        p.outbox = std::make_unique<KavelinMatureOutboxController>(inputs);
        const Instant start = p.fx.clock.now();
        QStringList texts;
        for (int i = 1; i <= 20; ++i) {
            texts << QStringLiteral("Message %1").arg(i);
            QVERIFY(p.submit(p.draft(SendFixture::whatsapp, "whatsapp", texts.last())));
        }
        // All twenty sent, with no time passing between two of them, one after another in order.
        QVERIFY(p.waitForNotices(20));
        QCOMPARE(p.notices, QStringList(20, QStringLiteral("Message envoyé.")));
        QStringList sent;
        for (const standin::Request &request : p.fx.server->requestsTo(QStringLiteral("/functions/v1/wa-send")))
            sent << json::string(request.json().value_or(Json())["body"]);
        QCOMPARE(sent, texts);
        QStringList stored;
        for (const Json &row : p.fx.messages()) stored << json::string(row["body"]);
        QCOMPARE(stored, texts);
        for (const KavelinMatureOutboxEntry &entry : p.outbox->entriesFor(QString::fromLatin1(SendFixture::whatsapp)))
            QCOMPARE(entry.status, DeliveryStatus::sent);
        QCOMPARE(p.fx.clock.now().micros(), start.micros());
        // The sends accepted during the held refresh share one refresh after it.
        QCOMPARE(refreshes, 1);
        refreshHeld.complete();
        await(p.outbox->whenIdle());
        QVERIFY(spinUntilOutbox([&]() { return refreshes == 2; }));
        QCoreApplication::processEvents();
        QCOMPARE(refreshes, 2);
    }

    void statusesMoveToDeliveredAndReadThroughRealtime_data() { roads_data(); }
    void statusesMoveToDeliveredAndReadThroughRealtime() {
        QFETCH(QString, conversation);
        QFETCH(QString, channel);
        const QByteArray conv = conversation.toLatin1();
        const QByteArray chan = channel.toLatin1();
        SendPipelineFixture p;
        QStringList heard;
        bool joined = false;
        auto live = p.fx.client->realtime().channel(QStringLiteral("send-statuses"));
        live->onPostgresChanges(QStringLiteral("UPDATE"), QStringLiteral("chat"), QStringLiteral("messages"),
                                QStringLiteral("conversation_id=eq.") + conversation,
                                [&heard](const supabase::PostgresChangePayload &change) {
                                    heard.append(json::string(change.record["status"]));
                                });
        live->subscribe([&joined](supabase::ChannelStatus status, const QString &) {
            if (status == supabase::ChannelStatus::subscribed) joined = true;
        });
        QVERIFY(spinUntilOutbox([&]() { return joined; }));

        QVERIFY(p.submit(p.draft(conv.constData(), chan.constData(), QStringLiteral("Bonjour"))));
        QVERIFY(p.waitForNotices(1));
        QCOMPARE(p.notices.last(), kSent);
        QVERIFY(p.outbox->reconcileServer(conversation, p.serverRows(conv.constData())));
        QVERIFY(heard.isEmpty());
        p.fx.serverClock.advance(seconds(2));
        QVERIFY(spinUntilOutbox([&]() { return heard.contains(QStringLiteral("delivered")); }));
        p.fx.serverClock.advance(seconds(4));
        QVERIFY(spinUntilOutbox([&]() { return heard.contains(QStringLiteral("read")); }));
        QCOMPARE(heard, (QStringList{QStringLiteral("delivered"), QStringLiteral("read")}));
        await(p.fx.client->realtime().removeChannel(live));
    }

    // The realtime row filter that tells the open history of new statuses takes a UUID only.
    void aWorkspaceIdThatIsNoUuidJoinsNoRowFilter() {
        SendFixture fx;
        const KavelinMatureRealtimeInvalidation::Reload reload = []() -> Task<void> { co_return; };
        KavelinMatureRealtimeInvalidation good(reload, {}, {}, fx.clock);
        good.start(QString::fromLatin1(SendFixture::workspace), fx.client);
        QVERIFY(good.isStarted());
        KavelinMatureRealtimeInvalidation spliced(reload, {}, {}, fx.clock);
        spliced.start(QString::fromLatin1(SendFixture::workspace) + QStringLiteral(",workspace_id=neq.0"), fx.client);
        QVERIFY(!spliced.isStarted());
        good.dispose();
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
