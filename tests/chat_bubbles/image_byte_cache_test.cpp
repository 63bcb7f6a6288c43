#include "support/test_registry.h"

#include "chat_bubbles_support.h"
#include "chat_models/message.h"
#include "chat_media/chat_message_media_adapter.h"
#include "bubbles/bubble_media_support.h"
#include "bubbles/chat_bubble_media_pixmaps.h"
#include "app_widgets/image_byte_cache.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTest>

using namespace kavelin::message;
using kavelin::widgets::ImageByteCache;

namespace {

// A picture of `side` × `side` pixels, 4 bytes each.
QImage square(int side) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::red);
    return image;
}

// A message whose picture travels in the message itself, so that it decodes without a request.
Message pictureMessage(const QString &id, QColor colour) {
    QImage photo(64, 48, QImage::Format_RGB32);
    photo.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "PNG");
    MessageMedia medium;
    medium.path = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
    medium.mime = QStringLiteral("image/png");
    medium.name = id + QStringLiteral(".png");
    MessageFields fields;
    fields.id = id;
    fields.convId = QStringLiteral("conv-pictures");
    fields.channel = QStringLiteral("whatsapp");
    fields.type = QStringLiteral("image");
    fields.sender = QStringLiteral("customer");
    fields.status = QStringLiteral("read");
    fields.media = {medium};
    return Message(fields);
}

// Asks for the picture until it is there; each decode comes back as an event.
QImage decoded(ChatBubbleMediaPixmaps &pixmaps, const Message &message, const ChatResolvedMedia &media) {
    QSignalSpy changed(&pixmaps, &ChatBubbleMediaPixmaps::changed);
    for (int i = 0; i < 20; ++i) {
        const QImage image = pixmaps.imageFor(message, media, 96);
        if (!image.isNull() || pixmaps.stateOf(message, media) == ChatBubbleMediaPixmaps::State::fallback) return image;
        changed.wait(1000);
    }
    return {};
}

} // namespace

// Decoded pictures are kept by their bytes, the least recently used going first; each list of
// bubbles keeps its pictures so.
class ImageByteCacheTest final : public QObject {
    Q_OBJECT
private slots:
    // Pictures of 10 × 10 (400 bytes) and 20 × 20 (1,600 bytes) under a budget of 2,400 bytes:
    // each insertion or look-up in turn, then the keys left.
    void evictsTheLeastRecentlyUsedPastItsBytes_data() {
        QTest::addColumn<QStringList>("steps"); // "+key:side" inserts, "?key" looks up
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("within the budget") << QStringList{"+a:10", "+b:10", "+c:20"} << QStringList{"a", "b", "c"} << qint64(2400);
        QTest::newRow("the oldest goes") << QStringList{"+a:10", "+b:10", "+c:20", "+d:10"} << QStringList{"b", "c", "d"}
                                         << qint64(2400);
        QTest::newRow("a look-up keeps it") << QStringList{"+a:10", "+b:10", "+c:20", "?a", "+d:10"} << QStringList{"a", "c", "d"}
                                            << qint64(2400);
        QTest::newRow("a large one sends several") << QStringList{"+a:10", "+b:10", "+c:10", "+d:10", "+e:20"}
                                                   << QStringList{"c", "d", "e"} << qint64(2400);
        QTest::newRow("a replaced picture costs its new bytes") << QStringList{"+a:20", "+a:10", "+b:20"}
                                                                << QStringList{"a", "b"} << qint64(2000);
        QTest::newRow("one past the whole budget is not kept") << QStringList{"+a:10", "+b:30"} << QStringList{"a"}
                                                               << qint64(400);
    }
    void evictsTheLeastRecentlyUsedPastItsBytes() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, kept);
        QFETCH(qint64, bytes);
        ImageByteCache cache(2400);
        for (const QString &step : std::as_const(steps)) {
            if (step.startsWith(QLatin1Char('+')))
                cache.insert(step.mid(1).section(QLatin1Char(':'), 0, 0), square(step.section(QLatin1Char(':'), 1).toInt()));
            else
                QVERIFY(!cache.find(step.mid(1)).isNull());
        }
        QStringList left;
        for (const QString &key : {"a", "b", "c", "d", "e"})
            if (cache.contains(key)) left << key;
        QCOMPARE(left, kept);
        QCOMPARE(cache.bytes(), bytes);
        QCOMPARE(cache.count(), int(kept.size()));
        QVERIFY(cache.bytes() <= cache.maxBytes());
        QCOMPARE(ImageByteCache::costOf(square(20)), qint64(1600));
    }

    // A list keeps its decoded pictures within its budget: a picture the budget let go is
    // decoded again when it is drawn next, never shown from a copy of its own; the pictures go
    // with the list.
    void aListKeepsItsPicturesWithinItsBudget() {
        const Message first = pictureMessage(QStringLiteral("p1"), Qt::blue);
        const Message second = pictureMessage(QStringLiteral("p2"), Qt::green);
        const ChatResolvedMedia firstMedia = ChatMessageMediaAdapter::resolve(first)->first();
        const ChatResolvedMedia secondMedia = ChatMessageMediaAdapter::resolve(second)->first();

        ChatBubbleMediaPixmaps list;
        ImageByteCache &pictures = list.pictures();
        QCOMPARE(pictures.maxBytes(), ChatBubbleMediaPixmaps::pictureBudgetBytes);
        const QImage picture = decoded(list, first, firstMedia);
        QVERIFY(!picture.isNull());
        QCOMPARE(pictures.count(), 1);
        QCOMPARE(pictures.bytes(), ImageByteCache::costOf(picture));
        QCOMPARE(list.imageFor(first, firstMedia, 96), picture); // drawn again: no decode
        QCOMPARE(list.loadingCount(), 0);

        // Room for one picture only: the second sends the first away.
        pictures.setMaxBytes(ImageByteCache::costOf(picture) + 1);
        QVERIFY(!decoded(list, second, secondMedia).isNull());
        QVERIFY(!pictures.contains(bubbleImageMediaIdentity(first, firstMedia)));
        QVERIFY(pictures.bytes() <= pictures.maxBytes());
        QVERIFY(list.imageFor(first, firstMedia, 96).isNull()); // asked again: decoding
        QCOMPARE(list.stateOf(first, firstMedia), ChatBubbleMediaPixmaps::State::loading);
        QCOMPARE(list.loadingCount(), 1);
        QCOMPARE(decoded(list, first, firstMedia), picture);
        QVERIFY(!pictures.contains(bubbleImageMediaIdentity(second, secondMedia)));

        // Another list starts with none of them.
        ChatBubbleMediaPixmaps other;
        QCOMPARE(other.pictures().count(), 0);
        QVERIFY(other.imageFor(first, firstMedia, 96).isNull());
    }
};

KAVELIN_TEST(ImageByteCacheTest)
#include "image_byte_cache_test.moc"
