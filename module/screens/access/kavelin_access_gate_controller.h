#pragma once

#include "access_records/kavelin_access_context.h"

#ifndef Q_MOC_RUN
#include "runtime/async/shared_completion.h"
#include "runtime/async/task.h"
#endif

#include "runtime/async/generation.h"

#include <QObject>
#include <optional>

namespace kavelin::workspace_inbox {
class KavelinWorkspaceStore;
}

namespace kavelin::access {

using namespace kavelin::workspace_inbox;

class KavelinAccessPreflight;

// What the access gate shows, first match wins.
enum class KavelinAccessGateDecision { loading, shiftClosed, productDiscovery, page, shell };

struct KavelinAccessGateDependencies {
    KavelinAccessPreflight *preflight = nullptr; // nullptr: the process-wide one
    KavelinWorkspaceStore *store = nullptr;      // nullptr: the platform's
};

// The state of one access gate: the access read it currently holds, the workspace it asked
// for, and the callbacks it hands to its pages. Holds no timers; a replaced read is ignored.
class KavelinAccessGateController final : public QObject {
    Q_OBJECT
public:
    using Dependencies = KavelinAccessGateDependencies;

    // Starts the load at once.
    explicit KavelinAccessGateController(std::optional<QString> initialWorkspaceId, Dependencies dependencies = {},
                                         QObject *parent = nullptr);

    // None while the current read runs.
    const std::optional<KavelinAccessContext> &context() const { return _context; }
    KavelinAccessGateDecision decision() const;
    static KavelinAccessGateDecision decide(const KavelinAccessContext &context);
    const std::optional<QString> &requestedWorkspaceId() const { return _requestedWorkspaceId; }

    // Reads again for the same requested workspace, past the memo.
    void retry();
    // Asks for another workspace (saved without waiting), past the memo.
    void changeWorkspace(const QString &workspaceId);
    // Its page is in front again: pages opened from it follow its workspace, whatever a page
    // above it switched to.
    void resume();

signals:
    void changed();

private:
    Task<void> load(std::optional<QString> initialWorkspaceId, quint64 generation);
    Task<void> follow(SharedCompletion<KavelinAccessContext> read, quint64 generation);
    void settle(const KavelinAccessContext &context, quint64 generation);
    static bool storedWorkspaceIsStale(const KavelinAccessContext &context, const QString &stored);

    KavelinAccessPreflight &_preflight;
    KavelinWorkspaceStore &_store;
    std::optional<KavelinAccessContext> _context;
    std::optional<QString> _requestedWorkspaceId;
    // What this gate asked for itself (none: the backend's default), which the session follows.
    std::optional<QString> _askedWorkspaceId;
    bool _hasAsked = false;
    Generation _generation;
};

} // namespace kavelin::access
