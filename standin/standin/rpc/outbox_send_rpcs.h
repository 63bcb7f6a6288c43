#pragma once

#include "standin/http_message.h"

#include <QString>
#include <functional>
#include <optional>

namespace standin {

class StandinServer;

struct OutboxSendRpcsOptions {
    // The function ("support_assignment_state_v5", "support_begin_handling_v5") and the
    // conversation id: an answer to give instead (a guard refusal, an answer that never comes),
    // or nothing to serve it.
    std::function<std::optional<Response>(const QString &rpc, const QString &conversationId)> script;
};

// What the chat outbox asks before an agent's send in a support conversation, over the
// "chat.conversations" and "chat.agents" tables, to an active agent of the conversation's
// workspace only: "support_assignment_state_v5" (the row of "support_assignment_state_v5" with
// `is_assigned`) and "support_begin_handling_v5" (counted per conversation in the table
// "support_handling_begun"). A conversation whose `kind` is set and is not "support" is refused
// with "NOT_SUPPORT_CONVERSATION". Install after the assignment functions: the state read is
// served here.
void installOutboxSendRpcs(StandinServer &server, OutboxSendRpcsOptions options = {});

} // namespace standin
