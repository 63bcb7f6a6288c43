#pragma once

#include "conversation_list/conversation_tile_icons.h"

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>
#include <optional>

class QPainter;

namespace kavelin::theme {
struct KavelinColorScheme;
}

namespace kavelin::message {

using namespace kavelin::theme;

// The last line of a conversation tile: what the last message was, its direction and, for
// outgoing messages, how far it got.

enum class ConversationPreviewKind { text, voice, image, video, sticker, emoji, pdf, file };

namespace ConversationTilePreviewResolver {
// Runs of white space become one space; trimmed.
QString sanitize(const QString &text);
// Trimmed, lower-cased, French accents folded.
QString normalizeMatch(const QString &text);
// Something is left once white space is gone, and nothing once emoji code points are gone.
bool looksEmojiOnly(const QString &text);
// The kind of preview for a sanitised preview and the message type. The text heuristics
// (placeholder words, emoji-only texts) apply to messages of a non-text type; a text message
// takes a media kind only from an exact bracketed placeholder such as "[Image]".
ConversationPreviewKind resolve(const QString &sanitized, const QString &messageType);
// "0:42", "12:05", "1:02:09" from a duration in ms above 0; else the first "m:ss" or
// "h:mm:ss" found in the text; else none.
std::optional<QString> voiceDurationLabel(const QString &text, std::optional<qint64> durationMs = std::nullopt);

bool isTextType(const QString &messageType);
} // namespace ConversationTilePreviewResolver

// The delivery state of the last outgoing message; statuses are compared exactly.
struct ConversationDeliveryIcon {
    ConversationTileIcon icon = ConversationTileIcon::none;
    QString tooltip;
    enum class Tone { muted, primary, error } tone = Tone::muted;

    // None for a status outside the table ("pending", "Sent").
    static std::optional<ConversationDeliveryIcon> forStatus(const QString &status);
    QColor color(const KavelinColorScheme &scheme) const;

    bool operator==(const ConversationDeliveryIcon &) const = default;
};

// Everything the tile needs to lay out and paint one preview row.
struct ConversationTilePreviewRow {
    ConversationPreviewKind kind = ConversationPreviewKind::text;
    QString text;             // the shown text
    ConversationTileIcon icon = ConversationTileIcon::none;
    std::optional<ConversationDeliveryIcon> delivery;
    bool received = true;     // arrow down-left in red; else up-right in green
    bool maskable = false;    // drawn through the privacy mask (text previews only)
    QString tooltip;          // the full text of a text preview (none while masked)

    bool operator==(const ConversationTilePreviewRow &) const = default;
};

struct ConversationTilePreviewInputs {
    QString previewText;
    QString lastMessageType;
    QString deliveryStatus;
    std::optional<qint64> voiceDurationMs;
    bool lastFromCustomer = false;
};

namespace ConversationTilePreviewBuilder {
// The text handed to the row: the sanitised preview, else for a voice note its duration or
// "Note vocale", else empty.
QString shownText(ConversationPreviewKind kind, const QString &sanitized, std::optional<qint64> durationMs);
// The row, or none (an empty text preview gives no row).
std::optional<ConversationTilePreviewRow> build(const ConversationTilePreviewInputs &inputs);
QString emojiPreviewText(const QString &sanitized, bool received);

// Sizes at scale t: icons 16 × clamp(t, 0.9, 1.3), the arrow 15 × clamp(t, 0.9, 1.3).
double iconSize(double t);
double arrowSize(double t);
// Paints the row in `rect` (one line); `masked` paints a text preview masked.
void paint(QPainter &painter, const QRectF &rect, const ConversationTilePreviewRow &row, const QFont &font,
           const std::optional<QColor> &textColor, const KavelinColorScheme &scheme, double t, bool masked);
// The text box of the row inside `rect`, for hit tests and tooltips.
QRectF textRect(const QRectF &rect, const ConversationTilePreviewRow &row, double t);
} // namespace ConversationTilePreviewBuilder

} // namespace kavelin::message
