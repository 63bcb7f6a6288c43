/*
 * Follows a media file from the user's choice to its upload data, and images between the clipboard
 * and the chat. Storage names are checked first by themselves, then inside the path of a prepared
 * file, then the JSON map that describes an upload. The clipboard tests write with one function
 * and read back with the other or with Qt. The asynchronous calls run through await, which gives
 * their result, or awaitError, which gives their exception. The clipboard belongs to the whole
 * process, so a test clears it before relying on what it holds.
 */
#include "support/async_test.h"
#include "support/test_registry.h"
#include "support/test_services.h"

#include "media_fixture.h"
#include "chat_media/chat_media_clipboard.h"
#include "chat_media/chat_media_upload_file.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QTest>

using namespace kavelin::message;

namespace {

// The default 12 by 8 size is what the JPEG part of clipboardImageRoundTrip expects to read back.
QByteArray encodedImage(const char *format, QColor colour, QSize size = {12, 8}) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return out;
}

// An exception_ptr can't be read directly, so it is rethrown to reach its text. A null pointer
// gives an empty string, which makes a call that wrongly succeeded fail the comparison with the
// expected message. An exception not derived from std::exception passes through to the caller.
QString clipboardErrorText(const std::exception_ptr &error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace

// Picked files ready for upload, the media map of an upload, and images to and from the
// clipboard.
class UploadClipboardTest final : public QObject {
    Q_OBJECT
private slots:
    void sanitizedStorageNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        // Spaces and brackets turn into underscores, a run of them becomes one, and the one left
        // before the dot by ")" is dropped. The extension keeps its capitals.
        QTest::newRow("spaces and brackets") << "Photo du 12 mai (1).JPG" << "Photo_du_12_mai_1.JPG";
        QTest::newRow("dot first is no extension") << ".env" << ".env";
        QTest::newRow("dot last stays in the base") << "rapport." << "rapport.";
        // Three replaced letters leave nothing but underscores; once these are trimmed the name is
        // empty and "file" takes its place.
        QTest::newRow("only foreign characters") << "ééé" << "file";
        QTest::newRow("blank") << "   " << "file";
        QTest::newRow("runs collapse, inner dots stay") << " a  b__c.tar.gz " << "a_b_c.tar.gz";
        // The extension is cleaned separately from the base; when nothing is left of it, its dot
        // goes too.
        QTest::newRow("extension that empties") << "note.é" << "note";
        // The last dot is the fifth character, so the base "../." becomes ".._." and the extension
        // "/etc/passwd" becomes "etc_passwd". Joined by the dot they give ".._..etc_passwd", a
        // single path segment with no slash.
        QTest::newRow("path characters") << "../../etc/passwd" << ".._..etc_passwd"; // split at the last dot
        // Dashes at either end stay, unlike underscores.
        QTest::newRow("dashes kept") << "-devis-2025-.pdf" << "-devis-2025-.pdf";
    }
    void sanitizedStorageNames() {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(sanitizeChatMediaFilename(name), expected);
    }

    void pickedFilesForUpload() {
        // The preparation takes no clock argument, so the services built on this one must stay
        // alive while it runs. The clock is declared first so that it outlives them.
        FakeClock clock;
        TestServices root(clock, TestServices::Plugins::none);
        const QByteArray png = encodedImage("PNG", Qt::blue, {30, 20});
        const ChatMediaPreparedFile image = await(prepareChatMediaPickedFile(
            QStringLiteral("ws/conv"), QStringLiteral("image/png"), ChatMediaFile::inMemory(png, QStringLiteral("Reçu n°1.png"), {}), true));
        // The shown name keeps its accents and spaces; the cleaned form is used just in the
        // storage path.
        QCOMPARE(image.name, QStringLiteral("Reçu n°1.png"));
        QVERIFY(image.storagePath.startsWith(QStringLiteral("ws/conv/")));
        QVERIFY(image.storagePath.endsWith(QStringLiteral("_Re_u_n_1.png")));
        // The path is 8 characters of folder, 36 that differ between uploads, and 13 for
        // "_Re_u_n_1.png", so 57 in all. Checking the length as well as both ends shows that
        // nothing else was put between them.
        QCOMPARE(image.storagePath.size(), QStringLiteral("ws/conv/").size() + 36 + QStringLiteral("_Re_u_n_1.png").size());
        QCOMPARE(image.size, png.size());
        QCOMPARE(image.width, 30);
        QCOMPARE(image.height, 20);

        // Without a name: "file_" and the milliseconds; a broken image only loses its size.
        const ChatMediaPreparedFile unnamed = await(prepareChatMediaPickedFile(
            QStringLiteral("p"), QStringLiteral("image/png"), ChatMediaFile::inMemory(QByteArray("nope"), QString(), {}), true));
        // The fake clock stands still unless the test advances it, so reading it after the
        // preparation gives the same milliseconds that went into the name.
        const QString expectedName = QStringLiteral("file_") + QString::number(clock.now().millis());
        QCOMPARE(unnamed.name, expectedName);
        QVERIFY(unnamed.storagePath.endsWith(QLatin1Char('_') + expectedName));
        QVERIFY(!unnamed.width && !unnamed.height);
        QCOMPARE(unnamed.mimeType, QStringLiteral("image/png"));

        // A file that cannot be read fails its preparation.
        QVERIFY(awaitError(prepareChatMediaPickedFile(QStringLiteral("p"), QStringLiteral("application/pdf"),
                                                      ChatMediaFile::onDisk(QStringLiteral("/nonexistent/x.pdf")), false)));
    }

    void payloadKeys() {
        ChatMediaPayload payload;
        payload.path = QStringLiteral("ws/c/u_a.png");
        payload.name = QStringLiteral("a.png");
        payload.mime = QStringLiteral("image/png");
        payload.size = 12;
        // Comparing the dumped text fixes the order of the keys too, and shows that unset
        // duration, sizes and links are left out instead of written as null.
        QCOMPARE(QString::fromStdString(payload.toJson().dump()),
                 QStringLiteral("{\"bucket\":\"chat_media\",\"path\":\"ws/c/u_a.png\",\"name\":\"a.png\",\"mime\":\"image/png\",\"size\":12}"));
        payload.bucket = QStringLiteral("other"); // the map always names the chat bucket
        payload.durationMs = 1500;
        payload.width = 4;
        payload.height = 3;
        payload.signedUrl = QStringLiteral("https://s");
        payload.publicUrl = QStringLiteral("https://p");
        const Json full = payload.toJson();
        QStringList keys;
        for (const auto &item : full.items()) keys << QString::fromStdString(item.key());
        // Five base keys are followed by nine optional ones, several of them the same value under
        // two or three spellings. The comparison is ordered, so adding, dropping or moving a key
        // fails here.
        QCOMPARE(keys, QStringList({"bucket", "path", "name", "mime", "size", "durationMs", "duration_ms", "width", "height",
                                    "signed_url", "signedUrl", "url", "public_url", "publicUrl"}));
        QVERIFY(full["bucket"] == "chat_media");
        QVERIFY(full["duration_ms"] == 1500 && full["durationMs"] == 1500);
        // The plain "url" key carries the public link, not the signed one.
        QVERIFY(full["signedUrl"] == "https://s" && full["url"] == "https://p" && full["publicUrl"] == "https://p");
    }

    void clipboardImageRoundTrip() {
        // The pasted file's name is written in local time, so the instant is built from local time
        // as well; the test then passes in every time zone.
        FakeClock clock(Instant::fromDateTime(QDateTime(QDate(2025, 3, 14), QTime(9, 30, 5), Qt::LocalTime)));
        TestServices root(clock, TestServices::Plugins::none);
        QClipboard *clipboard = QGuiApplication::clipboard();
        // An image left by another test or by the desktop would break the empty check below.
        clipboard->clear();
        QVERIFY(await(readImagesFromClipboardImpl()).isEmpty());

        QImage pasted(16, 9, QImage::Format_RGB32);
        pasted.fill(QColor(10, 200, 30));
        clipboard->setImage(pasted);
        const QList<ChatMediaFile> files = await(readImagesFromClipboardImpl());
        QCOMPARE(files.size(), 1);
        // The name is built from the clock, 14 March 2025 at 09:30:05, and the image's index, 0
        // for the first.
        QCOMPARE(files.first().name(), QStringLiteral("pasted_20250314_093005_0.png"));
        QCOMPARE(files.first().mimeType.value_or(QString()), QStringLiteral("image/png"));
        QCOMPARE(files.first().length(), files.first().file.bytes.size());
        // Naming the format makes the decoding fail if the bytes are not PNG. PNG loses nothing,
        // so the colour below can be compared exactly.
        const QImage read = QImage::fromData(files.first().file.bytes, "PNG");
        QCOMPARE(read.size(), pasted.size());
        QCOMPARE(read.pixelColor(3, 3), QColor(10, 200, 30));

        // A JPEG data URI goes onto the clipboard as an image, and comes back as PNG.
        clipboard->clear();
        // The capitals check that the scheme of a data URI is recognised in any case.
        const QString uri = QStringLiteral("DATA:image/jpeg;base64,") + QString::fromLatin1(encodedImage("JPEG", Qt::red).toBase64());
        await(copyImageFromSourceImpl(uri));
        const QList<ChatMediaFile> copied = await(readImagesFromClipboardImpl());
        QCOMPARE(copied.size(), 1);
        QVERIFY(copied.first().file.bytes.startsWith("\x89PNG"));
        // JPEG can shift colours slightly, so the size is compared and not the pixels.
        QCOMPARE(QImage::fromData(copied.first().file.bytes).size(), QSize(12, 8));
    }

    void copySourcesThatGiveNoImage() {
        MediaBackend backend(false);
        QVERIFY(backend.listening);
        backend.server->onRoute("GET", QStringLiteral("/cdn/missing.png"),
                                [](const standin::Request &) { return standin::Response::json(Json{{"error", "x"}}, 404); });
        // The redirect needs the server's own address, which is known once it runs, so the handler
        // holds a reference to backend and reads it on each request.
        backend.server->onRoute("GET", QStringLiteral("/cdn/moved.png"), [&backend](const standin::Request &) {
            standin::Response response = standin::Response::empty(302);
            response.headers.insert("location", (backend.server->url() + QStringLiteral("/cdn/ok.png")).toUtf8());
            return response;
        });
        backend.server->onRoute("GET", QStringLiteral("/cdn/ok.png"), [](const standin::Request &) {
            standin::Response response;
            response.body = encodedImage("PNG", Qt::yellow, {5, 5});
            response.headers.insert("content-type", "image/png");
            return response;
        });
        // Empty, blank, answered with 404, absent from the disk, on a network share in two
        // spellings, or a data URI without bytes: each source must end in the same message for the
        // user, not in a technical error.
        for (const QString &source : {QString(), QStringLiteral("   "), backend.url(QStringLiteral("/cdn/missing.png")),
                                      QStringLiteral("file:///nonexistent/a.png"), QStringLiteral("file://server/share/a.png"),
                                      QStringLiteral("\\\\server\\share\\a.png"), QStringLiteral("data:image/png;base64,")})
            QCOMPARE(clipboardErrorText(awaitError(copyImageFromSourceImpl(source))), QStringLiteral("Image introuvable."));
        // A redirect is followed to the image.
        QGuiApplication::clipboard()->clear();
        await(copyImageFromSourceImpl(backend.url(QStringLiteral("/cdn/moved.png"))));
        // The 5 by 5 size is used for no other image here, so it can come from nothing but the
        // redirect's target.
        QCOMPARE(QGuiApplication::clipboard()->image().size(), QSize(5, 5));
    }
};

KAVELIN_TEST(UploadClipboardTest)
#include "upload_clipboard_test.moc"
