/*
 * Hands out one shared store, built on first use, whose read and save are coroutines that await
 * nothing; the read yields no id.
 */
#include "workspace_inbox/kavelin_workspace_store.h"

namespace kavelin::workspace_inbox {

KavelinWorkspaceStore &KavelinWorkspaceStore::platform() {
    static KavelinWorkspaceStore store;
    return store;
}

Task<std::optional<QString>> KavelinWorkspaceStore::readWorkspaceId() {
    co_return std::nullopt;
}

Task<void> KavelinWorkspaceStore::saveWorkspaceId(std::optional<QString> workspaceId) {
    if (workspaceId) *workspaceId = workspaceId->trimmed();
    co_return;
}

} // namespace kavelin::workspace_inbox
