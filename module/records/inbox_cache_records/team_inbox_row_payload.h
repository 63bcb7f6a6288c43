#pragma once

#include "chat_models/inbox_conversation_local.h"
#include "chat_models/inbox_delivery_receipt.h"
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
    // The payload as a value; null when only its text was made.
    Json payload;
    // The payload's JSON text when the write made it (empty otherwise): the search entry embeds
    // the same text instead of dumping the payload again.
    QString text;

    bool standsFor(const InboxConversationLocal &other) const {
        if (receipt != other.inboxDeliveryReceipt()) return false;
        return row.identity() == other.identity() || row.fields() == other.fields();
    }
};

using TeamInboxRowPayloads = std::vector<TeamInboxRowPayload>;

// The JSON text of `head` (an object) with one more member, `name`, last, whose value's
// text is already made: what dumping the object with that member added would give.
inline QString teamInboxJsonTextWithLast(const Json &head, const char *name, const QString &valueText) {
    QByteArray text = json::dump(head);
    text.chop(1);
    if (!head.empty()) text.append(',');
    text.append("\"").append(name).append("\":");
    QString out = QString::fromUtf8(text);
    out.reserve(out.size() + valueText.size() + 1);
    out.append(valueText);
    out.append(QLatin1Char('}'));
    return out;
}

} // namespace kavelin::message
