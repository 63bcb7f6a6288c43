#pragma once

namespace standin {

class StandinServer;

// The label tables and functions of schema "chat", over the seeded `labels` rows:
// - the conversation label catalog: `label_groups` and the catalog columns of `labels`
//   (`channel`, `group_id`, `sort_order`, `color_hex`, `help_text`), with catalogs for visitors,
//   members and messenger, an empty group and a label of a missing group; `conversation_labels`
//   from the seeded conversations; the view `support_perf_current_label_state_v1`;
//   `set_conversation_labels_v1` (replaces a conversation's set in the caller's workspaces, each
//   row change raised). Reads of these tables answer the caller's workspaces only and at most
//   1,000 rows, as the hosted REST layer does.
// - the workspace labels: `norvane_integrated_kavelin_workspace_id_v1`,
//   `kavelin_workspace_labels_list_v1`, `kavelin_workspace_label_upsert_v1` and
//   `kavelin_workspace_label_delete_v1`, to an agent of the workspace only (else `{ok:false}`);
//   each write moves `kavelin_workspace_invalidation.catalog_revision`.
void installLabelRpcs(StandinServer &server);

} // namespace standin
