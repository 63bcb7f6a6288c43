#pragma once

#include "runtime/json/json_document.h"

namespace kavelin::workspace_actions {

// What the signed-in agent may do in a workspace (or on one conversation): seven permissions,
// every one false unless the backend grants it.
struct KavelinActionCapabilities {
    bool canReply = false;
    bool canAssign = false;
    bool canLabel = false;
    bool canArchive = false;
    bool canBlock = false;
    bool canMarkUnread = false;
    bool canDeleteRequest = false;

    // Reads the answer's "capabilities" map, or the answer itself when it has none. A flag is a
    // boolean or the text "true"/"false" (any case, spaces around); anything else is false.
    static KavelinActionCapabilities fromMap(json::View answer);
    // No rights at all, where a screen cannot read them.
    static constexpr KavelinActionCapabilities none() { return {}; }

    bool operator==(const KavelinActionCapabilities &) const = default;
};

} // namespace kavelin::workspace_actions
