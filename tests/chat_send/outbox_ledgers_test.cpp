/*
 * Checks the message outbox at three levels: the controller that runs sends, the ledger that
 * merges pending messages into a timeline, and the ledger that supplies the conversation list's
 * preview. Controller tests enqueue drafts, hold each send at a gate named after the draft's text,
 * then open the gates one by one and look at statuses, callbacks and start order in between.
 * Ledger tests need no sends: they feed in hand-made entries and server rows whose small
 * microsecond times decide the expected order. The remaining tests are tables or direct calls on
 * pure functions for texts, names, status steps and failure notices.
 */
#include "support/test_registry.h"
#include "support/async_test.h"

#include "inbox_outbox/kavelin_mature_composer_sender.h"
#include "inbox_outbox/kavelin_mature_outbox_controller.h"
#include "inbox_outbox/kavelin_outbox_inbox_ledger.h"
#include "inbox_outbox/kavelin_outbox_presentation_ledger.h"
#include "runtime/clock/fake_clock.h"

#include <QSignalSpy>
#include <QTest>
#include <map>

using namespace kavelin::mature_workspace;

namespace {

// Holds lower-case hex letters, so the upper-cased copy passed to revoke further down is really a
// different string.
const QString kWs = QStringLiteral("8a1d3c52-0b6e-4f7a-9c11-2e5d7f9a0001");
const QString kConvA = QStringLiteral("3f6b2a10-7c4d-4e8f-a9b1-0c2d3e4f0001");
const QString kConvB = QStringLiteral("3f6b2a10-7c4d-4e8f-a9b1-0c2d3e4f0002");
const QString kUser = QStringLiteral("u-1");

KavelinMatureOutboxDraft ledgerDraft(const QString &conversation, const QString &text) {
    KavelinMatureOutboxDraft d;
    d.workspaceId = kWs;
    d.conversationId = conversation;
    d.channel = QStringLiteral("whatsapp");
    d.text = text;
    return d;
}

// Queue time and enqueue order are separate arguments so that two entries can share a time and be
// told apart by order alone, as c-1 and c-2 are in the merge test.
KavelinMatureOutboxEntry ledgerEntry(const QString &id, const QString &conversation, qint64 queuedMicros, qint64 order) {
    KavelinMatureOutboxEntry entry;
    entry.clientMessageId = id;
    entry.draft = ledgerDraft(conversation, QStringLiteral("Bonjour ") + id);
    entry.queuedAt = Instant::fromMicros(queuedMicros);
    entry.actor = KavelinOutboxActorSnapshot{kUser, QStringLiteral("Léa Martin"), QStringLiteral("agent")};
    entry.enqueueOrder = order;
    return entry;
}

// A clientId ties the row to the outbox entry with the same clientMessageId; nullopt makes a row
// that no entry claims. The conversation is fixed to kConvA and the status starts as "sent", so a
// test that needs another status overwrites it afterwards.
KavelinWorkspaceMessage serverRow(const QString &id, const std::optional<QString> &clientId, qint64 createdMicros,
                                  bool outbound = true) {
    KavelinWorkspaceMessage m;
    m.id = id;
    m.workspaceId = kWs;
    m.conversationId = kConvA;
    m.direction = outbound ? QStringLiteral("outbound") : QStringLiteral("inbound");
    m.authoredByCurrentActor = outbound;
    m.setClientMessageId(clientId);
    m.createdAt = Instant::fromMicros(createdMicros);
    m.status = QStringLiteral("sent");
    return m;
}

// A draft runner whose sends end when the test says so, recording when each one starts.
struct HeldRuns {
    // One gate per draft text, so drafts that are in flight together need different texts or a
    // single finish would end them all.
    std::map<QString, SharedCompletion<KavelinMatureComposerSendResult>> held;
    QStringList started;
    // The lambda is not a coroutine itself; it hands its pointer and the draft to a static
    // coroutine as parameters. Those are kept in the coroutine's own frame, so a suspended send
    // doesn't depend on the lambda object still existing. It does depend on this HeldRuns staying
    // at the same address until the send ends.
    std::function<Task<KavelinMatureComposerSendReport>(KavelinMatureOutboxDraft, QString)> runner() {
        return [this](KavelinMatureOutboxDraft draft, QString) { return run(this, std::move(draft)); };
    }
    // Whether the sends the test ends certainly reached no provider.
    bool nothingLeft = true;
    // Indexing creates the gate if the send hasn't started yet, so finishing early also works: the
    // later send finds its gate already complete.
    void finish(const QString &text, KavelinMatureComposerSendResult result) { held[text].complete(result); }

private:
    static Task<KavelinMatureComposerSendReport> run(HeldRuns *self, KavelinMatureOutboxDraft draft) {
        self->started.append(draft.text);
        // Takes a copy of the gate rather than a reference into the map, so a test may erase the
        // map entry without invalidating what this send waits on.
        SharedCompletion<KavelinMatureComposerSendResult> gate = self->held[draft.text];
        const KavelinMatureComposerSendResult result = co_await gate;
        // nothingLeft is read after the gate opens, not when the send starts, so a test has to set
        // it before calling finish.
        co_return KavelinMatureComposerSendReport{result, self->nothingLeft};
    }
};



// An outbox of an agent on a fake clock whose sends end when the test says so, counting the
// refreshes after accepted sends.
struct HeldOutbox {
    FakeClock clock;
    HeldRuns runs;
    int accepted = 0;
    // Must stay declared after clock, runs and accepted: inputs() runs during this initialisation
    // and captures pointers to them. Members are destroyed in reverse, so the controller also goes
    // away before the objects it points to.
    KavelinMatureOutboxController outbox{inputs()};

private:
    KavelinMatureOutboxController::Inputs inputs() {
        KavelinMatureOutboxController::Inputs in;
        in.clock = &clock;
        in.actorSnapshot = []() { return KavelinOutboxActorSnapshot{kUser, std::nullopt, QStringLiteral("agent")}; };
        in.runDraft = runs.runner();
        in.onAccepted = [this](QString, QString) -> Task<void> {
            ++accepted;
            co_return;
        };
        return in;
    }
};

} // namespace

