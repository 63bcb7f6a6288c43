#include "support/test_registry.h"
#include "support/double_click.h"

#include "chat_bubbles_support.h"
#include "support/loopback_wait.h"
#include "feedback/kavelin_feedback_boundary.h"
#include "feedback/kavelin_feedback_root.h"
#include "feedback/snack_bar_view.h"
#include "chat_models/message.h"
#include "chat_media/chat_media_download_target.h"
#include "chat_kit/viewer_chrome.h"
#include "ui/overlay_host.h"
#include "chat_media/chat_media_resolution_cache.h"
#include "chat_media/chat_media_resolver.h"
#include "chat_media/chat_message_media_adapter.h"
#include "gallery/chat_gallery_viewer.h"
#include "bubbles/chat_bubble_delegate.h"
#include "gallery/chat_gallery_viewer_details.h"
#include "ui/motion.h"
#include "conversation_list/message_list.h"
#include "conversation_view_model/chat_message_list_model.h"
#include "runtime/clock/clock.h"
#include "theme/kavelin_theme.h"
#include "theme/offscreen_render.h"

#include <QBuffer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSemaphore>
#include <QThreadPool>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin;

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

// Loaded and drawable as it shows (a large picture's scaled copy made), its thumbnail too. The
// thumbnails and the backdrop decode on low-priority threads, which a busy machine starves for
// long stretches: the wait keeps the shared wide bound that only ends a hang.
bool waitShown(ChatGalleryViewer &viewer, int index) {
    if (!waitLoaded(viewer, index)) return false;
    return spinUntil([&] {
        return viewer.pictureReady(index) && (!viewer.strip() || viewer.strip()->hasThumbnail(index)) &&
               !viewer.backdrop().isNull();
    });
}

