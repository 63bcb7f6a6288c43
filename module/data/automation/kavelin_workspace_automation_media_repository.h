#pragma once

#include "runtime/async/task.h"
#include "automation/kavelin_automation_media_input.h"
#include "automation/kavelin_workspace_automation_records.h"

#include <QUrl>
#include <functional>
#include <memory>

namespace kavelin::workspace_actions {
class KavelinWorkspaceActionTransport;
}

namespace kavelin::workspace_automation {

// Answers whether the caller still wants what it started (same workspace, same rights, still open).
using KavelinAutomationScopeCheck = std::function<bool()>;

// The workspace media of the automation steps and the quick replies: a local file becomes a
// ready record of the workspace (inspect, reserve, upload once, preparation, ready test), and a
// stored one a short-lived address. Bound at every step to one workspace and one sending channel.
class KavelinWorkspaceAutomationMediaRepository final {
public:
    static constexpr const char *kReserveRpc = "kavelin_workspace_media_reserve_v2";
    static constexpr const char *kStatusRpc = "kavelin_workspace_media_status_v2";
    static constexpr const char *kFunction = "kavelin-workspace-media";
    static constexpr qint64 kSignedUrlSeconds = 60;

    explicit KavelinWorkspaceAutomationMediaRepository(
        std::shared_ptr<const workspace_actions::KavelinWorkspaceActionTransport> transport);

    // A new step pointing at the ready medium. The scope is asked again between every two
    // server steps; failures are KavelinAutomationStateError codes (the "MEDIA_*" codes) or the
    // backend's own errors, unchanged. Nothing is retried.
    Task<KavelinWorkspaceAutomationStep> importFile(KavelinAutomationAudioMode audioMode, QString connectionId,
                                                    KavelinAutomationLocalFile file, qint64 position,
                                                    KavelinAutomationScopeCheck scopeCheck,
                                                    KavelinAutomationStepType type, QString workspaceId) const;
    // A signed address, valid 60 s, of a stored medium whose record is still ready at the step's
    // path in the workspace media bucket. "MEDIA_PREVIEW_SCOPE_INVALID" for a step that cannot be
    // one of the workspace's media, "MEDIA_SCOPE_MISMATCH" for a record of another scope.
    Task<QUrl> preview(QString workspaceId, QString connectionId, KavelinWorkspaceAutomationStep step) const;

    // A copy of the record when it belongs to the workspace, the channel, the kind and the audio
    // mode (exact comparisons); else "MEDIA_SCOPE_MISMATCH".
    static json::View checkedRecord(json::View reply, const QString &workspaceId, const QString &connectionId,
                              KavelinAutomationStepType type, KavelinAutomationAudioMode audioMode);
    // Ready, in the workspace media bucket, at "<ws>/<id>/ready.<64 hex>.<ext>", with a positive size.
    static bool isReadyRecord(json::View record, const QString &workspaceId);
    // The audio mode's wire name for an audio step, "none" for any other.
    static QString audioModeWire(KavelinAutomationStepType type, KavelinAutomationAudioMode audioMode);

private:
    std::shared_ptr<const workspace_actions::KavelinWorkspaceActionTransport> _transport;
};

} // namespace kavelin::workspace_automation
