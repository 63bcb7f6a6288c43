#pragma once

#include "runtime/json/json.h"

#include <QString>

namespace standin {

class StandinServer;

// The assignment functions of schema "chat", answered to an active agent of the
// conversation's workspace only (anyone else gets a PostgREST refusal), as the hosted row
// security would: "support_assignment_state_v5", "assign_conversation_v5",
// "set_conversation_assignee_v5", "support_unassign_conversation_core_v5",
// "support_claim_conversation_v5" (a conversation someone else holds answers that row) and
// "current_member_id". Guard refusals carry their code in the message and the blocking
// conversation in the details: "AGENT_OFF_SHIFT" (an agent row with "on_shift" false),
// "ALREADY_ASSIGNED", "OLDER_PENDING_CONVERSATION_FIRST" (an older pending, unassigned
// conversation of the workspace blocks a claim). Writes update the conversation row, which
// raises its realtime change. Also the queue ("support_oldest_pending_hot_v1",
// "support_next_pending_hot_v1" and their actor fallbacks: the oldest pending, unassigned
// conversation), "support_mark_done_v5", "kavelin_current_principal_owner_v1" (true for an agent
// row of role "owner"), the overview functions "support_agents_overview_v6" and "_v5" and the view
// "support_agents_directory_v1" over the agents.
void installAssignmentRpcs(StandinServer &server);

// The oldest pending conversation nobody holds in the workspace of `conversation` whose last
// message is older than its own; empty when there is none.
QString olderPendingUnassigned(StandinServer &server, const Json &conversation);
// True when the workspace's oldest-first rule (`support_fifo_mode`) is "strict".
bool strictFifoWorkspace(StandinServer &server, const QString &workspaceId);

} // namespace standin
