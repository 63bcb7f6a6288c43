#pragma once

#include <QString>

namespace standin {

class StandinServer;

// The offer composer's RPCs (default schema), for the Douala business, whose workspace has the
// "ombrevo" tool:
// - `ombrevo_bootstrap_cached_v1` (`p_conversation_id`, `p_settings_revision`,
//   `p_catalog_revision`): {settings_revision, catalog_revision, preferences} with `settings`
//   and `catalog` only when the caller's revision is not current;
// - `ombrevo_preview_cached_v1` (`p_request`, `p_revision`): the offer computed from the
//   workspace's pricing rules ({revision, validated_at}, `preview` only when the revision is not
//   current): copy text, lines, installments, schedule, price basis, settlement preview, delay
//   limits, in the country's currency at its fixed rate; refusals "OMBREVO_ADVANCE_EXCEEDS_TOTAL"
//   (22023, details with the maximum), "OMBREVO_MISSING_TARGET_WEIGHTS" (22023),
//   "OMBREVO_COUNTRY_UNAVAILABLE" and "GALBERN_MISSING_FX_RATE" (P0001);
// - `ombrevo_composer_settings_v1`, `ombrevo_catalog_targets_v1`, `ombrevo_save_preferences_v1`
//   (per user and workspace, the user from the bearer), `ombrevo_create_offer_snapshot_v1` (the
//   request kept as `input_payload`), `ombrevo_list_offer_snapshots_v1` (newest first);
// - owner RPCs, refused with 42501 to a caller who is not owner or admin of the workspace:
//   `ombrevo_settings_v1` (with `text_variants`), `ombrevo_internal_relance_settings_v1`,
//   `ombrevo_save_internal_relance_settings_v1`, `ombrevo_list_price_ladder_v1`,
//   `ombrevo_save_price_ladder_v1`, `ombrevo_save_text_variant_v1`.
// A conversation outside the caller's workspaces is refused with 42501, an id that is no UUID
// with 22P02, a workspace without the tool with P0001 "OMBREVO_TOOL_NOT_CONFIGURED". Calls
// without a conversation act on the caller's first workspace that has the tool.
void installOmbrevoRpcs(StandinServer &server);

namespace ombrevo_rpcs {
// What a test or a run turns on (empty: as seeded):
// "preview_hangs": the preview never answers; "preview_other_country": previews name another
// country; "schema_not_exposed": every offer RPC fails with 406 PGRST106; "wrapper_missing":
// every offer RPC fails with 404 42883; "countries_absent": `galbern_get_countries` is not
// there (404 PGRST202), its view still is.
void setSwitch(StandinServer &server, const QString &name, bool on);
} // namespace ombrevo_rpcs

} // namespace standin
