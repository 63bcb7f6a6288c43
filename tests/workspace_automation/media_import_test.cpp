#include "automation_fixture.h"
#include "support/test_registry.h"

#include "automation/kavelin_automation_media_input.h"
#include "automation/kavelin_workspace_automation_media_repository.h"

#include <QRegularExpression>
#include <QTest>

using namespace automationtest;
using namespace kavelin::workspace_automation;

namespace mediatest {

using Type = KavelinAutomationStepType;
using Mode = KavelinAutomationAudioMode;

// Folds both ends into one string, so that a table can expect either "ok image/png" or an error
// code. `digest` is written only on success; an exception of another type passes through and fails
// the test.
QString inspected(const KavelinAutomationLocalFile &file, Type type, Mode mode, QString *digest = nullptr) {
    try {
        const KavelinAutomationMediaInput input = KavelinAutomationMediaInput::inspect(file, type, mode);
        if (digest) *digest = input.sha256;
        return QStringLiteral("ok ") + input.mime;
    } catch (const KavelinAutomationStateError &error) {
        return error.code();
    }
}

// Answers true `asks` times, then false: the scope lost between two steps of an import.
struct CountedScope {
    int asked = 0;
    int trueFor = 1 << 30;
    // The returned check holds a pointer to this object, which must therefore outlive the import
    // that asks it. With `trueFor` at 2, the first two asks answer true and the third false.
    KavelinAutomationScopeCheck check() {
        return [this]() { return ++asked <= trueFor; };
    }
};

// Starts an import with defaults that suit an image in the Douala workspace, so each test names
// only what it varies. Position 3 is fixed here, and `newThenKnownContent` expects it back in the
// step.
struct Import {
    AutomationFixture &fx;
    Task<KavelinWorkspaceAutomationStep> run(const QString &path, Type type = Type::image, Mode mode = Mode::voice,
                                             KavelinAutomationScopeCheck scope = [] { return true; },
                                             const QString &connection = QString::fromLatin1(kDoualaChannel)) {
        return KavelinWorkspaceAutomationMediaRepository(fx.transport)
            .importFile(mode, connection, KavelinAutomationLocalFile::fromPath(path), 3, std::move(scope), type,
                        QString::fromLatin1(kDouala));
    }
};

// Only POST requests count as uploads; another method on the same path is left out.
int uploads(const AutomationFixture &fx) {
    int count = 0;
    for (const standin::Request &request : fx.server->requestsTo(QString::fromLatin1(kBucketPath)))
        if (request.method == "POST") ++count;
    return count;
}

// "reserve/upload/function" counts of the request log.
QString road(const AutomationFixture &fx) {
    return QStringLiteral("%1/%2/%3").arg(fx.requestsTo(kReservePath)).arg(uploads(fx)).arg(fx.requestsTo(kFunctionPath));
}

using Rewrite = std::function<Json(Json)>;

} // namespace mediatest

using namespace mediatest;

