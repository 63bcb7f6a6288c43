#pragma once

#include "queue_delay/relance_records.h"
#include "chat_models/inbox_conversation_local.h"

#include <optional>

namespace kavelin::relance {

// What a local conversation row knows of the customer: the phone normalised, its digits (the
// row's own, else the phone without its "+"), the first name found among the row's names (the
// phone when none), the row's country code (else the phone's, else "CM") and country name.
QueueDelayConversationSeed queueDelaySeedFromConversation(const message::InboxConversationLocalFields &row);

// The launcher's merge: `preferred` (the opener's seed) wins field by field where it is not
// blank, `base` (the row's seed) fills the rest; the country name is resolved against the
// merged code. With one side absent, the other as it is.
std::optional<QueueDelayConversationSeed> mergeQueueDelayLauncherSeeds(const std::optional<QueueDelayConversationSeed> &base,
                                                                       const std::optional<QueueDelayConversationSeed> &preferred);

} // namespace kavelin::relance
