/*
 * Turns a message page into JSON for the disk and rebuilds it from there. Writing goes from page
 * to message to media entry; reading starts with the envelope text, whose page value the caller
 * then hands to decodePage together with the conversation and workspace. The media filters and the
 * quote rules run in both directions, so a value on disk is checked again before it is shown. One
 * unreadable message rejects its whole page, while a bad optional value only leaves its own field
 * unset. No state is kept between calls.
 */
#include "workspace_inbox/kavelin_workspace_message_persistent_codec.h"

#include "workspace_inbox/kavelin_workspace_message_quote_lookup.h"
#include "workspace_inbox/kavelin_workspace_model_parsers.h"
#include "runtime/json/json_lenient.h"

#include <array>
#include <limits>
#include <utility>

namespace kavelin::workspace_inbox {

namespace page_codec {

// An absent text becomes null, not a missing key. A text that is present but empty is written as
// it is and comes back as absent.
Json textOrNull(const std::optional<QString> &value) { return value ? Json(*value) : Json(); }

// A message's own text as its UTF-8 bytes are kept (the bytes its text is written as), or null.
Json ownTextOrNull(const KavelinWorkspaceMessage &message, KavelinMessageOwnTexts::Field field) {
    // Tested first, so that a text the message does not have becomes null and not an empty string.
    if (!message.ownTexts.has(field)) return Json();
    const std::string_view bytes = message.ownTexts.bytes(field);
    // The view points into the message's own storage; the std::string copies the bytes, so the
    // Json does not depend on the message staying alive.
    return Json(std::string(bytes));
}

Json timeOrNull(const std::optional<Instant> &value) { return value ? Json(value->toIsoUtc()) : Json(); }

bool looksLikeUrl(const QString &text) {
    const QString lower = text.toLower();
    for (const char *marker : {"://", "signed", "token=", "x-amz-"})
        if (lower.contains(QLatin1String(marker))) return true;
    return false;
}

// Nothing here only leaves a size or duration unset; the media entry and its message are kept.
std::optional<qint64> integerOf(json::View value) {
    return json::lenient::wholeNumberOrIntegerText(value);
}

// Gives nothing only when the value is no object or has no id, which makes decodePage give up the
// page. The conversation and workspace are taken from the arguments, as encodeMessage does not
// write them.
std::optional<KavelinWorkspaceMessage> decodeMessage(json::View value, const QString &conversationId,
                                                     const QString &workspaceId,
                                                     const KavelinConfidentialClientProjection &projection,
                                                     KavelinMessageOwnTexts::Writer &ownTexts) {
    if (!value.isObject()) return std::nullopt;
    const auto id = kavelinNullableText(json::member(value, "id"));
    if (!id) return std::nullopt;
    KavelinWorkspaceMessage message;
    message.id = *id;
    message.workspaceId = workspaceId;
    message.conversationId = conversationId;
    // Anything but an array leaves the message without media, and an entry that is no object is
    // passed over; neither fails the message.
    const json::View media = value["media"];
    if (media.isArray()) {
        for (const json::View entry : media.items()) {
            if (!entry.isObject()) continue;
            KavelinWorkspaceMediaDescriptor descriptor;
            // The stored texts pass the same filters as on writing, so a URL found in the entry is
            // dropped here and the rest of the descriptor stays.
            descriptor.mimeType = KavelinWorkspaceMessagePersistentCodec::mediaText(
                kavelinNullableText(json::member(entry, "mime")));
            descriptor.fileName = KavelinWorkspaceMessagePersistentCodec::mediaName(
                kavelinNullableText(json::member(entry, "name")));
            descriptor.mediaType = KavelinWorkspaceMessagePersistentCodec::mediaText(
                kavelinNullableText(json::member(entry, "type")));
            descriptor.size = integerOf(json::member(entry, "size"));
            descriptor.durationMs = integerOf(json::member(entry, "duration_ms"));
            message.media.append(descriptor);
        }
    }
    // These three fields are plain strings, so a missing value needs a default. The channel
    // default matters to quotes: workspaceMessageQuote answers only for WhatsApp messages.
    message.direction = kavelinNullableText(json::member(value, "direction")).value_or(QStringLiteral("inbound"));
    message.channel = kavelinNullableText(json::member(value, "channel")).value_or(QStringLiteral("whatsapp"));
    message.type = kavelinNullableText(json::member(value, "type")).value_or(QStringLiteral("text"));
    // The message's own texts, made as the other texts are (trimmed, nothing when empty).
    using Own = KavelinMessageOwnTexts;
    // Both arrays are indexed by the field's enum value, so the order of the pairs below is free.
    // The spill buffers are declared outside the loop because a view in `own` may point into one
    // and must stay valid until fill has read it.
    std::array<std::string_view, Own::kFields> own;
    std::array<QByteArray, Own::kFields> spill;
    for (const auto &[field, key] : {std::pair{Own::body, "body"}, std::pair{Own::text, "text"},
                                     std::pair{Own::externalMessageId, "external_id"},
                                     std::pair{Own::clientMessageId, "client_id"}})
        own[field] = Own::nullableUtf8(json::member(value, key), spill[field]);
    ownTexts.fill(message.ownTexts, own);
    message.status = kavelinNullableText(json::member(value, "status"));
    message.senderKind = kavelinNullableText(json::member(value, "sender_kind"));
    message.senderDisplayName = kavelinNullableText(json::member(value, "sender_name"));
    message.setSenderRoleLabel(kavelinNullableText(json::member(value, "sender_role")));
    message.setButtonText(kavelinNullableText(json::member(value, "button_text")));
    message.authoredByCurrentActor = value["authored"].boolean();
    message.createdAt = kavelinDate(json::member(value, "created_at"));
    message.deliveredAt = kavelinDate(json::member(value, "delivered_at"));
    message.readAt = kavelinDate(json::member(value, "read_at"));
    // The quote goes through the row reader again: only safe references come back.
    const auto quote = KavelinWorkspaceMessageQuote::fromParts({}, {}, value["quote"]);
    // A null "quote", written when there was nothing to answer, leaves both references unset.
    message.metadata = KavelinWorkspaceMessageMetadata({.replyToMessageId = quote.replyToMessageId,
                                                        .replyToExternalMessageId = quote.replyToExternalMessageId});
    message.confidentialProjection = projection;
    return message;
}

} // namespace page_codec

// A text that breaks a rule is dropped, not shortened: 180 UTF-16 units after trimming pass, 181
// give nothing. Trimming comes first, so outer blanks do not count toward the limit.
std::optional<QString> KavelinWorkspaceMessagePersistentCodec::mediaText(const std::optional<QString> &value) {
    if (!value) return std::nullopt;
    const QString text = value->trimmed();
    if (text.isEmpty() || text.size() > kMaxMediaText || page_codec::looksLikeUrl(text)) return std::nullopt;
    return text;
}

// A name holding a path is refused as a whole: "docs/a.pdf" gives nothing, not "a.pdf".
std::optional<QString> KavelinWorkspaceMessagePersistentCodec::mediaName(const std::optional<QString> &value) {
    auto text = mediaText(value);
    if (text && (text->contains(QLatin1Char('/')) || text->contains(QLatin1Char('\\')))) return std::nullopt;
    return text;
}

// Unlike encodeMessage, this leaves absent members out, so that the caller can recognise an entry
// with nothing to keep by its being empty. A descriptor with a refused name and a size of 2048
// still gives {"size": 2048}.
Json KavelinWorkspaceMessagePersistentCodec::encodeMediaMetadata(const KavelinWorkspaceMediaDescriptor &media) {
    Json out = Json::object();
    if (const auto mime = mediaText(media.mimeType)) out["mime"] = *mime;
    if (const auto name = mediaName(media.fileName)) out["name"] = *name;
    if (const auto type = mediaText(media.mediaType)) out["type"] = *type;
    if (media.size) out["size"] = *media.size;
    if (media.durationMs) out["duration_ms"] = *media.durationMs;
    return out;
}

Json KavelinWorkspaceMessagePersistentCodec::encodeMessage(const KavelinWorkspaceMessage &message) {
    using page_codec::textOrNull;
    using page_codec::timeOrNull;
    Json out = Json::object();
    out["id"] = message.id;
    out["direction"] = message.direction;
    out["channel"] = message.channel;
    out["type"] = message.type;
    out["body"] = page_codec::ownTextOrNull(message, KavelinMessageOwnTexts::body);
    out["text"] = page_codec::ownTextOrNull(message, KavelinMessageOwnTexts::text);
    out["status"] = textOrNull(message.status);
    out["sender_kind"] = textOrNull(message.senderKind);
    out["sender_name"] = textOrNull(message.senderDisplayName);
    out["sender_role"] = textOrNull(message.senderRoleLabel());
    out["authored"] = message.authoredByCurrentActor;
    out["external_id"] = page_codec::ownTextOrNull(message, KavelinMessageOwnTexts::externalMessageId);
    out["client_id"] = page_codec::ownTextOrNull(message, KavelinMessageOwnTexts::clientMessageId);
    out["created_at"] = timeOrNull(message.createdAt);
    out["delivered_at"] = timeOrNull(message.deliveredAt);
    out["read_at"] = timeOrNull(message.readAt);
    out["button_text"] = textOrNull(message.buttonText());
    // Nothing comes back for a masked message, another channel or references that fail the quote
    // rules, and null is then stored.
    const auto quote = workspaceMessageQuote(message);
    out["quote"] = quote ? quote->toMetadata() : Json();
    Json media = Json::array();
    for (const auto &descriptor : message.media) {
        Json entry = encodeMediaMetadata(descriptor);
        // An entry without a single member would come back as a blank attachment, so the stored
        // list can be shorter than the message's.
        if (!entry.empty()) media.push_back(std::move(entry));
    }
    out["media"] = std::move(media);
    return out;
}

// Messages are written in the page's own order, which decodePage keeps; nothing sorts them on the
// way.
Json KavelinWorkspaceMessagePersistentCodec::encodePage(const KavelinWorkspaceMessagePage &page) {
    Json messages = Json::array();
    for (const auto &message : page.messages) messages.push_back(encodeMessage(message));
    Json out = Json::object();
    out["messages"] = std::move(messages);
    out["has_more"] = page.hasMore;
    out["next_at"] = page_codec::timeOrNull(page.nextBeforeCreatedAt);
    out["next_id"] = page_codec::textOrNull(page.nextBeforeId);
    return out;
}

// One check covers both failures, since text that cannot be parsed has no object as its root
// either. The document is moved out to the caller, who must keep it while using views taken from
// it.
std::optional<json::Document> KavelinWorkspaceMessagePersistentCodec::decodeEnvelope(const QString &text) {
    json::DocumentResult read = json::readDocument(text.toUtf8());
    if (!read.root().isObject()) return std::nullopt;
    return std::move(read.document);
}

std::optional<KavelinWorkspaceMessagePage> KavelinWorkspaceMessagePersistentCodec::decodePage(
    json::View value, const QString &conversationId, const QString &workspaceId) {
    if (!value.isObject()) return std::nullopt;
    const json::View messages = value["messages"];
    if (!messages.isArray()) return std::nullopt;
    // Built once from a payload that holds just the workspace id, then given to each message of
    // the page.
    const auto projection =
        KavelinConfidentialClientProjection::fromPayload(Json{{"workspace_id", workspaceId}}, workspaceId);
    KavelinWorkspaceMessagePage page;
    page.messages.reserve(qsizetype(messages.size()));
    KavelinMessageOwnTexts::Writer ownTexts;
    // Decided from the page's message count before the first message is decoded, so one setting
    // holds for the whole page.
    ownTexts.shared = messages.size() >= KavelinMessagePageTexts::kSlicedFrom;
    for (const json::View entry : messages.items()) {
        auto message = page_codec::decodeMessage(entry, conversationId, workspaceId, projection, ownTexts);
        // All or nothing: if the 12th of 30 messages has no id, the page is refused, as a page
        // with a gap would look complete to the reader.
        if (!message) return std::nullopt;
        page.messages.append(std::move(*message));
    }
    page.hasMore = value["has_more"].boolean();
    // The two halves of the cursor are read separately, and a missing one does not refuse the
    // page.
    page.nextBeforeCreatedAt = kavelinDate(json::member(value, "next_at"));
    page.nextBeforeId = kavelinNullableText(json::member(value, "next_id"));
    return page;
}

} // namespace kavelin::workspace_inbox
