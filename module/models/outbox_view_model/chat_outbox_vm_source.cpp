/*
 * Gives each outbox subscription an integer id, counting up from 1, and holds it in a map until
 * unwatch drops that entry and its shared pointer.
 */
#include "outbox_view_model/chat_outbox_vm_source.h"

#include "outbox/chat_outbox_service.h"

namespace kavelin::message {

int ChatOutboxVmSource::watchConversation(const QString &conversationId, Listener listener) {
    const int id = ++_nextId;
    _watches.insert(id, std::make_shared<Subscription>(
                            _service->watchOutboxForConversation(conversationId, std::move(listener))));
    return id;
}

void ChatOutboxVmSource::unwatch(int id) { _watches.remove(id); }

} // namespace kavelin::message
