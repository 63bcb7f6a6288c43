/*
 * Picks and builds the box and text colours of a chat bubble. forMessage ties the makers together:
 * it tests for support AI messages, then asks for the template kind, and falls back to the look's
 * support style. Four template families share one builder fed with six colours each, while the
 * web, support and AI styles set their own. The makers are static or free functions that keep no
 * state between calls.
 */
#include "chat_looks/chat_bubble_styles.h"

#include "chat_models/message.h"
#include "chat_models/support_ai_identity.h"
#include "chat_rules/chat_template_bubble_kind.h"

namespace kavelin::message {

namespace bubble_styles_detail {

// fromRgba keeps the top byte as alpha; the QColor constructor taking a QRgb would ignore it and
// make the shadows opaque.
QColor argb(quint32 value) { return QColor::fromRgba(value); }

// Radii run top left, top right, bottom left, bottom right, so the 8 falls bottom left here and
// bottom right for outgoing.
constexpr BubbleCorners kIncomingShape{18, 18, 8, 18};
constexpr BubbleCorners kOutgoingShape{18, 18, 18, 8};

// The light look has no shadow colour and the dark one no text colour, since templateAutomation
// uses white text there.
struct FamilyColours {
    quint32 darkFrom, darkTo, darkShadow, lightFrom, lightTo, lightText;
};

ChatBubbleStyle templateAutomation(const KavelinColorScheme &scheme, const FamilyColours &c) {
    ChatBubbleStyle style;
    if (scheme.dark) {
        style.decoration.gradient = {argb(c.darkFrom), argb(c.darkTo)};
        style.textColor = QColor(Qt::white);
        style.decoration.shadows = {BubbleShadow{argb(c.darkShadow), QPointF(0, 8), 18}};
    } else {
        style.decoration.gradient = {argb(c.lightFrom), argb(c.lightTo)};
        style.textColor = argb(c.lightText);
    }
    // Must follow the branches, as the border is a faint tone of the text colour chosen there.
    style.decoration.border = colors::withOpacity(style.textColor, 0.18);
    // These templates take the outgoing corners whichever way the message went; no direction is
    // passed in.
    style.decoration.corners = kOutgoingShape;
    return style;
}

} // namespace bubble_styles_detail

ChatBubbleStyle ChatBubbleStyles::webIncoming(const KavelinColorScheme &colorScheme) {
    namespace d = bubble_styles_detail;
    ChatBubbleStyle style;
    style.decoration.gradient = {colors::withOpacity(d::argb(0xBF0EA5E9), 0.75), colors::withOpacity(d::argb(0xBF14B8A6), 0.75)};
    style.textColor = colors::withOpacity(QColor(Qt::white), 0.95);
    // Only the shadow depends on the look; its alpha 0x59 is 89 of 255, about 35 %.
    if (colorScheme.dark) style.decoration.shadows = {BubbleShadow{d::argb(0x592DD4BF), QPointF(0, 8), 18}};
    style.decoration.corners = d::kIncomingShape;
    return style;
}

ChatBubbleStyle ChatBubbleStyles::webOutgoing(const KavelinColorScheme &colorScheme) {
    namespace d = bubble_styles_detail;
    ChatBubbleStyle style;
    style.decoration.gradient = {colors::withOpacity(d::argb(0xBF1F3B8F), 0.75), colors::withOpacity(d::argb(0xBF2563EB), 0.75)};
    style.textColor = QColor(Qt::white);
    if (colorScheme.dark) style.decoration.shadows = {BubbleShadow{d::argb(0x733B82F6), QPointF(0, 9), 20}};
    style.decoration.corners = d::kOutgoingShape;
    return style;
}

ChatBubbleStyle ChatBubbleStyles::whatsappTemplate(const KavelinColorScheme &colorScheme, bool outgoing) {
    return outgoing ? webOutgoing(colorScheme) : webIncoming(colorScheme);
}

ChatBubbleStyle ChatBubbleStyles::quendoTemplate(const KavelinColorScheme &colorScheme) {
    // Positional order: dark from, to and shadow, then light from, to and text.
    return bubble_styles_detail::templateAutomation(colorScheme,
                                                    {0xFF111827, 0xFF4B5563, 0x6664748B, 0xFFE5E7EB, 0xFFF8FAFC, 0xFF111827});
}

ChatBubbleStyle ChatBubbleStyles::mirlakTemplate(const KavelinColorScheme &colorScheme) {
    return bubble_styles_detail::templateAutomation(colorScheme,
                                                    {0xFF0D9488, 0xFFC026D3, 0x6614B8A6, 0xFFCCFBF1, 0xFFE9D5FF, 0xFF134E4A});
}

ChatBubbleStyle ChatBubbleStyles::cindroveTemplate(const KavelinColorScheme &colorScheme) {
    return bubble_styles_detail::templateAutomation(colorScheme,
                                                    {0xFFEA580C, 0xFFF59E0B, 0x66F59E0B, 0xFFFFEDD5, 0xFFFEF3C7, 0xFF7C2D12});
}

ChatBubbleStyle ChatBubbleStyles::queueDelayTemplate(const KavelinColorScheme &colorScheme) {
    return bubble_styles_detail::templateAutomation(colorScheme,
                                                    {0xFF7C3AED, 0xFFE11D48, 0x66F472B6, 0xFFDDD6FE, 0xFFFBCFE8, 0xFF581C87});
}

ChatBubbleStyle ChatBubbleStyles::kavelinSupport(const KavelinTheme &theme, bool outgoing) {
    namespace d = bubble_styles_detail;
    ChatBubbleStyle style;
    style.decoration.corners = BubbleCorners{};
    // Flat token colours need both a light look and tokens; a light look without tokens falls
    // through to the gradients and white text below.
    if (!theme.isDark() && theme.tokens) {
        const KavelinThemeTokens &tokens = *theme.tokens;
        style.decoration.fill =
            colors::withOpacity(outgoing ? tokens.supportBubbleOutgoing : tokens.supportBubbleIncoming, 0.75);
        style.decoration.border = colors::withOpacity(tokens.border, 0.35);
        style.textColor = tokens.text;
        return style;
    }
    if (outgoing) {
        style.decoration.gradient = {d::argb(0xFF1F3B8F), d::argb(0xFF2563EB)};
        style.decoration.shadows = {BubbleShadow{d::argb(0x733B82F6), QPointF(0, 7), 20}};
    } else {
        style.decoration.gradient = {d::argb(0xFF0EA5E9), d::argb(0xFF14B8A6)};
        style.decoration.shadows = {BubbleShadow{d::argb(0x592DD4BF), QPointF(0, 7), 18}};
    }
    style.textColor = QColor(Qt::white);
    return style;
}

ChatBubbleStyle supportAiBubbleStyle(const KavelinTheme &theme, bool outgoing) {
    namespace d = bubble_styles_detail;
    ChatBubbleStyle style;
    if (theme.isDark()) {
        style.decoration.gradient = {d::argb(0xFF115E59), d::argb(0xFF064E3B)};
        style.decoration.border = d::argb(0xFF4DC9A5);
        style.textColor = d::argb(0xFFF2FFF9);
    } else {
        style.decoration.gradient = {d::argb(0xFFD5F5E8), d::argb(0xFFB7E8DC)};
        style.decoration.border = d::argb(0xFF26816D);
        style.textColor = d::argb(0xFF073B32);
    }
    // Only the sender's lower corner shrinks to 6: outgoing gives 18, 18, 18, 6 and incoming 18,
    // 18, 6, 18.
    style.decoration.corners = BubbleCorners{18, 18, outgoing ? 18.0 : 6.0, outgoing ? 6.0 : 18.0};
    return style;
}

ChatBubbleStyle ChatBubbleStyles::forMessage(const KavelinTheme &theme, const Message &message, bool outgoing) {
    using K = ChatTemplateBubbleKind;
    // Tested first, so an AI message that also has a template kind still gets the AI style.
    if (isSupportAiReply(message) || isSupportAiQueuePayment(message)) return supportAiBubbleStyle(theme, outgoing);
    switch (chatTemplateBubbleKindFor(message)) {
    case K::whatsapp: return whatsappTemplate(theme.scheme, outgoing);
    case K::quendo: return quendoTemplate(theme.scheme);
    case K::mirlak: return mirlakTemplate(theme.scheme);
    case K::cindrove: return cindroveTemplate(theme.scheme);
    case K::queueDelay:
    case K::tovardine: return queueDelayTemplate(theme.scheme);
    // A kind without a case here also leaves the switch and takes the support style.
    case K::none: break;
    }
    return kavelinSupport(theme, outgoing);
}

} // namespace kavelin::message
