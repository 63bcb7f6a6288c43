/*
 * Exercises the media side of quick replies from entry validation to the finished thumbnail,
 * without the real backend or real waiting. Slots ending in _data build rows that the slot of the
 * same name fetches and runs once per row. Tests that need a server create a ManagementFixture,
 * clear its request log and count RPCs, so that "refused locally" can be told from "refused by the
 * server". Time-dependent tests move a fake clock by exact amounts and then spin the event loop
 * until the asynchronous result lands. Expected limits, sentences and codes are spelled out here,
 * so a change in the product shows up as a failing row.
 */
#include "quick_replies/quick_replies_fixture.h"

#include "runtime/async/timeout.h"
#include "standin/rpc/rich_media_seed.h"
#include "supabase/errors.h"

#include <QImageReader>

namespace quickreplymediatest {
// The media limits as the product must keep them, written out so that a changed constant fails here.
constexpr qint64 kMaxFileBytes = 26'214'400;          // 25 MiB per file, exactly 25 MiB accepted
// In microseconds, the unit the fake clock is advanced in: 20 × 1,000,000.
constexpr qint64 kThumbnailBoundMicros = 20'000'000;  // a video thumbnail waits at most 20 s
} // namespace quickreplymediatest

// The media half of the quick replies: preview scope, image preparation, the retry rule and the
// error sentences, the batch import against the stand-in, the gallery's reload rule and the video
// thumbnail on the fake clock.
class QuickReplyMediaTest final : public QObject {
    Q_OBJECT
private slots:
    // A row overwrites a single field of the seeded image entry; an empty field name leaves the
    // entry as it is. The placeholders {ws} and {media} are filled in by previewScope(), and asked
    // tells whether a status RPC must go out.
    void previewScope_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("asked");
        QTest::newRow("the seeded image") << "" << "" << true;
        QTest::newRow("chat media bucket") << "bucket" << "chat_media" << false;
        QTest::newRow("another workspace's folder") << "path" << "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002/x/ready.png" << false;
        QTest::newRow("not the ready object") << "path" << "{ws}/{media}/source.png" << false;
        // This path starts with the right workspace, the right media folder and even "ready", so a
        // check on the prefix alone would let it through and the ".." would then climb out of the
        // folder.
        QTest::newRow("dot dot") << "path" << "{ws}/{media}/ready../../secret.png" << false;
        QTest::newRow("media id not a UUID") << "media_id" << "image-1" << false;
        QTest::newRow("connection id not a UUID") << "connection_id" << "whatsapp" << false;
        QTest::newRow("text") << "type" << "text" << false;
        // A type the code does not know must fail inScope() just as text does, instead of being
        // accepted by default.
        QTest::newRow("unknown type counts as text") << "type" << "sticker" << false;
        // Audio and PDF differ from the text rows: inScope() accepts them, yet their cards have no
        // preview to fetch, so asked is still false.
        QTest::newRow("audio") << "type" << "audio" << false;
        QTest::newRow("pdf") << "type" << "pdf" << false;
    }
    // Checks one entry at three levels: the static inScope() test, the model that drives a card,
    // and for refused visual entries a direct resolve() whose error code can be read. The model
    // alone would show a failed state without its reason.
    void previewScope() {
        using namespace quickrepliestest;
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(bool, asked);
        ManagementFixture fx;
        const KavelinQuickReply reply = rentree();
        QVERIFY(!reply.media.isEmpty());
        Json entry = reply.media.first();
        const QString ws = QString::fromLatin1(kDouala);
        if (!field.isEmpty()) {
            QString v = value;
            // The media id is read from the entry before the field is overwritten, so {media}
            // stands for the seeded id. Both the workspace and the id are therefore right in the
            // rows that test the rest of the path.
            v.replace(QStringLiteral("{ws}"), ws).replace(QStringLiteral("{media}"), json::string(json::member(entry, "media_id")));
            entry[field.toStdString()] = v.toStdString();
        }
        // Building the fixture may already have caused traffic; the counts below must cover this
        // entry alone.
        fx.server->clearRequests();
        const QString type = json::string(json::member(entry, "type"));
        // Taken from the changed entry, not the seeded one. With type "audio", visual is false and
        // the comparison below expects inScope() to be true; with a wrong bucket, visual stays
        // true and asked is false, so it expects false.
        const bool visual = type == QLatin1String("image") || type == QLatin1String("video");
        // The repository's own checks (audio and PDF pass them: their cards never ask).
        QCOMPARE(KavelinQuickReplyPreviewRepository::inScope(ws, entry), asked || !visual && type != QLatin1String("text") &&
                                                                                  type != QLatin1String("sticker"));
        KavelinQuickReplyMediaModel model;
        model.setEntries(ws, {entry}, std::make_shared<KavelinQuickReplyPreviewRepository>(), false);
        // A refused image still counts as one resolution: the counter goes up when the model
        // tries, not when a request leaves. The RPC count further down is what proves that nothing
        // was sent.
        QCOMPARE(model.resolutions(), visual ? 1 : 0);
        if (visual)
            QVERIFY(spinUntil([&]() { return model.preview(0) != KavelinQuickReplyMediaModel::Preview::pending; }));
        // Three end states: done for an accepted image, failed for a visual entry that was
        // refused, none for a type that has no preview at all.
        QCOMPARE(model.preview(0), asked ? KavelinQuickReplyMediaModel::Preview::done
                                         : visual ? KavelinQuickReplyMediaModel::Preview::failed : KavelinQuickReplyMediaModel::Preview::none);
        QCOMPARE(fx.rpcs("kavelin_workspace_media_status_v2").size(), asked ? 1 : 0);
        // A new repository is asked directly, so the refusal cannot come from a result the model's
        // repository kept. The RPC count must still be 0 afterwards.
        if (!asked && visual) {
            KavelinQuickReplyPreviewRepository previews;
            QCOMPARE(codeOf(awaitError(previews.resolve(ws, entry))), QStringLiteral("MEDIA_PREVIEW_SCOPE_INVALID"));
            QCOMPARE(fx.rpcs("kavelin_workspace_media_status_v2").size(), 0);
        }
    }

    // The longer side is brought down to 2048 and the other follows in proportion: 4000 x 3000
    // scales by 0.512 to 2048x1536, and 1000 x 3000 gives 682.67, rounded to 683. Smaller pictures
    // keep their size.
    void imagePreparation_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("outcome"); // the code, or the format and size
        using namespace quickrepliestest;
        QTest::newRow("4000 x 3000 photo") << encoded({4000, 3000}, "jpg") << "jpeg 2048x1536";
        QTest::newRow("1000 x 3000") << encoded({1000, 3000}, "png") << "jpeg 683x2048";
        QTest::newRow("2048 x 2048 kept") << encoded({2048, 2048}, "png") << "jpeg 2048x2048";
        // One pixel over the bound: 10 × 2048 / 2049 is 9.995, which must round to 10 and not be
        // cut to 9.
        QTest::newRow("2049 wide") << encoded({2049, 10}, "png") << "jpeg 2048x10";
        // The choice between JPEG and PNG depends on the pixels, not on the presence of an alpha
        // channel: fully opaque alpha gives JPEG, while a pixel of alpha 128 keeps PNG.
        QTest::newRow("alpha channel, all opaque") << encoded({40, 30}, "png", 255, true) << "jpeg 40x30";
        QTest::newRow("one translucent pixel") << encoded({40, 30}, "png", 128, true) << "png 40x30";
        QTest::newRow("webp") << encoded({300, 200}, "webp") << "jpeg 300x200";
        // 7000 × 5000 is 35,000,000 pixels and is refused; 8000 × 4000 in the next row is
        // 32,000,000 and passes, although its longer side is larger. The limit is on the pixel
        // count, not on a side.
        QTest::newRow("35 MP refused before decoding") << mono({7000, 5000}) << "MEDIA_IMAGE_DIMENSIONS_TOO_LARGE";
        QTest::newRow("32 MP admitted") << mono({8000, 4000}) << "jpeg 2048x1024";
        QTest::newRow("eleven bytes") << QByteArray(11, 'x') << "MEDIA_IMAGE_INVALID";
        QTest::newRow("not an image") << QByteArray(4096, 'x') << "MEDIA_IMAGE_INVALID";
    }
    // Folds success and failure into one string, either "format WxH" or the error code, so that a
    // single comparison covers both kinds of row. An exception of another type is not caught and
    // fails the test.
    void imagePreparation() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, outcome);
        // Without this check, empty bytes would reach prepare() and the row would blame the
        // product for a picture the test failed to make.
        QVERIFY2(!bytes.isEmpty(), "the test could not make its image");
        QString got;
        try {
            const KavelinQuickReplyImage prepared = KavelinQuickReplyImage::prepare(bytes);
            QBuffer buffer;
            buffer.setData(prepared.bytes);
            // Format and size are read back from the prepared bytes themselves, so a result
            // labelled as one format but encoded as another would be noticed.
            QImageReader reader(&buffer);
            const QSize size = reader.size();
            got = QString::fromLatin1(reader.format()) + QLatin1Char(' ') + QString::number(size.width()) + QLatin1Char('x') +
                  QString::number(size.height());
            // The transparent flag must agree with the real encoding, because preparedName() picks
            // the extension from such a flag.
            QCOMPARE(prepared.transparent, reader.format() == "png");
        } catch (const KavelinAutomationStateError &e) {
            got = e.code();
        }
        QCOMPARE(got, outcome);
    }

    // Only the last suffix is replaced, so "photo.final.jpeg" keeps its inner dot. A name without
    // a suffix gets one appended, and the flag chooses .png when true and .jpg when false.
    void preparedNames() {
        QCOMPARE(KavelinQuickReplyImage::preparedName(QStringLiteral("photo.final.jpeg"), false), QStringLiteral("photo.final.jpg"));
        QCOMPARE(KavelinQuickReplyImage::preparedName(QStringLiteral("logo.webp"), true), QStringLiteral("logo.png"));
        QCOMPARE(KavelinQuickReplyImage::preparedName(QStringLiteral("scan"), false), QStringLiteral("scan.jpg"));
    }

    // Several codes share one sentence, so each row checks both. For kind 0 the code column is
    // also the input; for the other kinds it is purely the expected result.
    void errorSentences_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("sentence");
        const QString network = QStringLiteral("Connexion interrompue après plusieurs tentatives. Les médias déjà prêts sont conservés. "
                                               "Réimportez les fichiers restants.");
        const QString format = QStringLiteral("Format non pris en charge. Choisissez des images JPG, PNG ou WebP, des vidéos MP4, des "
                                              "fichiers audio MP3 ou OGG, ou des documents PDF.");
        const QString size = QStringLiteral("Un fichier dépasse la taille autorisée. Maximum : 25 Mo par fichier.");
        const QString image = QStringLiteral("Une image ne peut pas être préparée. Vérifiez son format et ses dimensions.");
        const QString whatsapp = QStringLiteral("Aucun numéro WhatsApp disponible. Vérifiez la connexion du workspace.");
        const QString other = QStringLiteral("Import interrompu. Les médias déjà prêts sont conservés. Vérifiez le format, la taille et "
                                             "la connexion WhatsApp.");
        // kind: 0 state error of `code`, 1 time-out, 2 no answer, 3 function 404, 4 PostgREST, 5 runtime error
        QTest::newRow("time-out") << 1 << "MEDIA_NETWORK_INTERRUPTED" << network;
        QTest::newRow("no answer") << 2 << "MEDIA_NETWORK_INTERRUPTED" << network;
        QTest::newRow("unsupported") << 0 << "MEDIA_TYPE_UNSUPPORTED" << format;
        QTest::newRow("mismatch") << 0 << "MEDIA_TYPE_MISMATCH" << format;
        QTest::newRow("too large") << 0 << "MEDIA_FILE_TOO_LARGE" << size;
        QTest::newRow("size invalid") << 0 << "MEDIA_SIZE_INVALID" << size;
        QTest::newRow("image invalid") << 0 << "MEDIA_IMAGE_INVALID" << image;
        QTest::newRow("dimensions") << 0 << "MEDIA_IMAGE_DIMENSIONS_TOO_LARGE" << image;
        QTest::newRow("no connection") << 0 << "MEDIA_WHATSAPP_CONNECTION_REQUIRED" << whatsapp;
        // A function error becomes "HTTP_" plus its status and a PostgREST error "SQL_" plus its
        // code. Neither has a sentence of its own, so both fall back to the general one.
        QTest::newRow("function 404") << 3 << "HTTP_404" << other;
        QTest::newRow("PostgREST") << 4 << "SQL_PGRST301" << other;
        QTest::newRow("a code out of the pattern") << 0 << "UNKNOWN" << other;
        QTest::newRow("anything else") << 5 << "UNKNOWN" << other;
    }
    void errorSentences() {
        QFETCH(int, kind);
        QFETCH(QString, code);
        QFETCH(QString, sentence);
        // Exceptions are wrapped without being thrown, and each keeps its concrete type, which is
        // what the two functions under test have to tell apart.
        std::exception_ptr error;
        switch (kind) {
        // The UNKNOWN row must not pass in "UNKNOWN" itself, or it would prove nothing. It passes
        // "media bad", whose lower case and space do not fit the code pattern, and expects UNKNOWN
        // back.
        case 0: error = std::make_exception_ptr(KavelinAutomationStateError(code == QLatin1String("UNKNOWN") ? QStringLiteral("media bad") : code)); break;
        case 1: error = std::make_exception_ptr(TimeoutError(QStringLiteral("import"), 1)); break;
        case 2: error = std::make_exception_ptr(supabase::TransportException(QStringLiteral("refused"))); break;
        case 3: error = std::make_exception_ptr(supabase::FunctionException(404, Json(), QStringLiteral("Not Found"))); break;
        case 4: error = std::make_exception_ptr(supabase::PostgrestException(QStringLiteral("PGRST301"), {}, {}, {}, 401)); break;
        default: error = std::make_exception_ptr(std::runtime_error("boom")); break;
        }
        QCOMPARE(quickReplyImportErrorCode(error), code);
        QCOMPARE(quickReplyImportErrorLabel(error), sentence);
    }

    // The attempts column counts calls of the operation, the first included. Three is the most
    // that is made: after the third 503 the last error is handed to the caller.
    void retryRule_data() {
        QTest::addColumn<QList<int>>("failures"); // per attempt: 0 success, else an HTTP status (1: time-out)
        QTest::addColumn<int>("attempts");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("two time-outs, then success") << QList<int>{1, 1, 0} << 3 << "ok";
        QTest::newRow("three 503") << QList<int>{503, 503, 503} << 3 << "HTTP_503";
        QTest::newRow("a 429, then success") << QList<int>{429, 0} << 2 << "ok";
        // The 0 after the 404 is there on purpose: a wrong retry would succeed and show up as "ok"
        // with two calls instead of HTTP_404 with one.
        QTest::newRow("a 404 is not retried") << QList<int>{404, 0} << 1 << "HTTP_404";
        QTest::newRow("a 400 is not retried") << QList<int>{400, 0} << 1 << "HTTP_400";
    }
    void retryRule() {
        QFETCH(QList<int>, failures);
        QFETCH(int, attempts);
        QFETCH(QString, outcome);
        FakeClock clock;
        int made = 0;
        // The captures of a coroutine lambda live in the lambda object and not in the coroutine's
        // frame, so operation has to outlive the calls it starts. It is declared before the task
        // and thus destroyed after it.
        std::function<Task<int>()> operation = [&made, failures]() -> Task<int> {
            // The call number indexes the list, and a call past its end yields 0, a success. A
            // fourth try after {503, 503, 503} would therefore end as "ok" and fail the row.
            const int failure = failures.value(made++, 0);
            if (failure == 1) throw TimeoutError(QStringLiteral("import"), 1);
            if (failure > 1) throw supabase::FunctionException(failure, Json(), QString());
            co_return 7;
        };
        // These are filled in by the running task, so they are declared before it: locals are
        // destroyed in reverse order, and the task goes first.
        std::optional<int> value;
        std::exception_ptr error;
        bool done = false;
        QEventLoop loop;
        Task<void> running = detail::settleForTest<int>(retryQuickReplyImport<int>(clock, operation, [] { return true; }), value, error, done, loop);
        // The pauses are 400 ms, then 1,600 ms, on the clock: nothing is tried again before.
        const qint64 pauses[] = {400'000, 1'600'000};
        // Runs once per expected pause. For three attempts it finds 1 call, advances 399,999 µs
        // and still finds 1, then adds 1 µs; the next round expects 2 calls and does the same with
        // 1,599,999. The count is read without spinning the event loop, so a due retry must start
        // within advance(). With one attempt the body is skipped.
        for (int i = 0; i + 1 < attempts; ++i) {
            QCOMPARE(made, i + 1);
            clock.advance(pauses[i] - 1);
            QCOMPARE(made, i + 1);
            clock.advance(1);
        }
        QVERIFY(spinUntil([&]() { return done; }));
        QCOMPARE(made, attempts);
        QCOMPARE(error ? quickReplyImportErrorCode(error) : QStringLiteral("ok"), outcome);
    }

    // Which statuses are tried again, over every client and server status: 429 and 500 to 599.
    void theRetriedStatusesAcrossTheirRange() {
        for (int status = 400; status <= 599; ++status) {
            FakeClock clock;
            int made = 0;
            std::function<Task<int>()> operation = [&made, status]() -> Task<int> {
                // Fails on the first call only, so a retried status ends with 7 after two calls,
                // and one that is not retried ends with its own error after one.
                if (made++ == 0) throw supabase::FunctionException(status, Json(), QString());
                co_return 7;
            };
            std::optional<int> value;
            std::exception_ptr error;
            bool done = false;
            QEventLoop loop;
            Task<void> running =
                detail::settleForTest<int>(retryQuickReplyImport<int>(clock, operation, [] { return true; }), value, error, done, loop);
            // Advanced for each status alike. Where nothing is retried no pause is pending, and
            // the step merely gives a wrong retry the chance to show itself.
            clock.advance(400'000);
            QVERIFY(spinUntil([&]() { return done; }));
            const bool retried = status == 429 || status >= 500;
            QVERIFY2(made == (retried ? 2 : 1), qPrintable(QString::number(status)));
            // An empty optional never equals 7, so a retried status that still ended in an error
            // fails here too. For example, 499 must give HTTP_499 after one call and 500 the value
            // 7 after two.
            QVERIFY2(retried ? value == 7 : quickReplyImportErrorCode(error) == QStringLiteral("HTTP_%1").arg(status),
                     qPrintable(QString::number(status)));
        }
    }

    // The operation fails with a time-out, which would normally be tried again, but the scope goes
    // away during the same call. The scope change must win over the time-out, both in stopping the
    // retries and in the code reported.
    void aScopeChangeStopsTheRetries() {
        FakeClock clock;
        bool current = true;
        int made = 0;
        std::function<Task<int>()> operation = [&]() -> Task<int> {
            ++made;
            current = false;
            throw TimeoutError(QStringLiteral("import"), 1);
            // Never reached, but the co_return is what makes this lambda a coroutine. Without it
            // the throw would leave the call directly instead of being stored in the task.
            co_return 0;
        };
        Task<int> running = retryQuickReplyImport<int>(clock, operation, [&current] { return current; });
        // Lets the first pause run out, so that a retry would have happened by the time the calls
        // are counted.
        clock.advance(400'000);
        QCOMPARE(quickReplyImportErrorCode(awaitError(std::move(running))), QStringLiteral("MEDIA_SCOPE_CHANGED"));
        QCOMPARE(made, 1);
    }

    // Kibibytes are rounded up: (5000 + 1023) / 1024 gives 5, and 1,048,575 gives 1024 Ko, not yet
    // 1.0 Mo. Mebibytes carry one decimal: 2,500,000 / 1,048,576 is 2.38, shown as 2.4.
    void sizesAndDetails_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("details");
        QTest::newRow("image 5,000") << "image" << qint64(5000) << "Image · 5 Ko · Prêt";
        QTest::newRow("video 2.5 M") << "video" << qint64(2500000) << "Vidéo · 2.4 Mo · Prêt";
        QTest::newRow("audio just under 1 MiB") << "audio" << qint64(1048575) << "Audio · 1024 Ko · Prêt";
        QTest::newRow("pdf of 1 MiB") << "pdf" << qint64(1048576) << "Document PDF · 1.0 Mo · Prêt";
        QTest::newRow("no size") << "sticker" << qint64(0) << "Fichier · Prêt";
    }
    // The size may arrive as a JSON number or as a string of digits, and both must read the same.
    // For size 0 the first entry has no byte_size and the second has "0"; either way the size part
    // is left out.
    void sizesAndDetails() {
        QFETCH(QString, type);
        QFETCH(qint64, bytes);
        QFETCH(QString, details);
        Json entry{{"type", type.toStdString()}};
        if (bytes > 0) entry["byte_size"] = bytes;
        QCOMPARE(quickReplyMediaDetails(entry), details);
        Json asText{{"type", type.toStdString()}, {"byte_size", QString::number(bytes).toStdString()}};
        QCOMPARE(quickReplyMediaDetails(asText), details);
    }

    // The whole batch is validated before anything is prepared. The refused file comes second,
    // after a valid PDF, so a repository that worked file by file would already have prepared one
    // entry.
    void theBatchIsCheckedBeforeAnyUpload() {
        using namespace quickrepliestest;
        ManagementFixture fx;
        fx.makeDoualaManager();
        QTemporaryDir dir;
        const QString pdf = writeFile(dir, QStringLiteral("tarifs.pdf"), QByteArray("%PDF-1.4\n%EOF\n"));
        const QString gif = writeFile(dir, QStringLiteral("anime.gif"), QByteArray("GIF89a"));
        QFile big(dir.filePath(QStringLiteral("grand.pdf")));
        // resize() sets the length without the test having to write the content; this file is
        // 26,214,401 bytes, one over the limit.
        QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(quickreplymediatest::kMaxFileBytes + 1));
        big.close();
        QFile exact(dir.filePath(QStringLiteral("juste.mp4")));
        QVERIFY(exact.open(QIODevice::WriteOnly) && exact.resize(quickreplymediatest::kMaxFileBytes));
        exact.close();
        // Runs one import with a picker that returns fixed paths instead of opening a dialog, and
        // gives back the error code ("ok" when there is none) with the number of entries
        // delivered.
        const auto run = [&](QStringList paths, const QString &workspace) {
            KavelinQuickReplyMediaRepository::Dependencies d;
            d.clock = &fx.clock;
            d.picker = [paths]() -> Task<QList<KavelinAutomationLocalFile>> {
                QList<KavelinAutomationLocalFile> files;
                for (const QString &path : paths) files.append(KavelinAutomationLocalFile::fromPath(path));
                co_return files;
            };
            KavelinQuickReplyMediaRepository repository(d);
            int prepared = 0;
            const std::exception_ptr error =
                awaitError(repository.pickAndPrepareMany([&](Json) { ++prepared; }, [](int, int) {}, [] { return true; }, workspace));
            return std::make_pair(codeOf(error), prepared);
        };
        const QString douala = QString::fromLatin1(kDouala);
        fx.server->clearRequests();
        QCOMPARE(run({pdf, gif}, douala), std::make_pair(QStringLiteral("MEDIA_TYPE_UNSUPPORTED"), 0));
        QCOMPARE(run({pdf, big.fileName()}, douala), std::make_pair(QStringLiteral("MEDIA_FILE_TOO_LARGE"), 0));
        // Nothing was read or asked for: not even the connections.
        QVERIFY(fx.rpcs("kavelin_workspace_automation_snapshot_v2").isEmpty());
        // Exactly 25 MiB passes the check; Yaoundé's numbers are switched off here.
        fx.server->updateRows(
            QStringLiteral("connections"), [](const Json &row) { return json::string(json::member(row, "workspace_id")) == QLatin1String(kYaounde); },
            Json{{"connection_configured", false}}, QStringLiteral("chat"));
        // The error itself proves that the size was accepted: the import got as far as looking for
        // a connection, with one snapshot request, and stopped there before uploading 25 MiB.
        QCOMPARE(run({exact.fileName()}, QString::fromLatin1(kYaounde)), std::make_pair(QStringLiteral("MEDIA_WHATSAPP_CONNECTION_REQUIRED"), 0));
        QCOMPARE(fx.rpcs("kavelin_workspace_automation_snapshot_v2").size(), 1);
        // A cancelled dialog: nothing at all.
        fx.server->clearRequests();
        // An empty selection ends without an error, so a user who closes the dialog sees no
        // failure message.
        QCOMPARE(run({}, douala), std::make_pair(QStringLiteral("ok"), 0));
        QVERIFY(fx.rpcs("kavelin_workspace_automation_snapshot_v2").isEmpty());
    }

    // The scope is withdrawn from inside the entry callback, between the second and the third
    // file. The entries already delivered stay with the caller, although the import as a whole
    // ends in an error.
    void aBatchImportsAndAScopeChangeKeepsWhatIsReady() {
        using namespace quickrepliestest;
        ManagementFixture fx;
        QTemporaryDir dir;
        const QString photo = writeFile(dir, QStringLiteral("vitrine.final.jpeg"), encoded({2600, 1300}, "jpg"));
        const QString pdf = writeFile(dir, QStringLiteral("tarifs.pdf"), QByteArray("%PDF-1.4\n1 0 obj<<>>endobj\n%%EOF\n"));
        KavelinQuickReplyMediaRepository::Dependencies d;
        d.clock = &fx.clock;
        d.picker = [photo, pdf]() -> Task<QList<KavelinAutomationLocalFile>> {
            // The same PDF is picked twice. Duplicates are not merged: the progress below counts
            // three files.
            co_return QList<KavelinAutomationLocalFile>{KavelinAutomationLocalFile::fromPath(photo), KavelinAutomationLocalFile::fromPath(pdf),
                                                         KavelinAutomationLocalFile::fromPath(pdf)};
        };
        KavelinQuickReplyMediaRepository repository(d);
        QList<Json> entries;
        QList<std::pair<int, int>> progress;
        bool current = true;
        const std::exception_ptr error = awaitError(repository.pickAndPrepareMany(
            [&](Json entry) {
                entries.append(entry);
                if (entries.size() == 2) current = false; // the draft goes away after the second file
            },
            [&](int index, int count) { progress.append({index, count}); }, [&current] { return current; }, QString::fromLatin1(kYaounde)));
        QCOMPARE(codeOf(error), QStringLiteral("MEDIA_SCOPE_CHANGED"));
        QCOMPARE(entries.size(), 2);
        // Progress counts from 1 and carries the full total. The absence of {3, 3} shows that the
        // third file was never begun.
        QCOMPARE(progress, (QList<std::pair<int, int>>{{1, 3}, {2, 3}}));
        // The stored name follows the prepared JPEG, so .jpeg becomes .jpg while the rest of the
        // name is kept.
        QCOMPARE(json::string(json::member(entries[0], "name")), QStringLiteral("vitrine.final.jpg"));
        QCOMPARE(json::string(json::member(entries[0], "type")), QStringLiteral("image"));
        QCOMPARE(json::string(json::member(entries[0], "mime")), QStringLiteral("image/jpeg"));
        QCOMPARE(json::string(json::member(entries[0], "bucket")), QStringLiteral("kavelin-workspace-media"));
        // sort_order counts from 0, unlike the progress index: the second file has 1 here and 2
        // there.
        QCOMPARE(json::member(entries[1], "sort_order").get<qint64>(), qint64(1));
        QCOMPARE(json::string(json::member(entries[1], "type")), QStringLiteral("pdf"));
        // What was stored is previewable at once.
        QVERIFY(KavelinQuickReplyPreviewRepository::inScope(QString::fromLatin1(kYaounde), entries[0]));
    }

    // The size text over its whole range: below 1 MiB the kibibytes rounded up, from 1 MiB the
    // mebibytes with one decimal.
    void sizesAcrossTheirRange() {
        // Three sweeps: every size up to 5,000 for the rounding of small kibibyte values, every
        // size within 2,048 bytes of 1 MiB for the change of unit, then steps of about one percent
        // up to 60 MB.
        QList<qint64> sizes;
        for (qint64 size = 1; size <= 5000; ++size) sizes << size;
        for (qint64 size = 1048576 - 2048; size <= 1048576 + 2048; ++size) sizes << size;
        for (qint64 size = 5000; size < 60'000'000; size += size / 97 + 1) sizes << size;
        for (const qint64 size : std::as_const(sizes)) {
            // The added 1023 makes the integer division round up: 1024 bytes give 2047 / 1024 = 1
            // Ko, and 1025 give 2048 / 1024 = 2 Ko.
            const QString text = size < 1048576 ? QString::number((size + 1023) / 1024) + QStringLiteral(" Ko")
                                                : QString::number(double(size) / 1048576.0, 'f', 1) + QStringLiteral(" Mo");
            const QString expected = QStringLiteral("Image · %1 · Prêt").arg(text);
            const QString got = quickReplyMediaDetails(Json{{"type", "image"}, {"byte_size", size}});
            QVERIFY2(got == expected, qPrintable(QStringLiteral("%1 bytes: %2").arg(size).arg(got)));
        }
    }

    // The limit itself belongs to the two-column layout.
    void galleryColumns() {
        QCOMPARE(KavelinQuickReplyMediaGallery::columnsFor(399), 1);
        QCOMPARE(KavelinQuickReplyMediaGallery::columnsFor(400), 2);
    }

    // resolutions() accumulates over the life of the model, so the expected values 2, 2, 3 and 5
    // show how many cards each setEntries() call loaded again.
    void cardsReloadOnlyOnAChangedMedium() {
        using namespace quickrepliestest;
        ManagementFixture fx;
        const KavelinQuickReply reply = rentree();
        const QString ws = QString::fromLatin1(kDouala);
        auto previews = std::make_shared<KavelinQuickReplyPreviewRepository>();
        Players players;
        KavelinQuickReplyMediaModel::Dependencies d;
        d.players = scripted(players);
        d.clock = &fx.clock;
        KavelinQuickReplyMediaModel model(d);
        model.setEntries(ws, reply.media, previews, false);
        // The image and the video ask; the PDF and the voice note never do.
        QCOMPARE(model.resolutions(), 2);
        // The image has to be finished before the rename; otherwise the later check could not show
        // that a finished preview survives it.
        QVERIFY(spinUntil([&]() { return model.preview(0) == KavelinQuickReplyMediaModel::Preview::done; }));
        QList<Json> renamed = reply.media;
        renamed[0]["name"] = "autre-nom.png";
        model.setEntries(ws, renamed, previews, false);
        QCOMPARE(model.resolutions(), 2);
        QCOMPARE(model.preview(0), KavelinQuickReplyMediaModel::Preview::done);
        QList<Json> other = renamed;
        // A well-formed id, but another connection: it changes what the preview is fetched with,
        // so this one card loads again and the total goes from 2 to 3.
        other[0]["connection_id"] = "3c1f7a20-5b6e-4d7a-9e21-0a0000000009";
        model.setEntries(ws, other, previews, false);
        QCOMPARE(model.resolutions(), 3);
        // Its address is refused now: the card offers to reload.
        QVERIFY(spinUntil([&]() { return model.preview(0) == KavelinQuickReplyMediaModel::Preview::failed; }));
        // The entries are the same and only the repository object is new. That is what a reload
        // amounts to: both visual cards ask again, 3 + 2 = 5.
        model.setEntries(ws, other, std::make_shared<KavelinQuickReplyPreviewRepository>(), false);
        QCOMPARE(model.resolutions(), 5);
        // The seeded reply whose image lies in chat media: refused, without a request.
        fx.server->clearRequests();
        Json chatMedia{{"bucket", "chat_media"}, {"path", "quick_replies/catalogue-mars.jpg"}, {"type", "image"}};
        model.setEntries(ws, {chatMedia}, previews, false);
        QVERIFY(spinUntil([&]() { return model.preview(0) == KavelinQuickReplyMediaModel::Preview::failed; }));
        QVERIFY(fx.rpcs("kavelin_workspace_media_status_v2").isEmpty());
    }

    // Two addresses are set in a row and their players finish in reverse order. The result of the
    // older one must not replace the newer picture, and neither player may stay alive.
    void theThumbnailKeepsTheNewestAddress() {
        using namespace quickrepliestest;
        FakeClock clock;
        Players players;
        // Declared after the clock and the players it uses, so it is destroyed before them.
        KavelinQuickReplyVideoThumbnail thumbnail(scripted(players), &clock);
        thumbnail.setAddress(QUrl(QStringLiteral("https://media.test/a.mp4")));
        thumbnail.setAddress(QUrl(QStringLiteral("https://media.test/b.mp4")));
        QCOMPARE(players.loads.size(), 2);
        players.loads[1].complete();
        QVERIFY(spinUntil([&]() { return thumbnail.ready(); }));
        players.loads[0].complete(); // late, and ignored: its player is released
        // The first frame is kept and the ready player released too: none is left holding its
        // decoder behind a still picture.
        QVERIFY(spinUntil([&]() { return players.alive == 0; }));
        QVERIFY(!thumbnail.holdsPlayer());
        QVERIFY(thumbnail.ready() && !thumbnail.failed());
        QCOMPARE(thumbnail.frame().size(), QSize(160, 90));
        QCOMPARE(thumbnail.frame().pixelColor(80, 45), QColor(200, 80, 40));
        // A video that never initialises fails after 20 s on the clock.
        thumbnail.setAddress(QUrl(QStringLiteral("https://media.test/c.mp4")));
        QVERIFY(!thumbnail.ready() && !thumbnail.failed());
        // Stops 1 µs short of the bound and then crosses it, so a shorter time limit fails at the
        // first check and a longer one at the second.
        clock.advance(quickreplymediatest::kThumbnailBoundMicros - 1);
        QVERIFY(!thumbnail.failed());
        clock.advance(1);
        QVERIFY(spinUntil([&]() { return thumbnail.failed(); }));
        QVERIFY(!thumbnail.ready());
    }

    // The platform's thumbnail reads the video while the stand-in answers on this very thread: it
    // arrives only if the read leaves the UI thread free. A refused address and a server that
    // never answers fail without a frame, the latter after 20 s on the clock.
    void theThumbnailReadsTheVideoOffTheUiThread() {
        ManagementFixture fx;
        const QByteArray clip = standin::seededVideoClip(1);
        QVERIFY(!clip.isEmpty());
        fx.server->onRoute("GET", QStringLiteral("/media/clip.mp4"), [clip](const standin::Request &) {
            standin::Response response;
            response.body = clip;
            response.headers.insert("Content-Type", "video/mp4");
            return response;
        });
        fx.server->onRoute("GET", QStringLiteral("/media/held.mp4"), [](const standin::Request &) { return standin::Response::held(); });
        // The still picture serves as the reference that the decoded frame is compared with.
        const QImage poster = QImage::fromData(standin::seededVideoPoster());
        QVERIFY(!poster.isNull());

        KavelinQuickReplyVideoThumbnail thumbnail(nullptr, &fx.clock);
        thumbnail.setAddress(QUrl(fx.server->url() + QStringLiteral("/media/clip.mp4")));
        // Also ends on failure, so a video that cannot be read is reported by the next check
        // instead of by a spin that runs out.
        QVERIFY(spinUntil([&]() { return thumbnail.ready() || thumbnail.failed(); }));
        QVERIFY(thumbnail.ready());
        const QImage frame = thumbnail.frame();
        QCOMPARE(frame.size(), poster.size());
        // Compares three points across the width instead of one. Video coding loses some colour,
        // hence a tolerance per channel: a difference of 39 passes, 40 does not.
        for (const QPoint at : {QPoint(20, 90), QPoint(160, 90), QPoint(300, 90)}) {
            const QColor got = frame.pixelColor(at), want = poster.pixelColor(at);
            QVERIFY2(qAbs(got.red() - want.red()) < 40 && qAbs(got.green() - want.green()) < 40 && qAbs(got.blue() - want.blue()) < 40,
                     qPrintable(QStringLiteral("%1 vs %2").arg(got.name(), want.name())));
        }
        QVERIFY(spinUntil([&]() { return !thumbnail.holdsPlayer(); }));

        // Another host than the approved backend is never read.
        fx.server->clearRequests();
        // The address comes from a range reserved for documentation. The clock is not moved here,
        // so the failure has to come from the refusal and not from the 20 s bound.
        thumbnail.setAddress(QUrl(QStringLiteral("http://203.0.113.9/clip.mp4")));
        QVERIFY(spinUntil([&]() { return thumbnail.failed(); }));
        // The frame of the previous clip must be gone as well; a refused address may not go on
        // showing another video's picture.
        QVERIFY(thumbnail.frame().isNull());

        // The spy exists before the address is set, so the request cannot slip past it. Waiting
        // for it makes sure the read is under way when the clock jumps, and so the failure is that
        // of a server that was asked and stayed silent.
        QSignalSpy asked(fx.server.get(), &standin::StandinServer::requestReceived);
        thumbnail.setAddress(QUrl(fx.server->url() + QStringLiteral("/media/held.mp4")));
        QVERIFY(asked.wait());
        QVERIFY(!thumbnail.ready() && !thumbnail.failed());
        fx.clock.advance(quickreplymediatest::kThumbnailBoundMicros);
        QVERIFY(spinUntil([&]() { return thumbnail.failed(); }));
        QVERIFY(!thumbnail.holdsPlayer());
    }
};

// The class has Q_OBJECT and is defined in a .cpp, so moc's output must be included after it, as
// the next line does; without that the meta-object code would be missing at link time.
KAVELIN_TEST(QuickReplyMediaTest)
#include "quick_reply_media_test.moc"
