#include "support/test_registry.h"
#include "support/test_services.h"

#include "chat_bubbles_support.h"
#include "message/chat/models/message.h"
#include "message/chat/services/media/chat_media_resolution_cache.h"
#include "message/chat/services/media/chat_media_resolver.h"
#include "message/chat/widgets/bubbles/bubble_attachment_download_button.h"
#include "message/chat/widgets/bubbles/bubble_document_support.h"
#include "message/chat/widgets/bubbles/bubble_file.h"
#include "message/chat/widgets/bubbles/bubble_image.h"
#include "message/chat/widgets/bubbles/bubble_image_loader.h"
#include "message/chat/widgets/bubbles/bubble_media_router.h"
#include "message/chat/widgets/bubbles/bubble_media_safe_link.h"
#include "message/chat/widgets/bubbles/bubble_media_selection.h"
#include "message/chat/widgets/bubbles/bubble_media_support.h"
#include "message/chat/widgets/bubbles/bubble_pdf.h"
#include "runtime/async/shared_completion.h"
#include "ui/motion.h"

#include <QSignalSpy>
#include <QTest>

using namespace kavelin::message;
using namespace kavelin::ui;

using chatbubblestest::settle;

namespace {

Message mediaMessage(QString id = QStringLiteral("mm-1"), bool uploading = false, bool outbox = false,
                     std::optional<QString> localPath = std::nullopt) {
    return Message(MessageFields{.id = id, .convId = QStringLiteral("c-media"), .channel = QStringLiteral("whatsapp"),
                                 .type = QStringLiteral("image"), .localPath = localPath,
                                 .sender = QStringLiteral("agent"), .senderRole = QStringLiteral("assistant"),
                                 .status = QStringLiteral("sent"), .isOutbox = outbox, .uploading = uploading});
}

struct MediaSpec {
    ChatResolvedMediaKind kind = ChatResolvedMediaKind::image;
    QString mime = QStringLiteral("application/octet-stream");
    QString raw;
    QString bucket;
    QString path;
    QString name = QStringLiteral("Fichier");
    int index = 0;
    ChatMediaPreviewValidationStatus status = ChatMediaPreviewValidationStatus::unresolved;
    QString url;
};

ChatResolvedMedia media(const MediaSpec &spec) {
    ChatResolvedMediaFields f;
    f.id = QStringLiteral("id-") + spec.name + QString::number(spec.index);
    f.kind = spec.kind;
    f.mimeType = spec.mime;
    f.rawReference = spec.raw;
    f.normalizedPath = spec.raw.startsWith(QLatin1String("http")) ? QString() : spec.raw;
    if (!spec.bucket.isEmpty()) f.storageBucket = spec.bucket;
    if (!spec.path.isEmpty()) f.storagePath = spec.path;
    f.fileName = spec.name;
    f.sourceIndex = spec.index;
    f.sourceLabel = QStringLiteral("media[") + QString::number(spec.index) + QLatin1Char(']');
    f.previewValidationStatus = spec.status;
    f.resolvedUrl = spec.url;
    return ChatResolvedMedia(f);
}

QStringList families(const QList<ChatResolvedMedia> &list) {
    QStringList out;
    for (const auto &m : list) out.append(chatBubbleMediaFamily(m) + QLatin1Char(':') + m.fileName());
    return out;
}

} // namespace

class BubbleMediaTest : public QObject {
    Q_OBJECT
private slots:
    void selection() {
        // Same stored object in two spellings: one image, the better scored.
        const auto a = media({.bucket = "chat_media", .path = "conv/A.jpg", .name = "a.jpg"});
        const auto b = media({.bucket = "CHAT_MEDIA", .path = "conv/a.jpg?token=1#x", .name = "a.jpg", .index = 1,
                              .status = ChatMediaPreviewValidationStatus::ready, .url = "https://x/y"});
        const auto one = selectChatBubbleMedia({a, b});
        QCOMPARE(one.size(), 1);
        QCOMPARE(one.first().sourceIndex(), 1);

        // An image beside a file entry keeps the image; file entries alone keep the best one.
        const auto file1 = media({.kind = ChatResolvedMediaKind::file, .raw = "docs/x.bin", .name = "x.bin"});
        const auto file2 = media({.kind = ChatResolvedMediaKind::file, .raw = "docs/y.bin", .name = "y.bin"});
        QCOMPARE(families(selectChatBubbleMedia({a, file1})), QStringList{"image:a.jpg"});
        QCOMPARE(families(selectChatBubbleMedia({file1, file2})), QStringList{"file:x.bin"}); // equal scores: earlier

        // A pathless twin of a stored medium goes; a pathless one without a name stays.
        const auto twin = media({.name = "a.jpg", .index = 3});
        QCOMPARE(selectChatBubbleMedia({a, twin}).size(), 1);
        const auto nameless = media({.kind = ChatResolvedMediaKind::audio, .name = ""});
        QCOMPARE(selectChatBubbleMedia({a, nameless}).size(), 2);

        // Of two images, the one with no known path goes.
        const auto loose = media({.name = "other.jpg", .index = 4});
        QCOMPARE(families(selectChatBubbleMedia({a, loose})), QStringList{"image:a.jpg"});

        // Families: an unknown with a video type, an octet stream named .pdf.
        QCOMPARE(chatBubbleMediaFamily(media({.kind = ChatResolvedMediaKind::unknown, .mime = "video/mp4"})), QStringLiteral("video"));
        QCOMPARE(chatBubbleMediaFamily(media({.kind = ChatResolvedMediaKind::unknown, .name = "devis.pdf"})), QStringLiteral("pdf"));
    }

