/*
 * Draws sample chat bubbles offscreen once in each of three looks (dark, grey, light), saves the
 * pictures and checks that image and PDF bubbles reach their finished state. Message fields pass
 * through renderMessage, which fills the gaps, and then into a style picked for the viewer. For
 * the text, image and failed bubbles, that style and a body widget meet in RenderBubbleFrame,
 * which paints the surface behind the body. Media bubbles need readyMedia to fill the resolution
 * cache before they are built. State is copied out of the render callback and checked after it.
 */
#include "support/test_registry.h"

#include "chat_bubbles_support.h"
#include "chat_models/message.h"
#include "chat_media/chat_media_resolution_cache.h"
#include "chat_media/chat_media_resolver.h"
#include "bubbles/bubble_image.h"
#include "bubbles/bubble_linkified_text.h"
#include "bubbles/bubble_outbox_status.h"
#include "bubbles/bubble_pdf.h"
#include "bubbles/bubble_style_selection.h"
#include "bubbles/chat_message_author_footer.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/motion.h"
#include "theme/offscreen_render.h"

#include <QBuffer>
#include <QPainter>
#include <QPainterPath>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

// What the bubble row draws around a body: the style's surface (fill or gradient, border,
// corners, first shadow) with the body inside.
class RenderBubbleFrame final : public QWidget {
public:
    // Adding the widgets to the layout makes them children of this frame, so the raw pointers kept
    // here do not own anything. A null under is allowed and means that nothing sits below the
    // body.
    RenderBubbleFrame(BubbleStyleResult style, QWidget *body, QWidget *under = nullptr)
        : _style(std::move(style)), _body(body), _under(under) {
        auto *layout = new QVBoxLayout(this);
        // sizeHint repeats these numbers by hand: 28 is twice 14, 20 is twice 10, and the 6 below
        // is the gap above the footer. Change them together or the body gets cut or padded.
        layout->setContentsMargins(14, 10, 14, 10);
        layout->setSpacing(6);
        layout->addWidget(body);
        if (under) layout->addWidget(under);
        // Maximum makes the size hint an upper limit, so the page's column cannot stretch a bubble
        // beyond what sizeHint asks for.
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    }

    // The box layout sizes a paragraph that wraps by its narrowest sibling; the bubble is as wide
    // as its body asks (the text's widest line) and as tall as that width needs.
    QSize sizeHint() const override {
        // The wider of the two widgets decides: a body asking for 200 px over a footer asking for
        // 120 px gives an inner width of 200 and a frame 228 px wide.
        const int inner = std::max(_body->sizeHint().width(), _under ? _under->sizeHint().width() : 0);
        // A wrapping body is measured at the chosen inner width, because the height in its own
        // hint may belong to a different width.
        const int bodyHeight = _body->hasHeightForWidth() ? _body->heightForWidth(inner) : _body->sizeHint().height();
        const int underHeight = _under ? _under->sizeHint().height() + 6 : 0;
        return {inner + 28, bodyHeight + underHeight + 20};
    }

protected:
    // Builds the outline clockwise from the top left, each corner with its own radius, then lays
    // down shadow, fill and border in that order so that each covers the one before. The body and
    // footer are child widgets and are drawn on top afterwards.
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto &d = _style.decoration;
        // Leaves a pixel for the border stroke on three sides and eight at the bottom for the
        // shadow: a frame 100 px high gets a surface 91 px high.
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -8);
        QPainterPath path;
        const auto &c = d.corners;
        path.moveTo(r.left() + c.topLeft, r.top());
        // arcTo first draws a straight line from the current point to the start of the arc, which
        // is where the edges between the corners come from. Angles count counterclockwise from
        // three o'clock, so 90 with a sweep of -90 runs from the top of the corner to its right
        // side.
        path.arcTo(QRectF(r.right() - 2 * c.topRight, r.top(), 2 * c.topRight, 2 * c.topRight), 90, -90);
        path.arcTo(QRectF(r.right() - 2 * c.bottomRight, r.bottom() - 2 * c.bottomRight, 2 * c.bottomRight, 2 * c.bottomRight), 0, -90);
        path.arcTo(QRectF(r.left(), r.bottom() - 2 * c.bottomLeft, 2 * c.bottomLeft, 2 * c.bottomLeft), 270, -90);
        path.arcTo(QRectF(r.left(), r.top(), 2 * c.topLeft, 2 * c.topLeft), 180, -90);
        path.closeSubpath();
        // Only the first shadow is drawn, with a hard edge and at half its offset, so an offset of
        // 8 px down shows as 4.
        if (!d.shadows.isEmpty()) p.fillPath(path.translated(d.shadows.first().offset / 2), d.shadows.first().color);
        // Stops are spaced by size - 1, so three colours land at 0, 0.5 and 1. A single colour
        // would give 0 / 0, hence the minimum of two; shorter lists use the plain fill.
        if (d.gradient.size() >= 2) {
            QLinearGradient g(r.topLeft(), r.bottomRight());
            for (int i = 0; i < d.gradient.size(); ++i) g.setColorAt(double(i) / (d.gradient.size() - 1), d.gradient[i]);
            p.fillPath(path, g);
        } else {
            p.fillPath(path, d.fill);
        }
        if (d.border) {
            p.setPen(QPen(*d.border, d.borderWidth));
            p.drawPath(path);
        }
    }

