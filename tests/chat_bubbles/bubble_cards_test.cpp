/*
 * Checks the video, shared contact, location and ad cards of the chat timeline at three depths.
 * Most slots call the card functions directly: they ask for the parts or height at a given width,
 * then feed points from those parts back into the hit test. Contact and ad presses run against an
 * in-memory launcher and clipboard, registered in the plugin context before the press so the test
 * can read what arrived. One slot builds whole message bodies from JSON metadata to check block
 * order and hit testing, and the last renders a timeline in three themes to image files.
 */
#include "support/test_registry.h"

#include "composition_root/module_context.h"
#include "chat_bubbles_support.h"
#include "chat_models/message.h"
#include "chat_media/chat_message_media_adapter.h"
#include "bubbles/bubble_body.h"
#include "bubbles/bubble_info_cards.h"
#include "bubbles/bubble_media_router.h"
#include "bubbles/chat_bubble_delegate.h"
#include "conversation_list/chat_message_scroll_view.h"
#include "conversation_view_model/chat_message_list_model.h"
#include "plugin_api/clipboard_text.h"
#include "plugin_api/url_launcher.h"
#include "runtime/clock/clock.h"
#include "theme/kavelin_theme.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"

#include <QBuffer>
#include <QPainter>
#include <QTest>

using namespace kavelin::app;
using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

// Keeps the addresses in the order they were requested instead of opening a browser, so a test can
// check both the count and the exact address.
class CardsLauncher final : public UrlLauncher {
public:
    QList<QUrl> opened;
    // What open() reports back to its caller; the address is recorded whichever value this holds.
    bool answer = true;
    bool open(const QUrl &url) override {
        opened.append(url);
        return answer;
    }
};

// Holds the copied text in memory, so the tests neither read nor overwrite the desktop clipboard.
class CardsClipboard final : public ClipboardText {
public:
    QString value;
    QString text() const override { return value; }
    void setText(const QString &text) override { value = text; }
};

