/*
 * Runs the chat media download service against a loopback server and a temporary folder, and
 * checks the names, bytes and failure texts that come out. Tests enter at three levels: whole
 * messages through downloadMessageMedia, which gathers saved files and failures into one batch
 * result; single sources through saveChatMediaDownloadTarget, which throws on failure; and plain
 * loading through loadChatMediaSourceBytes, which returns its failure as text. init() gives a test
 * or data row a fresh folder and cleanup() drops it from the service, so files saved by one case
 * can't shift the numbered names another expects.
 */
#include "support/async_test.h"
#include "support/test_registry.h"

#include "media_fixture.h"
#include "chat_media/chat_media_download_service.h"
#include "bubbles/bubble_actions.h"
#include "bubbles/bubble_attachment_download_button.h"
#include "support/loopback_wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace kavelin::message;

namespace {

// A file that can't be opened reads as empty, just like an empty file, so only a comparison with
// non-empty bytes proves that something was written.
QByteArray readDownloaded(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds a medium by hand, without the resolver. With an empty url, raw is the one hint of a
// source that is left.
ChatResolvedMedia downloadMedium(const QString &url, const QString &mime, const QString &fileName = QStringLiteral("Fichier"),
                         ChatResolvedMediaKind kind = ChatResolvedMediaKind::file, const QString &raw = {}) {
    ChatResolvedMediaFields fields;
    // Media built from the same url and raw get equal ids, so a caller that lists several of them
    // together has to set ids of its own.
    fields.id = url + raw;
    fields.kind = kind;
    fields.mimeType = mime;
    fields.resolvedUrl = url;
    fields.rawReference = raw;
    fields.fileName = fileName;
    fields.isDirect = true;
    return ChatResolvedMedia(fields);
}

} // namespace

// Media of a message saved into the Downloads folder: names, collisions, sources and failures.
class MediaDownloadTest final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before a test function and, for data-driven ones, before each row.
    // Replacing the pointer deletes the previous temporary folder with what was saved in it.
    void init() {
        folder = std::make_unique<QTemporaryDir>();
        QVERIFY(folder->isValid());
        // The accent makes the saves go through a path with a non-ASCII letter.
        setChatMediaDownloadFolderForTests(folder->path() + QStringLiteral("/Téléchargements"));
    }
    // The overrides are set through free functions and not held by this object, so without these
    // resets they would carry over into the next test of the process.
    void cleanup() {
        setChatMediaDownloadFolderForTests(std::nullopt);
        resetChatMediaDownloadTargetForTests();
    }

