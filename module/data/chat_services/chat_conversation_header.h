#pragma once

#include "runtime/async/task.h"
#include "runtime/json/json.h"
#include "supabase/answer.h"

#include <QString>
#include <optional>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {

// The conversation's header row through "support_conversation_header_v3", or "_v2" where the
// backend has no v3 yet, read in place (the answer's value is the row, an object); nothing when
// there is no row. Other failures reach the caller.
Task<std::optional<supabase::Answer>> fetchChatConversationHeaderRow(supabase::SupabaseClient &client, QString conversationId,
                                                         qint64 timeoutMicros);

// The backend has no such function (PGRST202, 42883, or a text that names the schema cache or
// the v3 function).
bool isMissingHeaderFunction(std::exception_ptr error);

// One RPC of schema "chat" under a time-out.
Task<supabase::Answer> callChatRpc(supabase::SupabaseClient &client, QString name, Json params, qint64 timeoutMicros);

} // namespace kavelin::message
