#include "support/test_registry.h"

#include "outbox_queue_fixture.h"
#include "outbox_test_types.h"
#include "send_fixture.h"

#include "outbox/outbox_uploader.h"
#include "standin/rpc/chat_outbox_rpcs.h"
#include "standin/rpc/chat_rpcs.h"
#include "standin/storage_service.h"
#include "supabase/postgrest_filter.h"

#include <QRegularExpression>
#include <QTest>

namespace {

// Rows inserted through the fixture take this id by default. It differs from the entry's local id,
// so a test can tell that serverMessageId was copied from the row and not from the entry.
constexpr const char *kReconcileRowId = "9c4e2b10-1a2b-4c3d-8e4f-5a6b7c8d0001";

// The stand-in with its message view, over a real outbox file.
struct ReconcileFixture : SendFixture {
    // As a member of the derived struct it is built after the SendFixture base and destroyed
    // before it, so the server and client outlive the outbox objects.
    OutboxQueueDisk disk;
    // The options come by value because the constructor adds a session to them. vst-1 is
    // registered here for every test using the fixture; a token such as vst-2 stays unknown unless
    // the caller registers it.
    explicit ReconcileFixture(standin::ChatOutboxRpcsOptions options = {}) {
        standin::installChatRpcs(*server);
        options.visitorSessions.insert(QStringLiteral("vst-1"), QStringLiteral("owner-1"));
        standin::installChatOutboxRpcs(*server, std::move(options));
    }
    // Inserts an outbound row that matches an entry through client_message_id. No status is filled
    // in by default, so the caller passes the status the case is about.
    void row(const QString &clientId, const QString &conversation, const Json &fields) {
        Json r{{"id", kReconcileRowId}, {"client_message_id", clientId}, {"conversation_id", conversation},
               {"direction", "outbound"}, {"created_at", "2026-01-01T00:00:00Z"}};
        // The given fields are assigned after the defaults and therefore win: a caller passing
        // created_at or id replaces the default instead of adding a second value.
        for (auto it = fields.begin(); it != fields.end(); ++it)
            r[it.key()] = it.value();
        server->insertRow(QStringLiteral("messages"), r, QStringLiteral("chat"));
    }
    // Runs the task to its end without moving either clock: only the loopback turns.
    template<typename T>
    T settle(Task<T> task) {
        // The started task reports through a shared state with done, error and value. The order
        // below matters: value may be read only once done is set and error is known to be empty,
        // since a task that threw has no result to move out.
        auto running = start(std::move(task));
        if (!spinUntilOutbox([&] { return running->done; })) throw std::runtime_error("the task did not end");
        if (running->error) std::rethrow_exception(running->error);
        return std::move(*running->value);
    }
    // A task without a result has no value to move out, so it is wrapped in one that returns true
    // and handed to the template above. Exceptions pass through the co_await and are rethrown
    // there.
    void settle(Task<void> task) {
        // The task travels as a parameter, not as a capture. Parameters are moved into the
        // coroutine frame, while captures would stay in the lambda object and could be gone when
        // the coroutine resumes.
        auto wrapped = [](Task<void> t) -> Task<bool> {
            co_await std::move(t);
            co_return true;
        };
        settle(wrapped(std::move(task)));
    }
    // The entry is read from the repository by its local id at the time of the call, so the
    // reconcile step starts from what is stored now. The result tells whether the row settled the
    // entry.
    bool reconcile(const QString &localId) {
        return settle(disk.reconcile->reconcileWithRemote(disk.repository->findByLocalId(localId)));
    }
};

// Joins the filters in their given order, so a comparison with the result covers the order of the
// conditions and their quoting as well as their content.
QString reconcileTreeOf(const QList<supabase::Filter> &filters) {
    QStringList parts;
    for (const supabase::Filter &f : filters)
        parts.append(f.treeText());
    return parts.join(QLatin1Char(','));
}

} // namespace

