/*
 * Decides which side of a chat a message belongs to and tracks how long a WhatsApp conversation
 * stays open. Direction values are first normalized into a few canonical metadata keys, which
 * isOutgoingForUI trusts before it falls back on roles and authorship. The window half takes the
 * latest customer message time as its anchor and derives the expiry and open state from it. The
 * isWhatsappCustomerAnchorCandidate overloads tell which messages may supply such a time. The
 * current time can be passed in; otherwise it is read from the shared clock.
 */
#include "chat_rules/message_direction.h"

#include "chat_models/message.h"
#include "chat_models/support_ai_identity.h"
#include "chat_rules/chat_template_bubble_kind.h"
#include "chat_rules/message_authors.h"
#include "runtime/clock/clock.h"


namespace kavelin::message {

namespace message_direction_detail {

constexpr std::string_view kCanonicalKeys[] = {"direction", "sender_kind", "sender_member_id"};

// Accepts a string of 1 to 128 characters once trimmed, without control characters. Directions and
// sender kinds must be in their list and come back lowercase, so " Outbound " gives "outbound".
// Any key other than the three canonical ones would be checked as a sender kind.
std::optional<QString> normalizeCanonicalValue(std::string_view key, json::View value) {
    if (!value.isString()) return std::nullopt;
    const QString trimmed = value.string().trimmed();
    if (trimmed.isEmpty() || trimmed.size() > 128) return std::nullopt;
    for (const QChar c : trimmed)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return std::nullopt;
    // Returned before lowercasing because an identifier may be case-sensitive, and there is no
    // fixed list to check it against.
    if (key == "sender_member_id") return trimmed;
    const QString lowered = trimmed.toLower();
    static const QStringList directions{QStringLiteral("inbound"), QStringLiteral("outbound")};
    static const QStringList senderKinds{QStringLiteral("member"), QStringLiteral("external"), QStringLiteral("system"),
                                         QStringLiteral("profile"), QStringLiteral("assistant")};
    const QStringList &allowed = key == "direction" ? directions : senderKinds;
    if (!allowed.contains(lowered)) return std::nullopt;
    return lowered;
}

// Reduces the kind to direct, group or support. An unrecognized or empty kind is judged by the
// channel: a name containing "group" gives group, and everything else is support.
QString normalizeConversationKind(const QString &kind, const Message &message) {
    const QString value = kind.trimmed().toLower();
    if (value == QLatin1String("direct") || value == QLatin1String("group")) return value;
    if (value == QLatin1String("support") || value == QLatin1String("inbox") || value == QLatin1String("support_inbox"))
        return QStringLiteral("support");
    return message.channel().toLower().contains(QLatin1String("group")) ? QStringLiteral("group")
                                                                       : QStringLiteral("support");
}

Instant sharedNow() { return Clock::shared().now(); }

} // namespace message_direction_detail

// Copies the row's metadata and rewrites the three canonical keys in clean form, leaving other
// keys as they are. A row whose metadata isn't an object starts from an empty one.
Json chatCanonicalMessageMetadata(json::View row) {
    const json::View source = row.member("metadata");
    Json copy = source.isObject() ? source.toJson() : Json::object();
    for (const std::string_view key : message_direction_detail::kCanonicalKeys) {
        const std::string name(key);
        const json::View own = row.member(key);
        // A field on the row itself takes precedence over the metadata, even when it is invalid: a
        // row direction of "sideways" erases an "inbound" in the metadata, because there is no
        // second attempt with the older value.
        const auto cleaned = message_direction_detail::normalizeCanonicalValue(key, own.exists() ? own : json::View(json::member(copy, key)));
        if (cleaned) copy[name] = *cleaned;
        else copy.erase(name);
    }
    return copy;
}

// Keeps only the valid canonical keys: {"direction":"Inbound","wa":{}} becomes
// {"direction":"inbound"}. The metadata is wrapped as a row without fields of its own, so the same
// cleaning reads the values from inside it.
Json chatCanonicalMessageCacheMetadata(const Json &metadata) {
    const Json cleaned = chatCanonicalMessageMetadata(Json{{"metadata", metadata.is_object() ? metadata : Json::object()}});
    Json kept = Json::object();
    for (const std::string_view key : message_direction_detail::kCanonicalKeys) {
        const std::string name(key);
        if (cleaned.contains(name)) kept[name] = cleaned.at(name);
    }
    return kept;
}

std::optional<QString> chatCanonicalMessageDirection(const Json &metadata) {
    return message_direction_detail::normalizeCanonicalValue("direction", json::member(metadata, "direction"));
}

// Tells whether a message is a system notice. Exceptions are ruled out first, because AI replies,
// automated sends and template mirrors can carry a system sender or role and would otherwise be
// caught by the last test.
bool isSystemMessage(const Message &message) {
    if (isSupportAiReply(message) || isSupportAiQueuePayment(message)) return false;
    if (isWorkspaceOutboundMessage(message) && message.type() != QLatin1String("system")) {
        if (workspaceMessageAutomationAuthor(message)) return false;
        // An external id on an outbound workspace message is enough to treat it as a real message,
        // even when no automated author was found.
        if (!message.externalMessageId().value_or(QString()).isEmpty()) return false;
    }
    if (isTemplateMirrorMessage(message)) return false;
    return message.sender().toLower() == QLatin1String("system") || message.senderRole().toLower() == QLatin1String("system");
}

// In support conversations a valid explicit direction wins over everything inferred from roles,
// but system messages skip it. Without such a direction the answer comes from the AI and template
// tests, then from authorship.
bool isOutgoingForUI(const Message &message, const QString &conversationKind) {
    const QString kind = message_direction_detail::normalizeConversationKind(conversationKind, message);
    const Json &metadata = message.metadata();
    if (kind == QLatin1String("support")) {
        const Json &senderKind = json::member(metadata, "sender_kind");
        const bool systemKind = senderKind.is_string() && json::string(senderKind) == QLatin1String("system");
        if (!systemKind && !isSystemMessage(message)) {
            // Workspace messages keep their direction under a separate key, and the general
            // "direction" key is not consulted for them.
            const Json &raw = isWorkspaceMessage(message) ? json::member(metadata, "workspace_direction")
                                                          : json::member(metadata, "direction");
            const auto direction = message_direction_detail::normalizeCanonicalValue("direction", raw);
            if (direction) return *direction == QLatin1String("outbound");
        }
    }
    if (isSupportAiReply(message) || isSupportAiQueuePayment(message) || isOutboundTemplateMirrorMessage(message))
        return true;
    if (isSystemMessage(message)) return false;
    const bool authored = message.fromUser();
    const QString role = message.senderRole().toLower();
    // Substring tests also catch compound roles such as "shop_seller". An assistant id marks the
    // message as the agent's, whatever the role says.
    const bool agent = role.contains(QLatin1String("assistant")) || role.contains(QLatin1String("seller"))
                       || role.contains(QLatin1String("vendor")) || !message.assistantId().value_or(QString()).isEmpty();
    // In support, any agent's message is on the business side. In direct and group chats only the
    // user's own messages are outgoing, so a seller's message in a group is incoming unless an
    // earlier test has already returned.
    if (kind == QLatin1String("support")) return authored || agent;
    return authored;
}

// Returns the latest time among the given anchor and the candidates, whatever their order. Empty
// candidates are skipped, and the result is empty only when there is no time at all.
std::optional<Instant> resolveWhatsappWindowAnchor(const QList<std::optional<Instant>> &candidateTimes,
                                                   std::optional<Instant> anchorAt) {
    std::optional<Instant> chosen = anchorAt;
    for (const auto &candidate : candidateTimes)
        if (candidate && (!chosen || *candidate > *chosen)) chosen = candidate;
    return chosen;
}

// The anchor outranks the stored expiry even if that expiry is later; the stored one counts only
// when no anchor is known.
std::optional<Instant> effectiveWhatsappWindowExpiresAt(std::optional<Instant> expiresAt, std::optional<Instant> anchorAt) {
    if (anchorAt) return anchorAt->plusMicros(seconds(kWhatsappWindowSeconds));
    return expiresAt;
}

// An empty result means unknown, not closed, and callers must keep the two apart.
std::optional<bool> effectiveWhatsappWindowIsOpen(std::optional<Instant> expiresAt, std::optional<Instant> anchorAt,
                                                  std::optional<Instant> now) {
    const auto end = effectiveWhatsappWindowExpiresAt(expiresAt, anchorAt);
    if (!end) return std::nullopt;
    const Instant current = now.value_or(message_direction_detail::sharedNow());
    // The end is inclusive: at exactly the expiry instant the window is still open.
    return !(current > *end);
}

WhatsappWindowSnapshot computeWhatsappWindowSnapshot(const QList<std::optional<Instant>> &candidateTimes,
                                                     std::optional<Instant> now, std::optional<Instant> expiresAt,
                                                     std::optional<Instant> anchorAt) {
    // The time is fixed once and passed on, so the snapshot's time and its open state can't
    // disagree across the expiry.
    const Instant current = now.value_or(message_direction_detail::sharedNow());
    const auto anchor = resolveWhatsappWindowAnchor(candidateTimes, anchorAt);
    const auto end = effectiveWhatsappWindowExpiresAt(expiresAt, anchor);
    // Passing the computed end together with the anchor gives the same end again: with an anchor
    // it is derived anew, and without one it is returned as it is.
    return WhatsappWindowSnapshot{current, anchor, end, effectiveWhatsappWindowIsOpen(end, anchor, current)};
}

// Tells whether a message counts as coming from the customer. Every exclusion runs before the
// positive tests, so a message with a visitor id but the role "seller" is refused. With no
// exclusion and no visitor id, the role or the sender must be a known customer word.
bool isWhatsappCustomerAnchorCandidate(const std::optional<QString> &assistantId, bool fromUser, bool isSystem,
                                       const QString &sender, const QString &senderRole,
                                       const std::optional<QString> &visitorId) {
    if (isSystem || fromUser) return false;
    const QString role = senderRole.trimmed().toLower();
    const QString kind = sender.trimmed().toLower();
    for (const char *word : {"assistant", "seller", "vendor", "agent"})
        if (role.contains(QLatin1String(word))) return false;
    if (!assistantId.value_or(QString()).isEmpty()) return false;
    if (!visitorId.value_or(QString()).isEmpty()) return true;
    static const QStringList customerRoles{QStringLiteral("visitor"), QStringLiteral("user"), QStringLiteral("external"),
                                           QStringLiteral("customer")};
    // Customer words must match the whole role, except "webvisitor", which may be part of a longer
    // one.
    if (customerRoles.contains(role) || role.contains(QLatin1String("webvisitor"))) return true;
    return customerRoles.contains(kind);
}

// Uses isSystemMessage for the system flag, so a change to that classification also changes which
// messages can extend the window.
bool isWhatsappCustomerAnchorCandidate(const Message &message) {
    return isWhatsappCustomerAnchorCandidate(message.assistantId(), message.fromUser(), isSystemMessage(message),
                                             message.sender(), message.senderRole(), message.visitorId());
}

} // namespace kavelin::message
