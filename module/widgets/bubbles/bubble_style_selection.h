#pragma once

#include "chat_looks/chat_bubble_styles.h"

namespace kavelin::theme {
struct KavelinTheme;
}

namespace kavelin::message {

using namespace kavelin::theme;

class Message;

// The look of one bubble: the decoration of its surface and the on-colour its body, meta pill,
// ticks and footer are drawn in.
struct BubbleStyleResult {
    BubbleDecoration decoration;
    QColor textColor;
    bool operator==(const BubbleStyleResult &) const = default;
};

// The entry of the bubble row: Support-AI and template messages take their family's style,
// every other message the look's support style.
BubbleStyleResult pickBubbleStyleForViewer(const KavelinTheme &theme, const Message &message, bool outgoing,
                                           bool brightLinkPalette);
// Support AI first, then the template or automation family.
BubbleStyleResult pickBubbleStyle(const KavelinTheme &theme, const Message &message, bool outgoing,
                                  bool brightLinkPalette);
BubbleStyleResult pickKavelinSupportBubbleStyle(const KavelinTheme &theme, bool outgoing);

} // namespace kavelin::message
