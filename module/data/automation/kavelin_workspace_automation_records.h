#pragma once

#include "runtime/json/json_document.h"
#include "runtime/time/instant.h"

#include <QList>
#include <QString>
#include <optional>

namespace kavelin::workspace_automation {

// Declared in the order every list of step types follows (the editor's picker included).
enum class KavelinAutomationStepType { image, video, audio, text, pdf };
enum class KavelinAutomationMatchScope { buttonOnly, buttonOrText };
enum class KavelinAutomationAudioMode { voice, audio };

inline constexpr const char *kKavelinAutomationPrivateBucket = "kavelin-automation-private";
inline constexpr const char *kKavelinWorkspaceMediaBucket = "kavelin-workspace-media";

QString wireName(KavelinAutomationStepType type);
QString wireName(KavelinAutomationMatchScope scope);
QString wireName(KavelinAutomationAudioMode mode);
// The member whose wire name is exactly `text`.
std::optional<KavelinAutomationStepType> stepTypeFromWire(const QString &text);
const QList<KavelinAutomationStepType> &allStepTypes();

// Workspace ids are compared in one form everywhere: trimmed and lower-cased.
QString canonicalWorkspaceId(const QString &workspaceId);

// One message of a sequence; also the stored medium of a quick reply.
struct KavelinWorkspaceAutomationStep {
    QString id;
    KavelinAutomationStepType type = KavelinAutomationStepType::text;
    qint64 position = 0;
    QString content;
    QString storagePath;
    QString fileName;
    QString mime;
    qint64 byteSize = 0;
    std::optional<qint64> durationMs;
    KavelinAutomationAudioMode audioMode = KavelinAutomationAudioMode::voice;
    QString mediaId;
    QString bucket = QString::fromLatin1(kKavelinAutomationPrivateBucket);
    QString connectionId; // never written

    static KavelinWorkspaceAutomationStep fromMap(const Json &row);
    Json toMap() const;
    KavelinWorkspaceAutomationStep copyWith(std::optional<KavelinAutomationAudioMode> audioMode,
                                            std::optional<QString> content, std::optional<qint64> position) const;
    bool operator==(const KavelinWorkspaceAutomationStep &) const = default;
};

struct KavelinWorkspaceAutomationTrigger {
    QString value; // the WhatsApp button text
    KavelinAutomationMatchScope matchScope = KavelinAutomationMatchScope::buttonOnly;

    static KavelinWorkspaceAutomationTrigger fromMap(const Json &row);
    Json toMap() const;
    bool operator==(const KavelinWorkspaceAutomationTrigger &) const = default;
};

struct KavelinWorkspaceAutomationSequence {
    QString id;
    QString workspaceId;
    QString name;
    bool isActive = false;
    std::optional<Instant> archivedAt;
    bool stopCancelsPending = true;
    QString connectionId;
    QList<KavelinWorkspaceAutomationTrigger> triggers;
    QList<KavelinWorkspaceAutomationStep> steps; // by position

    static KavelinWorkspaceAutomationSequence fromMap(const Json &row);
    // What the upsert carries; the archive time is its own request.
    Json toPayload() const;
    bool operator==(const KavelinWorkspaceAutomationSequence &) const = default;
};

// A WhatsApp sending channel a sequence may use.
struct KavelinAutomationChannel {
    QString id;
    QString label;

    // Reached only after the snapshot contract, which guarantees both are texts.
    static KavelinAutomationChannel fromMap(const Json &row);
    bool operator==(const KavelinAutomationChannel &) const = default;
};

// The whole automation state of one workspace.
struct KavelinWorkspaceAutomationSnapshot {
    QString workspaceId;
    bool enabled = false;
    bool dispatcherReady = false;
    qint64 legacyProfileCount = 0;
    QList<KavelinWorkspaceAutomationSequence> sequences;
    bool studioReady = false; // only a reply of contract version 2 may declare it
    QList<KavelinAutomationChannel> channels;

    static KavelinWorkspaceAutomationSnapshot fromMap(const Json &row);
    bool operator==(const KavelinWorkspaceAutomationSnapshot &) const = default;
};

// The readers' three lenient rules.
namespace automation_values {
// The value's text form (a text as it is, numbers in decimal, flags as true/false; empty for
// null, maps and lists).
QString text(json::View value);
// The flag true, or a text form that, lower-cased and not trimmed, is "true", "t" or "1".
bool flag(json::View value);
// A number truncated; else the text form as a decimal integer; else 0.
qint64 integer(json::View value);
} // namespace automation_values

} // namespace kavelin::workspace_automation
