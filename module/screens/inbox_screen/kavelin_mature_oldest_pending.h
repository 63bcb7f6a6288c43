#pragma once

#include "runtime/async/task.h"
#include "workspace_inbox/kavelin_workspace_inbox_item.h"
#include "workspace_inbox/kavelin_workspace_inbox_query.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace kavelin::mature_workspace {

using namespace kavelin::workspace_inbox;

class KavelinMatureInboxData;

// What the search for the next conversation waiting for an answer is given.
struct KavelinMatureOldestPendingSearch {
    bool includeUnassigned = false;   // the workspace capability to assign
    QString currentConversationId;    // never the answer
    KavelinWorkspaceInboxQuery query; // the list's filters; status, search and order are the search's own
    std::function<bool()> isCurrent;  // false once the caller no longer needs the answer; none: always
    std::shared_ptr<KavelinMatureInboxData> repository;
    QString workspaceId;
    Instant now; // the end of the range when the query has none
};

// Whether one row of the list waits for an answer of this agent.
bool isKavelinMaturePendingForAgent(const KavelinWorkspaceInboxItem &item, const QString &currentConversationId,
                                    bool includeUnassigned);

// The oldest open conversation, other than the current one, whose last message is the customer's
// and that is this agent's (or nobody's, with `includeUnassigned`): pages of 100 rows, oldest
// first, past the memory cache, until one qualifies, a short page ends the list, or the caller
// stops needing it (then none). A page that does not move the cursor throws
// KavelinWorkspaceStateError "KAVELIN_OLDEST_PENDING_CURSOR_INVALID" instead of looping; a
// failing read is passed on.
Task<std::optional<KavelinWorkspaceInboxItem>> findKavelinMatureOldestPending(KavelinMatureOldestPendingSearch search);

} // namespace kavelin::mature_workspace
