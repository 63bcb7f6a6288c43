#pragma once

#include "access_records/kavelin_access_context.h"
#include "runtime/async/generation.h"
#include "runtime/clock/clock.h"
#include "workspace_inbox/kavelin_workspace_inbox_counts.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QVBoxLayout;

namespace supabase {
class SupabaseClient;
}

namespace kavelin::shell {

using namespace kavelin::access;

class KavelinShellButton;

struct KavelinWorkspacePerformanceDependencies {
    supabase::SupabaseClient *client = nullptr; // none: the process-wide one
    Clock *clock = nullptr;                     // none: the shared one
};

// "Performance" (`/support/performance`): the conversation counters of the selected workspace,
// read fresh (never from an earlier visit) and only with a verified operational inbox.
class KavelinWorkspacePerformancePage final : public QWidget {
    Q_OBJECT
public:
    using Dependencies = KavelinWorkspacePerformanceDependencies;
    enum class Area { unavailable, loading, failed, counters };

    explicit KavelinWorkspacePerformancePage(KavelinAccessContext accessContext, Dependencies dependencies = {},
                                             QWidget *parent = nullptr);

    Area area() const { return _area; }
    const std::optional<workspace_inbox::KavelinWorkspaceInboxCounts> &counts() const { return _counts; }
    // "Actualiser les indicateurs": a new forced read; an earlier one is no longer drawn.
    void refresh();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void load();
    void showArea();
    static Task<void> runRead(QPointer<KavelinWorkspacePerformancePage> self, quint64 token, Dependencies dependencies,
                              QString workspaceId);

    KavelinAccessContext _context;
    Dependencies _dependencies;
    Generation _reads;
    Area _area = Area::unavailable;
    std::optional<workspace_inbox::KavelinWorkspaceInboxCounts> _counts;
    KavelinShellButton *_refresh = nullptr;
    QVBoxLayout *_column = nullptr;
    QWidget *_areaWidget = nullptr;
};

// "Workspace" (`/workspace`): the active workspace with the user's role and access, the choice
// of another authorised workspace and the way to employees and invitations. Keeps no state.
class KavelinWorkspaceOverviewPage final : public QWidget {
    Q_OBJECT
public:
    KavelinWorkspaceOverviewPage(KavelinAccessContext accessContext, std::function<void(QString)> onChangeWorkspace,
                                 std::function<void()> onRetry, QWidget *parent = nullptr);
    // As a choice in the workspace drop-down.
    void choose(const QString &workspaceId);

private:
    KavelinAccessContext _context;
    std::function<void(QString)> _onChangeWorkspace;
    std::function<void()> _onRetry;
};

} // namespace kavelin::shell
