/*
 * Compares two chat entries key by key and returns -1, 0 or 1 at the first key that differs.
 * Messages start from an anchor time, cached rows from their creation time; after that both go
 * through queue time, enqueue order, client message id and id. The less-than helpers in the header
 * are built on these results.
 */
#include "local_rows/chat_vm_message_order.h"

namespace kavelin::message {

namespace chat_vm_order {

// Inside the order's own namespace: the merge's file has helpers of the same names.
namespace {

template<typename T>
int compareValues(const T &a, const T &b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

QString trimmedOr(const std::optional<QString> &text) { return text ? text->trimmed() : QString(); }

} // namespace

Instant messageAnchor(const Message &m) {
    // An outbox copy without a queue time falls back to its timestamp like other messages.
    if (m.isOutbox() && m.clientQueuedAt()) return *m.clientQueuedAt();
    return m.timestamp();
}

int compareMessages(const Message &a, const Message &b) {
    if (const int c = compareValues(messageAnchor(a), messageAnchor(b))) return c;
    // Separates equal anchors: an outbox copy queued at 10:00 with timestamp 10:02 comes after a
    // message stamped 10:00.
    if (const int c = compareValues(a.timestamp(), b.timestamp())) return c;
    // An optional key counts only when both sides have it; otherwise the next key decides.
    if (a.clientQueuedAt() && b.clientQueuedAt())
        if (const int c = compareValues(*a.clientQueuedAt(), *b.clientQueuedAt())) return c;
    if (a.clientEnqueueOrder() && b.clientEnqueueOrder())
        if (const int c = compareValues(*a.clientEnqueueOrder(), *b.clientEnqueueOrder())) return c;
    const QString ca = trimmedOr(a.clientMessageId()), cb = trimmedOr(b.clientMessageId());
    // Blank ids count as missing. The result is reduced to its sign because QString::compare may
    // return other magnitudes.
    if (!ca.isEmpty() && !cb.isEmpty())
        if (const int c = ca.compare(cb)) return c < 0 ? -1 : 1;
    const int c = a.id().compare(b.id());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compareLocalRows(const ChatMessageLocal &a, const ChatMessageLocal &b) {
    // A row without a creation time is placed as if it had a default Instant.
    if (const int c = compareValues(a.createdAt.value_or(Instant()), b.createdAt.value_or(Instant()))) return c;
    if (a.clientQueuedAt && b.clientQueuedAt)
        if (const int c = compareValues(*a.clientQueuedAt, *b.clientQueuedAt)) return c;
    if (a.clientEnqueueOrder && b.clientEnqueueOrder)
        if (const int c = compareValues(*a.clientEnqueueOrder, *b.clientEnqueueOrder)) return c;
    const QString ca = trimmedOr(a.clientMessageId), cb = trimmedOr(b.clientMessageId);
    if (!ca.isEmpty() && !cb.isEmpty())
        if (const int c = ca.compare(cb)) return c < 0 ? -1 : 1;
    const int c = a.id.compare(b.id);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

} // namespace chat_vm_order

} // namespace kavelin::message
