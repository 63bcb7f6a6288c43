#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

namespace kavelin::message {

class Message;

// Messages of the business's support AI carry a small versioned identity in their metadata.
// Recognition is strict: exact texts, the schema version as the whole number 1 (not "1" nor
// 1.0) and, for queue-payment messages, a provider-accepted receipt with a UUID attempt id.

bool isSupportAiReply(const Message &message);
bool isSupportAiReply(json::View metadata);
bool isSupportAiQueuePayment(const Message &message);
bool isSupportAiBubble(const Message &message);
bool hasQueuePaymentDispatchEnvelope(json::View value);
// The minimal identity map kept in safe metadata; empty when the value is no Support-AI identity.
Json safeSupportAiIdentityMetadata(json::View value);

} // namespace kavelin::message
