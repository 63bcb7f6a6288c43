/*
 * Takes outbox entries through whole send attempts and checks both ends: the status and error the
 * outbox stored, and the calls and rows the server saw. A case scripts the server's answers, the
 * store's failures or the queue's policy, adds an entry, sends it and compares. Cases with a _data
 * method run once per row, with a fresh fixture each time. Several meet the same entry again
 * afterwards, because a retry must not put a second message into the conversation.
 */
#include "support/test_registry.h"

#include "send_attempt_fixture.h"

#include "outbox/outbox_queue_service.h"
#include "outbox_worker/outbox_worker_result_commit.h"
#include "standin/rpc/chat_rpcs.h"

#include <QTest>

namespace {

constexpr const char *kDirect = "3f6b2a10-7c4d-4e8f-a9b1-0c2d3e4f0011";
// Has no row on the server: it appears in a guard's refusal, as the conversation to be answered
// first.
constexpr const char *kBlocker = "3f6b2a10-7c4d-4e8f-a9b1-0c2d3e4f0012";
// The agent who holds the conversation in the assignment cases; the session's own agent is a-1.
constexpr const char *kColleague = "a-2";

void addDirectConversation(SendAttemptFixture &fx) {
    fx.server->insertRow(QStringLiteral("conversations"),
                         Json{{"id", kDirect}, {"workspace_id", SendFixture::workspace}, {"channel", "members"}, {"kind", "direct"}},
                         QStringLiteral("chat"));
}

void addColleague(SendAttemptFixture &fx) {
    fx.server->insertRow(QStringLiteral("agents"),
                         Json{{"id", kColleague}, {"user_id", "someone-else"}, {"workspace_id", SendFixture::workspace},
                              {"display_name", "Collègue"}, {"active", true}},
                         QStringLiteral("chat"));
}

// Counts rows the server keeps, not requests, so it tells what the handling call left behind.
int beganHandling(const SendAttemptFixture &fx) {
    return int(fx.server->tableRows(QStringLiteral("support_handling_begun"), QStringLiteral("chat")).size());
}

// One attempt; when it sleeps on the client's clock (the sender re-asking an unsettled reply
// after 1 s and 3 s) with nothing due sooner, time moves to that wake-up. A request in flight
// has only its longer bound pending, so time does not move under it.
void sendThroughReasks(SendAttemptFixture &fx, const OutboxEntry &entry) {
    auto running = fx.start(SendAttemptFixture::voidTaskAsValue(fx.attempts->sendEntry(entry)));
    // The twenty steps bound an attempt that would keep going back to sleep. With sleeps of 1 s
    // and then 3 s, two steps move the clock by 4 s in all and the third finds the attempt done.
    for (int step = 0; step < 20 && !running->done; ++step) {
        spinUntilOutbox([&] {
            const std::optional<qint64> next = fx.clock.nextDueInMicros();
            // A wait due later than 3 s is left alone: it may be the bound on a request in flight,
            // and moving the clock to it would cut that request off.
            return running->done || (next && *next <= seconds(3));
        });
        if (!running->done && fx.clock.nextDueInMicros()) fx.clock.advance(*fx.clock.nextDueInMicros());
    }
    spinUntilOutbox([&] { return running->done; });
    if (!running->done) throw std::runtime_error("the attempt did not end");
    if (running->error) std::rethrow_exception(running->error);
}

// A converter that writes something other than OGG/Opus to its output.
class WavWritingRunner final : public VoiceConverterRunner {
public:
    Task<bool> run(QStringList arguments) override {
        // The output path is taken to be the last argument.
        QFile out(arguments.last());
        if (!out.open(QIODevice::WriteOnly)) co_return false;
        out.write(QByteArray("RIFF") + QByteArray(4000, 'w'));
        // Reports success, so the note can be refused for what was written and not for the
        // runner's result.
        co_return true;
    }
};

Task<int> voidTaskAsValueForPipeline(Task<void> task) {
    co_await std::move(task);
    co_return 0;
}

} // namespace

