/*
 * Hands out an integer id for each conversation watch and holds its subscription in _watches until
 * unwatch removes it; an unknown id is ignored.
 */
#include "message/chat/outbox_vm/chat_outbox_vm_source.h"

#include "message/chat/services/outbox/chat_outbox_service.h"

namespace kavelin::message {

int ChatOutboxVmSource::watchConversation(const QString &conversationId, Listener listener) {
    const int id = ++_nextId;
    _watches.insert(id, std::make_shared<Subscription>(
                            _service->watchOutboxForConversation(conversationId, std::move(listener))));
    return id;
}

void ChatOutboxVmSource::unwatch(int id) { _watches.remove(id); }

} // namespace kavelin::message