// Only an empty id, an empty type and a default timestamp are filled in. Conversation, channel,
// status and sender are overwritten whatever the caller passed, so a test can't vary them through
// this helper.
Message cardMessage(MessageFields fields) {
    if (fields.id.isEmpty()) fields.id = QStringLiteral("card-1");
    fields.convId = QStringLiteral("conv-cards");
    fields.channel = QStringLiteral("whatsapp");
    if (fields.type.isEmpty()) fields.type = QStringLiteral("text");
    fields.status = QStringLiteral("read");
    fields.sender = QStringLiteral("customer");
    // A default-constructed instant counts as unset and becomes one hour ago: 3,600,000,000
    // microseconds are 3,600 seconds.
    if (fields.timestamp == Instant()) fields.timestamp = Clock::shared().now().plusMicros(-3'600'000'000LL);
    return Message(std::move(fields));
}


// The three numbers cover different cases: a local one with a label but no chat id, an
// international one with a chat id, and "poste 12", which is text with an extension. The tests
// refer to them by index 0, 1 and 2, so their order matters. first() needs the parse to give at
// least one contact.
ChatSharedContact threePhones() {
    // Only the second has a WhatsApp number.
    return ChatSharedContact::parse(
               Json{{"contacts", Json::array({Json{{"name", Json{{"formatted_name", "Aïcha Bello"}}},
                                                   {"phones", Json::array({Json{{"phone", "2 33 42 10 10"}, {"type", "Bureau"}},
                                                                      Json{{"phone", "+237 6 77 12 34 56"}, {"wa_id", "237677123456"}},
                                                                      Json{{"phone", "poste 12"}}})}}})}})
        .first();
}

// A missing thumbnail and a blank one are different inputs here, which is why the parameter is
// optional. Storage path and normalized path hold the same value.
ChatResolvedMedia videoMedium(std::optional<QString> thumbnail, QString bucket = QStringLiteral("chat-media")) {
    ChatResolvedMediaFields f;
    f.id = QStringLiteral("video-1");
    f.kind = ChatResolvedMediaKind::video;
    f.mimeType = QStringLiteral("video/mp4");
    f.storageBucket = bucket;
    f.storagePath = QStringLiteral("ws/conv/video-11/clip.mp4");
    f.normalizedPath = *f.storagePath;
    f.thumbnailUrl = std::move(thumbnail);
    return ChatResolvedMedia(f);
}

// Draws eight vertical bands 40 pixels wide, which exactly fill the 320 pixel width, with hues 45
// degrees apart from 0 to 315. The result is a data address, so the poster travels inside the
// message and needs neither a file nor the network.
QString posterPng() {
    QImage poster(320, 180, QImage::Format_RGB32);
    QPainter p(&poster);
    for (int i = 0; i < 8; ++i) p.fillRect(QRect(i * 40, 0, 40, 180), QColor::fromHsv(i * 45, 160, 220));
    // The painter has to let go of the image before it is saved below, so that the drawing is
    // finished.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    poster.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

} // namespace

// Videos, shared contacts, locations and ad referrals in the painted timeline.
class BubbleCardsTest final : public QObject {
    Q_OBJECT
private slots:
    void videosGetTheirPosterBlock() {
        const auto plan = planSingleBubbleMedia(videoMedium(std::nullopt));
        QCOMPARE(plan.kind, BubbleMediaPlanItem::Kind::video);
        // An unknown kind with a video type is a video too.
        ChatResolvedMediaFields unknown = videoMedium(std::nullopt).fields();
        // Only the kind changes; the video/mp4 type stays and is what still leads to a video
        // block.
        unknown.kind = ChatResolvedMediaKind::unknown;
        QCOMPARE(planSingleBubbleMedia(ChatResolvedMedia(unknown)).kind, BubbleMediaPlanItem::Kind::video);
        // 16:9 between 220 and 360 wide; a narrower bubble narrows it, never below 110 high.
        QCOMPARE(bubbleVideoBlockSize(600), QSizeF(360, 203));
        // 300 × 9 / 16 is 168.75, rounded to 169. In the same way the 360 wide maximum gives
        // 202.5, rounded to 203.
        QCOMPARE(bubbleVideoBlockSize(300), QSizeF(300, 169));
        // 160 × 9 / 16 would be 90, so the height is raised to the 110 minimum and the block is no
        // longer 16:9.
        QCOMPARE(bubbleVideoBlockSize(160), QSizeF(160, 110));
    }

    // A blank thumbnail counts as none: three spaces give no poster, just like a missing value.
    void thePosterIsTheThumbnailUnderTheMediaRules() {
        QVERIFY(!bubbleVideoPoster(videoMedium(std::nullopt)));
        QVERIFY(!bubbleVideoPoster(videoMedium(QStringLiteral("   "))));
        // A path of the video's bucket.
        const auto stored = bubbleVideoPoster(videoMedium(QStringLiteral("ws/conv/video-11/poster.png")));
        // A failed QVERIFY leaves the slot, so the lines below don't dereference an empty result.
        QVERIFY(stored);
        QCOMPARE(stored->kind(), ChatResolvedMediaKind::image);
        QCOMPARE(stored->effectiveStorageBucket().value_or(QString()), QStringLiteral("chat-media"));
        QCOMPARE(stored->effectiveStoragePath().value_or(QString()), QStringLiteral("ws/conv/video-11/poster.png"));
        // The poster has its own image type and doesn't inherit video/mp4 from the video it
        // belongs to.
        QCOMPARE(stored->mimeType(), QStringLiteral("image/png"));
        // An address stays an address: the resolver decides whether it may be fetched.
        const auto direct = bubbleVideoPoster(videoMedium(QStringLiteral("https://cdn.example.com/p.jpg")));
        QVERIFY(direct && direct->isDirect() && !direct->storagePath());
        QVERIFY(direct->resolvedUrl().isEmpty());
    }

    // The parts and the hit test are given the same contact, width and masked flag. The pressed
    // points are taken from the parts, so a different width in one of the two calls would move the
    // controls away from those points.
    void contactCardPartsAndPresses() {
        const ChatSharedContact contact = threePhones();
        const auto parts = bubbleContactCardParts(contact, 320, false);
        QCOMPARE(parts.phoneRows.size(), 3);
        QVERIFY(parts.write && parts.share);
        using Kind = BubbleContactPress::Kind;
        // Only the second row opens a chat; every copy control copies.
        QCOMPARE(bubbleContactPressAt(contact, 320, false, parts.phoneRows[0].center() - QPointF(40, 0)).kind, Kind::none);
        // A point 4 pixels inside the row's top left corner hits the row itself and not its copy
        // control.
        const auto second = bubbleContactPressAt(contact, 320, false, parts.phoneRows[1].topLeft() + QPointF(4, 4));
        QCOMPARE(second.kind, Kind::openChat);
        QCOMPARE(second.phone, 1);
        // Row 0 has no chat, yet its copy control still answers and names its own row.
        const auto copy = bubbleContactPressAt(contact, 320, false, parts.copyButtons[0].center());
        QCOMPARE(copy.kind, Kind::copy);
        QCOMPARE(copy.phone, 0);
        QCOMPARE(bubbleContactPressAt(contact, 320, false, parts.write->center()).kind, Kind::write);
        QCOMPARE(bubbleContactPressAt(contact, 320, false, parts.share->center()).kind, Kind::share);
        // Masked: no rows, no actions, nothing to press.
        const auto masked = bubbleContactCardParts(contact, 320, true);
        QVERIFY(masked.phoneRows.isEmpty() && !masked.write && !masked.share && !masked.notice.isEmpty());
        // The point comes from the unmasked layout, where it hits "Partager". The same spot on the
        // masked card must answer with nothing.
        QCOMPARE(bubbleContactPressAt(contact, 320, true, parts.share->center()).kind, Kind::none);
        // Without numbers: "Aucun numéro reçu" and only "Partager".
        const ChatSharedContact none{QStringLiteral("Sans numéro"), {}};
        // The contact has a name but an empty phone list. Sharing stays possible, while writing
        // needs a number.
        const auto empty = bubbleContactCardParts(none, 320, false);
        QVERIFY(!empty.notice.isEmpty() && !empty.write && empty.share);
        // Narrow: the second action wraps under the first.
        const auto narrow = bubbleContactCardParts(contact, 150, false);
        QVERIFY(narrow.share->top() > narrow.write->top());
    }

    void contactPressesCopyOpenAndShare() {
        auto launcher = std::make_shared<CardsLauncher>();
        auto clipboard = std::make_shared<CardsClipboard>();
        ModuleContext::plugins().add<UrlLauncher>(launcher);
        ModuleContext::plugins().add<ClipboardText>(clipboard);
        const ChatSharedContact contact = threePhones();
        using Kind = BubbleContactPress::Kind;
        // The E.164 form is copied when there is one, else the number as shown.
        runBubbleContactPress(nullptr, contact, {Kind::copy, 1});
        // Number 1 is shown as "+237 6 77 12 34 56" but copied without its spaces.
        QCOMPARE(clipboard->value, QStringLiteral("+237677123456"));
        runBubbleContactPress(nullptr, contact, {Kind::copy, 0});
        QCOMPARE(clipboard->value, QStringLiteral("2 33 42 10 10"));
        // "Écrire" opens the first number that has a chat.
        runBubbleContactPress(nullptr, contact, {Kind::write, -1});
        // The press carries -1 as no particular row was hit. Number 0 has no chat and is skipped,
        // so the address is built from number 1.
        QCOMPARE(launcher->opened, QList<QUrl>{QUrl(QStringLiteral("https://wa.me/237677123456"))});
        // A row without one opens nothing; sharing never reaches the launcher.
        runBubbleContactPress(nullptr, contact, {Kind::openChat, 0});
        runBubbleContactPress(nullptr, contact, {Kind::share, -1});
        // The one entry is left from the "Écrire" press above; a second would mean that one of the
        // last two presses had reached the launcher.
        QCOMPARE(launcher->opened.size(), 1);
        QVERIFY(!bubbleWhatsAppChatUri(contact.phones[2]));
    }

    // One referral is changed step by step, so later checks build on the values set earlier and
    // can't be reordered freely.
    void adCardRules() {
        ClickToWhatsAppReferral referral;
        referral.sourceUrl = QStringLiteral("https://www.facebook.com/ads/1");
        referral.sourceType = QStringLiteral("Instagram POST");
        referral.headline = QStringLiteral("Sacs en cuir");
        referral.welcomeMessage = QStringLiteral("  Bonjour ! Quel modèle ?  ");
        QCOMPARE(referral.sourceLabel(), QStringLiteral("Publication Facebook / Instagram"));
        // The welcome message is not repeated when it is the message's own text.
        QVERIFY(!bubbleAdWelcomeText(referral, QStringLiteral("bonjour ! quel MODÈLE ?")));
        // The comparison above ignores case and outer spaces. Here the texts differ, so the
        // welcome message is returned, with its outer spaces trimmed.
        QCOMPARE(bubbleAdWelcomeText(referral, QStringLiteral("Autre chose")).value_or(QString()),
                 QStringLiteral("Bonjour ! Quel modèle ?"));
        // The message's own text is empty, so the welcome message stays. The referral has no image
        // and no body yet, hence no preview and no body part.
        const auto parts = bubbleAdCardParts(referral, QString(), 300, QFont());
        QVERIFY(parts.open && parts.headline && parts.welcome && !parts.preview && !parts.body);
        // A source that is not a web link offers no button.
        referral.sourceUrl = QStringLiteral("javascript:alert(1)");
        QVERIFY(!bubbleAdCardParts(referral, QString(), 300, QFont()).open);
        auto launcher = std::make_shared<CardsLauncher>();
        ModuleContext::plugins().add<UrlLauncher>(launcher);
        // Opening checks the address again by itself, so a script address stays out of the
        // launcher even when the call doesn't come from the button.
        openBubbleAdSource(referral);
        QVERIFY(launcher->opened.isEmpty());
        // A preview address gives the 16:9 panel.
        referral.imageUrl = QStringLiteral("https://cdn.example.com/ad.jpg");
        const auto withPreview = bubbleAdCardParts(referral, QString(), 300, QFont());
        // 300 × 9 / 16 is 168.75, rounded to 169. The preview doesn't depend on the source link,
        // which is still the refused one.
        QVERIFY(withPreview.preview && withPreview.preview->height() == 169);
    }

    void locationStatusAndCardHeight() {
        const auto still = ChatMessageLocation::tryParse(Json{{"location", Json{{"latitude", 4.0511}, {"longitude", 9.7679}}}});
        QVERIFY(still);
        // Coordinates are written with six decimals and a point, so 4.0511 becomes 4.051100.
        QCOMPARE(bubbleLocationStatusLabel(*still), QStringLiteral("4.051100, 9.767900"));
        auto live = ChatMessageLocation::tryParse(Json{{"location", Json{{"latitude", 3.848}, {"longitude", 11.5}, {"kind", "live"}}}});
        QVERIFY(live);
        QCOMPARE(bubbleLocationStatusLabel(*live), QStringLiteral("Position en direct"));
        // A live position without an update time has the plain label; setting one switches to the
        // longer text. Only its beginning is compared, which leaves the format of the time open.
        live->updatedAt = Instant::fromMicros(0);
        QVERIFY(bubbleLocationStatusLabel(*live).startsWith(QStringLiteral("Direct • mise à jour ")));
        // The map on top, 184 high, then the texts.
        QVERIFY(bubbleLocationCardHeight(*still, 360, QFont()) > kBubbleLocationMapHeight + 30);
    }

    // The body lays the cards out with the heights they are painted at and hit-tests them.
    void theBodyLaysOutEveryCard() {
        BubbleBodyContext context;
        context.theme = kavelinTheme(KavelinThemeMode::dark);
        const auto layoutOf = [&](const Message &message) {
            BubbleBodyInputs in;
            in.message = message;
            in.media = *ChatMessageMediaAdapter::resolve(message);
            in.onColor = Qt::white;
            return BubbleBodyLayout::build(in, context, 400);
        };
        const auto contact = layoutOf(cardMessage({.type = QStringLiteral("contacts"),
                                                   .metadata = Json{{"contacts", Json::array({Json{{"name", Json{{"formatted_name", "A"}}},
                                                                                                   {"phones", Json::array({Json{{"phone", "+237677123456"}}})}}})}}}));
        // The message has no text, so the card is the only block and no empty text block follows
        // it.
        QCOMPARE(contact.blocks().size(), 1);
        const auto &card = contact.blocks().first();
        QCOMPARE(card.kind, BubbleBodyBlock::Kind::contactCard);
        // The height is computed again from the block's own width and font. If layout and painting
        // disagreed here, the card would overlap its neighbours or leave a gap.
        QCOMPARE(card.rect.height(), bubbleContactCardParts(*card.contact, card.rect.width(), false, card.font).height);
        // Compares addresses: the hit test must return the very block stored in the layout, not an
        // equal one.
        QCOMPARE(contact.mediaAt(card.rect.center()), &card);
        // The type stays "text" here; the referral in the metadata alone adds the card.
        const auto ad = layoutOf(cardMessage({.text = QStringLiteral("Bonjour"),
                                              .metadata = Json{{"ctwa_referral", Json{{"source_url", "https://fb.com/ad"},
                                                                                     {"headline", "Titre"}}}}}));
        // The ad card comes before the customer's text.
        QCOMPARE(ad.blocks().first().kind, BubbleBodyBlock::Kind::adCard);
        QCOMPARE(ad.blocks().last().kind, BubbleBodyBlock::Kind::text);
        QVERIFY(ad.mediaAt(ad.blocks().first().rect.center()));
    }

    void rendersVideosAndCardsInEveryLook_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }
    void rendersVideosAndCardsInEveryLook() {
        QFETCH(int, mode);
        motion::setInstant(true);
        const auto look = KavelinThemeMode(mode);
        // 60 minutes are 3,600,000,000 microseconds, more than a 32-bit int can hold, so the
        // product is computed in 64 bits.
        const auto at = [](int minutes) { return Clock::shared().now().plusMicros(-qint64(minutes) * 60'000'000LL); };
        QList<Message> list;
        // The poster is embedded in the payload. Designated initializers must follow the
        // declaration order of the fields, so a new one can't be put just anywhere in these lists.
        list << cardMessage({.id = QStringLiteral("video"), .text = QStringLiteral("La démonstration du modèle"),
                             .type = QStringLiteral("video"),
                             .interactivePayload = Json{{"media", Json::array({Json{{"path", "chat_media/demo.mp4"},
                                                                                    {"mime_type", "video/mp4"},
                                                                                    {"thumbnail_url", posterPng()}}})}},
                             .timestamp = at(60)});
        // The video without a thumbnail, given through the file address and type of the message
        // instead of a payload.
        list << cardMessage({.id = QStringLiteral("video-bare"), .type = QStringLiteral("video"),
                             .fileUrl = QStringLiteral("chat_media/sans-apercu.mp4"), .mimeType = QStringLiteral("video/mp4"),
                             .timestamp = at(55)});
        // One number with a chat and one without, so both kinds of row appear in the picture.
        list << cardMessage({.id = QStringLiteral("contact"), .type = QStringLiteral("contacts"),
                             .metadata = Json{{"contacts", Json::array({Json{{"name", Json{{"formatted_name", "Aïcha Bello"}}},
                                                                             {"phones", Json::array({Json{{"phone", "+237 6 77 12 34 56"}, {"type", "Mobile"}, {"wa_id", "237677123456"}},
                                                                                                Json{{"phone", "2 33 42 10 10"}, {"type", "Bureau"}}})}}})}},
                             .timestamp = at(50)});
        list << cardMessage({.id = QStringLiteral("where"), .type = QStringLiteral("location"),
                             .metadata = Json{{"location", Json{{"latitude", 4.0511}, {"longitude", 9.7679}, {"name", "Marché Central"},
                                                                {"address", "Boulevard de la Liberté, Douala"}}}},
                             .timestamp = at(45)});
        // Has neither name nor address, unlike the place above, so the card is also drawn with few
        // texts.
        list << cardMessage({.id = QStringLiteral("live"), .type = QStringLiteral("location"),
                             .metadata = Json{{"location", Json{{"latitude", 3.848}, {"longitude", 11.5021}, {"kind", "live"}}}},
                             .timestamp = at(40)});
        list << cardMessage({.id = QStringLiteral("ad"), .text = QStringLiteral("Bonjour, je viens de votre publicité"),
                             .metadata = Json{{"ctwa_referral", Json{{"source_url", "https://www.facebook.com/ads/1"},
                                                                     {"source_type", "ad"},
                                                                     {"headline", "Sacs en cuir faits main"},
                                                                     {"body", "Livraison gratuite à Douala et Yaoundé."},
                                                                     {"media_type", "video"},
                                                                     {"thumbnail_url", "https://cdn.example.com/ad.jpg"},
                                                                     {"welcome_message", "Bonjour ! Quel modèle vous intéresse ?"}}}},
                             .timestamp = at(35)});
        auto *view = new ChatMessageScrollView;
        // The view is the model's parent, so Qt deletes the model along with it.
        auto *model = new ChatMessageListModel(view);
        model->setMessages(list);
        view->bubbleDelegate()->setHorizontalInset(16);
        view->setMessageModel(model);
        const QImage shot = offscreen_render::render(view, QSize(720, 1700), look, 1.0, [&](QWidget *) {
            chatbubblestest::settle();
            // repaint() paints at once instead of queuing an update, so a full paint has happened
            // before the scroll and the second settle.
            view->viewport()->repaint();
            view->scrollToTop();
            chatbubblestest::settle();
        });
        // The theme name is part of the file name, so the three rows don't overwrite each other.
        // Only the saving is checked; the picture isn't compared with a reference.
        QVERIFY(shot.save(chatbubblestest::renderPath(QStringLiteral("timeline-cards-") + kavelinThemeModeName(look))));
    }
};

KAVELIN_TEST(BubbleCardsTest)
#include "bubble_cards_test.moc"
