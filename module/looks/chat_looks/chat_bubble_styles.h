#pragma once

#include "theme/kavelin_theme.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <optional>

namespace kavelin::message {

using namespace kavelin::theme;

class Message;

// Corner radii in logical pixels. The small corner marks the sender's side.
struct BubbleCorners {
    double topLeft = 18, topRight = 18, bottomLeft = 18, bottomRight = 18;
    bool operator==(const BubbleCorners &) const = default;
};

struct BubbleShadow {
    QColor color;
    QPointF offset;
    double blurRadius = 0;
    bool operator==(const BubbleShadow &) const = default;
};

// What a bubble's box is painted with: one fill colour, or a linear gradient from the top-left
// to the bottom-right corner (then `fill` is invalid); an optional uniform border of
// `borderWidth`; the corners; the shadows.
struct BubbleDecoration {
    QColor fill;
    QList<QColor> gradient;
    std::optional<QColor> border;
    double borderWidth = 1;
    BubbleCorners corners;
    QList<BubbleShadow> shadows;
    bool operator==(const BubbleDecoration &) const = default;
};

struct ChatBubbleStyle {
    BubbleDecoration decoration;
    QColor textColor;
    bool operator==(const ChatBubbleStyle &) const = default;
};

// The colours carry meaning: each product family of automated messages has its gradient, the
// support AI a green one, WhatsApp templates the blue web gradients, everything else the look's
// tokens. Every maker builds a new value.
class ChatBubbleStyles final {
public:
    ChatBubbleStyles() = delete;

    static ChatBubbleStyle webIncoming(const KavelinColorScheme &colorScheme);
    static ChatBubbleStyle webOutgoing(const KavelinColorScheme &colorScheme);
    static ChatBubbleStyle whatsappTemplate(const KavelinColorScheme &colorScheme, bool outgoing);
    static ChatBubbleStyle quendoTemplate(const KavelinColorScheme &colorScheme);
    static ChatBubbleStyle mirlakTemplate(const KavelinColorScheme &colorScheme);
    static ChatBubbleStyle cindroveTemplate(const KavelinColorScheme &colorScheme);
    static ChatBubbleStyle queueDelayTemplate(const KavelinColorScheme &colorScheme);
    static ChatBubbleStyle kavelinSupport(const KavelinTheme &theme, bool outgoing);

    // The style a bubble takes for its message: Support AI, else the template family's style,
    // else the look's own support style.
    static ChatBubbleStyle forMessage(const KavelinTheme &theme, const Message &message, bool outgoing);
};

ChatBubbleStyle supportAiBubbleStyle(const KavelinTheme &theme, bool outgoing);

} // namespace kavelin::message
