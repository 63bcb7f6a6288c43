/*
 * Checks one automation sequence against the client's bounds and gathers the codes of the broken
 * rules instead of stopping at the first. The check runs from workspace id and name to triggers,
 * then steps, and ends with what needs the whole step list: the count per type and the byte sum.
 * Codes are kept once and in the order they first came up, so a caller can show the list as it
 * stands. Nothing is changed or sent here; the result depends on the sequence alone.
 */
#include "automation/kavelin_workspace_automation_limits.h"

#include <QHash>
#include <QRegularExpression>

namespace kavelin::workspace_automation {

namespace automation_limits {

// A code already in the list is dropped, so five steps out of order still give one
// STEP_ORDER_INVALID.
void add(QStringList &codes, const char *code) {
    const QString text = QString::fromLatin1(code);
    if (!codes.contains(text)) codes.append(text);
}

// An empty segment comes from a leading, trailing or doubled slash: "a//b" splits into "a", "" and
// "b".
bool badSegment(const QString &segment) {
    return segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..");
}

} // namespace automation_limits

bool hasKavelinAutomationControlCharacter(const QString &text) {
    for (const QChar c : text)
        if (c.unicode() <= 0x1F || c.unicode() == 0x7F) return true;
    return false;
}

// The trim serves the match alone. A caller that goes on to use the text has to trim its own copy,
// as validate does.
bool KavelinWorkspaceAutomationLimits::isCanonicalUuid(const QString &text) {
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[1-5][0-9a-fA-F]{3}-[89abAB][0-9a-fA-F]{3}-[0-9a-fA-F]{12}$"));
    return pattern.match(text.trimmed()).hasMatch();
}

int KavelinWorkspaceAutomationLimits::quota(KavelinAutomationStepType type) {
    return type == KavelinAutomationStepType::image ? 30 : 2;
}

QStringList KavelinWorkspaceAutomationLimits::validate(const KavelinWorkspaceAutomationSequence &sequence) {
    using automation_limits::add;
    QStringList codes;
    const QString workspaceId = sequence.workspaceId.trimmed();
    if (!isCanonicalUuid(workspaceId)) add(codes, "WORKSPACE_UUID_REQUIRED");
    const QString name = sequence.name.trimmed();
    if (name.isEmpty() || name.size() > kNameMax) add(codes, "SEQUENCE_NAME_INVALID");

    if (sequence.triggers.isEmpty()) add(codes, "TRIGGER_REQUIRED");
    if (sequence.triggers.size() > kTriggerMax) add(codes, "TRIGGER_QUOTA_EXCEEDED");
    QStringList seen;
    for (const KavelinWorkspaceAutomationTrigger &trigger : sequence.triggers) {
        // Upper case makes the later tests blind to letter case: "hi" and " HI" are duplicates,
        // and "stop" is caught as the reserved word. The length is taken from this form too.
        const QString value = trigger.value.trimmed().toUpper();
        if (value.isEmpty() || value.size() > kTriggerValueMax) add(codes, "TRIGGER_INVALID");
        // Blank values count as well: two empty triggers give TRIGGER_INVALID and then
        // TRIGGER_DUPLICATE.
        if (seen.contains(value)) add(codes, "TRIGGER_DUPLICATE");
        seen.append(value);
        if (value == QLatin1String("STOP")) add(codes, "TRIGGER_STOP_RESERVED");
        if (hasKavelinAutomationControlCharacter(value)) add(codes, "TRIGGER_INVALID");
    }

    if (sequence.steps.isEmpty()) add(codes, "STEP_REQUIRED");
    QHash<KavelinAutomationStepType, int> counts;
    qint64 total = 0;
    // Paths are built from the canonical workspace id.
    const QString prefix = canonicalWorkspaceId(workspaceId) + QLatin1Char('/');
    for (qsizetype i = 0; i < sequence.steps.size(); ++i) {
        const KavelinWorkspaceAutomationStep &step = sequence.steps.at(i);
        // Positions must equal the zero-based index, without gaps: 0, 1, 3 breaks the rule at
        // index 2.
        if (step.position != i) add(codes, "STEP_ORDER_INVALID");
        ++counts[step.type];
        if (step.type == KavelinAutomationStepType::text) {
            const QString content = step.content.trimmed();
            if (content.size() > kTextMax) add(codes, "TEXT_TOO_LONG");
            if (content.isEmpty()) add(codes, "TEXT_REQUIRED");
        } else {
            // The path is judged untrimmed, so a leading space already fails the prefix test. An
            // empty path yields three codes: required, workspace mismatch and invalid.
            const QString &path = step.storagePath;
            if (path.trimmed().isEmpty()) add(codes, "MEDIA_PATH_REQUIRED");
            if (step.byteSize < 1 || step.byteSize > kMediumMaxBytes) add(codes, "MEDIA_SIZE_INVALID");
            if (!path.startsWith(prefix)) add(codes, "MEDIA_WORKSPACE_PATH_MISMATCH");
            bool segmentBad = false;
            for (const QString &segment : path.split(QLatin1Char('/')))
                if (automation_limits::badSegment(segment)) {
                    segmentBad = true;
                    break;
                }
            // A percent sign could carry encoded dots past the segment test, as in "%2e%2e", while
            // "?" or "#" would end the path within a URL.
            if (segmentBad || path.contains(QLatin1Char('\\')) || path.contains(QLatin1Char('%')) ||
                path.contains(QLatin1Char('?')) || path.contains(QLatin1Char('#')) ||
                hasKavelinAutomationControlCharacter(path))
                add(codes, "MEDIA_PATH_INVALID");
        }
        // Four media of 25 MiB each pass their own size test but add up to 100 MiB, above the
        // total of 80 MiB.
        total += step.byteSize;
    }
    // Each type comes up once here, so a plain append cannot repeat a code. 31 images give
    // IMAGE_QUOTA_EXCEEDED.
    for (KavelinAutomationStepType type : allStepTypes())
        if (counts.value(type) > quota(type))
            codes.append(wireName(type).toUpper() + QStringLiteral("_QUOTA_EXCEEDED"));
    if (total > kTotalMaxBytes) add(codes, "TOTAL_PAYLOAD_TOO_LARGE");
    return codes;
}

} // namespace kavelin::workspace_automation
