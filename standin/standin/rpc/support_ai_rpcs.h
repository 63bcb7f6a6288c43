#pragma once

#include <QString>

namespace standin {

class StandinServer;

// The support AI of the chat page's tray:
// - edge function "norvane-support-ai" (`conversationId`, `mode` "suggest"): the conversation's
//   row of table "support_ai_suggestions" as {suggestions, disabled false, disabledReason null,
//   norvaneMemberId}; a row of "support_ai_scripted_answers" ({conversation_id, status, body,
//   optional delay_micros on the stand-in's clock}) is answered as it is. A caller who is no active agent of the conversation's workspace gets
//   403 {"error": "forbidden"}, a malformed id 400 {"error": …, "code": "22P02"}, another mode
//   400. Switches (server properties): `kDisabledReason` (a text: the answer says disabled with
//   that reason, its suggestions kept), `kFailure` ("error": 200 with an error text; "status":
//   500 and no body; "detail": 502 with an error and a detail), `kHeld` (no answer at all).
// - "support_ai.add_feedback_v1" (`p_conversation_id`, `p_message_id`, `p_job_id`, `p_rating`,
//   `p_comment`): a row of "support_ai.feedback".
// - "support_ai.record_operator_action_v1" (`p_conversation_id`, `p_action_key`, `p_confirmed`,
//   `p_decision_note`, `p_metadata`): a row of "support_ai.operator_actions";
//   "add_to_relance_list" and "remove_from_relance_list" set `in_relance_list` of the
//   conversation's robot status (table "country_yes_statuses", made idle when absent).
// Both refuse a malformed id (22P02), an unknown conversation (P0001 CONVERSATION_NOT_FOUND), a
// conversation outside the caller's workspaces (42501) and other parameters (PGRST202).
// The owner's functions (default schema), answered to a caller with an agent row of role "owner"
// only (the principal-owner rule; anyone else gets 42501 naming the function), each with the
// controls object: "owner_global_controls_v1" (no parameter), "owner_set_global_controls_v1"
// (the seven parameters; the worker URL empty or https, the mode one of disabled, stub, openai,
// else 22023; `p_cancel_pending_country_yes` cancels the pending jobs of "country_yes_jobs" and
// answers their number as `pending_country_yes_cancelled`), "owner_save_whatsapp_inbound_router_v1"
// (`p_profiles`, `p_rules`) and "owner_save_whatsapp_inbound_rules_v1" (`p_rules`), which replace
// the tables "whatsapp_inbound_response_profiles" and "whatsapp_inbound_rules" (an id that is no
// uuid: 22P02). The model's
// settings row is "owner_global_controls". Switches: `kOmitCatalog` (the answer carries no
// "whatsapp_quick_reply_catalog"), `kRouterMissing` / `kLegacyMissing` (PGRST202 for that save),
// `kSaveRefused` (both saves refused with 42501 naming the function).
// Seeds the suggestions of every seeded conversation, and the owner's controls, jobs, profiles
// and rules, for each table not there yet.
void installSupportAiRpcs(StandinServer &server);

namespace support_ai_seed {
// A robot that answered the first WhatsApp conversation of the seeded business, its contact in
// the relance list: what the tray's banner and chips show in a development run.
void seedRobotStatus(StandinServer &server);
} // namespace support_ai_seed

namespace support_ai_switches {
inline constexpr const char *kDisabledReason = "kavelin.supportAi.disabledReason";
inline constexpr const char *kFailure = "kavelin.supportAi.failure";
inline constexpr const char *kHeld = "kavelin.supportAi.held";
inline constexpr const char *kOmitCatalog = "kavelin.supportAi.omitCatalog";
inline constexpr const char *kRouterMissing = "kavelin.supportAi.routerMissing";
inline constexpr const char *kLegacyMissing = "kavelin.supportAi.legacyMissing";
inline constexpr const char *kSaveRefused = "kavelin.supportAi.saveRefused";
} // namespace support_ai_switches

} // namespace standin
