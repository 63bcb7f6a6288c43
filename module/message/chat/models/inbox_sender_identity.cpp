/*
 * Works out which sender a conversation row belongs to, reading from the row, its metadata map and
 * a sender-identity map nested in that metadata. Either map may also arrive as JSON object text,
 * which is decoded on the way. Building the identity also records whether a WhatsApp row carried
 * no identifying detail at all, and the effective profile code later falls back to a general code
 * for such rows.
 */
#include "message/chat/models/inbox_sender_identity.h"

#include "message/chat/utils/values/json_values.h"

#include <algorithm>

namespace kavelin::message {

namespace sender_identity_detail {

std::optional<QString> cleanText(const Json &value) {
    if (value.is_null()) return std::nullopt;
    const QString text = json_values::text(value).trimmed();
    // Blank text and the literal word "null" in any case count as absent, so they cannot stop the
    // search for a later key.
    if (text.isEmpty() || text.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0) return std::nullopt;
    return text;
}

Json decodedMap(const Json &value) {
    if (auto map = json_values::objectOrObjectText(value)) return *map;
    return Json();
}

// The map under the first present key, read where it stands when it is one; `decoded` holds
// a JSON object text read (null for anything else or no key).
const Json &firstPresentMap(const Json &map, std::initializer_list<std::string_view> keys, Json &decoded) {
    for (const std::string_view key : keys) {
        const Json &value = json::member(map, key);
        if (value.is_null()) continue;
        if (value.is_object()) return value;
        // The first non-null key decides. If its value is neither an object nor object text, the
        // result is null and later keys are not tried.
        decoded = decodedMap(value);
        return decoded;
    }
    decoded = Json();
    return decoded;
}

// A false value does not end the search: the other spelling is still checked, and one true flag is
// enough.
bool enrichedFlag(const Json &map) {
    for (const std::string_view key : {"sender_identity_enriched", "senderIdentityEnriched"}) {
        const Json &value = json::member(map, key);
        if (value.is_boolean() && value.get<bool>()) return true;
        if (value.is_number() && value.get<double>() != 0) return true;
        if (value.is_string()) {
            const QString text = json::string(value).trimmed().toLower();
            if (text == QLatin1String("true") || text == QLatin1String("1") || text == QLatin1String("yes")) return true;
        }
    }
    return false;
}

} // namespace sender_identity_detail

InboxSenderIdentity InboxSenderIdentity::fromMap(const Json &row, const QString &channel) {
    namespace d = sender_identity_detail;
    // These must live as long as the two references below, which may point at them when a map had
    // to be decoded from text.
    Json decodedMetadata, decodedSender;
    const Json &metadata =
        d::firstPresentMap(row, {"conversation_metadata", "metadata", "payload", "conversationMeta"}, decodedMetadata);
    const Json &senderMap = d::firstPresentMap(metadata, {"sender_identity", "senderIdentity"}, decodedSender);
    const auto read = [&](std::initializer_list<std::string_view> keys) -> std::optional<QString> {
        // Maps are the outer loop, so the place outranks the spelling: "profile_code" on the row
        // wins over "sender_profile_code" in the metadata.
        for (const Json *map : {&row, &metadata, &senderMap})
            for (const std::string_view key : keys)
                if (auto value = d::cleanText(json::member(*map, key))) return value;
        return std::nullopt;
    };
    InboxSenderIdentity identity;
    identity._profileCode = read({"sender_profile_code", "senderProfileCode", "profile_code"});
    identity._displayNumber = read({"sender_display_number", "senderDisplayNumber", "display_number"});
    // A row's own "display_name" (and its metadata's) is the contact's name: the sender's name
    // comes from the sender keys, or from the sender-identity map where "display_name" is the sender's.
    identity._displayName = read({"sender_display_name", "senderDisplayName"});
    if (!identity._displayName) identity._displayName = d::cleanText(json::member(senderMap, "display_name"));
    // A contact name is not used as the sender's name, but its presence is enough to keep the row
    // from counting as bare.
    const bool contactName = d::cleanText(json::member(row, "display_name")) || d::cleanText(json::member(metadata, "display_name"));
    identity._phoneNumberId = read({"sender_phone_number_id", "senderPhoneNumberId", "phone_number_id"});
    identity._wabaId = read({"sender_waba_id", "senderWabaId", "waba_id"});
    const bool anyField = identity._profileCode || identity._displayNumber || identity._displayName
                          || identity._phoneNumberId || identity._wabaId || contactName;
    const bool enriched = d::enrichedFlag(row) || d::enrichedFlag(metadata) || d::enrichedFlag(senderMap);
    // Bare needs all three: the WhatsApp channel, no field found on any map and no enriched flag.
    identity._bareWhatsappRow = channel.trimmed().toLower() == QLatin1String("whatsapp") && !anyField && !enriched;
    return identity;
}

std::optional<QString> InboxSenderIdentity::effectiveProfileCode(const QString &channel) const {
    if (_profileCode) {
        QString code = _profileCode->toUpper();
        // A legacy "QZ<digits>" code is the same number's "WA<digits>" (the code is trimmed).
        const auto digit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
        // The size test matters because all_of is true for an empty range; without it a plain "QZ"
        // would become "WA". So "qz12" gives "WA12", while "QZ1A" stays as it is.
        if (code.size() > 2 && code.startsWith(QLatin1String("QZ")) && std::all_of(code.cbegin() + 2, code.cend(), digit))
            code.replace(0, 2, QLatin1String("WA"));
        return code;
    }
    // The channel is tested again because the caller passes it separately from the one used when
    // the identity was built.
    if (_bareWhatsappRow && channel.trimmed().toLower() == QLatin1String("whatsapp")) return QStringLiteral("WA");
    return std::nullopt;
}

} // namespace kavelin::message
