#pragma once

#include <QString>

namespace standin {

class StandinServer;

// The invoice-phone checks of schema "chat", over "chat.invoice_phone_issues" (one row per open
// issue, in feed order; seeded on WhatsApp conversations of the Douala workspace: every state,
// call numbers with and without their 01/05/07 prefix, first presentations minutes and hours old,
// an author mapped and one ambiguous, and one issue whose phones already match):
// - `kavelin_brissel_recent_v1` (`p_workspace_id`, `p_after_id`): {"issues", "next_cursor"}, pages
//   of `pageSize` issues after the cursor (the last issue's row id of the previous page);
// - `kavelin_brissel_current_v1` (`p_conversation_id`, `p_workspace_id`): {"conversation_id"
//   echoed, "issue": the conversation's open issue or null};
// - `kavelin_brissel_presented_v1` (`p_conversation_id`, `p_observation`, `p_workspace_id`):
//   {"accepted", "accountability"}: accepted for the current observation, which then
//   keeps its first presentation (the server's time when it had none);
// - `kavelin_qvtr_reconciliation_v2` (`p_conversation_ids`, at most 100, `p_workspace_id`): the
//   rows of the asked conversations only, with their "evidence_source".
// Every issue's accountability carries the server's time. A caller who is no agent of the
// workspace, or too many ids: refused.
void installReconciliationRpcs(StandinServer &server);

namespace reconciliation_rpcs {
inline constexpr int kPageSize = 3;
// Every call refused with 42501, as after the agent lost the workspace.
void setRefused(StandinServer &server, bool refused);
// The current-state read fails with a server error (500).
void setCurrentFailing(StandinServer &server, bool failing);
// Every call held unanswered (the client's time-out ends it).
void setHanging(StandinServer &server, bool hanging);
} // namespace reconciliation_rpcs

} // namespace standin
