/*
 * Holds three replaceable operations in the current composition scope and runs them on request.
 * Setters overwrite the earlier operation; the calls copy it out first and do nothing when none is
 * installed.
 */
#include "session_hooks/kavelin_session_hooks.h"

#include "runtime/composition/composition_scope.h"

namespace kavelin::shell {

namespace session_hooks {
namespace {

struct SessionHooks {
    Revoke revoke;
    SynchronizeActor synchronize;
    ClearAccessMemo clearMemo;
};

// The composition root's: a later root starts with no operation installed.
SessionHooks &sessionHooks() { return compositionScoped<SessionHooks>(); }

} // namespace

void setRevokeNotifications(Revoke revoke) {
    sessionHooks().revoke = std::move(revoke);
}

void setSynchronizeMessagePages(SynchronizeActor synchronize) {
    sessionHooks().synchronize = std::move(synchronize);
}

void setClearAccessMemo(ClearAccessMemo clear) {
    sessionHooks().clearMemo = std::move(clear);
}

Task<void> revokeNotifications() {
    // The local copy keeps the callable alive while its task is suspended, even if a setter
    // replaces the stored one meanwhile.
    const Revoke revoke = sessionHooks().revoke;
    if (revoke) co_await revoke();
}

Task<bool> synchronizeMessagePages(QString actorKey) {
    const SynchronizeActor synchronize = sessionHooks().synchronize;
    // Without an installed operation there is nothing to hand over, which counts as success rather
    // than failure.
    if (!synchronize) co_return true;
    co_return co_await synchronize(actorKey);
}

void clearAccessMemo() {
    if (const ClearAccessMemo clear = sessionHooks().clearMemo) clear();
}

} // namespace session_hooks

} // namespace kavelin::shell
