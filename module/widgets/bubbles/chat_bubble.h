#pragma once

#include "chat_models/message.h"
#include "chat_models/message_action_callbacks.h"
#include "voice_playback/voice_track.h"
#include "bubbles/bubble_actions.h"
#include "bubbles/bubble_body.h"
#include "bubbles/bubble_meta_pill.h"
#include "bubbles/bubble_outbox_status.h"
#include "bubbles/bubble_quote_card.h"
#include "bubbles/bubble_style_selection.h"
#include "bubbles/voice_draft_bubble_frame.h"

#include <QMarginsF>
#include <QRectF>
#include <QString>
#include <functional>
#include <optional>

class QPainter;

namespace kavelin::message {

// Who views the chat: both lists pass the team's internal support view.
enum class ChatViewerContext { teamSupportInternal };

// One message as one row of the timeline: what the list hands the row.
struct ChatBubbleInputs {
    Message message{MessageFields{}};
    ChatViewerContext viewerContext = ChatViewerContext::teamSupportInternal;
    std::optional<VoiceTrack> voiceTrack;
    QString conversationKind;   // "support", "direct", "group"…
    bool actionsEnabled = true;
    bool inlineFooterColors = false; // the footer in the bubble's text colour (workspace panel)
    bool memberBlockingEnabled = false;
    std::function<bool(const QString &memberId)> isMemberBlocked;
    std::function<void(const QString &memberId)> blockMember;
    std::function<void(const QString &memberId)> unblockMember;
    std::function<void(const QString &conversationId)> openConversation;
    QList<Message> conversationMessages;
    std::optional<QString> partnerName;
    QString actorRole = QStringLiteral("assistant");
    std::optional<MessageActionCallbacks> callbacks;
    std::optional<ChatBubbleQuote> quote; // the card of the message this one answers
    bool highlighted = false;            // reached from a quote: the row's background is tinted
    // A failed voice note's recovery bar (download, send again), laid out under the bubble.
    std::optional<VoiceDraftBubbleFrame::Bar> voiceRecovery;
};

// The width the bubble may take in a row of width W: 0.75 W from 600, 0.92 W below, at most 720.
double chatBubbleWidthCap(double rowWidth);

// What the content layout needs of its four children (body, pill, footer, failure box).
struct BubbleContentSizes {
    QSizeF body{0, 0}, pill{0, 0}, footer{0, 0}, failure{0, 0};
    std::optional<double> captionEdge; // where the body's last text line ends
    std::optional<double> lineAboveEdge; // where the line above it ends
    double lineHeight = 0;               // the body's line height
    double singleLineHeight = 0;       // H: one body line
    double maxWidth = 0;               // the incoming constraint
};
struct BubbleContentPlacement {
    QPointF body, pill, footer, failure;
    QSizeF size{0, 0};
    bool pillInline = false;
    bool footerSharesRow = false;
    double footerMaxWidth = 0;
};
// The pill on the body's last line when it fits, else below with the footer; the failure box last.
BubbleContentPlacement layoutBubbleContent(const BubbleContentSizes &sizes);

// What lies under a point of a row.
struct ChatBubbleHit {
    enum class Kind { none, surface, link, copyControl, media, openBlocker, checkbox, quote, voiceDownload, voiceRetry };
    Kind kind = Kind::none;
    QString link;               // Kind::link
    const BubbleBodyBlock *media = nullptr; // Kind::media
};

// A painted part of a bubble as assistive technology and automated checks see it.
struct ChatBubbleAccessibleNode {
    enum class Role { button, text, image };
    QString identifier;
    QString label;
    Role role = Role::text;
    QRectF rect; // row coordinates
    QString hint; // how to use it; empty for most
    bool operator==(const ChatBubbleAccessibleNode &) const = default;
};

// One row laid out for a width: empty (deleted), a system notice, or the bubble with its parts.
// Everything is derived from the inputs and the look; nothing is fetched.
class ChatBubbleLayout final {
public:
    enum class Kind { empty, system, bubble };

    static ChatBubbleLayout build(const ChatBubbleInputs &inputs, const BubbleBodyContext &context, double rowWidth);

