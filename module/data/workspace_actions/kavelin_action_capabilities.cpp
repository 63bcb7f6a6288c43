/*
 * Turns a backend answer into permission flags that stay false unless clearly granted. fromMap
 * picks the map to read, then passes each key through readFlag, where a missing, null or numeric
 * value reads as false, so the number 1 grants nothing.
 */
#include "workspace_actions/kavelin_action_capabilities.h"

namespace kavelin::workspace_actions {

namespace capabilities {

bool readFlag(json::View map, const char *key) {
    const json::View found = map[key];
    if (found.isBool()) return found.boolean();
    if (found.isString()) return found.string().trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    return false;
}

} // namespace capabilities

KavelinActionCapabilities KavelinActionCapabilities::fromMap(json::View answer) {
    const json::View inner = answer["capabilities"];
    // A nested object wins even when empty: {"can_reply": true, "capabilities": {}} leaves
    // canReply false.
    const json::View map = inner.isObject() ? inner : answer;
    using capabilities::readFlag;
    KavelinActionCapabilities value;
    value.canReply = readFlag(map, "can_reply");
    value.canAssign = readFlag(map, "can_assign");
    value.canLabel = readFlag(map, "can_label");
    value.canArchive = readFlag(map, "can_archive");
    value.canBlock = readFlag(map, "can_block");
    value.canMarkUnread = readFlag(map, "can_mark_unread");
    value.canDeleteRequest = readFlag(map, "can_delete_request");
    return value;
}

} // namespace kavelin::workspace_actions
