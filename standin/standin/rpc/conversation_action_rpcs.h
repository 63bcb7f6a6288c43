#pragma once

namespace standin {

class StandinServer;

// The completion of a conversation from the inbox's "done": "kavelin_workspace_finish_v1" of the
// default schema, for an active agent of the conversation's workspace only (else `ok` false).
// It archives the row, reads it as read, raises its row change and answers
// {ok: true, contract_version: "kavelin_workspace_finish_v1"}.
void installConversationActionRpcs(StandinServer &server);

} // namespace standin
