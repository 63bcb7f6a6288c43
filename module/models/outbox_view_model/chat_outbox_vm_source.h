#pragma once

#include "chat_view_model/chat_vm_outbox_source.h"
#include "plugin_api/subscription.h"

#include <QHash>
#include <memory>

namespace kavelin::message {

class ChatOutboxService;

// The chat view model's view of the durable outbox: a conversation's entries, first once the
// outbox has started, then after every change, with WhatsApp receipt recovery running while
// the conversation is watched. The service outlives every watch.
class ChatOutboxVmSource final : public ChatVmOutboxSource {
public:
    explicit ChatOutboxVmSource(ChatOutboxService &service) : _service(&service) {}

    int watchConversation(const QString &conversationId, Listener listener) override;
    void unwatch(int id) override;

private:
    ChatOutboxService *_service;
    QHash<int, std::shared_ptr<Subscription>> _watches;
    int _nextId = 0;
};

} // namespace kavelin::message
