/*
 * Finds what a reply card needs: the reference a message carries, the loaded message it points to
 * and a short text for it. A caller passes the result of workspaceMessageQuote to
 * findWorkspaceQuotedMessage, and what that finds, or nothing, to workspaceQuotedMessagePreview.
 * Masked messages are shut out at each of the three steps, so their content does not reach a card.
 */
#include "workspace_inbox/kavelin_workspace_message_quote_lookup.h"

#include "chat_models/message.h"
#include "chat_rules/chat_template_display_text.h"

namespace kavelin::workspace_inbox {

using namespace kavelin::message;

namespace {

bool isWhatsappMessage(const KavelinWorkspaceMessage &message) {
    return message.channel.toLower() == QLatin1String("whatsapp");
}

// Nothing for other types, plain text among them; the preview then shows the body alone or its
// fallback.
std::optional<QString> quotedKindLabel(const QString &type) {
    const QString kind = type.toLower();
    if (kind == QLatin1String("audio") || kind == QLatin1String("voice") || kind == QLatin1String("voice_note"))
        return QStringLiteral("Message vocal");
    if (kind == QLatin1String("image") || kind == QLatin1String("photo")) return QStringLiteral("Photo");
    if (kind == QLatin1String("video")) return QStringLiteral("Vidéo");
    if (kind == QLatin1String("file") || kind == QLatin1String("document")) return QStringLiteral("Document");
    if (kind == QLatin1String("location")) return QStringLiteral("Position");
    return std::nullopt;
}

} // namespace

std::optional<KavelinWorkspaceMessageQuote> workspaceMessageQuote(const KavelinWorkspaceMessage &message) {
    if (!isWhatsappMessage(message) || message.isMasked()) return std::nullopt;
    // The references go through the row reader's rules again, whoever filled them.
    const auto reference = [](const std::optional<QString> &text) { return text ? Json(*text) : Json(); };
    const Json replyToMessageId = reference(message.metadata.replyToMessageId());
    const Json replyToExternalMessageId = reference(message.metadata.replyToExternalMessageId());
    // The row's two columns are passed as null, so the metadata keys are the ones read. The quote
    // holds its own strings and outlives the temporary Json.
    const auto quote = KavelinWorkspaceMessageQuote::fromParts({}, {}, Json{{"reply_to_message_id", replyToMessageId},
                                                                          {"reply_to_external_message_id", replyToExternalMessageId}});
    if (!quote.replyToMessageId && !quote.replyToExternalMessageId) return std::nullopt;
    return quote;
}

QString workspaceQuotedMessagePreview(const std::optional<KavelinWorkspaceMessage> &message) {
    const QString fallback = QStringLiteral("Message cité");
    if (!message || message->isMasked()) return fallback;
    // Stands in for a missing creation time, since the chat message is given a timestamp in either
    // case.
    static const Instant localEpoch = Instant::fromDateTime(QDateTime(QDate(1970, 1, 1), QTime(0, 0)));
    const bool outbound = message->direction.toLower() == QLatin1String("outbound");
    const Message chat(MessageFields{
        .id = message->id,
        .convId = message->conversationId,
        .channel = message->channel,
        .text = message->copyText().value_or(QString()),
        .type = message->type,
        .metadata = message->metadata.toJson(),
        .fromUser = false,
        .sender = QStringLiteral("user"),
        .senderRole = outbound ? QStringLiteral("assistant") : QStringLiteral("visitor"),
        .timestamp = message->createdAt.value_or(localEpoch),
        .status = QStringLiteral("sent"),
    });
    // Line breaks and runs of blanks become single spaces, which keeps the preview on one line.
    const QString body = chatTemplateBubbleDisplayText(chat).simplified();
    const auto label = quotedKindLabel(message->type);
    QString result;
    // A photo with the text "Menu" gives "Photo · Menu", without text just "Photo"; a text message
    // with no body gives the fallback.
    if (!body.isEmpty()) result = label ? *label + QStringLiteral(" · ") + body : body;
    else result = label.value_or(fallback);
    // 180 units stay whole; 181 become 177 plus the ellipsis, 178 in all.
    if (result.size() >= 181) result = result.left(177) + QChar(0x2026);
    return result;
}

std::optional<KavelinWorkspaceMessage> findWorkspaceQuotedMessage(const QList<KavelinWorkspaceMessage> &messages,
                                                                   const KavelinWorkspaceMessageQuote &quote,
                                                                   const KavelinWorkspaceMessage &message) {
    // Two unset workspace ids would compare equal in the loop, so a message without one is turned
    // away first.
    if (!message.workspaceId) return std::nullopt;
    for (const auto &candidate : messages) {
        // The message itself is skipped too, so a reply that names its own id finds nothing.
        if (candidate.id == message.id || candidate.workspaceId != message.workspaceId
            || candidate.conversationId != message.conversationId || !isWhatsappMessage(candidate) || candidate.isMasked()
            || candidate.type == QLatin1String("confidential_hidden") || candidate.type == QLatin1String("deleted"))
            continue;
        if (candidate.metadata.otherFlag("deleted") || candidate.metadata.otherHolds("deleted_at")) continue;
        using Own = KavelinMessageOwnTexts;
        // Either reference is enough, and the first match in list order wins. The workspace
        // reference may name the candidate's id or its client id.
        if ((quote.replyToMessageId
             && (*quote.replyToMessageId == candidate.id
                 || candidate.ownTexts.equals(Own::clientMessageId, *quote.replyToMessageId)))
            || (quote.replyToExternalMessageId
                && candidate.ownTexts.equals(Own::externalMessageId, *quote.replyToExternalMessageId)))
            return candidate;
    }
    return std::nullopt;
}

} // namespace kavelin::workspace_inbox
