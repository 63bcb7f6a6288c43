/*
 * Follows the media of a chat message from description to picture: which entries are kept, how
 * they are planned as single images or a gallery, which addresses may be read, and what the image
 * bubble shows. Most cases build a ChatResolvedMedia from a short spec and pass it to the
 * selection, planning or preview functions. The loader tests run real asynchronous work, so they
 * wait on signals or futures. Tests that touch the shared client or the memory of drawn pictures
 * open a TestServices scope first, and the checks inside them depend on their order.
 */
#include "support/test_registry.h"
#include "support/test_services.h"

#include "chat_bubbles_support.h"
#include "build_settings/build_settings.h"
#include "supabase/supabase_client.h"
#include "chat_models/message.h"
#include "chat_media/chat_media_resolution_cache.h"
#include "chat_media/chat_media_resolver.h"
#include "bubbles/bubble_attachment_download_button.h"
#include "bubbles/bubble_document_support.h"
#include "bubbles/bubble_file.h"
#include "bubbles/bubble_image.h"
#include "bubbles/bubble_image_loader.h"
#include "bubbles/bubble_gallery.h"
#include "bubbles/chat_bubble_delegate.h"
#include "bubbles/chat_bubble_media_pixmaps.h"
#include "bubbles/bubble_media_fallback_card.h"
#include "bubbles/bubble_media_router.h"
#include "bubbles/bubble_media_safe_link.h"
#include "bubbles/bubble_media_selection.h"
#include "bubbles/bubble_media_support.h"
#include "bubbles/bubble_pdf.h"
#include "runtime/async/shared_completion.h"
#include "runtime/async/work_pool.h"
#include "ui/motion.h"

#include <QBuffer>
#include <QThread>
#include <QThreadPool>
#include <QSignalSpy>
#include <QTcpServer>
#include <QRegularExpression>
#include <QTest>

#include <future>

using namespace kavelin::message;
using namespace kavelin::ui;

using chatbubblestest::settle;

namespace {

// The defaults describe a message already sent, with no upload under way. The preview tests switch
// on uploading, isOutbox and localPath, since those decide whether a local picture may be shown
// before it is stored.
Message mediaMessage(QString id = QStringLiteral("mm-1"), bool uploading = false, bool outbox = false,
                     std::optional<QString> localPath = std::nullopt) {
    return Message(MessageFields{.id = id, .convId = QStringLiteral("c-media"), .channel = QStringLiteral("whatsapp"),
                                 .type = QStringLiteral("image"), .localPath = localPath,
                                 .sender = QStringLiteral("agent"), .senderRole = QStringLiteral("assistant"),
                                 .status = QStringLiteral("sent"), .isOutbox = outbox, .uploading = uploading});
}

// Each test names just the fields that matter to it. Designated initializers must follow the
// declaration order, so moving a field here breaks the calls that name it together with its
// neighbours.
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
    // Name and index make up the id: a.jpg at index 1 gives "id-a.jpg1", and an empty name at
    // index 0 gives "id-0", the value the gallery identity check relies on.
    f.id = QStringLiteral("id-") + spec.name + QString::number(spec.index);
    f.kind = spec.kind;
    f.mimeType = spec.mime;
    f.rawReference = spec.raw;
    // A web address has no normalized path, while any other reference, a data: one included, is
    // used as it stands.
    f.normalizedPath = spec.raw.startsWith(QLatin1String("http")) ? QString() : spec.raw;
    // An empty bucket or path is left unset and not stored as an empty string, so a spec without
    // them describes a medium with no known storage place.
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
    // Joins family and file name, as in "image:a.jpg", so one comparison shows both which entries
    // survived and how they were classed.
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
        // Differs from the first spelling in the case of bucket and path and in the query and
        // fragment, none of which may make it another object. It is ready and has a URL, so it
        // wins although it comes second.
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
        // The twin has neither bucket nor path and matches only by its name, a.jpg, which is
        // enough to drop it.
        QCOMPARE(selectChatBubbleMedia({a, twin}).size(), 1);
        // With no name there is nothing to tie it to the stored image, so dropping it could lose a
        // real attachment.
        const auto nameless = media({.kind = ChatResolvedMediaKind::audio, .name = ""});
        QCOMPARE(selectChatBubbleMedia({a, nameless}).size(), 2);

