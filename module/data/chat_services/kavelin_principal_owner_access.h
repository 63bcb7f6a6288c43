#pragma once

#include "runtime/async/task.h"
#include "runtime/json/json.h"
#include "supabase/answer.h"

#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {

// The signed-in user changed while an owner or member answer was on its way: the answer
// belongs to someone else and is dropped.
class PrincipalIdentityChangedError final : public std::runtime_error {
public:
    PrincipalIdentityChangedError() : std::runtime_error("AUTH_IDENTITY_CHANGED") {}
};

// Whether the signed-in user is the workspace's principal owner, and their member id, as the
// backend answers them. Only the backend's answer makes an owner: there is no local setting.
class KavelinPrincipalOwnerAccess final {
public:
    struct Operations {
        std::function<std::optional<QString>()> userId;   // the session's user, none signed out
        // The answers read in place.
        std::function<Task<supabase::Answer>(qint64)> currentMember;  // `current_member_id`, with a time-out
        std::function<Task<supabase::Answer>(qint64)> principalOwner; // `kavelin_current_principal_owner_v1`
    };

    // The operations over `client` (the application's client when none is given).
    explicit KavelinPrincipalOwnerAccess(supabase::SupabaseClient *client = nullptr);
    explicit KavelinPrincipalOwnerAccess(Operations operations) : _ops(std::move(operations)) {}

    // False without a signed-in user; else true exactly when the backend answers true. Throws
    // PrincipalIdentityChangedError, a time-out or the backend's error.
    Task<bool> verify();
    // None without a signed-in user or when the backend names no member; throws as verify().
    Task<std::optional<QString>> currentMember();

    static constexpr qint64 kTimeoutMicros = 10'000'000;

private:
    Operations _ops;
};

} // namespace kavelin::message
