#include "chat_header_actions/messenger_protection_state.h"

namespace kavelin::message {

std::optional<MessengerProtectionState> MessengerProtectionState::fromMap(const Json &answer) {
    if (!answer.is_object()) return std::nullopt;
    const Json &version = json::member(answer, "contract_version");
    if (!version.is_number_integer() || version.get<qint64>() != 1) return std::nullopt;
    const Json &blacklisted = json::member(answer, "blacklisted");
    const Json &blocked = json::member(answer, "blocked");
    const Json &canBlock = json::member(answer, "can_block");
    if (!blacklisted.is_boolean() || !blocked.is_boolean() || !canBlock.is_boolean()) return std::nullopt;
    MessengerProtectionState state{blacklisted.get<bool>(), blocked.get<bool>(), canBlock.get<bool>()};
    if (state.blacklisted && state.blocked) return std::nullopt;
    return state;
}

bool messengerProtectionConfirms(const QString &action, const MessengerProtectionState &after) {
    if (action == QLatin1String("block")) return after.blocked;
    if (action == QLatin1String("unblock")) return !after.blocked;
    if (action == QLatin1String("blacklist")) return after.blacklisted && !after.blocked;
    if (action == QLatin1String("unblacklist")) return !after.blacklisted && !after.blocked;
    return false;
}

} // namespace kavelin::message
