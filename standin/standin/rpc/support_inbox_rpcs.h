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
// - the table "members" (default schema) with "avatar_url".
void installSupportInboxRpcs(StandinServer &server);

// The answer of one window function to a request, as installed: tests that script slow or
// failing pages hand the other requests on to it.
Response supportInboxWindowAnswer(StandinServer &server, const Request &request, const QString &rpc);

// The support-inbox row of one stored conversation (the window functions' shape).
Json supportInboxRowOf(const Json &conversation, const QString &callerAgentId);

} // namespace standin
