/*
 * Reads the backend's loosely typed JSON for country sequences into records, writes assets and
 * manifests back, and turns refusal codes into French failures. The small readers at the top
 * settle what counts as absent, and the record readers build on them, so a missing or badly typed
 * member gives a default instead of an error. A manifest reads its own version and bucket first
 * and hands them down as defaults to its media. Its voice note is normalised before it is read as
 * an asset. Both refusal functions share one table from reason code to message. Nothing here calls
 * the backend.
 */
#include "country_sequence/country_automation_records.h"

#include "runtime/json/json_lenient.h"
#include "supabase/errors.h"

#include <QHash>
#include <initializer_list>

namespace kavelin::message {

namespace country_records_detail {

// Absent for a missing or null value; else its text, trimmed, absent when empty.
std::optional<QString> optionalValue(json::View map, const char *key) {
    if (!map.isObject()) return std::nullopt;
    const json::View value = map.member(key);
    if (value.isNull()) return std::nullopt;
    const QString text = json::lenient::text(value).trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// The first key with a non-null value, read as an optional value.
std::optional<QString> firstOptional(json::View map, std::initializer_list<const char *> keys) {
    // The first non-null key decides, even when its text turns out blank. With "url" holding only
    // spaces and "signed_url" filled, the result is absent and "signed_url" is not tried. Only a
    // missing or null key passes the turn to the next one.
    if (!map.isObject()) return std::nullopt;
    for (const char *key : keys)
        if (!map.member(key).isNull()) return optionalValue(map, key);
    return std::nullopt;
}

// Gives plain strings the same rule as JSON members: a blank text becomes absent. Blank defaults
// go through here too, so an empty manifest bucket never becomes an asset's bucket.
std::optional<QString> optionalOf(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

// For fields held as plain strings. Missing, null and blank all give an empty string, so a caller
// that needs the value has to test for empty.
QString trimmedText(json::View map, const char *key) {
    if (!map.isObject()) return {};
    const json::View value = map.member(key);
    return value.isNull() ? QString() : json::lenient::text(value).trimmed();
}

// A map that is no object gives false, so a flag is set only by a value the lenient reader accepts
// as true.
bool trueFlag(json::View map, const char *key) {
    if (!map.isObject()) return false;
    return json::lenient::isTrueFlag(map.member(key));
}

// Stays absent when no number can be read, which lets each caller pick its own default through
// value_or.
std::optional<qint64> integerPart(json::View value) {
    return json::lenient::truncatedNumber(value);
}

// Leaves the key out instead of writing null or an empty text. When the map is read back, the
// member counts as missing and the reader's defaults apply.
void putOptional(Json &map, const char *key, const std::optional<QString> &value) {
    if (value && !value->isEmpty()) map[key] = value->toStdString();
}

// Recorded in each preflight failure made here to say which request was refused.
const QString kRpc = QStringLiteral("country_yes_request_manual_sequence_v1");

// One table row: several reason codes may share one message. The message is a UTF-8 literal, so it
// has to go through fromUtf8 to keep its accents.
struct Reason {
    QStringList reasons;
    const char *message;
};

// Maps each reason code to its message. The table is built once, on first use, and returned by
// reference. Lookups are exact and case-sensitive: "PENDING" is found, "pending" is not.
const QHash<QString, QString> &reasonTable() {
    static const QHash<QString, QString> table = [] {
        const Reason rows[] = {
            {{QStringLiteral("LATEST_COMMAND_STOP_OR_PLUS_TARD")},
             "Séquence non lancée : le dernier choix du contact est « STOP » ou « Plus tard ». Ce choix doit être respecté."},
            {{QStringLiteral("INBOUND_STOP_REQUESTED"), QStringLiteral("STOP")}, "Séquence non lancée : le contact a demandé « STOP »."},
            {{QStringLiteral("LATEST_COMMAND_PLUS_TARD"), QStringLiteral("PLUSTARD"), QStringLiteral("PLUS_TARD")},
             "Séquence non lancée : le contact a choisi « Plus tard »."},
            {{QStringLiteral("WHATSAPP_WINDOW_EXPIRED")},
             "Séquence non lancée : la fenêtre WhatsApp de 24 h est expirée. Un nouveau message du contact est nécessaire."},
            {{QStringLiteral("COUNTRY_SEQUENCE_SOURCE_REQUIRED")},
             "Séquence non lancée : aucun message WhatsApp entrant utilisable n’est disponible dans cette conversation."},
            {{QStringLiteral("CONVERSATION_BLOCKED"), QStringLiteral("CONVERSATION_TERMINAL")},
             "Séquence non lancée : cette conversation est bloquée ou clôturée."},
            {{QStringLiteral("FORBIDDEN")},
             "Séquence non lancée : votre compte ne dispose pas des droits nécessaires pour cette conversation."},
            {{QStringLiteral("COUNTRY_YES_DISABLED")}, "Séquence non lancée : les séquences pays sont désactivées pour ce workspace."},
            {{QStringLiteral("COUNTRY_UNSUPPORTED")}, "Séquence non lancée : ce pays n’est pas disponible dans Galbern."},
            {{QStringLiteral("COUNTRY_SEQUENCE_DELIVERY_UPGRADE_REQUIRED")},
             "Séquence non lancée : le service de séquences doit être mis à jour."},
            {{QStringLiteral("PENDING")}, "Une séquence est déjà en attente dans cette conversation."},
            {{QStringLiteral("PROCESSING")}, "Une séquence est déjà en cours dans cette conversation."},
            {{QStringLiteral("ALREADY_SENT"), QStringLiteral("COUNTRY_SEQUENCE_DUPLICATE_DAY")},
             "Une séquence a déjà été acceptée pour cette journée. Consultez son état avant toute nouvelle demande."},
            {{QStringLiteral("DELIVERY_UNCERTAIN")},
             "Le résultat de la séquence précédente reste à vérifier. Aucune nouvelle séquence n’a été lancée."},
        };
        // Flattens the rows to one entry per code, so the "Plus tard" row with its three codes
        // gives three entries with the same text. A code listed in two rows would keep only the
        // message of the later one.
        QHash<QString, QString> out;
        for (const Reason &row : rows)
            for (const QString &reason : row.reasons) out.insert(reason, QString::fromUtf8(row.message));
        return out;
    }();
    return table;
}

// Nothing for an unknown code, so that each caller decides what that means:
// countrySequenceRequestRejection passes the nothing on, while countrySequenceAdmissionRefusal
// falls back to a general message. A known code is kept as the failure's own code.
std::optional<CountryAutomationFailure> failureForReason(const QString &reason) {
    const auto found = reasonTable().constFind(reason);
    if (found == reasonTable().constEnd()) return std::nullopt;
    CountryAutomationFailure failure;
    failure.stage = QStringLiteral("preflight");
    failure.userMessage = *found;
    failure.code = reason;
    failure.rpcName = kRpc;
    return failure;
}

} // namespace country_records_detail

// Never fails: a map that is no object gives an asset with an empty path and name. Callers that
// need a file have to check storagePath themselves, as buildPlan does.
AutomationAsset AutomationAsset::fromMap(json::View map, const QString &defaultBucket, const QString &defaultVersion) {
    namespace d = country_records_detail;
    AutomationAsset asset;
    asset.storagePath = d::trimmedText(map, "storage_path");
    asset.name = d::trimmedText(map, "name");
    // An unnamed asset takes the last segment of its path: "fr/intro.mp4" gives "intro.mp4". A
    // path ending in a slash leaves the name empty.
    if (asset.name.isEmpty() && !asset.storagePath.isEmpty()) asset.name = asset.storagePath.section(QLatin1Char('/'), -1);
    asset.bucket = d::optionalValue(map, "bucket");
    // A blank bucket counts as none, so it also takes the default. If the default is blank as
    // well, the bucket stays absent.
    if (!asset.bucket) asset.bucket = d::optionalOf(defaultBucket);
    asset.sourceStoragePath = d::firstOptional(map, {"source_storage_path", "sourcePath"});
    asset.url = d::firstOptional(map, {"url", "signed_url", "signedUrl"});
    asset.mime = d::firstOptional(map, {"mime", "mime_type", "content_type"});
    // Unlike the bucket, the default version is used only when the key is missing. A key that is
    // there but blank leaves the version absent.
    asset.manifestVersion = map.isObject() && map.contains("manifest_version") ? d::optionalValue(map, "manifest_version")
                                                                               : d::optionalOf(defaultVersion);
    asset.prepared = d::trueFlag(map, "prepared");
    // Kept as it came: it is written back with the asset.
    const json::View metadata = map.member("cache_metadata");
    asset.cacheMetadata = metadata.isObject() ? metadata.toJson() : Json::object();
    return asset;
}

// The name is written even when empty; the other members are written only when they hold
// something, and "prepared" only when true. An asset without a bucket or version therefore takes
// the defaults passed to fromMap when it is read back.
Json AutomationAsset::toJson() const {
    namespace d = country_records_detail;
    Json out = Json::object();
    out["name"] = name.toStdString();
    d::putOptional(out, "bucket", bucket);
    d::putOptional(out, "storage_path", d::optionalOf(storagePath));
    d::putOptional(out, "source_storage_path", sourceStoragePath);
    d::putOptional(out, "url", url);
    d::putOptional(out, "mime", mime);
    d::putOptional(out, "manifest_version", manifestVersion);
    if (prepared) out["prepared"] = true;
    if (cacheMetadata.is_object() && !cacheMetadata.empty()) out["cache_metadata"] = cacheMetadata;
    return out;
}

// Replaces all three values at once. Passing nothing clears a value rather than keeping the old
// one, so a caller that wants to keep the bucket has to pass it again.
AutomationAsset AutomationAsset::copyWith(std::optional<QString> version, std::optional<QString> newBucket,
                                          std::optional<QString> newUrl) const {
    AutomationAsset next = *this;
    next.manifestVersion = std::move(version);
    next.bucket = std::move(newBucket);
    next.url = std::move(newUrl);
    return next;
}

namespace country_records_detail {

// The voice note as the sequence sends it: a prepared note keeps its own bucket and paths, a
// note still to be prepared is its source in the manifest's bucket. The note's own members are
// kept as an ordered value, edited here and written back with the manifest.
Json normalisedVoiceNote(json::View voice, const QString &manifestBucket) {
    // Starts from a copy of the whole note, so members this function does not know survive the
    // trip back to the backend.
    Json out = voice.isObject() ? voice.toJson() : Json::object();
    const bool prepared = trueFlag(voice, "prepared");
    if (prepared) {
        const std::optional<QString> bucket = optionalValue(voice, "bucket");
        out["bucket"] = bucket.value_or(manifestBucket).toStdString();
        // Only members with a text are rewritten, in trimmed form; a missing one is not added.
        for (const char *key : {"storage_path", "source_storage_path", "mime"})
            if (const std::optional<QString> value = optionalValue(voice, key)) out[key] = value->toStdString();
    } else {
        // The manifest's bucket replaces whatever bucket the note names, because the path chosen
        // next is that of the source file.
        out["bucket"] = manifestBucket.toStdString();
        // The source path wins over the stored one. With source_storage_path "raw/a.ogg" and
        // storage_path "ready/a.ogg", the note leaves with storage_path "raw/a.ogg". The type
        // follows the same order below, so path and type describe the same file.
        std::optional<QString> path = optionalValue(voice, "source_storage_path");
        if (!path) path = optionalValue(voice, "storage_path");
        if (path) out["storage_path"] = path->toStdString();
        std::optional<QString> mime = optionalValue(voice, "source_mime");
        if (!mime) mime = optionalValue(voice, "mime");
        if (mime) out["mime"] = mime->toStdString();
    }
    // Written as a real boolean, whatever form the flag came in, so reading the normalised note
    // again takes the same branch.
    out["prepared"] = prepared;
    return out;
}

} // namespace country_records_detail

CountryAutomationManifest CountryAutomationManifest::fromMap(json::View map) {
    namespace d = country_records_detail;
    // Stands in for a missing medium. It is static so that a view on it can't outlive it.
    static const Json empty = Json::object();
    CountryAutomationManifest manifest;
    manifest.version = d::trimmedText(map, "version");
    manifest.bucket = d::trimmedText(map, "bucket");
    const json::View intro = map.member("intro_video");
    manifest.introVideo = AutomationAsset::fromMap(intro.isObject() ? intro : json::View(empty), manifest.bucket, manifest.version);
    const json::View source = map.member("voice_note_source");
    // "voice_note" is used only when "voice_note_source" is missing or null. A source of the wrong
    // type does not fall back to it and is read as an empty note.
    const json::View voice = source.isNull() ? map.member("voice_note") : source;
    manifest.voiceNoteSource = d::normalisedVoiceNote(voice.isObject() ? voice : json::View(empty), manifest.bucket);
    // Read from the normalised form, not from the raw reply, so the asset that gets sent and the
    // JSON written back agree on bucket and path.
    manifest.voiceNote = AutomationAsset::fromMap(manifest.voiceNoteSource, manifest.bucket, manifest.version);
    // Entries that are no objects are dropped, so proofs.size() counts only the usable ones.
    for (const json::View proof : map.member("proofs").items())
        if (proof.isObject()) manifest.proofs.append(AutomationAsset::fromMap(proof, manifest.bucket, manifest.version));
    manifest.expectedSequenceSteps = d::integerPart(map.member("expected_sequence_steps")).value_or(11);
    // Without a stated count, the number of proofs kept is the expected one, and buildPlan then
    // has nothing to warn about. With three entries of which one is a plain text, two are kept: a
    // stated count of 3 differs, a missing one becomes 2.
    manifest.expectedProofCount = d::integerPart(map.member("expected_proof_count")).value_or(manifest.proofs.size());
    return manifest;
}

// The voice note is written in its normalised form only, since voiceNote is derived from it on
// reading. Counts that were defaulted are written as well and come back as stated ones.
Json CountryAutomationManifest::toJson() const {
    Json proofList = Json::array();
    for (const AutomationAsset &proof : proofs) proofList.push_back(proof.toJson());
    Json out = Json::object();
    out["version"] = version.toStdString();
    out["bucket"] = bucket.toStdString();
    out["intro_video"] = introVideo.toJson();
    out["voice_note_source"] = voiceNoteSource;
    out["proofs"] = std::move(proofList);
    out["expected_sequence_steps"] = expectedSequenceSteps;
    out["expected_proof_count"] = expectedProofCount;
    return out;
}

// A failure hides the notice even when its own message is held back: one that was already notified
// gives nothing, so the user isn't told twice. The success flag plays no part here.
std::optional<QString> CountryAutomationOutcome::shownText() const {
    if (failure) {
        if (failure->alreadyNotified) return std::nullopt;
        return failure->userMessage;
    }
    return notice;
}

CountryYesConversationStatus CountryYesConversationStatus::fromMap(json::View map) {
    namespace d = country_records_detail;
    CountryYesConversationStatus status;
    status.conversationId = d::trimmedText(map, "conversation_id");
    const QString state = d::trimmedText(map, "robot_state");
    // A missing or blank state keeps the default "idle", so isIdle() is true for a reply that says
    // nothing about the robot.
    if (!state.isEmpty()) status.robotState = state;
    status.manualSendBlocked = d::trueFlag(map, "manual_send_blocked");
    status.existingSequenceMessageCount =
        json::lenient::truncatedNumberOrIntegerText(map.member("existing_sequence_message_count")).value_or(0);
    status.jobErrorText = d::optionalValue(map, "job_error_text");
    status.sourceMessageId = d::optionalValue(map, "source_message_id");
    status.manualBlockReason = d::optionalValue(map, "manual_block_reason");
    status.latestControlKind = d::optionalValue(map, "latest_control_kind");
    status.latestControlMessageId = d::optionalValue(map, "latest_control_message_id");
    status.inRelanceList = d::trueFlag(map, "in_relance_list");
    status.relanceActiveForContact = d::trueFlag(map, "relance_active_for_contact");
    status.relanceReason = d::optionalValue(map, "relance_reason");
    status.activeRuleCode = d::optionalValue(map, "active_rule_code");
    status.activeRuleLabel = d::optionalValue(map, "active_rule_label");
    status.activeResponseProfileCode = d::optionalValue(map, "active_response_profile_code");
    status.activeResponseProfileLabel = d::optionalValue(map, "active_response_profile_label");
    status.lastAutomationKind = d::optionalValue(map, "last_automation_kind");
    status.actionErrorText = d::optionalValue(map, "action_error_text");
    return status;
}

std::optional<CountryAutomationFailure> countrySequenceRequestRejection(std::exception_ptr error) {
    // Rethrowing a null exception pointer is undefined behaviour, so it has to be caught before
    // the try block.
    if (!error) return std::nullopt;
    try {
        // An exception_ptr can't be inspected directly; rethrowing it is how its type is found.
        std::rethrow_exception(error);
    } catch (const supabase::PostgrestException &e) {
        // In PostgreSQL, "P0001" is an exception raised by a function and "42501" is insufficient
        // privilege. An error with another code is left alone even if its text matches a known
        // reason.
        if (e.code != QLatin1String("P0001") && e.code != QLatin1String("42501")) return std::nullopt;
        return country_records_detail::failureForReason(e.message.trimmed());
    } catch (...) {
        // Nothing means "not a known refusal", not success: the caller still has the error to
        // handle.
        return std::nullopt;
    }
}

// A missing reason is looked up as an empty text, which the table doesn't hold, so it ends in the
// general refusal just like an unknown one. The unknown reason itself is not copied into the
// failure.
CountryAutomationFailure countrySequenceAdmissionRefusal(json::View reply) {
    const json::View reason = reply["manual_block_reason"];
    const QString text = reason.isNull() ? QString() : json::lenient::text(reason);
    if (std::optional<CountryAutomationFailure> known = country_records_detail::failureForReason(text)) return *known;
    CountryAutomationFailure failure;
    failure.stage = QStringLiteral("preflight");
    failure.userMessage = QStringLiteral("La demande de séquence a été refusée. Actualisez la conversation pour vérifier son état.");
    failure.code = QStringLiteral("COUNTRY_SEQUENCE_REFUSED");
    failure.rpcName = country_records_detail::kRpc;
    return failure;
}

} // namespace kavelin::message
