/*
 * Checks the gallery bubble from its status rule up to real clicks in a list. The first tests call
 * the status and label functions directly. The others seed the resolution cache with failed
 * answers or build media without a link, put the message in a scroll view, and read the result
 * through the accessibility tree, the pixmap states and the snack bar. The failure must be in the
 * cache before the model gets the message, because the first paint is meant to find it there. The
 * last test saves the unavailable card in the three looks.
 */
#include "support/test_registry.h"

#include "chat_bubbles_support.h"
#include "feedback/kavelin_feedback_root.h"
#include "feedback/snack_bar_view.h"
#include "chat_models/message.h"
#include "chat_media/chat_media_resolution_cache.h"
#include "chat_media/chat_media_resolver.h"
#include "chat_media/chat_message_media_adapter.h"
#include "bubbles/bubble_gallery.h"
#include "bubbles/chat_bubble_delegate.h"
#include "bubbles/chat_bubble_media_pixmaps.h"
#include "gallery/chat_gallery_viewer.h"
#include "conversation_list/accessible_row_list.h"
#include "conversation_list/chat_message_scroll_view.h"
#include "conversation_view_model/chat_message_list_model.h"
#include "runtime/clock/clock.h"
#include "theme/kavelin_theme.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"

#include <QAccessible>
#include <QBuffer>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::ui;
using State = BubbleMediaRuntimeState;

