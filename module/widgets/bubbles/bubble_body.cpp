/*
 * Lays out and paints the content of one chat bubble. build() turns a message into a list of
 * blocks stacked from top to bottom in body coordinates: a reaction gives a single chip, shared
 * contacts give only their cards, and other messages give an ad card, then a location card or
 * media, then the text. The free functions before it decide what counts as an emoji, a placeholder
 * caption or copyable text, and build() relies on most of them. The accessors, hit tests and
 * paint() only read the stored blocks, so a new message, width or masking state needs a new
 * build().
 */
#include "bubbles/bubble_body.h"
#include "bubbles/bubble_voice.h"

#include "chat_models/chat_message_location.h"
#include "chat_models/chat_shared_contact.h"
#include "chat_models/click_to_whatsapp_referral.h"
#include "chat_media/chat_media_resolver.h"
#include "chat_media/chat_message_media_adapter.h"
#include "chat_rules/chat_template_display_text.h"
#include "bubbles/bubble_gallery.h"
#include "bubbles/bubble_info_cards.h"
#include "bubbles/bubble_links.h"
#include "bubbles/bubble_pdf.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "privacy/kavelin_tutorial_media.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "theme/kavelin_theme_tokens.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <algorithm>

namespace kavelin::message {

using namespace kavelin::privacy;

namespace bubble_body {

// Both ranges are inclusive: U+1F44D and U+2764 match, while the regional indicators that form
// flags lie below U+1F300 and do not.
bool inEmojiRange(char32_t c) { return (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF); }

constexpr double kCaptionGap = 8;   // outside a voice player's footer
constexpr double kAdMediaGap = 8;
constexpr double kContactGap = 3;

// Rounds to whole pixels, so 15.6 gives 16, and never goes below 1 because QFont rejects a pixel
// size of zero or less. A weight of -1 keeps the weight the font came with.
QFont sized(QFont font, double pixels, int weight = -1) {
    font.setPixelSize(std::max(1, int(std::lround(pixels))));
    if (weight > 0) font.setWeight(QFont::Weight(weight));
    return font;
}

} // namespace bubble_body

std::optional<QString> extractReactionEmoji(const Message &message) {
    const QString text = message.text().trimmed();
    if (text.isEmpty()) return std::nullopt;
    const json::DocumentResult parsed = json::readDocument(text.toUtf8());
    // Text that is not a JSON object goes straight to the character scan below.
    if (parsed.root().isObject()) {
        for (const char *key : {"emoji", "reaction"}) {
            const json::View found = parsed.root()[key];
            if (!found.exists()) continue;
            // A value that is blank or not a string does not end the search. With
            // {"emoji":"","reaction":"👍"} the loop stops at the empty "emoji", yet the scan of the
            // raw text then finds 👍.
            if (found.isString()) {
                const QString value = found.string().trimmed();
                if (!value.isEmpty()) return value;
            }
            break; // "reaction" is read only when there is no "emoji"
        }
    }
    // The scan works on whole code points because these emoji take two QChars in UTF-16. It
    // returns just the one code point that matched, without a skin tone or variation selector
    // after it.
    const auto points = text.toUcs4();
    for (char32_t c : points)
        if (bubble_body::inEmojiRange(c)) return QString::fromUcs4(&c, 1);
    // Last resort for plain text: "Reaction: merci" gives "merci". The pattern is static, so it is
    // compiled once and reused for later messages.
    static const QRegularExpression pattern(QStringLiteral("reaction[:=]\\s*(.+)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const auto match = pattern.match(text);
    if (match.hasMatch()) {
        const QString captured = match.captured(1).trimmed();
        if (!captured.isEmpty()) return captured;
    }
    return std::nullopt;
}

QString reactionChipLabel(const Message &message, bool hasEmoji) {
    if (hasEmoji) return QStringLiteral("Reaction");
    if (message.text().toLower().contains(QLatin1String("unsupported whatsapp message type: reaction")))
        return QStringLiteral("Reaction WhatsApp");
    return message.text().trimmed();
}

// The exclusions come first, so media, blank text or a reaction rule the bubble out whatever the
// type or text. A message of type "emoji" then passes without a look at its characters; other
// types pass only when the text is nothing but emoji.
bool isStandaloneEmojiBubble(int mediaCount, const Message &message) {
    const QString trimmed = message.text().trimmed();
    const QString type = message.type().toLower();
    if (mediaCount > 0 || trimmed.isEmpty() || type == QLatin1String("reaction")) return false;
    if (type == QLatin1String("emoji")) return true;
    return ChatMediaResolver::isEmojiOnly(trimmed);
}

// Counts what a reader sees as one symbol: a family emoji joined from several code points is one
// cluster. "👍 👍" has three clusters, but the space is blank, so the result is 2.
int standaloneEmojiClusterCount(const QString &text) {
    int count = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int start = 0;
    while (finder.toNextBoundary() != -1) {
        const int end = int(finder.position());
        if (end > start && !QStringView(text).mid(start, end - start).trimmed().isEmpty()) ++count;
        start = end;
    }
    return count;
}

// The more clusters, the smaller the base size. The user's text scale applies only between 92% and
// 118% of that base: for a single emoji the base is 58, so a scaled value of 87 is cut to 68.44.
double standaloneEmojiFontSize(const QString &text, const KavelinTextScaler &scaler) {
    const int clusters = standaloneEmojiClusterCount(text);
    const double base = clusters <= 1 ? 58 : clusters == 2 ? 52 : clusters <= 4 ? 44 : clusters <= 6 ? 38 : 34;
    return std::clamp(scaler.scale(base), base * 0.92, base * 1.18);
}

// Negative spacing pulls neighbouring emoji together, most strongly for a pair, which is drawn
// larger. A single cluster has no neighbour and gets 0.
double standaloneEmojiLetterSpacing(const QString &text) {
    const int clusters = standaloneEmojiClusterCount(text);
    if (clusters <= 1) return 0;
    if (clusters == 2) return -4;
    if (clusters <= 4) return -3;
    return -1.5;
}

// Compares the whole text without regard to case, so callers trim it first: "Image" is a
// placeholder, "image du jour" is not. Without media the word is the message itself and must stay
// visible.
bool isGenericMediaPlaceholderCaption(const QString &text, bool hasMedia) {
    if (!hasMedia) return false;
    static const QStringList placeholders{QStringLiteral("image"),   QStringLiteral("video"),
                                          QStringLiteral("note vocale"), QStringLiteral("audio"),
                                          QStringLiteral("fichier"), QStringLiteral("document"),
                                          QStringLiteral("pdf")};
    return placeholders.contains(text.toLower());
}

std::optional<QString> resolveBubbleCopyText(const Message &message,
                                             const std::optional<QList<ChatResolvedMedia>> &mediaList,
                                             std::optional<bool> maskingEnabled) {
    if (maskingEnabled.value_or(tutorialMaskingActive())) return std::nullopt;
    const QString text = chatTemplateBubbleDisplayText(message).trimmed();
    if (text.isEmpty()) return std::nullopt;
    // Plain text messages return before the placeholder check, so a typed "audio" can still be
    // copied.
    if (message.type().toLower() == QLatin1String("text")) return text;
    // A list that was passed in decides the matter even when it is empty; the message's own media
    // are resolved only when no list was given.
    const bool hasMedia = mediaList ? !mediaList->isEmpty() : !ChatMessageMediaAdapter::resolve(message)->isEmpty();
    if (isGenericMediaPlaceholderCaption(text, hasMedia)) return std::nullopt;
    return text;
}

// Passes an explicit false, since leaving the argument out would read the current privacy state
// and make the control come and go with it.
bool hasBubbleCopyableText(const Message &message, const std::optional<QList<ChatResolvedMedia>> &mediaList) {
    const auto text = resolveBubbleCopyText(message, mediaList, false);
    return text && !text->isEmpty();
}

// build() reserves this size and the media painter receives the matching rectangle. Each kind caps
// its own width: an image is a square of 260 px in a 400 px body and of 200 px in a 200 px body. A
// kind of none takes no space.
QSizeF bubbleMediaBlockSize(const BubbleMediaPlanItem &item, double maxWidth, int windowHeight) {
    const double width = std::max(1.0, maxWidth);
    switch (item.kind) {
    case BubbleMediaPlanItem::Kind::image: {
        const double side = std::min(width, 260.0);
        return {side, side};
    }
    case BubbleMediaPlanItem::Kind::gallery: return bubbleGalleryMosaic(int(item.gallery.size()), width).size;
    case BubbleMediaPlanItem::Kind::video: return bubbleVideoBlockSize(width);
    case BubbleMediaPlanItem::Kind::pdf:
        return {std::min(width, 340.0), double(BubblePdf::previewHeightFor(windowHeight)) + 72};
    case BubbleMediaPlanItem::Kind::file: return {std::min(width, 300.0), 72};
    case BubbleMediaPlanItem::Kind::pending: // an uploading voice note: the same player, inert
    case BubbleMediaPlanItem::Kind::voice: return bubbleVoiceBlockSize(width);
    case BubbleMediaPlanItem::Kind::none: break;
    }
    return {0, 0};
}

// The reaction and contact branches return early, so for them the display text stays empty and
// both captionShown() and isStandaloneEmoji() stay false.
BubbleBodyLayout BubbleBodyLayout::build(const BubbleBodyInputs &in, const BubbleBodyContext &context, double maxWidth) {
    using Kind = BubbleBodyBlock::Kind;
    BubbleBodyLayout body;
    const double width = std::max(1.0, maxWidth);
    const QFont base = context.theme.font(KavelinTextRole::bodyLarge);
    const QString type = in.message.type().toLower();

    if (type == QLatin1String("reaction")) {
        // One line: the emoji, 10 px, then the label in bold.
        body._reaction = true;
        const auto emoji = extractReactionEmoji(in.message);
        const QString label = reactionChipLabel(in.message, emoji.has_value());
        // The limits are fractions of the unscaled sizes: the emoji runs from 90% to 140% of 26
        // px, the label from 90% to 120% of 14 px.
        const double emojiPx = std::clamp(context.emojiScaler.scale(26), 23.4, 36.4);
        const double labelPx = std::clamp(context.emojiScaler.scale(14), 12.6, 16.8);
        const QFontMetricsF emojiMetrics(bubble_body::sized(base, emojiPx));
        const QFontMetricsF labelMetrics(bubble_body::sized(base, labelPx, 700));
        const QString shownEmoji = emoji.value_or(QStringLiteral("??"));
        const double emojiWidth = emojiMetrics.horizontalAdvance(shownEmoji);
        // The label gets at most what the emoji and the 10 px gap leave: in a 200 px body with a
        // 30 px emoji, 160 px.
        const double labelWidth = label.isEmpty() ? 0 : std::min(labelMetrics.horizontalAdvance(label), width - emojiWidth - 10);
        // paint() recovers the emoji's pixel size by dividing the chip height by 1.1, so this
        // factor and that one must change together: 26 px gives a height of 28.6, which gives 26
        // again.
        const double height = std::max(emojiPx * 1.1, labelMetrics.height());
        BubbleBodyBlock chip;
        chip.kind = Kind::reactionChip;
        chip.title = shownEmoji;
        if (!label.isEmpty()) chip.lines = {label};
        chip.rect = QRectF(0, 0, std::min(width, emojiWidth + (label.isEmpty() ? 0 : 10 + labelWidth)), height);
        body._blocks.append(chip);
        body._size = chip.rect.size();
        return body;
    }

    // Contacts take over the whole bubble: any text or media of the same message is not laid out.
    const auto contacts = ChatSharedContact::parse(in.message.metadata());
    if (!contacts.isEmpty()) {
        double y = 0;
        double widest = 0;
        for (const auto &contact : contacts) {
            BubbleBodyBlock card;
            card.kind = Kind::contactCard;
            card.title = contact.name;
            for (const auto &phone : contact.phones)
                card.lines.append(phone.type.isEmpty() ? phone.phone : phone.type + QStringLiteral(" · ") + phone.phone);
            card.contact = contact;
            card.masked = context.masked;
            card.font = base;
            // The height is measured with the same masking flag that is stored in the block and
            // handed to the card painter, so that both work from the same parts.
            const double h = bubbleContactCardParts(contact, width, context.masked).height;
            // The gap is added above and below each card. Two cards of 60 px start at 3 and 69,
            // and the body ends at 132.
            y += bubble_body::kContactGap;
            card.rect = QRectF(0, y, std::min(width, kBubbleContactCardMaxWidth), h);
            y += h + bubble_body::kContactGap;
            widest = std::max(widest, card.rect.width());
            body._blocks.append(card);
        }
        body._size = QSizeF(widest, y);
        return body;
    }

    body._standaloneEmoji = isStandaloneEmojiBubble(int(in.media.size()), in.message);
    const auto location = ChatMessageLocation::tryParse(in.message.metadata());
    QList<BubbleBodyBlock> mediaBlocks;
    // A parsed location takes the place of the media, which are then not planned at all.
    if (location) {
        BubbleBodyBlock card;
        card.kind = Kind::locationCard;
        card.title = location->title();
        card.lines = {location->coordinatesLabel()};
        card.location = location;
        card.masked = context.masked;
        card.font = base;
        card.rect = QRectF(0, 0, std::min(width, kBubbleLocationCardMaxWidth), bubbleLocationCardHeight(*location, width, base));
        mediaBlocks.append(card);
    } else {
        // Every rectangle starts at the origin here; place() below gives it its real top once the
        // order is known.
        for (const auto &item : planBubbleMedia(in.message, in.media)) {
            BubbleBodyBlock block;
            block.kind = Kind::media;
            block.media = item;
            block.rect = QRectF(QPointF(0, 0), bubbleMediaBlockSize(item, width, context.windowHeight));
            mediaBlocks.append(block);
        }
    }

    const QString display = chatTemplateBubbleDisplayText(in.message);
    const QString trimmed = display.trimmed();
    body._displayText = trimmed;
    // Both lists are checked: a location card counts as media although in.media may be empty, and
    // in.media may hold items for which no block was planned.
    const bool hasMedia = !mediaBlocks.isEmpty() || !in.media.isEmpty();
    // The provider's notice about an unsupported location is hidden only when a location was
    // parsed and its card is shown. Otherwise the notice is all the reader has, so it stays.
    body._captionShown = !trimmed.isEmpty() &&
                         !(location && trimmed.toLower().contains(QLatin1String("unsupported whatsapp message type: location"))) &&
                         !isGenericMediaPlaceholderCaption(trimmed, hasMedia);

    std::optional<BubbleBodyBlock> ad;
    if (const auto referral = ClickToWhatsAppReferral::fromMessage(in.message); referral && referral->hasDisplayContent()) {
        BubbleBodyBlock card;
        card.kind = Kind::adCard;
        card.title = referral->headline.value_or(referral->sourceLabel());
        if (referral->body) card.lines.append(*referral->body);
        if (referral->sourceUri()) card.lines.append(QStringLiteral("Voir la publicité"));
        card.referral = referral;
        card.messageText = in.message.text();
        card.masked = context.masked;
        card.font = base;
        // The height is measured from the same message text that is stored for painting, so
        // card.messageText has to be set before this line.
        card.rect = QRectF(0, 0, std::min(width, kBubbleAdCardMaxWidth),
                           bubbleAdCardParts(*referral, card.messageText, width, base).height);
        ad = card;
    }

    std::optional<BubbleBodyBlock> textBlock;
    // A message with no media and no ad gets a text block even when its text is empty, so the body
    // still has a paragraph. Beside media or an ad, a hidden caption gets no block and leaves no
    // gap.
    if (body._captionShown || (mediaBlocks.isEmpty() && !ad)) {
        QFont font = bubble_body::sized(base, context.fontPixelSize);
        double letterSpacing = 0;
        double lineHeight = 1.3;
        // Large emoji replace the bubble's font size and use a line height below 1.
        if (body._standaloneEmoji) {
            font = bubble_body::sized(base, standaloneEmojiFontSize(trimmed, context.emojiScaler));
            letterSpacing = standaloneEmojiLetterSpacing(trimmed);
            lineHeight = 0.92;
        }
        auto inputs = bubbleLinkifiedParagraphInputs(display, font, in.onColor,
                                                     linkColorFor(context.theme, in.brightLinkPalette, in.outgoing));
        inputs.lineHeight = lineHeight;
        inputs.letterSpacing = letterSpacing;
        inputs.masked = context.masked;
        BubbleBodyBlock block;
        block.kind = Kind::text;
        // The paragraph is constant and shared, so copies of a block or of the whole layout do not
        // lay the text out again. The inputs are moved away here and must not be read afterwards.
        block.paragraph = std::make_shared<const BubbleTextParagraph>(std::move(inputs), width);
        block.rect = QRectF(QPointF(0, 0), block.paragraph->size());
        textBlock = block;
    }

    // Top to bottom: ad card, media, caption.
    double y = 0;
    double widest = 0;
    // The gap is added only when a block is already placed, so the first one always starts at 0.
    // An ad of 100 px, an image of 260 px and a text of 20 px start at 0, 108 and 376, and the
    // body is 396 px high.
    const auto place = [&](BubbleBodyBlock block, double gapBefore) {
        if (!body._blocks.isEmpty()) y += gapBefore;
        block.rect.moveTopLeft(QPointF(0, y));
        y += block.rect.height();
        widest = std::max(widest, block.rect.width());
        body._blocks.append(std::move(block));
    };
    if (ad) place(*ad, 0);
    for (int i = 0; i < mediaBlocks.size(); ++i) place(mediaBlocks[i], i == 0 ? bubble_body::kAdMediaGap : 8);
    if (textBlock) place(*textBlock, bubble_body::kCaptionGap);
    // Only the total is rounded up to whole pixels; the blocks keep their fractional sizes, so the
    // last one may end slightly above the bottom of the body.
    body._size = QSizeF(std::ceil(widest), std::ceil(y));
    return body;
}

// build() adds at most one text block, so the first match is the only one. The layout keeps the
// paragraph alive; the caller must not hold the pointer longer than the layout.
const BubbleTextParagraph *BubbleBodyLayout::text() const {
    for (const auto &block : _blocks)
        if (block.kind == BubbleBodyBlock::Kind::text) return block.paragraph.get();
    return nullptr;
}

// Without a text block the rectangle is empty at the origin, which looks like a real position, so
// callers check text() first.
QRectF BubbleBodyLayout::textRect() const {
    for (const auto &block : _blocks)
        if (block.kind == BubbleBodyBlock::Kind::text) return block.rect;
    return {};
}

std::optional<double> BubbleBodyLayout::lastCaptionEdge() const {
    const BubbleTextParagraph *paragraph = text();
    if (!paragraph || paragraph->text().isEmpty()) return std::nullopt;
    const QRectF rect = textRect();
    const QPointF end = paragraph->lastLineEnd();
    const double bottom = rect.top() + end.y();
    // In a 300 px body a last line ending at 297 is accepted, while one ending at 289 is 11 px
    // away and gives none.
    if (std::abs(_size.height() - bottom) > 8) return std::nullopt;
    return rect.left() + end.x();
}

// Gives none for a paragraph without a line above the last. The distance to the bottom of the body
// is not checked here, only in lastCaptionEdge().
std::optional<double> BubbleBodyLayout::lineAboveLastEdge() const {
    const BubbleTextParagraph *paragraph = text();
    if (!paragraph) return std::nullopt;
    const auto end = paragraph->lineAboveLastEnd();
    if (!end) return std::nullopt;
    return textRect().left() + *end;
}

double BubbleBodyLayout::textLineHeight() const {
    const BubbleTextParagraph *paragraph = text();
    return paragraph ? paragraph->lineHeightPixels() : 0;
}

// The point is in body coordinates, so a caller first subtracts the origin it gave to paint(). The
// paragraph in turn expects a point relative to its own top left corner.
std::optional<QString> BubbleBodyLayout::linkAt(const QPointF &point) const {
    for (const auto &block : _blocks)
        if (block.kind == BubbleBodyBlock::Kind::text && block.rect.contains(point))
            return block.paragraph->linkAt(point - block.rect.topLeft());
    return std::nullopt;
}

// The pointer refers into the layout's own list and is valid only while that layout lives
// unchanged.
const BubbleBodyBlock *BubbleBodyLayout::mediaAt(const QPointF &point) const {
    for (const auto &block : _blocks)
        if (block.kind != BubbleBodyBlock::Kind::text && block.kind != BubbleBodyBlock::Kind::reactionChip &&
            block.rect.contains(point))
            return &block;
    return nullptr;
}

// Also the fallback of paint() for a card block that carries no data of its own.
void paintBubbleInfoCard(QPainter &p, const QRectF &rect, QColor onColor, const QString &title, const QStringList &lines,
                         const QFont &font) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half pixel inset keeps the 1 px outline, which is centred on the path, inside the
    // rectangle.
    path.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.fillPath(path, colors::withOpacity(onColor, 0.08));
    p.setPen(QPen(colors::withOpacity(onColor, 0.18), 1));
    p.drawPath(path);
    QFont bold = font;
    bold.setPixelSize(14);
    bold.setWeight(QFont::Bold);
    QFont plain = font;
    plain.setPixelSize(13);
    const QRectF inner = rect.adjusted(12, 10, -12, -10);
    p.setFont(bold);
    p.setPen(onColor);
    const QFontMetricsF boldMetrics(bold);
    p.drawText(QRectF(inner.left(), inner.top(), inner.width(), 22), Qt::AlignLeft | Qt::AlignVCenter,
               boldMetrics.elidedText(title, Qt::ElideRight, inner.width()));
    p.setFont(plain);
    p.setPen(colors::withOpacity(onColor, 0.78));
    const QFontMetricsF plainMetrics(plain);
    double y = inner.top() + 24;
    for (const QString &line : lines) {
        // A line is drawn when 18 px of it fit, with 2 px of tolerance, and the rest are dropped.
        // In a card 100 px high the lines start at 34, 54 and 74; a fourth at 94 would not fit.
        if (y + 18 > inner.bottom() + 2) break;
        p.drawText(QRectF(inner.left(), y, inner.width(), 20), Qt::AlignLeft | Qt::AlignVCenter,
                   plainMetrics.elidedText(line, Qt::ElideRight, inner.width()));
        y += 20;
    }
    p.restore();
}

// The origin is added to each block here, so one layout can be painted at any position without a
// new build().
void BubbleBodyLayout::paint(QPainter &p, const QPointF &origin, QColor onColor, const MediaPainter &paintMedia) const {
    for (const auto &block : _blocks) {
        const QRectF rect = block.rect.translated(origin);
        switch (block.kind) {
        case BubbleBodyBlock::Kind::text: block.paragraph->paint(p, rect.topLeft()); break;
        case BubbleBodyBlock::Kind::media:
            // Without a media painter the space stays reserved and nothing is drawn in it.
            if (paintMedia) paintMedia(p, block, rect, onColor);
            break;
        case BubbleBodyBlock::Kind::reactionChip: {
            p.save();
            QFont font = p.font();
            // Undoes the factor of 1.1 that build() put into the chip's height.
            font.setPixelSize(int(std::lround(rect.height() / 1.1)));
            p.setFont(font);
            p.setPen(onColor);
            const double emojiWidth = QFontMetricsF(font).horizontalAdvance(block.title);
            p.drawText(QRectF(rect.left(), rect.top(), emojiWidth + 2, rect.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       block.title);
            if (!block.lines.isEmpty()) {
                QFont bold = p.font();
                bold.setPixelSize(14);
                bold.setWeight(QFont::Bold);
                p.setFont(bold);
                // The label starts after the emoji as measured here and is elided to the remaining
                // width.
                const QRectF labelRect(rect.left() + emojiWidth + 10, rect.top(), rect.width() - emojiWidth - 10, rect.height());
                p.drawText(labelRect, Qt::AlignLeft | Qt::AlignVCenter,
                           QFontMetricsF(bold).elidedText(block.lines.first(), Qt::ElideRight, labelRect.width()));
            }
            p.restore();
            break;
        }
        case BubbleBodyBlock::Kind::contactCard:
            // Masking is left to the contact card itself, while the location and ad cards below
            // are shielded as a whole.
            if (block.contact) paintBubbleContactCard(p, rect, *block.contact, onColor, block.masked, block.font);
            else paintBubbleInfoCard(p, rect, onColor, block.title, block.lines, p.font());
            break;
        case BubbleBodyBlock::Kind::locationCard:
        case BubbleBodyBlock::Kind::adCard: {
            // Draws into the painter it is handed, not into p, because the shield below takes the
            // drawing as a callback. It refers to the current block, so it must not be kept beyond
            // this pass of the loop.
            const auto card = [&block, onColor](QPainter &into, const QRectF &at) {
                if (block.location) paintBubbleLocationCard(into, at, *block.location, onColor, block.font);
                else if (block.referral) paintBubbleAdCard(into, at, *block.referral, block.messageText, onColor, block.font);
                else paintBubbleInfoCard(into, at, onColor, block.title, block.lines, into.font());
            };
            // Under the privacy mode the map and the ad are shielded like a medium.
            if (block.masked) privacy::paintTutorialMediaShielded(p, rect, card);
            else card(p, rect);
            break;
        }
        }
    }
}

} // namespace kavelin::message