    Kind kind() const { return _kind; }
    QSizeF size() const { return _size; }
    bool outgoing() const { return _outgoing; }
    bool authoredByMe() const { return _authoredByMe; }
    bool audio() const { return _audio; }
    bool touchLongPressEnabled() const { return _touchLongPress; }
    bool brightLinkPalette() const { return _bright; }
    const BubbleStyleResult &style() const { return _style; }
    const std::optional<BlockMenuConfig> &blockConfig() const { return _blockConfig; }
    // The rounded surface in row coordinates.
    QRectF bubbleRect() const { return _bubbleRect; }
    QRectF checkboxRect() const { return _checkboxRect; }
    bool hasCheckbox() const { return _checkbox.has_value(); }
    bool checkboxChecked() const { return _checkbox.value_or(false); }
    const BubbleBodyLayout &body() const { return _body; }
    QRectF bodyRect() const { return QRectF(_bodyOrigin, _body.size()); }
    const ChatBubbleMetaPill &pill() const { return _pill; }
    QRectF pillRect() const { return QRectF(_pillOrigin, _pill.size()); }
    bool pillInline() const { return _placement.pillInline; }
    const std::optional<MessageDeliveryIndicator> &status() const { return _status; }
    QString footerText() const { return _footerShown; }
    QRectF footerRect() const { return _footerRect; }
    const std::optional<BubbleOutboxFailure> &failure() const { return _failure; }
    QRectF failureRect() const { return _failureRect; }
    QRectF readOnlyRect() const { return _readOnlyRect; }
    QRectF openBlockerRect() const { return _openRect; }
    const std::optional<VoiceDraftBubbleFrame::Bar> &voiceRecovery() const { return _voiceRecovery; }
    // Row coordinates; empty when not offered.
    QRectF voiceDownloadRect() const { return _voiceDownloadRect; }
    QRectF voiceRetryRect() const { return _voiceRetryRect; }
    static QString voiceDownloadLabel() { return QStringLiteral("Télécharger la note vocale"); }
    static QString voiceRetryLabel() { return QStringLiteral("Réessayer l’envoi"); }
    QString systemText() const { return _systemText; }
    bool hasQuote() const { return _quote.has_value(); }
    // The quote card above the bubble, in row coordinates (empty without one).
    QRectF quoteRect() const { return _quoteRect; }
    const std::optional<BubbleQuoteCard> &quoteCard() const { return _quote; }
    bool highlighted() const { return _highlighted; }
    QRectF systemRect() const { return _systemRect; }

    ChatBubbleHit hitTest(const QPointF &rowPoint) const;
    // The bubble's shielded media (while masked), its text (unless masked), copy control and
    // delivery tick, top to bottom.
    QList<ChatBubbleAccessibleNode> accessibleNodes() const;

    struct PaintState {
        bool copyHovered = false;
        bool masked = false;
        // The area the row may paint, in row coordinates (the list clips each row to its own
        // rectangle); none: the row's own size. The glow fades out inside it.
        std::optional<QRectF> bounds;
        // Painted into a picture just cleared (every pixel transparent): the box may be copied
        // from a kept picture of it, the same pixels.
        bool freshCanvas = false;
    };
    void paint(QPainter &painter, const QPointF &origin, const KavelinTheme &theme,
               const BubbleBodyLayout::MediaPainter &paintMedia, const PaintState &state) const;
    void paint(QPainter &painter, const QPointF &origin, const KavelinTheme &theme,
               const BubbleBodyLayout::MediaPainter &paintMedia) const {
        paint(painter, origin, theme, paintMedia, PaintState{});
    }

private:
    Kind _kind = Kind::empty;
    QSizeF _size{0, 0};
    bool _outgoing = false;
    bool _authoredByMe = false;
    bool _audio = false;
    bool _touchLongPress = false;
    bool _bright = false;
    BubbleStyleResult _style;
    std::optional<BlockMenuConfig> _blockConfig;
    QRectF _bubbleRect;
    QRectF _checkboxRect;
    std::optional<bool> _checkbox;
    BubbleBodyLayout _body;
    QPointF _bodyOrigin;
    ChatBubbleMetaPill _pill;
    QPointF _pillOrigin;
    BubbleContentPlacement _placement;
    std::optional<MessageDeliveryIndicator> _status;
    QString _footerShown;
    QString _footerMasked;
    QColor _footerColor;
    QFont _footerFont;
    QRectF _footerRect;
    std::optional<BubbleOutboxFailure> _failure;
    bool _offerOpen = false;
    QRectF _failureRect;
    QRectF _readOnlyRect;
    QRectF _openRect;
    std::optional<VoiceDraftBubbleFrame::Bar> _voiceRecovery;
    QRectF _voiceDownloadRect;
    QRectF _voiceRetryRect;
    QFont _voiceRecoveryFont;
    QColor _primary;
    QString _systemText;
    QRectF _systemRect;
    std::shared_ptr<const BubbleTextParagraph> _systemParagraph;
    bool _masked = false;
    bool _footerAutomation = false;
    std::optional<BubbleQuoteCard> _quote;
    QRectF _quoteRect;
    QString _quoteKey;
    bool _highlighted = false;
};

// Whether a message draws as an audio bubble (type or WhatsApp type "audio", "voice", "ptt", or
// an audio medium).
bool chatBubbleIsAudio(const Message &message, const QList<ChatResolvedMedia> &media);

} // namespace kavelin::message