// Settling an entry from its row in the message view, and the receipt watch over WhatsApp
// entries whose fate is unknown.
class OutboxReconcileTest final : public QObject {
    Q_OBJECT
private slots:
    // A UUID yields three conditions, starting with the row id; another key yields two, starting
    // with external_message_id. The row id is left out for the latter because PostgreSQL refuses
    // to compare a uuid column with text that is not a UUID, which would fail the whole lookup.
    // The spaces around the first key must be gone from the filter.
    void theLookupComparesTheRowIdOnlyWithAUuid_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("filter");
        QTest::newRow("uuid") << " 9c4e2b10-1a2b-4c3d-8e4f-5a6b7c8d0001 "
                              << "id.eq.\"9c4e2b10-1a2b-4c3d-8e4f-5a6b7c8d0001\",client_message_id.eq.\"9c4e2b10-1a2b-"
                                 "4c3d-8e4f-5a6b7c8d0001\",external_message_id.eq.\"9c4e2b10-1a2b-4c3d-8e4f-5a6b7c8d0001\"";
        // Upper case is recognised as a UUID too, and the text is passed on as written, without
        // being lowered.
        QTest::newRow("upper-case uuid") << "9C4E2B10-1A2B-4C3D-8E4F-5A6B7C8D0001"
                                         << "id.eq.\"9C4E2B10-1A2B-4C3D-8E4F-5A6B7C8D0001\",client_message_id.eq."
                                            "\"9C4E2B10-1A2B-4C3D-8E4F-5A6B7C8D0001\",external_message_id.eq.\"9C4E2B10-"
                                            "1A2B-4C3D-8E4F-5A6B7C8D0001\"";
        QTest::newRow("provider id") << "wamid.HBg=" << "external_message_id.eq.\"wamid.HBg=\",client_message_id.eq.\"wamid.HBg=\"";
        // Commas and parentheses separate conditions in a PostgREST filter. Here they must stay
        // inside the double quotes, so the key is compared as one value and adds no condition of
        // its own.
        QTest::newRow("a key that tries to widen the filter")
            << "x),id.neq.(0" << "external_message_id.eq.\"x),id.neq.(0\",client_message_id.eq.\"x),id.neq.(0\"";
    }
    void theLookupComparesTheRowIdOnlyWithAUuid() {
        QFETCH(QString, key);
        QFETCH(QString, filter);
        QCOMPARE(reconcileTreeOf(OutboxReconcile::lookupFilters(key)), filter);
    }

    // Each case gives the entry's state, the row on the server and the expected outcome. When
    // settled is false, the expected status equals the one before: a row that decides nothing must
    // leave the entry where it was.
    void aRowSettlesTheEntryByTheRules_data() {
        QTest::addColumn<QString>("chatContext");
        QTest::addColumn<OutboxMessageStatus>("before");
        QTest::addColumn<QString>("lastError");
        QTest::addColumn<QString>("row"); // JSON fields of the row; empty: no row
        QTest::addColumn<bool>("settled");
        QTest::addColumn<OutboxMessageStatus>("after");
        // An empty text means that lastError is not compared, not that it must be empty.
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("media"); // media the entry sent
        const auto Q = OutboxMessageStatus::queued;
        QTest::newRow("member row sent") << "members" << Q << "" << R"({"status":"sent"})" << true
                                         << OutboxMessageStatus::sent << "" << 0;
        // A row still in sending proves that the server knows the message but not how it ended, so
        // the entry stays queued.
        QTest::newRow("member row still sending") << "members" << Q << "" << R"({"status":"sending"})" << false << Q << "" << 0;
        QTest::newRow("submitted reads as sent") << "members" << Q << "" << R"({"status":"submitted"})" << true
                                                 << OutboxMessageStatus::sent << "" << 0;
        QTest::newRow("no row") << "members" << Q << "" << "" << false << Q << "" << 0;
        // The entry had failed without certainty. The failed row turns this into providerRejected
        // and replaces WA_SEND_FAILED with a code of its own.
        QTest::newRow("whatsapp failure confirmed") << "whatsapp" << OutboxMessageStatus::failed << "WA_SEND_FAILED"
                                                    << R"({"status":"failed"})" << true
                                                    << OutboxMessageStatus::providerRejected
                                                    << "WA_SEND_PREVIOUS_PROVIDER_FAILURE" << 0;
        // The same failed status as in the case before, but with delivered_at set. The delivery
        // time outweighs the status, and the entry ends as sent.
        QTest::newRow("whatsapp failed but delivered") << "whatsapp" << OutboxMessageStatus::failed << "WA_SEND_FAILED"
                                                       << R"({"status":"failed","delivered_at":"2026-01-01T00:00:05Z"})"
                                                       << true << OutboxMessageStatus::sent << "" << 0;
        // An entry in awaitingReceipt needs wa_batch_complete to be true. Neither the delivered
        // status nor metadata with other keys is enough to release it.
        QTest::newRow("held without the batch flag") << "whatsapp" << OutboxMessageStatus::awaitingReceipt << ""
                                                     << R"({"status":"delivered","metadata":{"x":1}})" << false
                                                     << OutboxMessageStatus::awaitingReceipt << "" << 0;
        QTest::newRow("held, batch complete") << "whatsapp" << OutboxMessageStatus::awaitingReceipt << ""
                                              << R"({"status":"delivered","metadata":{"wa_batch_complete":true}})" << true
                                              << OutboxMessageStatus::sent << "" << 0;
        // An explicit false keeps the entry open even though the row is sent, has a provider id
        // and the entry lists no media.
        QTest::newRow("batch incomplete") << "whatsapp" << Q << ""
                                          << R"({"status":"sent","external_message_id":"wamid.1","metadata":{"wa_batch_complete":false}})"
                                          << false << Q << "" << 0;
        // The three media cases differ by count and flag. With two media, one sent row could stand
        // for the first medium alone, so the flag is required; with one medium the sent row covers
        // the whole message and settles it without the flag.
        QTest::newRow("a batch of two without the flag") << "whatsapp" << Q << ""
                                                         << R"({"status":"sent","external_message_id":"wamid.1"})" << false
                                                         << Q << "" << 2;
        QTest::newRow("a batch of two, complete") << "whatsapp" << Q << ""
                                                  << R"({"status":"sent","external_message_id":"wamid.1","metadata":{"wa_batch_complete":true}})"
                                                  << true << OutboxMessageStatus::sent << "" << 2;
        QTest::newRow("one medium without the flag") << "whatsapp" << Q << ""
                                                     << R"({"status":"sent","external_message_id":"wamid.1"})" << true
                                                     << OutboxMessageStatus::sent << "" << 1;
        // The refusal is read from messenger_provider_rejected in the metadata, and the resulting
        // error is KAVELIN_PROVIDER_REJECTED.
        QTest::newRow("messenger refusal") << "messenger" << Q << ""
                                           << R"({"status":"failed","metadata":{"messenger_provider_rejected":true}})"
                                           << true << OutboxMessageStatus::providerRejected << "KAVELIN_PROVIDER_REJECTED" << 0;
        // Same row as in the case before. Only the chat context differs, and facebook_messenger
        // does not get the rule that messenger gets: the entry stays queued.
        QTest::newRow("another messenger spelling") << "facebook_messenger" << Q << ""
                                                    << R"({"status":"failed","metadata":{"messenger_provider_rejected":true}})"
                                                    << false << Q << "" << 0;
    }
    // Builds the entry from the case, inserts the row if there is one, reconciles once, and then
    // checks the result, the message in memory and the message read back from disk.
    void aRowSettlesTheEntryByTheRules() {
        QFETCH(QString, chatContext);
        QFETCH(OutboxMessageStatus, before);
        QFETCH(QString, lastError);
        QFETCH(QString, row);
        QFETCH(bool, settled);
        QFETCH(OutboxMessageStatus, after);
        QFETCH(QString, error);
        QFETCH(int, media);
        ReconcileFixture f;
        const QString conversation = QString::fromLatin1(SendFixture::whatsapp);
        // The lambda shapes the message for the case. The conversation id is the WhatsApp one
        // throughout; what varies between the cases is the chatContext passed as the last
        // argument.
        const QString id = f.disk.add(conversation, [&](OutboxMessage &m) {
            m.status = before;
            if (!lastError.isEmpty()) m.lastError = lastError;
            Json list = Json::array();
            // Media 2 gives a list with the paths p/0 and p/1. With 0 the field is not written, so
            // the entry keeps what the fixture gave it instead of an empty list.
            for (int i = 0; i < media; ++i) list.push_back(Json{{"bucket", "wa_media"}, {"path", "p/" + std::to_string(i)}});
            if (media > 0) m.mediaJson = QString::fromStdString(list.dump());
        }, chatContext).message.localId;
        // An empty text is not valid JSON and would throw in the parse, so the case without a row
        // has to skip the insertion altogether.
        if (!row.isEmpty()) f.row(id, conversation, Json::parse(row.toStdString()));
        QCOMPARE(f.reconcile(id), settled);
        const OutboxMessage &m = f.disk.message(id);
        QCOMPARE(m.status, after);
        if (!error.isEmpty()) QCOMPARE(m.lastError.value_or(QString()), error);
        // A settled send must also carry the id of the row it was matched with.
        if (after == OutboxMessageStatus::sent) QCOMPARE(m.serverMessageId.value_or(QString()), QString::fromLatin1(kReconcileRowId));
        f.disk.reopen(); // what was settled is on disk
        // The message is fetched again instead of being read through m, which was obtained before
        // the reopen.
        QCOMPARE(f.disk.message(id).status, after);
    }

    // The row carries the entry's own client id and the status sent, but belongs to the messenger
    // conversation. A match on the id alone must not settle the entry.
    void aRowOfAnotherConversationIsNotUsed() {
        ReconcileFixture f;
        const QString id = f.disk.add(QString::fromLatin1(SendFixture::whatsapp)).message.localId;
        f.row(id, QString::fromLatin1(SendFixture::messenger), Json{{"status", "sent"}});
        QVERIFY(!f.reconcile(id));
        QCOMPARE(f.disk.message(id).status, OutboxMessageStatus::queued);
    }

    // The row alone would do to settle the entry. What prevents it is the session, which ends
    // while the lookup is under way.
    void aRowReadUnderAnotherSessionIsNotApplied() {
        ReconcileFixture f;
        const QString conversation = QString::fromLatin1(SendFixture::whatsapp);
        const QString id = f.disk.add(conversation).message.localId;
        f.row(id, conversation, Json{{"status", "sent"}});
        // Signing out as the request reaches the server puts the change between the question and
        // the answer. Doing it before the call would test a lookup without a session instead.
        QObject::connect(f.server.get(), &standin::StandinServer::requestReceived, [&](const standin::Request &request) {
            if (request.path.contains(QLatin1String("messages_ui_v1"))) f.client->auth().signOut();
        });
        QVERIFY(!f.reconcile(id));
        QCOMPARE(f.disk.message(id).status, OutboxMessageStatus::queued);
    }

    // No row is inserted, so the server can neither confirm nor deny the failure. The entry must
    // then move from failed to awaitingReceipt, with a label asking the user not to send again.
    void anUnconfirmedWhatsappFailureWaitsForItsReceiptInstead() {
        ReconcileFixture f;
        const QString conversation = QString::fromLatin1(SendFixture::whatsapp);
        const QString id = f.disk.add(conversation, [](OutboxMessage &m) {
            m.status = OutboxMessageStatus::failed;
            m.lastError = QStringLiteral("WA_SEND_FAILED: no answer");
        }, QStringLiteral("whatsapp")).message.localId;
        OutboxWhatsappReceiptRecovery recovery(*f.disk.repository, f.disk.clock);
        // A second recovery of the same entry while the first runs asks nothing of the server.
        auto first = f.start(recovery.recover(f.disk.repository->findByLocalId(id)));
        // The first recovery has been started but not yet driven to its end. This second one must
        // return false by itself, and the request count below shows that the two calls together
        // made a single lookup.
        QVERIFY(!f.settle(recovery.recover(f.disk.repository->findByLocalId(id))));
        QVERIFY(spinUntilOutbox([&] { return first->done; }));
        // False here means that no row settled the entry. The move to awaitingReceipt checked
        // below happens all the same.
        QVERIFY(!*first->value);
        QCOMPARE(int(f.server->requestsTo(QStringLiteral("/rest/v1/messages_ui_v1")).size()), 1);
        const OutboxMessage &m = f.disk.message(id);
        QCOMPARE(m.status, OutboxMessageStatus::awaitingReceipt);
        QCOMPARE(m.lastErrorLabel.value_or(QString()), QStringLiteral("Confirmation WhatsApp en attente. Ne renvoyez pas ce message."));
        QCOMPARE(m.lastError.value_or(QString()), QStringLiteral("KAVELIN_PROVIDER_RECONCILIATION_REQUIRED"));
    }

    // The entry arrives with ten retries behind it and a fresh HTTP_503, while the server already
    // holds its row as sent. The outcome must be sent, not a failure.
    void aGiveUpIsNotWrittenWhenTheServerHasTheMessage() {
        ReconcileFixture f;
        const QString conversation = QString::fromLatin1(SendFixture::whatsapp);
        const OutboxEntry entry = f.disk.add(conversation, [](OutboxMessage &m) { m.retryCount = 10; });
        f.row(entry.message.localId, conversation, Json{{"status", "sent"}});
        OutboxQueueRecovery::TransientOptions options;
        // Asks for the server row to be consulted before a failure is written, which is what lets
        // the inserted row decide here.
        options.reconcileBeforeFail = true;
        f.settle(f.disk.queue->recovery().handleTransientFailure(entry.attachments, QStringLiteral("HTTP_503"),
                                                                 QStringLiteral("Échec"), entry.message, {}, options));
        QCOMPARE(f.disk.message(entry.message.localId).status, OutboxMessageStatus::sent);
    }
};

