#pragma once

#include "runtime/async/single_flight.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"

#include <functional>
#include <optional>

namespace kavelin::identity {

// Signing out, once at a time: the explicit-logout flag, the backend sign-out (8 s), then the
// clean-up (access memo, stored message pages, notification delivery) and the central sign-on
// page in the browser. It succeeds as soon as no session remains; a clean-up step that fails is
// retried in the background and never turns a finished sign-out into a failure.
class KavelinLogoutService final {
public:
    struct Operations {
        std::function<void()> mark;
        std::function<Task<void>()> signOut;
        std::function<bool()> hasSession;
        std::function<Task<void>()> cleanUp;
        std::function<Task<void>()> after;
    };

    KavelinLogoutService(Operations operations, Clock &clock);
    // The composition root's service.
    static KavelinLogoutService &shared();
    // The program's steps: the backend client's sign-out (bounded on `clock`), the session hooks'
    // clean-up and the central sign-on page.
    static Operations backendOperations(Clock &clock);

    static constexpr qint64 signOutTimeoutMicros = 8LL * 1000 * 1000;
    static constexpr int cleanUpAttempts = 3;

    Task<void> logout();
    bool inFlight() const { return _flight.isRunning(); }

private:
    Task<void> run();
    // The clean-up's first try and the browser step; failures are logged, never raised.
    Task<void> finishInBackground();
    static Task<void> retryCleanUp(std::function<Task<void>()> cleanUp, Clock *clock);
    Clock &clock() const { return _clock; }

    Operations _operations;
    Clock &_clock;
    SingleFlight<void> _flight;
};

} // namespace kavelin::identity
