#include "support/test_registry.h"

#include "chat_bubbles_support.h"
#include "message/chat/models/message.h"
#include "message/chat/services/media/chat_media_resolution_cache.h"
#include "message/chat/services/media/chat_media_resolver.h"
#include "message/chat/services/media/chat_message_media_adapter.h"
#include "message/chat/widgets/bubbles/chat_gallery_viewer.h"
#include "runtime/clock/clock.h"
#include "theme/kavelin_theme.h"
#include "theme/offscreen_render.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace kavelin::message;
using namespace kavelin::theme;

namespace {

QString viewerPicture(QColor colour, QSize size) {
    QImage photo(size, QImage::Format_RGB32);
    photo.fill(colour);
    QPainter p(&photo);
    p.setBrush(colour.lighter(160));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRect(QPoint(size.width() / 4, size.height() / 4), size / 2));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

// A message of `names.size()` images (already resolved to pictures of `size`), or a text.
Message viewerMessage(const QString &id, const QStringList &names, const QString &text = {}, QSize size = {400, 300}) {
    MessageFields fields;
    fields.id = id;
    fields.convId = QStringLiteral("conv-viewer");
    fields.channel = QStringLiteral("whatsapp");
    fields.type = names.isEmpty() ? QStringLiteral("text") : QStringLiteral("image");
    fields.text = text;
    fields.sender = QStringLiteral("customer");
    fields.status = QStringLiteral("read");
    fields.timestamp = Clock::shared().now();
    for (const QString &name : names) {
        MessageMedia medium;
        medium.path = QStringLiteral("chat_media/") + name;
        medium.mime = QStringLiteral("image/png");
        medium.name = name;
        fields.media.append(medium);
    }
    Message message(std::move(fields));
    int i = 0;
    for (const auto &media : *ChatMessageMediaAdapter::resolve(message)) {
        ChatResolvedMediaFields ready = media.fields();
        ready.kind = ChatResolvedMediaKind::image;
        ready.resolvedUrl = viewerPicture(QColor::fromHsv((i++ * 70) % 360, 150, 200), size);
        ready.previewValidationStatus = ChatMediaPreviewValidationStatus::ready;
        ChatMediaResolutionCache::store(ChatMediaResolver::resolverCacheKey(message, media), ChatResolvedMedia(ready));
    }
    return message;
}

QList<Message> viewerConversation() {
    return {viewerMessage(QStringLiteral("a"), {QStringLiteral("a.png")}, QStringLiteral("Le colis")),
            viewerMessage(QStringLiteral("t"), {}, QStringLiteral("Merci")),
            // Two references to one picture: one page.
            viewerMessage(QStringLiteral("g"), {QStringLiteral("g0.png"), QStringLiteral("g1.png"), QStringLiteral("g0.png?x=1")},
                          QStringLiteral("Les modèles")),
            viewerMessage(QStringLiteral("b"), {QStringLiteral("b.png")}, QString(), QSize(1600, 1200))};
}

ChatResolvedMedia mediumOf(const Message &message, int index) { return ChatMessageMediaAdapter::resolve(message)->at(index); }

bool waitLoaded(ChatGalleryViewer &viewer, int index) {
    QSignalSpy loaded(&viewer, &ChatGalleryViewer::pageLoaded);
    for (int i = 0; i < 20 && !viewer.isLoaded(index) && !viewer.hasFailed(index); ++i) loaded.wait(5000);
    return viewer.isLoaded(index);
}

} // namespace

// The conversation's images full window: its launch data, paging, keys, zoom, copy.
class GalleryViewerTest final : public QObject {
    Q_OBJECT
private slots:
    void launchDataListsTheConversationsImagesOnce() {
        const auto conversation = viewerConversation();
        const auto launch = chatGalleryLaunchFor(conversation, conversation[2], mediumOf(conversation[2], 1));
        QStringList ids;
        for (const auto &item : launch.items) ids << item.message.id() + QLatin1Char(':') + item.media.fileName();
        QCOMPARE(ids, (QStringList{"a:a.png", "g:g0.png", "g:g1.png", "b:b.png"}));
        QCOMPARE(launch.start, 2);
        // An image that is not in the list: it alone.
        const Message stray = viewerMessage(QStringLiteral("x"), {QStringLiteral("x.png")});
        const auto alone = chatGalleryLaunchFor(conversation, stray, mediumOf(stray, 0));
        QCOMPARE(alone.items.size(), 1);
        QCOMPARE(alone.start, 0);
    }

