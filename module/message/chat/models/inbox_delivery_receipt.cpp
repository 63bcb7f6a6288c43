/*
 * Keeps the delivery status of a conversation's last message in a side table, keyed by the
 * identity of the object it belongs to, and converts such receipts from and to projection rows.
 * The table holds its owners weakly, so an entry does not keep its object alive. Reads and writes
 * go through static functions to one table per composition scope, guarded by a mutex.
 */
#include "message/chat/models/inbox_delivery_receipt.h"

#include "message/chat/utils/values/json_values.h"
#include "runtime/composition/composition_scope.h"

#include <QStringList>

#include <map>
#include <mutex>

namespace kavelin::message {

namespace {

// Absent when the key is missing or null; otherwise the value's text, trimmed.
std::optional<QString> presentText(json::View row, std::string_view key) {
    // A blank string still counts as present and comes back as empty text; only a missing or null
    // value gives an absent result.
    const json::View value = json::member(row, key);
    if (value.isNull()) return std::nullopt;
    return json_values::text(value).trimmed();
}

// Keyed by the owner's control block: a weak pointer keeps that block allocated, so a new object
// can never take over an old entry's key, and expired entries are swept as the table grows.
class ReceiptTable {
public:
    std::optional<InboxDeliveryReceipt> read(const InboxDeliveryReceiptProjection::Identity &object) {
        if (!object) return std::nullopt;
        std::lock_guard lock(_mutex);
        // The lookup compares control blocks, so shared pointers that share ownership find the
        // same entry.
        const auto it = _entries.find(object);
        if (it == _entries.end()) return std::nullopt;
        return it->second;
    }

    void write(const InboxDeliveryReceiptProjection::Identity &object, std::optional<InboxDeliveryReceipt> receipt) {
        if (!object) return;
        std::lock_guard lock(_mutex);
        // Writing an absent receipt is how an entry is removed; afterwards a read gives the same
        // answer as for an object never written.
        if (!receipt) {
            _entries.erase(object);
            return;
        }
        _entries.insert_or_assign(std::weak_ptr<const void>(object), std::move(*receipt));
        if (_entries.size() >= _sweepAt) sweep();
    }

    int liveCount() {
        std::lock_guard lock(_mutex);
        // Sweeping first drops the entries whose owners are gone, which would otherwise still be
        // counted.
        sweep();
        return int(_entries.size());
    }

private:
    // The caller must already hold the mutex, which is not recursive; taking it again here would
    // deadlock.
    void sweep() {
        for (auto it = _entries.begin(); it != _entries.end();)
            it = it->first.expired() ? _entries.erase(it) : std::next(it);
        // The next sweep waits until the table has doubled, so its cost is spread over many
        // writes: 50 survivors set the mark at 100, while 10 would give 20 and are raised to 64.
        _sweepAt = std::max<std::size_t>(64, _entries.size() * 2);
    }

    std::mutex _mutex;
    std::map<std::weak_ptr<const void>, InboxDeliveryReceipt, std::owner_less<std::weak_ptr<const void>>> _entries;
    std::size_t _sweepAt = 64;
};

// The composition root's: a later root (a test's own) starts empty.
ReceiptTable &receiptTable() { return compositionScoped<ReceiptTable>(); }

} // namespace

std::optional<InboxDeliveryReceipt> InboxDeliveryReceipt::fromProjection(json::View row) {
    const QString deliveryId = presentText(row, "last_delivery_message_id").value_or(QString());
    const QString lastId = presentText(row, "last_message_id").value_or(QString());
    const auto status = presentText(row, "last_delivery_status");
    // The status is accepted only if it belongs to the conversation's last message. With delivery
    // id "m1" and last id "m2" the row gives no receipt, and missing ids fall out as empty.
    if (deliveryId.isEmpty() || deliveryId != lastId || !status) return std::nullopt;
    // Only the wire texts themselves: an alias such as "accepted" reads, but writes back otherwise.
    const auto read = readDeliveryStatus(*status);
    // Case is ignored, so "Delivered" passes, while "accepted" reads as sent, compares as "sent"
    // and is rejected.
    if (!read || deliveryStatusText(*read).compare(*status, Qt::CaseInsensitive) != 0) return std::nullopt;
    return InboxDeliveryReceipt{deliveryId, *read};
}

Json InboxDeliveryReceipt::toProjection() const {
    // The id is written under both keys because fromProjection requires them to be equal.
    return Json{{"last_message_id", messageId}, {"last_delivery_message_id", messageId}, {"last_delivery_status", deliveryStatusText(status)}};
}

std::optional<InboxDeliveryReceipt> InboxDeliveryReceiptProjection::inboxDeliveryReceipt(const Identity &object) {
    return receiptTable().read(object);
}

void InboxDeliveryReceiptProjection::setInboxDeliveryReceipt(const Identity &object,
                                                             std::optional<InboxDeliveryReceipt> receipt) {
    receiptTable().write(object, std::move(receipt));
}

int InboxDeliveryReceiptProjection::liveEntryCount() {
    return receiptTable().liveCount();
}

// Compares stored receipts, not the objects themselves. Two objects without a receipt count as
// unchanged, and one with a receipt against one without counts as changed.
bool inboxDeliveryReceiptChanged(const InboxDeliveryReceiptProjection::Identity &a,
                                 const InboxDeliveryReceiptProjection::Identity &b) {
    const auto left = InboxDeliveryReceiptProjection::inboxDeliveryReceipt(a);
    const auto right = InboxDeliveryReceiptProjection::inboxDeliveryReceipt(b);
    const auto idOf = [](const std::optional<InboxDeliveryReceipt> &r) {
        return r ? std::optional<QString>(r->messageId) : std::nullopt;
    };
    if (idOf(left) != idOf(right)) return true;
    const auto statusOf = [](const std::optional<InboxDeliveryReceipt> &r) {
        return r ? std::optional<DeliveryStatus>(r->status) : std::nullopt;
    };
    return statusOf(left) != statusOf(right);
}

} // namespace kavelin::message
