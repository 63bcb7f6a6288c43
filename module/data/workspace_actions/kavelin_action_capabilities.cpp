#include "workspace_actions/kavelin_action_capabilities.h"

namespace kavelin::workspace_actions {

namespace capabilities {

bool readFlag(const Json &map, const char *key) {
    if (!map.is_object()) return false;
    const auto found = map.find(key);
    if (found == map.end()) return false;
    if (found->is_boolean()) return found->get<bool>();
    if (found->is_string()) return json::string(*found).trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    return false;
}

} // namespace capabilities

KavelinActionCapabilities KavelinActionCapabilities::fromMap(const Json &answer) {
    const Json &inner = json::member(answer, "capabilities");
    const Json &map = inner.is_object() ? inner : answer;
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
