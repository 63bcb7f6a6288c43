#include "workspace_inbox/kavelin_safe_message_metadata.h"

#include "chat_models/chat_message_location.h"
#include "chat_models/chat_shared_contact.h"
#include "chat_models/support_ai_identity.h"
#include "chat_rules/chat_template_bubble_kind.h"
#include "chat_values/json_values.h"
#include "workspace_inbox/kavelin_workspace_message_quote.h"
#include "workspace_inbox/kavelin_workspace_model_parsers.h"
#include "runtime/json/json_key_hash.h"

#include <QUrl>
#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace kavelin::workspace_inbox {

using namespace kavelin::message;

namespace {

struct ReferralCappedKey {
    const char *key;
    int max;
    bool isUrl;
};

constexpr std::array<ReferralCappedKey, 11> kReferralKeys{{
    {"source_url", 2048, true},
    {"source_id", 255, false},
    {"source_type", 64, false},
    {"headline", 500, false},
    {"body", 4000, false},
    {"media_type", 64, false},
    {"image_url", 2048, true},
    {"video_url", 2048, true},
    {"thumbnail_url", 2048, true},
    {"ctwa_clid", 512, false},
    {"welcome_message", 2000, false},
}};

// The first `max` UTF-16 units, without leaving half of a surrogate pair at the end.
QString cappedMetadataText(const QString &text, int max) {
    if (text.size() <= max) return text;
    QString cut = text.left(max);
    if (!cut.isEmpty() && cut.back().isHighSurrogate()) cut.chop(1);
    return cut;
}

constexpr std::size_t kClassificationCount = std::size(kKavelinClassificationKeys);
constexpr std::size_t kMarkerCount = std::size(kKavelinMarkerKeys);
static_assert(int(MessageRowKey::count) - kFirstMetadataRowKey == int(kClassificationCount + kMarkerCount));

bool isWebUrlWithAuthority(const QString &text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

// The diagnostic codes a failure label answers, as the metadata's texts say them once trimmed
// and upper-cased.
constexpr std::array<const char *, 2> kSoftStopCodes{"OUTBOUND_SUPPRESSED_SOFT_STOP", "RECIPIENT_BLOCKED"};
constexpr std::array<const char *, 2> kRefusedMediaCodes{"131053", "WA_SEND_PREVIOUS_PROVIDER_FAILURE"};

struct DiagnosticsFound {
    bool softStop = false;
    bool refusedMedia = false;
};

bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

void noteDiagnostic(DiagnosticsFound &found, auto &&equals) {
    for (const char *code : kSoftStopCodes)
        if (equals(code)) found.softStop = true;
    for (const char *code : kRefusedMediaCodes)
        if (equals(code)) found.refusedMedia = true;
}

// Every scalar of the metadata down to five levels, each read once for both sets of codes. An
// ASCII text is trimmed and upper-cased in place; any other value as its text.
void findDiagnostics(json::View value, int depth, DiagnosticsFound &found) {
    if (depth > 5 || value.isNull()) return;
    if (value.isArray()) {
        for (const json::View item : value.items()) findDiagnostics(item, depth + 1, found);
        return;
    }
    if (value.isObject()) {
        for (const json::View::Member member : value.members()) findDiagnostics(member.value, depth + 1, found);
        return;
    }
    if (value.isString()) {
        std::string_view text = value.text();
        // Upper-cased, a text of fewer bytes than the shortest code is still shorter, or not digits.
        if (text.size() < 6) return;
        if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            while (!text.empty() && isAsciiSpace(text.front())) text.remove_prefix(1);
            while (!text.empty() && isAsciiSpace(text.back())) text.remove_suffix(1);
            noteDiagnostic(found, [text](const char *code) {
                const std::string_view wanted(code);
                if (wanted.size() != text.size()) return false;
                for (std::size_t i = 0; i < text.size(); ++i) {
                    const char c = text[i] >= 'a' && text[i] <= 'z' ? char(text[i] - 'a' + 'A') : text[i];
                    if (c != wanted[i]) return false;
                }
                return true;
            });
            return;
        }
    }
    const QString text = json_values::text(value).trimmed().toUpper();
    noteDiagnostic(found, [&text](const char *code) { return text == QLatin1String(code); });
}

std::optional<QString> safeFailureLabel(json::View metadata) {
    // Made once: every message that carries a label shares its text.
    static const QString softStop = QStringLiteral(
        "Envoi bloqué : ce contact a demandé STOP ou est protégé. Aucun message WhatsApp n\u2019a été transmis.");
    static const QString refusedMedia = QStringLiteral("WhatsApp a refusé ce média. Ajoutez ou enregistrez un nouveau média, "
                                                       "puis envoyez-le ; l\u2019ancien ne sera pas renvoyé automatiquement.");
    DiagnosticsFound found;
    findDiagnostics(metadata, 0, found);
    if (found.softStop) return softStop;
    if (found.refusedMedia) return refusedMedia;
    return std::nullopt;
}

bool isAlbumPlaceholder(json::View wa) {
    const json::View unsupported = json::member(wa, "unsupported");
    if (!unsupported.isObject()) return false;
    for (const char *key : {"type", "raw_type"}) {
        const json::View type = json::member(unsupported, key);
        if (type.isString() && type.text() == "album") return true;
    }
    return false;
}

// The template body-only rule over the row and every map nested in it. A row whose only nested
// map is its metadata map, itself holding none, is answered from the two walks already made.
bool templateBodyOnly(const KavelinMessageRowMembers &row, const KavelinMessageRowMembers &metadata) {
    const int metadataMaps = row[MessageRowKey::metadata].isObject() ? 1 : 0;
    if (row.nestedMaps() != metadataMaps || metadata.nestedMaps() != 0) return templateBodyOnlyMetadata(row.map());
    const auto trueFlag = [](json::View value) { return value.isBool() && value.boolean(); };
    for (const KavelinMessageRowMembers *map : {&row, &metadata})
        if (trueFlag((*map)[MessageRowKey::template_body_only_v1]) || trueFlag((*map)[MessageRowKey::tovardine_body_only_v1]))
            return true;
    return false;
}

// Whether neither map holds a key any safe field but the failure label is read from (a null
// value counts as held), and the template rule is answered by the two walks.
bool holdsNoSafeField(const KavelinMessageRowMembers &row, const KavelinMessageRowMembers &metadata) {
    using Key = MessageRowKey;
    if ((row.metadataKeysHeld() | metadata.metadataKeysHeld()) != 0) return false;
    const int metadataMaps = row[Key::metadata].isObject() ? 1 : 0;
    if (row.nestedMaps() != metadataMaps || metadata.nestedMaps() != 0) return false;
    for (const Key key : {Key::reply_to_message_id, Key::reply_to_external_message_id, Key::ctwa_referral, Key::location,
                          Key::wa, Key::interactive_payload})
        if (row[key].exists()) return false;
    for (const Key key : {Key::reply_to_message_id, Key::reply_to_external_message_id, Key::ctwa_referral, Key::location,
                          Key::wa, Key::contacts, Key::support_ai_schema_version})
        if (metadata[key].exists()) return false;
    return true;
}

} // namespace