    void pagesZoomsAndCloses() {
        QWidget window;
        window.resize(1000, 700);
        window.show();
        const auto conversation = viewerConversation();
        ChatGalleryViewer *viewer =
            ChatGalleryViewer::open(&window, chatGalleryLaunchFor(conversation, conversation[0], mediumOf(conversation[0], 0)));
        QVERIFY(viewer);
        QCOMPARE(viewer->counterText(), QStringLiteral("1 / 4"));
        QVERIFY(waitLoaded(*viewer, 0));
        QCOMPARE(viewer->findChild<QLabel *>(QStringLiteral("chat-gallery-viewer-caption"))->text(), QStringLiteral("Le colis"));
        // A small picture is shown at its own size: the fit is the natural size.
        QCOMPARE(viewer->zoomLabel(), QStringLiteral("100 %"));
        QCOMPARE(viewer->imageRect().size(), QSizeF(400, 300));
        QVERIFY(!viewer->findChild<QPushButton *>(QStringLiteral("chat-gallery-viewer-previous"))->isEnabled());
        // Keys page; the ends hold.
        QTest::keyClick(viewer, Qt::Key_Left);
        QCOMPARE(viewer->currentIndex(), 0);
        for (int i = 0; i < 5; ++i) QTest::keyClick(viewer, Qt::Key_Right);
        QCOMPARE(viewer->currentIndex(), 3);
        QVERIFY(!viewer->findChild<QPushButton *>(QStringLiteral("chat-gallery-viewer-next"))->isEnabled());
        QVERIFY(waitLoaded(*viewer, 3));
        // A large picture fits the window; "1" shows it at its own size, "0" fits it again, the
        // zoom stays between the fit and four times the natural size.
        QVERIFY(viewer->imageRect().width() < 1000 && viewer->zoomLabel() != QStringLiteral("100 %"));
        QTest::keyClick(viewer, Qt::Key_1);
        QCOMPARE(viewer->zoomLabel(), QStringLiteral("100 %"));
        QCOMPARE(viewer->imageRect().size(), QSizeF(1600, 1200));
        for (int i = 0; i < 30; ++i) QTest::keyClick(viewer, Qt::Key_Plus);
        QCOMPARE(viewer->zoomLabel(), QStringLiteral("400 %"));
        for (int i = 0; i < 30; ++i) QTest::keyClick(viewer, Qt::Key_Minus);
        QCOMPARE(viewer->zoom(), 1.0);
        QTest::keyClick(viewer, Qt::Key_1);
        QTest::keyClick(viewer, Qt::Key_0);
        QCOMPARE(viewer->zoom(), 1.0);
        // Each page keeps its own zoom.
        QTest::keyClick(viewer, Qt::Key_Plus);
        const double zoomed = viewer->zoom();
        QTest::keyClick(viewer, Qt::Key_Left);
        QCOMPARE(viewer->zoom(), 1.0);
        QTest::keyClick(viewer, Qt::Key_Right);
        QCOMPARE(viewer->zoom(), zoomed);
        // Copy puts the picture on the clipboard.
        viewer->copyCurrent();
        QCOMPARE(QGuiApplication::clipboard()->image().size(), QSize(1600, 1200));
        QSignalSpy closed(viewer, &ChatGalleryViewer::closed);
        QTest::keyClick(viewer, Qt::Key_Escape);
        QCOMPARE(closed.size(), 1);
    }

    void aClickBesideThePictureCloses() {
        QWidget window;
        window.resize(900, 600);
        window.show();
        const auto conversation = viewerConversation();
        QPointer<ChatGalleryViewer> viewer =
            ChatGalleryViewer::open(&window, chatGalleryLaunchFor(conversation, conversation[0], mediumOf(conversation[0], 0)));
        QVERIFY(waitLoaded(*viewer, 0));
        QSignalSpy closed(viewer.data(), &ChatGalleryViewer::closed);
        QTest::mouseClick(viewer, Qt::LeftButton, {}, viewer->imageRect().center().toPoint());
        QCOMPARE(closed.size(), 0);
        QTest::mouseClick(viewer, Qt::LeftButton, {}, QPoint(20, 300));
        QCOMPARE(closed.size(), 1);
    }

    void rendersTheViewerInEveryLook_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }
    void rendersTheViewerInEveryLook() {
        QFETCH(int, mode);
        const auto look = KavelinThemeMode(mode);
        auto *window = new QWidget;
        auto *behind = new QLabel(QStringLiteral("La conversation derrière le lecteur"), window);
        behind->move(40, 40);
        const auto conversation = viewerConversation();
        bool loaded = false;
        const QImage shot = offscreen_render::render(window, QSize(1000, 680), look, 1.0, [&](QWidget *) {
            auto *viewer = ChatGalleryViewer::open(window, chatGalleryLaunchFor(conversation, conversation[2], mediumOf(conversation[2], 0)));
            loaded = viewer && waitLoaded(*viewer, 1);
            chatbubblestest::settle();
        });
        QVERIFY(loaded);
        QVERIFY(shot.save(chatbubblestest::renderPath(QStringLiteral("gallery-viewer-") + kavelinThemeModeName(look))));
    }
};

KAVELIN_TEST(GalleryViewerTest)
#include "gallery_viewer_test.moc"
