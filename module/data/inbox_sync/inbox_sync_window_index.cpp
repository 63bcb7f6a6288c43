/*
 * Keeps a hash from conversation id to row position for one revision of a window, so that a lookup
 * need not walk the list. positionOf and inOrder rebuild it when asked about another revision,
 * while follow carries it across a single patch. The rows are not stored here: the caller passes
 * the list with each question, and it must be the list of the revision it names.
 */
#include "inbox_sync/inbox_sync_window_index.h"

#include "chat_models/inbox_conversation_local.h"
#include "inbox_filters/kavelin_conversation_order.h"

namespace kavelin::message {

bool inboxSyncRowsInOrder(const QList<InboxConversationLocal> &rows) {
    // Starting at 1 makes a list of no rows or one row count as in order.
    for (qsizetype i = 1; i < rows.size(); ++i)
        if (compareInboxConversationStableDesc(rows[i], rows[i - 1]) < 0) return false;
    return true;
}

void InboxSyncWindowIndex::clear() {
    _built = false;
    _positions.clear();
    _inOrder.reset();
}

void InboxSyncWindowIndex::rebuild(const QList<InboxConversationLocal> &rows, quint64 revision) {
    _positions.clear();
    _positions.reserve(rows.size());
    _unique = true;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QString &id = rows[i].fields().id;
        // A repeated id keeps its first position and turns off the hash path in positionOf.
        if (_positions.contains(id)) _unique = false;
        else _positions.insert(id, i);
    }
    if (_built && _revision == revision) return; // the same rows, only moved: the order stays known
    _inOrder.reset();
    _revision = revision;
    _built = true;
}

qsizetype InboxSyncWindowIndex::positionOf(const QList<InboxConversationLocal> &rows, quint64 revision, const QString &id) {
    if (!_built || _revision != revision) rebuild(rows, revision);
    if (!_unique) {
        for (qsizetype i = 0; i < rows.size(); ++i)
            if (rows[i].fields().id == id) return i;
        return -1;
    }
    const auto found = _positions.constFind(id);
    if (found == _positions.cend()) return -1;
    // The bounds test comes first, since a patch may have shortened the list after the position
    // was kept.
    if (*found < rows.size() && rows[*found].fields().id == id) return *found;
    // The row moved since its position was kept (another patch shifted it).
    rebuild(rows, revision);
    const auto again = _positions.constFind(id);
    return again == _positions.cend() ? -1 : *again;
}

bool InboxSyncWindowIndex::inOrder(const QList<InboxConversationLocal> &rows, quint64 revision) {
    if (!_built || _revision != revision) rebuild(rows, revision);
    if (!_inOrder) _inOrder = inboxSyncRowsInOrder(rows);
    return *_inOrder;
}

void InboxSyncWindowIndex::follow(quint64 previous, quint64 next, const QString &id, qsizetype at,
                                  std::optional<bool> nextInOrder) {
    // With a repeated id, removing it from the hash would hide its other row, so such an index is
    // dropped.
    if (!_built || _revision != previous || !_unique) {
        clear();
        return;
    }
    // Only `id` joined, left or moved: every other id is still in the window.
    if (at < 0) _positions.remove(id);
    else _positions.insert(id, at);
    _revision = next;
    _inOrder = nextInOrder;
}

} // namespace kavelin::message
