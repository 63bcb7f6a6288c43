#pragma once

#include "inbox_screen/kavelin_last_conversation.h"
#include "workspace_actions/kavelin_support_agent.h"

#include <QList>
#include <QString>
#include <memory>

class PreferencesStore;

namespace kavelin::mature_workspace {

using workspace_actions::KavelinSupportAgent;

// The names of a workspace's agents as last read, per signed-in user and workspace, under
// "kavelin.agent_names.<user>.<workspace>" (both percent-encoded): a list painted from the cache
// names its assignees before the agents list arrives. Only what names an assignee is kept (ids,
// name, badge text and colour); nothing is read or written while nobody is signed in.
class KavelinAgentNamesMemory final {
public:
    using Identity = KavelinLastConversationCoordinator::Identity;
    KavelinAgentNamesMemory(std::shared_ptr<PreferencesStore> store, Identity identity);

    static QString keyOf(const QString &userId, const QString &workspaceId);
    QList<KavelinSupportAgent> recall(const QString &workspaceId) const;
    void remember(const QString &workspaceId, const QList<KavelinSupportAgent> &agents) const;

    // The controller's view of it.
    KavelinMatureAgentNamesStore asStore() const;

private:
    std::shared_ptr<PreferencesStore> _store;
    Identity _identity;
};

} // namespace kavelin::mature_workspace