// The outbox's chains, statuses and ledgers without a backend: order of sends, the timeline
// merge, the list preview's forward-only status and the bounds.
class OutboxLedgersTest final : public QObject {
    Q_OBJECT
private slots:
    // Sends within one conversation form a chain, while different conversations run side by side.
    // The test then ends the four sends with four different results and checks what each leaves
    // behind.
    void oneConversationSerialTwoSideBySide() {
        HeldOutbox held;
        KavelinMatureOutboxController &outbox = held.outbox;
        HeldRuns &runs = held.runs;
        QList<KavelinMatureComposerSendResult> results;
        const auto record = [&results](KavelinMatureComposerSendResult r) { results.append(r); };
        outbox.enqueue(ledgerDraft(kConvA, QStringLiteral("a1")), record);
        outbox.enqueue(ledgerDraft(kConvA, QStringLiteral("a2")), record);
        outbox.enqueue(ledgerDraft(kConvA, QStringLiteral("a3")), record);
        outbox.enqueue(ledgerDraft(kConvB, QStringLiteral("b1")), record);
        // No await is needed before this check: enqueue starts a send at once when its chain is
        // free. a2 and a3 wait behind a1, while b1 has its own chain.
        QCOMPARE(runs.started, (QStringList{QStringLiteral("a1"), QStringLiteral("b1")}));
        QCOMPARE(outbox.entriesFor(kConvA).first().status, DeliveryStatus::sending);
        QCOMPARE(outbox.entriesFor(kConvA).at(1).status, DeliveryStatus::queued);

        runs.finish(QStringLiteral("a1"), KavelinMatureComposerSendResult::failed); // a failure never blocks the next
        QCOMPARE(runs.started.last(), QStringLiteral("a2"));
        runs.finish(QStringLiteral("a2"), KavelinMatureComposerSendResult::providerPartiallyAccepted);
        runs.finish(QStringLiteral("a3"), KavelinMatureComposerSendResult::providerUncertain);
        runs.finish(QStringLiteral("b1"), KavelinMatureComposerSendResult::accepted);
        // Waits for both chains to drain before the final states are read.
        await(outbox.whenIdle());
        QCOMPARE(runs.started, (QStringList{QStringLiteral("a1"), QStringLiteral("b1"), QStringLiteral("a2"), QStringLiteral("a3")}));
        const QList<KavelinMatureOutboxEntry> a = outbox.entriesFor(kConvA);
        QCOMPARE(a.at(0).status, DeliveryStatus::failed);
        QCOMPARE(a.at(0).failureLabel, QStringLiteral("Échec de l'envoi"));
        // A partial acceptance keeps the status at sending and tells the outcome through the label
        // alone, yet it counts as accepted for the refresh below.
        QCOMPARE(a.at(1).status, DeliveryStatus::sending);
        QCOMPARE(a.at(1).failureLabel, QStringLiteral("Envoi partiel"));
        QCOMPARE(a.at(2).failureLabel, QStringLiteral("Confirmation en attente"));
        QCOMPARE(outbox.entriesFor(kConvB).first().status, DeliveryStatus::sent);
        QCOMPARE(held.accepted, 2); // the partial one and b1, not the uncertain one
        // The per-draft callback fires for each outcome, including the failure and the uncertain
        // one, unlike the refresh counter above.
        QCOMPARE(results.size(), 4);
        // A chain is free once its sends have returned, even though a2 still reads as sending;
        // busy is not derived from entry statuses.
        QVERIFY(!outbox.isChainBusy(kWs, kConvA));
    }

