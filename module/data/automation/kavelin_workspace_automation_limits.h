#pragma once

#include "automation/kavelin_workspace_automation_records.h"

#include <QStringList>

namespace kavelin::workspace_automation {

// The client's own rules a sequence must meet before anything is sent. The snapshot contract
// and the media import hold to the same bounds, so that what the server returns can be saved
// again.
class KavelinWorkspaceAutomationLimits final {
public:
    KavelinWorkspaceAutomationLimits() = delete;

    static constexpr int kNameMax = 120;
    static constexpr int kTriggerMax = 20;
    static constexpr int kTriggerValueMax = 120;
    static constexpr int kTextMax = 6000;
    static constexpr qint64 kMediumMaxBytes = 26214400;    // 25 MiB
    static constexpr qint64 kVoiceNoteMaxBytes = 15728640; // 15 MiB
    static constexpr qint64 kTotalMaxBytes = 83886080;     // 80 MiB
    static constexpr int kChannelLabelMax = 180;
    static constexpr int kStepMax = 38;
    // No bound is given for a snapshot's lists: far more than a workspace has, and few enough
    // that a flooding answer's records stay a few MiB.
    static constexpr int kSnapshotChannelMax = 500;
    static constexpr int kSnapshotSequenceMax = 1000;

    // Every broken rule's code, each once, in the order the rules first broke; empty: may be
    // sent. Never fails.
    static QStringList validate(const KavelinWorkspaceAutomationSequence &sequence);
    // Trimmed, versions 1 to 5 with the RFC 4122 variant, either letter case.
    static bool isCanonicalUuid(const QString &text);
    // The quota of one step type (image 30, every other 2).
    static int quota(KavelinAutomationStepType type);
};

// U+0000 to U+001F or U+007F anywhere in `text`.
bool hasKavelinAutomationControlCharacter(const QString &text);

} // namespace kavelin::workspace_automation
