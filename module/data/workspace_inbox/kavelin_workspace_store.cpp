/*
 * A store without memory: the saved id is a by-value copy that goes when its coroutine ends, so a
 * later read still finishes with no id.
 */
#include "workspace_inbox/kavelin_workspace_store.h"

#include "runtime/composition/composition_slot.h"

namespace kavelin::workspace_inbox {

KavelinWorkspaceStore &KavelinWorkspaceStore::platform() { return CompositionSlot<KavelinWorkspaceStore>::get(); }

Task<std::optional<QString>> KavelinWorkspaceStore::readWorkspaceId() {
    co_return std::nullopt;
}

Task<void> KavelinWorkspaceStore::saveWorkspaceId(std::optional<QString> workspaceId) {
    if (workspaceId) *workspaceId = workspaceId->trimmed();
    co_return;
}

} // namespace kavelin::workspace_inbox
