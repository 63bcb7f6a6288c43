/*
 * Runs the inbox's outbox against a scripted backend and a hand-driven clock, to check what
 * becomes of messages that could not be sent. A screen is opened over a folder, messages are
 * enqueued, the backend refuses them or cannot be reached, and the screen is closed; a second
 * screen over the same folder then plays the restart. Between the two, the tests read the folder
 * through a store of their own, so they see what is on disk and not what a screen remembers. The
 * last tests cover the question asked when a window closes with unsent messages.
 */
#include "support/test_registry.h"

#include "send_pipeline_fixture.h"

#include "inbox_outbox/kavelin_mature_outbox_store.h"
#include "inbox_screen/kavelin_mature_unsent_close_guard.h"
#include "theme/offscreen_render.h"
#include "widgets/qz_glass_button.h"
#include "widgets/qz_popup_surface.h"
#include "outbox/outbox_queue_retry_policy.h"
#include "outbox/outbox_repository.h"
#include "plugins/sqlite_box_store.h"
#include "runtime/diagnostics/debug_log.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QLabel>
#include <QTcpServer>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::mature_workspace;
using namespace kavelin::theme;
using standin::SendScript;

namespace {

// The inbox screen's outbox as the page builds it, over a durable store in `folder` and the
// chat outbox's retry policy: one screen's life, from its creation to its end.
struct DurableScreen {
    OutboxRepository repository; // the chat outbox's, whose store the screen shares
    OutboxQueueRetryPolicy policy{repository};
    // Members are destroyed in reverse order, so the controller goes first, before the policy and
    // the repository it works with. Moving it up would leave it with dangling pointers while it
    // ends.
    std::unique_ptr<KavelinMatureOutboxController> outbox;

    // The fixture is captured by reference and must outlive the screen. The folder decides what is
    // shared: two screens given the same one see the same unsent messages.
    DurableScreen(SendPipelineFixture &p, const QString &folder) {
        // The box is opened inside the folder, so its contents remain when this screen is gone,
        // whatever the in-memory path of the plugin object.
        repository.init(SqliteBoxStore(QStringLiteral(":memory:")).openDurableIn(folder + QStringLiteral("/outbox")));
        KavelinMatureOutboxController::Inputs inputs;
        inputs.clock = &p.fx.clock;
        // A function rather than a fixed value: the controller can ask for the signed-in user when
        // it needs one, and stored messages of someone else can be told apart.
        inputs.actorSnapshot = [&p]() {
            KavelinOutboxActorSnapshot actor = KavelinOutboxActorSnapshot::authenticated(p.fx.client);
            actor.role = QStringLiteral("agent");
            return actor;
        };
        inputs.retryPolicy = &policy;
        const auto transport = p.transport;
        // A transport is a live object and cannot be read back from disk, so restored drafts are
        // given one here. The pointer is captured by value, which keeps the transport alive as
        // long as the callback.
        inputs.completeRestored = [transport](KavelinMatureOutboxDraft &draft) { draft.transport = transport; };
        outbox = std::make_unique<KavelinMatureOutboxController>(inputs);
        // Attaching the store is what brings back the messages left by an earlier screen: their
        // entries are there as soon as the constructor returns. It therefore comes after the
        // inputs are complete, transport callback included.
        outbox->attachStore(std::make_shared<KavelinMatureOutboxStore>(repository.store(), folder + QStringLiteral("/files")),
                            QString::fromLatin1(SendFixture::workspace));
    }
};

// Counts through all subfolders. A folder that does not exist gives 0, so callers need not check
// for it.
int filesUnder(const QString &folder) {
    int count = 0;
    QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        ++count;
    }
    return count;
}

// Opens the folder anew for each call, which also works while a screen has it open. The result is
// what a restart at this moment would find.
QList<KavelinMatureOutboxStore::Stored> storedIn(const QString &folder) {
    SqliteBoxStore plugin(QStringLiteral(":memory:"));
    KavelinMatureOutboxStore store(plugin.openDurableIn(folder + QStringLiteral("/outbox")), folder + QStringLiteral("/files"));
    return store.all();
}