// A local file becomes a ready workspace medium: what `inspect` proves of the file, and the
// road of each reservation status against the stand-in, with the refusals that end it.
class AutomationMediaImportTest final : public QObject {
    Q_OBJECT
private slots:
    // The kind comes from the file's name and the bytes must then bear it out: a PNG named a.jpg
    // fails on its signature, while one named A.PNG passes, as the extension's case does not
    // matter.
    void inspect_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("declared"); // null: none declared
        QTest::addColumn<QString>("expected");
        // The enums travel as int in the table and are cast back in `inspect()`.
        const int image = int(Type::image), video = int(Type::video), audio = int(Type::audio), pdf = int(Type::pdf);
        const int voice = int(Mode::voice), plain = int(Mode::audio);
        QTest::newRow("png") << "a.png" << pngBytes() << image << voice << QString() << "ok image/png";
        QTest::newRow("PNG extension in capitals") << "A.PNG" << pngBytes() << image << voice << QString() << "ok image/png";
        QTest::newRow("png named jpg") << "a.jpg" << pngBytes() << image << voice << QString() << "MEDIA_SIGNATURE_INVALID";
        // A file too short to be judged gets the same code as one with wrong bytes; the rows for
        // JPEG, Ogg and MP3 do the same with 4, 31 and 10 bytes.
        QTest::newRow("png of 23 bytes") << "a.png" << pngBytes(23) << image << voice << QString() << "MEDIA_SIGNATURE_INVALID";
        // A declared type that contradicts the file is refused, but one that says nothing precise
        // is not: the generic octet stream and the empty declaration below both pass, and what
        // follows the semicolon in "image/png; q=1" is ignored.
        QTest::newRow("declared jpeg") << "a.png" << pngBytes() << image << voice << "image/jpeg" << "MEDIA_TYPE_MISMATCH";
        QTest::newRow("declared octet stream") << "a.png" << pngBytes() << image << voice << "application/octet-stream" << "ok image/png";
        QTest::newRow("declared with a parameter") << "a.png" << pngBytes() << image << voice << "image/png; q=1" << "ok image/png";
        QTest::newRow("declared empty") << "a.png" << pngBytes() << image << voice << "" << "ok image/png";
        // The bytes are those that pass as a.mp4 further down, so it is the extension alone that
        // gets this file refused.
        QTest::newRow("mov") << "a.mov" << mp4Bytes() << video << voice << QString() << "MEDIA_TYPE_MISMATCH";
        QTest::newRow("no extension") << "png" << pngBytes() << image << voice << QString() << "ok image/png";
        // A sound file is not enough: its kind must be the one the step asks for, and a text step
        // takes no file at all.
        QTest::newRow("image for a video step") << "a.png" << pngBytes() << video << voice << QString() << "MEDIA_TYPE_MISMATCH";
        QTest::newRow("pdf for an image step") << "a.pdf" << pdfBytes() << image << voice << QString() << "MEDIA_TYPE_MISMATCH";
        QTest::newRow("file for a text step") << "a.png" << pngBytes() << int(Type::text) << voice << QString() << "MEDIA_TYPE_MISMATCH";
        QTest::newRow("jpeg of 4 bytes") << "a.jpg" << jpegBytes(4) << image << voice << QString() << "MEDIA_SIGNATURE_INVALID";
        QTest::newRow("jpeg") << "a.jpeg" << jpegBytes() << image << voice << QString() << "ok image/jpeg";
        // The length 12 is given because the literal holds zero bytes; without it the array would
        // end after "RIFF".
        QTest::newRow("webp") << "a.webp" << (QByteArray("RIFF\0\0\0\0WEBP", 12) + QByteArray(8, 'x')) << image << voice << QString() << "ok image/webp";
        QTest::newRow("mp4") << "a.mp4" << mp4Bytes() << video << voice << QString() << "ok video/mp4";
        QTest::newRow("mp4 without ftyp") << "a.mp4" << QByteArray(64, '\0') << video << voice << QString() << "MEDIA_SIGNATURE_INVALID";
        QTest::newRow("ogg of 31 bytes") << "a.ogg" << oggBytes(31) << audio << voice << QString() << "MEDIA_SIGNATURE_INVALID";
        QTest::newRow("ogg") << "a.ogg" << oggBytes() << audio << voice << QString() << "ok audio/ogg";
        QTest::newRow("mp3 with a tag") << "a.mp3" << mp3Bytes() << audio << plain << QString() << "ok audio/mpeg";
        // An MP3 may also begin straight with a frame, without a tag. The length 4 keeps the
        // closing zero byte, for 16 bytes in all.
        QTest::newRow("mp3 frame sync") << "a.mp3" << (QByteArray("\xFF\xFB\x90\x00", 4) + QByteArray(12, 'y')) << audio << voice << QString() << "ok audio/mpeg";
        QTest::newRow("mp3 of 10 bytes") << "a.mp3" << mp3Bytes(10) << audio << voice << QString() << "MEDIA_SIGNATURE_INVALID";
        QTest::newRow("pdf") << "a.pdf" << pdfBytes() << pdf << voice << QString() << "ok application/pdf";
        QTest::newRow("empty file") << "a.pdf" << QByteArray() << pdf << voice << QString() << "MEDIA_SIZE_INVALID";
        // The limit depends on the mode: the same bytes are too many for a voice note and accepted
        // as a plain audio file in the next row.
        QTest::newRow("16 MiB voice note") << "a.ogg" << (oggBytes() + QByteArray(16 * 1024 * 1024, 'z')) << audio << voice << QString() << "MEDIA_SIZE_INVALID";
        QTest::newRow("16 MiB audio file") << "a.ogg" << (oggBytes() + QByteArray(16 * 1024 * 1024, 'z')) << audio << plain << QString() << "ok audio/ogg";
        // 26214400 is 25 × 1024 × 1024. With the 64 bytes that `pdfBytes()` has to give by
        // default, the file measures 64 + 26214400 − 63 = 26214401; another default would move the
        // row off the boundary.
        QTest::newRow("one byte above 25 MiB") << "a.pdf" << (pdfBytes() + QByteArray(26214400 - 63, 'p')) << pdf << voice << QString() << "MEDIA_SIZE_INVALID";
    }
    void inspect() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(int, type);
        QFETCH(int, mode);
        QFETCH(QString, declared);
        AutomationFixture fx;
        QVERIFY(fx.files.isValid());
        const QString path = fx.write(name, bytes);
        QVERIFY(!path.isEmpty());
        // A null column becomes `nullopt`, no declaration; an empty one is still passed on as a
        // declared type.
        KavelinAutomationLocalFile file = KavelinAutomationLocalFile::fromPath(
            path, declared.isNull() ? std::nullopt : std::optional<QString>(declared));
        QString digest;
        const QString got = inspected(file, Type(type), Mode(mode), &digest);
        QTEST(got, "expected");
        // On refused rows the digest was never written, so it is compared only after an "ok".
        if (got.startsWith(QLatin1String("ok"))) QCOMPARE(digest, sha256Hash(bytes));
    }

    // The file changed after it was picked: its bytes no longer have the length the picker saw.
    void aFileThatChangesLengthIsRefused_data() {
        QTest::addColumn<int>("delta");
        QTest::newRow("grew") << 5;
        QTest::newRow("shrank") << -5;
    }
    void aFileThatChangesLengthIsRefused() {
        QFETCH(int, delta);
        AutomationFixture fx;
        const QString path = fx.write(QStringLiteral("a.png"), pngBytes(64));
        // Must be taken before the second write: this object carries the length of 64, while the
        // file then has 69 or 59 bytes. Both are still long enough for a PNG signature, which
        // leaves the length as the only reason to refuse.
        const KavelinAutomationLocalFile picked = KavelinAutomationLocalFile::fromPath(path);
        fx.write(QStringLiteral("a.png"), pngBytes(64 + delta));
        QCOMPARE(inspected(picked, Type::image, Mode::voice), QStringLiteral("MEDIA_SOURCE_CHANGED"));
    }

    // A new content: reserve, upload, preparation, ready. The same content again: its ready
    // record, nothing uploaded or prepared, and a new step id.
    void newThenKnownContent() {
        AutomationFixture fx;
        QVERIFY(fx.start());
        Import importer{fx};
        const QString path = fx.write(QStringLiteral("affiche.png"), pngBytes(200));
        const KavelinWorkspaceAutomationStep first = await(importer.run(path));
        // One reservation, one upload, one preparation.
        QCOMPARE(road(fx), QStringLiteral("1/1/1"));
        QCOMPARE(first.position, 3);
        QCOMPARE(first.fileName, QStringLiteral("affiche.png"));
        QCOMPARE(first.bucket, QStringLiteral("kavelin-workspace-media"));
        QCOMPARE(first.connectionId, QString::fromLatin1(kDoualaChannel));
        QCOMPARE(first.byteSize, 200);
        QCOMPARE(first.mime, QStringLiteral("image/png"));
        // An image has no duration, so the field has to stay unset and not become 0.
        QVERIFY(!first.durationMs);
        // The ready path is made of the workspace, the medium's id and a file name holding 64
        // lower-case hexadecimal digits, the form that `refusedReplies` breaks with an upper-case
        // digest.
        QVERIFY(QRegularExpression(QString::fromLatin1(kDouala) + "/" + first.mediaId + "/ready\\.[a-f0-9]{64}\\.png$")
                    .match(first.storagePath).hasMatch());
        const Json reserve = fx.server->requestsTo(QString::fromLatin1(kReservePath)).first().json().value();
        QCOMPARE(json::string(reserve["p_sha256"]), sha256Hash(pngBytes(200)));
        // `run` passes `Mode::voice` by default, but for an image the request must say "none".
        QCOMPARE(json::string(reserve["p_audio_mode"]), QStringLiteral("none"));
        QCOMPARE(reserve["p_bytes"].get<qint64>(), 200);
        // Without this the second import would read "2/1/1" and hide what it sent by itself.
        fx.server->clearRequests();
        const KavelinWorkspaceAutomationStep again = await(importer.run(path));
        QCOMPARE(road(fx), QStringLiteral("1/0/0"));
        QCOMPARE(again.mediaId, first.mediaId);
        // The medium is shared between the two steps, the step id is not: both can stand in one
        // sequence.
        QVERIFY(again.id != first.id);
    }

    // A preparation that failed once (HTTP 500) leaves the source stored: the next import is
    // answered "processing", uploads nothing and asks for the preparation again. A reservation
    // that still says the source is missing meets the storage's duplicate refusal, which counts
    // as stored.
    void processingAndDuplicateRoads() {
        AutomationFixture fx;
        QVERIFY(fx.start());
        Import importer{fx};
        const QString path = fx.write(QStringLiteral("clip.mp4"), mp4Bytes(300));
        fx.script->nextAnswers[QStringLiteral("kavelin-workspace-media")].append(
            standin::Response::json(Json{{"error", "boom"}}, 500));
        QCOMPARE(outcome(importer.run(path, Type::video)), QStringLiteral("http 500"));
        QCOMPARE(road(fx), QStringLiteral("1/1/1"));
        fx.server->clearRequests();
        QString modelStatus;
        fx.script->rewrite[QStringLiteral("kavelin_workspace_media_reserve_v2")] = [&modelStatus](Json record) {
            modelStatus = json::string(record["status"]);
            record["status"] = "reserved";
            return record;
        };
        const KavelinWorkspaceAutomationStep step = await(importer.run(path, Type::video));
        QCOMPARE(modelStatus, QStringLiteral("processing"));
        // The one upload here is the repeated one that the storage refuses as a duplicate. The
        // import still goes on to its preparation and succeeds.
        QCOMPARE(road(fx), QStringLiteral("1/1/1"));
        QVERIFY(step.storagePath.endsWith(QLatin1String(".mp4")));
        // The rewrite has to go before the next part, which needs the true status to reach the
        // client.
        fx.script->rewrite.clear();
        fx.server->clearRequests();
        // Processing straight from the model: another content whose preparation failed once.
        const QString other = fx.write(QStringLiteral("autre.mp4"), mp4Bytes(301));
        // One byte more than the first clip makes this another content, so it gets a reservation
        // of its own. Its first preparation fails, which leaves the source stored.
        fx.script->nextAnswers[QStringLiteral("kavelin-workspace-media")].append(
            standin::Response::json(Json{{"error", "boom"}}, 500));
        QCOMPARE(outcome(importer.run(other, Type::video)), QStringLiteral("http 500"));
        fx.server->clearRequests();
        QVERIFY(!await(importer.run(other, Type::video)).storagePath.isEmpty());
        // No upload this time: "processing" tells the client that the source is there and only the
        // preparation is left to ask for.
        QCOMPARE(road(fx), QStringLiteral("1/0/1"));
    }

    // Any other 400 of the storage ends the import with its own error.
    void aGenuineStorageRefusalEndsTheImport() {
        AutomationFixture fx;
        QVERIFY(fx.start());
        // The upload path contains the medium's id, which the reservation hands out. Fixing the id
        // beforehand lets the test set up the failing route before the import starts.
        const QString fixedId = QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
        const QString source = QString::fromLatin1(kDouala) + "/" + fixedId + "/source.png";
        // Id and source path are changed together, since a path that does not belong to the
        // record's id is refused before any upload.
        fx.script->rewrite[QStringLiteral("kavelin_workspace_media_reserve_v2")] = [fixedId, source](Json record) {
            record["id"] = fixedId;
            record["source_path"] = source;
            return record;
        };
        fx.server->onRoute("POST", QStringLiteral("/storage/v1/object/kavelin-workspace-media/") + source,
                           [](const standin::Request &) {
                               return standin::Response::json(
                                   Json{{"statusCode", "400"}, {"error", "InvalidMimeType"}, {"message", "mime type not supported"}}, 400);
                           });
        QCOMPARE(outcome(Import{fx}.run(fx.write(QStringLiteral("a.png"), pngBytes()))), QStringLiteral("storage 400 InvalidMimeType"));
        // The preparation must not be asked for when the source was not stored.
        QCOMPARE(fx.requestsTo(kFunctionPath), 0);
    }

    // Each row changes one thing in an otherwise good answer, either the reservation's record or
    // the function's reply, and names the code that ends the import.
    void refusedReplies_data() {
        QTest::addColumn<QString>("answer"); // which answer is rewritten
        QTest::addColumn<Rewrite>("rewrite");
        QTest::addColumn<QString>("expected");
        const QString reserve = QStringLiteral("kavelin_workspace_media_reserve_v2");
        const QString function = QStringLiteral("kavelin-workspace-media");
        // The function's reply nests its record under "media"; this wraps an edit of that record
        // into a rewrite of the whole reply.
        const auto media = [](std::function<void(Json &)> edit) {
            return Rewrite([edit](Json answer) {
                edit(answer["media"]);
                return answer;
            });
        };
        QTest::newRow("record of another kind") << reserve << Rewrite([](Json r) { r["kind"] = "video"; return r; }) << "MEDIA_SCOPE_MISMATCH";
        // A missing field counts as a mismatch, even for an image, where the mode has no use.
        QTest::newRow("record without audio mode") << reserve << Rewrite([](Json r) { r.erase("audio_mode"); return r; }) << "MEDIA_SCOPE_MISMATCH";
        QTest::newRow("record of another channel") << reserve << Rewrite([](Json r) { r["connection_id"] = kDoualaSecondChannel; return r; }) << "MEDIA_SCOPE_MISMATCH";
        QTest::newRow("record id not a uuid") << reserve << Rewrite([](Json r) { r["id"] = "m1"; return r; }) << "MEDIA_SCOPE_MISMATCH";
        // The path is well formed and in the right workspace, but its second part is another id
        // than the record's own.
        QTest::newRow("source outside the record") << reserve << Rewrite([](Json r) {
            r["source_path"] = std::string(kDouala) + "/11111111-1111-4111-8111-111111111111/source.png";
            return r;
        }) << "MEDIA_SOURCE_PATH_INVALID";
        // Turns the end of the path into "/../source.png": it still begins with the expected
        // folder, then climbs out of it.
        QTest::newRow("source climbing") << reserve << Rewrite([](Json r) {
            r["source_path"] = json::string(r["source_path"]).replace("source.", "../source.").toStdString();
            return r;
        }) << "MEDIA_SOURCE_PATH_INVALID";
        QTest::newRow("preparation ok false") << function << Rewrite([](Json r) { r["ok"] = false; return r; }) << "MEDIA_PREPARATION_REJECTED";
        // Only the boolean `true` counts as success; the text "true" is refused like `false`.
        QTest::newRow("preparation ok as text") << function << Rewrite([](Json r) { r["ok"] = "true"; return r; }) << "MEDIA_PREPARATION_REJECTED";
        QTest::newRow("prepared for another workspace") << function << media([](Json &m) { m["workspace_id"] = kYaounde; }) << "MEDIA_SCOPE_MISMATCH";
        QTest::newRow("upper-case digest") << function << media([](Json &m) {
            QString path = json::string(m["storage_path"]);
            // "/ready." has 7 characters, so `at` is where the 64 digits of the digest begin; only
            // these are put in upper case.
            const qsizetype at = path.indexOf(QLatin1String("/ready.")) + 7;
            m["storage_path"] = path.replace(at, 64, path.mid(at, 64).toUpper()).toStdString();
        }) << "MEDIA_READY_CONTRACT_INVALID";
        QTest::newRow("size 0") << function << media([](Json &m) { m["byte_size"] = 0; }) << "MEDIA_READY_CONTRACT_INVALID";
        // The function answered without an error, but a record that is not ready yet must not
        // become a step.
        QTest::newRow("still processing") << function << media([](Json &m) { m["status"] = "processing"; }) << "MEDIA_READY_CONTRACT_INVALID";
        QTest::newRow("another bucket") << function << media([](Json &m) { m["bucket"] = "kavelin-automation-private"; }) << "MEDIA_READY_CONTRACT_INVALID";
        QTest::newRow("duration not an integer") << function << media([](Json &m) { m["duration_ms"] = "1200"; }) << "MEDIA_READY_CONTRACT_INVALID";
    }
    void refusedReplies() {
        QFETCH(QString, answer);
        QFETCH(Rewrite, rewrite);
        AutomationFixture fx;
        QVERIFY(fx.start());
        fx.script->rewrite[answer] = rewrite;
        QTEST(outcome(Import{fx}.run(fx.write(QStringLiteral("a.png"), pngBytes()))), "expected");
    }

    // The scope asked between every two server steps: what was sent before it turned false.
    void scopeTurningFalse_data() {
        QTest::addColumn<int>("trueFor");
        QTest::addColumn<QString>("sent");
        QTest::newRow("before inspecting") << 0 << "0/0/0";
        QTest::newRow("before reserving") << 1 << "0/0/0";
        QTest::newRow("after reserving") << 2 << "1/0/0";
        QTest::newRow("before uploading") << 3 << "1/0/0";
        QTest::newRow("before preparing") << 4 << "1/1/0";
        // Everything has been sent by then, yet the sixth ask still turns the result into a
        // refusal instead of a step.
        QTest::newRow("after preparing") << 5 << "1/1/1";
    }
    void scopeTurningFalse() {
        QFETCH(int, trueFor);
        AutomationFixture fx;
        QVERIFY(fx.start());
        // Declared before the import and kept until its outcome is known, because the check points
        // back to it.
        CountedScope scope;
        scope.trueFor = trueFor;
        QCOMPARE(outcome(Import{fx}.run(fx.write(QStringLiteral("a.png"), pngBytes()), Type::image, Mode::voice, scope.check())),
                 QStringLiteral("MEDIA_SCOPE_CHANGED"));
        QTEST(road(fx), "sent");
    }

    // A reservation that never answers ends at the transport's bound; the next import works.
    void aTimeOutOnce() {
        AutomationFixture fx;
        QVERIFY(fx.start());
        // A held response never comes, so only the time limit can end this import.
        fx.script->nextAnswers[QStringLiteral("kavelin_workspace_media_reserve_v2")].append(standin::Response::held());
        Task<KavelinWorkspaceAutomationStep> held = Import{fx}.run(fx.write(QStringLiteral("a.png"), pngBytes()));
        // The request has to be under way before the clock moves, so that the jump falls within
        // its waiting time.
        QVERIFY(spinUntil([&fx]() { return fx.requestsTo(kReservePath) == 1; }));
        // Moves the fixture's clock by the whole default limit at once, which spares the test the
        // real wait.
        fx.clock.advance(kavelin::workspace_actions::KavelinWorkspaceActionTransport::kDefaultTimeoutMicros);
        QCOMPARE(outcome(std::move(held)), QStringLiteral("timeout"));
        // The held answer was used up by the first import, so this one runs to its end and shows
        // that the timeout left nothing blocked.
        QCOMPARE(outcome(Import{fx}.run(fx.write(QStringLiteral("a.png"), pngBytes()))), QStringLiteral("ok"));
    }

    // The stand-in refuses a caller outside the workspace and a writer who is neither owner nor admin.
    void writesNeedAManager_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("expected");
        QTest::newRow("agent") << "agent" << "postgrest 42501";
        QTest::newRow("supervisor") << "supervisor" << "postgrest 42501";
        QTest::newRow("owner") << "owner" << "ok";
    }
    // The role is given to the fixture at its start and the import itself is the same for each
    // row, so the outcome depends on the role alone.
    void writesNeedAManager() {
        QFETCH(QString, role);
        AutomationFixture fx;
        QVERIFY(fx.start(role.toLatin1().constData()));
        QTEST(outcome(Import{fx}.run(fx.write(QStringLiteral("a.png"), pngBytes()))), "expected");
    }
};

KAVELIN_TEST(AutomationMediaImportTest)
#include "media_import_test.moc"