private:
    BubbleStyleResult _style;
    QWidget *_body;
    QWidget *_under;
};

// Id, channel, type and status are defaults that a caller may override, while conversation, sender
// and role are overwritten whatever the caller passed. Messages that carry media bring their own
// id, since the cache key is made from the message.
Message renderMessage(MessageFields fields) {
    if (fields.id.isEmpty()) fields.id = QStringLiteral("render-1");
    fields.convId = QStringLiteral("conv-render");
    if (fields.channel.isEmpty()) fields.channel = QStringLiteral("whatsapp");
    if (fields.type.isEmpty()) fields.type = QStringLiteral("text");
    if (fields.status.isEmpty()) fields.status = QStringLiteral("sent");
    fields.sender = QStringLiteral("agent");
    fields.senderRole = QStringLiteral("assistant");
    return Message(std::move(fields));
}

// Paints a small landscape and returns it as a PNG data URI, so the image bubble has real pixels
// to decode without a file or a network.
QString renderPhotoDataUri() {
    QImage photo(640, 480, QImage::Format_RGB32);
    QPainter p(&photo);
    QLinearGradient sky(0, 0, 0, 480);
    sky.setColorAt(0, QColor(0x38, 0xBD, 0xF8));
    sky.setColorAt(1, QColor(0xFD, 0xE6, 0x8A));
    p.fillRect(photo.rect(), sky);
    p.setBrush(QColor(0x16, 0xA3, 0x4A));
    p.setPen(Qt::NoPen);
    // The centre lies below the 480 px picture, so only the part from y = 300 down shows, as a
    // hill.
    p.drawEllipse(QPoint(200, 520), 320, 220);
    p.setBrush(QColor(0xFA, 0xCC, 0x15));
    p.drawEllipse(QPoint(480, 120), 56, 56);
    // The painter has to finish before the image is read for saving.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

// A descriptor the resolver already answered for, so that the bubble draws at once.
ChatResolvedMedia readyMedia(const Message &message, ChatResolvedMediaKind kind, const QString &url, const QString &name,
                             const QString &mime) {
    // Builds two descriptors from one set of fields: input, still without a URL, and ready, with
    // the URL and a passed preview check. The cache maps the key of the first to the second, and
    // the caller gets the first back to hand to a bubble.
    ChatResolvedMediaFields fields;
    fields.id = message.id() + QStringLiteral("-media");
    fields.kind = kind;
    fields.mimeType = mime;
    fields.rawReference = QStringLiteral("chat_media/") + name;
    fields.normalizedPath = fields.rawReference;
    fields.fileName = name;
    fields.sourceLabel = QStringLiteral("media[0]");
    const ChatResolvedMedia input(fields);
    fields.resolvedUrl = url;
    fields.previewValidationStatus = ChatMediaPreviewValidationStatus::ready;
    const ChatResolvedMedia ready(fields);
    // The key must come from input, the descriptor the bubble receives; a key made from ready
    // could differ, and the bubble would then miss the entry.
    ChatMediaResolutionCache::store(ChatMediaResolver::resolverCacheKey(message, input), ready);
    return input;
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first, to get its rows.
class BubbleRenderTest : public QObject {
    Q_OBJECT
private slots:
    void rendersBubblesInEveryLook_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }

    void rendersBubblesInEveryLook() {
        QFETCH(int, mode);
        // Set before any widget exists, so that no picture is taken halfway through an animation.
        motion::setInstant(true);
        const auto look = KavelinThemeMode(mode);
        const KavelinTheme theme = kavelinTheme(look);
        auto *page = new QWidget;
        auto *column = new QVBoxLayout(page);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(18);

        // A colleague's outgoing text with links and formatting, its author footer.
        const Message text = renderMessage(
            {.text = QStringLiteral("*Bonjour* Awa, voici le _catalogue_ : https://exemple.fr/catalogue.\n"
                                    "Écrivez-nous (mailto:ventes@exemple.fr) ou ~ancien lien~ www.exemple.fr"),
             .senderName = QStringLiteral("Awa Diallo")});
        const auto outgoing = pickBubbleStyleForViewer(theme, text, true, true);
        auto *linked = new BubbleLinkifiedText(text.text(), outgoing.textColor, true, true);
        // Caps the body so that the long lines wrap; the frame then asks for the height at the
        // capped width.
        linked->setMaximumWidth(420);
        auto *footer = ChatMessageAuthorFooter::forMessage(colors::withOpacity(outgoing.textColor, 0.8), true,
                                                           sentByLine(text), text, false);
        auto *textFrame = new RenderBubbleFrame(outgoing, linked, footer);
        column->addWidget(textFrame, 0, Qt::AlignRight);

        // An incoming image, already resolved.
        const Message photo = renderMessage({.id = QStringLiteral("render-photo"), .type = QStringLiteral("image")});
        const auto incoming = pickBubbleStyleForViewer(theme, photo, false, false);
        // The same message goes to the bubble and to readyMedia, because the cache key depends on
        // it. readyMedia runs while the arguments are evaluated, so the entry exists before the
        // bubble is constructed.
        auto *image = new BubbleImage({photo, readyMedia(photo, ChatResolvedMediaKind::image, renderPhotoDataUri(),
                                                         QStringLiteral("plage.png"), QStringLiteral("image/png")),
                                       incoming.textColor, QStringLiteral("render-photo#0"), {}, {}});
        // Created before the render starts, so that a faceChanged sent early is recorded too.
        QSignalSpy rendered(image, &BubbleImage::faceChanged);
        column->addWidget(new RenderBubbleFrame(incoming, image), 0, Qt::AlignLeft);

        // A failed outbox message with its failure box.
        const Message failed = renderMessage({.id = QStringLiteral("render-failed"),
                                              .text = QStringLiteral("Votre commande est prête."),
                                              .status = QStringLiteral("failed"),
                                              .lastError = QStringLiteral("OLDER_PENDING_CONVERSATION_FIRST:7f1c2a9e-4b3d-4e8f-9a61-2c5d8e7f0a1b"),
                                              .lastErrorLabel = QStringLiteral("Awa (hier 09:05)"),
                                              .isOutbox = true});
        const auto mine = pickBubbleStyleForViewer(theme, failed, true, false);
        auto *failedText = new BubbleLinkifiedText(failed.text(), mine.textColor, false, true);
        // Nothing is clicked in a still picture, so the action callback does nothing.
        column->addWidget(new RenderBubbleFrame(mine, failedText, buildOutboxStatus(failed, mine.textColor, theme.scheme.primary,
                                                                                    [](const QString &) {})),
                          0, Qt::AlignRight);
        // Takes up the spare height, which would otherwise be spread between the bubbles.
        column->addStretch();

        // The render owns the page: everything about its widgets is checked before it ends.
        bool imageRendered = false;
        const QImage shot = offscreen_render::render(page, QSize(760, 900), look, 1.0, [&](QWidget *) {
            // The worker's decode comes back as an event; a picture drawn under an earlier look
            // counts as rendered at once, so the wait is for the picture itself.
            while (!(image->isRendered() && image->hasPicture()) && rendered.wait(5000)) {
            }
            // Stored in a local because a QVERIFY in here would return from the lambda only, and
            // the widget must not be touched after the render. If the wait times out after five
            // seconds the loop ends and this stays false.
            imageRendered = image->isRendered() && image->hasPicture();
        });
        QVERIFY(imageRendered);
        // The look is part of the file name, so the rows do not overwrite each other's picture.
        QVERIFY(shot.save(chatbubblestest::renderPath(QStringLiteral("bubbles-") + kavelinThemeModeName(look))));

        // The PDF bubble on its own (it is tall).
        const Message doc = renderMessage({.id = QStringLiteral("render-pdf"), .type = QStringLiteral("document")});
        const QString pdfLink = QStringLiteral("data:application/pdf;base64,JVBERi0xLjQK");
        auto *pdfPage = new QWidget;
        auto *pdfColumn = new QVBoxLayout(pdfPage);
        pdfColumn->setContentsMargins(24, 24, 24, 24);
        auto *pdf = new BubblePdf(doc, readyMedia(doc, ChatResolvedMediaKind::pdf, pdfLink, QStringLiteral("devis-2026-03.pdf"),
                                                  QStringLiteral("application/pdf")),
                                  false);
        pdf->setFixedWidth(340);
        pdfColumn->addWidget(pdf, 0, Qt::AlignLeft);
        pdfColumn->addStretch();
        // Starts as a state the check below rejects, so the test cannot pass if the callback never
        // runs.
        BubblePdf::State pdfState = BubblePdf::State::resolving;
        const QImage pdfShot = offscreen_render::render(pdfPage, QSize(420, 520), look, 1.0, [&](QWidget *) {
            chatbubblestest::settle();
            pdfState = pdf->state();
        });
        QCOMPARE(pdfState, BubblePdf::State::preview);
        QVERIFY(pdfShot.save(chatbubblestest::renderPath(QStringLiteral("pdf-") + kavelinThemeModeName(look))));
    }
};

// The class has Q_OBJECT but lives in a .cpp file, so the .moc include after this line is needed
// to link its meta-object code.
KAVELIN_TEST(BubbleRenderTest)
#include "bubble_render_test.moc"