// The stand-in's outgoing rows of a conversation: client message id and body, in order.
QStringList rowsOf(const SendFixture &fx, const char *conversation) {
    // Each row joins the id and the body, so comparing the whole list checks the content, the
    // order and the absence of duplicates at once.
    QStringList rows;
    for (const Json &row : fx.messages())
        if (json::string(row["conversation_id"]) == QLatin1String(conversation))
            rows.append(json::string(row["client_message_id"]) + QLatin1Char(' ') + json::string(row["body"]));
    return rows;
}

} // namespace

// The inbox screen's unsent messages are never lost: they are on disk from the moment they are
// shown, a later screen of the same user sends them again in order (after a restart too), and a
// send that failed for a passing reason goes again on the chat outbox's retry policy.
class DurableSendTest final : public QObject {
    Q_OBJECT
private slots:
    // The failures provoked here are expected, and their log lines would bury the test output.
    void initTestCase() { debuglog::setEchoToStderr(false); }

    // The number of pictures matters because attachments are files: they have to be copied to the
    // store, uploaded on the later screen and removed afterwards, while a text needs none of that.
    void unsentMessagesGoOutInOrderOnTheNextScreen_data() {
        QTest::addColumn<QString>("conversation");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<int>("pictures");
        QTest::newRow("text") << SendFixture::webchat << "webvisitor" << 0;
        QTest::newRow("one picture") << SendFixture::webchat << "webvisitor" << 1;
        QTest::newRow("two pictures") << SendFixture::webchat << "webvisitor" << 2;
    }
    void unsentMessagesGoOutInOrderOnTheNextScreen() {
        QFETCH(QString, conversation);
        QFETCH(QString, channel);
        QFETCH(int, pictures);
        const QByteArray conv = conversation.toLatin1();
        const QByteArray chan = channel.toLatin1();
        // The script reads this flag by reference at each request, so the test can bring the
        // backend back without rebuilding the server.
        bool down = true;
        standin::SendRpcsOptions options;
        options.script = [&down](const QString &, const Json &) {
            SendScript script;
            if (down) {
                script.kind = SendScript::Kind::reject;
                script.status = 503;
                script.code = QStringLiteral("SERVICE_UNAVAILABLE");
            }
            return script;
        };
        SendPipelineFixture p(options);
        QTemporaryDir dir;
        QStringList ids;
        {
            DurableScreen first(p, dir.path());
            // The pictures get names such as "p1-0.png", for message 1 and picture 0, which the
            // upload check later relies on.
            for (int i = 0; i < 3; ++i) {
                KavelinMatureOutboxDraft draft = p.draft(conv.constData(), chan.constData(), QStringLiteral("message %1").arg(i));
                for (int f = 0; f < pictures; ++f) draft.attachments.append(p.picture(QStringLiteral("p%1-%2.png").arg(i).arg(f)));
                ids.append(first.outbox->enqueue(draft));
            }
            // The backend does not answer: the first waits for its retry, the others behind it.
            QVERIFY(spinUntilOutbox([&]() { return p.fx.clock.nextDueInMicros() == first.policy.retryDelayFor(1); }));
            // The clock has not moved, so the retry of the first message is still to come and all
            // three remain unsent.
            QCOMPARE(first.outbox->unsentCount(), 3);
            // The third message is merely queued. It must not be marked failed for an outage that
            // the first one met.
            QCOMPARE(first.outbox->entry(ids.at(2))->status, DeliveryStatus::queued);
        } // the window closes
        // The list must come back in the order of enqueueing, since the next screen has to send in
        // that order.
        const QList<KavelinMatureOutboxStore::Stored> kept = storedIn(dir.path());
        QCOMPARE(kept.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(kept.at(i).clientMessageId, ids.at(i));
            QCOMPARE(kept.at(i).draft.text, QStringLiteral("message %1").arg(i));
            QCOMPARE(kept.at(i).draft.attachments.size(), pictures);
            for (const PendingAttachment &attachment : kept.at(i).draft.attachments)
                QVERIFY(QFileInfo(attachment.file().path).isFile());
        }
        // Picked files may be gone by then: the store holds its own copies.
        for (const QString &name : QDir(p.dir.path()).entryList({QStringLiteral("*.png")}))
            QVERIFY(QFile::remove(p.dir.filePath(name)));
        QCOMPARE(p.fx.messages().size(), size_t(0));

        // The backend must be up before the next screen is created, because that screen starts
        // sending as soon as its store is attached.
        down = false;
        // The first screen may have uploaded pictures before its message was refused. Remembering
        // the count here keeps those requests out of the upload check.
        const qsizetype requestsBefore = p.fx.server->requests().size();
        DurableScreen next(p, dir.path());
        QCOMPARE(next.outbox->entries().size(), 3);
        // The clock is not advanced, so this also shows that the new screen does not sit out the
        // delay the old one was waiting for.
        QVERIFY(spinUntilOutbox([&]() { return p.fx.messages().size() == 3 && next.outbox->unsentCount() == 0; }));
        QStringList expected;
        for (int i = 0; i < 3; ++i) expected.append(ids.at(i) + QStringLiteral(" message %1").arg(i));
        QCOMPARE(rowsOf(p.fx, conv.constData()), expected);
        for (const QString &id : ids) QCOMPARE(next.outbox->entry(id)->status, DeliveryStatus::sent);
        // Uploaded under the names the agent picked, not those of the store's copies.
        QStringList uploaded;
        for (const standin::Request &request : p.fx.server->requests().mid(requestsBefore))
            if (request.method == "POST" && request.path.startsWith(QStringLiteral("/storage/v1/object/chat_media/")))
                uploaded.append(request.path.section(QLatin1Char('_'), -1));
        // The loops produce the names already in sorted order: p0-0, p0-1, p1-0 and so on. Uploads
        // may arrive in another order, hence the sort of the other list before comparing.
        QStringList picked;
        for (int i = 0; i < 3; ++i)
            for (int f = 0; f < pictures; ++f) picked.append(QStringLiteral("p%1-%2.png").arg(i).arg(f));
        uploaded.sort();
        QCOMPARE(uploaded, picked);
        // Once sent, a message leaves nothing behind: its record is gone, and so are the copies of
        // its pictures.
        QCOMPARE(storedIn(dir.path()).size(), 0);
        QCOMPARE(filesUnder(dir.filePath(QStringLiteral("files"))), 0);
    }