// Runs `paint` on this thread while the global pool's one thread is held by a job, and tells
// whether the paint finished without that job's help (the job gives up after 30 s).
bool paintsWhileTheGlobalPoolIsHeld(const std::function<void()> &paint) {
    QThreadPool &global = *QThreadPool::globalInstance();
    global.waitForDone();
    const int saved = global.maxThreadCount();
    global.setMaxThreadCount(1);
    std::promise<void> painted;
    std::atomic_bool uiWasFree = false;
    QSemaphore held;
    global.start([&]() {
        held.release();
        uiWasFree = painted.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    });
    held.acquire();
    paint();
    painted.set_value();
    global.waitForDone();
    global.setMaxThreadCount(saved);
    return uiWasFree;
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
        QCOMPARE(viewer->zoomLabel(), QStringLiteral("100%"));
        QCOMPARE(viewer->imageRect().size(), QSizeF(400, 300));
        QVERIFY(!viewer->findChild<QPushButton *>(QStringLiteral("chat-gallery-viewer-previous"))->isEnabled());
        // Keys page; the ends hold.
        QTest::keyClick(viewer, Qt::Key_Left);
        QCOMPARE(viewer->currentIndex(), 0);
        for (int i = 0; i < 5; ++i) QTest::keyClick(viewer, Qt::Key_Right);
        QCOMPARE(viewer->currentIndex(), 3);
        QVERIFY(!viewer->findChild<QPushButton *>(QStringLiteral("chat-gallery-viewer-next"))->isEnabled());
        QVERIFY(waitLoaded(*viewer, 3));
        // A large picture fits the window; "0" shows it at its own size and fits it again.
        QVERIFY(viewer->imageRect().width() < 1000 && viewer->zoomLabel() != QStringLiteral("100%"));
        QTest::keyClick(viewer, Qt::Key_0);
        QCOMPARE(viewer->zoomLabel(), QStringLiteral("100%"));
        QCOMPARE(viewer->imageRect().size(), QSizeF(1600, 1200));
        QTest::keyClick(viewer, Qt::Key_0);
        QCOMPARE(viewer->zoom(), 1.0);
        QTest::keyClick(viewer, Qt::Key_0, Qt::KeypadModifier);
        QCOMPARE(viewer->zoomLabel(), QStringLiteral("100%"));
        // One step is a factor 1.2, whichever key asks for it; a held key (a repeat) adds nothing.
        const struct {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            const char *label;
        } steps[] = {{Qt::Key_Up, Qt::NoModifier, "120%"},    {Qt::Key_Equal, Qt::NoModifier, "144%"},
                     {Qt::Key_Plus, Qt::KeypadModifier, "173%"}, {Qt::Key_Down, Qt::NoModifier, "144%"},
                     {Qt::Key_Minus, Qt::NoModifier, "120%"},  {Qt::Key_Minus, Qt::KeypadModifier, "100%"}};
        for (const auto &step : steps) {
            QTest::keyClick(viewer, step.key, step.modifiers);
            QCOMPARE(viewer->zoomLabel(), QString::fromLatin1(step.label));
        }
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier, QString(), true);
        QCoreApplication::sendEvent(viewer, &repeat);
        QCOMPARE(viewer->zoomLabel(), QStringLiteral("100%"));
        // The limits: six times the cover (at most 600%), 0.9 times the fit; the wheel steps by
        // 1.1 away and 0.9 back, one step per event.
        for (int i = 0; i < 30; ++i) QTest::keyClick(viewer, Qt::Key_Plus);
        QCOMPARE(viewer->zoom(), viewer->maxZoom());
        QVERIFY(viewer->maxZoom() > viewer->naturalScale());
        for (int i = 0; i < 30; ++i) QTest::keyClick(viewer, Qt::Key_Minus);
        QCOMPARE(viewer->zoom(), 0.9);
        const auto wheel = [viewer](int dy) {
            QWheelEvent event(QPointF(500, 300), viewer->mapToGlobal(QPointF(500, 300)), QPoint(), QPoint(0, dy), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(viewer, &event);
        };
        QTest::keyClick(viewer, Qt::Key_0);
        wheel(240);
        QCOMPARE(viewer->zoomLabel(), QStringLiteral("110%"));
        wheel(-120);
        QCOMPARE(viewer->zoomLabel(), QStringLiteral("99%"));
        // Within 0.02 of the natural size counts as it: "0" fits then.
        QTest::keyClick(viewer, Qt::Key_0);
        QCOMPARE(viewer->zoom(), 1.0);
        QTest::keyClick(viewer, Qt::Key_0);
        QTest::keyClick(viewer, Qt::Key_0);
        QCOMPARE(viewer->zoom(), 1.0);
        // A page reached again is shown fitted, whatever zoom it had.
        QTest::keyClick(viewer, Qt::Key_Plus);
        QVERIFY(viewer->zoom() > 1.0);
        QTest::keyClick(viewer, Qt::Key_Left);
        QCOMPARE(viewer->zoom(), 1.0);
        QTest::keyClick(viewer, Qt::Key_Plus);
        QTest::keyClick(viewer, Qt::Key_Right);
        QCOMPARE(viewer->zoom(), 1.0);
        // Copy puts the picture on the clipboard.
        viewer->copyCurrent();
        QCOMPARE(QGuiApplication::clipboard()->image().size(), QSize(1600, 1200));
        QSignalSpy closed(viewer, &ChatGalleryViewer::closed);
        QTest::keyClick(viewer, Qt::Key_Escape);
        QCOMPARE(closed.size(), 1);
    }

    // A move to another page slides it in (200 ms); the index changes at once, the ends hold.
    void pagingSlidesThePageIn() {
        QWidget window;
        window.resize(1000, 700);
        window.show();
        const auto conversation = viewerConversation();
        ChatGalleryViewer *viewer =
            ChatGalleryViewer::open(&window, chatGalleryLaunchFor(conversation, conversation[0], mediumOf(conversation[0], 0)));
        QVERIFY(waitLoaded(*viewer, 0));
        const bool instant = kavelin::ui::motion::isInstant();
        kavelin::ui::motion::setInstant(false);
        viewer->go(1);
        QCOMPARE(viewer->currentIndex(), 1);
        QVERIFY(viewer->pagingAnimating());
        kavelin::ui::motion::finishAll();
        QVERIFY(!viewer->pagingAnimating());
        viewer->go(-5);
        QCOMPARE(viewer->currentIndex(), 0);
        kavelin::ui::motion::finishAll();
        viewer->go(-1); // the first page: no move
        QVERIFY(!viewer->pagingAnimating());
        kavelin::ui::motion::setInstant(instant);
        viewer->close();
    }

    // The options menu: seven entries whose labels follow the page's state when it opens, each
    // doing what it says (the zoom level only closes the menu).
    void theOptionsMenuFollowsThePage() {
        QWidget window;
        window.resize(1000, 700);
        window.show();
        const auto conversation = viewerConversation();
        ChatGalleryViewer *viewer =
            ChatGalleryViewer::open(&window, chatGalleryLaunchFor(conversation, conversation[3], mediumOf(conversation[3], 0)));
        QVERIFY(viewer && waitLoaded(*viewer, viewer->currentIndex()));
        QVERIFY(viewer->findChild<QPushButton *>(QStringLiteral("chat-gallery-viewer-options")));
        const auto labels = [viewer]() {
            QStringList texts;
            for (const ViewerContextMenuAction &action : viewer->optionsActions()) texts << action.label;
            return texts;
        };
        const auto choose = [viewer](int entry) {
            const ViewerContextMenuAction action = viewer->optionsActions().at(entry);
            QVERIFY(!action.destructive);
            if (action.action) action.action();
        };
        const QString fitted = viewer->zoomLabel();
        QCOMPARE(labels(), (QStringList{QStringLiteral("Zoom ") + fitted, "Zoom -", "Taille normale", "Zoom +", "Infos",
                                        "Enregistrer dans la galerie", "Copier l'image"}));
        choose(0);
        QCOMPARE(viewer->zoom(), 1.0);
        choose(2); // the natural size
        QCOMPARE(viewer->zoomLabel(), QStringLiteral("100%"));
        QCOMPARE(labels().at(2), QStringLiteral("Ajuster a l'ecran"));
        choose(3);
        QVERIFY(viewer->zoom() > viewer->naturalScale());
        choose(1);
        QCOMPARE(viewer->zoomLabel(), QStringLiteral("100%"));
        choose(2); // the fit again
        QCOMPARE(viewer->zoom(), 1.0);
        choose(4);
        QVERIFY(viewer->infoShown());
        QCOMPARE(labels().at(4), QStringLiteral("Masquer les infos"));
        choose(4);
        QVERIFY(!viewer->infoShown());
        choose(6);
        QCOMPARE(QGuiApplication::clipboard()->image().size(), QSize(1600, 1200));
        viewer->close();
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
        // A thumbnail double-clicked: its first click opened the viewer, and the second press
        // lands on the viewer as the double click's (beside the picture, in a side strip). That
        // click closes nothing.
        for (const QPoint at : {QPoint(20, 300), QPoint(int(viewer->imageRect().center().x()), 20), QPoint(880, 300)}) {
            sendSecondClickOfDoubleClick(viewer, at);
            QCOMPARE(closed.size(), 0);
        }
        QTest::mouseClick(viewer, Qt::LeftButton, {}, QPoint(20, 300));
        QCOMPARE(closed.size(), 1);
    }

    // The side strips close even over a zoomed picture; the navigation buttons float at 45 %.
    void sideStripsAndNavigationButtons() {
        const struct {
            int width;
            double side;
        } windows[] = {{800, 176}, {900, 198}, {1000, 220}, {1400, 220}};
        for (const auto &size : windows) {
            QWidget window;
            window.resize(size.width, 600);
            window.show();
            const auto conversation = viewerConversation();
            QPointer<ChatGalleryViewer> viewer =
                ChatGalleryViewer::open(&window, chatGalleryLaunchFor(conversation, conversation[0], mediumOf(conversation[0], 0)));
            QVERIFY(waitLoaded(*viewer, 0));
            QCOMPARE(viewer->sideDismissWidth(), size.side);
            const auto *previous = viewer->findChild<QPushButton *>(QStringLiteral("chat-gallery-viewer-previous"));
            const auto *next = viewer->findChild<QPushButton *>(QStringLiteral("chat-gallery-viewer-next"));
            QCOMPARE(previous->geometry(), QRect(16, 270, 72, 72));
            QCOMPARE(next->geometry(), QRect(size.width - 16 - 72, 270, 72, 72));
            for (int i = 0; i < 12; ++i) viewer->zoomBy(1.2);
            QVERIFY(viewer->imageRect().left() < 0 && viewer->imageRect().right() > size.width);
            QSignalSpy closed(viewer.data(), &ChatGalleryViewer::closed);
            QTest::mouseClick(viewer, Qt::LeftButton, {}, QPoint(int(size.side) + 4, 200));
            QCOMPARE(closed.size(), 0);
            QTest::mouseClick(viewer, Qt::LeftButton, {}, QPoint(size.width - int(size.side) + 2, 200));
            QCOMPARE(closed.size(), 1);
        }
    }

    // "Fermer" at the top left; the toolbar at the top right keeps every item whole within its
    // room (wrapping onto more rows when narrow); the sender card and the details hang under it,
    // and a click on them never closes the viewer, even inside a side strip.
    void theToolbarKeepsToTheTopRight() {
        for (int width : {1280, 700, 300}) {
            QWidget window;
            window.resize(width, 700);
            window.show();
            const auto conversation = viewerConversation();
            ChatGalleryViewer *viewer =
                ChatGalleryViewer::open(&window, chatGalleryLaunchFor(conversation, conversation[0], mediumOf(conversation[0], 0)));
            QVERIFY(viewer && waitLoaded(*viewer, 0));
            viewer->toggleInfo();
            const auto part = [viewer](const char *name) { return viewer->findChild<QWidget *>(QString::fromLatin1(name)); };
            QWidget *close = part("chat-gallery-viewer-close");
            QCOMPARE(close->geometry().topLeft(), QPoint(8, 8));
            QCOMPARE(close->toolTip(), QStringLiteral("Fermer"));
            const int room = std::max(220, width - 88);
            const QList<QWidget *> items{part("chat-gallery-viewer-counter"), part("chat-gallery-viewer-zoom"),
                                         part("chat-gallery-viewer-info"), part("chat-gallery-viewer-options")};
            QRect bar;
            for (qsizetype i = 0; i < items.size(); ++i) {
                QWidget *item = items[i];
                QVERIFY(item->isVisible());
                QCOMPARE(item->size(), item->sizeHint()); // nothing clipped
                QVERIFY(item->geometry().left() >= width - 16 - room && item->geometry().right() <= width - 17);
                QVERIFY(!item->geometry().intersects(close->geometry()));
                for (qsizetype j = 0; j < i; ++j) QVERIFY(!item->geometry().intersects(items[j]->geometry()));
                bar |= item->geometry();
            }
            QCOMPARE(bar.right(), width - 17);
            QVERIFY(bar.top() >= 12 && bar.top() <= 14);
            if (width >= 700) QCOMPARE(items.first()->geometry().center().y(), items.last()->geometry().center().y());
            QWidget *meta = part("chat-gallery-viewer-meta");
            QWidget *info = part("chat-gallery-viewer-details");
            QVERIFY(meta->isVisible() && info->isVisible());
            QVERIFY(meta->geometry().top() >= bar.bottom() + 8);
            QCOMPARE(meta->geometry().right(), width - 17);
            QVERIFY(meta->width() <= 320);
            QVERIFY(info->geometry().top() >= meta->geometry().bottom() + 8);
            QCOMPARE(info->geometry().right(), width - 17);
            QCOMPARE(info->width(), std::min(320, room));
            QVERIFY(info->height() >= info->sizeHint().height());
            QSignalSpy closed(viewer, &ChatGalleryViewer::closed);
            QTest::mouseClick(meta, Qt::LeftButton, {}, QPoint(meta->width() - 6, 6));
            QTest::mouseClick(info, Qt::LeftButton, {}, QPoint(info->width() - 6, info->height() / 2));
            QCOMPARE(closed.size(), 0);
            QVERIFY(viewer->infoShown());
            // "Fermer" closes.
            QTest::mouseClick(close, Qt::LeftButton);
            QCOMPARE(closed.size(), 1);
        }
    }

    // A picture that cannot be had says so on its page and leaves its thumbnail without the
    // spinner of one still on its way.
    void aPictureThatFailsStopsItsThumbnailSpinning() {
        QWidget window;
        window.resize(1000, 700);
        window.show();
        auto conversation = viewerConversation();
        Message broken = viewerMessage(QStringLiteral("z"), {QStringLiteral("z.png")});
        {
            const auto media = ChatMessageMediaAdapter::resolve(broken)->at(0);
            ChatResolvedMediaFields fields = ChatMediaResolutionCache::entryFor(ChatMediaResolver::resolverCacheKey(broken, media))->media.fields();
            fields.resolvedUrl = QStringLiteral("data:image/png;base64,AAAA");
            ChatMediaResolutionCache::store(ChatMediaResolver::resolverCacheKey(broken, media), ChatResolvedMedia(fields));
        }
        conversation.append(broken);
        ChatGalleryViewer *viewer =
            ChatGalleryViewer::open(&window, chatGalleryLaunchFor(conversation, broken, mediumOf(broken, 0)));
        QVERIFY(viewer);
        const int last = viewer->count() - 1;
        QCOMPARE(viewer->currentIndex(), last);
        QVERIFY(spinUntil([&] { return viewer->hasFailed(last); }, 20000));
        QVERIFY(viewer->strip()->failed(last));
        QVERIFY(!viewer->strip()->failed(last - 1));
        viewer->close();
    }

    // A picture larger than the page is first decoded at the size it shows at, drawn at once from
    // that, the zoom counted against its own size; the picture itself follows in the background
    // and replaces it with no frame of spinner between. A smaller one arrives whole at once.
    void aLargePictureShowsAtItsShownSizeFirst_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("shownFirst");
        QTest::addColumn<QString>("fitted");
        QTest::newRow("a photo larger than the page") << QSize(3000, 2000) << true << QStringLiteral("28%");
        QTest::newRow("a picture smaller than the page") << QSize(400, 300) << false << QStringLiteral("100%");
    }
    void aLargePictureShowsAtItsShownSizeFirst() {
        QFETCH(QSize, size);
        QFETCH(bool, shownFirst);
        QFETCH(QString, fitted);
        QWidget window;
        window.resize(1000, 700);
        window.show();
        const Message message = viewerMessage(QStringLiteral("big-%1").arg(size.width()), {QStringLiteral("big.png")}, QString(), size);
        ChatGalleryViewer *viewer = ChatGalleryViewer::open(&window, chatGalleryLaunchFor({message}, message, mediumOf(message, 0)));
        QVERIFY(viewer);
        struct Seen {
            bool held = false;
            bool ready = false;
            QString zoom;
            QSizeF rect;
        };
        std::optional<Seen> atCopy;
        std::optional<Seen> atWhole;
        const auto seen = [viewer] { return Seen{viewer->isLoaded(0), viewer->pictureReady(0), viewer->zoomLabel(), viewer->imageRect().size()}; };
        connect(viewer, &ChatGalleryViewer::copyReady, viewer, [&](int index) {
            if (index == 0 && !atCopy && !atWhole) atCopy = seen();
        });
        // Every frame between the two holds a picture to draw.
        bool spinnerFrame = false;
        QVERIFY(spinUntil([&] {
            if (atCopy && !viewer->pictureReady(0)) spinnerFrame = true;
            if (viewer->isLoaded(0) && !atWhole) atWhole = seen();
            return atWhole.has_value() || viewer->hasFailed(0);
        }, 20000));
        QVERIFY(atWhole);
        QCOMPARE(atCopy.has_value(), shownFirst);
        if (atCopy) {
            QVERIFY(!atCopy->held);
            QVERIFY(atCopy->ready);
            QCOMPARE(atCopy->zoom, fitted);
            QCOMPARE(atCopy->rect, atWhole->rect);
            QVERIFY(!spinnerFrame);
        }
        QCOMPARE(atWhole->zoom, fitted);
        QVERIFY(spinUntil([&] { return viewer->pictureReady(0); }, 20000));
        // The natural size and a copy are of the picture itself.
        QTest::keyClick(viewer, Qt::Key_0);
        QCOMPARE(viewer->imageRect().size(), QSizeF(size));
        viewer->copyCurrent();
        QCOMPARE(QGuiApplication::clipboard()->image().size(), size);
        viewer->close();
    }

    // The info toggle names what it does; "Options" turns a spinner, keeping its tooltip, while a
    // save runs.
    void theToolbarButtonsFollowTheState() {
        QTemporaryDir folder;
        setChatMediaPicturesFolderForTests(folder.path() + QStringLiteral("/Images"));
        QWidget window;
        window.resize(1000, 700);
        window.show();
        const auto conversation = viewerConversation();
        ChatGalleryViewer *viewer =
            ChatGalleryViewer::open(&window, chatGalleryLaunchFor(conversation, conversation[0], mediumOf(conversation[0], 0)));
        QVERIFY(viewer && waitLoaded(*viewer, 0));
        auto *info = viewer->findChild<ViewerGlassIconButton *>(QStringLiteral("chat-gallery-viewer-info"));
        auto *options = viewer->findChild<ViewerGlassIconButton *>(QStringLiteral("chat-gallery-viewer-options"));
        QVERIFY(info && options);
        QCOMPARE(info->toolTip(), QStringLiteral("Afficher les infos"));
        QCOMPARE(info->glyph(), ViewerMenuIcon::info);
        info->click();
        QCOMPARE(info->toolTip(), QStringLiteral("Masquer les infos"));
        QCOMPARE(info->glyph(), ViewerMenuIcon::hideInfo);
        info->click();
        QCOMPARE(info->toolTip(), QStringLiteral("Afficher les infos"));
        QVERIFY(!options->busy());
        bool busyWhileSaving = false;
        QString tipWhileSaving;
        connect(viewer, &ChatGalleryViewer::saveFinished, this, [&]() {
            busyWhileSaving = options->busy();
            tipWhileSaving = options->toolTip();
        });
        QSignalSpy finished(viewer, &ChatGalleryViewer::saveFinished);
        viewer->saveCurrent();
        QVERIFY(spinUntil([&] { return !finished.isEmpty(); }));
        QVERIFY(busyWhileSaving);
        QCOMPARE(tipWhileSaving, QStringLiteral("Options"));
        QVERIFY(!options->busy());
        viewer->close();
        setChatMediaPicturesFolderForTests(std::nullopt);
        chatbubblestest::settle();
    }

    // Who sent the image, when in words, the details' dates, names and sizes.
    void detailLabels() {
        const QTimeZone zone("Africa/Douala");
        const auto at = [&zone](int y, int m, int d, int h, int min) {
            return Instant::fromDateTime(QDateTime(QDate(y, m, d), QTime(h, min), zone));
        };
        const Instant now = at(2026, 11, 8, 0, 1);
        QCOMPARE(formatViewerTimestampLabel(at(2026, 11, 7, 23, 59), now, zone), QStringLiteral("Hier à 23:59"));
        QCOMPARE(formatViewerTimestampLabel(at(2026, 11, 8, 0, 0), now, zone), QStringLiteral("Aujourd’hui à 00:00"));
        QCOMPARE(formatViewerTimestampLabel(at(2026, 11, 6, 9, 5), now, zone), QStringLiteral("Avant-hier à 09:05"));
        QCOMPARE(formatViewerTimestampLabel(at(2026, 11, 5, 14, 5), now, zone), QStringLiteral("05/11/2026 à 14:05"));
        // A clock set wrong: tomorrow reads as a date.
        QCOMPARE(formatViewerTimestampLabel(at(2026, 11, 9, 8, 0), now, zone), QStringLiteral("09/11/2026 à 08:00"));
        QCOMPARE(viewerDateLabel(at(2026, 11, 5, 14, 5), zone), QStringLiteral("05/11/2026 14:05"));
        QCOMPARE(viewerDateLabel(std::nullopt, zone), QStringLiteral("-"));

        const auto message = [](bool fromUser, const QString &sender, std::optional<QString> senderName,
                                std::optional<QString> fileName = std::nullopt, std::optional<QString> fileUrl = std::nullopt) {
            MessageFields fields;
            fields.id = QStringLiteral("m");
            fields.fromUser = fromUser;
            fields.sender = sender;
            fields.senderName = senderName;
            fields.fileName = fileName;
            fields.fileUrl = fileUrl;
            return Message(std::move(fields));
        };
        // A customer's message without a sender name: the partner sent it to me.
        QCOMPARE(viewerSenderLabel(message(false, QStringLiteral("customer"), std::nullopt), QStringLiteral(" Jean ")), QStringLiteral("Jean"));
        QCOMPARE(viewerReceiverLabel(message(false, QStringLiteral("customer"), std::nullopt), QStringLiteral("Jean")), QStringLiteral("Moi"));
        // The business's side with sender "user": me, to the partner or to "Destinataire".
        QCOMPARE(viewerSenderLabel(message(true, QStringLiteral("USER"), std::nullopt), QStringLiteral("Jean")), QStringLiteral("Moi"));
        QCOMPARE(viewerReceiverLabel(message(true, QStringLiteral("user"), std::nullopt), QString()), QStringLiteral("Destinataire"));
        QCOMPARE(viewerReceiverLabel(message(true, QStringLiteral("user"), std::nullopt), QStringLiteral("Jean")), QStringLiteral("Jean"));
        QCOMPARE(viewerSenderLabel(message(true, QStringLiteral("agent"), QStringLiteral(" Estelle ")), QString()), QStringLiteral("Estelle"));
        QCOMPARE(viewerSenderLabel(message(false, QStringLiteral(" "), std::nullopt), QString()), QStringLiteral("Contact"));
        // File names: the message's own, else the end of its file URL or of the given one.
        QCOMPARE(viewerFileName(message(false, {}, {}, QStringLiteral(" recu.png ")), QStringLiteral("x/y.png")), QStringLiteral("recu.png"));
        QCOMPARE(viewerFileName(message(false, {}, {}, std::nullopt, QStringLiteral("a/b/c.jpg")), QStringLiteral("x/y.png")), QStringLiteral("c.jpg"));
        QCOMPARE(viewerFileName(message(false, {}, {}), QStringLiteral("x/y.png")), QStringLiteral("y.png"));
        QCOMPARE(viewerFileName(message(false, {}, {}), QStringLiteral("x/")), QString());
        QCOMPARE(viewerFileName(message(false, {}, {}), QString()), QStringLiteral("image"));
        // Sizes, with a point.
        QCOMPARE(viewerSizeLabel(1023), QStringLiteral("1.0 Ko"));
        QCOMPARE(viewerSizeLabel(251187), QStringLiteral("245.3 Ko"));
        QCOMPARE(viewerSizeLabel(1'048'576), QStringLiteral("1.00 Mo"));
        QCOMPARE(viewerSizeLabel(2'527'068), QStringLiteral("2.41 Mo"));
        QCOMPARE(viewerSizeLabel(0), QStringLiteral("-"));
        QCOMPARE(viewerSizeLabel(std::nullopt), QStringLiteral("-"));
    }

    // The sender card, the details on demand, the thumbnails and a caption of several lines.
    void senderCardDetailsAndThumbnails() {
        QWidget window;
        window.resize(1000, 700);
        window.show();
        auto conversation = viewerConversation();
        conversation[0] = viewerMessage(QStringLiteral("a"), {QStringLiteral("a.png")},
                                        QStringLiteral("Voici le colis tel qu’il est arrivé ce matin au dépôt de Douala, "
                                                       "avec l’étiquette abîmée et le carton ouvert sur le côté gauche"));
        ChatGalleryViewer *viewer = ChatGalleryViewer::open(
            &window, chatGalleryLaunchFor(conversation, conversation[0], mediumOf(conversation[0], 0)), QStringLiteral("Jean Mbarga"));
        QVERIFY(viewer);
        QVERIFY(waitLoaded(*viewer, 0));
        auto *meta = viewer->findChild<QWidget *>(QStringLiteral("chat-gallery-viewer-meta"));
        QVERIFY(meta && meta->isVisible());
        const QList<QLabel *> metaTexts = meta->findChildren<QLabel *>();
        QCOMPARE(metaTexts.size(), 2);
        QCOMPARE(metaTexts[0]->text(), QStringLiteral("Jean Mbarga"));
        QVERIFY(metaTexts[1]->text().startsWith(QStringLiteral("Aujourd’hui à ")));
        // The long caption gets the height of its lines.
        auto *caption = viewer->findChild<QLabel *>(QStringLiteral("chat-gallery-viewer-caption"));
        QVERIFY(caption->height() >= caption->heightForWidth(caption->width()));
        QVERIFY(caption->height() > caption->fontMetrics().lineSpacing() * 2);
        // The details: hidden until asked for.
        QVERIFY(!viewer->infoShown());
        viewer->findChild<QPushButton *>(QStringLiteral("chat-gallery-viewer-info"))->click();
        QVERIFY(viewer->infoShown());
        const auto detail = [viewer](int row) {
            return viewer->findChild<QLabel *>(QStringLiteral("chat-gallery-viewer-detail-%1").arg(row))->text();
        };
        QCOMPARE(detail(1), QStringLiteral("Jean Mbarga"));
        QCOMPARE(detail(2), QStringLiteral("Moi"));
        QCOMPARE(detail(4), QStringLiteral("-"));
        QCOMPARE(detail(6), QStringLiteral("a.png"));
        // The size of a picture held in its address, without a request.
        QVERIFY(detail(7).endsWith(QStringLiteral(" Ko")));
        // Four pictures: four thumbnails; a tap on the third shows it; the one on show is marked.
        ChatGalleryViewerStrip *strip = viewer->strip();
        QVERIFY(strip && strip->isVisible());
        QCOMPARE(strip->count(), 4);
        QCOMPARE(strip->current(), 0);
        QTest::mouseClick(strip, Qt::LeftButton, {}, strip->tileRect(2).center());
        QCOMPARE(viewer->currentIndex(), 2);
        QCOMPARE(strip->current(), 2);
        QCOMPARE(viewer->counterText(), QStringLiteral("3 / 4"));
        QCOMPARE(detail(6), QStringLiteral("g1.png"));
        // A picture stays clear of the strip.
        QVERIFY(waitLoaded(*viewer, 3));
        QTest::keyClick(viewer, Qt::Key_Right);
        QVERIFY(viewer->imageRect().bottom() <= strip->geometry().top());
        // One picture: no strip.
        const Message single = viewerMessage(QStringLiteral("s"), {QStringLiteral("s.png")});
        ChatGalleryViewer *alone = ChatGalleryViewer::open(&window, chatGalleryLaunchFor({single}, single, mediumOf(single, 0)));
        QVERIFY(alone && !alone->strip());
        alone->close();
        viewer->close();
    }

    // A click on a customer's picture in the timeline opens the viewer naming the customer as
    // the list's host gave it, not the message's raw sender.
    void aPictureOpenedFromTheTimelineNamesThePartner() {
        QWidget window;
        window.resize(1000, 700);
        MessageList list(&window);
        list.resize(600, 600);
        const Message picture = viewerMessage(QStringLiteral("p"), {QStringLiteral("p.png")});
        MessageList::Inputs inputs;
        inputs.messages = {picture};
        inputs.partnerName = QStringLiteral("Jean Mbarga");
        list.setInputs(inputs);
        window.show();
        const QModelIndex index = list.listModel()->index(list.listModel()->rowCount() - 1);
        QVERIFY(spinUntil([&] { return list.bubbleDelegate()->hasExactHeight(index, &list); }));
        const auto layout = list.bubbleDelegate()->layoutFor(index, &list);
        QVERIFY(layout);
        const QPointF at = QPointF(list.visualRect(index).topLeft()) + QPointF(list.bubbleDelegate()->horizontalInset(), 0) +
                           layout->bodyRect().center();
        QCOMPARE(layout->hitTest(at - QPointF(list.visualRect(index).topLeft()) - QPointF(list.bubbleDelegate()->horizontalInset(), 0)).kind,
                 ChatBubbleHit::Kind::media);
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at.toPoint());
        QVERIFY(spinUntil([&] { return window.findChild<ChatGalleryViewer *>() != nullptr; }));
        auto *viewer = window.findChild<ChatGalleryViewer *>();
        QVERIFY(waitLoaded(*viewer, 0));
        const QList<QLabel *> metaTexts = viewer->findChild<QWidget *>(QStringLiteral("chat-gallery-viewer-meta"))->findChildren<QLabel *>();
        QCOMPARE(metaTexts.value(0)->text(), QStringLiteral("Jean Mbarga"));
        // Opened from an image bubble, a right click opens the message's own menu over the
        // viewer, not the viewer's save, copy and remove.
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(500, 300), viewer->mapToGlobal(QPoint(500, 300)));
        QCoreApplication::sendEvent(viewer, &click);
        QVERIFY(spinUntil([&] { return window.findChild<QWidget *>(QStringLiteral("kavelin.message.menu")) != nullptr; }, 5000));
        QVERIFY(!window.findChild<ViewerContextMenu *>());
        QWidget *menu = window.findChild<QWidget *>(QStringLiteral("kavelin.message.menu"));
        QVERIFY(menu->isVisible());
        QTest::keyClick(menu, Qt::Key_Escape);
        chatbubblestest::settle();
        viewer->close();
    }

    // A picture taken out of the viewer shifts the pages after it; the last one out closes it.
    void removalShiftsThePages() {
        QWidget window;
        window.resize(1000, 700);
        window.show();
        const auto conversation = viewerConversation();
        ChatGalleryViewer *viewer =
            ChatGalleryViewer::open(&window, chatGalleryLaunchFor(conversation, conversation[2], mediumOf(conversation[2], 1)));
        QVERIFY(viewer);
        const auto shownName = [viewer]() {
            return viewer->findChild<QLabel *>(QStringLiteral("chat-gallery-viewer-detail-6"))->text();
        };
        viewer->toggleInfo();
        QCOMPARE(viewer->currentIndex(), 2);
        QCOMPARE(shownName(), QStringLiteral("g1.png"));
        // The shown one goes: the same place now shows the one that followed, fitted.
        viewer->removeAt(2);
        QCOMPARE(viewer->count(), 3);
        QCOMPARE(viewer->currentIndex(), 2);
        QCOMPARE(shownName(), QStringLiteral("b.png"));
        QCOMPARE(viewer->strip()->count(), 3);
        QVERIFY(waitLoaded(*viewer, 2));
        QCOMPARE(viewer->zoom(), 1.0);
        // The last one goes while on it: the new last one shows.
        viewer->removeAt(2);
        QCOMPARE(viewer->currentIndex(), 1);
        QCOMPARE(shownName(), QStringLiteral("g0.png"));
        QCOMPARE(viewer->counterText(), QStringLiteral("2 / 2"));
        viewer->removeAt(7); // outside: nothing
        QCOMPARE(viewer->count(), 2);
        viewer->removeAt(0);
        QVERIFY(!viewer->strip()->isVisible());
        QSignalSpy closed(viewer, &ChatGalleryViewer::closed);
        viewer->removeAt(0);
        QCOMPARE(closed.size(), 1);
        // The conversation keeps its pictures: a new viewer shows all four.
        ChatGalleryViewer *again =
            ChatGalleryViewer::open(&window, chatGalleryLaunchFor(conversation, conversation[0], mediumOf(conversation[0], 0)));
        QCOMPARE(again->count(), 4);
        again->close();
    }

    // "Enregistrer dans la galerie" writes the picture into the pictures folder, not the
    // downloads, and says so.
    void savingGoesToThePictures() {
        QTemporaryDir folder;
        setChatMediaPicturesFolderForTests(folder.path() + QStringLiteral("/Images"));
        setChatMediaDownloadFolderForTests(folder.path() + QStringLiteral("/Téléchargements"));
        QWidget window;
        window.resize(1000, 700);
        auto *root = KavelinFeedbackRoot::install(&window);
        window.show();
        const auto conversation = viewerConversation();
        ChatGalleryViewer *viewer =
            ChatGalleryViewer::open(&window, chatGalleryLaunchFor(conversation, conversation[0], mediumOf(conversation[0], 0)));
        QVERIFY(viewer && waitLoaded(*viewer, 0));
        QSignalSpy finished(viewer, &ChatGalleryViewer::saveFinished);
        viewer->saveCurrent();
        if (finished.isEmpty()) QVERIFY(finished.wait(10000)); // a picture in the message saves at once
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), true);
        QVERIFY(!viewer->saving());
        QCOMPARE(QDir(folder.path() + QStringLiteral("/Images")).entryList(QDir::Files), QStringList{QStringLiteral("a.png")});
        QVERIFY(!QDir(folder.path() + QStringLiteral("/Téléchargements")).exists());
        QVERIFY(root->currentSnackBar());
        QCOMPARE(root->currentSnackBar()->content()->accessibleName(), QStringLiteral("Image enregistrée dans la galerie."));
        root->currentSnackBar()->dismiss();
        viewer->close();
        setChatMediaPicturesFolderForTests(std::nullopt);
        setChatMediaDownloadFolderForTests(std::nullopt);
        chatbubblestest::settle();
    }

    // The viewer's notices go through the messenger of the page it was opened from (the viewer
    // itself lies in the window's overlay, outside every page, and the window here has no root
    // messenger of its own, as the program's host window has none) and float above the viewer.
    void noticesShowAboveTheViewer() {
        QWidget window;
        window.resize(1000, 700);
        auto *layout = new QVBoxLayout(&window);
        auto *content = new QLabel(QStringLiteral("page"));
        auto *page = new KavelinFeedbackBoundary(content);
        layout->addWidget(page);
        window.show();
        chatbubblestest::settle();
        const auto conversation = viewerConversation();
        ChatGalleryViewer *viewer =
            ChatGalleryViewer::open(content, chatGalleryLaunchFor(conversation, conversation[0], mediumOf(conversation[0], 0)));
        QVERIFY(viewer && waitLoaded(*viewer, 0));
        // A copy that worked says nothing; the save's confirmation is a notice like any other.
        viewer->copyCurrent();
        QVERIFY(!page->currentSnackBar());
        viewer->notice(QStringLiteral("Image enregistrée dans la galerie."));
        QPointer<SnackBarView> bar = page->currentSnackBar();
        QVERIFY(bar);
        QVERIFY(bar->isVisible());
        // Its layer lies above the viewer's.
        const QObjectList layers = window.children();
        QWidget *barLayer = bar->parentWidget();
        QWidget *viewerLayer = viewer->parentWidget();
        QVERIFY(layers.indexOf(barLayer) > layers.indexOf(viewerLayer));
        QVERIFY(QRect(QPoint(), window.size()).intersects(QRect(barLayer->mapTo(&window, bar->pos()), bar->size())));
        bar->dismiss();
        viewer->close();
        chatbubblestest::settle();
    }

    // A right click opens the image menu in the window's overlay: save, copy and the destructive
    // "Supprimer l'image", which takes that picture out of the viewer only.
    void theImageMenuRemovesFromTheViewer() {
        QWidget window;
        window.resize(1000, 700);
        window.show();
        const auto conversation = viewerConversation();
        ChatGalleryViewer *viewer =
            ChatGalleryViewer::open(&window, chatGalleryLaunchFor(conversation, conversation[0], mediumOf(conversation[0], 0)));
        QVERIFY(viewer);
        QStringList labels;
        QList<bool> destructive;
        for (const ViewerContextMenuAction &action : viewer->imageMenuActions(0)) {
            labels << action.label;
            destructive << action.destructive;
        }
        QCOMPARE(labels, (QStringList{"Enregistrer dans la galerie", "Copier l'image", "Supprimer l'image"}));
        QCOMPARE(destructive, (QList<bool>{false, false, true}));
        QVERIFY(viewer->imageMenuActions(9).isEmpty());
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(500, 300), viewer->mapToGlobal(QPoint(500, 300)));
        QCoreApplication::sendEvent(viewer, &click);
        auto *menu = window.findChild<ViewerContextMenu *>();
        QVERIFY(menu && menu->isVisible());
        QCOMPARE(menu->actions().size(), 3);
        // Kept inside the window, at the pointer.
        QCOMPARE(menu->mapTo(&window, QPoint(0, 0)), QPoint(500, 300));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->entryRect(2).center());
        QCOMPARE(viewer->count(), 3);
        QVERIFY(!ui::OverlayHost::of(&window)->contains(menu));
        // An empty list opens no menu.
        QVERIFY(!ViewerContextMenu::open(viewer, {}, QPoint(10, 10)));
        viewer->close();
    }

    // The image menu with its destructive entry in the look's error colour.
    void rendersTheImageMenuInEveryLook_data() { rendersTheViewerInEveryLook_data(); }
    void rendersTheImageMenuInEveryLook() {
        QFETCH(int, mode);
        const auto look = KavelinThemeMode(mode);
        auto *window = new QWidget;
        const auto conversation = viewerConversation();
        const QImage shot = offscreen_render::render(window, QSize(700, 460), look, 1.0, [&](QWidget *) {
            auto *viewer = ChatGalleryViewer::open(window, chatGalleryLaunchFor(conversation, conversation[0], mediumOf(conversation[0], 0)));
            QVERIFY(viewer && waitShown(*viewer, 0));
            ViewerContextMenu::open(viewer, viewer->imageMenuActions(0), QPoint(420, 200));
            chatbubblestest::settle();
        });
        QVERIFY(shot.save(chatbubblestest::renderPath(QStringLiteral("gallery-viewer-menu-") + kavelinThemeModeName(look))));
    }

    // The palette follows the look: a dark one tints more and writes in white, a light one in
    // its text colour; pure black surfaces keep black glass.
    void paletteFollowsTheLook() {
        const ViewerChromePalette dark = ViewerChromePalette::fromTheme(kavelinTheme(KavelinThemeMode::dark));
        const ViewerChromePalette light = ViewerChromePalette::fromTheme(kavelinTheme(KavelinThemeMode::light));
        QCOMPARE(dark.overlay, QColor::fromRgbF(0, 0, 0, 0.5f));
        QVERIFY(std::abs(light.overlay.alphaF() - 0.38) < 0.005);
        QCOMPARE(dark.primaryText, QColor(Qt::white));
        QCOMPARE(light.primaryText, kavelinTheme(KavelinThemeMode::light).scheme.onSurface);
        QCOMPARE(dark.buttonFill, dark.panelFill);
        QCOMPARE(dark.destructive, kavelinTheme(KavelinThemeMode::dark).scheme.error);
        QCOMPARE(viewerGlassPanelFill(dark, 2).alphaF(), 1.0f);
        KavelinTheme black = kavelinTheme(KavelinThemeMode::dark);
        black.scheme.surface = QColor(0, 0, 0);
        const QColor fill = ViewerChromePalette::fromTheme(black).panelFill;
        QCOMPARE(QColor(fill.rgb()), QColor(0, 0, 0));
    }

    // The whole picture of a page (a 12 MP photo takes a core for a while) decodes, and the
    // backdrop, copies and thumbnails are made, on threads below the UI thread's priority, so
    // that they yield a shared core to the frames.
    void theViewersPictureWorkRunsBelowTheUiThread() {
#ifndef Q_OS_LINUX
        QSKIP("thread niceness is read on Linux only");
#else
        const int ui = getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
        for (QThreadPool *pool : {chatGalleryViewerBackground(), chatGalleryViewerWorker()}) {
            std::atomic<int> niceness{-100};
            pool->start([&niceness]() { niceness = getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid))); });
            QVERIFY(QTest::qWaitFor([&] { return niceness != -100; }));
            QVERIFY2(niceness >= std::max(10, ui), qPrintable(QStringLiteral("%1 / %2").arg(int(niceness)).arg(ui)));
        }
