#pragma once

#include "runtime/json/json.h"

#include <QString>
#include <optional>

namespace kavelin::message {

class Message;

// Hidden and deleted content must win when two versions of one message meet, and must not leak
// back through the merge of the other fields. Callers ask `mergeRedactedMessage` first and merge
// normally only when it gives nothing.

// The placeholder the pair collapses to: deleted (a deletion never comes back) before hidden;
// nothing when neither version is deleted or hidden, or when a server version reveals the content.
std::optional<Message> mergeRedactedMessage(const Message &current, const Message &incoming);

bool messageContentIsHidden(const QString &type, const Json &metadata);
// The metadata carries a complete reminder reveal.
bool messageContentHasReveal(const Json &metadata);
// The workspace ids that are text, "preview_no_send" and, unless deleted, "confidential_hidden".
Json messageRedactionMetadata(const Json &metadata, bool deleted);

} // namespace kavelin::message
