#pragma once

#include "chat_models/message.h"

namespace kavelin::message::confirmed_message_deletions {

// A message may be deleted only once the backend holds it: it has an id, is not deleted yet,
// and an outbox copy has status exactly "sent".
bool canDeleteForMe(const Message &message);
// WhatsApp cannot take a message back from the customer's phone, so there only "for me".
bool canDeleteForEveryone(const Message &message);

} // namespace kavelin::message::confirmed_message_deletions
