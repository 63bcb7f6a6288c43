/*
 * Rebuilds message metadata from lists of accepted keys instead of copying the raw map: the result
 * starts empty and receives values that passed type checks, trimming and length caps. The main
 * parser adds the quote, referral, location, classification texts, boolean markers, support
 * identity and failure label in turn. A later step replaces an earlier value under the same key,
 * so the order matters. Referral, classification and marker values are taken from the row itself
 * before its `metadata`.
 */
#include "workspace_inbox/kavelin_safe_message_metadata.h"

#include "message/chat/models/chat_message_location.h"
#include "message/chat/models/support_ai_identity.h"
#include "message/chat/utils/chat_template_bubble_kind.h"
#include "message/chat/utils/values/json_values.h"
#include "workspace_inbox/kavelin_workspace_message_quote.h"

#include <QUrl>
#include <array>

namespace kavelin::workspace_inbox {

using namespace kavelin::message;

namespace {

struct MetadataCappedKey {
    const char *key;
    // Counted in UTF-16 units, so an emoji outside the basic plane uses two.
    int max;
};

// A classification key survives only if it is listed here. The array size must change with the
// list: too few entries would leave null keys for the parser to read.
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
    // When set, a value that is not an http or https address with a host is left out.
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
    // With a `max` of 80, a pair sitting on units 80 and 81 would be split; removing the lone
    // first half leaves 79 units.
    if (!cut.isEmpty() && cut.back().isHighSurrogate()) cut.chop(1);
    return cut;
}

// Only null or absence falls through to `metadata`; a row value of false or "" still wins. The
// result refers into one of the arguments, so they must outlive it.
const Json &metadataValueOf(const Json &row, const Json &metadata, const char *key) {
    const Json &own = json::member(row, key);
    return own.is_null() ? json::member(metadata, key) : own;
}

bool isWebUrlWithAuthority(const QString &text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

// Searches values, not object keys, and compares whole texts, so a code inside a longer sentence
// does not match. The starting value is depth 0 and anything nested more than five levels below it
// is ignored, which bounds the recursion.
bool metadataContainsDiagnostic(const Json &value, std::initializer_list<const char *> codes, int depth) {
    if (depth > 5 || value.is_null()) return false;
    if (value.is_structured()) {
        for (const Json &nested : value)
            if (metadataContainsDiagnostic(nested, codes, depth + 1)) return true;
        return false;
    }
    const QString text = json_values::text(value).trimmed().toUpper();
    for (const char *code : codes)
        if (text == QLatin1String(code)) return true;
    return false;
}

// Maps known codes to fixed texts for the user. The stop and blocked codes are tested first, so
// they decide the label when both groups occur.
std::optional<QString> safeFailureLabel(const Json &metadata) {
    if (metadataContainsDiagnostic(metadata, {"OUTBOUND_SUPPRESSED_SOFT_STOP", "RECIPIENT_BLOCKED"}, 0))
        return QStringLiteral("Envoi bloqué : ce contact a demandé STOP ou est protégé. Aucun message WhatsApp n\u2019a "
                              "été transmis.");
    if (metadataContainsDiagnostic(metadata, {"131053", "WA_SEND_PREVIOUS_PROVIDER_FAILURE"}, 0))
        return QStringLiteral("WhatsApp a refusé ce média. Ajoutez ou enregistrez un nouveau média, puis envoyez-le ; "
                              "l\u2019ancien ne sera pas renvoyé automatiquement.");
    return std::nullopt;
}

bool isAlbumPlaceholder(const Json &metadata) {
    const Json &unsupported = json::member(json::member(metadata, "wa"), "unsupported");
    if (!unsupported.is_object()) return false;
    for (const char *key : {"type", "raw_type"}) {
        const Json &type = json::member(unsupported, key);
        if (type.is_string() && type.get_ref<const std::string &>() == "album") return true;
    }
    return false;
}

} // namespace

Json parseKavelinSafeCtwaReferral(const Json &value) {
    Json referral = Json::object();
    if (!value.is_object()) return referral;
    for (const ReferralCappedKey &entry : kReferralKeys) {
        // Trimming comes before the cap, so leading blanks do not use up the allowed length.
        const QString text = cappedMetadataText(json_values::text(json::member(value, entry.key)).trimmed(), entry.max);
        if (text.isEmpty()) continue;
        if (entry.isUrl && !isWebUrlWithAuthority(text)) continue;
        referral[entry.key] = text;
    }
    return referral;
}

// The candidates are in order of precedence and the first object wins. If that one cannot be
// parsed the result is empty; later candidates are not tried.
Json parseKavelinSafeLocationMetadata(const Json &row) {
    const Json &metadata = json::member(row, "metadata");
    const Json *candidates[] = {&json::member(row, "location"), &json::member(metadata, "location"),
                                &json::member(json::member(metadata, "wa"), "location"),
                                &json::member(json::member(row, "wa"), "location"),
                                &json::member(json::member(row, "interactive_payload"), "location")};
    const Json *chosen = nullptr;
    for (const Json *candidate : candidates)
        if (candidate->is_object()) {
            chosen = candidate;
            break;
        }
    Json safe = Json::object();
    if (!chosen) return safe;
    const auto location = ChatMessageLocation::tryParse(*chosen);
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

Json parseKavelinSafeMessageMetadata(const Json &row) {
    const Json &rawMetadata = json::member(row, "metadata");
    static const Json noMetadata = Json::object();
    const Json &metadata = rawMetadata.is_object() ? rawMetadata : noMetadata;
    Json safe = Json::object();
    // Only the fact that this is an album is kept. It is always written as `type`, even when found
    // under `raw_type`, and the rest of `wa` is left behind.
    if (isAlbumPlaceholder(metadata)) safe["wa"] = Json{{"unsupported", Json{{"type", "album"}}}};
    const Json quote = KavelinWorkspaceMessageQuote::fromRow(row).toMetadata();
    for (auto entry = quote.begin(); entry != quote.end(); ++entry)
        safe[entry.key()] = entry.value();
    const Json referral = parseKavelinSafeCtwaReferral(metadataValueOf(row, metadata, "ctwa_referral"));
    if (!referral.empty()) safe["ctwa_referral"] = referral;
    const Json location = parseKavelinSafeLocationMetadata(row);
    if (!location.empty()) safe["location"] = location;
    for (const MetadataCappedKey &entry : kClassificationKeys) {
        const QString text = cappedMetadataText(json_values::text(metadataValueOf(row, metadata, entry.key)).trimmed(), entry.max);
        if (!text.isEmpty()) safe[entry.key] = text;
    }
    for (const char *key : kMarkerKeys) {
        const Json &value = metadataValueOf(row, metadata, key);
        // Markers must be real booleans: the text "true" or the number 1 is dropped, while false
        // is kept.
        if (value.is_boolean()) safe[key] = value;
    }
    // Must follow the marker loop: the verdict on the whole row replaces a false copied from the
    // marker itself.
    if (templateBodyOnlyMetadata(row)) safe["template_body_only_v1"] = true;
    const Json identity = safeSupportAiIdentityMetadata(metadata);
    for (auto entry = identity.begin(); entry != identity.end(); ++entry)
        safe[entry.key()] = entry.value();
    // Written last, so it takes the place of any `last_error_label` set by the steps above.
    if (auto label = safeFailureLabel(metadata)) safe["last_error_label"] = *label;
    return safe;
}

} // namespace kavelin::workspace_inbox