Json parseKavelinSafeCtwaReferral(json::View value) {
    Json referral = Json::object();
    if (!value.isObject()) return referral;
    for (const ReferralCappedKey &entry : kReferralKeys) {
        const QString text = cappedMetadataText(json_values::text(json::member(value, entry.key)).trimmed(), entry.max);
        if (text.isEmpty()) continue;
        if (entry.isUrl && !isWebUrlWithAuthority(text)) continue;
        referral[entry.key] = text;
    }
    return referral;
}

Json parseKavelinSafeLocationMetadata(json::View row) {
    const json::View metadata = json::member(row, "metadata");
    const json::View candidates[] = {row.member("location"), metadata.member("location"),
                                     metadata.member("wa").member("location"), row.member("wa").member("location"),
                                     row.member("interactive_payload").member("location")};
    json::View chosen;
    for (const json::View candidate : candidates)
        if (candidate.isObject()) {
            chosen = candidate;
            break;
        }
    Json safe = Json::object();
    if (!chosen.exists()) return safe;
    const auto location = ChatMessageLocation::tryParse(chosen.toJson());
    if (!location) return safe;
    safe["latitude"] = location->latitude;
    safe["longitude"] = location->longitude;
    if (location->name) safe["name"] = *location->name;
    if (location->address) safe["address"] = *location->address;
    safe["kind"] = location->kind;
    if (location->trackingSessionId) safe["tracking_session_id"] = *location->trackingSessionId;
    if (location->updatedAt) safe["updated_at"] = location->updatedAt->toIsoUtc();
    if (location->expiresAt) safe["expires_at"] = location->expiresAt->toIsoUtc();
    return safe;
}

