#pragma once

#include "local_rows/chat_message_local.h"
#include "chat_models/message.h"

namespace kavelin::message {

// The order of the chat: the anchor (an outbox copy's queue time, else the timestamp), then the
// timestamp, the queue time, the enqueue order, the client message id and the id.
namespace chat_vm_order {
int compareMessages(const Message &a, const Message &b);
int compareLocalRows(const ChatMessageLocal &a, const ChatMessageLocal &b);
Instant messageAnchor(const Message &m);
inline bool messageLess(const Message &a, const Message &b) { return compareMessages(a, b) < 0; }
inline bool localRowLess(const ChatMessageLocal &a, const ChatMessageLocal &b) { return compareLocalRows(a, b) < 0; }
} // namespace chat_vm_order

} // namespace kavelin::message
