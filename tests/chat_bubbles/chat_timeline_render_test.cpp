/*
 * Builds invented conversations, paints them offscreen in the dark, grey and light looks, and
 * saves the pictures as PNG files to be looked at. Helpers fill in the message fields and, for
 * media, store a finished answer in the resolution cache before the list first draws, so the
 * pictures come from data URIs. Each test then hands its messages to a model, the model to a
 * scroll view, and the view to the offscreen renderer, whose callback lets layout and decoding
 * finish. No pixels are compared: the tests check that the files were saved and, where there are
 * pictures, that these were decoded.
 */
#include "support/test_registry.h"

#include "chat_bubbles_support.h"
#include "chat_models/message.h"
#include "chat_media/chat_media_resolution_cache.h"
#include "chat_media/chat_media_resolver.h"
#include "chat_media/chat_message_media_adapter.h"
#include "bubbles/chat_bubble_delegate.h"
#include "bubbles/chat_bubble_media_pixmaps.h"
#include "conversation_view_model/chat_message_list_model.h"
#include "conversation_list/chat_message_scroll_view.h"
#include "runtime/clock/clock.h"
#include "theme/kavelin_theme.h"
#include "ui/motion.h"
#include "theme/offscreen_render.h"

#include <QBuffer>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

// Gives the time a number of minutes before now, in microseconds: 5 minutes is -300,000,000. The
// cast to qint64 must come before the multiplication, since 300 minutes is 18,000,000,000 and no
// longer fits in 32 bits.
Instant timelineAt(int minutesAgo) {
    return Clock::shared().now().plusMicros(-qint64(minutesAgo) * 60 * 1000 * 1000);
}

// Puts the message in the one shared conversation, whatever convId was given, and fills the other
// four fields only when they are empty. A caller therefore names just what makes its message
// special, and the rest is a sent WhatsApp text from the customer.
Message timelineMessage(MessageFields fields) {
    fields.convId = QStringLiteral("conv-timeline");
    if (fields.channel.isEmpty()) fields.channel = QStringLiteral("whatsapp");
    if (fields.type.isEmpty()) fields.type = QStringLiteral("text");
    if (fields.status.isEmpty()) fields.status = QStringLiteral("sent");
    if (fields.sender.isEmpty()) fields.sender = QStringLiteral("customer");
    return Message(std::move(fields));
}

// Sets the sender before calling timelineMessage, so the customer default no longer applies there.
// It overwrites sender, senderRole and fromUser even when the caller filled them in.
Message agentMessage(MessageFields fields) {
    fields.sender = QStringLiteral("agent");
    fields.senderRole = QStringLiteral("assistant");
    fields.fromUser = true;
    return timelineMessage(std::move(fields));
}

