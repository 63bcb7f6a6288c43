#pragma once

#include "chat_media/chat_resolved_media.h"
#include "chat_rules/automation_badges.h"
#include "runtime/time/instant.h"
#include "theme/kavelin_theme.h"

#include <QColor>
#include <QList>
#include <QRectF>
#include <QString>
#include <QTimeZone>
#include <optional>

class QPainter;
class QWidget;

namespace kavelin::message {

using namespace kavelin::theme;

class Message;

// The time of a bubble: "HH:mm" today (or later), "Hier " / "Avant-hier " and the time, the
// capitalised French weekday and the time within a week, else "dd/MM/yyyy HH:mm". Days are
// calendar days of the workspace time zone; `now` defaults to the shared clock.
QString fmtTimestamp(Instant time, std::optional<Instant> now = std::nullopt,
                     const QTimeZone &zone = workspaceTimeZone());

// The delivery tick of an outgoing message.
struct MessageDeliveryIndicator {
    enum class Icon { doubleTick, singleTick, errorOutline, clock };
    QString effectiveStatus;
    Icon icon = Icon::clock;
    QString text;  // tooltip and accessible label
    QColor color;
    int size = 16;
    // The key automated checks look for: "message-status-" + the effective status.
    QString key() const { return QStringLiteral("message-status-") + effectiveStatus; }
    bool operator==(const MessageDeliveryIndicator &) const = default;
};
MessageDeliveryIndicator buildStatusIcon(const Message &message, QColor onColor, QColor primary);
// Draws one tick icon of `size` in its colour, its box's top-left at `origin`.
void paintDeliveryIcon(QPainter &painter, const QPointF &origin, MessageDeliveryIndicator::Icon icon, QColor color,
                       double size);

// The agent's own marks on a message, drawn at the start of its pill: a pin for a pinned
// message, a star for an important one.
struct BubbleMessageMarks {
    bool starred = false;
    bool pinned = false;
};

// The small rounded pill at the end of a bubble: its slot items laid out right-aligned.
class ChatBubbleMetaPill final {
public:
    enum class Mark { none, pin, star };
    struct Item {
        BubbleMetaSlot slot = BubbleMetaSlot::timestamp;
        QString text;          // badge label, time text or tick label
        bool supportAi = false; // the automation badge of a Support-AI message
        std::optional<MessageDeliveryIndicator> status;
        QRectF rect;           // in pill coordinates
        Mark mark = Mark::none; // a mark item (laid out like a slot, not one of the slots)
    };

    // `maxWidth` bounds the pill; the bubble row passes uploading = false.
    static ChatBubbleMetaPill build(const KavelinTheme &theme, QColor onColor, const QList<ChatResolvedMedia> &media,
                                    const Message &message, bool outgoing, bool uploading,
                                    const std::optional<MessageDeliveryIndicator> &status, const QString &timeText,
                                    bool audio, double maxWidth, BubbleMessageMarks marks = {});

    QSizeF size() const { return _size; }
    const QList<Item> &items() const { return _items; }
    QList<BubbleMetaSlot> slotKinds() const;
    // The marks drawn, in order (pin before star).
    QList<Mark> marks() const;
    // Without copyable text the pill lets presses through.
    bool passThrough() const { return _passThrough; }
    // The copy control's box in pill coordinates, or none.
    std::optional<QRectF> copyControlRect() const;
    const Item *itemAt(const QPointF &point) const;

    void paint(QPainter &painter, const QPointF &origin, const KavelinTheme &theme, bool copyHovered = false) const;

    static constexpr double kHorizontalPadding = 6;
    static constexpr double kVerticalPadding = 2;
    static constexpr double kGap = 3;

private:
    QList<Item> _items;
    QSizeF _size;
    QColor _onColor;
    bool _passThrough = true;
    bool _audio = false;
    double _scale = 1; // audio pills shrink to fit
};

// The pill's fill, border and shadow colours in a look.
QColor chatBubbleMetaPillBackground(const KavelinTheme &theme);
QColor chatBubbleMetaPillBorder(const KavelinTheme &theme, QColor onColor);

// Copies the bubble's copy text as plain text and confirms with "Message copié dans le
// presse-papiers." while `context` is shown; copies nothing while the privacy mode masks.
// True when something was copied.
bool copyMessageText(const QWidget *context, const Message &message);

} // namespace kavelin::message
