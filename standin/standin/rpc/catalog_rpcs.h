#pragma once

#include <QString>

namespace standin {

class StandinServer;

// The sales catalog of schema "chat", over the tables `catalog_products` (one row per product:
// the product's keys as the client reads them, its `workspace_id`, `source`,
// `source_store_id` and `retired`), `catalog_shops` (`id`, `workspace_id`, `source`,
// `source_store_id`, `source_connection_id`, `name`), `catalog_managers` (`workspace_id`, `user_id`) and
// `catalog_settings` (per workspace: `catalog_mode`, `qdl_catalog_mode`, `currency_code`,
// `catalog_authority`, `setup_required`), seeded for the Douala business:
// - `kavelin_catalog_search_v3` and `kavelin_catalog_search_by_shop_v1`: the workspace's
//   products whose name holds the query (case folded), by name then id, after the keyset pair
//   (`p_after_name`, `p_after_id`), `p_limit` (at most 40) a page; the by-shop reply echoes
//   `workspace_id`, `no_send`, `source` and `source_store_id`.
// - `kavelin_catalog_shops_v1`: the shops that own products.
// - `kavelin_shops_list_v1`: the workspace's shops as maps (`id`, `name`, `source_connection_id`,
//   null for a local shop); `kavelin_shop_save_v1` (catalog managers only): `p_shop` without `id`
//   creates a local shop, with one renames it; a name already used in the workspace is refused
//   (23505).
// - `kavelin_catalog_save_in_shop_v1` and `kavelin_catalog_retire_v2`: catalog managers only,
//   the expected revision must be the stored one (a stale one is refused, 40001), each write
//   raises the revision; a currency outside the client's table is refused (22023).
// - `kavelin_waitlist_list_v1`: the workspace's (or one conversation's) waitlist entries by id,
//   20 a page after `p_after_id`, only the running ones unless `p_history`; `kavelin_waitlist_save_v2`
//   creates an entry (one running entry per conversation and product, else 23505) or, with
//   `p_expected_updated_at`, changes the entry of that conversation and product holding that
//   revision (40001 when none does); `kavelin_waitlist_cancel_v1` withdraws an entry of the
//   expected revision. The table `waitlist_entries` holds them.
// - `kavelin_commerce_badges_v1` (schema "campaign"): the proven associations of the conversations
//   asked, from `commerce_associations`, with the coverage "proven_evidence_only".
// Refusals: a caller who is no active agent of the workspace, or a write by one who manages no
// catalog (42501); an id that is no UUID (22P02).
void installCatalogRpcs(StandinServer &server);

namespace catalog_seed {
inline constexpr const char *kYoucanStore = "yc-akwa-01";
inline constexpr const char *kShopifyStore = "shp-bonanjo";
inline constexpr const char *kMainShop = "ws-principale";
inline constexpr const char *kMarketShop = "ws-mboppi";
// The seeded products of the Douala business.
inline constexpr int kProductCount = 104;
// The name that the 40th and 41st products (by name, then id) share.
inline constexpr const char *kBoundaryName = "Pagne wax Vlisco";
QString productId(int index);
// The seeded catalog again, over whatever a test changed.
void reseed(StandinServer &server);
} // namespace catalog_seed

} // namespace standin