    // The flag is what the runner reports next to its result. Both rows end with the same
    // rejection, so the flag alone decides whether a retry is allowed.
    void aVoiceNoteIsRetriedOnlyWhenNothingReachedAProvider_data() {
        QTest::addColumn<bool>("nothingLeft");
        QTest::newRow("refused before any provider") << true;
        QTest::newRow("a provider may have it") << false;
    }
    void aVoiceNoteIsRetriedOnlyWhenNothingReachedAProvider() {
        QFETCH(bool, nothingLeft);
        HeldOutbox held;
        held.runs.nothingLeft = nothingLeft;
        KavelinMatureOutboxDraft voice = ledgerDraft(kConvA, QStringLiteral("note"));
        voice.voiceFile = PendingAttachmentFile{PendingAttachmentFile::Kind::disk,
                                                QStringLiteral("/tmp/voice_6c1f0c1e-3b7a-4d5e-9f10-2a3b4c5d6e7f.webm"), {}, {}};
        const QString id = held.outbox.enqueue(voice);
        // The message id comes from the file name: voice_6c1f….webm gives 6c1f…, without prefix
        // and extension. A retry can therefore keep the same id.
        QCOMPARE(id, QStringLiteral("6c1f0c1e-3b7a-4d5e-9f10-2a3b4c5d6e7f"));
        held.runs.finish(QStringLiteral("note"), KavelinMatureComposerSendResult::whatsappMediaRejected);
        await(held.outbox.whenIdle());
        QCOMPARE(held.outbox.entry(id)->status, DeliveryStatus::failed);
        QCOMPARE(held.outbox.canRetryVoice(id), nothingLeft);
        // The gate for "note" is already complete. Left in the map, it would end the retried send
        // immediately with the old rejection, and the status would never be seen as sending.
        held.runs.held.erase(QStringLiteral("note"));
        held.outbox.retryVoice(id);
        // With the flag true the retry starts a second run, giving 2; with it false retryVoice
        // does nothing, the count stays 1 and the entry stays failed.
        QCOMPARE(held.runs.started.size(), nothingLeft ? 2 : 1);
        QCOMPARE(held.outbox.entry(id)->status, nothingLeft ? DeliveryStatus::sending : DeliveryStatus::failed);
    }

    void disposedOutboxTellsNobody() {
        HeldOutbox held;
        KavelinMatureOutboxController &outbox = held.outbox;
        HeldRuns &runs = held.runs;
        outbox.enqueue(ledgerDraft(kConvA, QStringLiteral("a1")));
        // Attached after enqueue, so signals from queueing and starting a1 are not counted, only
        // those after dispose.
        QSignalSpy changed(&outbox, &KavelinMatureOutboxController::changed);
        outbox.dispose();
        runs.finish(QStringLiteral("a1"), KavelinMatureComposerSendResult::accepted);
        await(outbox.whenIdle());
        // Disposing doesn't cancel the send in flight: its result is still written to the entry
        // and whenIdle still completes. Only the changed signal and the accepted refresh are
        // suppressed.
        QCOMPARE(outbox.entries().first().status, DeliveryStatus::sent);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(held.accepted, 0);
    }

