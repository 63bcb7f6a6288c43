#pragma once

#include "runtime/json/json_document.h"

namespace kavelin::access {

// What the user may do in one workspace, as the backend decided it.
struct KavelinCapabilities {
    bool canEnterKavelin = false;
    bool canViewInbox = false;
    bool canReply = false;
    bool canManageAgents = false;
    bool canManageChannels = false;
    bool canSwitchWorkspace = false;

    // A value that is no map gives every flag false.
    static KavelinCapabilities fromMap(json::View value);
    bool operator==(const KavelinCapabilities &) const = default;
};

} // namespace kavelin::access
