#include "outbox/outbox_repository.h"

#include "outbox/outbox_draft_fingerprint.h"
#include "runtime/diagnostics/debug_log.h"

#include <QSet>
#include <algorithm>
#include <set>

namespace kavelin::message {

namespace {

const QString kSupport = QStringLiteral("support");

// The visitor's session token lives in memory only: a stored copy would outlive the session.
Json storedMap(const OutboxMessage &message) {
    Json map = message.toMap();
    map["visitor_session_token"] = nullptr;
    return map;
}

bool isHeld(OutboxMessageStatus status) { return preventsProviderRetry(status); }

} // namespace

void OutboxRepository::init(std::shared_ptr<BoxStore> store) {
    if (!store) throw OutboxStoreError("OUTBOX_STORE_UNAVAILABLE");
    auto messages = store->open(QString::fromLatin1(messagesBox));
    auto attachments = messages ? store->open(QString::fromLatin1(attachmentsBox)) : nullptr;
    if (!messages || !attachments) throw OutboxStoreError("OUTBOX_STORE_UNAVAILABLE");
    _store = std::move(store);
    _messages = std::move(messages);
    _attachments = std::move(attachments);
}

void OutboxRepository::put(std::vector<BoxWrite> writes) {
    if (!_store) throw OutboxStoreError("OUTBOX_STORE_UNAVAILABLE");
    if (!_store->writeAll(QList<BoxWrite>(writes.begin(), writes.end())))
        throw OutboxStoreError("OUTBOX_STORE_WRITE_FAILED");
}

int OutboxRepository::rehydrateCache() {
    if (!isOpen()) throw OutboxStoreError("OUTBOX_STORE_UNAVAILABLE");
    _cache.clear();
    _keys.clear();
    _positionById.clear();
    _byFingerprint.clear();
    _bySupportFingerprint.clear();

    std::vector<BoxWrite> setAside;
    const auto putAside = [&](const char *box, const QString &key, const Json &value) {
        debuglog::write(QStringLiteral("[Outbox]"), QStringLiteral("unreadable record set aside"),
                        {{QStringLiteral("box"), QString::fromLatin1(box)}, {QStringLiteral("key"), key}});
        setAside.push_back({QString::fromLatin1(setAsideBox), QString::fromLatin1(box) + QLatin1Char('/') + key, value});
        setAside.push_back({QString::fromLatin1(box), key, std::nullopt});
    };

    QList<OutboxMessage> messages;
    QSet<QString> ids;
    for (const auto &[key, value] : _messages->entries()) {
        auto message = value.is_object() ? OutboxMessage::fromMap(value) : std::nullopt;
        // A record is found again under its own id only; another key would make two of one entry.
        if (message && message->localId == key && !ids.contains(key)) {
            ids.insert(key);
            messages.append(std::move(*message));
        } else {
            putAside(messagesBox, key, value);
        }
    }
    // One read of the attachments box, grouped by message: the same lists as one read per message.
    QHash<QString, QList<OutboxAttachment>> attachmentsByMessage;
    for (const auto &[key, value] : _attachments->entries()) {
        if (auto attachment = value.is_object() ? OutboxAttachment::fromMap(value) : std::nullopt)
            attachmentsByMessage[attachment->messageLocalId].append(std::move(*attachment));
        else
            putAside(attachmentsBox, key, value);
    }

    std::sort(messages.begin(), messages.end(), [](const OutboxMessage &a, const OutboxMessage &b) {
        return compareOutboxEntries(OutboxEntry{a, {}}, OutboxEntry{b, {}}) < 0;
    });
    std::vector<BoxWrite> renumbered;
    std::set<qint64> seen;
    _cache.reserve(messages.size());
    for (OutboxMessage &message : messages) {
        if (message.enqueueOrder < 1 || seen.count(message.enqueueOrder)) {
            message = message.copyWith([&](OutboxMessage &m) {
                m.enqueueOrder = ++_order;
                m.lastError = message.lastError; // renumbering is no change of the send
                m.lastErrorLabel = message.lastErrorLabel;
            });
            renumbered.push_back({QString::fromLatin1(messagesBox), message.localId, storedMap(message)});
        } else {
            _order = std::max(_order, message.enqueueOrder);
        }
        seen.insert(message.enqueueOrder);
        appendEntry(OutboxEntry{message, OutboxEntry::sortedAttachments(attachmentsByMessage.take(message.localId))});
    }
    // Both batches are repairs: a failure leaves the boxes as they were and is tried again next start.
    if (!renumbered.empty()) put(std::move(renumbered));
    const int setAsideCount = int(setAside.size() / 2);
    if (!setAside.empty()) put(std::move(setAside));
    return setAsideCount;
}

OutboxMessage OutboxRepository::preserveProviderHold(const OutboxMessage &incoming) const {
    const OutboxEntry &cached = findByLocalId(incoming.localId);
    if (cached.isEmpty()) return incoming;
    const OutboxMessage &current = cached.message;
    const auto in = incoming.status;
    if (current.status == OutboxMessageStatus::providerRejected && in == OutboxMessageStatus::awaitingReceipt)
        return current;
    if (isHeld(current.status) && !isHeld(in) && in != OutboxMessageStatus::sent) return current;
    if (current.status == OutboxMessageStatus::sent && isHeld(in)) return current;
    return incoming;
}

void OutboxRepository::saveMessage(const OutboxMessage &message) {
    const OutboxMessage kept = preserveProviderHold(message);
    put({{QString::fromLatin1(messagesBox), kept.localId, storedMap(kept)}});
}

void OutboxRepository::saveAttachment(const OutboxAttachment &attachment) {
    put({{QString::fromLatin1(attachmentsBox), attachment.id, attachment.toMap()}});
    auto found = _positionById.constFind(attachment.messageLocalId);
    if (found == _positionById.constEnd()) return;
    OutboxEntry entry = _cache.at(*found);
    auto same = std::find_if(entry.attachments.begin(), entry.attachments.end(),
                             [&](const OutboxAttachment &a) { return a.id == attachment.id; });
    if (same != entry.attachments.end())
        *same = attachment;
    else
        entry.attachments.append(attachment);
    entry.attachments = OutboxEntry::sortedAttachments(std::move(entry.attachments));
    setEntry(*found, std::move(entry));
}

void OutboxRepository::saveNewEntry(const OutboxEntry &entry) {
    std::vector<BoxWrite> writes;
    writes.reserve(std::size_t(entry.attachments.size()) + 1);
    for (const OutboxAttachment &attachment : entry.attachments)
        writes.push_back({QString::fromLatin1(attachmentsBox), attachment.id, attachment.toMap()});
    const OutboxMessage kept = preserveProviderHold(entry.message);
    writes.push_back({QString::fromLatin1(messagesBox), kept.localId, storedMap(kept)});
    put(std::move(writes));
}

int OutboxRepository::absorb(OutboxRepository &other) {
    int moved = 0;
    const QList<OutboxEntry> handed = other.entries();
    for (const OutboxEntry &entry : handed) {
        std::vector<BoxWrite> forget;
        for (const OutboxAttachment &attachment : entry.attachments)
            forget.push_back({QString::fromLatin1(attachmentsBox), attachment.id, std::nullopt});
        forget.push_back({QString::fromLatin1(messagesBox), entry.message.localId, std::nullopt});
        if (findByLocalId(entry.message.localId).isEmpty()) {
            OutboxEntry copy = entry;
            copy.message.enqueueOrder = nextEnqueueOrder();
            // Written here before it leaves the other store: a cut in between leaves it in both,
            // and the next start finds it here already.
            saveNewEntry(copy);
            replaceInCache(copy.message, copy.attachments);
            ++moved;
        }
        other.put(std::move(forget));
    }
    return moved;
}

QList<OutboxAttachment> OutboxRepository::loadAttachments(const QString &localId) const {
    if (!_attachments) throw OutboxStoreError("OUTBOX_STORE_UNAVAILABLE");
    QList<OutboxAttachment> out;
    for (const auto &[key, value] : _attachments->entries()) {
        if (!value.is_object()) continue;
        auto attachment = OutboxAttachment::fromMap(value);
        if (attachment && attachment->messageLocalId == localId) out.append(std::move(*attachment));
    }
    return OutboxEntry::sortedAttachments(std::move(out));
}

void OutboxRepository::replaceInCache(const OutboxMessage &message, std::optional<QList<OutboxAttachment>> attachments) {
    const OutboxMessage kept = preserveProviderHold(message);
    auto found = _positionById.constFind(kept.localId);
    if (found == _positionById.constEnd()) {
        appendEntry(OutboxEntry{kept, attachments.value_or(QList<OutboxAttachment>())});
        return;
    }
    const qsizetype position = *found;
    setEntry(position, OutboxEntry{kept, attachments ? std::move(*attachments) : _cache.at(position).attachments});
}

const OutboxEntry &OutboxRepository::findByLocalId(const QString &localId) const {
    auto found = _positionById.constFind(localId);
    return found == _positionById.constEnd() ? OutboxEntry::empty() : _cache.at(*found);
}

QList<const OutboxEntry *> OutboxRepository::withFingerprint(const QString &fingerprint) const {
    QList<qsizetype> positions = _byFingerprint.values(fingerprint);
    std::sort(positions.begin(), positions.end());
    QList<const OutboxEntry *> out;
    for (qsizetype position : positions)
        out.append(&_cache.at(position));
    return out;
}

QList<const OutboxEntry *> OutboxRepository::withSupportFingerprint(const QString &fingerprint) const {
    QList<qsizetype> positions = _bySupportFingerprint.values(fingerprint);
    std::sort(positions.begin(), positions.end());
    QList<const OutboxEntry *> out;
    for (qsizetype position : positions)
        out.append(&_cache.at(position));
    return out;
}

QList<OutboxEntry> OutboxRepository::filterForConversation(const QList<OutboxEntry> &entries,
                                                           const QString &conversationId) {
    QList<OutboxEntry> out;
    for (const OutboxEntry &entry : entries)
        if (entry.message.conversationId == conversationId) out.append(entry);
    std::stable_sort(out.begin(), out.end(),
                     [](const OutboxEntry &a, const OutboxEntry &b) { return compareOutboxEntries(a, b) < 0; });
    return out;
}

QList<OutboxEntry> OutboxRepository::snapshotForConversation(const QString &conversationId) const {
    return filterForConversation(_cache, conversationId);
}

Subscription OutboxRepository::onUpdates(std::function<void(const QList<OutboxEntry> &)> listener) {
    return _updates.listen(std::move(listener));
}

Subscription OutboxRepository::watchConversation(const QString &conversationId,
                                                 std::function<void(const QList<OutboxEntry> &)> listener) {
    listener(snapshotForConversation(conversationId));
    return _updates.listen([conversationId, listener = std::move(listener)](const QList<OutboxEntry> &entries) {
        listener(filterForConversation(entries, conversationId));
    });
}

void OutboxRepository::publish() {
    if (_updates.count() == 0) return;
    const QList<OutboxEntry> copy = _cache;
    _updates.notify(copy);
}

void OutboxRepository::index(qsizetype position) {
    const OutboxEntry &entry = _cache.at(position);
    auto [own, support] = outboxDraftFingerprintsForEntry(entry, kSupport);
    Keys keys{std::move(own), std::move(support)};
    _byFingerprint.insert(keys.fingerprint, position);
    _bySupportFingerprint.insert(keys.supportFingerprint, position);
    _keys[std::size_t(position)] = std::move(keys);
}

void OutboxRepository::unindex(qsizetype position) {
    const Keys &keys = _keys[std::size_t(position)];
    _byFingerprint.remove(keys.fingerprint, position);
    _bySupportFingerprint.remove(keys.supportFingerprint, position);
}

void OutboxRepository::setEntry(qsizetype position, OutboxEntry entry) {
    unindex(position);
    _cache[position] = std::move(entry);
    index(position);
}

void OutboxRepository::appendEntry(OutboxEntry entry) {
    const qsizetype position = _cache.size();
    _positionById.insert(entry.message.localId, position);
    _cache.append(std::move(entry));
    _keys.emplace_back();
    index(position);
}

} // namespace kavelin::message
