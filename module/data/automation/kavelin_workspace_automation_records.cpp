/*
 * Converts automation records from JSON rows into their types and back, and gives the enums their
 * wire names. A snapshot reads its channels and sequences, and a sequence its triggers and steps;
 * the way back starts at the sequence and has no snapshot form. Reading is mostly lenient: an
 * unknown word becomes a default instead of an error, so a strict check has to look at the raw
 * row. The studio flag is the exception and counts just in its exact form.
 */
#include "automation/kavelin_workspace_automation_records.h"

#include "workspace_actions/kavelin_action_values.h"

#include <algorithm>

namespace kavelin::workspace_automation {

namespace automation_values {

QString text(json::View value) { return workspace_actions::values::textForm(value); }

// Besides a real boolean, the words "true", "t" and "1" count in either letter case. Any other
// word is false, "yes" included.
bool flag(json::View value) {
    if (value.isBool()) return value.boolean();
    const QString word = text(value).toLower();
    return word == QLatin1String("true") || word == QLatin1String("t") || word == QLatin1String("1");
}

qint64 integer(json::View value) { return workspace_actions::values::integer(value); }

} // namespace automation_values

namespace automation_records {

using automation_values::text;

// `primary`, or `fallback` when `primary` is absent or null.
const Json &memberOr(const Json &row, const char *primary, const char *fallback) {
    // Null alone leads to the fallback. An empty string is a value: with "value" as "" and
    // "trigger_value" as "GO", the result is "".
    const Json &value = json::member(row, primary);
    return value.is_null() ? json::member(row, fallback) : value;
}

} // namespace automation_records

QString wireName(KavelinAutomationStepType type) {
    // Without a default branch the compiler can warn when a new type has no name here. The return
    // after the switch answers for a value outside the enum.
    switch (type) {
    case KavelinAutomationStepType::image: return QStringLiteral("image");
    case KavelinAutomationStepType::video: return QStringLiteral("video");
    case KavelinAutomationStepType::audio: return QStringLiteral("audio");
    case KavelinAutomationStepType::text: return QStringLiteral("text");
    case KavelinAutomationStepType::pdf: return QStringLiteral("pdf");
    }
    return QStringLiteral("text");
}

QString wireName(KavelinAutomationMatchScope scope) {
    return scope == KavelinAutomationMatchScope::buttonOrText ? QStringLiteral("button_or_text")
                                                              : QStringLiteral("button_only");
}

QString wireName(KavelinAutomationAudioMode mode) {
    return mode == KavelinAutomationAudioMode::audio ? QStringLiteral("audio") : QStringLiteral("voice");
}

// A new step type has to be listed here as well. stepTypeFromWire and the quota check in validate
// both walk this list, so a type left out would be read as text and its quota would go unchecked.
const QList<KavelinAutomationStepType> &allStepTypes() {
    static const QList<KavelinAutomationStepType> types = {
        KavelinAutomationStepType::image, KavelinAutomationStepType::video, KavelinAutomationStepType::audio,
        KavelinAutomationStepType::text, KavelinAutomationStepType::pdf};
    return types;
}

// Compares exactly; trimming and lower case are the caller's part, as in the step's fromMap.
std::optional<KavelinAutomationStepType> stepTypeFromWire(const QString &text) {
    for (KavelinAutomationStepType type : allStepTypes())
        if (wireName(type) == text) return type;
    return std::nullopt;
}

// Lower case matters because the id is also the first part of media paths, which are compared
// letter by letter.
QString canonicalWorkspaceId(const QString &workspaceId) { return workspaceId.trimmed().toLower(); }

KavelinWorkspaceAutomationStep KavelinWorkspaceAutomationStep::fromMap(const Json &row) {
    using automation_records::text;
    KavelinWorkspaceAutomationStep step;
    // " IMAGE " is read as an image, while a type this client does not know becomes a text step.
    step.type = stepTypeFromWire(text(json::member(row, "type")).trimmed().toLower())
                    .value_or(KavelinAutomationStepType::text);
    step.id = text(json::member(row, "id")).trimmed();
    step.position = automation_values::integer(json::member(row, "position"));
    step.content = text(json::member(row, "content"));
    step.storagePath = text(json::member(row, "storage_path")).trimmed();
    step.fileName = text(json::member(row, "file_name")).trimmed();
    step.mime = text(json::member(row, "mime")).trimmed();
    step.byteSize = automation_values::integer(json::member(row, "byte_size"));
    const Json &duration = json::member(row, "duration_ms");
    // Null stays apart from 0: a row with 0 sets the duration to 0, and toMap writes it again.
    if (!duration.is_null()) step.durationMs = automation_values::integer(duration);
    const Json &audioMode = json::member(row, "audio_mode");
    // Unlike the type, the mode is neither trimmed nor lower-cased: "Audio" is read as voice.
    step.audioMode = audioMode.is_string() && json::string(audioMode) == QLatin1String("audio")
                         ? KavelinAutomationAudioMode::audio
                         : KavelinAutomationAudioMode::voice;
    step.mediaId = text(json::member(row, "media_id"));
    const Json &bucket = json::member(row, "bucket");
    if (!bucket.is_null()) step.bucket = text(bucket);
    const Json &channel = json::member(row, "channel");
    // The connection id is read from the nested channel object. toMap does not write it, so it is
    // lost when a step goes through toMap and fromMap.
    if (channel.is_object()) step.connectionId = text(json::member(channel, "connection_id"));
    return step;
}

Json KavelinWorkspaceAutomationStep::toMap() const {
    Json map = Json::object();
    map["id"] = id;
    map["type"] = wireName(type);
    map["position"] = position;
    // The trim decides just whether the text is written. "  hi " keeps its spaces, while a text of
    // spaces is left out.
    if (!content.trimmed().isEmpty()) map["content"] = content;
    if (!storagePath.isEmpty()) map["storage_path"] = storagePath;
    if (!fileName.isEmpty()) map["file_name"] = fileName;
    if (!mime.isEmpty()) map["mime"] = mime;
    if (byteSize > 0) map["byte_size"] = byteSize;
    if (durationMs) map["duration_ms"] = *durationMs;
    if (type == KavelinAutomationStepType::audio) map["audio_mode"] = wireName(audioMode);
    if (!mediaId.isEmpty()) map["media_id"] = mediaId;
    // The bucket depends on the path, not on its own content, so a step without a stored file
    // sends no bucket.
    if (!storagePath.isEmpty()) map["bucket"] = bucket;
    return map;
}

// An argument without a value keeps the field. An empty string is a value and clears the content.
KavelinWorkspaceAutomationStep KavelinWorkspaceAutomationStep::copyWith(std::optional<KavelinAutomationAudioMode> audioMode,
                                                                        std::optional<QString> content,
                                                                        std::optional<qint64> position) const {
    KavelinWorkspaceAutomationStep copy = *this;
    if (audioMode) copy.audioMode = *audioMode;
    if (content) copy.content = *content;
    if (position) copy.position = *position;
    return copy;
}

KavelinWorkspaceAutomationTrigger KavelinWorkspaceAutomationTrigger::fromMap(const Json &row) {
    KavelinWorkspaceAutomationTrigger trigger;
    trigger.value = automation_records::text(automation_records::memberOr(row, "value", "trigger_value")).trimmed();
    // Any other word, or none, gives the narrower scope, in which plain text does not count as a
    // match.
    trigger.matchScope = automation_records::text(json::member(row, "match_scope")).trimmed().toLower() ==
                                 QLatin1String("button_or_text")
                             ? KavelinAutomationMatchScope::buttonOrText
                             : KavelinAutomationMatchScope::buttonOnly;
    return trigger;
}

Json KavelinWorkspaceAutomationTrigger::toMap() const {
    Json map = Json::object();
    map["value"] = value.trimmed();
    map["match_scope"] = wireName(matchScope);
    return map;
}

KavelinWorkspaceAutomationSequence KavelinWorkspaceAutomationSequence::fromMap(const Json &row) {
    using automation_records::text;
    KavelinWorkspaceAutomationSequence sequence;
    sequence.id = text(json::member(row, "id")).trimmed();
    sequence.workspaceId = text(json::member(row, "workspace_id")).trimmed();
    sequence.name = text(automation_records::memberOr(row, "name", "label")).trimmed();
    sequence.connectionId = text(json::member(row, "connection_id"));
    sequence.isActive = automation_values::flag(json::member(row, "is_active"));
    // A time without an offset is taken as UTC, so the result does not depend on the device's time
    // zone.
    sequence.archivedAt =
        Instant::parseIso8601(text(json::member(row, "archived_at")).trimmed(), Instant::MissingOffset::utc);
    const Json &stop = json::member(row, "stop_cancels_pending");
    // A missing value means true; a value that is present goes through flag, so an unknown word
    // switches it off.
    sequence.stopCancelsPending = stop.is_null() || automation_values::flag(stop);
    for (const Json &trigger : workspace_actions::values::objectRows(json::member(row, "triggers")))
        sequence.triggers.append(KavelinWorkspaceAutomationTrigger::fromMap(trigger));
    for (const Json &step : workspace_actions::values::objectRows(json::member(row, "steps")))
        sequence.steps.append(KavelinWorkspaceAutomationStep::fromMap(step));
    // Steps with equal positions keep the order of the rows. The positions are not renumbered: 0
    // and 2 stay as they are, and validate then reports STEP_ORDER_INVALID.
    std::stable_sort(sequence.steps.begin(), sequence.steps.end(),
                     [](const auto &a, const auto &b) { return a.position < b.position; });
    return sequence;
}

// The archive time is not part of the payload. Steps are written in list order with the positions
// they hold, so whoever reorders the list has to set the positions too.
Json KavelinWorkspaceAutomationSequence::toPayload() const {
    Json map = Json::object();
    map["id"] = id;
    map["workspace_id"] = workspaceId;
    map["connection_id"] = connectionId;
    map["name"] = name.trimmed();
    map["is_active"] = isActive;
    map["stop_cancels_pending"] = stopCancelsPending;
    Json triggerMaps = Json::array();
    for (const KavelinWorkspaceAutomationTrigger &trigger : triggers) triggerMaps.push_back(trigger.toMap());
    map["triggers"] = std::move(triggerMaps);
    Json stepMaps = Json::array();
    for (const KavelinWorkspaceAutomationStep &step : steps) stepMaps.push_back(step.toMap());
    map["steps"] = std::move(stepMaps);
    return map;
}

KavelinAutomationChannel KavelinAutomationChannel::fromMap(const Json &row) {
    // The braces fill the members in the order of their declaration, so swapping two fields of the
    // type would swap id and label here.
    return {json::string(json::member(row, "id")), json::string(json::member(row, "label"))};
}

KavelinWorkspaceAutomationSnapshot KavelinWorkspaceAutomationSnapshot::fromMap(const Json &row) {
    KavelinWorkspaceAutomationSnapshot snapshot;
    snapshot.workspaceId = automation_records::text(json::member(row, "workspace_id")).trimmed();
    snapshot.enabled = automation_values::flag(json::member(row, "enabled"));
    snapshot.dispatcherReady = automation_values::flag(json::member(row, "dispatcher_ready"));
    const Json &version = json::member(row, "contract_version");
    const Json &studio = json::member(row, "studio_ready");
    // Stricter than flag: the version must be a number equal to 2 and the flag a real boolean, so
    // "2" or "true" as text leaves the studio not ready. The type tests come first because get
    // would throw on a value of the wrong type.
    snapshot.studioReady = version.is_number() && version.get<double>() == 2.0 && studio.is_boolean() && studio.get<bool>();
    for (const Json &channel : workspace_actions::values::objectRows(json::member(row, "channels")))
        snapshot.channels.append(KavelinAutomationChannel::fromMap(channel));
    snapshot.legacyProfileCount = automation_values::integer(json::member(row, "legacy_profile_count"));
    for (const Json &sequence : workspace_actions::values::objectRows(json::member(row, "sequences")))
        snapshot.sequences.append(KavelinWorkspaceAutomationSequence::fromMap(sequence));
    return snapshot;
}

} // namespace kavelin::workspace_automation
