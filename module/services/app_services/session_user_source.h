#pragma once

#include "plugin_api/subscription.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace kavelin::services {

// The signed-in user as the screens need it: the id of the current session's user and every
// authentication change. The program's source reads the backend client; it is unavailable (which
// every caller treats as "no session") until the bootstrap has made that client.
class SessionUserSource {
public:
    virtual ~SessionUserSource() = default;
    // The current session's user id, none without a session; throws when the backend client
    // cannot be read (not initialised).
    virtual std::optional<QString> currentUserId() const = 0;
    // Every authentication change, with the user id of its session (none without one).
    virtual Subscription onAuthChange(std::function<void(const std::optional<QString> &userId)> listener) = 0;

    // The composition root's source.
    static SessionUserSource &shared();
    // The source over the backend client's session, the one the program uses.
    static std::shared_ptr<SessionUserSource> backend();
};

// A source driven by hand: the stand-in until the auth layer exists, and the tests' source.
class ManualSessionUserSource final : public SessionUserSource {
public:
    std::optional<QString> currentUserId() const override;
    Subscription onAuthChange(std::function<void(const std::optional<QString> &)> listener) override;

    // Changes the user and reports an authentication change (also for the same user: a refresh).
    void setUser(const std::optional<QString> &userId);
    void setUnavailable(bool unavailable) { _unavailable = unavailable; }

private:
    std::optional<QString> _user;
    bool _unavailable = false;
    Listeners<const std::optional<QString> &> _listeners;
};

} // namespace kavelin::services
