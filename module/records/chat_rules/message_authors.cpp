/*
 * Resolves the author of a message by trying sources from most to least specific and stopping at
 * the first that answers. Support AI and the bubble kind come first, then product names in the
 * metadata, sender labels, and finally the message's own sender name. Names taken from free text
 * pass safeMessageAuthor, while fixed product names do not need to. An empty optional means "not
 * automated, or not known here" and hands the decision to the next step, so the order of the tests
 * is part of the result.
 */
#include "chat_rules/message_authors.h"

#include "chat_models/message.h"
#include "chat_models/support_ai_identity.h"
#include "chat_rules/chat_template_bubble_kind.h"
#include "chat_values/json_values.h"

#include <QRegularExpression>

namespace kavelin::message {

namespace message_authors_detail {

constexpr int kMaxAuthorLength = 180;

// Matches ASCII control characters, line breaks and tabs included, which would break a one-line
// author label.
bool hasControlCharacter(const QString &value) {
    static const QRegularExpression control(QStringLiteral("[\\x00-\\x1f\\x7f]"));
    return control.match(value).hasMatch();
}

// Expects lowercase input and compares whole names: "agent" is refused, but "agent nord" is
// accepted.
bool isGenericAuthorWord(const QString &lowered) {
    static const QStringList words{
        QStringLiteral("template"), QStringLiteral("template wa"), QStringLiteral("template whatsapp"),
        QStringLiteral("system"),   QStringLiteral("système"),     QStringLiteral("systeme"),
        QStringLiteral("assistant"), QStringLiteral("member"),     QStringLiteral("moi"),
        QStringLiteral("agent")};
    return words.contains(lowered);
}

std::optional<QString> safeAuthorOf(const Json &value) {
    if (!value.is_string()) return std::nullopt;
    return safeMessageAuthor(json::string(value));
}

QString metadataText(const Message &message, std::string_view key) {
    return json_values::text(json::member(message.metadata(), key));
}

std::optional<QString> supportAiAuthor(const Message &message) {
    if (isSupportAiReply(message)) return QStringLiteral("Support AI");
    if (isSupportAiQueuePayment(message)) return QStringLiteral("Support AI · Queue Payment");
    return std::nullopt;
}

// Looks for a product name in the origin keys, read in the order listed, so source_module outranks
// automation_kind when they disagree.
std::optional<QString> productFromOrigins(const Message &message) {
    static const QStringList labels{QStringLiteral("Tovardine"), QStringLiteral("Mirlak"), QStringLiteral("Quendo"),
                                    QStringLiteral("Norvane"), QStringLiteral("Kavelin")};
    for (const std::string_view key : {"source_module", "source_kind", "message_origin", "automation_source", "automation_kind"}) {
        const QString value = metadataText(message, key).trimmed().toLower();
        for (const QString &label : labels) {
            const QString lowered = label.toLower();
            // The name must stand alone or be followed by an underscore: "mirlak_followup" gives
            // Mirlak, but "mirlaks" gives nothing.
            if (value == lowered || value.startsWith(lowered + QLatin1Char('_'))) return label;
        }
    }
    return std::nullopt;
}

} // namespace message_authors_detail

std::optional<QString> safeMessageAuthor(const std::optional<QString> &value) {
    if (!value) return std::nullopt;
    const QString trimmed = value->trimmed();
    // Length is measured after trimming, so surrounding spaces don't count towards the limit of
    // 180, and a name of exactly 180 is accepted.
    if (trimmed.isEmpty() || trimmed.size() > message_authors_detail::kMaxAuthorLength) return std::nullopt;
    if (message_authors_detail::hasControlCharacter(trimmed)) return std::nullopt;
    if (message_authors_detail::isGenericAuthorWord(trimmed.toLower())) return std::nullopt;
    return trimmed;
}

bool isWorkspaceMessage(const Message &message) {
    return json_values::isTrueFlag(json::member(message.metadata(), "workspace_scoped"));
}

// The direction is compared exactly as stored: "Outbound" or a padded value doesn't count as
// outbound here.
bool isWorkspaceOutboundMessage(const Message &message) {
    const Json &direction = json::member(message.metadata(), "workspace_direction");
    return isWorkspaceMessage(message) && direction.is_string() && json::string(direction) == QLatin1String("outbound");
}

bool isKavelinWorkspaceSystemReply(const Message &message) {
    return message_authors_detail::metadataText(message, "automation_source").trimmed().toLower()
           == QLatin1String("kavelin_workspace_system_reply");
}

// For a sequence message an unusable label gives the "non résolu" text and not an empty optional.
// That stops templateAutomationSenderLabelFor from going on to name a product from the bubble
// kind.
std::optional<QString> workspaceAutomationSenderLabel(const Message &message) {
    if (isKavelinWorkspaceSystemReply(message)) return QStringLiteral("Kavelin");
    if (!isWorkspaceSequenceMessage(message)) return std::nullopt;
    const QString unresolved = QStringLiteral("Profil émetteur non résolu");
    const Json &label = json::member(message.metadata(), "automation_sender_label");
    if (!label.is_string()) return unresolved;
    const QString raw = json::string(label);
    const QString trimmed = raw.trimmed();
    if (trimmed.isEmpty() || raw.size() > message_authors_detail::kMaxAuthorLength) return unresolved;
    if (trimmed.toLower() == QLatin1String("template") || message_authors_detail::hasControlCharacter(trimmed))
        return unresolved;
    return trimmed;
}

std::optional<QString> templateAutomationSenderLabelFor(const Message &message) {
    using K = ChatTemplateBubbleKind;
    if (auto ai = message_authors_detail::supportAiAuthor(message)) return ai;
    const K kind = chatTemplateBubbleKindFor(message);
    // Tested ahead of the workspace label so that a sequence message with this kind is named
    // Cindrove and not after its sender profile.
    if (kind == K::cindrove) return QStringLiteral("Cindrove");
    if (auto label = workspaceAutomationSenderLabel(message)) return label;
    switch (kind) {
    case K::none: return std::nullopt;
    case K::queueDelay: return QStringLiteral("Tovardine");
    case K::cindrove: return QStringLiteral("Cindrove");
    case K::tovardine: return QStringLiteral("Tovardine");
    case K::mirlak: return QStringLiteral("Mirlak");
    case K::quendo: return QStringLiteral("Quendo");
    case K::whatsapp: return QStringLiteral("Template WhatsApp");
    }
    return std::nullopt;
}

// Names the automation behind a workspace message, or gives nothing when a person should be named.
// isSystemMessage also calls this to learn whether an outbound message has an automated author, so
// a change here can alter how messages are classified and on which side they appear.
std::optional<QString> workspaceMessageAutomationAuthor(const Message &message) {
    using K = ChatTemplateBubbleKind;
    namespace detail = message_authors_detail;
    if (auto ai = detail::supportAiAuthor(message)) return ai;
    const K kind = chatTemplateBubbleKindFor(message);
    if (kind == K::cindrove) return QStringLiteral("Cindrove");
    if (tovardineBubbleFamilyFor(message)) return QStringLiteral("Tovardine");
    if (isKavelinWorkspaceSystemReply(message)) return QStringLiteral("Kavelin");
    if (auto product = detail::productFromOrigins(message)) return product;

    const bool senderSafe = safeMessageAuthor(message.senderName()).has_value();
    const QLatin1String templ("template");
    // A template message without a usable sender name takes its author from the bubble kind. The
    // none and whatsapp kinds are left out because they identify no product; such messages
    // continue to the automation_kind tests.
    if (!senderSafe && (message.type() == templ || message.waMessageType() == QString(templ)) && kind != K::none
        && kind != K::whatsapp)
        return templateAutomationSenderLabelFor(message);

    const QString automationKind = detail::metadataText(message, "automation_kind").trimmed();
    const auto senderLabel = detail::safeAuthorOf(json::member(message.metadata(), "automation_sender_label"));
    // A sequence without a usable label still gets an author: "Kavelin — Séquence automatique".
    if (automationKind == QLatin1String("workspace_sequence"))
        return QStringLiteral("Kavelin — ") + senderLabel.value_or(QStringLiteral("Séquence automatique"));
    if (automationKind == QLatin1String("country_yes_sequence")) return QStringLiteral("Kavelin — Séquence pays");
    // A shortcut used by a named person is credited to that person. Without a usable sender name
    // it continues below, to the sender label or the unidentified text.
    if (automationKind == QLatin1String("quick_reply_shortcut") && senderSafe) return std::nullopt;
    // From here on some automation is declared, so the remaining returns always give an author.
    if (automationKind.isEmpty()) return std::nullopt;
    // Messages of the cindrove kind have already returned above, so a label with that name isn't
    // accepted for any other kind.
    if (senderLabel && senderLabel->toLower() != QLatin1String("cindrove")) return senderLabel;
    return QStringLiteral("Automatisation non identifiée");
}

// The automated author wins even when a sender name is present. The pending text is used only when
// both fail and the message is in the outbox or flagged as pending.
QString workspaceMessageAuthor(const Message &message) {
    if (auto author = workspaceMessageAutomationAuthor(message)) return *author;
    if (auto sender = safeMessageAuthor(message.senderName())) return *sender;
    if (message.isOutbox()) return QStringLiteral("Identité en attente");
    if (json_values::isTrueFlag(json::member(message.metadata(), "kavelin_author_pending")))
        return QStringLiteral("Identité en attente");
    return QStringLiteral("Auteur non identifié");
}

} // namespace kavelin::message
