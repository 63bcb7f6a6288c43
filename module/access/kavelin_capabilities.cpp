/*
 * Reads the capability flags of a workspace from a JSON object, each key on its own, so one odd
 * value does not affect the others.
 */
#include "access/kavelin_capabilities.h"

#include "access/access_values.h"

KavelinCapabilities KavelinCapabilities::fromMap(const Json &value) {
    KavelinCapabilities capabilities;
    // Null, a list or plain text yields the default capabilities without any key being read.
    if (!value.is_object()) return capabilities;
    capabilities.canEnterKavelin = accessvalues::flag(json::member(value, "can_enter_kavelin"));
    capabilities.canViewInbox = accessvalues::flag(json::member(value, "can_view_inbox"));
    capabilities.canReply = accessvalues::flag(json::member(value, "can_reply"));
    capabilities.canManageAgents = accessvalues::flag(json::member(value, "can_manage_agents"));
    capabilities.canManageChannels = accessvalues::flag(json::member(value, "can_manage_channels"));
    capabilities.canSwitchWorkspace = accessvalues::flag(json::member(value, "can_switch_workspace"));
    return capabilities;
}
