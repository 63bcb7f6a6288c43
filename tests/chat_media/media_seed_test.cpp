/*
 * Checks the seeded media of the local server from both ends: through the client's resolver, and
 * as raw bytes fetched over HTTP. The first case seeds a backend, wraps each object in a message,
 * resolves it and reads the resolved address with HEAD, a ranged GET and a full GET. The others
 * ask for a range and an object that cannot be served, and compare a clip's decoded first frame
 * with its poster. Each case builds its own backend or temporary directory, so no case depends on
 * another having run.
 */
#include "support/test_registry.h"

#include "media_fixture.h"
#include "chat_media/chat_media_resolver.h"
#include "chat_media/chat_media_storage_access_policy.h"
#include "standin/rpc/media_seed.h"
#include "standin/rpc/rich_media_seed.h"
#include "standin/seed_media.h"
#include "chat_media/chat_media_video_thumbnail.h"
#include "supabase/http_transport.h"
#include "audio_checks/ogg_opus_check.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace kavelin::message;
using namespace kavelin::utils;

namespace {

// Sends one request and waits for its answer, so that the cases can read as straight-line code. An
// empty range sends no Range header at all, which lets the same helper make both partial and whole
// reads.
supabase::HttpResponse fetch(supabase::HttpTransport &http, const QString &url, const QByteArray &method,
                             const QByteArray &range = {}) {
    supabase::HttpRequest request;
    request.method = method;
    request.url = QUrl(url);
    if (!range.isEmpty()) request.setHeader("Range", range);
    return await(http.send(request));
}

} // namespace

// The seeded media of local runs resolve through the client's own media layer and are real
// files: the PNGs decode, the voice note passes the Ogg/Opus check, the PDF is whole.
class MediaSeedTest final : public QObject {
    Q_OBJECT
private slots:
    void seededMediaResolveAndAreRealFiles() {
        MediaBackend backend;
        standin::installMediaSeed(*backend.server);
        standin::installMediaSeed(*backend.server); // idempotent: written by path
        supabase::HttpTransport http(backend.clock, seconds(8));
        int index = 0;
        for (const standin::mediaseed::SeededObject &object : standin::mediaseed::seededObjects()) {
            // Each object becomes a one-entry message that refers to it as bucket, slash, path.
            // The running index keeps the message ids apart: seed0, seed1 and so on.
            const Message message = mediaMessage({.id = QStringLiteral("seed%1").arg(index++),
                                                  .type = QStringLiteral("file"),
                                                  .media = {mediaEntry(object.bucket + QLatin1Char('/') + object.path,
                                                                       QString::fromLatin1(object.contentType))}});
            const ChatResolvedMedia descriptor = ChatMediaResolver::resolveMessage(message).media().value(0);
            const ChatResolvedMedia resolved = await(ChatMediaResolver::resolveMediaUrl(message, descriptor));
            QVERIFY2(resolved.previewValidationStatus() == ChatMediaPreviewValidationStatus::ready,
                     qPrintable(object.path + QLatin1Char(' ') + resolved.previewError().value_or(QString())));
            const bool isPrivate = ChatMediaStorageAccessPolicy::requiresSignedUrl(object.bucket);
            // The comparison works both ways: an object whose bucket needs signing must come back
            // signed, and an object from an open bucket must not.
            QCOMPARE(ChatMediaStorageAccessPolicy::isValidSignedUrl(resolved.resolvedUrl()), isPrivate);

            const supabase::HttpResponse head = fetch(http, resolved.resolvedUrl(), "HEAD");
            QCOMPARE(head.status, 200);
            QVERIFY(head.body.isEmpty());
            const supabase::HttpResponse ranged = fetch(http, resolved.resolvedUrl(), "GET", "bytes=0-2048");
            QCOMPARE(ranged.status, 206);
            const QByteArray whole = fetch(http, resolved.resolvedUrl(), "GET").body;
            // HTTP ranges include both ends, so 0-2048 is 2049 bytes at most. A shorter file
            // answers with all it has, so the size is only bounded from above.
            QVERIFY(ranged.body.size() <= 2049 && whole.startsWith(ranged.body));
            if (object.contentType == "image/png") {
                QVERIFY(!QImage::fromData(whole, "PNG").isNull());
            } else if (object.contentType == "audio/ogg") {
                QVERIFY(isRealOggOpusBytes(whole));
            } else {
                // Whatever is neither PNG nor Ogg is taken for a PDF here, so seeding another kind
                // of object needs a branch of its own. Checking the header and the end marker
                // catches a file cut at either end.
                QVERIFY(whole.startsWith("%PDF-1.4") && whole.endsWith("%%EOF\n"));
            }
        }
    }

    void unsatisfiableRangeAndMissingObjects() {
        MediaBackend backend;
        standin::installMediaSeed(*backend.server);
        supabase::HttpTransport http(backend.clock, seconds(8));
        const QString publicUrl = backend.url("/storage/v1/object/public/galbern-assets/formation/guide.pdf");
        // The file is shorter than 999,999 bytes, so nothing can be served from that offset and
        // the answer is 416, not an empty 206.
        QCOMPARE(fetch(http, publicUrl, "GET", "bytes=999999-").status, 416);
        // An object that does not exist answers 400 on this route, so a caller that looks for 404
        // alone would not notice it.
        QCOMPARE(fetch(http, backend.url("/storage/v1/object/public/galbern-assets/formation/none.pdf"), "HEAD").status, 400);
    }

    // A seeded video's poster is its clip's first frame: the frame the client decodes from the
    // clip, beside the poster scaled to the same size, differs only by the clip's compression.
    void theVideoPosterIsTheClipsFirstFrame() {
        const QByteArray clip = standin::seededVideoClip(1);
        QVERIFY(!clip.isEmpty());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile file(dir.filePath(QStringLiteral("clip.mp4")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(clip);
        // Closing flushes the clip to disk. The decoder opens the file by name and could otherwise
        // find it incomplete.
        file.close();
        QString error;
        const std::optional<QByteArray> frame = chat_media_thumbnail::makeBlocking(file.fileName(), &error);
        QVERIFY2(frame, qPrintable(error));
        const QImage decoded = QImage::fromData(*frame).convertToFormat(QImage::Format_RGB32);
        // The poster is stretched to exactly the decoded frame's size, ignoring its proportions,
        // because the loops below read both pictures at the same coordinates.
        const QImage poster = QImage::fromData(standin::seededVideoPoster())
                                  .convertToFormat(QImage::Format_RGB32)
                                  .scaled(decoded.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QCOMPARE(QImage::fromData(standin::seededVideoPoster()).size(), QSize(320, 180));
        qint64 difference = 0;
        for (int y = 0; y < decoded.height(); ++y)
            for (int x = 0; x < decoded.width(); ++x) {
                const QRgb a = decoded.pixel(x, y), b = poster.pixel(x, y);
                difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
            }
        // The mean is per colour channel on the 0 to 255 scale: a 320 by 180 frame has 57,600
        // pixels, so the sum is divided by 172,800. A frame that did not decode has no pixels;
        // zero divided by zero is not a number, which also fails the check below.
        const double mean = double(difference) / (3.0 * decoded.width() * decoded.height());
        QVERIFY2(mean < 12, qPrintable(QString::number(mean)));
    }
};

KAVELIN_TEST(MediaSeedTest)
#include "media_seed_test.moc"