Json parseKavelinSafeSharedContacts(json::View row) {
    const json::View metadata = json::member(row, "metadata");
    if (!metadata.isObject()) return Json::array();
    // The card reader reads a list under "wa" › "contacts", else under "contacts": without one
    // (the "wa" map written as a text aside, which it decodes) it finds no card, and the
    // metadata is not copied for it.
    const json::View wa = metadata.member("wa");
    if (!wa.isString()) {
        const json::View waContacts = wa.isObject() ? wa.member("contacts") : json::View();
        const json::View list = waContacts.isNull() ? metadata.member("contacts") : waContacts;
        if (!list.isArray()) return Json::array();
    }
    // The card reader cleans the texts, derives the E.164 numbers and caps the counts; only what
    // it kept is written back, in the shape it reads.
    constexpr int kMaxNameLength = 256, kMaxPhoneLength = 64, kMaxTypeLength = 64;
    Json contacts = Json::array();
    for (const ChatSharedContact &contact : ChatSharedContact::parse(metadata.toJson())) {
        Json phones = Json::array();
        for (const SharedContactPhone &phone : contact.phones) {
            Json entry{{"phone", cappedMetadataText(phone.phone, kMaxPhoneLength)}};
            if (!phone.type.isEmpty()) entry["type"] = cappedMetadataText(phone.type, kMaxTypeLength);
            if (phone.e164) entry["wa_id"] = phone.e164->mid(1);
            phones.push_back(std::move(entry));
        }
        contacts.push_back(Json{{"name", Json{{"formatted_name", cappedMetadataText(contact.name, kMaxNameLength)}}},
                                {"phones", std::move(phones)}});
    }
    return contacts;
}

Json parseKavelinSafeMessageMetadata(json::View row) {
    const KavelinMessageRowMembers members(row);
    const KavelinMessageRowMembers metadata(kavelinMetadataMapOf(members));
    return readKavelinSafeMessageMetadata(members, metadata).toJson();
}

json::View kavelinMetadataMapOf(const KavelinMessageRowMembers &row) {
    const json::View metadata = row[MessageRowKey::metadata];
    return metadata.isObject() ? metadata : json::View();
}

