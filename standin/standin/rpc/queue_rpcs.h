#pragma once

#include <QString>

namespace standin {

class StandinServer;

// The follow-up queue (Queue Delay) of the seeded workspaces, scoped to the caller's workspaces:
// - schema "relance": `kavelin_workspace_qdl_action_v1` and `kavelin_workspace_manual_qdl_action_v1`
//   (`p_workspace_id`, `p_operation`, `p_payload`): "queue_delay_upsert_from_conversation_v1"
//   keeps one active entry per conversation in "relance.queue_delay_entries", answers it with its
//   Queue Delay label (the workspace's label of that name, made on first use under `queueLabelId`,
//   as the label catalogue names it from the start) and puts that label
//   on the conversation (row changes raised, as the database's trigger would);
//   "queue_delay_get_v1", "queue_delay_update_v1" (a status "removed" sets the removal time),
//   "queue_delay_create_manual_v1", "workspace_qdl_products_v1" / "…_for_workspace_v1" (the
//   pricing catalogue, "relance.pricing_products") and "workspace_qdl_price_snapshot_v1" /
//   "…_for_workspace_v1"; `kavelin_confidential_qdl_offer_candidates_v2` ({"candidates": rows of
//   "relance.qdl_offer_candidates"}). A caller who is no agent of the workspace: 42501.
// - the same operations without routing in schema "chat" (the wrappers the client falls back on
//   when "relance" is not exposed), the workspace taken from the conversation.
// - schema "chat": `kavelin_products_search_v1` (`p_workspace_id`, `p_query`, `p_after_name`,
//   `p_after_id`, `p_limit`) over "chat.workspace_products", by name then id, with
//   "catalog_mode" from "chat.workspace_catalog_settings" (default "workspace").
// - the Queue Form: `kavelin_queue_form_pending_v1` (`p_workspace_id`): {"entries": the workspace's
//   pending rows of "chat.queue_form_entries", newest first}, seeded with three WhatsApp
//   conversations of each workspace.
// - Queue Payment: `kavelin_queue_payment_selected_v1` (`p_conversation_id`): the conversation takes
//   its workspace's "Queue Payment" label (made on first use, row changes raised); answers
//   {"ok", "conversation_id", "legacy_payment_label_id", "legacy_labels": the workspace's labels}.
void installQueueRpcs(StandinServer &server);

namespace queue_rpcs {
// Off: every "relance" call is refused as PostgREST refuses a schema it does not serve (406,
// PGRST106), as on a backend whose follow-up schema is not exposed.
void setRelanceExposed(StandinServer &server, bool exposed);
// The name of the workspace's Queue Delay label.
const char *queueDelayLabelName();
// The id of the workspace's label of that name ("Queue Delay", "Queue Payment"), the one its
// follow-up functions put on a conversation and the label catalogue names, made yet or not.
QString queueLabelId(const QString &workspaceId, const QString &name);
} // namespace queue_rpcs

} // namespace standin
