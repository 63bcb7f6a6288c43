#include "chat_models/inbox_delivery_receipt.h"

#include "chat_values/json_values.h"
#include "runtime/composition/composition_scope.h"

#include <QStringList>

#include <unordered_map>
#include <mutex>

namespace kavelin::message {

namespace {

// Absent when the value is missing or null; otherwise its text, trimmed.
std::optional<QString> presentText(json::View value) {
    if (value.isNull()) return std::nullopt;
    return json_values::text(value).trimmed();
}

// Keyed by the object's address, each entry holding a weak pointer to its owner: the pointer
// tells a live owner from a later object at the same address (which finds no receipt and takes
// the entry over), and expired entries are swept as the table grows. A hashed table: every
// record made from a page writes here, one probe each.
class ReceiptTable {
public:
    std::optional<InboxDeliveryReceipt> read(const InboxDeliveryReceiptProjection::Identity &object) {
        if (!object) return std::nullopt;
        std::lock_guard lock(_mutex);
        const auto it = _entries.find(object.get());
        if (it == _entries.end() || !isOwnedBy(it->second, object)) return std::nullopt;
        return it->second.receipt;
    }

    void write(const InboxDeliveryReceiptProjection::Identity &object, std::optional<InboxDeliveryReceipt> receipt) {
        if (!object) return;
        std::lock_guard lock(_mutex);
        if (!receipt) {
            const auto it = _entries.find(object.get());
            if (it != _entries.end() && isOwnedBy(it->second, object)) _entries.erase(it);
            return;
        }
        _entries.insert_or_assign(object.get(), Entry{std::weak_ptr<const void>(object), std::move(*receipt)});
        if (_entries.size() >= _sweepAt) sweep();
    }

    int liveCount() {
        std::lock_guard lock(_mutex);
        sweep();
        return int(_entries.size());
    }

private:
    struct Entry {
        std::weak_ptr<const void> owner;
        InboxDeliveryReceipt receipt;
    };
    static bool isOwnedBy(const Entry &entry, const InboxDeliveryReceiptProjection::Identity &object) {
        return !entry.owner.expired() && !entry.owner.owner_before(object) && !object.owner_before(entry.owner);
    }
    void sweep() {
        for (auto it = _entries.begin(); it != _entries.end();)
            it = it->second.owner.expired() ? _entries.erase(it) : std::next(it);
        _sweepAt = std::max<std::size_t>(64, _entries.size() * 2);
    }

    std::mutex _mutex;
    std::unordered_map<const void *, Entry> _entries;
    std::size_t _sweepAt = 64;
};

// The composition root's: a later root (a test's own) starts empty.
ReceiptTable &receiptTable() { return compositionScoped<ReceiptTable>(); }

} // namespace

std::optional<InboxDeliveryReceipt> InboxDeliveryReceipt::fromProjection(json::View row) {
    return fromColumns(json::member(row, "last_delivery_message_id"), json::member(row, "last_message_id"),
                       json::member(row, "last_delivery_status"));
}

std::optional<InboxDeliveryReceipt> InboxDeliveryReceipt::fromColumns(json::View lastDeliveryMessageId,
                                                                      json::View lastMessageId,
                                                                      json::View lastDeliveryStatus) {
    // Most rows carry no receipt: nothing is made for them.
    if (lastDeliveryMessageId.isNull() || lastDeliveryStatus.isNull()) return std::nullopt;
    const QString deliveryId = presentText(lastDeliveryMessageId).value_or(QString());
    const QString lastId = presentText(lastMessageId).value_or(QString());
    const auto status = presentText(lastDeliveryStatus);
    if (deliveryId.isEmpty() || deliveryId != lastId || !status) return std::nullopt;
    // Only the wire texts themselves: an alias such as "accepted" reads, but writes back otherwise.
    const auto read = readDeliveryStatus(*status);
    if (!read || deliveryStatusText(*read).compare(*status, Qt::CaseInsensitive) != 0) return std::nullopt;
    return InboxDeliveryReceipt{deliveryId, *read};
}

Json InboxDeliveryReceipt::toProjection() const {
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