// One send attempt from `queued` to its end, per road and outcome, against the stand-in.
class SendPipelineTest final : public QObject {
    Q_OBJECT
private slots:
    // Member conversations: the native RPC; every failure was after the request may have left.
    void theMemberRoad_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("rows");
        // The status counts for the `chosen` kind; the 0 in the other rows is a filler.
        QTest::newRow("accepted") << int(standin::OutboxSendScript::Kind::answer) << 0 << "sent" << 1;
        // 503 and 400 take the same path through the script and differ in what follows: the first
        // is a passing fault and goes back to the queue, the second is final.
        QTest::newRow("server error, queued again") << int(standin::OutboxSendScript::Kind::chosen) << 503 << "queued" << 0;
        QTest::newRow("refused for good") << int(standin::OutboxSendScript::Kind::chosen) << 400 << "failed" << 0;
        QTest::newRow("connection lost") << int(standin::OutboxSendScript::Kind::dropRequest) << 0 << "queued" << 0;
    }
    void theMemberRoad() {
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(QString, expected);
        QFETCH(int, rows);
        standin::ChatOutboxRpcsOptions options;
        options.script = [kind, status](const QString &, const Json &) {
            standin::OutboxSendScript script;
            script.kind = standin::OutboxSendScript::Kind(kind);
            // 503 gives XX000, the code Postgres uses for an internal error, and 400 gives P0001,
            // the code of an exception raised by a function.
            script.response = standin::Response::postgrestError(status, status >= 500 ? QStringLiteral("XX000") : QStringLiteral("P0001"),
                                                                QStringLiteral("refused"));
            return script;
        };
        SendAttemptFixture fx({}, std::move(options));
        addDirectConversation(fx);
        const OutboxEntry entry = fx.add(QString::fromLatin1(kDirect), QStringLiteral("members"));
        fx.send(entry);
        const OutboxMessage &m = fx.stored(entry.message.localId);
        QVERIFY2(outboxStatusName(m.status) == expected, qPrintable(m.lastError.value_or(QStringLiteral("-"))));
        // The server's side of the outcome: one row when sent, and none for a refusal or a request
        // that was dropped before it was handled.
        QCOMPARE(fx.rowsWithClientId(entry.message.localId), rows);
        if (expected == QLatin1String("sent")) QVERIFY(m.serverMessageId && !m.serverMessageId->isEmpty());
        if (expected == QLatin1String("queued")) {
            // The first failure counts as retry 1 and must put the due time after now, or the
            // entry would be due again at once.
            QCOMPARE(m.retryCount, qint64(1));
            QVERIFY(m.nextRetryAtMs > fx.clock.now().millis());
        }
        if (expected == QLatin1String("failed")) QCOMPARE(*m.lastErrorLabel, QStringLiteral("Envoi impossible pour le moment. Reessayez."));
        if (kind == int(standin::OutboxSendScript::Kind::dropRequest))
            QCOMPARE(*m.lastErrorLabel, QStringLiteral("Connexion indisponible - renvoi automatique."));
        QCOMPARE(beganHandling(fx), 0); // a direct conversation is not a support one
    }

    // WhatsApp: held before the call, then sent, held for its receipt or refused.
    void theWhatsappRoad_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("status");
        using K = standin::SendScript::Kind;
        QTest::newRow("accepted") << int(K::accept) << "sent" << "" << 422;
        QTest::newRow("rejected") << int(K::reject) << "providerRejected" << "WHATSAPP_WINDOW_EXPIRED" << 422;
        // Whatever may have reached the provider stays held for its receipt, never resent.
        QTest::newRow("still synchronising") << int(K::acceptPending) << "awaitingReceipt" << "" << 422;
        // The same kind as the rejected row, with another status. 422 is the provider's refusal
        // and settles the entry; 503 leaves open whether the message went out, so the hold stays.
        QTest::newRow("a server error after the call") << int(K::reject) << "awaitingReceipt" << "" << 503;
        QTest::newRow("ok false with 200") << int(K::okFalse) << "awaitingReceipt" << "" << 200;
        // The attempt ends with the provider's acceptance, so a failure reported later does not
        // change the status seen here.
        QTest::newRow("failed by the provider later") << int(K::failLater) << "sent" << "" << 422;
    }
    void theWhatsappRoad() {
        QFETCH(int, kind);
        QFETCH(QString, expected);
        QFETCH(QString, code);
        QFETCH(int, status);
        standin::SendRpcsOptions options;
        options.script = [kind, status](const QString &, const Json &request) {
            standin::SendScript script;
            // A recovery question is answered with what is known.
            script.kind = request.value("recovery_only", Json(false)) == Json(true) ? standin::SendScript::Kind::accept
                                                                                    : standin::SendScript::Kind(kind);
            script.status = status;
            return script;
        };
        SendAttemptFixture fx(std::move(options));
        // The provider must find the hold already stored when it hears of the send.
        QStringList statusSeen;
        QObject::connect(fx.server.get(), &standin::StandinServer::requestReceived, [&](const standin::Request &request) {
            // The claim and handling calls come before the hold is written; without this filter
            // the first status recorded would be theirs.
            if (!request.path.endsWith(QLatin1String("/functions/v1/wa-send"))) return;
            // Opening the folder a second time reads what is on disk and not what the service has
            // in memory. A hold kept only in memory would be lost if the process died during the
            // call.
            const QString folder = QDir(fx.dir.path()).filePath(QString::fromLatin1(ChatOutboxService::storeFolderName));
            std::shared_ptr<BoxStore> disk = SqliteBoxStore(QStringLiteral(":memory:")).openDurableIn(folder);
            const std::optional<Json> row = disk->open(QString::fromLatin1(OutboxRepository::messagesBox))->get(statusSeenKey);
            statusSeen.append(row ? QString::fromStdString(row->value("status", Json("")).get<std::string>()) : QString());
        });
        const OutboxEntry entry = fx.add(QString::fromLatin1(SendFixture::whatsapp), QStringLiteral("whatsapp"));
        // The local id exists once add() has returned, and the handler needs it by the first
        // wa-send request, so it is set between the two.
        statusSeenKey = entry.message.localId;
        // A plain send() would not end here for an unsettled reply: the attempt sleeps on the fake
        // clock before it asks again, and send() does not move that clock.
        sendThroughReasks(fx, entry);
        QVERIFY(!statusSeen.isEmpty());
        // The first call is the one that matters: re-asks reach the same function, after the hold
        // has been stored in any case.
        QCOMPARE(statusSeen.first(), QStringLiteral("awaitingReceipt"));
        const OutboxMessage &m = fx.stored(entry.message.localId);
        if (expected == QLatin1String("answer lost")) QVERIFY(preventsProviderRetry(m.status));
        else if (kind != int(standin::SendScript::Kind::loseAnswer)) QCOMPARE(outboxStatusName(m.status), expected);
        if (!code.isEmpty()) QCOMPARE(m.lastError.value_or(QString()), code);
        if (expected == QLatin1String("sent")) {
            const Json row = fx.messages().front();
            // The entry must carry the id of the row the server wrote, not an id of its own.
            QCOMPARE(*m.serverMessageId, QString::fromStdString(row["id"].get<std::string>()));
        }
        // At most one and not exactly one, since a rejected message need not leave a row.
        QVERIFY(fx.rowsWithClientId(entry.message.localId) <= 1);
        QCOMPARE(beganHandling(fx), 1); // an unassigned WhatsApp conversation: claimed, then handled
        // A held entry met again is only reconciled: no second call without recovery_only.
        const int calls = fx.callsTo(QStringLiteral("wa-send"));
        fx.send(fx.repository().findByLocalId(entry.message.localId));
        // Re-asks carry recovery_only and are left out of this count. However many there were,
        // over both attempts there must be one call that could make the provider send.
        int plain = 0;
        for (const auto &request : fx.server->requestsTo(QStringLiteral("/functions/v1/wa-send")))
            if (request.json().value_or(Json::object()).value("recovery_only", Json(false)) != Json(true)) ++plain;
        QCOMPARE(plain, 1);
        QVERIFY(fx.callsTo(QStringLiteral("wa-send")) >= calls);
    }

    // The client's clock moves on while a member send is at the stand-in, which stored the row
    // but never answers: the attempt ends on its bound as a retry, and the retry meets the
    // stored row instead of writing a second one.
    void theClockMovesOnWhileTheMemberSendIsOut() {
        standin::ChatOutboxRpcsOptions options;
        int calls = 0;
        options.script = [&calls](const QString &, const Json &) {
            standin::OutboxSendScript script;
            // Only the first call loses its answer. A second one would be answered normally and
            // would show in `calls`.
            if (++calls == 1) script.kind = standin::OutboxSendScript::Kind::commitLoseAnswer;
            return script;
        };
        SendAttemptFixture fx({}, std::move(options));
        addDirectConversation(fx);
        const OutboxEntry entry = fx.add(QString::fromLatin1(kDirect), QStringLiteral("members"));
        // Started and not run to its end, because the case has to act while the attempt waits for
        // its answer.
        auto running = fx.start(voidTaskAsValueForPipeline(fx.attempts->sendEntry(entry)));
        // Both must hold before the clock moves: with the row not yet stored, this would test a
        // lost request and not a lost answer.
        QVERIFY(spinUntilOutbox([&] { return calls == 1 && fx.rowsWithClientId(entry.message.localId) == 1; }));
        QVERIFY(!running->done);
        fx.clock.advance(seconds(30)); // past the call's bound, the row stored and unanswered
        QVERIFY(spinUntilOutbox([&] { return running->done; }));
        const OutboxMessage &cut = fx.stored(entry.message.localId);
        // A member send goes back to the queue even though it may have been stored. That is sound
        // because the next attempt finds the row by the entry's local id before it sends.
        QVERIFY2(cut.status == OutboxMessageStatus::queued, qPrintable(outboxStatusName(cut.status)));
        QCOMPARE(fx.rowsWithClientId(entry.message.localId), 1);
        // The due time is in milliseconds and the clock advances in microseconds. The extra
        // millisecond puts now just past the due time: 2000 ms to go would advance the clock by
        // 2,001,000.
        fx.clock.advance((cut.nextRetryAtMs - fx.clock.now().millis() + 1) * 1000);
        fx.send(fx.repository().findByLocalId(entry.message.localId));
        QCOMPARE(outboxStatusName(fx.stored(entry.message.localId).status), QStringLiteral("sent"));
        QCOMPARE(fx.rowsWithClientId(entry.message.localId), 1);
        QCOMPARE(calls, 1); // settled from its row: no second send
    }

    void theMessengerRoad_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("accepted") << int(standin::SendScript::Kind::accept) << "sent";
        QTest::newRow("rejected") << int(standin::SendScript::Kind::reject) << "providerRejected";
    }
    void theMessengerRoad() {
        QFETCH(int, kind);
        QFETCH(QString, expected);
        standin::SendRpcsOptions options;
        options.script = [kind](const QString &, const Json &) {
            standin::SendScript script;
            script.kind = standin::SendScript::Kind(kind);
            script.code = QStringLiteral("MESSENGER_RECIPIENT_UNAVAILABLE");
            return script;
        };
        SendAttemptFixture fx(std::move(options));
        const OutboxEntry entry = fx.add(QString::fromLatin1(SendFixture::messenger), QStringLiteral("messenger"));
        // send() is enough on this road: the attempt ends without sleeping on the clock, whether
        // the message is accepted or rejected.
        fx.send(entry);
        QCOMPARE(outboxStatusName(fx.stored(entry.message.localId).status), expected);
        QCOMPARE(beganHandling(fx), 0); // no assignment or handling call for Messenger
    }

    // The preflight: claim an unassigned conversation, refuse a colleague's, let the owner pass.
    void thePreflight_data() {
        QTest::addColumn<QString>("holder");
        QTest::addColumn<QString>("agentRole");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("lastError");
        QTest::newRow("unassigned: claimed and sent") << "" << "" << "sent" << "";
        QTest::newRow("mine: sent") << "a-1" << "" << "sent" << "";
        // The entry waits in the queue, and the holder's id is kept in the error after the guard's
        // code.
        QTest::newRow("a colleague's: assignment retry") << kColleague << "" << "queued" << "ALREADY_ASSIGNED:a-2";
        // The owner passes the preflight without a claim, so here the refusal comes from the send
        // call and ends the entry as rejected by the provider, not as an assignment retry.
        QTest::newRow("owner over a colleague's: the server refuses the reply")
            << kColleague << "owner" << "providerRejected" << "REPLY_REQUIRES_ASSIGNMENT";
    }
    void thePreflight() {
        QFETCH(QString, holder);
        QFETCH(QString, agentRole);
        QFETCH(QString, expected);
        QFETCH(QString, lastError);
        SendAttemptFixture fx;
        addColleague(fx);
        // An empty holder leaves the conversation as the fixture made it, unassigned, which is
        // what leads to a claim.
        if (!holder.isEmpty()) fx.setConversation(SendFixture::whatsapp, Json{{"assigned_agent_id", holder}});
        if (!agentRole.isEmpty())
            fx.server->updateRows(QStringLiteral("agents"), [](const Json &row) { return row.value("id", Json("")) == Json("a-1"); },
                                  Json{{"role", agentRole}}, QStringLiteral("chat"));
        const OutboxEntry entry = fx.add(QString::fromLatin1(SendFixture::whatsapp), QStringLiteral("whatsapp"));
        fx.send(entry);
        const OutboxMessage &m = fx.stored(entry.message.localId);
        QCOMPARE(outboxStatusName(m.status), expected);
        if (!lastError.isEmpty()) QVERIFY2(m.lastError.value_or(QString()).contains(lastError), qPrintable(m.lastError.value_or(QString())));
        // Unassigned means exactly one claim and one handling record. A missing claim would let
        // two agents answer the same conversation.
        if (holder.isEmpty()) {
            QCOMPARE(fx.rpcCalls(QStringLiteral("support_claim_conversation_v5")), 1);
            QCOMPARE(beganHandling(fx), 1);
        }
        // No claim, yet handling has begun: the owner got through the preflight, and the refusal
        // came after it.
        if (agentRole == QLatin1String("owner")) {
            QCOMPARE(fx.rpcCalls(QStringLiteral("support_claim_conversation_v5")), 0);
            QCOMPARE(beganHandling(fx), 1);
        }
        // For an agent without the owner's role the preflight ends the attempt, so the provider
        // hears nothing.
        if (holder == QLatin1String(kColleague) && agentRole.isEmpty()) QCOMPARE(fx.callsTo(QStringLiteral("wa-send")), 0);
    }

    // The backend's guard codes: the entry fails, the conversation stays unread, and for the
    // older-pending guards the agent is led to the oldest pending conversation.
    void aGuardRefusalFailsHoldsAndLeads_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("dialog");
        QTest::newRow("older pending first") << "OLDER_PENDING_CONVERSATION_FIRST" << true;
        // The stored error is expected in upper case whatever case the backend used, so the code
        // must be matched without regard to case.
        QTest::newRow("older pending, lower case") << "older_pending_conversation_first" << true;
        QTest::newRow("off shift") << "AGENT_OFF_SHIFT" << false;
    }
    void aGuardRefusalFailsHoldsAndLeads() {
        QFETCH(QString, code);
        QFETCH(bool, dialog);
        standin::OutboxSendRpcsOptions options;
        options.script = [code, dialog](const QString &rpc, const QString &) -> std::optional<standin::Response> {
            // nullopt leaves the other assignment calls, such as the claim, to the server's own
            // answer.
            if (rpc != QLatin1String("support_begin_handling_v5")) return std::nullopt;
            // The code comes with text after it, so it has to be picked out of the message and not
            // compared with the whole. The blocker's id goes along in the rows that expect a
            // dialog.
            return standin::Response::postgrestError(409, QStringLiteral("P0001"), code + QStringLiteral(" (refused)"),
                                                     dialog ? QString::fromLatin1(kBlocker) : QString());
        };
        SendAttemptFixture fx({}, {}, std::move(options));
        const OutboxEntry entry = fx.add(QString::fromLatin1(SendFixture::whatsapp), QStringLiteral("whatsapp"));
        fx.send(entry);
        const OutboxMessage &m = fx.stored(entry.message.localId);
        QCOMPARE(m.status, OutboxMessageStatus::failed);
        // A prefix, because the older-pending guards add the blocker after a colon; the exact form
        // is compared below for those rows.
        QVERIFY(m.lastError->startsWith(code.toUpper()));
        QCOMPARE(fx.callsTo(QStringLiteral("wa-send")), 0);
        // Two things keep the conversation unread: the hold kept on this side, and the request to
        // mark it unread, which the fixture records.
        QVERIFY(fx.holds->isHeldSync(QString::fromLatin1(SendFixture::whatsapp)));
        QVERIFY(fx.markedUnread.contains(QString::fromLatin1(SendFixture::whatsapp)));
        QCOMPARE(fx.dialogs.size(), dialog ? 1 : 0);
        if (dialog) {
            QCOMPARE(fx.dialogs.first().blocker.value_or(QString()), QString::fromLatin1(kBlocker));
            QCOMPARE(*m.lastError, code.toUpper() + QStringLiteral(":") + QString::fromLatin1(kBlocker));
        } else {
            QVERIFY(!m.lastErrorLabel);
        }
        // The hold is stored: another process reads it back.
        OutboxUnreadHoldService::Dependencies again;
        // The second service shares nothing with the first but the preferences, so a hold it
        // reports must have been written there.
        again.preferences = [&fx] { return &fx.preferences; };
        OutboxUnreadHoldService reread(std::move(again));
        fx.run(reread.init());
        QVERIFY(reread.isHeldSync(QString::fromLatin1(SendFixture::whatsapp)));
    }

    void withoutASessionTheSendNeedsAuth() {
        SendAttemptFixture fx;
        const OutboxEntry entry = fx.add(QString::fromLatin1(SendFixture::whatsapp), QStringLiteral("whatsapp"));
        // Signed out after the entry is stored, as when a session ends with a message still
        // waiting.
        fx.run(fx.client->auth().signOut());
        fx.send(entry);
        const OutboxMessage &m = fx.stored(entry.message.localId);
        // A missing session fails the entry at once and does not queue a retry.
        QCOMPARE(m.status, OutboxMessageStatus::failed);
        QCOMPARE(*m.lastError, QStringLiteral("AUTH_REQUIRED"));
        QCOMPARE(fx.callsTo(QStringLiteral("wa-send")), 0);
    }

    // A message that is not text and has nothing to send fails; an equivalent send under way
    // suppresses the second; a sent entry is never failed by a late failure.
    void theAttemptsEndsThatWriteNothingToTheProvider() {
        SendAttemptFixture fx;
        // The type says image but no attachment is added. The body text that add() fills in must
        // not make it sendable.
        const OutboxEntry image = fx.add(QString::fromLatin1(SendFixture::whatsapp), QStringLiteral("whatsapp"),
                                         [](OutboxEntry &e) { e.message.type = QStringLiteral("image"); });
        fx.send(image);
        QCOMPARE(fx.stored(image.message.localId).status, OutboxMessageStatus::failed);
        QCOMPARE(*fx.stored(image.message.localId).lastErrorLabel, QStringLiteral("Fichier non pret pour l'envoi. Reessayez."));

        const OutboxEntry first = fx.add(QString::fromLatin1(SendFixture::whatsapp), QStringLiteral("whatsapp"),
                                         [](OutboxEntry &e) { e.message.bodyText = QStringLiteral("Même texte"); });
        const OutboxEntry second = fx.add(QString::fromLatin1(SendFixture::whatsapp), QStringLiteral("whatsapp"),
                                          [](OutboxEntry &e) { e.message.bodyText = QStringLiteral("Même texte"); });
        // An empty result means the claim was free and `first` now has it. That stands for a send
        // under way without running one, so `second`, with the same text in the same conversation,
        // meets a taken claim.
        QVERIFY(!fx.attempts->worker().support().claimEquivalentSend(first));
        fx.send(second);
        QCOMPARE(*fx.stored(second.message.localId).lastError, QStringLiteral("DUPLICATE_DRAFT_SUPPRESSED"));
        QCOMPARE(*fx.stored(second.message.localId).lastErrorLabel, QStringLiteral("Message deja pris en charge."));
        // Gives back the claim taken by hand, so the real attempt below starts with none standing.
        fx.attempts->worker().support().releaseEquivalentSend(first);

        fx.send(first);
        QCOMPARE(fx.stored(first.message.localId).status, OutboxMessageStatus::sent);
        OutboxWorkerResultCommit late(fx.attempts->worker().support());
        // `first` is the copy taken before the send, so the status in it is out of date. Both
        // commits must go by the stored entry, which is already sent, and leave it alone.
        late.commitFailed({}, QStringLiteral("HTTP_500"), first.message, QStringLiteral("late"));
        late.commitDuplicateSuppressed({}, second.message.localId, first.message);
        QCOMPARE(fx.stored(first.message.localId).status, OutboxMessageStatus::sent);
    }

    // A cancel before the attempt's first check point stops it without a write after `sending`.
    void aCancelledAttemptStopsWithoutWriting() {
        SendAttemptFixture fx;
        const OutboxEntry entry = fx.add(QString::fromLatin1(SendFixture::whatsapp), QStringLiteral("whatsapp"));
        OutboxQueueRetryPolicy &policy = fx.service->queue().policy();
        QObject::connect(fx.server.get(), &standin::StandinServer::requestReceived, [&](const standin::Request &request) {
            // Set when the handling request arrives, so the attempt is in the middle of its
            // preflight and finds the cancel once the answer is back.
            if (request.path.contains(QLatin1String("support_begin_handling_v5"))) policy.markSendCancelled(entry.message.localId);
        });
        fx.send(entry);
        QCOMPARE(fx.callsTo(QStringLiteral("wa-send")), 0);
        // A stopped attempt leaves the status as it last wrote it: it neither queues the entry
        // again nor fails it.
        QCOMPARE(fx.stored(entry.message.localId).status, OutboxMessageStatus::sending);
    }

    // A thrown error is told apart by when it came. Up to and including the call nothing can
    // have reached the provider: the entry is retried without asking the backend first. Once
    // the provider answered, the hold on disk keeps the entry from ever being sent again, and
    // the backend is asked whether the message arrived.
    void aThrownErrorBeforeOrAfterTheCall_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("expected");
        // The number of provider calls, and of rows as well: the case compares both with it.
        QTest::addColumn<int>("calls");
        QTest::addColumn<bool>("reconciled");
        QTest::newRow("thrown by the preflight, before the hold") << "preflight" << "queued" << 0 << false;
        // A store that cannot write is no passing fault: the agent sees it failed and may retry.
        QTest::newRow("the hold's write fails: the provider is not called") << "hold write" << "failed" << 0 << false;
        QTest::newRow("the commit's write fails after the answer: settled from its row") << "commit write" << "sent" << 1 << true;
    }
    void aThrownErrorBeforeOrAfterTheCall() {
        QFETCH(QString, where);
        QFETCH(QString, expected);
        QFETCH(int, calls);
        QFETCH(bool, reconciled);
        standin::OutboxSendRpcsOptions assignment;
        int refusals = 0;
        if (where == QLatin1String("preflight"))
            assignment.script = [&refusals](const QString &rpc, const QString &) -> std::optional<standin::Response> {
                // The first handling call gets the 503 and later ones pass, because the counter is
                // compared before it is raised. The entry can then be sent at the end of the case.
                if (rpc != QLatin1String("support_begin_handling_v5") || refusals++ > 0) return std::nullopt;
                return standin::Response::postgrestError(503, QStringLiteral("XX000"), QStringLiteral("backend restarting"));
            };
        SendAttemptFixture fx({}, {}, std::move(assignment));
        standin::installChatRpcs(*fx.server); // the message view the reconcile reads
        QStringList written;
        bool failed = false;
        fx.store->failWhen = [&](const BoxWrite &write) {
            const QString status = SendAttemptFixture::writtenStatus(write);
            // Fails a single write, the first with the wanted status. In the commit row the
            // attempt's own write of `sent` is lost, while the one made by the reconcile goes
            // through; failing both would leave the entry unsettled.
            const bool hit = !failed && ((where == QLatin1String("hold write") && status == QLatin1String("awaitingReceipt")) ||
                                         (where == QLatin1String("commit write") && status == QLatin1String("sent")));
            failed = failed || hit;
            return hit;
        };
        fx.store->afterWrite = [&](const BoxWrite &write) {
            const QString status = SendAttemptFixture::writtenStatus(write);
            if (!status.isEmpty()) written.append(status);
        };
        const OutboxEntry entry = fx.add(QString::fromLatin1(SendFixture::whatsapp), QStringLiteral("whatsapp"));
        // add() has already written the entry; left in the list, its status would stand before the
        // attempt's and break the comparison of the writes below.
        written.clear();
        const qsizetype readsBefore = fx.server->requestsTo(QStringLiteral("/rest/v1/messages_ui_v1")).size();
        fx.send(entry);
        const OutboxMessage &m = fx.stored(entry.message.localId);
        QVERIFY2(outboxStatusName(m.status) == expected, qPrintable(outboxStatusName(m.status) + QStringLiteral(" ") +
                                                                   m.lastError.value_or(QStringLiteral("-"))));
        QCOMPARE(fx.callsTo(QStringLiteral("wa-send")), calls);
        QCOMPARE(fx.rowsWithClientId(entry.message.localId), calls);
        // The message view is read when the attempt asks whether the message arrived. That is
        // expected after the provider answered, and not for an error up to the call.
        QCOMPARE(fx.server->requestsTo(QStringLiteral("/rest/v1/messages_ui_v1")).size() > readsBefore, reconciled);
        if (calls == 0) {
            QVERIFY(!written.contains(QStringLiteral("awaitingReceipt")));
            // Going back to the queue counts as a retry; failing does not, so the count stays 0.
            QCOMPARE(m.retryCount, qint64(expected == QLatin1String("queued") ? 1 : 0));
        } else {
            // On disk it was held before the call; nothing but the reconcile settled it.
            const qsizetype held = written.indexOf(QStringLiteral("awaitingReceipt"));
            // Above 0 rules out two cases at once: -1, when the hold was never written, and 0,
            // when it was written without `sending` before it.
            QVERIFY(held > 0);
            // How many writes come before the hold is left open, but they must all be `sending`:
            // with the hold at index 2, the list has to start with two of them.
            QCOMPARE(written.mid(0, held), QStringList(held, QStringLiteral("sending")));
            QVERIFY(!written.contains(QStringLiteral("queued")));
        }
        // What is on disk is what the outbox holds: a restart finds the same.
        fx.build();
        QCOMPARE(outboxStatusName(fx.stored(entry.message.localId).status), expected);
        // Met again, it is sent at most once in all.
        fx.clock.advance(seconds(600));
        fx.send(fx.repository().findByLocalId(entry.message.localId));
        // In the rows that made no call this is the first message to go out; in the commit row the
        // entry was already settled as sent. The total is one row either way.
        QCOMPARE(fx.rowsWithClientId(entry.message.localId), 1);
        QCOMPARE(outboxStatusName(fx.stored(entry.message.localId).status), QStringLiteral("sent"));
    }

    // A newer attempt of the same entry, or a cancel from the queue, stops the running attempt at
    // its next check point: nothing more is written and no provider hears of it.
    void aNewerGenerationStopsTheAttemptAtEachCheckPoint_data() {
        QTest::addColumn<QString>("point");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("left");
        QTest::addColumn<QStringList>("writesAfter"); // statuses written once overtaken
        // Four points, each reached once by a newer attempt and once by a cancel, make eight rows.
        for (const bool cancel : {false, true}) {
            const char *how = cancel ? "cancelled" : "a newer attempt";
            QTest::addRow("%s once marked sending", how) << "sending" << cancel << "sending" << QStringList();
            QTest::addRow("%s during the preflight", how) << "preflight" << cancel << "sending" << QStringList();
            // The identity read is applied before its check point; the hold is never written.
            QTest::addRow("%s while the sender identity is read", how) << "identity" << cancel << "sending"
                                                                       << QStringList{QStringLiteral("sending")};
            // A hold already on disk is not taken back by the overtaken attempt: it stays
            // awaitingReceipt although the provider was not called.
            QTest::addRow("%s once the hold is stored", how) << "hold" << cancel << "awaitingReceipt" << QStringList();
        }
    }
    void aNewerGenerationStopsTheAttemptAtEachCheckPoint() {
        QFETCH(QString, point);
        QFETCH(bool, cancel);
        QFETCH(QString, left);
        QFETCH(QStringList, writesAfter);
        SendAttemptFixture fx;
        const OutboxEntry entry = fx.add(QString::fromLatin1(SendFixture::whatsapp), QStringLiteral("whatsapp"));
        OutboxQueueRetryPolicy &policy = fx.service->queue().policy();
        bool overtaken = false;
        QStringList written;
        const auto overtake = [&] {
            // The hooks below can fire many times for one attempt. A second beginSend would start
            // yet another generation, so the first one stands.
            if (overtaken) return;
            overtaken = true;
            if (cancel) policy.markSendCancelled(entry.message.localId);
            else policy.beginSend(entry.message.localId);
        };
        fx.store->afterWrite = [&](const BoxWrite &write) {
            const QString status = SendAttemptFixture::writtenStatus(write);
            // Checked before overtake() is called below, so the write that triggers it is not
            // counted: in the hold rows the list stays empty although the hold was just stored.
            // Writes to other boxes are added with an empty status, so they would fail the
            // comparison too.
            if (overtaken) written.append(status);
            if ((point == QLatin1String("sending") && status == QLatin1String("sending")) ||
                (point == QLatin1String("hold") && status == QLatin1String("awaitingReceipt")))
                overtake();
        };
        QObject::connect(fx.server.get(), &standin::StandinServer::requestReceived, [&](const standin::Request &request) {
            // The request has arrived but is not answered yet, so the attempt is overtaken while
            // it waits and learns of it at the check that follows the answer.
            if ((point == QLatin1String("preflight") && request.path.contains(QLatin1String("support_begin_handling_v5"))) ||
                (point == QLatin1String("identity") &&
                 request.path.contains(QLatin1String("support_sender_identity_by_conversation_ids_v1"))))
                overtake();
        });
        fx.send(entry);
        // Without this, a point that is not reached would leave the comparisons below saying
        // nothing about overtaking.
        QVERIFY(overtaken);
        QCOMPARE(written, writesAfter);
        QCOMPARE(fx.callsTo(QStringLiteral("wa-send")), 0);
        QCOMPARE(outboxStatusName(fx.stored(entry.message.localId).status), left);
        // The newer attempt still owns its generation: the old one's end did not clear it.
        if (!cancel) QVERIFY(policy.shouldAbortSend(entry.message.localId, 1));
    }

    // An upload is one of the check points: once overtaken, no further attachment goes up and
    // the provider is not called.
    void aNewerGenerationStopsTheUploads() {
        SendAttemptFixture fx;
        QTemporaryDir files;
        const OutboxEntry entry = fx.add(QString::fromLatin1(SendFixture::whatsapp), QStringLiteral("whatsapp"), [&](OutboxEntry &e) {
            e.message.type = QStringLiteral("image");
            for (int i = 0; i < 2; ++i) {
                const QString path = files.filePath(QStringLiteral("photo-%1.png").arg(i));
                QFile file(path);
                file.open(QIODevice::WriteOnly);
                // 2048 bytes of "a" and 2049 of "b": the two files differ in size and content, so
                // they cannot pass for one and the same upload.
                file.write(QByteArray(2048 + i, char('a' + i)));
                file.close();
                OutboxAttachment a;
                a.id = e.message.localId + QStringLiteral("-%1").arg(i);
                a.messageLocalId = e.message.localId;
                a.kind = QStringLiteral("image");
                a.localPath = path;
                a.mimeType = QStringLiteral("image/png");
                a.fileName = QFileInfo(path).fileName();
                a.bytesLength = QFileInfo(path).size();
                e.attachments.append(a);
            }
        });
        OutboxQueueRetryPolicy &policy = fx.service->queue().policy();
        int uploads = 0;
        QObject::connect(fx.server.get(), &standin::StandinServer::requestReceived, [&](const standin::Request &request) {
            // Other methods on the same path are not uploads and must not be counted.
            if (!request.path.contains(QLatin1String("/storage/v1/object/chat_media/")) || request.method != "POST") return;
            // Overtaken as the first upload arrives. The entry has two attachments, so a count of
            // 1 at the end shows that the second was not started.
            if (++uploads == 1) policy.beginSend(entry.message.localId);
        });
        fx.send(entry);
        QCOMPARE(uploads, 1);
        QCOMPARE(fx.callsTo(QStringLiteral("wa-send")), 0);
        // No hold was stored, so the newer attempt is still free to send the message.
        QVERIFY(!preventsProviderRetry(fx.stored(entry.message.localId).status));
    }

    // The assignment path: while a colleague holds the conversation the entry waits with
    // growing delays, 18 times; the 19th refusal asks the backend once more, then fails it
    // with the guard's text. Once the colleague lets go, the next attempt claims and sends.
    void theAssignmentPathUpToItsLimit_data() {
        QTest::addColumn<int>("releasedAfter"); // retries; 0: never
        QTest::newRow("held to the limit") << 0;
        QTest::newRow("released after 3 retries") << 3;
    }
    void theAssignmentPathUpToItsLimit() {
        QFETCH(int, releasedAfter);
        SendAttemptFixture fx;
        addColleague(fx);
        fx.setConversation(SendFixture::whatsapp, Json{{"assigned_agent_id", kColleague}});
        const QString id = fx.add(QString::fromLatin1(SendFixture::whatsapp), QStringLiteral("whatsapp")).message.localId;
        QList<qint64> delays;
        // Thirty is a bound; the loop leaves as soon as the entry is no longer queued. Held to the
        // limit, rounds 0 to 17 store retries 1 to 18 and the 19th send, in round 18, fails the
        // entry.
        for (int attempt = 0; attempt < 30; ++attempt) {
            // With 3, rounds 0, 1 and 2 are refused; the holder is cleared just before the fourth
            // send, which then claims the conversation.
            if (releasedAfter && attempt == releasedAfter) fx.setConversation(SendFixture::whatsapp, Json{{"assigned_agent_id", nullptr}});
            // Fetched afresh each round, because the next delay depends on the retry count stored
            // by the round before.
            fx.send(fx.repository().findByLocalId(id));
            const OutboxMessage &m = fx.stored(id);
            if (m.status != OutboxMessageStatus::queued) break;
            QCOMPARE(m.retryCount, qint64(attempt + 1));
            QCOMPARE(*m.lastError, QStringLiteral("ALREADY_ASSIGNED:") + QString::fromLatin1(kColleague));
            // Taken before the clock moves, as the delay is measured from now. A wait of 2000 ms
            // is listed as 2 and advances the clock by 2,000,000 microseconds, exactly to the due
            // time.
            delays.append((m.nextRetryAtMs - fx.clock.now().millis()) / 1000);
            fx.clock.advance((m.nextRetryAtMs - fx.clock.now().millis()) * 1000);
        }
        const OutboxMessage &m = fx.stored(id);
        if (releasedAfter) {
            QCOMPARE(delays, (QList<qint64>{2, 4, 8}));
            QCOMPARE(m.status, OutboxMessageStatus::sent);
            QCOMPARE(fx.rowsWithClientId(id), 1);
            return;
        }
        // Doubling from 2 s to 64 s makes six delays, 126 s together; the other twelve are 300 s
        // each. The entry thus waits 3726 s before it is failed.
        QList<qint64> expected{2, 4, 8, 16, 32, 64};
        while (expected.size() < 18) expected.append(300);
        QCOMPARE(delays, expected);
        QCOMPARE(m.status, OutboxMessageStatus::failed);
        // The last refusal fails the entry without counting another retry, so the count stays at
        // the limit.
        QCOMPARE(m.retryCount, qint64(18));
        QCOMPARE(*m.lastError, QStringLiteral("ALREADY_ASSIGNED:") + QString::fromLatin1(kColleague));
        QVERIFY(m.lastErrorLabel && !m.lastErrorLabel->isEmpty());
        QVERIFY(!fx.server->requestsTo(QStringLiteral("/rest/v1/messages_ui_v1")).isEmpty()); // asked before failing
        QCOMPARE(fx.callsTo(QStringLiteral("wa-send")), 0);
    }

    // A voice note through a whole attempt: made ready, uploaded and sent as a voice message;
    // a recording no converter can take goes as recorded; a conversion that is not OGG fails.
    void aVoiceNoteThroughAWholeAttempt_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("subtype");
        QTest::addColumn<QString>("input");     // "ogg" or "wav"
        QTest::addColumn<QString>("converter"); // "none" or "not ogg"
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("mime");      // of the media sent
        QTest::newRow("a small OGG/Opus note goes as it is") << "voice" << "" << "ogg" << "none" << "sent" << "audio/ogg; codecs=opus";
        // The type says audio and the subtype voice; the subtype decides, and the entry is stored
        // and sent with type voice.
        QTest::newRow("an audio file marked voice is sent as a voice note") << "audio" << "voice" << "ogg" << "none" << "sent"
                                                                            << "audio/ogg; codecs=opus";
        QTest::newRow("no converter: the recording goes as recorded") << "voice" << "" << "wav" << "none" << "sent" << "audio/wav";
        // The mime stays empty because nothing is sent in this row.
        QTest::newRow("a conversion that is not OGG fails the note") << "voice" << "" << "wav" << "not ogg" << "failed" << "";
    }
    void aVoiceNoteThroughAWholeAttempt() {
        QFETCH(QString, type);
        QFETCH(QString, subtype);
        QFETCH(QString, input);
        QFETCH(QString, converter);
        QFETCH(QString, expected);
        QFETCH(QString, mime);
        SendAttemptFixture fx;
        if (converter == QLatin1String("not ogg")) {
            fx.voiceRunner = [] { return std::unique_ptr<VoiceConverterRunner>(new WavWritingRunner); };
            // Remakes the attempts with the converter in place. No entry is stored yet, so the
            // rebuild loses nothing.
            fx.build();
        }
        QTemporaryDir files;
        const QString path = files.filePath(input == QLatin1String("ogg") ? QStringLiteral("note.ogg") : QStringLiteral("note.wav"));
        {
            // The inner block closes the file, so its bytes are on disk when voiceAttachment reads
            // the size.
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            // "OpusHead" begins at byte 28, after the 27-byte header and single segment entry of
            // an Ogg page. The zeros and the 3000 bytes that follow carry no sound: the file has
            // the marks of OGG/Opus and nothing that could be played.
            QByteArray bytes = input == QLatin1String("ogg") ? QByteArray("OggS") + QByteArray(24, '\0') + "OpusHead" : QByteArray("RIFF");
            bytes.append(QByteArray(3000, 'v'));
            file.write(bytes);
        }
        const OutboxEntry entry = fx.add(QString::fromLatin1(SendFixture::whatsapp), QStringLiteral("whatsapp"), [&](OutboxEntry &e) {
            e.message.type = type;
            // Left unset when the row names none, so a plain voice note is recognised by its type
            // alone.
            if (!subtype.isEmpty()) e.message.deliverySubtype = subtype;
            e.attachments = {SendAttemptFixture::voiceAttachment(
                e.message, path, input == QLatin1String("ogg") ? QStringLiteral("audio/ogg") : QStringLiteral("audio/wav"))};
        });
        fx.send(entry);
        const OutboxMessage &m = fx.stored(entry.message.localId);
        QVERIFY2(outboxStatusName(m.status) == expected, qPrintable(outboxStatusName(m.status) + QStringLiteral(" ") +
                                                                   m.lastError.value_or(QStringLiteral("-"))));
        if (expected == QLatin1String("failed")) {
            QCOMPARE(*m.lastErrorLabel, OutboxWorkerSupport::invalidVoiceText());
            // The output is checked before anything goes out, so a bad conversion does not reach
            // the provider.
            QCOMPARE(fx.callsTo(QStringLiteral("wa-send")), 0);
            return;
        }
        // Holds for the row that began as audio as well: the attempt stores the type it sends
        // under.
        QCOMPARE(m.type, QStringLiteral("voice"));
        const QList<standin::Request> sends = fx.server->requestsTo(QStringLiteral("/functions/v1/wa-send"));
        QCOMPARE(sends.size(), qsizetype(1));
        const Json body = sends.first().json().value_or(Json::object());
        QCOMPARE(QString::fromStdString(body.value("type", Json("")).get<std::string>()), QStringLiteral("voice"));
        const Json media = body.value("media", Json::array());
        // Checked before front() is used below, which must not be called on an empty array.
        QVERIFY(media.is_array() && media.size() == 1);
        QCOMPARE(QString::fromStdString(media.front().value("mime", Json("")).get<std::string>()), mime);
    }

public:
    // Shared between the WhatsApp case and its request handler. It is set anew in each row, since
    // an id left from the row before would find no entry in the new fixture's folder.
    inline static QString statusSeenKey;
};

KAVELIN_TEST(SendPipelineTest)
#include "send_pipeline_test.moc"
