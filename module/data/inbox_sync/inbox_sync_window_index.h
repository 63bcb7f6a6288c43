#pragma once

#include "chat_models/inbox_conversation_local.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace kavelin::message {

// Where each row of one window sits, by conversation id, and whether the window is in order.
// It describes one revision of the window: the engine counts a revision at every change of a
// window's list, and an index of another revision is built again before it answers. Within its
// revision a kept position is used only after the row there shows the id; a row that moved
// since is found by one pass that builds the index again.
class InboxSyncWindowIndex final {
public:
    // The first row with `id` in `rows` (the window at `revision`), or -1.
    qsizetype positionOf(const QList<InboxConversationLocal> &rows, quint64 revision, const QString &id);
    // Whether every row sorts at or after the one before it (see compareInboxConversationStableDesc).
    bool inOrder(const QList<InboxConversationLocal> &rows, quint64 revision);

    // The window went from `previous` to `next` through one patch: the conversation `id` now
    // sits at `at` (-1 when it left) and the order is `nextInOrder` when known. Rows between
    // the old and the new place shifted: their kept positions are checked on use. An index that
    // did not describe `previous` stays unbuilt.
    void follow(quint64 previous, quint64 next, const QString &id, qsizetype at, std::optional<bool> nextInOrder);

    void clear();

private:
    void rebuild(const QList<InboxConversationLocal> &rows, quint64 revision);

    bool _built = false;
    quint64 _revision = 0;
    bool _unique = true; // no id twice: a position checked by its id is the first one
    QHash<QString, qsizetype> _positions;
    std::optional<bool> _inOrder;
};

// Whether every row of the window sorts at or after the one before it.
bool inboxSyncRowsInOrder(const QList<InboxConversationLocal> &rows);

} // namespace kavelin::message
