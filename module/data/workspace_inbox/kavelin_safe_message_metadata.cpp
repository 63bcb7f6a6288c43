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

struct MetadataCappedKey {
    const char *key;
    int max;
};

constexpr std::array<MetadataCappedKey, 26> kClassificationKeys{{
    {"source_kind", 80},
    {"source_module", 80},
    {"message_origin", 80},
    {"message_kind", 80},
    {"automation_kind", 80},
    {"automation_source", 80},
    {"automation_sender_label", 180},
    {"automation_sender_kind", 80},
    {"relance_family", 80},
    {"relance_stage", 40},
    {"template_name", 255},
    {"meta_template_name", 255},
    {"visibility_status", 80},
    {"meta_message_id", 255},
    {"provider_message_id", 255},
    {"provider_acceptance_status", 40},
    {"quendo_family", 80},
    {"quendo_event_type", 80},
    {"quendo_campaign_kind", 80},
    {"quendo_live_slot", 40},
    {"country_yes_job_id", 255},
    {"country_yes_source_message_id", 255},
    {"source_record_id", 128},
    {"kavelin_visibility_mode", 64},
    {"kavelin_delivery_scope", 64},
    {"kavelin_correlation_version", 128},
}};

constexpr std::array<const char *, 5> kMarkerKeys{"template_body_only_v1", "tovardine_body_only_v1", "quendo_test",
                                                  "ombrevo_is_automation", "template_revealed_on_inbound_reply"};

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

// Bits of the classification keys (in table order), then of the marker keys, that the row or
// its metadata hold at all (null included): a key held by neither cannot add anything, so one
// walk over both maps spares two look-ups of every key of the tables.
constexpr std::uint32_t kMarkerBitsFrom = std::uint32_t(kClassificationKeys.size());
static_assert(kClassificationKeys.size() + kMarkerKeys.size() <= 32);

std::uint32_t metadataKeysHeld(json::View row, json::View metadata) {
    static const auto *const bits = [] {
        auto *table = new std::unordered_map<std::string_view, std::uint32_t, json::ShortKeyHash>;
        for (std::size_t i = 0; i < kClassificationKeys.size(); ++i) table->emplace(kClassificationKeys[i].key, 1u << i);
        for (std::size_t i = 0; i < kMarkerKeys.size(); ++i) table->emplace(kMarkerKeys[i], 1u << (kMarkerBitsFrom + i));
        return table;
    }();
    std::uint32_t held = 0;
    for (const json::View map : {row, metadata})
        for (const json::View::Member member : map.members()) {
            const auto found = bits->find(member.key);
            if (found != bits->end()) held |= found->second;
        }
    return held;
}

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
    if (value.isStructured()) {
        for (const json::View nested : value.values()) findDiagnostics(nested, depth + 1, found);
        return;
    }
    if (value.isString()) {
        std::string_view text = value.text();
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
    DiagnosticsFound found;
    findDiagnostics(metadata, 0, found);
    if (found.softStop)
        return QStringLiteral("Envoi bloqué : ce contact a demandé STOP ou est protégé. Aucun message WhatsApp n\u2019a "
                              "été transmis.");
    if (found.refusedMedia)
        return QStringLiteral("WhatsApp a refusé ce média. Ajoutez ou enregistrez un nouveau média, puis envoyez-le ; "
                              "l\u2019ancien ne sera pas renvoyé automatiquement.");
    return std::nullopt;
}

bool isAlbumPlaceholder(json::View metadata) {
    const json::View unsupported = json::member(json::member(metadata, "wa"), "unsupported");
    if (!unsupported.isObject()) return false;
    for (const char *key : {"type", "raw_type"}) {
        const json::View type = json::member(unsupported, key);
        if (type.isString() && type.text() == "album") return true;
    }
    return false;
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
    const KavelinMemberIndex index(row);
    Json safe = Json::object();
    writeKavelinSafeMessageMetadata(index, safe);
    return safe;
}

void writeKavelinSafeMessageMetadata(const KavelinMemberIndex &row, Json &safe) {
    const json::View rawMetadata = row.member("metadata");
    static const Json noMetadata = Json::object();
    const json::View metadata = rawMetadata.isObject() ? rawMetadata : json::View(noMetadata);
    const auto valueOf = [&row, metadata](const char *key) {
        const json::View own = row.member(key);
        return own.isNull() ? metadata.member(key) : own;
    };
    if (isAlbumPlaceholder(metadata)) safe["wa"] = Json{{"unsupported", Json{{"type", "album"}}}};
    const KavelinWorkspaceMessageQuote quote = KavelinWorkspaceMessageQuote::fromParts(
        row.member("reply_to_message_id"), row.member("reply_to_external_message_id"), metadata);
    if (quote.replyToMessageId) safe["reply_to_message_id"] = *quote.replyToMessageId;
    if (quote.replyToExternalMessageId) safe["reply_to_external_message_id"] = *quote.replyToExternalMessageId;
    // The maps below are made only for a row that holds what they read: most rows hold none.
    if (const json::View value = valueOf("ctwa_referral"); value.isObject())
        if (Json referral = parseKavelinSafeCtwaReferral(value); !referral.empty()) safe["ctwa_referral"] = std::move(referral);
    const json::View wa = metadata.member("wa");
    if (row.member("location").isObject() || metadata.member("location").isObject() || wa.member("location").isObject()
        || row.member("wa").member("location").isObject() || row.member("interactive_payload").member("location").isObject())
        if (Json location = parseKavelinSafeLocationMetadata(row.map()); !location.empty()) safe["location"] = std::move(location);
    if (wa.isString() || wa.member("contacts").isArray() || (wa.member("contacts").isNull() && metadata.member("contacts").isArray()))
        if (Json contacts = parseKavelinSafeSharedContacts(row.map()); !contacts.empty()) safe["contacts"] = std::move(contacts);
    const std::uint32_t held = metadataKeysHeld(row.map(), metadata);
    for (std::size_t i = 0; i < kClassificationKeys.size(); ++i) {
        if (!(held & (1u << i))) continue;
        const MetadataCappedKey &entry = kClassificationKeys[i];
        const QString text = cappedMetadataText(json_values::text(valueOf(entry.key)).trimmed(), entry.max);
        if (!text.isEmpty()) safe[entry.key] = text;
    }
    for (std::size_t i = 0; i < kMarkerKeys.size(); ++i) {
        if (!(held & (1u << (kMarkerBitsFrom + i)))) continue;
        const char *key = kMarkerKeys[i];
        const json::View value = valueOf(key);
        if (value.isBool()) safe[key] = value.boolean();
    }
    if (templateBodyOnlyMetadata(row.map())) safe["template_body_only_v1"] = true;
    // Only a map of the support-AI schema (version 1) holds an identity.
    if (metadata.member("support_ai_schema_version").exists()) {
        const Json identity = safeSupportAiIdentityMetadata(metadata);
        for (auto entry = identity.begin(); entry != identity.end(); ++entry)
            safe[entry.key()] = entry.value();
    }
    if (auto label = safeFailureLabel(metadata)) safe["last_error_label"] = *label;
}

} // namespace kavelin::workspace_inbox
