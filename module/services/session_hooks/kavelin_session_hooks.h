#pragma once

#include "runtime/async/task.h"

#include <QString>
#include <functional>

namespace kavelin::shell {

// What a change of the signed-in user asks of subsystems that live elsewhere: revoking this
// device's notification delivery, handing the stored message pages to the new actor, and
// forgetting the memoised access decision. Each subsystem installs its own operation in the
// composition root in charge; until it does, the step has nothing to do.
namespace session_hooks {

using Revoke = std::function<Task<void>()>;
using SynchronizeActor = std::function<Task<bool>(QString actorKey)>;
using ClearAccessMemo = std::function<void()>;

void setRevokeNotifications(Revoke revoke);
void setSynchronizeMessagePages(SynchronizeActor synchronize);
void setClearAccessMemo(ClearAccessMemo clear);

Task<void> revokeNotifications();
Task<bool> synchronizeMessagePages(QString actorKey);
void clearAccessMemo();

} // namespace session_hooks

} // namespace kavelin::shell