    void routerChoosesViews() {
        motion::setInstant(true);
        BubbleMediaRouteInputs in{.message = mediaMessage(), .foreground = Qt::white};
        in.media = {media({.bucket = "chat_media", .path = "c/a.jpg", .name = "a.jpg", .index = 2})};
        std::unique_ptr<QWidget> lone(buildBubbleMediaWidget(in));
        auto *image = qobject_cast<BubbleImage *>(lone.get());
        QVERIFY(image);
        QVERIFY(image->probeIdentifier().startsWith(QStringLiteral("kavelin_media_image_probe_v1|probe=")));

        in.media = {media({.kind = ChatResolvedMediaKind::reaction, .raw = "r"})};
        QVERIFY(!buildBubbleMediaWidget(in));
        in.media = {};
        QVERIFY(!buildBubbleMediaWidget(in));

        in.media = {media({.bucket = "chat_media", .path = "c/a.jpg", .name = "a.jpg"}),
                    media({.bucket = "chat_media", .path = "c/b.jpg", .name = "b.jpg", .index = 1}),
                    media({.kind = ChatResolvedMediaKind::pdf, .bucket = "chat_media", .path = "c/d.pdf", .name = "d.pdf", .index = 2})};
        std::unique_ptr<QWidget> column(buildBubbleMediaWidget(in));
        QCOMPARE(column->objectName(), QStringLiteral("kavelin.media.column"));
        QVERIFY(column->findChild<BubblePdf *>());

        in.media = {media({.kind = ChatResolvedMediaKind::unknown, .mime = "application/zip", .raw = "c/x.zip", .name = "x.zip"})};
        std::unique_ptr<QWidget> file(buildBubbleMediaWidget(in));
        QVERIFY(qobject_cast<BubbleFile *>(file.get()));
    }

    void labels() {
        QCOMPARE(bubbleFileKindLabel(QStringLiteral("devis.PDF.zip"), {}), QStringLiteral("ZIP"));
        QCOMPARE(bubbleFileKindLabel(QStringLiteral("rapport"), QStringLiteral("application/octet-stream")),
                 QStringLiteral("OCTET-STREAM"));
        QCOMPARE(bubbleFileKindLabel(QStringLiteral(".profile"), {}), QStringLiteral("FICHIER"));
        QCOMPARE(bubbleFileKindLabel({}, {}), QStringLiteral("FICHIER"));
        QCOMPARE(BubblePdf::previewHeightFor(400), 260);
        QCOMPARE(BubblePdf::previewHeightFor(1200), 520);
    }

