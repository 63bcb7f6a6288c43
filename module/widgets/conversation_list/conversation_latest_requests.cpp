/*
 * Broadcasts a request to return to the latest messages through one shared signal; every listener
 * receives it and filters by its own id before running its callback.
 */
#include "conversation_list/conversation_latest_requests.h"

#include "runtime/composition/composition_slot.h"

#include <QWidget>

namespace kavelin::message {

ConversationLatestRequests &ConversationLatestRequests::instance() { return CompositionSlot<ConversationLatestRequests>::get(); }

void ConversationLatestRequests::request(const QString &conversationId) {
    if (conversationId.trimmed().isEmpty()) return;
    _last = conversationId;
    emit requested(conversationId);
}

ConversationLatestRequestListener::ConversationLatestRequestListener(QString conversationId,
                                                                     std::function<void()> onLatestRequested,
                                                                     QWidget *owner)
    : QObject(owner), _conversationId(std::move(conversationId)), _callback(std::move(onLatestRequested)), _owner(owner) {
    connect(&ConversationLatestRequests::instance(), &ConversationLatestRequests::requested, this,
            [this](const QString &id) {
                // Ids are compared exactly, and the request passes them on untrimmed, so both
                // sides must spell them alike. A request that arrives while the owner is hidden is
                // dropped, not replayed when it shows again.
                if (id != _conversationId || !_owner || !_owner->isVisible() || !_callback) return;
                _callback();
            });
}

} // namespace kavelin::message
