#pragma once

#include "runtime/json/json.h"

#include <QString>

namespace standin {

class StandinServer;

// The country tools of the seeded businesses (default schema unless named):
// - "kavelin_commerce_context_v1" (`p_conversation_id`, `p_workspace_id` or null): the tools the
//   conversation's workspace has among its active quick actions ("country_sequence",
//   "payment_options", "ombrevo", "web", "support_contact") and in table "commerce_tools" (the
//   seeded business's "support_contact"), the country detected from the contact's number and the countries of table
//   "commerce_countries"; refused (42501) for a caller who is no active agent of that workspace,
//   and for a `p_workspace_id` naming another workspace.
// - "kavelin_commerce_payload_v1" (`p_conversation_id`, `p_action`, `p_country_iso2` upper-case):
//   the product name, the country's promo texts and, for "country_sequence", the manifest of table
//   "commerce_sequence_manifests", whose assets lie in the public bucket "Formation QVTR" (a short
//   video, an Ogg Opus note and proof pictures, made at seed time).
// - "country_yes_conversation_status_v1" (`p_conversation_id`): the row of table
//   "country_yes_statuses", else an idle robot.
// - "chat.kavelin_register_country_sequence_v1" (`p_conversation_id`, `p_text`): a row in
//   "chat.country_sequence_registrations".
// - "country_yes_request_manual_sequence_v1" (`p_conversation_id`, `p_country_iso2`, `p_dry_run`):
//   refused with the backend's P0001 and 42501 messages (a caller who is no agent: FORBIDDEN; a
//   blocked conversation: CONVERSATION_BLOCKED; an unknown country: COUNTRY_UNSUPPORTED; a robot
//   already busy: PENDING or PROCESSING); a row of "country_yes_manual_replies" for the
//   conversation is answered as it is (a test's scripted admission or refusal); otherwise
//   {"handled": false, "accepted": false}: the client sends the sequence itself.
// - "owner_support_ai_queue_payment_read_v1" (no parameters) and "_save_v1" (`p_expected_version`,
//   `p_enabled`, `p_daily_hour`, `p_max_followups`, `p_minimum_gap_hours`): the reminder settings
//   of the workspace the caller owns (table "support_ai_queue_payment_settings", made on first
//   read), with their plans and templates; a caller who owns none is refused (42501), a save with
//   another version than the stored one too (P0001 STALE_VERSION); a save bumps the version and
//   answers the stored settings.
void installCommerceRpcs(StandinServer &server);

namespace commerce_seed {
inline constexpr const char *kBucket = "Formation QVTR";
inline constexpr const char *kManifestVersion = "qvtr-2026-12";
// The seeded sequence's proofs per country.
inline constexpr int kProofCount = 3;
// The promo texts of a seeded country, for tests.
Json promo(const QString &iso2);
// The seeded countries (CM, CI, SN, GA) and their sequence manifests for one more workspace.
void seedWorkspace(StandinServer &server, const QString &workspaceId);
} // namespace commerce_seed

} // namespace standin