// Draws a landscape and returns it as a PNG data URI, so that showing it needs neither a file nor
// a network. The gradient covers the whole image, which matters because a new QImage holds
// undefined pixels.
QString timelinePhoto() {
    QImage photo(480, 360, QImage::Format_RGB32);
    QPainter p(&photo);
    QLinearGradient sky(0, 0, 0, 360);
    sky.setColorAt(0, QColor(0x38, 0xBD, 0xF8));
    sky.setColorAt(1, QColor(0xFD, 0xE6, 0x8A));
    p.fillRect(photo.rect(), sky);
    p.setBrush(QColor(0x16, 0xA3, 0x4A));
    p.setPen(Qt::NoPen);
    // The centre lies 40 pixels below the bottom edge. With a vertical radius of 160, just the cap
    // from y = 240 down to 360 shows, as a hill.
    p.drawEllipse(QPoint(160, 400), 260, 160);
    // Ends the painter before the image is saved, so that drawing is finished and the image is no
    // longer held by it.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

// A message with one medium the resolver already answered for.
Message withReadyMedia(MessageFields fields, ChatResolvedMediaKind kind, const QString &url, const QString &name,
                       const QString &mime) {
    MessageMedia medium;
    medium.path = QStringLiteral("chat_media/") + name;
    medium.mime = mime;
    medium.name = name;
    // Replaces whatever media the caller passed, so the message has exactly this one.
    fields.media = {medium};
    // The message has to be complete before the loop, because the cache key is made from both the
    // message and its adapted medium.
    Message message = timelineMessage(fields);
    for (const auto &media : *ChatMessageMediaAdapter::resolve(message)) {
        ChatResolvedMediaFields ready = media.fields();
        // Copies the adapted fields and changes just the answer: the kind, the address to show and
        // the ready status. The identity of the medium stays as the adapter made it.
        ready.kind = kind;
        ready.resolvedUrl = url;
        ready.previewValidationStatus = ChatMediaPreviewValidationStatus::ready;
        ChatMediaResolutionCache::store(ChatMediaResolver::resolverCacheKey(message, media), ChatResolvedMedia(ready));
    }
    return message;
}

// A photo stand-in of one colour with a lighter disc, as a data URI.
QString galleryPhoto(QColor colour) {
    QImage photo(320, 320, QImage::Format_RGB32);
    photo.fill(colour);
    QPainter p(&photo);
    p.setBrush(colour.lighter(150));
    p.setPen(Qt::NoPen);
    // Centre (200, 130) and radius 80 keep the disc whole inside the 320 by 320 image: it runs
    // from 120 to 280 across and from 50 to 210 down.
    p.drawEllipse(QPoint(200, 130), 80, 80);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

// A message of `count` images the resolver already answered for.
Message withReadyGallery(MessageFields fields, int count) {
    // Five colours for up to six images: the index wraps, so the sixth image takes the first
    // colour again (5 % 5 = 0).
    static const QList<QColor> colours = {QColor(0x0E, 0xA5, 0xE9), QColor(0xF9, 0x73, 0x16), QColor(0x22, 0xC5, 0x5E),
                                          QColor(0xA8, 0x55, 0xF7), QColor(0xEF, 0x44, 0x44)};
    // The message id and the index go into both path and name, so "g6" gives "g6-0.png" to
    // "g6-5.png" and no two media of these galleries share a path.
    for (int i = 0; i < count; ++i) {
        MessageMedia medium;
        medium.path = QStringLiteral("chat_media/%1-%2.png").arg(fields.id).arg(i);
        medium.mime = QStringLiteral("image/png");
        medium.name = QStringLiteral("%1-%2.png").arg(fields.id).arg(i);
        fields.media.append(medium);
    }
    Message message = timelineMessage(fields);
    // Counts the resolved media, not the loop above, so the colour follows the order in which the
    // adapter returns them.
    int i = 0;
    for (const auto &media : *ChatMessageMediaAdapter::resolve(message)) {
        ChatResolvedMediaFields ready = media.fields();
        ready.kind = ChatResolvedMediaKind::image;
        ready.resolvedUrl = galleryPhoto(colours[i++ % colours.size()]);
        ready.previewValidationStatus = ChatMediaPreviewValidationStatus::ready;
        ChatMediaResolutionCache::store(ChatMediaResolver::resolverCacheKey(message, media), ChatResolvedMedia(ready));
    }
    return message;
}

// Lists one message for each kind of bubble, oldest first, from 300 minutes ago down to 5. New
// entries should keep that order and a unique id. Designated initialisers must follow the order in
// which MessageFields declares its members, or the code won't compile.
QList<Message> everyKindOfMessage() {
    QList<Message> list;
    list << timelineMessage({.id = QStringLiteral("sys"), .text = QStringLiteral("Conversation attribuée à Awa"),
                             .sender = QStringLiteral("system"), .timestamp = timelineAt(300)});
    list << timelineMessage({.id = QStringLiteral("in-1"),
                             .text = QStringLiteral("Bonjour, je voudrais des nouvelles de ma commande n° 4521 passée hier."),
                             .timestamp = timelineAt(240)});
    // One text with bold, italic and struck marks, a link followed directly by a full stop, a line
    // break and a bare www address. It is sent by an agent but doesn't go through agentMessage, so
    // fromUser keeps its default. It was read 30 minutes after it was sent, while its status still
    // says delivered.
    list << timelineMessage({.id = QStringLiteral("out-1"),
                          .text = QStringLiteral("*Bonjour* Awa, voici le _catalogue_ : https://exemple.fr/catalogue.\n"
                                                 "Écrivez-nous ou ~ancien lien~ www.exemple.fr"),
                             .senderName = QStringLiteral("Awa Diallo"), .sender = QStringLiteral("agent"),
                             .senderRole = QStringLiteral("assistant"), .timestamp = timelineAt(230), .readAt = timelineAt(200),
                             .status = QStringLiteral("delivered")});
    // The text is two emoji and nothing else. Both lie outside the basic plane, so the QString
    // holds four code units for two visible characters.
    list << timelineMessage({.id = QStringLiteral("emoji"), .text = QString::fromUcs4(U"\U0001F60D\U0001F389"),
                             .timestamp = timelineAt(200)});
    // The emoji sits in a JSON object inside the text itself, not in the metadata, so a bubble
    // that printed the text as it stands would show braces.
    list << timelineMessage({.id = QStringLiteral("reaction"), .text = QStringLiteral("{\"emoji\":\"👍\"}"),
                             .type = QStringLiteral("reaction"), .timestamp = timelineAt(190)});
    // The one entry of kind image here. Its pixels are real, and the test below waits for this
    // picture to be decoded.
    list << withReadyMedia({.id = QStringLiteral("photo"), .text = QStringLiteral("Voici la photo du colis"),
                            .type = QStringLiteral("image"), .timestamp = timelineAt(180)},
                           ChatResolvedMediaKind::image, timelinePhoto(), QStringLiteral("colis.png"), QStringLiteral("image/png"));
    list << withReadyMedia({.id = QStringLiteral("pdf"), .type = QStringLiteral("document"), .timestamp = timelineAt(170)},
                           ChatResolvedMediaKind::pdf, QStringLiteral("data:application/pdf;base64,JVBERi0xLjQK"),
                           QStringLiteral("devis-2026-03.pdf"), QStringLiteral("application/pdf"));
    // The name and number are only in the metadata, under contacts, as an array of people who each
    // have an array of phones. The text holds just the word "contact".
    list << timelineMessage({.id = QStringLiteral("contact"), .text = QStringLiteral("contact"),
                             .type = QStringLiteral("contacts"),
                             .metadata = Json{{"contacts", Json::array({Json{{"name", Json{{"formatted_name", "Moussa Traoré"}}},
                                                                           {"phones", Json::array({Json{{"phone", "+237 6 99 00 11 22"}, {"type", "CELL"}}})}}})}},
                             .timestamp = timelineAt(160)});
    // The text is a notice that the type is unsupported, while the coordinates and the place name
    // are in the metadata.
    list << timelineMessage({.id = QStringLiteral("where"), .text = QStringLiteral("unsupported whatsapp message type: location"),
                             .type = QStringLiteral("location"),
                             .metadata = Json{{"location", Json{{"latitude", 4.0511}, {"longitude", 9.7679}, {"name", "Marché central"}}}},
                             .timestamp = timelineAt(150)});
    list << withReadyMedia({.id = QStringLiteral("voice"), .type = QStringLiteral("audio"), .timestamp = timelineAt(140)},
                           ChatResolvedMediaKind::audio, QStringLiteral("data:audio/ogg;base64,T2dnUw=="),
                           QStringLiteral("note-vocale.ogg"), QStringLiteral("audio/ogg"));
    list << withReadyMedia({.id = QStringLiteral("video"), .text = QStringLiteral("La vidéo du déballage"),
                            .type = QStringLiteral("video"), .timestamp = timelineAt(130)},
                           ChatResolvedMediaKind::video, QStringLiteral("data:video/mp4;base64,AAAAIGZ0eXA="),
                           QStringLiteral("deballage.mp4"), QStringLiteral("video/mp4"));
    list << withReadyMedia({.id = QStringLiteral("file"), .type = QStringLiteral("document"), .timestamp = timelineAt(120)},
                           ChatResolvedMediaKind::file, QStringLiteral("data:application/zip;base64,UEsDBA=="),
                           QStringLiteral("factures-mars.zip"), QStringLiteral("application/zip"));
    // Differs from a plain agent reply by its metadata alone: origin, automation kind and schema
    // version are given together.
    list << agentMessage({.id = QStringLiteral("support-ai"),
                          .text = QStringLiteral("Votre colis arrive demain entre 9 h et 12 h."),
                          .metadata = Json{{"message_origin", "support_ai"}, {"automation_kind", "support_ai_reply"},
                                           {"support_ai_schema_version", 1}},
                          .timestamp = timelineAt(60), .status = QStringLiteral("delivered")});
    // The error is a code and an identifier joined by a colon, and the label beside it carries the
    // readable name and time. It is marked as an outbox message, not as a delivered one.
    list << agentMessage({.id = QStringLiteral("failed"), .text = QStringLiteral("Votre commande est prête."),
                          .timestamp = timelineAt(20), .status = QStringLiteral("failed"),
                          .lastError = QStringLiteral("OLDER_PENDING_CONVERSATION_FIRST:7f1c2a9e-4b3d-4e8f-9a61-2c5d8e7f0a1b"),
                          .lastErrorLabel = QStringLiteral("Awa (hier 09:05)"), .isOutbox = true});
    // The newest message and still queued, so the end of the list shows a reply that has not left
    // yet.
    list << agentMessage({.id = QStringLiteral("out-2"), .text = QStringLiteral("Merci, à bientôt !"),
                          .timestamp = timelineAt(5), .status = QStringLiteral("queued")});
    return list;
}

} // namespace

// The three tests share one set of rows, one for each look. The look's name goes into the file
// name, so the looks don't overwrite one another: the first test writes two files per look and the
// others one, twelve in all.
class ChatTimelineRenderTest : public QObject {
    Q_OBJECT
private slots:
    // The look travels as an int and is cast back in the test, which spares the enum from being
    // declared as a metatype for the data table.
    void rendersEveryKindOfMessageInEveryLook_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }
    void rendersEveryKindOfMessageInEveryLook() {
        QFETCH(int, mode);
        motion::setInstant(true);
        const auto look = KavelinThemeMode(mode);
        auto *view = new ChatMessageScrollView;
        // The model is a child of the view and is deleted with it. Neither is used after render
        // returns: what the checks need is copied into locals inside the callback.
        auto *model = new ChatMessageListModel(view);
        model->setMessages(everyKindOfMessage());
        view->bubbleDelegate()->setHorizontalInset(16);
        // Set before the model is attached, so the first layout already uses these inputs.
        // openConversation does nothing when called, but it isn't empty, so code that tests for a
        // handler finds one.
        view->bubbleDelegate()->setInputsFor([](const Message &) {
            ChatBubbleInputs in;
            in.conversationKind = QStringLiteral("support");
            in.inlineFooterColors = true;
            in.openConversation = [](const QString &) {};
            return in;
        });
        view->setMessageModel(model);
        // Starts listening before anything is drawn. A decode that ends during the first settle is
        // then already counted, and the wait of up to five seconds is skipped instead of waiting
        // for a signal that has passed.
        QSignalSpy pictures(view->bubbleDelegate(), &ChatBubbleDelegate::mediaChanged);
        bool pictureShown = false;
        QImage latest;
        const QImage shot = offscreen_render::render(view, QSize(820, 2300), look, 1.0, [&](QWidget *) {
            chatbubblestest::settle();
            // repaint draws at once instead of queueing a paint, so the delegate has met the photo
            // before the wait begins.
            view->viewport()->repaint();
            if (pictures.isEmpty()) pictures.wait(5000); // the decode comes back as an event
            pictureShown = view->bubbleDelegate()->pixmaps()->size() > 0 && !pictures.isEmpty();
            // Grabs the newest end while the list is scrolled there, then goes back to the top
            // before the callback ends, so the two saved files show the two ends of the
            // conversation.
            view->scrollToLatest();
            chatbubblestest::settle();
            latest = view->grab().toImage();
            view->scrollToTop();
            chatbubblestest::settle();
        });
        QVERIFY(pictureShown);
        QVERIFY(shot.save(chatbubblestest::renderPath(QStringLiteral("timeline-") + kavelinThemeModeName(look))));
        QVERIFY(latest.save(chatbubblestest::renderPath(QStringLiteral("timeline-latest-") + kavelinThemeModeName(look))));
    }

    // Galleries of two, three, four and six images: the mosaic, "+2" on the last tile.
    void rendersGalleriesInEveryLook_data() { rendersEveryKindOfMessageInEveryLook_data(); }
    void rendersGalleriesInEveryLook() {
        QFETCH(int, mode);
        motion::setInstant(true);
        const auto look = KavelinThemeMode(mode);
        auto *view = new ChatMessageScrollView;
        auto *model = new ChatMessageListModel(view);
        // The galleries of three and six have a caption and the others have none, so the mosaic is
        // drawn both with and without text.
        model->setMessages({withReadyGallery({.id = QStringLiteral("g2"), .type = QStringLiteral("image"), .timestamp = timelineAt(40)}, 2),
                            withReadyGallery({.id = QStringLiteral("g3"), .text = QStringLiteral("Les trois modèles"),
                                              .type = QStringLiteral("image"), .timestamp = timelineAt(30)}, 3),
                            withReadyGallery({.id = QStringLiteral("g4"), .type = QStringLiteral("image"), .timestamp = timelineAt(20)}, 4),
                            withReadyGallery({.id = QStringLiteral("g6"), .text = QStringLiteral("Toute la collection"),
                                              .type = QStringLiteral("image"), .timestamp = timelineAt(10)}, 6)});
        view->bubbleDelegate()->setHorizontalInset(16);
        view->setMessageModel(model);
        // The loop below waits at most 40 times 500 ms, about 20 seconds, and stops as soon as
        // enough pictures are there. Running out of time isn't an error by itself: the count
        // compared after the render then falls short.
        QSignalSpy pictures(view->bubbleDelegate(), &ChatBubbleDelegate::mediaChanged);
        // Thirteen, not the fifteen images in the messages. The galleries reuse the same colours
        // and thus the same data URIs, so the count is expected per medium and not per distinct
        // picture.
        const int tiles = 2 + 3 + 4 + 4; // the six-image gallery draws four
        int decoded = 0;
        const QImage shot = offscreen_render::render(view, QSize(620, 1500), look, 1.0, [&](QWidget *) {
            chatbubblestest::settle();
            view->viewport()->repaint();
            // Every tile's picture decoded (each comes back as an event).
            for (int i = 0; i < 40 && view->bubbleDelegate()->pixmaps()->size() < tiles; ++i) pictures.wait(500);
            view->scrollToTop();
            chatbubblestest::settle();
            view->viewport()->repaint();
            chatbubblestest::settle();
            // Counted after one more paint at the top. The comparison is exact, so it also fails
            // if the two undrawn images of the last gallery were decoded, which would give 15.
            decoded = view->bubbleDelegate()->pixmaps()->size();
        });
        QCOMPARE(decoded, tiles);
        QVERIFY(shot.save(chatbubblestest::renderPath(QStringLiteral("timeline-galleries-") + kavelinThemeModeName(look))));
    }

    // Short replies at 700 px: a colleague's "OK" with its whole author line, a failed "Ok" whose
    // failure box stays inside its bubble.
    void rendersShortRepliesInEveryLook_data() { rendersEveryKindOfMessageInEveryLook_data(); }
    void rendersShortRepliesInEveryLook() {
        QFETCH(int, mode);
        motion::setInstant(true);
        const auto look = KavelinThemeMode(mode);
        auto *view = new ChatMessageScrollView;
        auto *model = new ChatMessageListModel(view);
        // The colleague's message is made with timelineMessage and the failed one with
        // agentMessage, so only the latter sets fromUser. This failure has no lastErrorLabel,
        // unlike the one in the long timeline, so its box has to do with the error alone.
        model->setMessages(
            {timelineMessage({.id = QStringLiteral("short-in"), .text = QStringLiteral("Merci"), .timestamp = timelineAt(30)}),
             timelineMessage({.id = QStringLiteral("short-colleague"), .text = QStringLiteral("OK"),
                              .senderName = QStringLiteral("Agent Local"), .sender = QStringLiteral("agent"),
                              .senderRole = QStringLiteral("assistant"), .timestamp = timelineAt(20)}),
             agentMessage({.id = QStringLiteral("short-failed"), .text = QStringLiteral("Ok"), .timestamp = timelineAt(10),
                           .status = QStringLiteral("failed"),
                           .lastError = QStringLiteral("OLDER_PENDING_CONVERSATION_FIRST:7f1c2a9e-4b3d-4e8f-9a61-2c5d8e7f0a1b"),
                           .isOutbox = true})});
        view->bubbleDelegate()->setHorizontalInset(16);
        view->bubbleDelegate()->setInputsFor([](const Message &) {
            ChatBubbleInputs in;
            in.conversationKind = QStringLiteral("support");
            in.inlineFooterColors = true;
            in.openConversation = [](const QString &) {};
            return in;
        });
        view->setMessageModel(model);
        // There is no picture to wait for here: settling the layout and going to the top is
        // enough.
        const QImage shot = offscreen_render::render(view, QSize(700, 360), look, 1.0, [&](QWidget *) {
            chatbubblestest::settle();
            view->scrollToTop();
            chatbubblestest::settle();
        });
        QVERIFY(shot.save(chatbubblestest::renderPath(QStringLiteral("timeline-short-replies-") + kavelinThemeModeName(look))));
    }
};

KAVELIN_TEST(ChatTimelineRenderTest)
#include "chat_timeline_render_test.moc"
