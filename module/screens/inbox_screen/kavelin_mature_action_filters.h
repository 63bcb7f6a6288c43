#pragma once

#include "workspace_inbox/kavelin_workspace_conversation.h"
#include "workspace_inbox/kavelin_workspace_inbox_query.h"

namespace kavelin::mature_workspace {

using namespace kavelin::workspace_inbox;

// Whether a conversation belongs to the list's filters: status (barred conversations only under
// "blacklist", archived ones only under "closed"), unread-only, assignment (unless ignored) and
// labels. The channel and the search are the backend's part and are not checked here.
bool kavelinConversationMatchesActionFilters(const KavelinWorkspaceConversation &conversation,
                                             const KavelinWorkspaceInboxQuery &query, bool ignoreAssignment = false);

} // namespace kavelin::mature_workspace