    void safeLinks_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("safe");
        QTest::newRow("api host") << "https://api.kavelin.test/storage/v1/object/sign/a.pdf?token=1" << true;
        QTest::newRow("capitals and 443") << "HTTPS://API.KAVELIN.TEST:443/x" << true;
        QTest::newRow("other host") << "https://evil.test/x" << false;
        QTest::newRow("http") << "http://api.kavelin.test/x" << false;
        QTest::newRow("user info") << "https://me@api.kavelin.test/x" << false;
        QTest::newRow("port") << "https://api.kavelin.test:8443/x" << false;
        QTest::newRow("garbage") << "::" << false;
    }

    void safeLinks() {
        QFETCH(QString, link);
        QFETCH(bool, safe);
        const QString origin = QStringLiteral("https://api.kavelin.test");
        QCOMPARE(parseSafeBubbleMediaExternalUrl(link, origin).has_value(), safe);
        QVERIFY(isSafeBubblePdfPreviewUrl(QStringLiteral(" DATA:application/pdf;base64,AA"), origin));
    }

    void fetchRule() {
        const QStringList own = {QStringLiteral("/home/agent/outbox/photo.jpg")};
        QVERIFY(BubbleImageLoader::isFetchable(QStringLiteral("data:image/png;base64,AA"), {}));
        QVERIFY(BubbleImageLoader::isFetchable(QStringLiteral("https://cdn.test/a.jpg"), {}));
        QVERIFY(BubbleImageLoader::isFetchable(QStringLiteral("file:///home/agent/outbox/photo.jpg"), own));
        QVERIFY(!BubbleImageLoader::isFetchable(QStringLiteral("/etc/passwd"), own));
        QVERIFY(!BubbleImageLoader::isFetchable(QStringLiteral("file:///etc/passwd"), {}));
        QVERIFY(!BubbleImageLoader::isFetchable(QStringLiteral("http://tracker.test/p.gif"), {}));
        QVERIFY(!BubbleImageLoader::isFetchable(QStringLiteral("C:\\Users\\x\\secret.png"), own));
    }

    void renderMemoryAndProbes() {
        TestServices root; // starts with no picture remembered
        BubbleMediaRenderMemory::rememberReady(QStringLiteral(" first "));
        for (int i = 0; i < BubbleMediaRenderMemory::capacity; ++i)
            BubbleMediaRenderMemory::rememberReady(QStringLiteral("other-") + QString::number(i));
        QVERIFY(!BubbleMediaRenderMemory::wasReady(QStringLiteral("first")));
        QCOMPARE(BubbleMediaRenderMemory::size(), BubbleMediaRenderMemory::capacity);
        // A look-up refreshes: the entry survives the next eviction.
        QVERIFY(BubbleMediaRenderMemory::wasReady(QStringLiteral("other-0")));
        BubbleMediaRenderMemory::rememberReady(QStringLiteral("newest"));
        QVERIFY(BubbleMediaRenderMemory::wasReady(QStringLiteral("other-0")));
        QVERIFY(!BubbleMediaRenderMemory::wasReady(QStringLiteral("other-1")));
        QVERIFY(!BubbleMediaRenderMemory::wasReady(QStringLiteral("  ")));
        {
            TestServices later; // another root has drawn none of these
            QCOMPARE(BubbleMediaRenderMemory::size(), 0);
            QVERIFY(!BubbleMediaRenderMemory::wasReady(QStringLiteral("other-0")));
        }
        QVERIFY(BubbleMediaRenderMemory::wasReady(QStringLiteral("other-0")));
        const auto p1 = BubbleMediaRuntimeProbe::create();
        const auto p2 = BubbleMediaRuntimeProbe::create();
        QVERIFY(p1.id() != p2.id());
        QCOMPARE(p1.identifier(QStringLiteral("pdf"), BubbleMediaRuntimeState::ready),
                 QStringLiteral("kavelin_media_pdf_probe_v1|probe=") + QString::number(p1.id()) + QStringLiteral("|state=ready"));
        QVERIFY(opaqueBubbleMediaIdentity({"a", "b"}).startsWith(QStringLiteral("media-")));
        QCOMPARE(opaqueBubbleMediaIdentity({"a", "b"}), opaqueBubbleMediaIdentity({"a", "b"}));
    }

    void previewPathAndShouldResolve() {
        const auto raw = media({.raw = "data:image/png;base64,AA"});
        QCOMPARE(bubbleMediaPreviewPath(mediaMessage(QStringLiteral("u"), true), raw), QStringLiteral("data:image/png;base64,AA"));
        QCOMPARE(bubbleMediaPreviewPath(mediaMessage(QStringLiteral("u"), false), raw), QString());
        QCOMPARE(bubbleMediaPreviewPath(mediaMessage(QStringLiteral("u"), true), media({.raw = "chat/a.jpg"})), QString());
        // An uploading local image of our own outbox entry is previewed.
        const Message own = mediaMessage(QStringLiteral("own"), true, true, QStringLiteral("C:\\Users\\agent\\photo.jpg"));
        QVERIFY(bubbleMediaHasDisplayablePreview(own, media({.raw = "C:\\Users\\agent\\photo.jpg"})));
        QVERIFY(bubbleMediaShouldResolve(media({})));
        QVERIFY(!bubbleMediaShouldResolve(media({.status = ChatMediaPreviewValidationStatus::fallbackReady})));
        QVERIFY(!bubbleMediaShouldResolve(media({.status = ChatMediaPreviewValidationStatus::ready})));
    }

    void imageFallbackAndRetry() {
        motion::setInstant(true);
        const Message message = mediaMessage(QStringLiteral("fallback"));
        const auto given = media({.bucket = "chat_media", .path = "c/f.jpg", .name = "f.jpg",
                                  .status = ChatMediaPreviewValidationStatus::fallbackReady});
        BubbleImage image({message, given, Qt::white, QStringLiteral("fallback#0"), {}, {}});
        QCOMPARE(image.face(), BubbleImage::Face::fallback);
        QVERIFY(image.fallback());
        QVERIFY(image.probeIdentifier().endsWith(QStringLiteral("|state=fallback")));
        QCOMPARE(image.accessibleName(), QStringLiteral("Apercu image media indisponible"));
        // A failed descriptor with a preview path still shows the card.
        BubbleImage failed({message, media({.bucket = "chat_media", .path = "c/g.jpg", .name = "g.jpg",
                                            .status = ChatMediaPreviewValidationStatus::failed, .url = "https://cdn.test/g.jpg"}),
                            Qt::white, QStringLiteral("g#0"), {}, {}});
        QCOMPARE(failed.face(), BubbleImage::Face::fallback);
    }
};

KAVELIN_TEST(BubbleMediaTest)
#include "bubble_media_test.moc"
