#pragma once

#include "outbox_records/outbox_entry.h"

#include <QList>
#include <QString>
#include <functional>

namespace kavelin::message {

// What the chat view model needs of the durable outbox: the entries of one conversation, in
// the outbox's order, first at once and again after every change. The outbox service
// implements it; the view model knows nothing else of the outbox.
class ChatVmOutboxSource {
public:
    using Listener = std::function<void(const QList<OutboxEntry> &entries)>;
    virtual ~ChatVmOutboxSource() = default;
    virtual int watchConversation(const QString &conversationId, Listener listener) = 0;
    virtual void unwatch(int id) = 0;
};

} // namespace kavelin::message
