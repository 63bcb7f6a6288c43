#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <QString>
#include <optional>
#include <stdexcept>

namespace kavelin::message {

// The protection of a Messenger conversation as the backend confirms it. A temporary blacklist
// ends with the customer's next message; a block stays until an agent lifts it.
struct MessengerProtectionState {
    bool blacklisted = false;
    bool blocked = false;
    bool canBlock = false;

    // contract_version 1 and three booleans, never both flags: a state; anything else: none.
    static std::optional<MessengerProtectionState> fromMap(json::View answer);
    bool operator==(const MessengerProtectionState &) const = default;
};

namespace messenger_protection_codes {
inline constexpr const char *stateUnconfirmed = "MESSENGER_PROTECTION_STATE_UNCONFIRMED";
inline constexpr const char *writeUnconfirmed = "MESSENGER_PROTECTION_WRITE_UNCONFIRMED";
} // namespace messenger_protection_codes

// A state error with one of the codes above as its message.
class MessengerProtectionStateError final : public std::runtime_error {
public:
    explicit MessengerProtectionStateError(const char *code) : std::runtime_error(code) {}
    QString code() const { return QString::fromLatin1(what()); }
};

// Whether the state answered after a write confirms the action ("block", "unblock",
// "blacklist", "unblacklist"); any other action is never confirmed.
bool messengerProtectionConfirms(const QString &action, const MessengerProtectionState &after);

} // namespace kavelin::message
