#pragma once

#include "workspace_actions/kavelin_support_agent.h"
#include "workspace_inbox/kavelin_workspace_conversation.h"

#include <QList>
#include <QString>

namespace kavelin::mature_workspace {

using namespace kavelin::workspace_actions;
using namespace kavelin::workspace_inbox;

// The conversation with its assigned agent's name, badge and colour completed from the
// workspace's agents: list rows often carry the owner's ids alone. Unchanged when it names no
// owner or no agent matches.
KavelinWorkspaceConversation resolveKavelinMatureAssignmentIdentity(const KavelinWorkspaceConversation &conversation,
                                                                    const QList<KavelinSupportAgent> &agents);

// The conversation marked as the signed-in user's when its owner (agent, profile or member id)
// is that user's agent among `agents`, although the row does not say so: a search hit names its
// owner without telling the agent it is theirs. Unchanged otherwise.
KavelinWorkspaceConversation withKavelinMatureOwnHolding(const KavelinWorkspaceConversation &conversation,
                                                         const QList<KavelinSupportAgent> &agents,
                                                         const std::optional<QString> &userId);

// A name worth showing: not blank and not one of the generic words ("agent", "agent assigné",
// "non assigné", …) whatever its case, accents, spacing and punctuation.
bool isKavelinVisibleAssignmentText(const QString &text);

} // namespace kavelin::mature_workspace
