#pragma once

#include <QList>
#include <QString>
#include <utility>

namespace kavelin::message {

// Which conversations an open chat view shows now, so that services outside the screen can
// tell whether a conversation is on screen. Each view registers under a token of its own.
class ActiveChatTracker final {
public:
    static ActiveChatTracker &instance();

    // A blank id removes the token's entry.
    void setActive(const void *token, const QString &conversationId);
    void clear(const void *token);
    bool isConversationActive(const QString &conversationId) const;

private:
    QList<std::pair<const void *, QString>> _entries; // in registration order
};

} // namespace kavelin::message