namespace {

// Returns a plain 96 by 96 picture as a PNG data URI. Used as the path of a medium, it lets a
// second attempt succeed with no file or network.
QString tinyPicture(QColor colour) {
    QImage photo(96, 96, QImage::Format_RGB32);
    photo.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

// A gallery of pictures carried in the message itself, whose earlier resolution the resolver
// remembers as failed: drawn, nothing can be shown until the user asks again.
Message failedGallery(const QString &id, int count) {
    MessageFields fields;
    fields.id = id;
    fields.convId = QStringLiteral("conv-gallery");
    fields.channel = QStringLiteral("whatsapp");
    fields.type = QStringLiteral("image");
    fields.sender = QStringLiteral("customer");
    fields.status = QStringLiteral("read");
    fields.timestamp = Clock::shared().now();
    // The hue is i times 90, so four images take 0, 90, 180 and 270. A fifth would ask for 360,
    // which is outside QColor's range, so count should stay at 4 or below.
    for (int i = 0; i < count; ++i) {
        MessageMedia medium;
        medium.path = tinyPicture(QColor::fromHsv(i * 90, 160, 220));
        medium.mime = QStringLiteral("image/png");
        medium.name = QStringLiteral("%1-%2.png").arg(id).arg(i);
        fields.media.append(medium);
    }
    Message message(std::move(fields));
    for (const auto &media : *ChatMessageMediaAdapter::resolve(message)) {
        // Only the remembered answer is failed: the address is cleared and the status set, while
        // the medium in the message keeps its usable path. That is what makes a later retry able
        // to work.
        ChatResolvedMediaFields failed = media.fields();
        failed.kind = ChatResolvedMediaKind::image;
        failed.resolvedUrl.clear();
        failed.previewValidationStatus = ChatMediaPreviewValidationStatus::failed;
        ChatMediaResolutionCache::store(ChatMediaResolver::resolverCacheKey(message, media), ChatResolvedMedia(failed));
    }
    return message;
}

// Writes each accessible child as description, equals sign, name, in child order. A part without a
// description starts with the sign, as in "=Charger".
QStringList partsOf(QAccessibleInterface *row) {
    QStringList out;
    for (int i = 0; i < row->childCount(); ++i)
        out << row->child(i)->text(QAccessible::Description) + QLatin1Char('=') + row->child(i)->text(QAccessible::Name);
    return out;
}

// Finds the first child with exactly this name, or returns null when there is none, so callers
// check the result before using it.
QAccessibleInterface *partNamed(QAccessibleInterface *row, const QString &name) {
    for (int i = 0; i < row->childCount(); ++i)
        if (row->child(i)->text(QAccessible::Name) == name) return row->child(i);
    return nullptr;
}

// The probe identifiers without their number, which depends on the order probes were made.
QStringList withoutProbeNumbers(QStringList parts) {
    // Turns "|probe=12|" into "|probe=N|" in its own copy of the list, so the caller's strings
    // keep their numbers. The pattern is static and built once.
    static const QRegularExpression number(QStringLiteral("\\|probe=\\d+"));
    for (QString &part : parts) part.replace(number, QStringLiteral("|probe=N"));
    return parts;
}

} // namespace

// The gallery bubble's faces: its notice card with "Charger" when none of its images can be
// drawn, what it and each tile read aloud, and the notice of a tile with nothing to open.
class GalleryBubbleTest final : public QObject {
    Q_OBJECT
private slots:
    // The rows fix the order of the rules. Failed images are set aside first; if none remain the
    // gallery is unavailable, even during an upload. Otherwise an upload keeps it loading, and
    // without one it is ready once the remaining images are drawn and there are at least two.
    void statusFromTheImagesStates_data() {
        QTest::addColumn<QList<State>>("images");
        QTest::addColumn<bool>("uploading");
        QTest::addColumn<bool>("unavailable");
        QTest::addColumn<QString>("label");
        using L = QList<State>;
        QTest::newRow("nothing yet") << L{State::loading, State::loading} << false << false << "Galerie media en chargement";
        QTest::newRow("one drawn of two") << L{State::ready, State::loading} << false << false << "Galerie media en chargement";
        QTest::newRow("two drawn") << L{State::ready, State::ready} << false << false << "Galerie media prete 2 elements";
        QTest::newRow("uploading") << L{State::ready, State::ready} << true << false << "Galerie media en chargement";
        // A failed image leaves the gallery: the two others make it ready.
        QTest::newRow("one of three failed")
            << L{State::ready, State::fallback, State::ready} << false << false << "Galerie media prete 2 elements";
        // Of two images one failed, which leaves a single drawn one. That is short of the two a
        // ready gallery needs, yet not all have failed, so the label stays on loading.
        QTest::newRow("one left drawable") << L{State::ready, State::fallback} << false << false << "Galerie media en chargement";
        QTest::newRow("none drawable") << L{State::fallback, State::fallback} << false << true << "Galerie media indisponible";
        // Six images, the four shown failed: the card (the two others are not tried).
        QTest::newRow("four shown of six failed")
            << L{State::fallback, State::fallback, State::fallback, State::fallback} << false << true << "Galerie media indisponible";
        QTest::newRow("none drawable, uploading") << L{State::fallback, State::fallback} << true << true
                                                  << "Galerie media indisponible";
    }
    void statusFromTheImagesStates() {
        QFETCH(QList<State>, images);
        QFETCH(bool, uploading);
        QFETCH(bool, unavailable);
        QFETCH(QString, label);
        const BubbleGalleryStatus status = bubbleGalleryStatus(images, int(images.size()), uploading);
        QCOMPARE(status.unavailable, unavailable);
        QCOMPARE(status.label, label);
        // The expected state has no column of its own. It is worked out from the others:
        // unavailable means fallback, a label with "prete" means ready, and anything else means
        // loading.
        QCOMPARE(status.state, unavailable ? State::fallback : label.contains(QLatin1String("prete")) ? State::ready : State::loading);
    }

    // The first number is the position counted from 1, the second the total. The words also tell
    // what a press does: open when ready, try again when failed, and no action while loading.
    void tileLabels() {
        QCOMPARE(bubbleGalleryTileLabel(2, 5, State::ready), QStringLiteral("Ouvrir l'image 2 sur 5, prete"));
        QCOMPARE(bubbleGalleryTileLabel(4, 5, State::fallback), QStringLiteral("Image 4 sur 5 indisponible, reessayer"));
        QCOMPARE(bubbleGalleryTileLabel(1, 2, State::loading), QStringLiteral("Image 1 sur 2 en chargement"));
    }

