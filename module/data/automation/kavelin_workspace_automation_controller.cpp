/*
 * Holds the automation snapshot of one selected workspace and runs reloads and changes against it.
 * Selecting a workspace starts a new scope and loads it; a change is sent to the repository and
 * followed by a reload when it succeeded or its outcome is in doubt. Calls suspend while waiting,
 * so they note the workspace and generation first and drop their result if either has moved on.
 * Load failures and change failures are kept apart, and listeners learn of both through the same
 * signal.
 */
#include "automation/kavelin_workspace_automation_controller.h"

#include "runtime/async/timeout.h"
#include "supabase/errors.h"
#include "automation/kavelin_workspace_automation_errors.h"

#include <QPointer>

namespace kavelin::workspace_automation {

namespace automation_controller {

// Whether a failed change may still have happened: its acknowledgement was refused, or no
// answer came (time-out, lost connection, a server failure); then only a reload tells.
bool outcomeUnknown(const std::exception_ptr &failure) {
    try {
        // Rethrown so that the handlers can sort it by type; the pointer must not be null. A
        // status of 503 leaves the outcome open, whereas 409 is a definite refusal.
        std::rethrow_exception(failure);
    } catch (const KavelinAutomationStateError &error) {
        return error.code() == QLatin1String("AUTOMATION_MUTATION_ACK_INVALID");
    } catch (const TimeoutError &) {
        return true;
    } catch (const supabase::TransportException &) {
        return true;
    } catch (const supabase::PostgrestException &error) {
        return error.status >= 500;
    } catch (...) {
        return false;
    }
}

} // namespace automation_controller

KavelinWorkspaceAutomationController::KavelinWorkspaceAutomationController(KavelinWorkspaceAutomationRepository repository,
                                                                           QObject *parent)
    : QObject(parent), _repository(std::move(repository)) {}

KavelinWorkspaceAutomationController::~KavelinWorkspaceAutomationController() { dispose(); }

void KavelinWorkspaceAutomationController::notify() {
    if (!_disposed) emit changed();
}

bool KavelinWorkspaceAutomationController::isCurrent(const QString &workspaceId, int scopeGeneration) const {
    // The generation matters besides the id: after going from A to B and back to A the id matches
    // again, but work started in the first A scope is stale.
    return !_disposed && _canManage && _workspaceId == workspaceId && _scopeGeneration == scopeGeneration;
}

Task<void> KavelinWorkspaceAutomationController::select(QString workspaceId, bool canManage) {
    const QString canonical = canonicalWorkspaceId(workspaceId);
    // Selecting the same workspace with the same right does nothing; a fresh load needs reload().
    if (_disposed || (canonical == _workspaceId && canManage == _canManage)) co_return;
    // Both counters move, so loads and changes still waiting for an answer find themselves
    // outdated and write nothing.
    ++_scopeGeneration;
    ++_requestGeneration;
    _workspaceId = canonical;
    _canManage = canManage;
    _snapshot.reset();
    _error = nullptr;
    _changeError = nullptr;
    // Cleared here because outdated calls return without resetting their own flags, which would
    // otherwise block later changes.
    _loading = false;
    _saving = false;
    notify();
    if (_canManage && !_workspaceId.isEmpty()) co_await reload();
}

Task<void> KavelinWorkspaceAutomationController::reload() {
    if (_disposed || !_canManage || _workspaceId.isEmpty()) co_return;
    // The controller may be destroyed while the load is awaited. The guard is tested before any
    // member is touched again.
    const QPointer<KavelinWorkspaceAutomationController> self(this);
    const QString workspace = _workspaceId;
    const int scope = _scopeGeneration;
    // The newest reload wins: if requests 4 and 5 overlap, the answer to 4 is dropped even when it
    // arrives last.
    const int request = ++_requestGeneration;
    _loading = true;
    _error = nullptr;
    notify();
    std::optional<KavelinWorkspaceAutomationSnapshot> loaded;
    std::exception_ptr failure;
    try {
        loaded = co_await _repository.load(workspace);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !isCurrent(workspace, scope) || _requestGeneration != request) co_return;
    // A snapshot for another workspace is treated as a failed load, so it is never shown under the
    // current selection.
    if (loaded && loaded->workspaceId != workspace) {
        loaded.reset();
        failure = std::make_exception_ptr(KavelinAutomationStateError(QString::fromUtf8("AUTOMATION_WORKSPACE_MISMATCH")));
    }
    if (loaded) {
        _snapshot = std::move(loaded);
    } else {
        // A failed load also drops the older snapshot, and mutate() does nothing until a later
        // load succeeds.
        _snapshot.reset();
        _error = failure;
    }
    _loading = false;
    notify();
}

Task<void> KavelinWorkspaceAutomationController::sequenceAction(KavelinWorkspaceAutomationSequence sequence, QString action) {
    // Refuses a sequence kept from an earlier selection. This and the unknown action are thrown to
    // the awaiting caller, while repository failures end up in _changeError.
    if (canonicalWorkspaceId(sequence.workspaceId) != _workspaceId)
        throw KavelinAutomationStateError(QString::fromUtf8("AUTOMATION_WORKSPACE_MISMATCH"));
    Change change;
    if (action == QLatin1String("duplicate")) change = Change::duplicate;
    else if (action == QLatin1String("archive")) change = Change::archive;
    else if (action == QLatin1String("restore")) change = Change::restore;
    else
        throw KavelinAutomationArgumentError(QString::fromUtf8("action"), QString::fromUtf8("AUTOMATION_ACTION_INVALID"), action);
    co_await mutate(change, sequence.id, false);
}

Task<void> KavelinWorkspaceAutomationController::setEnabled(bool enabled) {
    // The flag also serves as the readiness requirement: enabling needs the dispatcher and the
    // studio ready, disabling goes through without them.
    co_await mutate(enabled ? Change::enable : Change::disable, QString(), enabled);
}

Task<void> KavelinWorkspaceAutomationController::mutate(Change change, QString sequenceId, bool requiresReady) {
    // One change at a time, and none during a load. The call returns silently, so callers get no
    // error for a change that was not sent.
    if (_disposed || !_canManage || _saving || _loading) co_return;
    if (!_snapshot || _snapshot->workspaceId != _workspaceId) co_return;
    if (requiresReady && !(_snapshot->dispatcherReady && _snapshot->studioReady)) co_return;
    const QPointer<KavelinWorkspaceAutomationController> self(this);
    const QString workspace = _workspaceId;
    const int scope = _scopeGeneration;
    _saving = true;
    _changeError = nullptr;
    notify();
    // This copy lives in the coroutine frame, so the awaited call does not use a member of a
    // controller that may be gone.
    const KavelinWorkspaceAutomationRepository repository = _repository;
    std::exception_ptr failure;
    try {
        switch (change) {
        case Change::duplicate: co_await repository.duplicate(sequenceId, workspace); break;
        case Change::archive: co_await repository.archive(true, sequenceId, workspace); break;
        case Change::restore: co_await repository.archive(false, sequenceId, workspace); break;
        case Change::enable: co_await repository.setEnabled(workspace, true); break;
        case Change::disable: co_await repository.setEnabled(workspace, false); break;
        }
    } catch (...) {
        // Kept for later because a coroutine cannot await inside a handler, and the reload below
        // may follow a failure.
        failure = std::current_exception();
    }
    if (!self || !isCurrent(workspace, scope)) co_return;
    if (failure) _changeError = failure;
    // After a definite refusal such as 409 the snapshot still stands and no reload is needed.
    if (!failure || automation_controller::outcomeUnknown(failure)) {
        // _saving stays set during the reload, which keeps other changes out. The reload resets
        // _error but leaves _changeError for the listeners.
        co_await reload();
        if (!self || !isCurrent(workspace, scope)) co_return;
    }
    _saving = false;
    notify();
}

void KavelinWorkspaceAutomationController::dispose() {
    if (_disposed) return;
    _disposed = true;
    // Makes waiting calls outdated. The early return above lets the destructor run this again
    // after an explicit dispose.
    ++_scopeGeneration;
    disconnect(this, &KavelinWorkspaceAutomationController::changed, nullptr, nullptr);
}

bool KavelinWorkspaceAutomationController::changeOutcomeUnknown(const std::exception_ptr &failure) {
    // The null test must come first, since a null pointer cannot be rethrown.
    return failure && automation_controller::outcomeUnknown(failure);
}

QString KavelinWorkspaceAutomationController::failureCode(const std::exception_ptr &failure) {
    if (!failure) return {};
    try {
        // The general std::exception handler stays behind the specific ones, because the first
        // matching handler is taken.
        std::rethrow_exception(failure);
    } catch (const KavelinAutomationStateError &error) {
        return error.code();
    } catch (const KavelinAutomationFormatError &error) {
        return error.code();
    } catch (const KavelinAutomationArgumentError &error) {
        return error.message();
    } catch (const supabase::PostgrestException &error) {
        return error.code;
    } catch (const TimeoutError &) {
        return QString::fromUtf8("timeout");
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QString::fromUtf8("unknown");
    }
}

} // namespace kavelin::workspace_automation
