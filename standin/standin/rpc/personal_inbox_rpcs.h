#pragma once

#include "standin/http_message.h"

namespace standin {

class StandinServer;

// The signed-in agent's own conversations (channel "members"), schema "chat", from the table
// "member_conversations" (one row per conversation, its members' user ids in `member_user_ids`;
// seeded between the agents of each seeded workspace when the table does not exist):
// - "personal_inbox_window_keyset_v1" (`p_channel`, `p_limit`, optional `p_cursor_last_time` and
//   `p_cursor_conv_id`): the caller's rows by last message time then id, both descending,
//   strictly after the cursor, at most the limit (1 to 1,024);
// - the view "my_personal_conversations_v2": the same rows, read with the REST filters, order
//   and limit.
// A caller who is not signed in gets no row.
void installPersonalInboxRpcs(StandinServer &server);

// The keyset function's own answer to `request`, for a test that scripts around it.
Response personalInboxKeysetAnswer(StandinServer &server, const Request &request);

// Answers the keyset function as one this database lacks (42883), so that the view is read.
void makePersonalInboxRpcAbsent(StandinServer &server);

} // namespace standin
