#pragma once

#include "local_rows/chat_message_local.h"
#include "local_rows/chat_vm_message_order.h"
#include "chat_models/message.h"
#include "outbox_records/outbox_entry.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <functional>

namespace kavelin::message {


// One message has one identity across its copies: the client message id, else the server id.
QString chatVmMessageKey(const Message &m);

// A backend row as the chat shows it.
Message chatVmRowToMessage(const ChatMessageLocal &row, Instant now);

// One message from two copies of the same message (`a` held, `b` incoming): the redacted copy
// wins outright; otherwise the better-delivered, then the more complete copy wins, and each
// field takes the best of both.
Message mergeMessageCollision(const Message &a, const Message &b);
int chatVmCompletenessScore(const Message &m);

// The server's copy enriched with the outbox copy's local details and chronology; it keeps the
// server's id, conversation and channel and is no outbox copy any more.
Message hydrateRemoteFromOptimistic(const Message &optimistic, const Message &remote);

// Folds outgoing duplicates of one send that carry no shared id (an outbox copy and a server
// copy with the same text, type and media within 10 s, or within 300 s once the outbox refused
// the send as a duplicate). Only outgoing copies fold: a customer's message never does.
// `sorted` in chat order; the result too.
QList<Message> collapseEquivalentOutgoingMessages(const QList<Message> &sorted);
bool chatVmShouldCollapseEquivalentOutgoing(const Message &a, const Message &b);

// An outbox entry as a bubble. `senderRole` is the signed-in actor's role. A "sent" entry
// carries no delivered time: it ranks as sent, not delivered.
Message chatVmOutboxToMessage(const OutboxEntry &entry, const QString &senderRole, Instant now);

// The visible list: the outbox copies merged with the server copies by key, in chat order,
// outgoing duplicates folded, hidden messages dropped.
QList<Message> chatVmRebuild(const QList<Message> &outboxMessages, const QList<Message> &remoteMessages,
                             const std::function<bool(const Message &)> &hide = {});

// The remote messages with `incoming` merged in by key, in chat order.
void chatVmUpsertMessages(QList<Message> &remote, const QList<Message> &incoming);
// A page that is wholly new (none of its keys in `keys`, the keys of `remote`) and sorts wholly
// before or after `remote`, as the open's pages and the older history are: it is added at that
// end and its keys join `keys`, so the cost is the page's, not the list's. False, with nothing
// changed, for any other page (merge it with chatVmUpsertMessages). `page` in chat order.
bool chatVmExtendMessages(QList<Message> &remote, QSet<QString> &keys, const QList<Message> &page, bool &atFront);
// The visible list of a conversation without outbox copies, grown by such a page: the page is
// folded with the visible messages near its edge (no fold reaches further), hidden ones dropped.
void chatVmExtendVisible(QList<Message> &visible, const QList<Message> &page, bool atFront,
                         const std::function<bool(const Message &)> &hide = {});

// Removes the messages whose id, or non-empty client message id, is one of `keys`.
void chatVmRemoveByKeys(QList<Message> &remote, const QSet<QString> &keys);

} // namespace kavelin::message