#endif
    }

    // The viewer's glass buttons (an icon, a spinner) paint on the UI thread alone. The raster
    // engine hands translucent shapes of more than a few rows to the global pool and waits for
    // it; with that pool taken (here by one held job) such a paint would wait until the job
    // gave up, and with it the viewer's whole frame.
    void glassButtonsPaintWithoutTheGlobalPool() {
        ViewerGlassIconButton plain(ViewerMenuIcon::download, QStringLiteral("Telecharger"));
        ViewerGlassIconButton busy(ViewerMenuIcon::download, QStringLiteral("Telecharger"));
        busy.setBusy(true);
        QVERIFY(paintsWhileTheGlobalPoolIsHeld([&] {
            for (ViewerGlassIconButton *button : {&plain, &busy}) {
                button->resize(button->sizeHint());
                QImage image(button->size(), QImage::Format_ARGB32_Premultiplied);
                image.fill(Qt::transparent);
                button->render(&image);
            }
        }));
    }

    // The viewer's glass chips, caption and panels paint on the UI thread alone: their
    // translucent rounded fills, drawn by a style sheet, were handed to the raster engine's
    // worker threads (the global pool), and their paint waited until a held job gave up.
    void theGlassPartsPaintWithoutTheGlobalPool() {
        QWidget window;
        window.resize(1000, 700);
        window.show();
        const auto conversation = viewerConversation();
        ChatGalleryViewer *viewer =
            ChatGalleryViewer::open(&window, chatGalleryLaunchFor(conversation, conversation[2], mediumOf(conversation[2], 0)));
        QVERIFY(viewer && waitShown(*viewer, 0));
        viewer->toggleInfo();
        chatbubblestest::settle();
        QList<QWidget *> parts;
        for (const char *name : {"chat-gallery-viewer-counter", "chat-gallery-viewer-zoom", "chat-gallery-viewer-caption",
                                 "chat-gallery-viewer-meta", "chat-gallery-viewer-details"})
            if (auto *part = viewer->findChild<QWidget *>(QString::fromLatin1(name))) parts << part;
        QCOMPARE(parts.size(), 5);
        QVERIFY(paintsWhileTheGlobalPoolIsHeld([&] {
            for (QWidget *part : std::as_const(parts)) {
                QImage image(part->size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
                image.fill(Qt::transparent);
                part->render(&image);
            }
        }));
    }

    void rendersTheViewerInEveryLook_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }
    // At a wide and a narrow window, with the details open.
    void rendersTheViewerInEveryLook() {
        QFETCH(int, mode);
        const auto look = KavelinThemeMode(mode);
        for (const QSize size : {QSize(1280, 800), QSize(700, 600)}) {
            auto *window = new QWidget;
            auto *behind = new QLabel(QStringLiteral("La conversation derrière le lecteur"), window);
            behind->move(40, 40);
            const auto conversation = viewerConversation();
            bool loaded = false;
            const QImage shot = offscreen_render::render(window, size, look, 1.0, [&](QWidget *) {
                auto *viewer = ChatGalleryViewer::open(window, chatGalleryLaunchFor(conversation, conversation[2], mediumOf(conversation[2], 0)));
                loaded = viewer && waitShown(*viewer, 1) && waitShown(*viewer, 3) && waitShown(*viewer, 0);
                if (viewer) viewer->toggleInfo();
                chatbubblestest::settle();
            });
            QVERIFY(loaded);
            QVERIFY(shot.save(chatbubblestest::renderPath(QStringLiteral("gallery-viewer-%1-").arg(size.width()) + kavelinThemeModeName(look))));
        }
    }
};

KAVELIN_TEST(GalleryViewerTest)
#include "gallery_viewer_test.moc"