    // Nothing listens where the backend should be (a restart of the service, a network that is
    // down): the send never got an answer, so it is a passing failure like a 5xx. The message
    // waits for its retry on disk, and the next screen sends it once.
    void aMessageWaitsWhileTheBackendCannotBeReached_data() {
        QTest::addColumn<QString>("conversation");
        QTest::addColumn<QString>("channel");
        QTest::newRow("WhatsApp") << SendFixture::whatsapp << "whatsapp";
        QTest::newRow("web chat") << SendFixture::webchat << "webvisitor";
    }
    void aMessageWaitsWhileTheBackendCannotBeReached() {
        QFETCH(QString, conversation);
        QFETCH(QString, channel);
        const QByteArray conv = conversation.toLatin1();
        const QByteArray chan = channel.toLatin1();
        SendPipelineFixture p;
        // Listening without naming a port makes the system pick a free one. The probe is destroyed
        // at the end of the block, which leaves a port where connections are refused.
        quint16 closedPort = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            closedPort = probe.serverPort();
        }
        // The second client shares the key, the clock and the session of the working one. The
        // address is the one thing that differs, so a failure cannot come from a missing sign-in.
        supabase::ClientOptions options;
        options.url = QStringLiteral("http://127.0.0.1:%1").arg(closedPort);
        options.publishableKey = p.fx.server->publishableKey();
        options.clock = &p.fx.clock;
        supabase::SupabaseClient unreachable(options);
        const Json session = p.fx.client->auth().currentSession()->toJson(p.fx.clock.now());
        await(unreachable.auth().setSession(QString::fromStdString(session.dump())));
        // The transport is built on the address of the client above, which therefore has to stay
        // alive for the rest of the test.
        const auto cut = std::make_shared<const KavelinWorkspaceComposerTransport>(&unreachable, p.fx.clock);
        QTemporaryDir dir;
        QString id;
        {
            DurableScreen first(p, dir.path());
            KavelinMatureOutboxDraft draft = p.draft(conv.constData(), chan.constData(), QStringLiteral("pendant la coupure"));
            // Replaces the fixture's working transport for this draft alone. The transport is not
            // restored from disk, so the next screen sends the same message through the working
            // one.
            draft.transport = cut;
            id = first.outbox->enqueue(draft);
            // The wait also ends on a failed status. A wrong ending is then reported at once by
            // the check below instead of by a timeout.
            QVERIFY2(spinUntilOutbox([&]() {
                         return p.fx.clock.nextDueInMicros() == first.policy.retryDelayFor(1) ||
                                first.outbox->entry(id)->status == DeliveryStatus::failed;
                     }),
                     "the send neither waits for its retry nor fails");
            QCOMPARE(first.outbox->entry(id)->status, DeliveryStatus::queued);
            QCOMPARE(storedIn(dir.path()).size(), 1);
        }
        DurableScreen next(p, dir.path());
        QVERIFY(spinUntilOutbox([&]() { return next.outbox->unsentCount() == 0; }));
        // One row exactly, under the id given at enqueueing: the interrupted try and the later one
        // count as the same message.
        QCOMPARE(rowsOf(p.fx, conv.constData()), QStringList{id + QStringLiteral(" pendant la coupure")});
        QCOMPARE(next.outbox->entry(id)->status, DeliveryStatus::sent);
    }

    void aSendIsRetriedOnThePolicyUntilItEnds_data() {
        // "failures" is how many tries the backend refuses, with 99 meaning more than will ever be
        // made. "calls" is the number of tries expected for the first message alone.
        QTest::addColumn<QString>("conversation");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<int>("calls");
        QTest::newRow("502 once") << SendFixture::webchat << "webvisitor" << 502 << "BAD_GATEWAY" << 1 << true << 2;
        // Three refusals and the try that succeeds make 4 calls. In the next row the first try and
        // ten retries are all refused, which makes 11, and the message ends failed.
        QTest::newRow("503 three times") << SendFixture::webchat << "webvisitor" << 503 << "SERVICE_UNAVAILABLE" << 3 << true << 4;
        QTest::newRow("503 past the limit") << SendFixture::webchat << "webvisitor" << 503 << "SERVICE_UNAVAILABLE" << 99 << false << 11;
        // A 422 is a final refusal, so there is one call and no retry, on both roads.
        QTest::newRow("WhatsApp refused for good") << SendFixture::whatsapp << "whatsapp" << 422 << "WHATSAPP_WINDOW_EXPIRED" << 99 << false << 1;
        QTest::newRow("web chat refused for good") << SendFixture::webchat << "webvisitor" << 422 << "WHATSAPP_WINDOW_EXPIRED" << 99 << false << 1;
    }
    void aSendIsRetriedOnThePolicyUntilItEnds() {
        QFETCH(QString, conversation);
        QFETCH(QString, channel);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(int, failures);
        QFETCH(bool, sent);
        QFETCH(int, calls);
        const QByteArray conv = conversation.toLatin1();
        const QByteArray chan = channel.toLatin1();
        int answered = 0;
        QString firstId;
        standin::SendRpcsOptions options;
        options.script = [&](const QString &, const Json &request) {
            SendScript script;
            // Only the first message meets the outage.
            const QString id = json::string(request.value("client_message_id", request.value("p_message_id", Json())));
            // The first request to arrive belongs to the first message, as the second waits behind
            // it. That is how the script learns an id it could not know beforehand.
            if (firstId.isEmpty()) firstId = id;
            // The counter is touched only when the id matches, because && stops at the first false
            // operand. The second message's requests therefore do not use up any of the refusals.
            if (id == firstId && answered++ < failures) {
                script.kind = SendScript::Kind::reject;
                script.status = status;
                script.code = code;
            }
            return script;
        };
        SendPipelineFixture p(options);
        QTemporaryDir dir;
        DurableScreen screen(p, dir.path());
        const QString first = screen.outbox->enqueue(p.draft(conv.constData(), chan.constData(), QStringLiteral("premier")));
        const QString second = screen.outbox->enqueue(p.draft(conv.constData(), chan.constData(), QStringLiteral("second")));
        // Each wait is the policy's delay for that retry, on the screen's clock; the message
        // written after it waits behind it.
        for (qint64 retry = 1; retry < calls; ++retry) {
            QVERIFY2(spinUntilOutbox([&]() {
                         return screen.outbox->entry(first)->status == DeliveryStatus::queued &&
                                p.fx.clock.nextDueInMicros() == screen.policy.retryDelayFor(retry);
                     }),
                     qPrintable(QStringLiteral("retry %1").arg(retry)));
            // No row at all while the first message waits: the second must not overtake it in the
            // conversation.
            QCOMPARE(rowsOf(p.fx, conv.constData()), QStringList());
            // Advances by exactly the delay, so the retry falls due now and the next round can
            // look for the following delay.
            p.fx.clock.advance(screen.policy.retryDelayFor(retry));
        }
        QVERIFY(spinUntilOutbox([&]() { return screen.outbox->unsentCount() == 0; }));
        QCOMPARE(screen.outbox->entry(first)->status, sent ? DeliveryStatus::sent : DeliveryStatus::failed);
        if (!sent) QCOMPARE(screen.outbox->entry(first)->failureLabel, QStringLiteral("Échec de l'envoi"));
        // The second message goes out whether the first was sent or failed for good. A refused
        // message must not block its conversation.
        QCOMPARE(screen.outbox->entry(second)->status, DeliveryStatus::sent);
        QStringList expected;
        if (sent) expected.append(first + QStringLiteral(" premier"));
        expected.append(second + QStringLiteral(" second"));
        QCOMPARE(rowsOf(p.fx, conv.constData()), expected);
        // The extra call is the second message's own. For the row past the limit this makes 11 + 1
        // = 12.
        QCOMPARE(roadCallsFor(p.fx, channel), calls + 1);
        // Ended either way: nothing is kept to be sent again; a refused message stays on disk,
        // marked failed, and the next screen shows it failed again without sending it.
        const QList<KavelinMatureOutboxStore::Stored> kept = storedIn(dir.path());
        QCOMPARE(kept.size(), sent ? 0 : 1);
        if (sent) return;
        QCOMPARE(kept.first().clientMessageId, first);
        QVERIFY(kept.first().failed);
        // Ends the outbox before another opens the same folder. The rest of the screen stays, and
        // its policy is still used below.
        screen.outbox.reset();
        DurableScreen next(p, dir.path());
        QCOMPARE(next.outbox->entries().size(), 1);
        QCOMPARE(next.outbox->entry(first)->status, DeliveryStatus::failed);
        QCOMPARE(next.outbox->entry(first)->failureLabel, QStringLiteral("Échec de l'envoi"));
        QCOMPARE(next.outbox->entry(first)->draft.text, QStringLiteral("premier"));
        QCOMPARE(next.outbox->unsentCount(), 0);
        // A failed message is kept for display but does not occupy its conversation, so new
        // messages can be sent there.
        QVERIFY(!next.outbox->isChainBusy(QString::fromLatin1(SendFixture::workspace), conversation));
        // Gives a retry scheduled by mistake the time to fall due. The unchanged number of calls
        // below then proves that there was none.
        p.fx.clock.advance(screen.policy.retryDelayFor(1));
        QVERIFY(spinUntilOutbox([&]() { return !next.outbox->isChainBusy(QString::fromLatin1(SendFixture::workspace), conversation); }));
        QCOMPARE(roadCallsFor(p.fx, channel), calls + 1);
        QCOMPARE(storedIn(dir.path()).size(), 1);
    }

    // The retry limit counts the tries of every start: a message taken up after a restart goes on
    // from the tries it already spent, not from none, and ends failed at the same limit.
    void theRetryCountSurvivesARestart_data() {
        QTest::addColumn<int>("before"); // tries failed before the window closes; -1: the limit
        QTest::newRow("after one failed try") << 1;
        QTest::newRow("after five") << 5;
        QTest::newRow("at the limit") << -1;
    }
    void theRetryCountSurvivesARestart() {
        QFETCH(int, before);
        standin::SendRpcsOptions options;
        options.script = [](const QString &, const Json &) {
            SendScript script;
            script.kind = SendScript::Kind::reject;
            script.status = 503;
            script.code = QStringLiteral("SERVICE_UNAVAILABLE");
            return script;
        };
        SendPipelineFixture p(options);
        QTemporaryDir dir;
        QString id;
        int limit = 0;
        {
            DurableScreen first(p, dir.path());
            // The limit is read from the policy, so the test follows it if it changes; -1 in the
            // table is replaced by it on the next line.
            limit = first.policy.maxAutoRetries();
            if (before < 0) before = limit;
            id = first.outbox->enqueue(p.draft(SendFixture::webchat, "webvisitor", QStringLiteral("après coupure")));
            // The loop has no end condition because it must stop in the middle of a round: after
            // failure number "before", with its wait started and the clock not yet moved.
            for (int retry = 1;; ++retry) {
                QVERIFY(spinUntilOutbox([&]() {
                    return first.outbox->entry(id)->status == DeliveryStatus::queued &&
                           p.fx.clock.nextDueInMicros() == first.policy.retryDelayFor(retry);
                }));
                if (retry == before) break;
                p.fx.clock.advance(first.policy.retryDelayFor(retry));
            }
            // The count has to be on disk already while the message waits, since the window may
            // close at any moment of that wait.
            QCOMPARE(storedIn(dir.path()).at(0).failedAttempts, before);
            // The window closes while the message waits for its next try; that wait ends unanswered.
            first.outbox.reset();
            p.fx.clock.advance(first.policy.retryDelayFor(before));
            QVERIFY(spinUntilOutbox([&]() {
                // The address of a local variable serves as the identity of a holder other than a
                // screen. The claim succeeds once the closed screen has let go, and is given back
                // at once so that the next screen can take the message.
                if (!KavelinMatureOutboxStore::claim(id, &limit)) return false; // the closed screen still holds it
                KavelinMatureOutboxStore::release(id, &limit);
                return true;
            }));
        }
        // The wait that ran out after closing made no call, otherwise the total would be one
        // higher.
        QCOMPARE(roadCallsFor(p.fx, QStringLiteral("webvisitor")), before);
        DurableScreen next(p, dir.path());
        // The count goes on where it stopped. With a limit of 10 and 5 failures before, the new
        // screen's first try is the sixth, so the first delay to look for is that of retry 6.
        // Started at the limit, the loop does not run at all.
        for (int retry = before + 1; retry <= limit; ++retry) {
            QVERIFY2(spinUntilOutbox([&]() {
                         return next.outbox->entry(id)->status == DeliveryStatus::queued &&
                                p.fx.clock.nextDueInMicros() == next.policy.retryDelayFor(retry);
                     }),
                     qPrintable(QStringLiteral("retry %1").arg(retry)));
            p.fx.clock.advance(next.policy.retryDelayFor(retry));
        }
        QVERIFY(spinUntilOutbox([&]() { return next.outbox->unsentCount() == 0; }));
        QCOMPARE(next.outbox->entry(id)->status, DeliveryStatus::failed);
        // The first try and all the retries, over both screens together. A count restarted from
        // zero would give more.
        QCOMPARE(roadCallsFor(p.fx, QStringLiteral("webvisitor")), limit + 1);
        // Kept for its failure box, never sent again.
        QCOMPARE(storedIn(dir.path()).size(), 1);
        QVERIFY(storedIn(dir.path()).first().failed);
    }

    void anotherUsersMessagesStayForThatUser() {
        SendPipelineFixture p;
        QTemporaryDir dir;
        {
            DurableScreen screen(p, dir.path());
            // The entry is written straight to the store under another user id, because the
            // screen's own enqueue would record the signed-in user.
            KavelinMatureOutboxEntry foreign;
            foreign.clientMessageId = QStringLiteral("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
            foreign.draft = p.draft(SendFixture::whatsapp, "whatsapp", QStringLiteral("d’un collègue"));
            foreign.actor.userId = QStringLiteral("someone-else");
            KavelinMatureOutboxStore store(screen.repository.store(), dir.filePath(QStringLiteral("files")));
            QVERIFY(store.save(foreign));
        }
        DurableScreen next(p, dir.path());
        // The message is neither listed nor sent for this user, and the next check shows that it
        // is not deleted either: it waits for its owner.
        QCOMPARE(next.outbox->entries().size(), 0);
        QCOMPARE(storedIn(dir.path()).size(), 1);
        QCOMPARE(p.fx.messages().size(), size_t(0));
    }

    // Closing the window while messages are unsent asks first, with their number; "Rester" keeps
    // the window, "Fermer quand même" closes it. With nothing unsent it closes at once.
    void closingWithUnsentMessagesAsksFirst_data() {
        QTest::addColumn<int>("unsent");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("nothing unsent") << 0 << false << QString();
        // The sentence agrees in number throughout, verbs and pronouns included, so the singular
        // and the plural are both spelled out in full.
        QTest::newRow("one, the agent stays") << 1 << false
                                             << "1 message n’est pas encore envoyé. Il reste enregistré sur cet appareil et "
                                                "partira à la prochaine ouverture de Kavelin.";
        QTest::newRow("three, the agent closes") << 3 << true
                                                << "3 messages ne sont pas encore envoyés. Ils restent enregistrés sur cet "
                                                   "appareil et partiront à la prochaine ouverture de Kavelin.";
    }
    void closingWithUnsentMessagesAsksFirst() {
        QFETCH(int, unsent);
        QFETCH(bool, answer);
        QFETCH(QString, sentence);
        QWidget window;
        auto *page = new QWidget(&window);
        QList<int> asked;
        // The guard receives the number of unsent messages as a function and the question as a
        // coroutine. The test thus answers in place of the dialog and records the number it was
        // asked with.
        new KavelinMatureUnsentCloseGuard(page, [&unsent]() { return unsent; },
                                          [&](QWidget *, int count) -> Task<bool> {
                                              asked.append(count);
                                              co_return answer;
                                          });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.close();
        // Stops at either outcome, the window closed or the question asked, so the case with
        // nothing unsent does not wait for a question that never comes.
        QVERIFY(spinUntilOutbox([&]() { return !window.isVisible() || asked.size() == 1; }));
        if (unsent == 0) {
            QVERIFY(asked.isEmpty());
            QVERIFY(!window.isVisible());
            return;
        }
        QCOMPARE(asked, QList<int>{unsent});
        QCOMPARE(KavelinMatureUnsentCloseContent::sentence(unsent), sentence);
        // The answer arrives asynchronously, so the window may still be visible for a moment after
        // an agreement to close. For a refusal the condition already holds.
        QVERIFY(spinUntilOutbox([&]() { return window.isVisible() != answer; }));
        QCOMPARE(window.isVisible(), !answer);
    }

    void theUnsentQuestionRendersInEveryLook() {
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../durable-send-renders");
        QDir().mkpath(dir);
        // The question is drawn once in each of three themes, and each picture is saved under the
        // name of its theme.
        for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            auto *page = new QWidget;
            auto *layout = new QVBoxLayout(page);
            auto *content = new KavelinMatureUnsentCloseContent(2);
            auto *surface = new kavelin::widgets::QzPopupSurface(content);
            surface->setMaxWidth(440);
            layout->addWidget(surface, 0, Qt::AlignCenter);
            // A failing QVERIFY inside the callback returns from the callback alone. The flag is
            // set after the checks, so it stays false if one fails or if the callback never runs,
            // and the test sees it.
            bool read = false;
            QVERIFY(offscreen_render::renderToPng(page, QSize(520, 300), mode,
                                                  dir + QStringLiteral("/unsent-close-%1.png").arg(kavelinThemeModeName(mode)),
                                                  [&](QWidget *) {
                                                      QVERIFY(content->sentenceLabel()->isVisible());
                                                      QVERIFY(content->stayButton()->isVisible());
                                                      QVERIFY(content->closeButton()->isVisible());
                                                      read = true;
                                                  }));
            QVERIFY(read);
        }
    }

private:
    // WhatsApp messages go through the "wa-send" function and other channels through a database
    // call, so the tries have to be counted in different places. The count covers the fixture's
    // whole life, over all screens.
    static int roadCallsFor(const SendFixture &fx, const QString &channel) {
        if (channel == QLatin1String("whatsapp")) return fx.callsTo(QStringLiteral("wa-send"));
        return fx.rpcCalls(QStringLiteral("kavelin_workspace_message_send_v1"));
    }
};

KAVELIN_TEST(DurableSendTest)
#include "durable_send_test.moc"
