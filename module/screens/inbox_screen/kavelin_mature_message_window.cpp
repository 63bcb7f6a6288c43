#include "inbox_screen/kavelin_mature_message_window.h"

#include <QHash>
#include <QSet>
#include <algorithm>

namespace kavelin::mature_workspace {

namespace message_window {

bool liesStrictlyBefore(const KavelinWorkspaceMessage &message, const KavelinWorkspaceMessagePage &page) {
    if (!page.hasMore || !page.nextBeforeCreatedAt || !page.nextBeforeId || !message.createdAt) return false;
    if (*message.createdAt < *page.nextBeforeCreatedAt) return true;
    return *message.createdAt == *page.nextBeforeCreatedAt && message.id < *page.nextBeforeId;
}

bool orderedBefore(const KavelinWorkspaceMessage &a, const KavelinWorkspaceMessage &b) {
    const Instant at = a.createdAt.value_or(Instant());
    const Instant bt = b.createdAt.value_or(Instant());
    if (at != bt) return at < bt;
    return a.id < b.id; // QString compares UTF-16 code units
}

// Whether `older` goes wholly before `held` in the merged order with no id in both and none
// twice in `older`, each list already in that order: the merge is then `older` followed by
// `held` (what an older page of the history always is), without a sort. `heldOrdered` and
// `heldIds` describe `held`.
bool prependsWhole(const QList<KavelinWorkspaceMessage> &older, const QList<KavelinWorkspaceMessage> &held,
                   bool heldOrdered, const QSet<QString> &heldIds) {
    if (older.isEmpty() || held.isEmpty() || !heldOrdered) return false;
    for (qsizetype i = 1; i < older.size(); ++i)
        if (!orderedBefore(older[i - 1], older[i])) return false;
    if (!orderedBefore(older.last(), held.first())) return false;
    // Strictly ordered lists hold no repeated id within themselves; across them an id could
    // still come twice under two creation times.
    for (const auto &message : older)
        if (heldIds.contains(message.id)) return false;
    return true;
}

bool strictlyOrdered(const QList<KavelinWorkspaceMessage> &messages) {
    for (qsizetype i = 1; i < messages.size(); ++i)
        if (!orderedBefore(messages[i - 1], messages[i])) return false;
    return true;
}

} // namespace message_window

void reserveKavelinMessagesInFront(QList<KavelinWorkspaceMessage> &messages, qsizetype count) {
    using Record = KavelinWorkspaceMessage;
    const bool shared = !messages.isDetached();
    // Room anywhere in the block will do: a prepend shifts the records within it.
    if (count <= 0 || (!shared && messages.capacity() - messages.size() >= count)) return;
    const qsizetype size = messages.size();
    // Room for many more prepends of the same size too: a first older page then takes the block
    // a long walk back fills (moving a thousand records into fresh memory at the next growth cost
    // more than the copies themselves). Room never written takes address space only.
    const qsizetype capacity = std::max(8 * (size + count), 64 * count);
    auto [header, block] = QTypedArrayData<Record>::allocate(capacity);
    Q_CHECK_PTR(block);
    QArrayDataPointer<Record> grown(header, block + (capacity - size), 0);
    if (shared) {
        grown->copyAppend(messages.constData(), messages.constData() + size);
    } else if (size > 0) {
        Record *first = messages.data();
        grown->moveAppend(first, first + size);
    }
    messages = QList<Record>(std::move(grown));
}

QList<KavelinWorkspaceMessage> mergeKavelinMessageWindows(const QList<KavelinWorkspaceMessage> &first,
                                                          const QList<KavelinWorkspaceMessage> &second) {
    QHash<QString, qsizetype> indexById;
    QList<KavelinWorkspaceMessage> merged;
    merged.reserve(first.size() + second.size());
    for (const auto *list : {&first, &second})
        for (const auto &message : *list) {
            const auto found = indexById.constFind(message.id);
            if (found != indexById.constEnd()) {
                merged[*found] = message;
            } else {
                indexById.insert(message.id, merged.size());
                merged.append(message);
            }
        }
    std::stable_sort(merged.begin(), merged.end(), message_window::orderedBefore);
    return merged;
}

bool KavelinMatureMessageWindow::acceptLatest(quint64 generation, const KavelinWorkspaceMessagePage &page) {
    if (!_generation.isCurrent(generation)) return false;
    if (!_olderLoaded) {
        _messages = page.messages;
        _olderCreatedAt = page.nextBeforeCreatedAt;
        _olderId = page.nextBeforeId;
        _hasOlder = page.hasMore;
        indexHeld();
        _run.restart();
        return true;
    }
    QList<KavelinWorkspaceMessage> kept;
    for (const auto &message : std::as_const(_messages))
        if (message_window::liesStrictlyBefore(message, page)) kept.append(message);
    _messages = mergeKavelinMessageWindows(kept, page.messages);
    indexHeld();
    _run.restart();
    return true;
}

void KavelinMatureMessageWindow::acceptOlder(KavelinWorkspaceMessagePage &&page) {
    if (message_window::prependsWhole(page.messages, _messages, _ordered, _ids)) {
        // The page goes above the rows held: they are moved along, not hashed and sorted again.
        // A page shared with the page cache is copied straight into place (detaching it first
        // copied every message once more, into memory freed right after).
        const QList<KavelinWorkspaceMessage> &given = page.messages;
        const bool own = page.messages.isDetached();
        reserveKavelinMessagesInFront(_messages, given.size());
        for (qsizetype i = given.size() - 1; i >= 0; --i) {
            _ids.insert(given[i].id);
            if (own) _messages.prepend(std::move(page.messages[i]));
            else _messages.prepend(given[i]);
        }
        _run.putInFront(given.size());
    } else {
        _messages = mergeKavelinMessageWindows(page.messages, _messages);
        indexHeld();
        _run.restart();
    }
    _olderCreatedAt = page.nextBeforeCreatedAt;
    _olderId = page.nextBeforeId;
    _hasOlder = page.hasMore;
    _olderLoaded = true;
}

void KavelinMatureMessageWindow::reset() {
    _generation.invalidate();
    _messages.clear();
    indexHeld();
    _run.restart();
    _olderCreatedAt.reset();
    _olderId.reset();
    _hasOlder = false;
    _olderLoaded = false;
}

void KavelinMatureMessageWindow::indexHeld() {
    _ordered = message_window::strictlyOrdered(_messages);
    _ids.clear();
    if (!_ordered) return; // only an ordered list is ever checked against its ids
    _ids.reserve(_messages.size());
    for (const auto &message : std::as_const(_messages)) _ids.insert(message.id);
}

bool acceptKavelinMatureLatestMessageLoad(quint64 generation, const KavelinMatureVisibleMessageLoad &load,
                                          KavelinMatureMessageWindow &window) {
    return window.acceptLatest(generation, load.page);
}

} // namespace kavelin::mature_workspace
