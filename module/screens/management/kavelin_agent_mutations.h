#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "workspace_actions/kavelin_support_agent.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace kavelin::workspace_actions {
class KavelinWorkspaceActionsService;
}

namespace kavelin::management {

// The agents page's optimistic changes of one agent at a time: a change shows at once as a local
// override of the agent's card under its key (workspace id, ":", identity key), is sent, then
// kept with the server's copy or rolled back with the directory reloaded and a French text. A
// second change of an agent whose key is pending is ignored; answers that arrive after a change
// of workspace or of load generation change nothing on screen.
class KavelinAgentMutations final : public QObject {
    Q_OBJECT
public:
    // What the page lends: its current workspace and generation, its notices, a new directory
    // load and a redraw.
    struct Host {
        std::function<QString()> workspaceId;
        std::function<quint64()> generation;
        std::function<void(const QString &)> snack;
        std::function<void()> reload;
        std::function<void()> changed;
    };
    using Mutation = std::function<Task<std::optional<workspace_actions::KavelinSupportAgent>>()>;

    explicit KavelinAgentMutations(Host host, QObject *parent = nullptr);

    const QSet<QString> &pendingKeys() const { return _pending; }
    const QHash<QString, workspace_actions::KavelinSupportAgent> &overrides() const { return _overrides; }
    bool hasPending(const QString &workspaceId) const;
    // The overrides of `workspaceId` go (a refresh of its directory).
    void dropOverrides(const QString &workspaceId);
    void removeOverride(const QString &key);
    // The loaded agent as the page shows it: its override when it has one.
    workspace_actions::KavelinSupportAgent shown(const QString &workspaceId, const workspace_actions::KavelinSupportAgent &agent) const;

    Task<void> run(Mutation mutation, workspace_actions::KavelinSupportAgent agent, QString successText,
                   workspace_actions::KavelinSupportAgent optimistic, QString workspaceId);
    // The profile update of `updated` (the agent as loaded being `agent`), through `service`.
    Task<void> saveAgent(std::shared_ptr<workspace_actions::KavelinWorkspaceActionsService> service,
                         workspace_actions::KavelinSupportAgent agent, workspace_actions::KavelinSupportAgent updated,
                         QString successText);

    // The copy a change of the active switch saves: the owner stays active; switching off ends
    // the shift and, for a legacy member, the screen-time access.
    static workspace_actions::KavelinSupportAgent activeCopy(const workspace_actions::KavelinSupportAgent &agent, bool value);
    // The copy an archive or a restore shows: inactive and off shift, archived at `now` or not.
    static workspace_actions::KavelinSupportAgent archivedCopy(const workspace_actions::KavelinSupportAgent &agent, bool archiving,
                                                               const QString &now);

private:
    Host _host;
    QSet<QString> _pending;
    QHash<QString, workspace_actions::KavelinSupportAgent> _overrides;
};

} // namespace kavelin::management
