#pragma once

#include "outbox_records/outbox_entry.h"
#include "plugin_api/box_store.h"
#include "plugin_api/subscription.h"

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kavelin::message {

// A write the outbox's store refused, or a store that could not be opened. Nothing of the
// failed write is in the store.
class OutboxStoreError : public std::runtime_error {
public:
    explicit OutboxStoreError(const char *what) : std::runtime_error(what) {}
};

// The outbox's store: every message and attachment in two boxes of a durable store of its own,
// and all entries in memory (the cache) for synchronous look-ups. Nothing is ever deleted (but
// what `absorb` moves out of another store).
// Writing a box and changing the cache are separate steps; each caller does both. A message
// whose provider receipt is pending or refused is never overwritten by a stale copy.
// Look-ups by local id and by draft fingerprint go through indexes kept with the cache.
class OutboxRepository final {
public:
    static constexpr const char *messagesBox = "chat_outbox_messages_v1";
    static constexpr const char *attachmentsBox = "chat_outbox_attachments_v1";
    // Stored records that could not be read, kept aside (never shown, never sent).
    static constexpr const char *setAsideBox = "chat_outbox_set_aside_v1";

    OutboxRepository() = default;
    OutboxRepository(const OutboxRepository &) = delete;
    OutboxRepository &operator=(const OutboxRepository &) = delete;

    // Opens both boxes of `store`; OutboxStoreError when there is no store or a box does not open.
    void init(std::shared_ptr<BoxStore> store);
    bool isOpen() const { return _messages && _attachments; }
    // The durable store the boxes live in (nothing before `init`): other outbox records of the
    // program are kept in boxes of their own beside these.
    const std::shared_ptr<BoxStore> &store() const { return _store; }

    // Rebuilds the cache from the boxes, in outbox order; duplicate or missing orders are
    // renumbered above the largest and saved. A record that cannot be read is moved to the
    // set-aside box and logged by key only. Gives the number set aside. Publishes nothing.
    int rehydrateCache();

    qint64 nextEnqueueOrder() { return ++_order; }

    // Writes after the hold rule; the cache is not touched (saveAttachment updates the cached
    // entry's list). OutboxStoreError when the write fails.
    void saveMessage(const OutboxMessage &message);
    void saveAttachment(const OutboxAttachment &attachment);
    // A new entry in one write: its attachments and its message, all or nothing. The message
    // is the commit marker: an attachment without its message is never loaded.
    void saveNewEntry(const OutboxEntry &entry);
    // Moves every entry of `other` (a store used while this one would not open) that this
    // store lacks into it, after its own entries in the other's order, then removes it from the
    // other: an entry never waits in a folder the outbox no longer reads, and never lives in
    // both. Gives the number moved. The cache of this store is updated; nothing is published.
    int absorb(OutboxRepository &other);

    QList<OutboxAttachment> loadAttachments(const QString &localId) const;

    // In place (after the hold rule), or appended; with no list, the cached entry's attachments.
    void replaceInCache(const OutboxMessage &message,
                        std::optional<QList<OutboxAttachment>> attachments = std::nullopt);

    // The empty entry when nothing has this id.
    const OutboxEntry &findByLocalId(const QString &localId) const;
    const QList<OutboxEntry> &entries() const { return _cache; }
    // Cached entries whose draft fingerprint (own sender context, or "support") is `fingerprint`,
    // in cache order.
    QList<const OutboxEntry *> withFingerprint(const QString &fingerprint) const;
    QList<const OutboxEntry *> withSupportFingerprint(const QString &fingerprint) const;

    static QList<OutboxEntry> filterForConversation(const QList<OutboxEntry> &entries, const QString &conversationId);
    QList<OutboxEntry> snapshotForConversation(const QString &conversationId) const;

    // Every later publish, with the whole cache.
    Subscription onUpdates(std::function<void(const QList<OutboxEntry> &)> listener);
    // The conversation's entries now, then at every publish.
    Subscription watchConversation(const QString &conversationId,
                                   std::function<void(const QList<OutboxEntry> &)> listener);
    // Hands the cache to the listeners, if there are any.
    void publish();

private:
    OutboxMessage preserveProviderHold(const OutboxMessage &incoming) const;
    void put(std::vector<BoxWrite> writes);
    void index(qsizetype position);
    void unindex(qsizetype position);
    void setEntry(qsizetype position, OutboxEntry entry);
    void appendEntry(OutboxEntry entry);

    std::shared_ptr<BoxStore> _store;
    std::shared_ptr<Box> _messages;
    std::shared_ptr<Box> _attachments;
    QList<OutboxEntry> _cache;
    struct Keys {
        QString fingerprint;
        QString supportFingerprint;
    };
    std::vector<Keys> _keys; // beside each cached entry
    QHash<QString, qsizetype> _positionById;
    QMultiHash<QString, qsizetype> _byFingerprint;
    QMultiHash<QString, qsizetype> _bySupportFingerprint;
    Listeners<const QList<OutboxEntry> &> _updates;
    qint64 _order = 0;
};

} // namespace kavelin::message
