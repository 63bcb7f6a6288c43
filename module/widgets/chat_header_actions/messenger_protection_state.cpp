/*
 * Decides whether a backend answer is a usable protection state and whether that state proves a
 * requested change.
 */
#include "chat_header_actions/messenger_protection_state.h"

namespace kavelin::message {

std::optional<MessengerProtectionState> MessengerProtectionState::fromMap(json::View answer) {
    if (!answer.isObject()) return std::nullopt;
    if (answer.member("contract_version").integer() != 1) return std::nullopt;
    const json::View blacklisted = answer.member("blacklisted");
    const json::View blocked = answer.member("blocked");
    const json::View canBlock = answer.member("can_block");
    if (!blacklisted.isBool() || !blocked.isBool() || !canBlock.isBool()) return std::nullopt;
    MessengerProtectionState state{blacklisted.boolean(), blocked.boolean(), canBlock.boolean()};
    // The flags exclude each other, so an answer with both set is refused whole instead of one
    // being preferred.
    if (state.blacklisted && state.blocked) return std::nullopt;
    return state;
}

bool messengerProtectionConfirms(const QString &action, const MessengerProtectionState &after) {
    if (action == QLatin1String("block")) return after.blocked;
    if (action == QLatin1String("unblock")) return !after.blocked;
    if (action == QLatin1String("blacklist")) return after.blacklisted && !after.blocked;
    // Being off the blacklist is not enough: blacklisted=false with blocked=true leaves
    // "unblacklist" unconfirmed.
    if (action == QLatin1String("unblacklist")) return !after.blacklisted && !after.blocked;
    return false;
}

} // namespace kavelin::message