// One attachment into storage: the path, the time-out, the member's storage, the visitor
// gateway, the reuse of an earlier upload and the fallback when no signed URL comes.
class OutboxUploaderTest final : public QObject {
    Q_OBJECT
private slots:
    // For a member, the runs of characters that are not allowed shrink to one underscore: "Photo
    // été (1).JPG" ends as _Photo_t_1.JPG, with the case of the extension kept. A visitor path
    // drops the name for 36 hexadecimal digits and hyphens. When nothing of the name is left, file
    // and the index take its place, so index 2 gives file2.
    void theRemotePath_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("visitor");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("member") << "Photo été (1).JPG" << 0 << false << "_Photo_t_1\\.JPG$";
        QTest::newRow("visitor") << "Photo été (1).JPG" << 0 << true << "^c/[0-9a-f-]{36}\\.JPG$";
        QTest::newRow("nothing allowed") << "ééé.png" << 2 << false << "_file2\\.png$";
    }
    void theRemotePath() {
        QFETCH(QString, fileName);
        QFETCH(int, index);
        QFETCH(bool, visitor);
        QFETCH(QString, pattern);
        const QString c = QString::fromLatin1(SendFixture::whatsapp);
        const QString ext = OutboxAttachmentReader::extensionOfName(fileName);
        const QString path = OutboxUploader::buildRemotePath(c, ext, fileName, index, visitor);
        // The member patterns are anchored only at their end, so the conversation prefix needs a
        // check of its own.
        QVERIFY2(path.startsWith(c + QLatin1Char('/')), qPrintable(path));
        QString shape = pattern;
        // The c in a visitor pattern is a placeholder for the conversation id, filled in here
        // because the table does not hold the real one. Member patterns lack "^c/" and pass
        // through unchanged.
        shape.replace(QLatin1String("^c/"), QLatin1String("^") + c + QLatin1Char('/'));
        QVERIFY2(QRegularExpression(shape).match(path).hasMatch(), qPrintable(path));
        // The conversation id becomes the first segment of the path, so one that climbs out with
        // ".." is refused by an exception, for members and visitors alike.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 OutboxUploader::buildRemotePath(QStringLiteral("../x"), ext, fileName, index, visitor));
    }

    // With the last argument true, the leading slash and the bucket name go and the conversation
    // is put in front: /chat_media/other/x.png becomes c/other/x.png. With false, only the slash
    // goes. A path that already starts with the conversation is not prefixed twice.
    void normalisedPathsAndTimeOuts() {
        QCOMPARE(OutboxUploader::normalizeRemotePath(QStringLiteral("/chat_media/other/x.png"), QStringLiteral("c"), true),
                 QStringLiteral("c/other/x.png"));
        QCOMPARE(OutboxUploader::normalizeRemotePath(QStringLiteral("/chat_media/other/x.png"), QStringLiteral("c"), false),
                 QStringLiteral("chat_media/other/x.png"));
        QCOMPARE(OutboxUploader::normalizeRemotePath(QStringLiteral("c/x.png"), QStringLiteral("c"), true),
                 QStringLiteral("c/x.png"));
        // The time-outs are in microseconds and divided down to seconds. The values fit 20 s plus
        // 10 s for each MiB begun, up to 110 s: one byte gives 30, 1 MiB and a byte gives 40, 8
        // MiB gives 100, and 50 MiB would give 520 and is cut to 110.
        const auto timeoutOf = [](qint64 bytes) { return OutboxUploader::uploadTimeoutFor(OutboxAttachment{}, bytes) / 1'000'000; };
        QCOMPARE(timeoutOf(0), qint64(20));
        QCOMPARE(timeoutOf(1), qint64(30));
        QCOMPARE(timeoutOf(1'048'577), qint64(40));
        QCOMPARE(timeoutOf(8 << 20), qint64(100));
        QCOMPARE(timeoutOf(50 << 20), qint64(110));
    }

    // Covers the whole life of a member upload: the file is stored, the record is saved with its
    // signed URL, and handing the finished record in again costs no request.
    void aMemberUploadIsStoredWithItsSignedUrlAndReusedAfter() {
        ReconcileFixture f;
        const QString conversation = QString::fromLatin1(SendFixture::whatsapp);
        OutboxEntry entry = f.disk.add(conversation);
        OutboxAttachment a;
        a.id = entry.message.localId + QStringLiteral("-0");
        a.messageLocalId = entry.message.localId;
        a.kind = QStringLiteral("image");
        a.mimeType = QStringLiteral("image/png");
        a.fileName = QStringLiteral("photo.png");
        a.localPath = f.disk.sourceFile(QStringLiteral("photo.png"), QByteArray(3000, 'p'));
        // The attachment is saved first, with no size set. The 3000 bytes checked below are
        // therefore filled in by the upload.
        f.disk.repository->saveAttachment(a);
        OutboxUploader uploader(*f.disk.repository, *f.disk.reader, f.clock);
        const OutboxAttachment up = f.settle(uploader.uploadAttachment(entry.message, a, 0));
        QCOMPARE(up.uploadStatus, QStringLiteral("uploaded"));
        QCOMPARE(up.bytesLength, qint64(3000));
        QVERIFY(up.remotePath->startsWith(conversation + QLatin1Char('/')));
        QVERIFY(up.signedUrl && up.signedUrl->contains(QLatin1String("/storage/v1/object/sign/chat_media/")));
        QCOMPARE(up.remoteUrl, up.signedUrl);
        f.disk.reopen();
        // Compares the complete record after the reopen, so a field that was returned but not
        // saved would show here.
        QCOMPARE(f.disk.repository->findByLocalId(entry.message.localId).attachments.value(0), up);
        // Uploaded with a path and a URL: answered without a call, and not saved again.
        OutboxUploader again(*f.disk.repository, *f.disk.reader, f.clock);
        // Clears the log of the first upload, so the zero checked below counts the second call
        // alone. The second uploader is a new object, which shows that the reuse rests on the
        // record passed in and not on something the first one remembered.
        f.server->clearRequests();
        const OutboxAttachment reused = f.settle(again.uploadAttachment(entry.message, up, 0));
        QCOMPARE(reused, up);
        QCOMPARE(int(f.server->requestsTo(QStringLiteral("/storage/")).size()), 0);
    }

    // A missing signed URL is no upload failure: the bytes are stored, so the status must be
    // uploaded, with both URLs left empty.
    void noSignedUrlStillEndsUploadedWithoutOne() {
        ReconcileFixture f;
        const QString conversation = QString::fromLatin1(SendFixture::whatsapp);
        OutboxEntry entry = f.disk.add(conversation);
        OutboxAttachment a;
        a.id = entry.message.localId + QStringLiteral("-0");
        a.messageLocalId = entry.message.localId;
        a.kind = QStringLiteral("file");
        a.fileName = QStringLiteral("doc.pdf");
        // Setting the path beforehand makes the object's name known to the test, which has to name
        // that very object when it forbids access to it below.
        a.remotePath = conversation + QStringLiteral("/fixed_doc.pdf");
        a.localPath = f.disk.sourceFile(QStringLiteral("doc.pdf"), QByteArray(10, 'd'));
        // The upload is stored; the signed URL asked for next is refused.
        const QString remote = *a.remotePath;
        // Access is withdrawn when the signing request arrives, which is after the upload.
        // Forbidding the object from the start could refuse the upload itself and test something
        // else.
        QObject::connect(f.server.get(), &standin::StandinServer::requestReceived, [&](const standin::Request &request) {
            if (request.path.contains(QLatin1String("/object/sign/")))
                f.server->storage().setObjectForbidden(QStringLiteral("chat_media"), remote);
        });
        OutboxUploader uploader(*f.disk.repository, *f.disk.reader, f.clock);
        const OutboxAttachment up = f.settle(uploader.uploadAttachment(entry.message, a, 0));
        QCOMPARE(up.uploadStatus, QStringLiteral("uploaded"));
        QVERIFY(!up.signedUrl);
        QVERIFY(!up.remoteUrl); // the public URL does not answer: no bucket is public
    }

    void theVisitorGateway_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("answer"); // empty: served
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("failure");
        QTest::newRow("served") << 0 << "" << "vst-1" << "";
        QTest::newRow("200 without ok") << 200 << R"({"path":"x"})" << "vst-1" << "VISITOR_UPLOAD_FAILED_STATUS_200";
        QTest::newRow("500 with its error") << 500 << R"({"error":"BUCKET_FULL"})" << "vst-1" << "BUCKET_FULL";
        QTest::newRow("an unknown session") << 0 << "" << "vst-2" << "INVALID_SESSION";
        QTest::newRow("no session") << 0 << "" << "" << "VISITOR_SESSION_MISSING";
    }
    void theVisitorGateway() {
        QFETCH(int, status);
        QFETCH(QString, answer);
        QFETCH(QString, token);
        QFETCH(QString, failure);
        standin::ChatOutboxRpcsOptions options;
        QStringList fieldsSeen;
        options.mediaScript = [&](const QString &, const Json &fields) -> std::optional<standin::Response> {
            for (auto it = fields.begin(); it != fields.end(); ++it)
                fieldsSeen.append(QString::fromStdString(it.key()));
            if (answer.isEmpty()) return std::nullopt;
            return standin::Response::json(Json::parse(answer.toStdString()), status);
        };
        ReconcileFixture f(options);
        const QString conversation = QString::fromLatin1(SendFixture::webchat);
        OutboxEntry entry = f.disk.add(conversation, [&](OutboxMessage &m) {
            // The visitor context is what sends the upload through the gateway instead of the
            // member's storage.
            m.senderContext = QStringLiteral("visitor");
            // Without a token the field stays unset instead of holding an empty text.
            if (!token.isEmpty()) m.visitorSessionToken = token;
        });
        OutboxAttachment a;
        a.id = entry.message.localId + QStringLiteral("-0");
        a.messageLocalId = entry.message.localId;
        a.kind = QStringLiteral("image");
        a.mimeType = QStringLiteral("image/jpeg");
        a.fileName = QStringLiteral("vue.jpg");
        a.localPath = f.disk.sourceFile(QStringLiteral("vue.jpg"), QByteArray(500, 'v'));
        OutboxUploader uploader(*f.disk.repository, *f.disk.reader, f.clock);
        try {
            const OutboxAttachment up = f.settle(uploader.uploadAttachment(entry.message, a, 0));
            // Reaching this line means that no exception came, so a case expecting a failure must
            // stop here, with its code as the message.
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            QCOMPARE(up.uploadStatus, QStringLiteral("uploaded"));
            QCOMPARE(up.bytesLength, qint64(500));
            QVERIFY(up.signedUrl && !up.signedUrl->isEmpty());
            QVERIFY(QRegularExpression(QStringLiteral("^") + conversation + QStringLiteral("/[0-9a-f-]{36}\\.jpg$"))
                        .match(*up.remotePath)
                        .hasMatch());
            // Sorted, because the order of the fields does not matter. The list keeps duplicates,
            // so a second gateway request would double the names and fail the comparison.
            fieldsSeen.sort();
            QCOMPARE(fieldsSeen, QStringList({"bucket", "conversation_id", "mime", "name", "path", "session_token"}));
        } catch (const OutboxUploadError &error) {
            QCOMPARE(error.text(), failure);
            // The test does not save the attachment itself, so a failed record found here was
            // written by the uploader. With an empty list, value(0) gives a default attachment and
            // the comparison fails instead of reading out of range.
            const QList<OutboxAttachment> stored = f.disk.repository->findByLocalId(entry.message.localId).attachments;
            // A refusal of the gateway is recorded; a missing session stops before anything.
            if (failure != QLatin1String("VISITOR_SESSION_MISSING")) {
                QCOMPARE(stored.value(0).uploadStatus, QStringLiteral("failed"));
                QCOMPARE(stored.value(0).lastError.value_or(QString()), failure);
            }
        }
    }
};

// The .moc file included at the end supplies the meta-object code for both Q_OBJECT classes, which
// must be included here because they are declared in a source file and not in a header.
KAVELIN_TEST(OutboxReconcileTest)
KAVELIN_TEST(OutboxUploaderTest)
#include "reconcile_upload_test.moc"
