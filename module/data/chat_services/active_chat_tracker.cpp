/*
 * Keeps at most one trimmed conversation id per view token and answers whether some view shows a
 * given one. Tokens are compared by address and not dereferenced. Two views may show the same
 * conversation, which stays active until both have cleared or changed their entry.
 */
#include "chat_services/active_chat_tracker.h"

namespace kavelin::message {

ActiveChatTracker &ActiveChatTracker::instance() {
    static ActiveChatTracker tracker;
    return tracker;
}

void ActiveChatTracker::setActive(const void *token, const QString &conversationId) {
    const QString id = conversationId.trimmed();
    if (id.isEmpty()) {
        clear(token);
        return;
    }
    for (auto &entry : _entries)
        if (entry.first == token) {
            entry.second = id;
            return;
        }
    _entries.append({token, id});
}

void ActiveChatTracker::clear(const void *token) {
    _entries.removeIf([token](const auto &entry) { return entry.first == token; });
}

// The match is exact apart from outer blanks; a blank id is not active.
bool ActiveChatTracker::isConversationActive(const QString &conversationId) const {
    const QString id = conversationId.trimmed();
    if (id.isEmpty()) return false;
    for (const auto &entry : _entries)
        if (entry.second == id) return true;
    return false;
}

} // namespace kavelin::message
