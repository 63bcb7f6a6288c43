/*
 * Reads the owner's global controls from loosely shaped JSON into plain records, and derives
 * changed copies of them. fromMap gives each value a fallback, and some values are looked up a
 * second time in a nested debug block when the top level lacks them. copyWith applies a set of
 * optional changes and then enforces the rule that a disabled provider mode switches suggestions
 * and autopilot off. A small normaliser for the panel's visibility state closes the file.
 */
#include "ai_tray/owner_global_controls.h"

#include "runtime/json/json_lenient.h"

namespace kavelin::message {

namespace owner_controls_detail {

namespace r = owner_records;

bool isTrue(json::View map, const char *key) { return json::lenient::isTrueFlag(map.member(key)); }

// Text that is blank after trimming counts as absent, so callers need to test only the optional
// and not also for an empty string.
std::optional<QString> presentText(json::View map, const char *key) {
    const QString text = r::textOf(map.member(key)).trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// The top-level key, else the same key in the debug block's counts, else 0.
qint64 countOf(json::View map, const char *key) {
    // A top-level 0 is a real value and wins over the debug count. Only a value that cannot be
    // read as an integer falls through: with no top-level count and a debug count of 4, the result
    // is 4.
    if (const auto top = r::integerOf(map.member(key))) return *top;
    return r::integerOf(map.member("country_yes_debug").member("counts").member(key)).value_or(0);
}

// The top-level key (even null), else `debugKey` inside the debug block.
json::View topOrDebug(json::View map, const char *key, const char *debugKey) {
    // Unlike countOf, this tests whether the key exists, not whether its value is usable, so an
    // explicit null at the top hides the debug entry. The two keys are passed separately because
    // the debug block uses shorter names.
    if (const json::View top = map.member(key); top.exists()) return top;
    return map.member("country_yes_debug").member(debugKey);
}

} // namespace owner_controls_detail

namespace ocd = owner_controls_detail;

// The status is trimmed and lower-cased, so " Sent " is stored as "sent". A blank top-level reason
// is replaced by the one nested under "result", and may still end up empty.
OwnerCountryYesJobDebug OwnerCountryYesJobDebug::fromMap(json::View map) {
    OwnerCountryYesJobDebug job;
    job.status = owner_records::textOf(map.member("status")).trimmed().toLower();
    job.attempts = owner_records::integerOf(map.member("attempts")).value_or(0);
    job.reason = owner_records::textOf(map.member("reason")).trimmed();
    if (job.reason.isEmpty()) job.reason = owner_records::textOf(map.member("result").member("reason")).trimmed();
    return job;
}

// Input that is not an object goes through the same reads as an empty one, so it ends in the
// fallbacks below and needs no separate error path.
OwnerGlobalControls OwnerGlobalControls::fromMap(json::View given) {
    // Not an object: every member absent.
    const json::View map = given.isObject() ? given : json::View();
    OwnerGlobalControls c;
    c.countryYesEnabled = ocd::isTrue(map, "country_yes_enabled");
    c.pendingCountryYesJobs = ocd::countOf(map, "pending_country_yes_jobs");
    c.countryYesProcessingJobs = ocd::countOf(map, "country_yes_processing_jobs");
    c.countryYesSentJobs = ocd::countOf(map, "country_yes_sent_jobs");
    c.countryYesSkippedJobs = ocd::countOf(map, "country_yes_skipped_jobs");
    c.countryYesFailedJobs = ocd::countOf(map, "country_yes_failed_jobs");
    c.countryYesDuePendingJobs = ocd::countOf(map, "country_yes_due_pending_jobs");
    c.countryYesStuckProcessingJobs = ocd::countOf(map, "country_yes_stuck_processing_jobs");
    c.countryYesWorkerUrl = owner_records::textOf(map.member("country_yes_worker_url")).trimmed();
    c.countryYesWorkerUrlConfigured = ocd::isTrue(map, "country_yes_worker_url_configured");
    c.countryYesWorkerTokenConfigured = ocd::isTrue(map, "country_yes_worker_token_configured");
    // Stored as given, without the trimming applied to the worker URL.
    c.workerTokenMasked = owner_records::textOf(map.member("country_yes_worker_token_masked"));
    c.countryYesLastError = ocd::presentText(map, "country_yes_last_error");
    c.countryYesLastWorkerReason = ocd::presentText(map, "country_yes_last_worker_reason");
    c.countryYesLastWorkerStatus = ocd::presentText(map, "country_yes_last_worker_status");
    c.countryYesLastWorkerResponse =
        owner_records::copyOfObject(ocd::topOrDebug(map, "country_yes_last_worker_response", "last_worker_response"));
    c.countryYesCronActive = ocd::isTrue(map, "country_yes_cron_active");
    c.countryYesTriggerActive = ocd::isTrue(map, "country_yes_trigger_active");
    c.countryYesQueueGrowing = ocd::isTrue(map, "country_yes_queue_growing");
    c.countryYesProcessingStuck = ocd::isTrue(map, "country_yes_processing_stuck");
    // Jobs are appended in the order in which they are listed; nothing is sorted or merged here.
    for (const json::View job : owner_records::coerceMapList(ocd::topOrDebug(map, "country_yes_recent_jobs", "recent_jobs")))
        c.countryYesRecentJobs.append(OwnerCountryYesJobDebug::fromMap(job));
    c.relanceDebug = owner_records::copyOfObject(map.member("internal_relance_debug"));
    const json::View mode = map.member("support_ai_provider_mode");
    // A null mode is read as "disabled". Other text is kept as it came; trimming and lower-casing
    // happen in copyWith.
    c.supportAiProviderMode = mode.isNull() ? QStringLiteral("disabled") : owner_records::textOf(mode);
    c.supportAiSuggestionEnabled = ocd::isTrue(map, "support_ai_suggestion_enabled");
    c.supportAiAutopilotEnabled = ocd::isTrue(map, "support_ai_autopilot_enabled");
    // 300 stands in only when no integer can be read; an explicit 0 is kept.
    c.autopilotDelaySeconds = owner_records::integerOf(map.member("support_ai_autopilot_delay_seconds")).value_or(300);
    for (const json::View row : owner_records::coerceMapList(map.member("whatsapp_inbound_response_profiles")))
        c.whatsappInboundResponseProfiles.append(OwnerWhatsAppInboundResponseProfile::fromMap(row));
    for (const json::View row : owner_records::coerceMapList(map.member("whatsapp_inbound_rules")))
        c.whatsappInboundRules.append(OwnerWhatsAppInboundRule::fromMap(row));
    for (const json::View row : owner_records::coerceMapList(map.member("whatsapp_quick_reply_catalog")))
        c.whatsappQuickReplyCatalog.append(OwnerWhatsAppQuickReplyCatalogItem::fromMap(row));
    return c;
}

// Fields left unset in the changes keep their current value, and this object is not modified. The
// mode rule below runs on every call, even when the changes are empty.
OwnerGlobalControls OwnerGlobalControls::copyWith(const Changes &changes) const {
    OwnerGlobalControls copy = *this;
    if (changes.countryYesEnabled) copy.countryYesEnabled = *changes.countryYesEnabled;
    if (changes.supportAiAutopilotEnabled) copy.supportAiAutopilotEnabled = *changes.supportAiAutopilotEnabled;
    if (changes.supportAiProviderMode) copy.supportAiProviderMode = *changes.supportAiProviderMode;
    if (changes.supportAiSuggestionEnabled) copy.supportAiSuggestionEnabled = *changes.supportAiSuggestionEnabled;
    if (changes.whatsappInboundResponseProfiles) copy.whatsappInboundResponseProfiles = *changes.whatsappInboundResponseProfiles;
    if (changes.whatsappInboundRules) copy.whatsappInboundRules = *changes.whatsappInboundRules;
    if (changes.whatsappQuickReplyCatalog) copy.whatsappQuickReplyCatalog = *changes.whatsappQuickReplyCatalog;
    // Comes before the mode test so that the test sees clean text: " Disabled " becomes "disabled"
    // first.
    copy.supportAiProviderMode = copy.supportAiProviderMode.trimmed().toLower();
    if (copy.isDisabledMode()) {
        // Overrides the changes applied above: a call that disables the mode and enables autopilot
        // together ends with autopilot off. The earlier flags are not remembered, so choosing
        // another mode later does not bring them back.
        copy.supportAiSuggestionEnabled = false;
        copy.supportAiAutopilotEnabled = false;
    }
    return copy;
}

// Reads from the "counts" object inside the stored debug copy; a missing or unreadable count gives
// 0.
qint64 OwnerGlobalControls::relanceCount(const char *key) const {
    return owner_records::integerOf(json::member(json::member(relanceDebug, "counts"), key)).value_or(0);
}

// An absent value is treated as an empty string, and text that matches none of the three states
// falls back to collapsed, so callers have no unknown state to handle.
QString OwnerControlsVisibilityState::normalize(const std::optional<QString> &value) {
    const QString state = value.value_or(QString()).trimmed().toLower();
    if (state == expanded || state == collapsed || state == hidden) return state;
    return collapsed;
}

} // namespace kavelin::message
