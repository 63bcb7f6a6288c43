/*
 * Drives send requests through an outbox on a test disk and checks the answer to the caller, the
 * entries in memory and the files left behind. Most cases build a request with the helpers, pass
 * it through run, which turns a thrown refusal or failure into a value, and then look at the
 * repository. Reopening the disk drops what lived only in memory, so what is found afterwards was
 * really written. Cases with a _data twin run once per row, each on a fresh OutboxDisk, so no row
 * sees another's entries.
 */
#include "support/async_test.h"
#include "support/test_registry.h"

#include "outbox_store_fixture.h"
#include "outbox_test_types.h"

#include "outbox_records/outbox_state_error.h"
#include "outbox/outbox_draft_fingerprint.h"

#include <QFileInfo>
#include <QTest>

namespace {

// Has to be a uuid: a request with attachments is refused when its conversation id is set and is
// not one.
constexpr const char *kConversation = "5b1e7c2a-9d3f-4a6b-8c1d-2e3f4a5b0001";
// The test clock advances in microseconds, so a row of 301 s moves it by 301'000'000.
constexpr qint64 kSecond = 1'000'000;

// The sender defaults to the member, the side whose repeats are refused; pass "visitor" to get a
// repeat shared. Cases with files set type and attachments themselves.
ChatOutboxEnqueueRequest textRequest(const QString &text, const QString &sender = QStringLiteral("member")) {
    ChatOutboxEnqueueRequest request;
    request.conversationId = QString::fromLatin1(kConversation);
    request.chatContext = QStringLiteral("whatsapp");
    request.senderContext = sender;
    request.text = text;
    return request;
}

// The path is not looked at here, so a case can pass a folder, a web address or a file that does
// not exist and leave the refusal to the enqueue.
OutboxAttachmentDraft fileDraft(const QString &path, const QString &name, const QString &mime) {
    OutboxAttachmentDraft draft;
    draft.path = path;
    draft.fileName = name;
    draft.mimeType = mime;
    draft.kind = QStringLiteral("image");
    return draft;
}

// A file that cannot be opened reads as empty, so compare only with content that is not empty, or
// a lost copy would pass for a good one.
QByteArray fileBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs an enqueue and hands back the entry, or the text of what it failed with.
struct Outcome {
    // Set only when the enqueue returned; each caught exception leaves it empty.
    std::optional<OutboxEntry> entry;
    // Stays empty for a blocked duplicate too, so an empty error alone does not mean success.
    QString error;
    bool blocked = false;
};
// Takes the request by value and moves that copy on, so a case can send its own request again
// unchanged. An exception of a type not caught below leaves this function instead of becoming an
// Outcome.
Outcome run(OutboxDisk &disk, ChatOutboxEnqueueRequest request) {
    Outcome outcome;
    try {
        outcome.entry = await(disk.flow->enqueueMessage(std::move(request)));
    } catch (const DuplicateConsecutiveMessageBlockedException &) {
        // A refused duplicate is a decision about the message, not a failure, so it gets its own
        // flag and no text.
        outcome.blocked = true;
    } catch (const OutboxStateError &error) {
        outcome.error = error.message();
    } catch (const OutboxAttachmentError &error) {
        outcome.error = error.text();
    } catch (const OutboxStoreError &error) {
        outcome.error = QString::fromLatin1(error.what());
    }
    return outcome;
}

} // namespace