    // index counts from zero and count is the size of the batch: index 1 of 3 gives "fichier_2",
    // while a batch of one gets no number.
    void fileNames_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("expected");
        QTest::newRow("own name") << "IMG 001.JPG" << "" << "image/jpeg" << 0 << 1 << "IMG 001.JPG";
        // "document" says nothing about the file, so the name comes from the raw reference, with
        // its slashes turned into underscores.
        QTest::newRow("generic name, storage path gives one")
            << "document" << "chat_media/ws/c/facture_mars.pdf" << "application/pdf" << 0 << 1 << "chat_media_ws_c_facture_mars.pdf";
        QTest::newRow("no name, one of one") << "Fichier" << "" << "application/pdf" << 0 << 1 << "fichier.pdf";
        QTest::newRow("no name, second of three") << "file" << "" << "application/pdf" << 1 << 3 << "fichier_2.pdf";
        QTest::newRow("colon and question mark") << "Devis: final?.pdf" << "" << "application/pdf" << 0 << 1 << "Devis_ final_.pdf";
        // The MIME type is empty, so no extension is added and the row shows the trimming alone.
        QTest::newRow("trailing dots and spaces") << "rapport... " << "" << "" << 0 << 1 << "rapport";
        QTest::newRow("white space runs") << "a \t\n b.txt" << "" << "" << 0 << 1 << "a __ b.txt"; // controls first, then spaces
        // The extension is added only because the name has none, and it is the general one for
        // text, not one for Markdown.
        QTest::newRow("extension from a text type") << "notes" << "" << "text/markdown" << 0 << 1 << "notes.txt";
        QTest::newRow("octet-stream adds nothing") << "blob" << "" << "application/octet-stream" << 0 << 1 << "blob";
        // Windows reserves CON and NUL as device names in either letter case and even with an
        // extension, hence the underscore in front.
        QTest::newRow("device name") << "CON.pdf" << "" << "application/pdf" << 0 << 1 << "_CON.pdf";
        QTest::newRow("device name without extension") << "nul" << "" << "audio/ogg" << 0 << 1 << "_nul.ogg";
        // 200 letters and ".jpeg" make 205 characters. The cut is taken from the base name, not
        // from the end: 175 + 5 leaves 180 characters.
        QTest::newRow("long name keeps its extension")
            << QString(200, QLatin1Char('a')) + QStringLiteral(".jpeg") << "" << "image/jpeg" << 0 << 1
            << QString(175, QLatin1Char('a')) + QStringLiteral(".jpeg");
    }
    void fileNames() {
        QFETCH(QString, fileName);
        QFETCH(QString, raw);
        QFETCH(QString, mime);
        QFETCH(int, index);
        QFETCH(int, count);
        QFETCH(QString, expected);
        const Message message = mediaMessage({});
        // The URL is empty and no backend runs: the name follows from the medium's fields, the
        // index and the count alone.
        QCOMPARE(ChatMediaDownloadService::downloadFileName(message, downloadMedium(QString(), mime, fileName,
                                                                            ChatResolvedMediaKind::file, raw),
                                                            index, count),
                 expected);
    }

    void sameImageTwiceNeverOverwrites() {
        MediaBackend backend;
        QVERIFY(backend.listening);
        const QByteArray jpeg("\xFF\xD8 jpeg bytes");
        backend.put(QStringLiteral("chat_media"), QStringLiteral("ws/c/img001.jpg"), jpeg, "image/jpeg");
        MessageMedia entry = mediaEntry(QStringLiteral("chat_media/ws/c/img001.jpg"), QStringLiteral("image/jpeg"));
        // The stored object is called img001.jpg, so the expected names show that the entry's own
        // name wins over the storage path.
        entry.name = QStringLiteral("IMG 001.JPG");
        const Message message = mediaMessage({.media = {entry}});
        QVERIFY(ChatMediaDownloadService::hasDownloadableMedia(message));
        // The same message is saved twice into one folder. The second turn finds the name taken
        // and gets the number before the extension, and both files hold the full bytes.
        for (const QString &expected : {QStringLiteral("IMG 001.JPG"), QStringLiteral("IMG 001 (1).JPG")}) {
            const ChatMediaDownloadBatchResult result = await(ChatMediaDownloadService::downloadMessageMedia(message));
            // value(0) gives a default entry when the list is empty, so building this text works
            // on success too.
            QVERIFY2(result.isCompleteSuccess(), qPrintable(result.failures().value(0).message));
            QCOMPARE(result.requested(), 1);
            QCOMPARE(result.savedFiles().value(0).fileName, expected);
            QCOMPARE(readDownloaded(chatMediaDownloadFolder() + QLatin1Char('/') + expected), jpeg);
        }
    }

    void unnamedPdfsRedirectsAndRefusals() {
        MediaBackend backend;
        QVERIFY(backend.listening);
        // The count goes into the body, so a saved file tells which request filled it: n1 to n3
        // belong to the first batch, n4 to the redirected download of the second.
        int served = 0;
        backend.server->onRoute("GET", QStringLiteral("/"), [&served](const standin::Request &) {
            standin::Response response;
            response.body = "%PDF-1.4 n" + QByteArray::number(++served);
            response.headers.insert("content-type", "application/pdf");
            return response;
        });
        const QString root = backend.url(QStringLiteral("/"));
        const Message message = mediaMessage({.type = QStringLiteral("file")});
        // A URL ending in "/" names no file.
        QList<ChatResolvedMedia> pdfs;
        // The three media share one URL and would share one id as well, so each gets its own.
        for (int i = 1; i <= 3; ++i)
            pdfs << downloadMedium(root, QStringLiteral("application/pdf")).copyWith([i](ChatResolvedMediaFields &f) { f.id = QStringLiteral("pdf%1").arg(i); });
        const ChatMediaDownloadBatchResult three = await(ChatMediaDownloadService::downloadMessageMedia(message, pdfs));
        QVERIFY(three.isCompleteSuccess());
        QStringList names;
        for (const auto &saved : three.savedFiles()) names << saved.fileName;
        // "Fichier" counts as no name, so the three are numbered by their place in the list, from
        // 1.
        QCOMPARE(names, QStringList({"fichier_1.pdf", "fichier_2.pdf", "fichier_3.pdf"}));
        // The third name holds the third body served, so names and responses stay paired.
        QCOMPARE(readDownloaded(chatMediaDownloadFolder() + QStringLiteral("/fichier_3.pdf")), QByteArray("%PDF-1.4 n3"));

        backend.server->onRoute("GET", QStringLiteral("/gone.pdf"), [](const standin::Request &) {
            return standin::Response::json(Json{{"message", "not found"}}, 404);
        });
        // The location is relative and carries a query. It still reaches the "/" route above,
        // which answers with the next numbered body.
        backend.server->onRoute("GET", QStringLiteral("/moved.pdf"), [&backend](const standin::Request &) {
            standin::Response response = standin::Response::empty(302);
            response.headers.insert("location", "/?d=moved");
            (void)backend;
            return response;
        });
        // Redirects to itself, so following has to stop at some point. The failure then reports
        // the status of the redirect, 301.
        backend.server->onRoute("GET", QStringLiteral("/loop.pdf"), [](const standin::Request &) {
            standin::Response response = standin::Response::empty(301);
            response.headers.insert("location", "/loop.pdf");
            return response;
        });
        // A response without a body: the request gets an answer, yet there is nothing to save.
        backend.server->onRoute("GET", QStringLiteral("/empty.pdf"), [](const standin::Request &) { return standin::Response(); });
        const QList<ChatResolvedMedia> mixed{
            downloadMedium(backend.url(QStringLiteral("/gone.pdf")), QStringLiteral("application/pdf"), QStringLiteral("a.pdf")),
            downloadMedium(backend.url(QStringLiteral("/moved.pdf")), QStringLiteral("application/pdf"), QStringLiteral("b.pdf")),
            downloadMedium(backend.url(QStringLiteral("/loop.pdf")), QStringLiteral("application/pdf"), QStringLiteral("c.pdf")),
            downloadMedium(backend.url(QStringLiteral("/empty.pdf")), QStringLiteral("application/pdf"), QStringLiteral("d.pdf")),
            // A server row naming a file of this machine is never read.
            downloadMedium(QString(), QStringLiteral("text/plain"), QStringLiteral("hosts"), ChatResolvedMediaKind::file,
                   QStringLiteral("/etc/hosts")),
            downloadMedium(QString(), QStringLiteral("image/png"), QStringLiteral("r.png"), ChatResolvedMediaKind::reaction,
                   QStringLiteral("https://x/r.png")),
        };
        QCOMPARE(ChatMediaDownloadService::downloadableMediaFor(message, mixed).size(), 5); // no reaction
        // A failure doesn't end the batch: b.pdf is saved although a.pdf before it was refused.
        const ChatMediaDownloadBatchResult result = await(ChatMediaDownloadService::downloadMessageMedia(message, mixed));
        QCOMPARE(result.requested(), 5);
        QVERIFY(!result.isCompleteSuccess());
        // The redirected file keeps the name of its medium, not one taken from the address it was
        // moved to.
        QCOMPARE(result.savedFiles(), QList<ChatMediaDownloadSavedFile>({{QStringLiteral("b.pdf")}}));
        QCOMPARE(readDownloaded(chatMediaDownloadFolder() + QStringLiteral("/b.pdf")), QByteArray("%PDF-1.4 n4"));
        // The failures keep the order of the media: a.pdf, c.pdf, d.pdf, then the local path.
        // b.pdf is absent because it was saved.
        QStringList failures;
        for (const auto &failure : result.failures()) failures << failure.message;
        QCOMPARE(failures, QStringList({QStringLiteral("Téléchargement refusé (404)."), QStringLiteral("Téléchargement refusé (301)."),
                                        QStringLiteral("Fichier vide ou illisible."),
                                        QStringLiteral("Source de téléchargement introuvable.")}));
        // Three files from the first batch and b.pdf from the second.
        QCOMPARE(QDir(chatMediaDownloadFolder()).entryList(QDir::Files).size(), 4); // nothing written for a failure
    }

    // A reaction's image isn't offered for saving, so the batch is empty. An empty batch is not a
    // complete success, so a caller that looks only at isCompleteSuccess() won't announce a
    // download that never took place.
    void nothingToDownload() {
        const Message message = mediaMessage({.type = QStringLiteral("text")});
        const QList<ChatResolvedMedia> reactionOnly{downloadMedium(QStringLiteral("https://x/r.png"), QStringLiteral("image/png"),
                                                           QStringLiteral("r.png"), ChatResolvedMediaKind::reaction)};
        QVERIFY(!ChatMediaDownloadService::hasDownloadableMedia(message, reactionOnly));
        const ChatMediaDownloadBatchResult result = await(ChatMediaDownloadService::downloadMessageMedia(message, reactionOnly));
        QCOMPARE(result.requested(), 0);
        QVERIFY(!result.isCompleteSuccess());
        QVERIFY(&ChatMediaDownloadBatchResult::empty() != nullptr && ChatMediaDownloadBatchResult::empty().savedFiles().isEmpty());
    }

    // A row fills either failure or saved and leaves the other empty; targetSources() tells by
    // failure which outcome is due.
    void targetSources_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QByteArray>("saved");
        // Percent escapes are decoded to bytes: %C3%A9 is é in UTF-8, %C3%A8 is è and %20 a space.
        QTest::newRow("data without base64 is UTF-8 text") << "data:text/plain,caf%C3%A9%20cr%C3%A8me" << "" << QByteArray("café crème");
        // The scheme is matched in either letter case. T2dn decodes to "Ogg" and Uw== to "S".
        QTest::newRow("data base64") << "DATA:audio/ogg;base64,T2dnUw==" << "" << QByteArray("OggS");
        QTest::newRow("data without a comma") << "data:text/plain" << "URL data invalide." << QByteArray();
        QTest::newRow("data with nothing after the comma") << "data:text/plain," << "URL data invalide." << QByteArray();
        // Blanks alone count as no source and give the same text as a medium without a usable one.
        QTest::newRow("empty") << "  " << "Source de téléchargement introuvable." << QByteArray();
        QTest::newRow("missing local file") << "/nonexistent/x.pdf" << "Fichier local introuvable." << QByteArray();
        // A host in a file URI, like the UNC path in the next row, names another machine. Both get
        // the text of a missing local file.
        QTest::newRow("file uri with a host") << "file://server/share/x.pdf" << "Fichier local introuvable." << QByteArray();
        QTest::newRow("unc path") << "\\\\server\\share\\x.pdf" << "Fichier local introuvable." << QByteArray();
        QTest::newRow("other scheme") << "ftp://example.org/x.pdf" << "Schéma de téléchargement non supporté: ftp." << QByteArray();
        QTest::newRow("no scheme") << "just words" << "URL de téléchargement invalide." << QByteArray();
    }
    void targetSources() {
        QFETCH(QString, source);
        QFETCH(QString, failure);
        QFETCH(QByteArray, saved);
        try {
            // The bytes are read back under the name the service returns, not under the one asked
            // for, since the service has the last word on names.
            const ChatMediaDownloadSavedFile file = await(saveChatMediaDownloadTarget(source, QStringLiteral("note.txt")));
            QVERIFY2(failure.isEmpty(), "saved although it should fail");
            QCOMPARE(readDownloaded(chatMediaDownloadFolder() + QLatin1Char('/') + file.fileName), saved);
        } catch (const ChatMediaDownloadError &error) {
            // In a row that should succeed failure is empty, so an unexpected error fails here and
            // its text shows in the output.
            QCOMPARE(error.message(), failure);
        }
    }

    void exclusiveCreateTakesTheNextFreeName() {
        // This local hides the member of the same name: it is the path of the download folder, not
        // the temporary folder around it.
        const QString folder = chatMediaDownloadFolder();
        for (const QString &taken : {QStringLiteral("a.txt"), QStringLiteral("a (1).txt"), QStringLiteral("a (2).txt")}) {
            // The file closes at the end of each turn, so "old" is on disk before the service
            // looks for a free name.
            QFile file(folder + QLatin1Char('/') + taken);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("old");
        }
        // Both kinds of slash end a folder part, so "sub/dir\a.txt" comes down to "a.txt". That
        // name, (1) and (2) are taken, which leaves (3).
        QCOMPARE(await(saveChatMediaDownloadTarget(QStringLiteral("data:,new"), QStringLiteral("sub/dir\\a.txt"))).fileName,
                 QStringLiteral("a (3).txt"));
        QCOMPARE(readDownloaded(folder + QStringLiteral("/a.txt")), QByteArray("old"));
        // ".." would point at the parent folder. It is replaced by the default name, here without
        // an extension.
        QCOMPARE(await(saveChatMediaDownloadTarget(QStringLiteral("data:,x"), QStringLiteral(".."))).fileName, QStringLiteral("fichier"));
    }

    void timeOutAndSizeCapAbortTheRequest() {
        MediaBackend backend;
        QVERIFY(backend.listening);
        backend.server->onRoute("GET", QStringLiteral("/slow.mp4"), [](const standin::Request &) { return standin::Response::held(); });
        backend.server->onRoute("GET", QStringLiteral("/big.mp4"), [](const standin::Request &) {
            standin::Response response;
            response.body = QByteArray(4096, 'v');
            return response;
        });
        bool done = false;
        ChatMediaSourceLoad slow;
        // A coroutine lambda reads its captures through the lambda object, so run has to stay a
        // named variable that lives until the task has finished.
        auto run = [&]() -> Task<void> {
            slow = co_await loadChatMediaSourceBytes(backend.url(QStringLiteral("/slow.mp4")));
            done = true;
        };
        auto task = run();
        // The request must have reached the server before the clock moves, or the time would pass
        // before there is anything to time out.
        QVERIFY(backend.waitForRequests(1));
        // Still waiting after 119 seconds and settled after 121, so the limit lies between the
        // two.
        backend.clock.advance(seconds(119));
        QVERIFY(!done);
        backend.clock.advance(seconds(2));
        QVERIFY(done); // the time-out settles the request at once
        QCOMPARE(slow.failure, QStringLiteral("Téléchargement trop long, réessayez."));
        ChatMediaSourceLoadOptions small;
        small.maxBytes = 1024;
        // The body of 4096 bytes is over the cap of 1024. The load then returns no bytes at all,
        // not the first 1024.
        const ChatMediaSourceLoad big = await(loadChatMediaSourceBytes(backend.url(QStringLiteral("/big.mp4")), small));
        QVERIFY(!big.bytes);
        QCOMPARE(big.failure, QStringLiteral("Fichier trop volumineux."));
    }

    // The bubbles' download button and menu entry save through this service: its names, and
    // never over a file already there; the button runs one download however often it is pressed.
    void theBubblesSaveThroughTheOneService() {
        MediaBackend backend;
        QVERIFY(backend.listening);
        backend.put(QStringLiteral("chat_media"), QStringLiteral("ws/c/facture_mars.pdf"), "%PDF-1.4 facture", "application/pdf");
        MessageMedia entry = mediaEntry(QStringLiteral("chat_media/ws/c/facture_mars.pdf"), QStringLiteral("application/pdf"));
        entry.name = QStringLiteral("document");
        const Message message = mediaMessage({.type = QStringLiteral("file"), .media = {entry}});
        const QList<ChatResolvedMedia> media = ChatMediaDownloadService::downloadableMediaFor(message);
        QCOMPARE(media.size(), 1);
        // The name is asked of the service, not spelled out, so the test checks that the bubbles
        // agree with it whatever the naming rule is.
        const QString name = ChatMediaDownloadService::downloadFileName(message, media.first(), 0, 1);
        const QFileInfo named(name);
        // completeBaseName() runs up to the last dot, so "a.b.pdf" would give "a.b (1).pdf".
        const QString second = named.completeBaseName() + QStringLiteral(" (1).") + named.suffix();
        QDir().mkpath(chatMediaDownloadFolder());
        QFile existing(chatMediaDownloadFolder() + QLatin1Char('/') + name);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("old");
        // Closing flushes "old" to disk, so the later comparison sees it unless a download
        // replaced it.
        existing.close();

        BubbleAttachmentDownloadButton button(message, media.first());
        button.click();
        // The second click comes while the first download is running and must not start another.
        button.click();
        QVERIFY(button.isDownloading());
        QVERIFY(spinUntil([&button]() { return !button.isDownloading(); }));
        QCOMPARE(readDownloaded(chatMediaDownloadFolder() + QLatin1Char('/') + second), QByteArray("%PDF-1.4 facture"));
        QCOMPARE(readDownloaded(chatMediaDownloadFolder() + QLatin1Char('/') + name), QByteArray("old"));
        // The old file and one new one. A second run would have left a third file under (2).
        QCOMPARE(QDir(chatMediaDownloadFolder()).entryList(QDir::Files).size(), 2);

        QWidget context;
        // The menu's way in. The plain name and (1) are taken by now, so this copy gets (2).
        await(downloadMessageAttachments(&context, message));
        QCOMPARE(readDownloaded(chatMediaDownloadFolder() + QLatin1Char('/') + named.completeBaseName() +
                                QStringLiteral(" (2).") + named.suffix()),
                 QByteArray("%PDF-1.4 facture"));
        QCOMPARE(readDownloaded(chatMediaDownloadFolder() + QLatin1Char('/') + name), QByteArray("old"));
    }

private:
    // Held by pointer so that init() can swap in a new folder; the last one goes with the test
    // object.
    std::unique_ptr<QTemporaryDir> folder;
};

// A Q_OBJECT class declared in a .cpp file needs its moc output included after the class, as done
// below.
KAVELIN_TEST(MediaDownloadTest)
#include "media_download_test.moc"
