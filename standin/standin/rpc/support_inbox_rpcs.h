#pragma once

#include "standin/http_message.h"

#include "runtime/json/json.h"

#include <QString>

namespace standin {

class StandinServer;

// The support inbox of schema "chat", answered from the seeded conversations as the hosted
// row security would (only the workspaces where the caller is an active agent; anyone else
// gets a PostgREST refusal):
// - "support_inbox_settings_v1": the tuning row (table "support_inbox_settings" when a test
//   sets one, else the defaults with the workspace's time zone);
// - the four window functions ("support_inbox_window_keyset_v3",
//   "support_inbox_history_window_keyset_v1", "support_archive_window_keyset_v1",
//   "support_blacklist_window_v1"), keyset-ordered by the status's cursor time (last activity,
//   archive time or blacklist time, in microseconds) then id, filtered by scope, range,
//   status, assignment and labels; a parameter they do not take is refused as PGRST202;
// - "support_sender_identity_by_conversation_ids_v1": the business number of each WhatsApp
//   conversation (no row for one whose sender is unknown);
// - "support_external_contact_profile_lookup_v1": the profiles of the contacts, by external
//   contact id or phone (workspace members and unknown contacts);
// - the counts functions (see `installSupportCountsRpcs`), as counter rows;
// - "support_inbox_updated_since_v2" and "support_inbox_history_updated_since_v1": the
//   conversations of the scope whose row changed after `p_updated_after`, oldest change first,
//   at most `p_limit`, each with `matches_query` (the window function's filter) and its row as
//   `payload`;
// - the table "members" (default schema) with "avatar_url".
void installSupportInboxRpcs(StandinServer &server);

// The shapes the counts functions may answer in: one counter row, a plain map under other
// spellings, bucket rows (no total), or a row without any counter.
enum class SupportCountsShape { counterRow, plainMap, bucketRows, emptyRow };

// "support_inbox_counts_v1" and "support_inbox_history_counts_v1" (`p_scope`, `p_from`, `p_to`,
// `p_assignment`, `p_label_ids`, `p_status`, `p_unread_only`): the total, the count per channel,
// assigned to the caller and unassigned, over the conversations the window function of the
// same mode would page (by last activity), in `shape`. Installed again, they answer in another.
void installSupportCountsRpcs(StandinServer &server, SupportCountsShape shape);

// The answer of one window function to a request, as installed: tests that script slow or
// failing pages hand the other requests on to it.
Response supportInboxWindowAnswer(StandinServer &server, const Request &request, const QString &rpc);
// The same for the two updated-since functions.
Response supportInboxUpdatedSinceAnswer(StandinServer &server, const Request &request, const QString &rpc);

// The support-inbox row of one stored conversation (the window functions' shape).
Json supportInboxRowOf(const Json &conversation, const QString &callerAgentId);

} // namespace standin