    void optimisticTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("images");
        QTest::addColumn<bool>("voice");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("type");
        // Surrounding spaces are trimmed. The other rows have empty text, so the placeholder and
        // the type come from the attachments, with singular and plural worded differently.
        QTest::newRow("text") << " Salut " << 0 << false << "Salut" << "text";
        QTest::newRow("two images") << "" << 2 << false << "2 images en cours d'envoi…" << "image";
        QTest::newRow("one image") << "" << 1 << false << "Image en cours d'envoi…" << "image";
        QTest::newRow("voice") << "" << 0 << true << "Note vocale" << "audio";
    }
    void optimisticTexts() {
        QFETCH(QString, text);
        QFETCH(int, images);
        QFETCH(bool, voice);
        QFETCH(QString, shown);
        QFETCH(QString, type);
        KavelinMatureOutboxDraft d = ledgerDraft(kConvA, text);
        for (int i = 0; i < images; ++i) d.media.append(Json{{"mime", "image/png"}});
        if (voice) d.voiceFile = PendingAttachmentFile{PendingAttachmentFile::Kind::disk, QStringLiteral("/tmp/v.webm"), {}, {}};
        QCOMPARE(d.optimisticText(), shown);
        QCOMPARE(d.optimisticType(), type);
    }

    // Names are trimmed first, then refused if they are the generic "Agent", too long (181
    // characters here) or contain a control character. A refused name is nullopt rather than an
    // empty string.
    void actorNames() {
        QCOMPARE(KavelinOutboxActorSnapshot::safeName(QStringLiteral(" Agent ")), std::nullopt);
        QCOMPARE(KavelinOutboxActorSnapshot::safeName(QString(181, QLatin1Char('a'))), std::nullopt);
        QCOMPARE(KavelinOutboxActorSnapshot::safeName(QStringLiteral("Léa\u0007")), std::nullopt);
        QCOMPARE(KavelinOutboxActorSnapshot::safeName(QStringLiteral(" Léa ")), QStringLiteral("Léa"));
        const KavelinOutboxActorSnapshot nameless{kUser, std::nullopt, QStringLiteral("agent")};
        // Without a usable name, the viewer sees "Vous" on their own messages, while another user
        // gets no name at all.
        QCOMPARE(nameless.presentationName(kUser), QStringLiteral("Vous"));
        QCOMPARE(nameless.presentationName(QStringLiteral("u-2")), std::nullopt);
        const KavelinOutboxActorSnapshot roleless{kUser, std::nullopt, std::nullopt};
        QVERIFY(!roleless.canSend());
        // Roles are trimmed and lower-cased before being matched against the known ones; an
        // unknown role becomes nullopt.
        QCOMPARE(KavelinOutboxActorSnapshot::knownRole(QStringLiteral(" Owner ")), QStringLiteral("owner"));
        QCOMPARE(KavelinOutboxActorSnapshot::knownRole(QStringLiteral("superuser")), std::nullopt);
    }

    // An entry's place is fixed by when it was queued, and the server row that later echoes it
    // inherits that place instead of its own creation time.
    void timelineMergeKeepsPlacesWithoutDuplicates() {
        KavelinOutboxPresentationLedger ledger;
        const KavelinMatureOutboxEntry first = ledgerEntry(QStringLiteral("c-1"), kConvA, 2000, 1);
        const KavelinMatureOutboxEntry second = ledgerEntry(QStringLiteral("c-2"), kConvA, 2000, 2);
        ledger.remember(first);
        ledger.remember(second);
        // The server row of c-1 arrives late (created after a customer message) with a generic name,
        // twice; c-2 is still live; a row without a workspace never takes an outbox place.
        KavelinWorkspaceMessage echoed = serverRow(QStringLiteral("s-1"), QStringLiteral("c-1"), 5000);
        echoed.senderDisplayName = QStringLiteral("Agent");
        KavelinWorkspaceMessage noWorkspace = serverRow(QStringLiteral("s-9"), std::nullopt, 1000);
        noWorkspace.workspaceId.reset();
        const QList<KavelinWorkspaceMessage> server{serverRow(QStringLiteral("s-0"), std::nullopt, 1000, false), echoed,
                                                    echoed, serverRow(QStringLiteral("s-3"), std::nullopt, 3000, false),
                                                    noWorkspace};
        const QList<KavelinWorkspaceMessage> merged = ledger.merge(kConvA, server, {second});
        QStringList ids;
        for (const auto &m : merged) ids.append(m.id);
        // s-1 was created at 5000 but takes c-1's place at 2000, ahead of c-2, which has the same
        // time and a higher order, and of s-3 at 3000. Its second copy is dropped. s-9 stays last,
        // where the server list had it, although its time is 1000: unclaimed rows are not
        // re-sorted by time.
        QCOMPARE(ids, (QStringList{QStringLiteral("s-0"), QStringLiteral("s-1"), QStringLiteral("c-2"), QStringLiteral("s-3"),
                                   QStringLiteral("s-9")}));
        // The generic name on the server row gives way to the name remembered with the entry.
        QCOMPARE(merged.at(1).senderDisplayName, QStringLiteral("Léa Martin"));

        // Bounded: only the newest acknowledged entries are remembered.
        QStringList all;
        // The loop count has to exceed kMaxAcknowledged for the bound to be exercised, so raising
        // that constant beyond 300 means raising this too.
        for (int i = 0; i < 300; ++i) {
            const QString id = QStringLiteral("b-%1").arg(i);
            ledger.remember(ledgerEntry(id, kConvA, i, i + 10));
            all.append(id);
        }
        ledger.acknowledge(all);
        QCOMPARE(ledger.acknowledgedCount(), KavelinOutboxPresentationLedger::kMaxAcknowledged);
        // Workspace ids match regardless of letter case. Everything remembered here belongs to
        // this workspace and conversation, so revoking the pair empties the ledger.
        ledger.revoke(kWs.toUpper(), kConvA);
        QCOMPARE(ledger.rememberedCount(), 0);
        QCOMPARE(ledger.acknowledgedCount(), 0);
    }

    // Each row gives the status held, the one arriving and the one kept. Failed ranks above sent
    // but below delivered: proof of delivery outweighs a late failure. The one way back is from
    // failed to queued, which a retry needs.
    void progressMovesForwardOnly_data() {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("result");
        QTest::newRow("sent then sending") << "sent" << "sending" << "sent";
        QTest::newRow("read then delivered") << "read" << "delivered" << "read";
        QTest::newRow("failed over sent") << "sent" << "failed" << "failed";
        QTest::newRow("failed under delivered") << "delivered" << "failed" << "delivered";
        QTest::newRow("retried after failed") << "failed" << "queued" << "queued";
    }
    void progressMovesForwardOnly() {
        QFETCH(QString, current);
        QFETCH(QString, next);
        QFETCH(QString, result);
        QCOMPARE(KavelinOutboxInboxLedger::progress(current, next), result);
    }

    // The ledger's preview replaces a conversation's own last message only while it is newer and
    // the viewer is the user who sent it.
    void listPreviewRules() {
        KavelinOutboxInboxLedger ledger;
        KavelinMatureOutboxEntry entry = ledgerEntry(QStringLiteral("c-1"), kConvA, 5000, 1);
        entry.status = DeliveryStatus::sent;
        ledger.remember(entry);
        KavelinWorkspaceConversationFields fields;
        fields.id = kConvA;
        fields.lastMessageAt = Instant::fromMicros(1000);
        fields.updatedAt = Instant::fromMicros(1000);
        const KavelinWorkspaceInboxItem before{KavelinWorkspaceConversation(fields), std::nullopt, std::nullopt, {}};
        // The entry was queued at 5000 and the conversation's last message is from 1000, so the
        // outbox entry is shown.
        QCOMPARE(ledger.previewFor(kWs, before, kUser)->status, QStringLiteral("sent"));
        QCOMPARE(ledger.previewFor(kWs, before, QStringLiteral("u-2")), std::nullopt); // another signed-in user

        // The server row comes back delivered; a later "sent" copy does not move it back.
        KavelinWorkspaceMessage delivered = serverRow(QStringLiteral("s-1"), QStringLiteral("c-1"), 5000);
        delivered.status = QStringLiteral("delivered");
        delivered.deliveredAt = Instant::fromMicros(6000);
        // The return value tells whether the preview changed: true for the step to delivered,
        // false for the older "sent" copy of the same row.
        QVERIFY(ledger.acceptServer(kConvA, {delivered}));
        QVERIFY(!ledger.acceptServer(kConvA, {serverRow(QStringLiteral("s-1"), QStringLiteral("c-1"), 5000)}));
        // The preview now carries the server's id instead of c-1, matched through the client
        // message id.
        QCOMPARE(ledger.previewFor(kWs, before, kUser)->messageId, QStringLiteral("s-1"));
        QCOMPARE(ledger.previewFor(kWs, before, kUser)->status, QStringLiteral("delivered"));

        // The customer answered after it: the row speaks for itself.
        KavelinWorkspaceConversationFields answered = fields;
        answered.lastMessageAt = Instant::fromMicros(9000);
        answered.updatedAt = Instant::fromMicros(9000);
        answered.lastMessageFromCustomer = true;
        const KavelinWorkspaceInboxItem after{KavelinWorkspaceConversation(answered), std::nullopt, std::nullopt, {}};
        // The customer's message at 9000 is later than the entry's 5000, so there is no preview to
        // lay over the row.
        QCOMPARE(ledger.previewFor(kWs, after, kUser), std::nullopt);

        // Bounded.
        for (int i = 0; i < 300; ++i)
            ledger.remember(ledgerEntry(QStringLiteral("x-%1").arg(i), QStringLiteral("conv-%1").arg(i), 10000 + i, i + 2));
        // Each of the 300 entries has its own conversation, because previews are held per
        // conversation; 300 entries in one conversation would not reach this bound.
        QCOMPARE(ledger.previewCount(), KavelinOutboxInboxLedger::kMaxPreviews);
        QVERIFY(ledger.orderCount() <= KavelinOutboxInboxLedger::kMaxOrders);
    }

    // The expected notices are compared character for character, and they mix straight and
    // typographic apostrophes, so copy the exact form when changing one.
    void failureCodesAndNotices_data() {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("notice");
        // The code is found even when nested in JSON behind a text prefix, not just when it is the
        // whole message.
        QTest::newRow("auto-assign") << "edge failed: {\"details\":{\"code\":\"WORKSPACE_REPLY_AUTO_ASSIGN_FAILED\"}}"
                                     << "Votre compte n'est pas autorisé à répondre dans ce workspace.";
        QTest::newRow("unsettled") << "KAVELIN_PROVIDER_RECONCILIATION_REQUIRED"
                                   << "Confirmation de l’envoi en attente. Ne renvoyez pas ce message.";
        QTest::newRow("soft stop") << "outbound_suppressed_soft_stop"
                                   << "Envoi bloqué : ce contact a demandé STOP ou est protégé. Aucun message WhatsApp n’a été transmis.";
        QTest::newRow("quote") << "KAVELIN_REPLY_SOURCE_INVALID" << "Le message cité n’est plus disponible. Choisissez un autre message.";
        // This code has no notice of its own and ends in the general failure text.
        QTest::newRow("off shift") << "AGENT_OFF_SHIFT" << "Échec de l’envoi Kavelin. Réessayez sans changer de workspace.";
        QTest::newRow("messenger window") << "MESSENGER_WINDOW_EXPIRED"
                                          << "Fenêtre Messenger de 24 h expirée. Attendez un nouveau message du client.";
    }
    void failureCodesAndNotices() {
        QFETCH(QString, error);
        QFETCH(QString, notice);
        // The error travels as an exception_ptr around a plain runtime_error, so the message text
        // is all the classifier has to go on.
        const auto result = kavelinMatureComposerFailureResult(std::make_exception_ptr(std::runtime_error(error.toStdString())));
        QCOMPARE(kavelinMatureComposerResultNotice(result), notice);
        // Success yields nullopt, so a caller has nothing to show after an accepted send.
        QCOMPARE(kavelinMatureComposerResultNotice(KavelinMatureComposerSendResult::accepted), std::nullopt);
    }
};

// The class with Q_OBJECT is defined in a .cpp, so its moc output is included below, after the
// definition it refers to.
KAVELIN_TEST(OutboxLedgersTest)
#include "outbox_ledgers_test.moc"
