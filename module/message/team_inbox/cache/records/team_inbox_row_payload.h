#pragma once

#include "message/chat/models/inbox_conversation_local.h"
#include "message/chat/models/inbox_delivery_receipt.h"
#include "runtime/json/json.h"

#include <optional>
#include <vector>

namespace kavelin::message {

// A row's cached payload as a cache write made it, kept so that the next step of the same batch
// (the search entries) need not serialise the same row again. It stands for the row only while
// the row still holds these very fields and this receipt.
struct TeamInboxRowPayload {
    InboxDeliveryReceiptProjection::Identity identity;
    std::optional<InboxDeliveryReceipt> receipt;
    Json payload;

    bool standsFor(const InboxConversationLocal &row) const {
        return identity && identity == row.identity() && receipt == row.inboxDeliveryReceipt();
    }
};

using TeamInboxRowPayloads = std::vector<TeamInboxRowPayload>;

} // namespace kavelin::message
