#pragma once

#include "chat_models/chat_message_location.h"
#include "chat_models/chat_shared_contact.h"
#include "chat_models/click_to_whatsapp_referral.h"
#include "chat_models/message.h"
#include "chat_media/chat_resolved_media.h"
#include "bubbles/bubble_media_router.h"
#include "bubbles/bubble_text_paragraph.h"
#include "inbox_kit/kavelin_mobile_typography.h"
#include "theme/kavelin_theme.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QPainter;

namespace kavelin::message {

using namespace kavelin::theme;

// What a bubble shows above its meta pill, and the rules about its text.

// The emoji of a reaction message: a JSON object's "emoji" (else "reaction") text, else the first
// character in the emoji ranges, else what follows "reaction:" or "reaction="; none otherwise.
std::optional<QString> extractReactionEmoji(const Message &message);
// "Reaction" with an emoji, "Reaction WhatsApp" for the provider's unsupported-reaction notice,
// else the trimmed text.
QString reactionChipLabel(const Message &message, bool hasEmoji);
bool isStandaloneEmojiBubble(int mediaCount, const Message &message);
// The number of grapheme clusters of the text that are not blank.
int standaloneEmojiClusterCount(const QString &text);
double standaloneEmojiFontSize(const QString &text, const KavelinTextScaler &scaler);
double standaloneEmojiLetterSpacing(const QString &text);
// The text the copy control copies; none while masking (the privacy mode's state unless given),
// for an empty text, and for a media message whose text is only a generic placeholder caption.
// Without `mediaList` the message's own media are resolved.
std::optional<QString> resolveBubbleCopyText(const Message &message,
                                             const std::optional<QList<ChatResolvedMedia>> &mediaList = std::nullopt,
                                             std::optional<bool> maskingEnabled = std::nullopt);
// Whether the copy control is offered: it does not change with the privacy mode.
bool hasBubbleCopyableText(const Message &message,
                           const std::optional<QList<ChatResolvedMedia>> &mediaList = std::nullopt);
bool isGenericMediaPlaceholderCaption(const QString &text, bool hasMedia);

// Where the body is drawn and how it measures its text.
struct BubbleBodyContext {
    KavelinTheme theme;
    double fontPixelSize = 15;       // the bubble text: 15 from a 600 px window, 16 below, scaled
    KavelinTextScaler emojiScaler = KavelinTextScaler::linear(1);
    bool masked = false;              // the privacy mode masks
    int windowHeight = 800;           // the PDF preview's height follows it
};

// What the row hands the body.
struct BubbleBodyInputs {
    bool authoredByMe = false;
    bool brightLinkPalette = false;
    QList<ChatResolvedMedia> media; // the message's resolved media
    Message message{MessageFields{}};
    bool outgoing = false;
    QColor onColor;
};

// One laid-out piece of the body, in body coordinates.
struct BubbleBodyBlock {
    enum class Kind { reactionChip, contactCard, locationCard, adCard, media, text };
    Kind kind = Kind::text;
    QRectF rect;
    // Cards: a title and a few lines. Reaction chip: the emoji in `title`, the label in `lines`.
    QString title;
    QStringList lines;
    BubbleMediaPlanItem media;      // Kind::media
    std::shared_ptr<const BubbleTextParagraph> paragraph; // Kind::text
    // The cards' own data: what they draw and what a press on them does.
    std::optional<ChatSharedContact> contact;       // Kind::contactCard
    std::optional<ChatMessageLocation> location;    // Kind::locationCard
    std::optional<ClickToWhatsAppReferral> referral; // Kind::adCard
    QString messageText;                             // Kind::adCard: the welcome message is not repeated
    bool masked = false;                             // laid out under the privacy mode
    QFont font;                                      // cards: laid out and drawn in it
};

// The body of one bubble laid out for a width: its blocks top to bottom, its size, and where its
// last text line ends (the meta pill may sit there).
class BubbleBodyLayout final {
public:
    static BubbleBodyLayout build(const BubbleBodyInputs &inputs, const BubbleBodyContext &context, double maxWidth);

    QSizeF size() const { return _size; }
    const QList<BubbleBodyBlock> &blocks() const { return _blocks; }
    bool isReaction() const { return _reaction; }
    bool isStandaloneEmoji() const { return _standaloneEmoji; }
    bool captionShown() const { return _captionShown; }
    // The trimmed display text and whether it is drawn (the copy source of screen readers).
    QString displayText() const { return _displayText; }
    const BubbleTextParagraph *text() const;
    QRectF textRect() const;
    // Where the last text line ends, when that line is the bottom of the body (within 8 px).
    std::optional<double> lastCaptionEdge() const;
    // Where the line above the last one ends and how tall a line is, so that a pill taller than
    // the last line does not cover the end of the line above.
    std::optional<double> lineAboveLastEdge() const;
    double textLineHeight() const;
    std::optional<QString> linkAt(const QPointF &point) const;
    // The media block (or a card: location, contact, ad, which have their own presses) under a
    // point, or none.
    const BubbleBodyBlock *mediaAt(const QPointF &point) const;

    // Draws every block but media, which `paintMedia` draws into its rectangle.
    using MediaPainter = std::function<void(QPainter &, const BubbleBodyBlock &, const QRectF &, QColor onColor)>;
    void paint(QPainter &painter, const QPointF &origin, QColor onColor, const MediaPainter &paintMedia) const;

private:
    QList<BubbleBodyBlock> _blocks;
    QSizeF _size;
    bool _reaction = false;
    bool _standaloneEmoji = false;
    bool _captionShown = false;
    QString _displayText;
};

// The size a planned medium takes in a body of `maxWidth`.
QSizeF bubbleMediaBlockSize(const BubbleMediaPlanItem &item, double maxWidth, int windowHeight);
// Draws a simple card (contacts, location, ad) in the on-colour.
void paintBubbleInfoCard(QPainter &painter, const QRectF &rect, QColor onColor, const QString &title,
                         const QStringList &lines, const QFont &font);

} // namespace kavelin::message
