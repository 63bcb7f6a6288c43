/*
 * Checks the shape of an automation snapshot reply before other code relies on it. The entry point
 * puts the workspace id in canonical form, checks the top-level flags, channels and legacy count,
 * then walks the sequences, and within each one its triggers and steps. The first broken rule
 * throws, so nothing is repaired or skipped. The helpers share no state: duplicates are tracked in
 * sets local to one list, which means ids and trigger values are compared within that list.
 */
#include "automation/kavelin_workspace_automation_contract.h"

#include "automation/kavelin_workspace_automation_errors.h"
#include "automation/kavelin_workspace_automation_limits.h"
#include "automation/kavelin_workspace_automation_records.h"

#include <QSet>

namespace kavelin::workspace_automation {

namespace automation_contract {

using Limits = KavelinWorkspaceAutomationLimits;

// One code for every broken rule, so callers can tell that the reply is unusable but not where.
[[noreturn]] void broken() { throw KavelinAutomationFormatError(QStringLiteral("AUTOMATION_CONTRACT_INVALID")); }

void require(bool holds) {
    if (!holds) broken();
}

// A key that is present with a null still counts, which lets callers treat it differently from an
// absent key. It also guards the at() calls that follow it.
bool has(const Json &map, const char *key) { return map.is_object() && map.contains(key); }

// A present key holds a boolean (a present null breaks the rule).
void booleanWhenPresent(const Json &map, const char *key) {
    if (has(map, key)) require(map.at(key).is_boolean());
}

// The fallback is used only when the primary is null. A primary of the wrong type still wins: a
// value of 5 beside a valid trigger_value is returned and then fails the text check.
const Json &valueOr(const Json &map, const char *primary, const char *fallback) {
    const Json &value = json::member(map, primary);
    return value.is_null() ? json::member(map, fallback) : value;
}

// A text whose trimmed form is 1 to `max` characters long.
bool boundedText(const Json &value, int max) {
    if (!value.is_string()) return false;
    // Counts UTF-16 units after trimming: "  oui  " is 3 long, and a character outside the basic
    // plane counts as 2.
    const qsizetype length = json::string(value).trimmed().size();
    return length >= 1 && length <= max;
}

bool isNull(const Json &map, const char *key) { return json::member(map, key).is_null(); }

// Accepts a whole number in either JSON form: 2 and 2.0 both equal 2, while 2.5 and the text "2"
// do not.
bool wholeNumberEqual(const Json &value, qint64 expected) {
    if (value.is_number_integer()) return value.get<qint64>() == expected;
    return value.is_number_float() && value.get<double>() == double(expected);
}

void channels(const Json &reply) {
    const Json &list = json::member(reply, "channels");
    // The channel list is optional, unlike the sequences, but once given it must be a valid array.
    if (list.is_null()) return;
    require(list.is_array());
    QSet<QString> seen;
    for (const Json &channel : list) {
        require(channel.is_object());
        const Json &id = json::member(channel, "id");
        require(id.is_string() && Limits::isCanonicalUuid(json::string(id)));
        require(!seen.contains(json::string(id)));
        seen.insert(json::string(id));
        const Json &label = json::member(channel, "label");
        // The limit applies to the untrimmed label, so surrounding blanks use up part of it,
        // unlike in boundedText().
        require(label.is_string() && !json::string(label).trimmed().isEmpty() &&
                json::string(label).size() <= Limits::kChannelLabelMax);
    }
}

void triggers(const Json &sequence) {
    const Json &list = json::member(sequence, "triggers");
    require(list.is_array());
    // Only an archived sequence may have no triggers; a live one needs at least one.
    require(!list.empty() || !isNull(sequence, "archived_at"));
    require(list.size() <= size_t(Limits::kTriggerMax));
    QSet<QString> seen;
    for (const Json &trigger : list) {
        require(trigger.is_object());
        const Json &value = valueOr(trigger, "value", "trigger_value");
        require(boundedText(value, Limits::kTriggerValueMax));
        // Duplicates are found regardless of case and outer blanks: " oui " and "OUI" give the
        // same key, so the second breaks the contract.
        const QString key = json::string(value).trimmed().toUpper();
        require(!seen.contains(key));
        seen.insert(key);
        const Json &scope = json::member(trigger, "match_scope");
        require(scope.is_string() && (json::string(scope) == QLatin1String("button_only") ||
                                      json::string(scope) == QLatin1String("button_or_text")));
    }
}

void steps(const Json &sequence, const QString &workspaceId) {
    const Json &list = json::member(sequence, "steps");
    require(list.is_array() && !list.empty() && list.size() <= size_t(Limits::kStepMax));
    QSet<QString> seen;
    qint64 index = 0;
    for (const Json &step : list) {
        require(step.is_object());
        const Json &type = json::member(step, "type");
        const QString typeText = json::string(type);
        // The mode is optional and looked at for audio steps alone, but a key that is present must
        // hold one of the two texts; null is refused.
        if (typeText == QLatin1String("audio") && has(step, "audio_mode")) {
            const Json &mode = step.at("audio_mode");
            require(mode.is_string() &&
                    (json::string(mode) == QLatin1String("voice") || json::string(mode) == QLatin1String("audio")));
        }
        const Json &id = json::member(step, "id");
        require(id.is_string() && Limits::isCanonicalUuid(json::string(id)) && !seen.contains(json::string(id)));
        seen.insert(json::string(id));
        // Positions must count up from 0 in list order. Steps at 0, 1, 2 pass; 0, 2 fails at the
        // second step, where 1 is expected.
        require(wholeNumberEqual(json::member(step, "position"), index));
        require(type.is_string() && stepTypeFromWire(typeText).has_value());
        if (typeText == QLatin1String("text")) {
            const Json &content = json::member(step, "content");
            // A text step needs visible content, and its limit counts the outer blanks as well.
            require(content.is_string() && !json::string(content).trimmed().isEmpty() &&
                    json::string(content).size() <= Limits::kTextMax);
        } else {
            const Json &path = json::member(step, "storage_path");
            // Relies on the workspace id already being canonical, because the path check compares
            // the prefix character by character.
            require(path.is_string() && isKavelinAutomationPrivatePath(json::string(path), workspaceId));
            const Json &size = json::member(step, "byte_size");
            // Stricter than the position: a size written as 1024.0 is refused. The integer test
            // must come before the reads.
            require(size.is_number_integer() && size.get<qint64>() >= 1 &&
                    size.get<qint64>() <= Limits::kMediumMaxBytes);
        }
        ++index;
    }
}

void sequences(const Json &reply, const QString &workspaceId) {
    // The key is mandatory, though its array may be empty. Without this test the at() below would
    // meet an absent key.
    require(has(reply, "sequences"));
    const Json &list = reply.at("sequences");
    require(list.is_array());
    QSet<QString> seen;
    for (const Json &sequence : list) {
        require(sequence.is_object());
        const Json &id = json::member(sequence, "id");
        require(id.is_string() && Limits::isCanonicalUuid(json::string(id)) && !seen.contains(json::string(id)));
        seen.insert(json::string(id));
        const Json &owner = json::member(sequence, "workspace_id");
        // The owner is put in canonical form first, so a different spelling of the same id passes
        // while another workspace's sequence breaks the whole reply.
        require(owner.is_string() && canonicalWorkspaceId(json::string(owner)) == workspaceId);
        booleanWhenPresent(sequence, "is_active");
        booleanWhenPresent(sequence, "stop_cancels_pending");
        require(boundedText(valueOr(sequence, "name", "label"), Limits::kNameMax));
        const Json &archivedAt = json::member(sequence, "archived_at");
        // Null means not archived. A given time must parse as ISO 8601, and one without an offset
        // is accepted as UTC.
        if (!archivedAt.is_null())
            require(archivedAt.is_string() &&
                    Instant::parseIso8601(json::string(archivedAt), Instant::MissingOffset::utc).has_value());
        triggers(sequence);
        steps(sequence, workspaceId);
    }
}

} // namespace automation_contract

bool isKavelinAutomationPrivatePath(const QString &path, const QString &workspaceId) {
    // The slash belongs to the prefix, so workspace "ab" does not accept a path under "abc/".
    if (!path.startsWith(workspaceId + QLatin1Char('/'))) return false;
    for (const QChar c : {QLatin1Char('\\'), QLatin1Char('%'), QLatin1Char('?'), QLatin1Char('#')})
        if (path.contains(c)) return false;
    if (hasKavelinAutomationControlCharacter(path)) return false;
    const QStringList segments = path.split(QLatin1Char('/'));
    if (segments.size() < 3) return false;
    // "ws/a/" splits into three segments, the last one empty, so the count alone would let it
    // through. Dot segments could lead outside the workspace's folder.
    for (const QString &segment : segments)
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..")) return false;
    return true;
}

void validateKavelinAutomationSnapshot(const Json &reply, const QString &workspaceId) {
    using namespace automation_contract;
    require(reply.is_object());
    // Computed once here, because the owner and path checks below compare against this form.
    const QString canonical = canonicalWorkspaceId(workspaceId);
    for (const char *key : {"enabled", "dispatcher_ready", "studio_ready"}) booleanWhenPresent(reply, key);
    automation_contract::channels(reply);
    const Json &legacy = json::member(reply, "legacy_profile_count");
    if (!legacy.is_null()) require(legacy.is_number_integer() && legacy.get<qint64>() >= 0);
    automation_contract::sequences(reply, canonical);
}

} // namespace kavelin::workspace_automation
