#pragma once

#include "queue_delay/relance_records.h"
#include "chat_models/inbox_conversation_local.h"
#include "runtime/json/json.h"

#include <QString>
#include <optional>

namespace kavelin::relance {

// "Queue Delay" or "QDL", in any case, blanks around ignored.
bool isQueueDelayLabelName(const std::optional<QString> &value);

// The label the server confirmed as the Queue Delay label: a copy of its payload whose "id" and
// "label_id" hold the id, "name" the name ("Queue Delay" when none) and "color_hex" and "color"
// the colour ("#F97316" when none). None without an id, or when the name is another label's.
std::optional<Json> confirmedQueueDelayLabel(const std::optional<QString> &labelId, const Json &payload);

// Puts the saved entry's confirmed label on a local conversation row, replacing any other
// Queue Delay label; the row's primary label becomes it unless another label is primary. False
// (row unchanged) for an entry of another conversation, an inactive or removed entry, or no
// confirmed label.
bool applyQueueDelayLabelPatchToConversation(message::InboxConversationLocalFields &row, const QueueDelayEntry &entry);

} // namespace kavelin::relance