KavelinWorkspaceMessageMetadata readKavelinSafeMessageMetadata(const KavelinMessageRowMembers &row,
                                                               const KavelinMessageRowMembers &metadata) {
    using Fields = KavelinWorkspaceMessageMetadata::Fields;
    using Key = MessageRowKey;
    const json::View rawMetadata = metadata.map();
    // Most rows hold none of the keys the safe fields are read from, and no map nested beyond
    // their metadata map: then only the failure label can be there.
    if (holdsNoSafeField(row, metadata)) {
        if (!rawMetadata.isObject() || !metadata.mayHoldCode()) return {};
        std::optional<QString> label = safeFailureLabel(rawMetadata);
        if (!label) return {};
        Fields safe;
        safe.lastErrorLabel = std::move(label);
        return KavelinWorkspaceMessageMetadata(std::move(safe));
    }
    const auto valueOf = [&row, &metadata](Key key) {
        const json::View own = row[key];
        return own.isNull() ? metadata[key] : own;
    };
    Fields safe;
    const json::View wa = metadata[Key::wa];
    safe.albumPlaceholder = isAlbumPlaceholder(wa);
    const KavelinWorkspaceMessageQuote quote = KavelinWorkspaceMessageQuote::fromFound(
        {row[Key::reply_to_message_id], metadata[Key::reply_to_message_id]},
        {row[Key::reply_to_external_message_id], metadata[Key::reply_to_external_message_id],
         wa.member("context").member("id")});
    safe.replyToMessageId = quote.replyToMessageId;
    safe.replyToExternalMessageId = quote.replyToExternalMessageId;
    // The maps below are made only for a row that holds what they read: most rows hold none.
    Json rare;
    if (const json::View value = valueOf(Key::ctwa_referral); value.isObject())
        if (Json referral = parseKavelinSafeCtwaReferral(value); !referral.empty()) rare["ctwa_referral"] = std::move(referral);
    if (row[Key::location].isObject() || metadata[Key::location].isObject() || wa.member("location").isObject()
        || row[Key::wa].member("location").isObject() || row[Key::interactive_payload].member("location").isObject())
        if (Json location = parseKavelinSafeLocationMetadata(row.map()); !location.empty()) {
            rare["location"] = std::move(location);
            safe.location = true;
        }
    const json::View waContacts = wa.member("contacts");
    if (wa.isString() || waContacts.isArray() || (waContacts.isNull() && metadata[Key::contacts].isArray()))
        if (Json contacts = parseKavelinSafeSharedContacts(row.map()); !contacts.empty()) rare["contacts"] = std::move(contacts);
    if (!rare.is_null()) safe.rare = QString::fromUtf8(json::dump(rare));
    // A key held by neither map cannot add anything.
    const std::uint32_t held = row.metadataKeysHeld() | metadata.metadataKeysHeld();
    for (std::size_t i = 0; i < kClassificationCount; ++i) {
        if (!(held & (1u << i))) continue;
        const json::View value = valueOf(Key(kFirstMetadataRowKey + int(i)));
        const int max = kKavelinClassificationKeys[i].max;
        // A short text that needs no trimming nor cutting is shared by every message holding it.
        std::optional<QString> text = kavelinSharedShortText(value, max);
        if (!text) text = cappedMetadataText(json_values::text(value).trimmed(), max);
        if (!text->isEmpty()) safe.classification.append({std::uint8_t(i), std::move(*text)});
    }
    for (std::size_t i = 0; i < kMarkerCount; ++i) {
        if (!(held & (1u << (kClassificationCount + i)))) continue;
        const json::View value = valueOf(Key(kFirstMetadataRowKey + int(kClassificationCount + i)));
        if (!value.isBool()) continue;
        safe.markersHeld |= std::uint8_t(1u << i);
        if (value.boolean()) safe.markersValue |= std::uint8_t(1u << i);
    }
    safe.templateBodyOnly = templateBodyOnly(row, metadata);
    // Only a map of the support-AI schema (version 1) holds an identity.
    if (metadata[Key::support_ai_schema_version].exists()) {
        if (isSupportAiReply(rawMetadata)) {
            safe.supportAi = KavelinWorkspaceMessageMetadata::SupportAi::reply;
        } else if (hasQueuePaymentDispatchEnvelope(rawMetadata)) {
            safe.supportAi = KavelinWorkspaceMessageMetadata::SupportAi::queuePayment;
            safe.supportAiAttemptId = rawMetadata.member("support_ai_queue_payment_attempt_id").string();
        }
    }
    if (rawMetadata.isObject()) safe.lastErrorLabel = safeFailureLabel(rawMetadata);
    return KavelinWorkspaceMessageMetadata(std::move(safe));
}

} // namespace kavelin::workspace_inbox
