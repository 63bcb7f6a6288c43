/*
 * Chooses a bubble's decoration and text colour from the kind of message it holds. Support AI is
 * tested first, then the template kind, and what matches neither gets the support style. Each
 * branch fetches a full bubble style and reduces it to the two values of the result.
 */
#include "bubbles/bubble_style_selection.h"

#include "chat_models/message.h"
#include "chat_models/support_ai_identity.h"
#include "chat_rules/chat_template_bubble_kind.h"
#include "theme/kavelin_theme.h"

namespace kavelin::message {

namespace {
BubbleStyleResult bubbleStyleResultOf(const ChatBubbleStyle &style) {
    return {style.decoration, style.textColor};
}
} // namespace

BubbleStyleResult pickBubbleStyleForViewer(const KavelinTheme &theme, const Message &message, bool outgoing,
                                           bool brightLinkPalette) {
    // These are the same tests pickBubbleStyle makes, so a new family has to be recognised in both
    // places.
    if (isSupportAiBubble(message) ||
        chatTemplateBubbleKindFor(message) != ChatTemplateBubbleKind::none)
        return pickBubbleStyle(theme, message, outgoing, brightLinkPalette);
    return pickKavelinSupportBubbleStyle(theme, outgoing);
}

BubbleStyleResult pickBubbleStyle(const KavelinTheme &theme, const Message &message, bool outgoing, bool) {
    // Comes before the switch, so a Support AI message that also has a template kind keeps the
    // Support AI look.
    if (isSupportAiBubble(message)) return bubbleStyleResultOf(supportAiBubbleStyle(theme, outgoing));
    using Kind = ChatTemplateBubbleKind;
    switch (chatTemplateBubbleKindFor(message)) {
    case Kind::queueDelay:
    case Kind::tovardine: return bubbleStyleResultOf(ChatBubbleStyles::queueDelayTemplate(theme.scheme));
    case Kind::cindrove: return bubbleStyleResultOf(ChatBubbleStyles::cindroveTemplate(theme.scheme));
    case Kind::mirlak: return bubbleStyleResultOf(ChatBubbleStyles::mirlakTemplate(theme.scheme));
    case Kind::quendo: return bubbleStyleResultOf(ChatBubbleStyles::quendoTemplate(theme.scheme));
    case Kind::whatsapp: return bubbleStyleResultOf(ChatBubbleStyles::whatsappTemplate(theme.scheme, outgoing));
    // There is no default case: a kind without its own case also leaves the switch and gets the
    // support style.
    case Kind::none: break;
    }
    return pickKavelinSupportBubbleStyle(theme, outgoing);
}

BubbleStyleResult pickKavelinSupportBubbleStyle(const KavelinTheme &theme, bool outgoing) {
    return bubbleStyleResultOf(ChatBubbleStyles::kavelinSupport(theme, outgoing));
}

} // namespace kavelin::message
