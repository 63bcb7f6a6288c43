#pragma once

#include <QString>

namespace kavelin::services {

// Who the current actor is, as the actor-scoped caches and the chat's sender choice read it:
// "assistant" when an assistant identity is set, else "member" when a member identity is set,
// else "visitor". Nothing in this client sets an identity yet.
class ActorService final {
public:
    // The composition root's actor.
    static ActorService &instance();
    ActorService() = default;

    QString role() const;

    void setAssistantIdentity(const QString &identity) { _assistantIdentity = identity; }
    void setMemberIdentity(const QString &identity) { _memberIdentity = identity; }

private:
    QString _assistantIdentity;
    QString _memberIdentity;
};

} // namespace kavelin::services
