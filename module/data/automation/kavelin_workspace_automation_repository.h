#pragma once

#include "runtime/async/task.h"
#include "automation/kavelin_automation_media_input.h"
#include "automation/kavelin_workspace_automation_media_repository.h"
#include "automation/kavelin_workspace_automation_records.h"

#include <QList>
#include <QUrl>
#include <memory>

namespace kavelin::workspace_actions {
class KavelinWorkspaceActionTransport;
}

namespace kavelin::workspace_automation {

class KavelinWorkspaceAutomationStepDraft;

// The client's only road to the automation functions of schema "chat": each reply is tested
// against its contract before it is believed, and what the client limits refuse is never sent.
// Ids are checked before any request (KavelinAutomationArgumentError "UUID required", argument
// "workspaceId" or "sequenceId"). Stateless between calls; no time-out or retry of its own
// beyond the transport's bound.
class KavelinWorkspaceAutomationRepository final {
public:
    static constexpr const char *kSnapshotRpc = "kavelin_workspace_automation_snapshot_v2";
    static constexpr const char *kUpsertRpc = "kavelin_workspace_automation_sequence_upsert_v2";
    static constexpr const char *kArchiveRpc = "kavelin_workspace_automation_sequence_archive_v1";
    static constexpr const char *kDuplicateRpc = "kavelin_workspace_automation_sequence_duplicate_v1";
    static constexpr const char *kEnabledRpc = "kavelin_workspace_automation_enabled_set_v1";

    explicit KavelinWorkspaceAutomationRepository(
        std::shared_ptr<const workspace_actions::KavelinWorkspaceActionTransport> transport);

    // The snapshot, its workspace ids in canonical form. "AUTOMATION_SNAPSHOT_INVALID" for a reply
    // that is no map, "AUTOMATION_CONTRACT_INVALID", "AUTOMATION_WORKSPACE_MISMATCH".
    Task<KavelinWorkspaceAutomationSnapshot> load(QString workspaceId) const;
    // Validates (the limit codes joined by ","), then one upsert.
    Task<void> save(KavelinWorkspaceAutomationSequence sequence) const;
    Task<void> archive(bool archived, QString sequenceId, QString workspaceId) const;
    Task<void> duplicate(QString sequenceId, QString workspaceId) const;
    Task<void> setEnabled(QString workspaceId, bool enabled) const;

    Task<KavelinWorkspaceAutomationStep> importMedia(KavelinAutomationAudioMode audioMode, QString connectionId,
                                                     KavelinAutomationLocalFile file, qint64 position,
                                                     KavelinAutomationScopeCheck scopeCheck,
                                                     KavelinAutomationStepType type, QString workspaceId) const;
    Task<QUrl> previewMedia(QString workspaceId, QString connectionId, KavelinWorkspaceAutomationStep step) const;

private:
    std::shared_ptr<const workspace_actions::KavelinWorkspaceActionTransport> _transport;
};

// The mutation acknowledgement: a map whose `ok` is the boolean true and whose `workspace_id`
// is the requested workspace (canonical forms compared); else "AUTOMATION_MUTATION_ACK_INVALID".
void validateKavelinAutomationMutation(json::View reply, const QString &workspaceId);

// What the editor holds when it saves.
struct KavelinAutomationDraftSave {
    QString workspaceId;
    QString sequenceId;
    QString connectionId;
    QString name; // as typed
    bool active = false;
    bool stopCancelsPending = true;
    QList<KavelinWorkspaceAutomationTrigger> triggers;
};

// The editor's save, one step after the other: describe every draft, validate before any
// transfer, resolve every draft (importing new files), then one upsert; the scope is checked
// between every two steps ("AUTOMATION_EDITOR_SCOPE_CHANGED"). "AUTOMATION_CHANNEL_REQUIRED" without
// a valid sending channel.
Task<void> saveKavelinAutomationDraft(KavelinAutomationDraftSave save,
                                      QList<std::shared_ptr<KavelinWorkspaceAutomationStepDraft>> drafts,
                                      KavelinWorkspaceAutomationRepository repository,
                                      KavelinAutomationScopeCheck scopeCheck);

} // namespace kavelin::workspace_automation
