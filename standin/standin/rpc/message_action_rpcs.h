#pragma once

#include "standin/http_message.h"

#include <optional>

namespace standin {

class StandinServer;

// The message actions of the open conversation, per user, from the server's "chat" messages:
// in schema "chat" `kavelin_message_marks_list_v1`, `kavelin_message_pin_toggle_v1`,
// `kavelin_message_star_toggle_v1` and `kavelin_message_reaction_set_v1`; in the public schema
// `kavelin_message_hidden_ids_v1` and `kavelin_message_delete_for_me_v1`. The caller must be an
// active agent of the workspace, and the message one of that conversation (else {ok:false}).
// Marks, hides and reactions live in the "chat" tables message_marks, message_hidden and
// message_reactions. Some seeded conversations of the local agent have marks and a hidden message.
// The private realtime channels "typing:<conversation id>" (the agents' typing broadcasts) admit
// only the active agents of the conversation's workspace.
void installMessageActionRpcs(StandinServer &server);

// The `wa-send` operations "reaction" and "typing" (the caller an agent of the conversation's
// workspace, the source message one of it); nothing for any other body, which is a send.
std::optional<Response> answerWhatsappSignal(StandinServer &server, const Request &request, const Json &body);

} // namespace standin
