#pragma once

#include "chat_models/inbox_conversation_local.h"
#include "chat_models/support_inbox_conversation.h"

namespace kavelin::message {

// One support conversation as the guard and the chat page open it: its local row.
struct SupportConversationSummary {
    InboxConversationLocal local;

    static SupportConversationSummary fromSupportConversation(const SupportInboxConversation &row);
};

} // namespace kavelin::message
