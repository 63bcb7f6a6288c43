#pragma once

#include "chat_models/inbox_conversation_local.h"
#include "chat_models/support_inbox_conversation.h"

namespace kavelin::message {

// Turns a received support-inbox record into the local conversation row of the inbox caches,
// settling what the list shows: canonical channel, visible name (the record's own resolved name
// as last fallback), phone and country, the one-line preview and a single last time for
// ordering. The record's delivery receipt is attached to the new row too.
namespace SupportInboxConversationLocalMapping {

// `source` is the row's origin; every caller passes "teamSupport".
InboxConversationLocal toInboxConversationLocal(const SupportInboxConversation &conversation, const QString &source);

} // namespace SupportInboxConversationLocalMapping

} // namespace kavelin::message
