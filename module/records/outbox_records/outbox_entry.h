#pragma once

#include "outbox_records/outbox_attachment.h"
#include "outbox_records/outbox_message.h"

#include <QList>

namespace kavelin::message {

// A queued message with its attachments: in index order when created, sorted by attachment id
// as text whenever read from or updated in the store.
struct OutboxEntry {
    OutboxMessage message;
    QList<OutboxAttachment> attachments;

    // What a look-up that finds nothing gives: recognised by its empty local id.
    static const OutboxEntry &empty();
    bool isEmpty() const { return message.localId.isEmpty(); }

    // Attachments in the store's order (ids compared as text: "x-10" before "x-2").
    static QList<OutboxAttachment> sortedAttachments(QList<OutboxAttachment> attachments);

    bool operator==(const OutboxEntry &) const = default;
};

// The outbox order: creation time, then enqueue order, then local id as text. Negative, zero
// or positive.
int compareOutboxEntries(const OutboxEntry &a, const OutboxEntry &b);

} // namespace kavelin::message
