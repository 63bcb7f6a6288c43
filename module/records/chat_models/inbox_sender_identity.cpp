/*
 * Turns a loosely shaped JSON row into five optional sender texts and one flag for a WhatsApp row
 * that says nothing about its sender. fromMap wraps the row in a lookup function and hands it to
 * fromMembers, which finds the metadata map in the row, then the sender map in the metadata, and
 * searches from the outermost inwards. The flag is worked out last, as it depends on what the
 * search found. effectiveProfileCode later uses it to choose the fallback "WA". fromFields skips
 * the search and stores what it is given.
 */
#include "chat_models/inbox_sender_identity.h"

#include "chat_values/json_values.h"

#include <algorithm>

namespace kavelin::message {

namespace sender_identity_detail {

// A blank text or the word "null" counts as absent, so a search moves on to the next key instead
// of stopping at an empty value.
std::optional<QString> cleanText(json::View value) {
    if (value.isNull()) return std::nullopt;
    const QString text = json_values::text(value).trimmed();
    if (text.isEmpty() || text.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0) return std::nullopt;
    return text;
}

using Members = std::function<json::View(std::string_view)>;

// The map under the first present key, read where it stands when it is one; `decoded` holds
// a JSON object text read (null for anything else or no key).
json::View firstPresentMap(const Members &map, std::initializer_list<std::string_view> keys, Json &decoded) {
    // The first key with a non-null value decides, even when that value yields no object: the
    // later keys are then not tried.
    for (const std::string_view key : keys) {
        const json::View value = map(key);
        if (value.isNull()) continue;
        if (value.isObject()) return value;
        // The returned view points into `decoded`, which is why the caller owns it and must keep
        // it as long as the view.
        decoded = json_values::objectOrObjectText(value).value_or(Json());
        return json::View(decoded);
    }
    decoded = Json();
    return json::View(decoded);
}

bool enrichedFlag(const Members &map) {
    for (const std::string_view key : {"sender_identity_enriched", "senderIdentityEnriched"}) {
        if (InboxSenderIdentity::isEnrichedMark(map(key))) return true;
    }
    return false;
}

// Captures the view, not the JSON behind it, so the document must outlive the returned function.
Members membersOf(json::View map) {
    return [map](std::string_view key) { return map.member(key); };
}

} // namespace sender_identity_detail

// Numbers and texts follow different rules: the number 2 is a mark, the text "2" is not.
bool InboxSenderIdentity::isEnrichedMark(json::View value) {
    if (value.isBool() && value.boolean()) return true;
    if (value.isNumber() && value.number() != 0) return true;
    if (value.isString()) {
        const QString text = value.string().trimmed().toLower();
        return text == QLatin1String("true") || text == QLatin1String("1") || text == QLatin1String("yes");
    }
    return false;
}

InboxSenderIdentity InboxSenderIdentity::fromMap(const Json &row, const QString &channel) {
    return fromMembers(sender_identity_detail::membersOf(json::View(row)), channel);
}

InboxSenderIdentity InboxSenderIdentity::fromMembers(const std::function<json::View(std::string_view)> &row,
                                                     const QString &channel) {
    namespace d = sender_identity_detail;
    // Declared ahead of the views and lookups below, which may point into them until the function
    // returns.
    Json decodedMetadata, decodedSender;
    const json::View metadataView =
        d::firstPresentMap(row, {"conversation_metadata", "metadata", "payload", "conversationMeta"}, decodedMetadata);
    const d::Members metadata = d::membersOf(metadataView);
    const json::View senderView = d::firstPresentMap(metadata, {"sender_identity", "senderIdentity"}, decodedSender);
    const d::Members senderMap = d::membersOf(senderView);
    const auto read = [&](std::initializer_list<std::string_view> keys) -> std::optional<QString> {
        // Maps outside, keys inside: a row's "profile_code" wins over the metadata's
        // "sender_profile_code", although that key is listed first.
        for (const d::Members *map : {&row, &metadata, &senderMap})
            for (const std::string_view key : keys)
                if (auto value = d::cleanText((*map)(key))) return value;
        return std::nullopt;
    };
    InboxSenderIdentity identity;
    identity._profileCode = read({"sender_profile_code", "senderProfileCode", "profile_code"});
    identity._displayNumber = read({"sender_display_number", "senderDisplayNumber", "display_number"});
    // A row's own "display_name" (and its metadata's) is the contact's name: the sender's name
    // comes from the sender keys, or from the sender-identity map where "display_name" is the sender's.
    identity._displayName = read({"sender_display_name", "senderDisplayName"});
    if (!identity._displayName) identity._displayName = d::cleanText(senderMap("display_name"));
    // The contact's name is never stored as the sender's; it only keeps the row from counting as
    // bare.
    const bool contactName = d::cleanText(row("display_name")) || d::cleanText(metadata("display_name"));
    identity._phoneNumberId = read({"sender_phone_number_id", "senderPhoneNumberId", "phone_number_id"});
    identity._wabaId = read({"sender_waba_id", "senderWabaId", "waba_id"});
    const bool anyField = identity._profileCode || identity._displayNumber || identity._displayName
                          || identity._phoneNumberId || identity._wabaId || contactName;
    // A mark in any of the three maps is enough, and an enriched row without a code then gets no
    // "WA" fallback.
    const bool enriched = d::enrichedFlag(row) || d::enrichedFlag(metadata) || d::enrichedFlag(senderMap);
    identity._bareWhatsappRow = channel.trimmed().toLower() == QLatin1String("whatsapp") && !anyField && !enriched;
    return identity;
}

// Nothing is trimmed or checked here, nor is the flag compared with the texts: the caller vouches
// for both.
InboxSenderIdentity InboxSenderIdentity::fromFields(std::optional<QString> profileCode, std::optional<QString> displayNumber,
                                                    std::optional<QString> displayName, std::optional<QString> phoneNumberId,
                                                    std::optional<QString> wabaId, bool bareWhatsappRow) {
    InboxSenderIdentity identity;
    identity._profileCode = std::move(profileCode);
    identity._displayNumber = std::move(displayNumber);
    identity._displayName = std::move(displayName);
    identity._phoneNumberId = std::move(phoneNumberId);
    identity._wabaId = std::move(wabaId);
    identity._bareWhatsappRow = bareWhatsappRow;
    return identity;
}

std::optional<QString> InboxSenderIdentity::effectiveProfileCode(const QString &channel) const {
    if (_profileCode) {
        QString code = _profileCode->toUpper();
        // A legacy "QZ<digits>" code is the same number's "WA<digits>" (the code is trimmed).
        const auto digit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
        // The size test matters because all_of is true for an empty range: a lone "QZ" would
        // otherwise become "WA". "qz0123" gives "WA0123", while "QZ12A" stays as it is.
        if (code.size() > 2 && code.startsWith(QLatin1String("QZ")) && std::all_of(code.cbegin() + 2, code.cend(), digit))
            code.replace(0, 2, QLatin1String("WA"));
        return code;
    }
    // The flag reflects the channel given at construction, so the channel passed now must be
    // WhatsApp too.
    if (_bareWhatsappRow && channel.trimmed().toLower() == QLatin1String("whatsapp")) return QStringLiteral("WA");
    return std::nullopt;
}

} // namespace kavelin::message
