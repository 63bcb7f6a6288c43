#pragma once

#include "message/chat/models/inbox_conversation_local.h"
#include "message/chat/models/inbox_delivery_receipt.h"
#include "runtime/json/json.h"

#include <optional>
#include <vector>

namespace kavelin::message {

// A row's cached payload as a cache write made it, kept so that the next step of the same batch
// (the search entries) need not serialise the same row again. It stands for any row holding the
// same fields and receipt as the row it was made of: the payload is a function of those alone.
struct TeamInboxRowPayload {
    InboxConversationLocal row;
    std::optional<InboxDeliveryReceipt> receipt;
    Json payload;

    bool standsFor(const InboxConversationLocal &other) const {
        if (receipt != other.inboxDeliveryReceipt()) return false;
        return row.identity() == other.identity() || row.fields() == other.fields();
    }
};

using TeamInboxRowPayloads = std::vector<TeamInboxRowPayload>;

} // namespace kavelin::message
