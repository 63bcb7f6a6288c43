#pragma once

#include "access_records/kavelin_access_context.h"
#include "chat_services/kavelin_principal_owner_access.h"
#include "runtime/async/task.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace kavelin::message {

using namespace kavelin::access;

// Who the signed-in actor is for the chat. The role comes from the backend's access context:
// an agent listed in the workspace writes as "assistant" (sender context "member"); without such
// a listing there is no role and nothing is sent (never "visitor"). Owner status and the owner's
// member id come only from the backend's principal-owner answer; until it has answered, and
// after any failure, the actor is not the owner.
class ActorChatService final {
public:
    struct Dependencies {
        std::function<std::optional<KavelinAccessContext>()> access; // the signed-in access context
        std::function<QString()> workspaceId;                        // the open workspace
        std::shared_ptr<KavelinPrincipalOwnerAccess> owner;          // nullptr: over the app's client
    };

    explicit ActorChatService(Dependencies dependencies);

    // "assistant" when the access context (the server's, open and allowed) lists the workspace
    // with a known role; nothing otherwise.
    std::optional<QString> role() const;
    // The sender context of the chat functions: "member" for an assistant, nothing without role.
    std::optional<QString> senderContext() const;

    // Asks the backend again; a failure, a time-out or an identity change leaves "not owner".
    Task<void> refreshOwner();
    bool isOwner() const { return _owner; }
    const std::optional<QString> &ownerMemberId() const { return _ownerMemberId; }
    const std::optional<QString> &primaryMemberId() const { return _ownerMemberId; }

private:
    Dependencies _deps;
    bool _owner = false;
    std::optional<QString> _ownerMemberId;
    int _generation = 0;
};

// The actor's role as the authorship checks take it.
struct ChatActor {
    std::optional<QString> role;
    static ChatActor fromService(const ActorChatService &service) { return ChatActor{service.role()}; }
    bool operator==(const ChatActor &) const = default;
};

} // namespace kavelin::message
