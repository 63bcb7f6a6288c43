#include "access_records/kavelin_capabilities.h"

#include "access_records/access_values.h"

namespace kavelin::access {

KavelinCapabilities KavelinCapabilities::fromMap(json::View value) {
    KavelinCapabilities capabilities;
    if (!value.isObject()) return capabilities;
    capabilities.canEnterKavelin = access_values::flag(json::member(value, "can_enter_kavelin"));
    capabilities.canViewInbox = access_values::flag(json::member(value, "can_view_inbox"));
    capabilities.canReply = access_values::flag(json::member(value, "can_reply"));
    capabilities.canManageAgents = access_values::flag(json::member(value, "can_manage_agents"));
    capabilities.canManageChannels = access_values::flag(json::member(value, "can_manage_channels"));
    capabilities.canSwitchWorkspace = access_values::flag(json::member(value, "can_switch_workspace"));
    return capabilities;
}

} // namespace kavelin::access
