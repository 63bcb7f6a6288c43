#include "support/test_registry.h"

#include "media_fixture.h"
#include "message/chat/services/media/chat_media_resolver.h"
#include "message/chat/services/media/chat_media_storage_access_policy.h"
#include "standin/rpc/media_seed.h"
#include "supabase/http_transport.h"
#include "utils/audio/ogg_opus_check.h"

#include <QImage>
#include <QTest>

using namespace kavelin::message;
using namespace kavelin::utils;

namespace {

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
            const Message message = mediaMessage({.id = QStringLiteral("seed%1").arg(index++),
                                                  .type = QStringLiteral("file"),
                                                  .media = {mediaEntry(object.bucket + QLatin1Char('/') + object.path,
                                                                       QString::fromLatin1(object.contentType))}});
            const ChatResolvedMedia descriptor = ChatMediaResolver::resolveMessage(message).media().value(0);
            const ChatResolvedMedia resolved = await(ChatMediaResolver::resolveMediaUrl(message, descriptor));
            QVERIFY2(resolved.previewValidationStatus() == ChatMediaPreviewValidationStatus::ready,
                     qPrintable(object.path + QLatin1Char(' ') + resolved.previewError().value_or(QString())));
            const bool isPrivate = ChatMediaStorageAccessPolicy::requiresSignedUrl(object.bucket);
            QCOMPARE(ChatMediaStorageAccessPolicy::isValidSignedUrl(resolved.resolvedUrl()), isPrivate);

            const supabase::HttpResponse head = fetch(http, resolved.resolvedUrl(), "HEAD");
            QCOMPARE(head.status, 200);
            QVERIFY(head.body.isEmpty());
            const supabase::HttpResponse ranged = fetch(http, resolved.resolvedUrl(), "GET", "bytes=0-2048");
            QCOMPARE(ranged.status, 206);
            const QByteArray whole = fetch(http, resolved.resolvedUrl(), "GET").body;
            QVERIFY(ranged.body.size() <= 2049 && whole.startsWith(ranged.body));
            if (object.contentType == "image/png") {
                QVERIFY(!QImage::fromData(whole, "PNG").isNull());
            } else if (object.contentType == "audio/ogg") {
                QVERIFY(isRealOggOpusBytes(whole));
            } else {
                QVERIFY(whole.startsWith("%PDF-1.4") && whole.endsWith("%%EOF\n"));
            }
        }
    }

    void unsatisfiableRangeAndMissingObjects() {
        MediaBackend backend;
        standin::installMediaSeed(*backend.server);
        supabase::HttpTransport http(backend.clock, seconds(8));
        const QString publicUrl = backend.url("/storage/v1/object/public/galbern-assets/formation/guide.pdf");
        QCOMPARE(fetch(http, publicUrl, "GET", "bytes=999999-").status, 416);
        QCOMPARE(fetch(http, backend.url("/storage/v1/object/public/galbern-assets/formation/none.pdf"), "HEAD").status, 400);
    }
};

KAVELIN_TEST(MediaSeedTest)
#include "media_seed_test.moc"
