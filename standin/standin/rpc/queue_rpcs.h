#pragma once

#include <QString>

namespace standin {

class StandinServer;

// The follow-up queue (Queue Delay) of the seeded workspaces, scoped to the caller's workspaces:
// - schema "relance": `kavelin_workspace_qdl_action_v1` and `kavelin_workspace_manual_qdl_action_v1`
//   (`p_workspace_id`, `p_operation`, `p_payload`) run the named operation in that workspace;
//   the same operations by their own names in "relance" and as "chat" wrappers (the workspace
//   named, else the conversation's, else the caller's first): "queue_delay_upsert_from_conversation_v1"
//   (one live entry per conversation in "relance.queue_delay_entries", its Galbern snapshot, the
//   workspace's Queue Delay label made on first use under `queueLabelId` and put on the
//   conversation, row changes raised), "queue_delay_get_v1", "queue_delay_update_v1",
//   "queue_delay_create_manual_v1" (one entry per `p_metadata.client_request_id`), the products
//   ("relance.pricing_products"), the Galbern snapshots ("relance.galbern_prices"; the plain
//   "queue_delay_galbern_snapshot_v1" too, also as the direct POST under either profile), the
//   customer's recent texts (inbound "chat.messages"), the offers found in a conversation
//   ("relance.qdl_offer_candidates"), the sales catalog ("relance.sales_stores",
//   "relance.sales_products") and its order ("relance.sales_orders", with `canonical_order_id`
//   and the "qdelay:" reference, one per request id). Refused with the backend's code words
//   where their cause is there ("CONVERSATION_NOT_FOUND", "PHONE_REQUIRED", "COUNTRY_REQUIRED",
//   "GALBERN_PRICE_NOT_FOUND", "RELANCE_QDL_WORKSPACE_MISMATCH"), 22P02 for a request id that is no
//   UUID, 42501 for a caller who is no agent of the workspace.
//   `kavelin_confidential_qdl_offer_candidates_v2` ({"candidates": rows}) in both schemas.
// - public `galbern_get_countries` and the view "galbern_api.vw_countries_active" (every column
//   the pricing product's country rows carry); the RPC answers 404 PGRST202, as a backend
//   without it, while the server's property `kGalbernCountriesAbsentProperty` is true.
// - schema "chat": `kavelin_products_search_v1` (`p_workspace_id`, `p_query`, `p_after_name`,
//   `p_after_id`, `p_limit`) over "chat.workspace_products", by name then id, with
//   "catalog_mode" from "chat.workspace_catalog_settings" (default "workspace").
// - the Queue Form: `kavelin_queue_form_v1` (`p_workspace_id` or null for every workspace of the
//   caller, `p_country` a dial code or null, `p_offset`, `p_limit` at most 100, `p_sort`
//   "date_asc" or "date_desc"): {"workspace_id" echoed, "total", "checked_at", "rows"} over
//   "chat.queue_form_entries" (a form of each of the first 140 conversations of each workspace,
//   with varied dial codes and checks); a form is pending while it carries the Form label and
//   its identity or PDF is still to check; each row with its conversation's author (the
//   assigned agent), labels and colours, and last customer message. 42501 for a non-agent.
// - Queue Payment: `kavelin_queue_payment_selected_v1` (`p_conversation_id`, `p_integrated`,
//   `p_workspace_id`): the conversation takes its workspace's "Queue Payment" label (made on first
//   use, row changes raised); answers {"ok", "conversation_id", "workspace_id",
//   "legacy_payment_label_id", "workspace_payment_label_id", "legacy_labels", "workspace_labels":
//   the workspace's labels}. 42501 for a caller who is no agent of the conversation's workspace,
//   or for a named workspace other than the conversation's.
void installQueueRpcs(StandinServer &server);

inline constexpr const char *kGalbernCountriesAbsentProperty = "kavelin.galbernCountriesAbsent";

namespace queue_rpcs {
// Off: every "relance" call is refused as PostgREST refuses a schema it does not serve (406,
// PGRST106), as on a backend whose follow-up schema is not exposed.
void setRelanceExposed(StandinServer &server, bool exposed);
// On: the plain Galbern snapshot in schema "relance" never answers (its wrapper still does).
void setSnapshotHangs(StandinServer &server, bool hangs);
// "other_workspace" or "no_label": a conversation's save answers its entry as of another
// workspace, or without its label; empty: as saved.
void setSaveAnswer(StandinServer &server, const QString &answer);
// The conversation's form loses its Form label: it leaves the Queue Form.
void dropFormLabel(StandinServer &server, const QString &conversationId);
// A hostile Queue Payment answer: "not_object", "other_conversation", "other_workspace",
// "labels_missing", "label_not_object" (a text among the labels) or "lower_case" (the label named
// "queue payment"); empty: as labelled.
void setPaymentAnswer(StandinServer &server, const QString &answer);
// The name of the workspace's Queue Delay label.
const char *queueDelayLabelName();
// The id of the workspace's label of that name ("Queue Delay", "Queue Payment"), the one its
// follow-up functions put on a conversation and the label catalogue names, made yet or not.
QString queueLabelId(const QString &workspaceId, const QString &name);
} // namespace queue_rpcs

} // namespace standin