    // None of the images can be drawn: the card, read as unavailable with its "Charger" button;
    // a click on "Charger" resolves them anew past the remembered failure, and the tiles show.
    void chargerLoadsAGalleryThatFailed() {
        motion::setInstant(true);
        ChatMessageScrollView view;
        ChatMessageListModel model;
        view.resize(420, 480);
        view.setMessageModel(&model);
        view.show();
        // Stores the failures before the model receives the message, so the first paint finds them
        // instead of starting from nothing.
        const Message gallery = failedGallery(QStringLiteral("g-failed"), 2);
        model.setMessages({gallery});
        // Settling lays out the row, the repaint makes the delegate ask for its images, and the
        // second settle delivers what that paint queued.
        chatbubblestest::settle();
        view.viewport()->repaint();
        chatbubblestest::settle();
        ChatBubbleMediaPixmaps *pixmaps = view.bubbleDelegate()->pixmaps();
        const auto images = *ChatMessageMediaAdapter::resolve(gallery);
        // Confirms the starting point: without a failed state here, the later change to ready
        // would prove nothing.
        QCOMPARE(pixmaps->stateOf(gallery, images[0]), ChatBubbleMediaPixmaps::State::fallback);

        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(&view);
        QVERIFY(list && list->childCount() == 1);
        QCOMPARE(withoutProbeNumbers(partsOf(list->child(0))),
                 QStringList({QStringLiteral("kavelin_media_gallery_probe_v1|probe=N|state=fallback=Galerie media indisponible"),
                              QStringLiteral("=Charger")}));
        QAccessibleInterface *load = partNamed(list->child(0), QStringLiteral("Charger"));
        QVERIFY(load);
        QCOMPARE(load->role(), QAccessible::Button);
        // A click beside the button on the card does nothing.
        const QRect button = load->rect();
        // Accessible rectangles are in screen coordinates while the click needs viewport ones,
        // hence the mapping. The point 60 pixels higher is used first, to show that the card
        // itself doesn't react.
        const QPoint onButton = view.viewport()->mapFromGlobal(button.center());
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, onButton + QPoint(0, -60));
        QCOMPARE(pixmaps->stateOf(gallery, images[0]), ChatBubbleMediaPixmaps::State::fallback);

