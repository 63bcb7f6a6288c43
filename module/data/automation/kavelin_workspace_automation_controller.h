#pragma once

#include "runtime/async/task.h"
#include "automation/kavelin_workspace_automation_records.h"
#include "automation/kavelin_workspace_automation_repository.h"

#include <QObject>
#include <exception>
#include <optional>

namespace kavelin::workspace_automation {

// What the automation page shows: the snapshot of the selected workspace, whether it loads or
// changes something, and the last failures, a load's apart from a change's. One change at a
// time; every answer that arrives after the workspace, the rights or the controller changed is
// dropped. A change whose acknowledgement was refused or lost is followed by a reload (the
// snapshot in hand stays meanwhile); a change the database refused outright is not.
class KavelinWorkspaceAutomationController final : public QObject {
    Q_OBJECT
public:
    explicit KavelinWorkspaceAutomationController(KavelinWorkspaceAutomationRepository repository,
                                                  QObject *parent = nullptr);
    ~KavelinWorkspaceAutomationController() override;

    const std::optional<KavelinWorkspaceAutomationSnapshot> &snapshot() const { return _snapshot; }
    // The last load failure (the snapshot is then cleared), and the last change failure.
    std::exception_ptr error() const { return _error; }
    std::exception_ptr changeError() const { return _changeError; }
    bool loading() const { return _loading; }
    bool saving() const { return _saving; }
    const QString &workspaceId() const { return _workspaceId; }
    bool canManage() const { return _canManage; }
    bool disposed() const { return _disposed; }
    int scopeGeneration() const { return _scopeGeneration; }
    int requestGeneration() const { return _requestGeneration; }

    // Sets the scope (the id in canonical form) and loads when it may; an unchanged pair does
    // nothing. Done when the load, if any, has ended.
    Task<void> select(QString workspaceId, bool canManage);
    // Loads the snapshot of the current scope; never fails.
    Task<void> reload();
    bool isCurrent(const QString &workspaceId, int scopeGeneration) const;
    // "duplicate", "archive" or "restore" one sequence of the selected workspace. Fails at once
    // with "AUTOMATION_WORKSPACE_MISMATCH" (state) or "AUTOMATION_ACTION_INVALID" (argument);
    // otherwise never fails.
    Task<void> sequenceAction(KavelinWorkspaceAutomationSequence sequence, QString action);
    // Switching on needs a snapshot whose dispatcher and studio are ready; never fails.
    Task<void> setEnabled(bool enabled);
    // Ends the controller: every answer still on its way is dropped, nobody is told.
    void dispose();

    // A failure as the screens map it: the machine code, the backend's code, "timeout", or the text.
    static QString failureCode(const std::exception_ptr &failure);
    // Whether a failed change may still have happened (its acknowledgement refused or lost), so
    // that a reload followed it.
    static bool changeOutcomeUnknown(const std::exception_ptr &failure);

signals:
    void changed();

private:
    enum class Change { duplicate, archive, restore, enable, disable };
    Task<void> mutate(Change change, QString sequenceId, bool requiresReady);
    void notify();

    KavelinWorkspaceAutomationRepository _repository;
    std::optional<KavelinWorkspaceAutomationSnapshot> _snapshot;
    std::exception_ptr _error;
    std::exception_ptr _changeError;
    bool _loading = false;
    bool _saving = false;
    QString _workspaceId;
    bool _canManage = false;
    bool _disposed = false;
    int _scopeGeneration = 0;
    int _requestGeneration = 0;
};

} // namespace kavelin::workspace_automation
