#pragma once

#include "runtime/async/shared_completion.h"
#include "runtime/async/task.h"
#include "automation/kavelin_automation_media_input.h"
#include "automation/kavelin_workspace_automation_media_repository.h"
#include "automation/kavelin_workspace_automation_records.h"

#include <QHash>
#include <memory>
#include <optional>

namespace kavelin::workspace_automation {

class KavelinWorkspaceAutomationRepository;

// One step of a sequence being edited: an existing step, a new text or a new local file. It
// says what it will become without any request (`describe`) and becomes it (`resolve`),
// importing a new file once per workspace, channel and sequence: a later save reuses a
// finished or running import, a failed one is forgotten.
class KavelinWorkspaceAutomationStepDraft final {
public:
    struct Fields {
        std::optional<KavelinWorkspaceAutomationStep> step;
        std::optional<QString> text;
        std::optional<KavelinAutomationLocalFile> file;
        std::optional<KavelinAutomationStepType> expectedType;
        KavelinAutomationAudioMode audioMode = KavelinAutomationAudioMode::voice;
    };

    explicit KavelinWorkspaceAutomationStepDraft(Fields fields);

    const std::optional<KavelinWorkspaceAutomationStep> &step() const { return _fields.step; }
    const std::optional<QString> &text() const { return _fields.text; }
    const std::optional<KavelinAutomationLocalFile> &file() const { return _fields.file; }
    const std::optional<KavelinAutomationStepType> &expectedType() const { return _fields.expectedType; }
    KavelinAutomationAudioMode audioMode() const { return _fields.audioMode; }
    const QString &draftId() const { return _draftId; }
    // The step's type, else the expected type, else text.
    KavelinAutomationStepType effectiveType() const;

    // The step it will become at `position`; the storage path of a new file only lets the limits
    // test path, size and total before anything is uploaded.
    KavelinWorkspaceAutomationStep describe(const QString &workspaceId, const QString &sequenceId,
                                            qint64 position) const;
    // The step to save. Failures: "MEDIA_SCOPE_CHANGED", "MEDIA_CHANNEL_CHANGED",
    // "MEDIA_WORKSPACE_PATH_MISMATCH", and the import's own, unchanged. The repository must
    // outlive the call.
    Task<KavelinWorkspaceAutomationStep> resolve(QString connectionId, qint64 position,
                                                 const KavelinWorkspaceAutomationRepository &repository,
                                                 KavelinAutomationScopeCheck scopeCheck, QString sequenceId,
                                                 QString workspaceId);

    // The French name of the effective type.
    QString typeLabel() const;
    // What the editor shows as the draft's content.
    QString label() const;
    // How many imports are registered (finished or running), for the editor and tests.
    int importCount() const { return int(_imports->size()); }

private:
    struct Import {
        quint64 serial = 0;
        SharedCompletion<KavelinWorkspaceAutomationStep> result;
    };
    struct Imports {
        QHash<QString, Import> byScope;
        quint64 nextSerial = 0;
        int size() const { return int(byScope.size()); }
    };

    Fields _fields;
    QString _draftId;
    std::shared_ptr<Imports> _imports; // shared with running imports, which outlive no draft's copy
};

} // namespace kavelin::workspace_automation
