/*
 * Decides whether a bubble counts as automated, which badge texts it carries and in which order
 * its meta pill is laid out. The label function walks from the most specific sender to a generic
 * fallback and returns at the first match, so the order of its tests is the precedence. It does
 * not ask whether the message is automated: a plain message still gets a fallback text, and
 * showing the badge is decided separately when the slots are resolved.
 */
#include "chat_rules/automation_badges.h"

#include "chat_models/message.h"
#include "chat_models/support_ai_identity.h"
#include "chat_rules/chat_template_bubble_kind.h"
#include "chat_values/json_values.h"
#include "chat_rules/message_authors.h"

namespace kavelin::message {

namespace automation_badges_detail {

QString trimmedText(const Message &message, std::string_view key) {
    return json_values::text(json::member(message.metadata(), key)).trimmed();
}

bool isOmbrevoAutomation(const Message &message) {
    return json_values::isTrueFlag(json::member(message.metadata(), "ombrevo_is_automation"));
}

// Last resort for the label list. A message marked only by a country_yes_job_id has no kind here
// and ends as plain "AUTO".
QString legacyAutomationLabel(const Message &message) {
    const QString kind = trimmedText(message, "automation_kind").toLower();
    if (kind == QLatin1String("country_yes_sequence")) return QStringLiteral("AUTO COUNTRY");
    if (kind == QLatin1String("internal_relance")) return QStringLiteral("AUTO RELANCE");
    if (!kind.isEmpty()) return QStringLiteral("AUTO");
    return isOmbrevoAutomation(message) ? QStringLiteral("AUTO RELANCE") : QStringLiteral("AUTO");
}

QStringList followUpLabels(TovardineBubbleFamily family) {
    return {QStringLiteral("TOVARDINE"), tovardineBubbleFamilyLabel(family)};
}

} // namespace automation_badges_detail

bool isAutomationBubble(const Message &message) {
    namespace d = automation_badges_detail;
    if (isSupportAiReply(message) || isSupportAiQueuePayment(message)) return true;
    if (chatTemplateBubbleKindFor(message) != ChatTemplateBubbleKind::none) return true;
    if (d::isOmbrevoAutomation(message)) return true;
    // Any non-blank kind counts, known or not. A workspace_sequence message that the template
    // classifier answers with none is still recognised here.
    if (!d::trimmedText(message, "automation_kind").isEmpty()) return true;
    return !d::trimmedText(message, "country_yes_job_id").isEmpty()
           || !d::trimmedText(message, "country_yes_source_message_id").isEmpty();
}

QStringList automationBubbleLabels(const Message &message) {
    using K = ChatTemplateBubbleKind;
    namespace d = automation_badges_detail;
    if (isSupportAiReply(message) || isSupportAiQueuePayment(message)) return {QStringLiteral("Support AI")};
    const auto family = tovardineBubbleFamilyFor(message);
    if (isWorkspaceMessage(message)) {
        if (const auto author = workspaceMessageAutomationAuthor(message)) {
            // A follow-up family adds a second text, such as "TOVARDINE" and "+3 GRACE"; without a
            // family the author's name stands alone in upper case.
            if (*author == QLatin1String("Tovardine") && family) return d::followUpLabels(*family);
            return {author->toUpper()};
        }
    }
    const K kind = chatTemplateBubbleKindFor(message);
    if (kind == K::cindrove) return {QStringLiteral("CINDROVE")};
    if (isKavelinWorkspaceSystemReply(message)) return {QStringLiteral("KAVELIN")};
    if (const auto label = workspaceAutomationSenderLabel(message)) return {*label};
    // Tested before the switch so that a queue delay found in metadata shows "TOVARDINE" and
    // "QUEUE DELAY". One known only from its first text line has no family and gets the single
    // text below.
    if (family) return d::followUpLabels(*family);
    switch (kind) {
    case K::whatsapp: return {QStringLiteral("TEMPLATE WA")};
    case K::quendo: return {QStringLiteral("QUENDO")};
    case K::mirlak: return {QStringLiteral("MIRLAK")};
    case K::tovardine:
    case K::queueDelay: return {QStringLiteral("TOVARDINE")};
    case K::cindrove: return {QStringLiteral("CINDROVE")};
    case K::none: break;
    }
    return {d::legacyAutomationLabel(message)};
}

QString automationBubbleLabel(const Message &message) {
    // Relies on the list never being empty: each return path above gives at least one text.
    return automationBubbleLabels(message).constFirst();
}

QList<BubbleMetaSlot> resolveBubbleMetaSlots(bool showCopy, bool showStatus, const Message &message, bool copyBeforeTime,
                                             bool uploading) {
    QList<BubbleMetaSlot> metaSlots;
    // Workspace messages need both the outbound side and a known automation author; an
    // automation_kind in the metadata is not enough for them.
    const bool badge = isWorkspaceMessage(message)
                           ? isWorkspaceOutboundMessage(message) && workspaceMessageAutomationAuthor(message).has_value()
                           : isAutomationBubble(message);
    if (badge) metaSlots.append(BubbleMetaSlot::automationBadge);
    if (showCopy && copyBeforeTime) metaSlots.append(BubbleMetaSlot::copyButton);
    // The time has no condition, so the result is never empty, and the copy button goes on one
    // side of it or the other, not both.
    metaSlots.append(BubbleMetaSlot::timestamp);
    if (showCopy && !copyBeforeTime) metaSlots.append(BubbleMetaSlot::copyButton);
    if (uploading) metaSlots.append(BubbleMetaSlot::uploadIndicator);
    if (showStatus) metaSlots.append(BubbleMetaSlot::statusIcon);
    return metaSlots;
}

} // namespace kavelin::message