        // Of two images, the one with no known path goes.
        const auto loose = media({.name = "other.jpg", .index = 4});
        QCOMPARE(families(selectChatBubbleMedia({a, loose})), QStringList{"image:a.jpg"});

        // Families: an unknown with a video type, an octet stream named .pdf.
        QCOMPARE(chatBubbleMediaFamily(media({.kind = ChatResolvedMediaKind::unknown, .mime = "video/mp4"})), QStringLiteral("video"));
        // The spec's default type is application/octet-stream, which says nothing about the
        // content, so the .pdf ending decides the family.
        QCOMPARE(chatBubbleMediaFamily(media({.kind = ChatResolvedMediaKind::unknown, .name = "devis.pdf"})), QStringLiteral("pdf"));
    }

    // Two images or more are one gallery of their images once each; the mosaic holds at most
    // four tiles in at most 280, the images beyond counted on the last one.
    void galleries() {
        using Kind = BubbleMediaPlanItem::Kind;
        const auto a = media({.bucket = "chat_media", .path = "c/a.jpg", .name = "a.jpg"});
        const auto aAgain = media({.bucket = "CHAT_MEDIA", .path = "c/A.jpg", .name = "a.jpg", .index = 1, .url = "https://x/a"});
        const auto b = media({.bucket = "chat_media", .path = "c/b.jpg", .name = "b.jpg", .index = 2});
        const auto c = media({.bucket = "chat_media", .path = "c/c.jpg", .name = "c.jpg", .index = 3});
        // The four checks step through the sources of an identity: bucket and path, then the
        // reference without query and fragment, then the trimmed name, and the id when nothing
        // else is there. Each prefix tells which source was used, so a name cannot be mistaken for
        // a path.
        QCOMPARE(bubbleGalleryIdentity(a), QStringLiteral("storage:chat_media/c/a.jpg"));
        QCOMPARE(bubbleGalleryIdentity(media({.raw = "Chats/X.JPG?token=1#frag", .name = "x"})), QStringLiteral("path:chats/x.jpg"));
        QCOMPARE(bubbleGalleryIdentity(media({.name = " Y.png "})), QStringLiteral("name:y.png"));
        QCOMPARE(bubbleGalleryIdentity(media({.name = ""})), QStringLiteral("id:id-0"));
        // One image under two references: the better referenced one, at the first one's place.
        const auto kept = dedupeBubbleGalleryMedia({a, b, aAgain, c});
        // Four entries become three: aAgain is the same object as a but has a URL, so it takes
        // over a's first place. The source index 1 proves the swap, and b in second place proves
        // that the order held.
        QCOMPARE(kept.size(), 3);
        QCOMPARE(kept.first().sourceIndex(), 1);
        QCOMPARE(kept.at(1).fileName(), QStringLiteral("b.jpg"));

        const auto plan = planBubbleMedia(mediaMessage(), {a, b, c});
        // Three images must come out as one plan item holding all three, not as three items.
        QCOMPARE(plan.size(), 1);
        QCOMPARE(plan.first().kind, Kind::gallery);
        QCOMPARE(plan.first().gallery.size(), 3);
        // Two references to one image are no gallery.
        const auto single = planBubbleMedia(mediaMessage(), {a, aAgain});
        QCOMPARE(single.size(), 1);
        // The repeat is removed before the images are counted, so one image is left and it is
        // planned as a plain image.
        QCOMPARE(single.first().kind, Kind::image);

        struct Row {
            int count;
            double width;
            QList<QRectF> tiles;
            int overflow;
        };
        // Tiles are 6 apart and the width is capped at 280. A width of 400 thus gives two tiles of
        // (280 - 6) / 2 = 137, and 206 gives tiles of 100. With three images the first takes 0.62
        // of the 274 left after the gap and the full height, and the others share the rest, the
        // lower one starting at 137 + 6 = 143. Seven images fill four tiles and leave an overflow
        // of 3.
        const QList<Row> rows = {
            {0, 280, {}, 0},
            {1, 200, {QRectF(0, 0, 200, 184)}, 0},
            {2, 400, {QRectF(0, 0, 137, 137), QRectF(143, 0, 137, 137)}, 0},
            {3, 280, {QRectF(0, 0, 0.62 * 274, 280), QRectF(0.62 * 274 + 6, 0, 274 - 0.62 * 274, 137),
                      QRectF(0.62 * 274 + 6, 143, 274 - 0.62 * 274, 137)}, 0},
            {4, 206, {QRectF(0, 0, 100, 100), QRectF(106, 0, 100, 100), QRectF(0, 106, 100, 100), QRectF(106, 106, 100, 100)}, 0},
            {7, 206, {QRectF(0, 0, 100, 100), QRectF(106, 0, 100, 100), QRectF(0, 106, 100, 100), QRectF(106, 106, 100, 100)}, 3},
        };
        for (const Row &row : rows) {
            const BubbleGalleryMosaic mosaic = bubbleGalleryMosaic(row.count, row.width);
            QCOMPARE(mosaic.tiles, row.tiles);
            QCOMPARE(mosaic.overflow, row.overflow);
        }
        // Three images need the full square because the right column stacks two tiles; two images
        // side by side are only as high as one tile, 137.
        QCOMPARE(bubbleGalleryMosaic(3, 280).size, QSizeF(280, 280));
        QCOMPARE(bubbleGalleryMosaic(2, 280).size, QSizeF(280, 137));
        // A press on a tile opens that image; a press in the gap opens nothing.
        const QRectF at(10, 20, 280, 137);
        // The point is in the same coordinates as the rectangle, so its origin counts: (250, 60)
        // is (240, 40) inside the mosaic, right of the split at about 170 and in the upper tile,
        // which is b.
        QCOMPARE(bubbleGalleryTileAt(plan.first(), QRectF(10, 20, 280, 280), QPointF(250, 60))->media.fileName(), QStringLiteral("b.jpg"));
        // Here the inner point is (240, 230), below the lower tile's top edge at 143, so the third
        // image is hit.
        QCOMPARE(bubbleGalleryTileAt(plan.first(), QRectF(10, 20, 280, 280), QPointF(250, 250))->index, 2);
        // Three past the end of the first tile is the middle of the 6 wide gap.
        QVERIFY(!bubbleGalleryTileAt(plan.first(), at, QPointF(10 + 0.62 * 274 + 3, 60)));
    }

    void labels() {
        // Only the last ending counts, so devis.PDF.zip is a ZIP. Without an ending the part of
        // the type after the slash is used, and the leading dot of .profile does not begin an
        // ending.
        QCOMPARE(bubbleFileKindLabel(QStringLiteral("devis.PDF.zip"), {}), QStringLiteral("ZIP"));
        QCOMPARE(bubbleFileKindLabel(QStringLiteral("rapport"), QStringLiteral("application/octet-stream")),
                 QStringLiteral("OCTET-STREAM"));
        QCOMPARE(bubbleFileKindLabel(QStringLiteral(".profile"), {}), QStringLiteral("FICHIER"));
        QCOMPARE(bubbleFileKindLabel({}, {}), QStringLiteral("FICHIER"));
        QCOMPARE(BubblePdf::previewHeightFor(400), 260);
        // The height does not simply follow the width: three times the width of the line above
        // gives only twice the height.
        QCOMPARE(BubblePdf::previewHeightFor(1200), 520);
    }

    void safeLinks_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("safe");
        QTest::newRow("api host") << "https://api.kavelin.test/storage/v1/object/sign/a.pdf?token=1" << true;
        // Scheme and host are compared without regard to case, and 443 is the default port of
        // https, so this is the same origin as the plain spelling.
        QTest::newRow("capitals and 443") << "HTTPS://API.KAVELIN.TEST:443/x" << true;
        QTest::newRow("other host") << "https://evil.test/x" << false;
        QTest::newRow("http") << "http://api.kavelin.test/x" << false;
        // The host is right, but a user name before it is enough to refuse the link.
        QTest::newRow("user info") << "https://me@api.kavelin.test/x" << false;
        QTest::newRow("port") << "https://api.kavelin.test:8443/x" << false;
        QTest::newRow("garbage") << "::" << false;
    }

    void safeLinks() {
        QFETCH(QString, link);
        QFETCH(bool, safe);
        const QString origin = QStringLiteral("https://api.kavelin.test");
        QCOMPARE(parseSafeBubbleMediaExternalUrl(link, origin).has_value(), safe);
        // An embedded PDF has no host to compare with the origin. The leading blank and the
        // capitals in the scheme must not prevent it from being recognised.
        QVERIFY(isSafeBubblePdfPreviewUrl(QStringLiteral(" DATA:application/pdf;base64,AA"), origin));
    }

    void fetchRule() {
        const QStringList own = {QStringLiteral("/home/agent/outbox/photo.jpg")};
        QVERIFY(BubbleImageLoader::isFetchable(QStringLiteral("data:image/png;base64,AA"), {}));
        QVERIFY(BubbleImageLoader::isFetchable(QStringLiteral("https://cdn.test/a.jpg"), {}));
        // A local file is read only if it is in the list given. The list holds a plain path and
        // the request a file URL, so the two forms have to be brought together before they are
        // compared.
        QVERIFY(BubbleImageLoader::isFetchable(QStringLiteral("file:///home/agent/outbox/photo.jpg"), own));
        QVERIFY(!BubbleImageLoader::isFetchable(QStringLiteral("/etc/passwd"), own));
        // The list is empty here, so no local file qualifies at all.
        QVERIFY(!BubbleImageLoader::isFetchable(QStringLiteral("file:///etc/passwd"), {}));
        QVERIFY(!BubbleImageLoader::isFetchable(QStringLiteral("http://tracker.test/p.gif"), {}));
        QVERIFY(!BubbleImageLoader::isFetchable(QStringLiteral("C:\\Users\\x\\secret.png"), own));
    }

    // Plain http only to the backend on loopback: the approved origin, or the origin the
    // process's client talks to (a local stand-in on a port of its own), never another port or host.
    void loopbackOnlyToTheBackend() {
        TestServices root;
        const QString approved = kavelin::app::build_settings::approvedOrigin() + QStringLiteral("/storage/v1/object/a.png");
        const QString standin = QStringLiteral("http://127.0.0.1:61234/storage/v1/object/sign/kavelin-workspace-media/a.png?token=t");
        // Refused while no client talks to that port. The same address is accepted after
        // initialize below, which shows that the client's URL makes the difference, so this check
        // has to stay ahead of it.
        QVERIFY(!BubbleImageLoader::isFetchable(standin, {}));
        supabase::ClientOptions options;
        options.url = QStringLiteral("http://127.0.0.1:61234");
        options.publishableKey = QStringLiteral("local");
        supabase::SupabaseClient::initialize(options);
        QVERIFY(BubbleImageLoader::isFetchable(approved, {}));
        QVERIFY(BubbleImageLoader::isFetchable(standin, {}));
        // Same host as the client but one port further, so it is another origin.
        QVERIFY(!BubbleImageLoader::isFetchable(QStringLiteral("http://127.0.0.1:61235/a.png"), {}));
        // Same port as the client, but the host is not loopback.
        QVERIFY(!BubbleImageLoader::isFetchable(QStringLiteral("http://10.0.0.5:61234/a.png"), {}));
        QVERIFY(!BubbleImageLoader::isFetchable(QStringLiteral("http://user@127.0.0.1:61234/a.png"), {}));
    }

    // A picture still on its way when the loader is cancelled or goes: its read is aborted (which
    // finishes it at once) and let go of, with no call left on a reply the abort already released.
    void aReadOnItsWayEndsOnCancelAndWithTheLoader() {
        TestServices root;
        QTcpServer silent; // takes the connection and never answers
        // No port is given, so the system picks a free one; serverPort() can be read only after
        // this call.
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        supabase::ClientOptions options;
        options.url = QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort());
        options.publishableKey = QStringLiteral("local");
        supabase::SupabaseClient::initialize(options);
        const QString picture = options.url + QStringLiteral("/storage/v1/object/a.png");
        // If the address were refused, no read would be on its way and the checks below would pass
        // without testing the abort.
        QVERIFY(BubbleImageLoader::isFetchable(picture, {}));
        // Turns any warning containing these words into a test failure. It has to be set before
        // the loads, since the abort runs inside cancel and the destructor.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("null receiver")));

        BubbleImageLoader loader;
        // The spies are attached before load, because an abort finishes the read at once and a
        // signal sent then would otherwise be missed.
        QSignalSpy failed(&loader, &BubbleImageLoader::failed);
        QSignalSpy loaded(&loader, &BubbleImageLoader::loaded);
        loader.load(picture, {}, QSize(100, 100));
        loader.cancel();
        {
            // Leaves its scope without a cancel, so the destructor alone has to end the read.
            BubbleImageLoader going;
            going.load(picture, {}, QSize(100, 100));
        }
        // Gives queued calls a turn, so that a late signal is counted before the spies are read.
        QCoreApplication::processEvents();
        QCOMPARE(failed.size(), 0);
        QCOMPARE(loaded.size(), 0);
    }

    // A picture fitted in its target or covering it, its own size told either way.
    void theLoaderFitsOrCoversAndTellsTheSourceSize_data() {
        QTest::addColumn<int>("scaling");
        QTest::addColumn<QSize>("expected");
        // From 1200 by 800 into 300 by 300, fitting takes the smaller factor, 0.25, and gives 300
        // by 200. Covering takes the larger, 0.375, and gives 450 by 300, so one side goes beyond
        // the target.
        QTest::newRow("fitted") << int(BubbleImageLoader::Scaling::fit) << QSize(300, 200);
        QTest::newRow("covering") << int(BubbleImageLoader::Scaling::cover) << QSize(450, 300);
    }
    void theLoaderFitsOrCoversAndTellsTheSourceSize() {
        QFETCH(int, scaling);
        QFETCH(QSize, expected);
        QImage picture(1200, 800, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        BubbleImageLoader loader;
        QSignalSpy loaded(&loader, &BubbleImageLoader::loaded);
        // The picture travels inside the address as base64, so no server or file is needed.
        loader.load(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64()), {}, QSize(300, 300),
                    BubbleImageLoader::Scaling(scaling));
        // Counts only a signal sent after the wait begins, so the loader must deliver its result
        // later and not from within load.
        QVERIFY(loaded.wait(10000));
        QCOMPARE(loaded.first().first().value<QImage>().size(), expected);
        QCOMPARE(loader.sourceSize(), QSize(1200, 800));
    }

    // The last hold on a picture let go of: a large one on a worker, a small one at once here.
    void aLargePictureIsLetGoOfOnAWorker_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("elsewhere");
        QTest::newRow("whole photo") << QSize(2048, 1024) << true; // 8 MiB
        QTest::newRow("thumbnail") << QSize(64, 64) << false;
    }
    void aLargePictureIsLetGoOfOnAWorker() {
        QFETCH(QSize, size);
        QFETCH(bool, elsewhere);
        // Owns the pixels that the image only borrows, together with a promise that reports which
        // thread let go of them. It lives on the heap because a worker may reach it after the
        // inner block has ended.
        struct Freed {
            std::promise<QThread *> thread;
            std::vector<uchar> bytes;
        };
        auto *freed = new Freed;
        freed->bytes.resize(std::size_t(size.width()) * std::size_t(size.height()) * 4);
        std::future<QThread *> on = freed->thread.get_future();
        {
            // QImage calls this function when the last copy sharing the pixels is gone, so the
            // thread it runs on is the one that released the picture. A promise takes one value
            // only, so a second call would throw.
            QImage picture(freed->bytes.data(), size.width(), size.height(), QImage::Format_ARGB32, [](void *info) {
                auto *f = static_cast<Freed *>(info);
                f->thread.set_value(QThread::currentThread());
            }, freed);
            // Moved and not copied: a copy kept here would make the end of this block the last
            // hold, and the release would happen on the test's own thread.
            BubbleImageLoader::releaseElsewhere(std::move(picture));
        }
        // A small picture must already be gone when the call returns, hence a wait of zero
        // seconds.
        if (!elsewhere) QCOMPARE(on.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        QThread *const thread = on.get(); // waits for the worker's turn
        QCOMPARE(thread != QThread::currentThread(), elsewhere);
        // Never on Qt's global pool, which painting waits for.
        QVERIFY(!QThreadPool::globalInstance()->contains(thread));
        // The worker may still be inside set_value when get() returns, and the promise belongs to
        // freed, so the pool has to finish before the delete.
        workPool().waitForDone();
        delete freed;
    }

    void renderMemoryAndProbes() {
        TestServices root; // starts with no picture remembered
        BubbleMediaRenderMemory::rememberReady(QStringLiteral(" first "));
        // One entry followed by a full capacity of others is one too many, so the oldest, the one
        // remembered above, has to go while the size stays at the capacity.
        for (int i = 0; i < BubbleMediaRenderMemory::capacity; ++i)
            BubbleMediaRenderMemory::rememberReady(QStringLiteral("other-") + QString::number(i));
        QVERIFY(!BubbleMediaRenderMemory::wasReady(QStringLiteral("first")));
        QCOMPARE(BubbleMediaRenderMemory::size(), BubbleMediaRenderMemory::capacity);
        // A look-up refreshes: the entry survives the next eviction.
        QVERIFY(BubbleMediaRenderMemory::wasReady(QStringLiteral("other-0")));
        // The look-up above made other-0 the most recently used, leaving other-1 as the oldest, so
        // other-1 is the entry this one pushes out.
        BubbleMediaRenderMemory::rememberReady(QStringLiteral("newest"));
        QVERIFY(BubbleMediaRenderMemory::wasReady(QStringLiteral("other-0")));
        QVERIFY(!BubbleMediaRenderMemory::wasReady(QStringLiteral("other-1")));
        QVERIFY(!BubbleMediaRenderMemory::wasReady(QStringLiteral("  ")));
        {
            // The inner scope starts empty although the outer one is full. Once it ends, the outer
            // memory is back with its entries, as the check after the block shows.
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
        // Equal parts must give equal identities, so the value can be compared between calls.
        QCOMPARE(opaqueBubbleMediaIdentity({"a", "b"}), opaqueBubbleMediaIdentity({"a", "b"}));
    }

    void previewPathAndShouldResolve() {
        const auto raw = media({.raw = "data:image/png;base64,AA"});
        // An embedded picture counts as a preview only while the message is uploading. The next
        // two checks change one condition each: first the upload is over, then the reference is a
        // storage path, which cannot be shown directly.
        QCOMPARE(bubbleMediaPreviewPath(mediaMessage(QStringLiteral("u"), true), raw), QStringLiteral("data:image/png;base64,AA"));
        QCOMPARE(bubbleMediaPreviewPath(mediaMessage(QStringLiteral("u"), false), raw), QString());
        QCOMPARE(bubbleMediaPreviewPath(mediaMessage(QStringLiteral("u"), true), media({.raw = "chat/a.jpg"})), QString());
        // An uploading local image of our own outbox entry is previewed.
        const Message own = mediaMessage(QStringLiteral("own"), true, true, QStringLiteral("C:\\Users\\agent\\photo.jpg"));
        QVERIFY(bubbleMediaHasDisplayablePreview(own, media({.raw = "C:\\Users\\agent\\photo.jpg"})));
        // Only the unresolved medium still needs work; ready and fallbackReady are both final
        // answers, and asking again would repeat a finished resolution.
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
        // Read straight after construction, with no settle() before it: a medium already marked
        // fallbackReady must show the card from the start. The probe state and accessible name
        // have to agree with that face.
        QCOMPARE(image.face(), BubbleImage::Face::fallback);
        QVERIFY(image.fallback());
        QVERIFY(image.probeIdentifier().endsWith(QStringLiteral("|state=fallback")));
        QCOMPARE(image.accessibleName(), QStringLiteral("Apercu image media indisponible"));
        // A failed descriptor with a preview path still shows the card.
        BubbleImage failed({message, media({.bucket = "chat_media", .path = "c/g.jpg", .name = "g.jpg",
                                            .status = ChatMediaPreviewValidationStatus::failed, .url = "https://cdn.test/g.jpg"}),
                            Qt::white, QStringLiteral("g#0"), {}, {}});
        // The medium does have a URL, but the failed status outweighs it.
        QCOMPARE(failed.face(), BubbleImage::Face::fallback);
    }

    // A row that names an image before its bytes are stored keeps the image placeholder, in the
    // stand-alone bubble and in the list's painting, instead of a "Fichier" card.
    void aDeclaredImageWithoutBytesKeepsItsPlaceholder_data() {
        // Each row gives at least one hint of an image, be it the type, the mime type or the
        // ending of the name. Empty cells are turned into absent values when the message is built.
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("image type") << "image" << "" << "";
        QTest::newRow("image type, jpeg") << "image" << "image/jpeg" << "";
        QTest::newRow("file type, png mime") << "file" << "image/png" << "";
        QTest::newRow("document type, image name") << "document" << "" << "photo.jpg";
        QTest::newRow("attachment type, image mime and name") << "attachment" << "image/webp" << "a.webp";
    }
    void aDeclaredImageWithoutBytesKeepsItsPlaceholder() {
        QFETCH(QString, type);
        QFETCH(QString, mime);
        QFETCH(QString, fileName);
        motion::setInstant(true);
        // No path or URL is set, which is the state before the bytes are stored. The id is hashed
        // from the row's columns, so it changes with the row.
        const Message message(MessageFields{
            .id = QStringLiteral("early-") + QString::number(qHash(type + mime + fileName)),
            .convId = QStringLiteral("c-media"), .channel = QStringLiteral("whatsapp"), .type = type,
            .fileName = fileName.isEmpty() ? std::nullopt : std::optional<QString>(fileName),
            .mimeType = mime.isEmpty() ? std::nullopt : std::optional<QString>(mime),
            .sender = QStringLiteral("client"), .senderRole = QStringLiteral("user"), .status = QStringLiteral("sent")});
        const QList<ChatResolvedMedia> resolved = ChatMediaResolver::resolveMessage(message).media();
        // The resolver must still report one medium although there is nothing to fetch; an empty
        // list would leave the bubble without a placeholder.
        QCOMPARE(resolved.size(), 1);
        const auto plan = planBubbleMedia(message, resolved);
        QCOMPARE(plan.size(), 1);
        QCOMPARE(plan.first().kind, BubbleMediaPlanItem::Kind::image);

        auto view = std::make_unique<BubbleImage>(BubbleImage::Inputs{message, plan.first().media, Qt::white,
                                                                      message.id() + QStringLiteral("#0"), {}, {}});
        BubbleImage *image = view.get();
        settle();
        // Checked after settle(), so a late switch to the fallback card would be caught. The child
        // search makes sure that no card was built behind the placeholder either.
        QCOMPARE(image->face(), BubbleImage::Face::placeholder);
        QVERIFY(!image->fallback());
        QVERIFY(!image->findChild<BubbleMediaFallbackCard *>());
        QVERIFY(image->probeIdentifier().endsWith(QStringLiteral("|state=loading")));

        ChatBubbleMediaPixmaps pixmaps;
        // Asking for the picture comes first and yields a null image, since there are no bytes.
        // After settle() the state must still be loading, so the list paints the same placeholder
        // as the bubble.
        QVERIFY(pixmaps.imageFor(message, plan.first().media, 240).isNull());
        settle();
        QCOMPARE(pixmaps.stateOf(message, plan.first().media), ChatBubbleMediaPixmaps::State::loading);
    }
};

// The class with Q_OBJECT is declared in a .cpp, so the moc output is included below, where the
// full class is visible.
KAVELIN_TEST(BubbleMediaTest)
#include "bubble_media_test.moc"