// A send request becomes a stored entry with its own copies before the caller hears back, or
// nothing at all; duplicates are refused on the business side and shared on the customer's.
class EnqueueFlowTest final : public QObject {
    Q_OBJECT
private slots:
    void draftTextIsComparedWithItsWhiteSpaceRunsAsOneSpace_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("normalised");
        // Each run becomes one space whatever mix it holds, the ends are trimmed and the letters
        // lowered: tab, tab, space after "Bonjour" count as one.
        QTest::newRow("runs of every ASCII kind") << " Bonjour\t\t le\n\r\x0b\x0c monde " << "bonjour le monde";
        // The no-break space does not join the plain space beside it, so both stay. Were it
        // counted as white space, the result would be "a b".
        QTest::newRow("a no-break space is a character") << QString::fromUtf8("a\u00a0 b") << QString::fromUtf8("a\u00a0 b");
        // Trimming goes further than collapsing: at the ends the no-break space goes as well.
        // Lowering reaches beyond ASCII, so É becomes é.
        QTest::newRow("trimmed of any white space") << QString::fromUtf8("\u00a0 É\u00a0") << QString::fromUtf8("é");
        QTest::newRow("nothing but space") << " \t " << "";
    }
    void draftTextIsComparedWithItsWhiteSpaceRunsAsOneSpace() {
        QFETCH(QString, text);
        QFETCH(QString, normalised);
        QCOMPARE(normalizeOutboxDraftText(text), normalised);
        // Both fingerprints of an entry read alike whether asked together or one by one.
        OutboxEntry entry;
        entry.message.conversationId = QStringLiteral("c");
        entry.message.senderContext = QStringLiteral("member");
        entry.message.bodyText = text;
        const auto both = outboxDraftFingerprintsForEntry(entry, QStringLiteral("support"));
        QCOMPARE(both.first, outboxDraftFingerprintForEntry(entry));
        QCOMPARE(both.second, outboxDraftFingerprintForEntry(entry, QStringLiteral("support")));
    }

    void anEntryIsOnDiskWithItsCopiesWhenTheEnqueueReturns() {
        OutboxDisk disk;
        // Large enough for a copy cut short to show, as both the bytes and the stored length are
        // compared below.
        const QByteArray photo(300'000, 'p');
        ChatOutboxEnqueueRequest request = textRequest(QStringLiteral("Voici les photos"));
        request.conversationId.clear(); // not yet known: copies go to "pending"
        request.type = QStringLiteral("image");
        request.attachments = {fileDraft(disk.sourceFile(QStringLiteral("a.jpg"), photo), QStringLiteral("a.jpg"),
                                         QStringLiteral("image/jpeg")),
                               fileDraft(disk.sourceFile(QStringLiteral("capture"), "png"), QStringLiteral("capture"),
                                         QStringLiteral("image/png"))};
        const Outcome outcome = run(disk, request);
        QVERIFY(outcome.entry);
        const QString localId = outcome.entry->message.localId;
        // One wake for the whole message, not one per attachment.
        QCOMPARE(disk.wakes, 1);
        // Checked before the reopen, so this is the entry in memory; the same comparison after it
        // covers the stored one.
        QCOMPARE(disk.repository->findByLocalId(localId), *outcome.entry);

        disk.reopen(); // what a new process finds
        const OutboxEntry &stored = disk.repository->findByLocalId(localId);
        QCOMPARE(stored, *outcome.entry);
        QCOMPARE(stored.message.status, OutboxMessageStatus::queued);
        QCOMPARE(stored.message.enqueueOrder, qint64(1));
        // Copies lie under outbox folder, conversation (or "pending"), local id, and are then
        // named by their position, so two files with the same name in one message cannot collide.
        const QString folder = disk.reader->outboxFolder() + QStringLiteral("/pending/") + localId;
        QCOMPARE(stored.attachments.at(0).localPath, folder + QStringLiteral("/0.jpg"));
        // The draft's name, "capture", has no extension, so the suffix cannot come from it; the
        // draft's type is image/png.
        QCOMPARE(stored.attachments.at(1).localPath, folder + QStringLiteral("/1.png"));
        QCOMPARE(fileBytes(stored.attachments.at(0).localPath), photo);
        QCOMPARE(stored.attachments.at(0).bytesLength, qint64(photo.size()));
        QCOMPARE(stored.attachments.at(0).id, localId + QStringLiteral("-0"));
    }

    void aStoreThatFailsMidwayLeavesNoTraceAndTheSameRequestGoesThroughAfter_data() {
        QTest::addColumn<int>("failing");
        QTest::newRow("first attachment") << 1;
        QTest::newRow("last attachment") << 2;
        // With two attachments the message is the third box write, since the store counts every
        // write of a batch singly. Adding a file to the request would shift this number.
        QTest::newRow("the message") << 3;
    }
    void aStoreThatFailsMidwayLeavesNoTraceAndTheSameRequestGoesThroughAfter() {
        QFETCH(int, failing);
        OutboxDisk disk;
        ChatOutboxEnqueueRequest request = textRequest(QStringLiteral("Deux fichiers"));
        request.type = QStringLiteral("image");
        for (const char *name : {"x.jpg", "y.jpg"})
            request.attachments.append(fileDraft(disk.sourceFile(QString::fromLatin1(name), "bytes"),
                                                 QString::fromLatin1(name), QStringLiteral("image/jpeg")));
        // The count runs over all writes of the store and must be set before the first. Once it
        // has gone past this number, later writes go through.
        disk.store->failWriteNumber = failing;
        const Outcome failed = run(disk, request);
        QCOMPARE(failed.error, QStringLiteral("OUTBOX_STORE_WRITE_FAILED"));
        QVERIFY(disk.repository->entries().isEmpty());
        // Nobody is woken for an entry that was not stored.
        QCOMPARE(disk.wakes, 0);
        disk.reopen();
        QVERIFY(disk.repository->entries().isEmpty());
        // With no entries, any copy still on disk would count as unreferenced. Zero therefore
        // shows that the failed enqueue removed its own copies and did not leave them for this
        // sweep.
        QCOMPARE(disk.reader->removeUnreferencedCopies(disk.repository->entries()), 0); // none was left

        const Outcome retried = run(disk, request); // nothing of the failure blocks it
        QVERIFY(retried.entry);
        // The retry reads the same source paths, so the first attempt must have copied the files,
        // not moved them.
        QCOMPARE(retried.entry->attachments.size(), 2);
    }

    void duplicatesAreRefusedOrSharedByWhoWrites_data() {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<OutboxMessageStatus>("firstBecomes");
        QTest::addColumn<qint64>("laterSeconds");
        QTest::addColumn<bool>("customerWroteSince");
        QTest::addColumn<QString>("second"); // "blocked", "same" or "new"
        using S = OutboxMessageStatus;
        QTest::newRow("member, 2 s") << "member" << S::queued << qint64(2) << false << "blocked";
        QTest::newRow("member, 10 min, sent") << "member" << S::sent << qint64(600) << false << "blocked";
        // For a sent member message age alone does not lift the refusal; the next row shows that a
        // customer message in between does.
        QTest::newRow("member, days, sent") << "member" << S::sent << qint64(3 * 86400) << false << "blocked";
        QTest::newRow("member, customer wrote since") << "member" << S::sent << qint64(600) << true << "new";
        // A failed message stops blocking with time: still refused at 10 s, accepted at 301 s.
        QTest::newRow("member, failed, 301 s") << "member" << S::failed << qint64(301) << false << "new";
        QTest::newRow("member, failed, 10 s") << "member" << S::failed << qint64(10) << false << "blocked";
        QTest::newRow("member, refused by provider") << "member" << S::providerRejected << qint64(400) << false << "new";
        // While the receipt is awaited the first message may have gone out, so neither three days
        // nor a customer message in between allows a repeat.
        QTest::newRow("member, awaiting receipt, days")
            << "member" << S::awaitingReceipt << qint64(3 * 86400) << true << "blocked";
        QTest::newRow("visitor, 2 s") << "visitor" << S::queued << qint64(2) << false << "same";
        // A visitor's sent message stops matching after a while, unlike a member's, which still
        // blocks after days.
        QTest::newRow("visitor, sent, 301 s") << "visitor" << S::sent << qint64(301) << false << "new";
        QTest::newRow("visitor, awaiting receipt, days")
            << "visitor" << S::awaitingReceipt << qint64(3 * 86400) << false << "same";
    }
    void duplicatesAreRefusedOrSharedByWhoWrites() {
        QFETCH(QString, sender);
        QFETCH(OutboxMessageStatus, firstBecomes);
        QFETCH(qint64, laterSeconds);
        QFETCH(bool, customerWroteSince);
        QFETCH(QString, second);
        OutboxDisk disk;
        const Outcome first = run(disk, textRequest(QStringLiteral("Bonjour  Madame"), sender));
        QVERIFY(first.entry);
        // copyWith gives a changed copy and leaves the entry as it was, so the new status is
        // written to the store and put in the cache by hand. With only one of the two done, memory
        // and disk would disagree about the first message.
        const OutboxMessage moved = first.entry->message.copyWith([&](OutboxMessage &m) { m.status = firstBecomes; });
        disk.repository->saveMessage(moved);
        disk.repository->replaceInCache(moved);
        disk.clock.advance(laterSeconds * kSecond);

        // Case, blanks and spacing do not make another message.
        ChatOutboxEnqueueRequest again = textRequest(QStringLiteral("  bonjour\tmadame\n"), sender);
        // One second before the moved clock, so after the first message: in the 600 s row it falls
        // 599 s after it.
        if (customerWroteSince) again.lastCustomerAtMs = disk.clock.now().millis() - 1000;
        const Outcome outcome = run(disk, again);
        if (second == QLatin1String("blocked")) {
            QVERIFY(outcome.blocked);
            QCOMPARE(disk.repository->entries().size(), 1);
        } else if (second == QLatin1String("same")) {
            QVERIFY(outcome.entry);
            // The visitor is told of success with the first entry's id, and nothing new is stored.
            QCOMPARE(outcome.entry->message.localId, first.entry->message.localId);
            QCOMPARE(disk.repository->entries().size(), 1);
        } else {
            QVERIFY(outcome.entry);
            QVERIFY(outcome.entry->message.localId != first.entry->message.localId);
            QCOMPARE(disk.repository->entries().size(), 2);
        }
        // Runs after each of the three outcomes: a comma is enough to make another message, even
        // straight after a refusal.
        QVERIFY(run(disk, textRequest(QStringLiteral("Bonjour, Madame"), sender)).entry); // punctuation differs
    }

    void twoIdenticalRequestsWhileTheFirstRunsShareOneEntryOrTheSecondIsRefused() {
        for (const QString &sender : {QStringLiteral("visitor"), QStringLiteral("member")}) {
            OutboxDisk disk;
            ChatOutboxEnqueueRequest request = textRequest(QStringLiteral("La photo"), sender);
            request.type = QStringLiteral("image");
            request.attachments = {fileDraft(disk.sourceFile(QStringLiteral("p.jpg"), QByteArray(4096, 'j')),
                                             QStringLiteral("p.jpg"), QStringLiteral("image/jpeg"))};
            // The copy runs off the event loop, so the first enqueue is still running when the
            // second arrives.
            auto first = disk.flow->enqueueMessage(request);
            // Awaited while the first is still unclaimed, so the duplicate has to be recognised
            // from the running enqueue; a look at stored entries alone could miss it.
            const Outcome second = run(disk, request);
            const OutboxEntry entry = await(std::move(first));
            if (sender == QLatin1String("visitor")) {
                QVERIFY(second.entry);
                QCOMPARE(second.entry->message.localId, entry.message.localId);
            } else {
                QVERIFY(second.blocked);
            }
            QCOMPARE(disk.repository->entries().size(), 1);
        }
    }

    void attachmentsComeOnlyFromLocalFilesIntoCheckedFolders_data() {
        QTest::addColumn<QString>("conversation");
        QTest::addColumn<QString>("source"); // "picked" = a real file
        QTest::addColumn<QString>("error");
        const QString missing = QStringLiteral("Fichier introuvable pour la pièce jointe.");
        // The file is real here, so only the conversation id can cause the refusal.
        QTest::newRow("conversation not a uuid") << "../../etc" << "picked"
                                                 << "Conversation invalide pour la pièce jointe.";
        QTest::newRow("web address") << kConversation << "https://example.test/a.jpg" << missing;
        QTest::newRow("missing file") << kConversation << "/nowhere/a.jpg" << missing;
        // A marker, replaced below by the test directory's path: it exists but is not a file, so
        // checking for existence alone would let it through.
        QTest::newRow("a folder") << kConversation << "folder" << missing;
    }
    void attachmentsComeOnlyFromLocalFilesIntoCheckedFolders() {
        QFETCH(QString, conversation);
        QFETCH(QString, source);
        QFETCH(QString, error);
        OutboxDisk disk;
        const QString picked = disk.sourceFile(QStringLiteral("a.jpg"), "jpg");
        ChatOutboxEnqueueRequest request = textRequest(QString());
        request.conversationId = conversation;
        request.type = QStringLiteral("image");
        const QString path = source == QLatin1String("picked")   ? picked
                             : source == QLatin1String("folder") ? disk.dir.path()
                                                                 : source;
        request.attachments = {fileDraft(path, QStringLiteral("a.jpg"), QStringLiteral("image/jpeg"))};
        QCOMPARE(run(disk, request).error, error);
        disk.reopen();
        QVERIFY(disk.repository->entries().isEmpty());
        // Where the first row's copies would land if its conversation id were joined to the outbox
        // folder as it stands.
        QVERIFY(!QFileInfo::exists(disk.reader->outboxFolder() + QStringLiteral("/../../etc")));
    }

    void aReusedRemoteAssetIsNotCopied() {
        OutboxDisk disk;
        ChatOutboxEnqueueRequest request = textRequest(QStringLiteral("Catalogue"));
        request.type = QStringLiteral("image");
        // No local path is given; the uploaded status with a bucket and remote path stands in for
        // the file.
        OutboxAttachmentDraft asset;
        asset.kind = QStringLiteral("image");
        asset.fileName = QStringLiteral("catalogue.jpg");
        asset.uploadStatus = QStringLiteral("uploaded");
        asset.remoteBucket = QStringLiteral("automation");
        asset.remotePath = QStringLiteral("ws/catalogue.jpg");
        request.attachments = {asset};
        const Outcome outcome = run(disk, request);
        QVERIFY(outcome.entry);
        // For such an asset localPath holds the remote path, so code that reads localPath cannot
        // assume a file on this disk.
        QCOMPARE(outcome.entry->attachments.first().localPath, QStringLiteral("ws/catalogue.jpg"));
        // Not even the outbox folder is made when there is nothing to copy.
        QVERIFY(!QFileInfo::exists(disk.reader->outboxFolder()));
    }

    void aVoiceNoteKeepsItsDraftIdAndTellsTheRecorder() {
        OutboxDisk disk;
        const QString draftId = QStringLiteral("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
        // The draft id is in the file name in upper case, while the entry's local id must come out
        // in lower case.
        const QString name = QStringLiteral("voice_0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.ogg");
        QStringList accepted;
        ChatOutboxEnqueueRequest request = textRequest(QString());
        request.type = QStringLiteral("voice");
        request.attachments = {fileDraft(disk.sourceFile(name, "OggS"), name, QStringLiteral("audio/ogg"))};
        request.reportRecorderAccepted = [&](const QString &fileName) { accepted.append(fileName); };
        const Outcome first = run(disk, request);
        QVERIFY(first.entry);
        QCOMPARE(first.entry->message.localId, draftId);
        QCOMPARE(first.entry->message.deliverySubtype, std::optional<QString>(QStringLiteral("voice")));
        // Compared as a whole list, so the recorder must be told exactly once, with the file name
        // as given.
        QCOMPARE(accepted, QStringList{name});

        disk.reopen(); // the recent-draft table is gone; the id still meets the stored entry
        // As a visitor the repeat is answered with the stored entry; a member's could be refused
        // as a duplicate.
        request.senderContext = QStringLiteral("visitor");
        QCOMPARE(run(disk, request).entry->message.localId, draftId);
        // The same voice draft under another conversation is an error, neither shared nor stored a
        // second time.
        request.conversationId = QStringLiteral("5b1e7c2a-9d3f-4a6b-8c1d-2e3f4a5b0002");
        QCOMPARE(run(disk, request).error, QStringLiteral("VOICE_DRAFT_SCOPE_MISMATCH"));
        QCOMPARE(disk.repository->entries().size(), 1);
    }

    void anOutboxThatCouldNotStartRefusesAndStoresNothing() {
        OutboxDisk disk;
        // Set after the disk and its flow are built, so the refusal must come from a check made at
        // enqueue time.
        disk.initFailed = true;
        QCOMPARE(run(disk, textRequest(QStringLiteral("Bonjour"))).error,
                 QStringLiteral("Outbox unavailable (init failed)"));
        QVERIFY(disk.repository->entries().isEmpty());
    }

    void copiesNoStoredEntryReferencesAreRemovedAtStart() {
        OutboxDisk disk;
        ChatOutboxEnqueueRequest request = textRequest(QStringLiteral("Gardée"));
        request.type = QStringLiteral("image");
        request.attachments = {fileDraft(disk.sourceFile(QStringLiteral("k.jpg"), "keep"), QStringLiteral("k.jpg"),
                                         QStringLiteral("image/jpeg"))};
        const OutboxEntry kept = *run(disk, request).entry;
        // What a crash between the copy and the write leaves behind.
        const QString stray = disk.reader->outboxFolder() + QStringLiteral("/") + QString::fromLatin1(kConversation) +
                              QStringLiteral("/9c1d2e3f-0000-4000-8000-000000000001/0.jpg");
        QDir().mkpath(QFileInfo(stray).absolutePath());
        // An empty file will do, as only its presence counts; the temporary QFile closes it at the
        // end of the statement.
        QFile(stray).open(QIODevice::WriteOnly);
        disk.reopen();
        QCOMPARE(disk.reader->removeUnreferencedCopies(disk.repository->entries()), 1);
        // The message's folder has to go along with the file in it.
        QVERIFY(!QFileInfo::exists(QFileInfo(stray).absolutePath()));
        QVERIFY(QFileInfo::exists(kept.attachments.first().localPath));
    }
};

KAVELIN_TEST(EnqueueFlowTest)
#include "enqueue_flow_test.moc"
