#pragma once

#include "chat_models/inbox_conversation_local.h"
#include "runtime/json/json_document.h"

#include <optional>

namespace kavelin::message {

// The conversation row of a cached row payload (the keys `InboxConversationLocal::toCacheMap`
// writes, and their older aliases), for the inbox kind `source`. None when the map has no
// conversation id as text, or a key read as text, date or list holds another kind of value; a
// missing value takes the row's default. No delivery receipt is attached. Read in place: a
// stored document's map or an ordered one alike.
std::optional<InboxConversationLocal> readCachedInboxConversationLocal(json::View map, const QString &source);

} // namespace kavelin::message
