/*
 * Supplies the shared empty entry and the ordering rules for attachments and queued messages.
 */
#include "outbox_records/outbox_entry.h"

#include <algorithm>

namespace kavelin::message {

const OutboxEntry &OutboxEntry::empty() {
    static const OutboxEntry entry;
    return entry;
}

QList<OutboxAttachment> OutboxEntry::sortedAttachments(QList<OutboxAttachment> attachments) {
    std::stable_sort(attachments.begin(), attachments.end(),
                     [](const OutboxAttachment &a, const OutboxAttachment &b) { return a.id < b.id; });
    return attachments;
}

int compareOutboxEntries(const OutboxEntry &a, const OutboxEntry &b) {
    // Only a tie reaches the next key, so the result is 0 only when creation time, enqueue order
    // and local id are all equal.
    if (a.message.createdAtMs != b.message.createdAtMs) return a.message.createdAtMs < b.message.createdAtMs ? -1 : 1;
    if (a.message.enqueueOrder != b.message.enqueueOrder) return a.message.enqueueOrder < b.message.enqueueOrder ? -1 : 1;
    return a.message.localId.compare(b.message.localId);
}

} // namespace kavelin::message