        // Created before the click, since the signal is expected during it: the count is read
        // straight afterwards, with no wait in between.
        QSignalSpy changed(pixmaps, &ChatBubbleMediaPixmaps::changed);
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, onButton);
        QVERIFY(changed.count() >= 1); // the row draws again at once
        const auto bothReady = [&]() {
            return pixmaps->stateOf(gallery, images[0]) == ChatBubbleMediaPixmaps::State::ready &&
                   pixmaps->stateOf(gallery, images[1]) == ChatBubbleMediaPixmaps::State::ready;
        };
        // Repaints on every round, so that the view goes on asking for its images, and looks again
        // before waiting, so a state reached by that paint costs no delay. After 40 rounds of 500
        // ms the check below fails.
        for (int i = 0; i < 40 && !bothReady(); ++i) {
            view.viewport()->repaint();
            if (!bothReady()) changed.wait(500);
        }
        QVERIFY(bothReady());
        chatbubblestest::settle();
        // The same row now has three parts, the gallery and its two tiles, and the "Charger"
        // button is gone.
        QCOMPARE(withoutProbeNumbers(partsOf(list->child(0))),
                 QStringList({QStringLiteral("kavelin_media_gallery_probe_v1|probe=N|state=ready=Galerie media prete 2 elements"),
                              QStringLiteral("kavelin_media_gallery_tile_probe_v1|probe=N|state=ready=Ouvrir l'image 1 sur 2, prete"),
                              QStringLiteral("kavelin_media_gallery_tile_probe_v1|probe=N|state=ready=Ouvrir l'image 2 sur 2, prete")}));
        // Each probe keeps its number from one reading to the next.
        QCOMPARE(partsOf(list->child(0)), partsOf(list->child(0)));
    }

    // A tile whose image the conversation cannot list and that has no link of its own: the
    // notice instead of a viewer; an image bubble in the same case opens nothing and says nothing.
    void aTileWithNothingToOpenSaysSo() {
        motion::setInstant(true);
        QWidget window;
        window.resize(500, 500);
        auto *root = KavelinFeedbackRoot::install(&window);
        auto *view = new ChatMessageScrollView(&window);
        ChatMessageListModel model;
        view->resize(480, 480);
        view->setMessageModel(&model);
        window.show();
        MessageFields fields;
        fields.id = QStringLiteral("g-links");
        fields.convId = QStringLiteral("conv-gallery");
        fields.type = QStringLiteral("text");
        fields.text = QStringLiteral("Sans image");
        fields.timestamp = Clock::shared().now();
        // The message has no media at all, so a search through the conversation can't find the
        // image that is about to be activated.
        const Message message(fields);
        model.setMessages({message});
        chatbubblestest::settle();
        // resolvedUrl is left unset, so the image has a name and an id but nothing to open. The
        // check below makes sure that no viewer item can be built from it.
        ChatResolvedMediaFields bare;
        bare.id = QStringLiteral("m0");
        bare.kind = ChatResolvedMediaKind::image;
        bare.fileName = QStringLiteral("photo.png");
        const ChatResolvedMedia linkless(bare);
        QVERIFY(chatGalleryLaunchFor({message}, message, linkless).items.isEmpty());

        BubbleMediaPlanItem image;
        image.kind = BubbleMediaPlanItem::Kind::image;
        image.media = linkless;
        // Takes the last row, so the message is still the one picked if the model puts another row
        // ahead of it.
        const QModelIndex row = model.index(model.rowCount() - 1);
        // Emits the delegate's signal directly, as a press on the bubble would. The silent case
        // must come first: once a notice is up, the check that there is none could no longer pass.
        emit view->bubbleDelegate()->mediaActivated(row, image);
        QVERIFY(!root->currentSnackBar());
        BubbleMediaPlanItem tile = image;
        // A filled gallery list is the one thing that sets the tile apart from the single image,
        // and it alone decides whether the notice appears.
        tile.gallery = {linkless, linkless};
        emit view->bubbleDelegate()->mediaActivated(row, tile);
        QVERIFY(root->currentSnackBar());
        QCOMPARE(root->currentSnackBar()->content()->accessibleName(), QStringLiteral("Aucune image ouvrable dans cette galerie."));
        // Checked after both activations, so it covers the single image as well as the tile.
        QVERIFY(!window.findChild<ChatGalleryViewer *>());
        root->currentSnackBar()->dismiss();
        chatbubblestest::settle();
    }

    void rendersTheUnavailableCardInEveryLook_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }
    void rendersTheUnavailableCardInEveryLook() {
        QFETCH(int, mode);
        motion::setInstant(true);
        auto *view = new ChatMessageScrollView;
        auto *model = new ChatMessageListModel(view);
        // Runs for each look, so the failures are stored afresh each time and don't depend on what
        // an earlier test left in the cache. The two ids keep the cards apart as separate
        // messages.
        model->setMessages({failedGallery(QStringLiteral("g-card-2"), 2), failedGallery(QStringLiteral("g-card-3"), 3)});
        view->bubbleDelegate()->setHorizontalInset(16);
        view->setMessageModel(model);
        // Unlike the timeline renders, this one waits for no decode, because failed images bring
        // no picture. The second repaint draws whatever the first one changed once its events have
        // run.
        const QImage shot = offscreen_render::render(view, QSize(520, 640), KavelinThemeMode(mode), 1.0, [&](QWidget *) {
            chatbubblestest::settle();
            view->viewport()->repaint();
            chatbubblestest::settle();
            view->viewport()->repaint();
        });
        QVERIFY(shot.save(chatbubblestest::renderPath(QStringLiteral("gallery-unavailable-") +
                                                      kavelinThemeModeName(KavelinThemeMode(mode)))));
    }
};

KAVELIN_TEST(GalleryBubbleTest)
#include "gallery_bubble_test.moc"
