#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "access_records/kavelin_access_context.h"
#include "management/kavelin_management_page.h"
#include "management/kavelin_agent_editor_refresh.h"
#include "runtime/clock/clock.h"
#include "workspace_actions/kavelin_support_agent.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;

namespace kavelin::workspace_actions {
class KavelinWorkspaceActionsService;
}
namespace kavelin::ui {
class ForegroundState;
}

namespace kavelin::management {

class KavelinAgentMutations;
class KavelinCardGrid;
class KavelinAgentsModel;
class KavelinManagementButton;

// "/settings/agents": the support agents of the selected workspace with their counters, a search,
// the archived filter and a grid of cards through which a manager switches access and shift,
// edits the badge and archives or restores; an owner invites agents by e-mail. The directory is
// read again every 30 s while the page is on screen in the foreground, when the program comes
// back to the foreground, and on demand; never while a change of the workspace is pending or
// something lies over the page.
class KavelinAgentsSupportPage final : public KavelinManagementPage {
    Q_OBJECT
public:
    static constexpr qint64 kRefreshMicros = 30'000'000;
    enum class View { loading, failed, loaded };
    // Opens the invitation dialog; true when at least one invitation was delivered.
    using InvitationOpener = std::function<Task<bool>(QWidget *context, QString workspaceId, QString workspaceName)>;

    struct Dependencies {
        std::function<void()> refreshAccess; // the access gate's retry
        std::shared_ptr<workspace_actions::KavelinWorkspaceActionsService> service; // none: its own
        Clock *clock = nullptr;              // none: the root's
        InvitationOpener openInvitation;     // none: the agent invitation dialog
        ui::ForegroundState *foreground = nullptr; // none: the root's
    };

    KavelinAgentsSupportPage(access::KavelinAccessContext context, Dependencies dependencies, QWidget *parent = nullptr);
    ~KavelinAgentsSupportPage() override;

    void setAccessContext(access::KavelinAccessContext context);
    bool canManage() const;
    bool canInvite() const;
    bool hasCurrentPending() const;
    quint64 workspaceGeneration() const { return _workspaceGeneration; }

    View view() const;
    int finishedLoads() const { return _finishedLoads; }
    int startedLoads() const { return _startedLoads; }
    const QList<workspace_actions::KavelinSupportAgent> &loaded() const { return _agents; }
    // The loaded agents with their overrides, then filtered.
    QList<workspace_actions::KavelinSupportAgent> shownAgents() const;
    QList<workspace_actions::KavelinSupportAgent> filteredAgents() const;
    KavelinAgentMutations *mutations() const { return _mutations; }
    QLineEdit *searchField() const { return _search; }
    KavelinManagementButton *archivedFilter() const { return _archivedFilter; }
    KavelinManagementButton *refreshButton() const { return _refreshButton; }
    KavelinManagementButton *inviteButton() const { return _invite; }
    KavelinCardGrid *grid() const { return _grid; }
    KavelinAgentsModel *agentsModel() const { return _model; }
    // The grid row of the agent with this identity key, or -1 when it is not shown.
    int cardRow(const QString &identityKey) const;
    // The four counters' texts, in order.
    QStringList countTexts() const;

    // `refreshContext` also asks the gate for the access context again.
    void refresh(bool refreshContext = true);
    void refreshAgentDirectory() { refresh(false); }
    // True when nothing lies over the page: no dialog in its window and it is the top page.
    bool isOnTop() const;

    Task<void> setActive(workspace_actions::KavelinSupportAgent agent, bool value);
    Task<void> setShift(workspace_actions::KavelinSupportAgent agent, bool value);
    Task<void> setArchived(workspace_actions::KavelinSupportAgent agent);
    Task<void> edit(workspace_actions::KavelinSupportAgent agent);
    Task<void> invite();

private:
    Task<void> load();
    void tick();
    void rebuild();
    void cardTriggered(int row, int action);
    void showState();
    void snack(const QString &text);

    Dependencies _dependencies;
    std::shared_ptr<workspace_actions::KavelinWorkspaceActionsService> _service;
    Clock *_clock;
    ui::ForegroundState *_foreground;
    Timer _timer;
    KavelinAgentMutations *_mutations = nullptr;
    KavelinAgentEditorRefresh _editorRefresh;
    QList<workspace_actions::KavelinSupportAgent> _agents;
    QString _agentsWorkspace;
    bool _loading = true;
    bool _failed = false;
    quint64 _loadGeneration = 0;
    quint64 _workspaceGeneration = 0;
    int _finishedLoads = 0;
    int _startedLoads = 0;
    bool _includeArchived = false;

    QLineEdit *_search = nullptr;
    KavelinManagementButton *_archivedFilter = nullptr;
    KavelinManagementButton *_refreshButton = nullptr;
    KavelinManagementButton *_invite = nullptr;
    KavelinManagementButton *_accessChip = nullptr;
    QWidget *_spinner = nullptr;
    QWidget *_failedPanel = nullptr;
    QWidget *_loadedBox = nullptr;
    QList<QWidget *> _counts;
    KavelinAgentsModel *_model = nullptr;
    KavelinCardGrid *_grid = nullptr;
    QWidget *_empty = nullptr;
};

} // namespace kavelin::management
