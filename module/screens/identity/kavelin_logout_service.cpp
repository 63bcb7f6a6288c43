/*
 * Signs the user out and decides from the remaining session, not from the backend call alone,
 * whether that succeeded. Concurrent callers of logout join one flight, which runs the mark, the
 * sign-out and the session check in that order, then the clean-up and the browser step. The steps
 * are injected callbacks, and an empty one is skipped.
 */
#include "identity/kavelin_logout_service.h"

#include "runtime/async/timeout.h"
#include "runtime/composition/composition_slot.h"
#include "runtime/diagnostics/debug_log.h"
#include "session_hooks/kavelin_session_hooks.h"
#include "sso/kavelin_sso_contract.h"
#include "sso/kavelin_sso_return_route.h"
#include "supabase/supabase_client.h"

#include <stdexcept>

namespace kavelin::identity {

using namespace kavelin::shell;
using namespace kavelin::sso;

namespace {

const QString logoutTag = QStringLiteral("[LOGOUT]");

Task<void> signOutOfBackend(AbortSignal) {
    auto *client = supabase::SupabaseClient::shared();
    // Without a client there is nothing to sign out of, and the session check in backendOperations
    // reports false as well, so the logout counts as done.
    if (!client) co_return;
    co_await client->auth().signOut(KavelinLogoutService::signOutTimeoutMicros);
}

Task<void> signOutWithin(Clock *clock) {
    auto work = [](AbortSignal signal) { return signOutOfBackend(signal); };
    co_await withTimeout<void>(*clock, KavelinLogoutService::signOutTimeoutMicros, work, QStringLiteral("auth:logout"));
}

// A step that throws skips those after it, and a retry starts again from the first, so each step
// has to tolerate being repeated.
Task<void> cleanUpAfterLogout() {
    session_hooks::clearAccessMemo();
    co_await session_hooks::synchronizeMessagePages(QStringLiteral("signed-out"));
    co_await session_hooks::revokeNotifications();
}

Task<void> openLoginAfterLogout() {
    co_await browser::redirectBrowserTo(KavelinSsoContract::startUri());
}

} // namespace

KavelinLogoutService::KavelinLogoutService(Operations operations, Clock &clock)
    : _operations(std::move(operations)), _clock(clock) {}

KavelinLogoutService &KavelinLogoutService::shared() { return CompositionSlot<KavelinLogoutService>::get(); }

KavelinLogoutService::Operations KavelinLogoutService::backendOperations(Clock &clock) {
    return Operations{
        []() { KavelinSsoContract::markExplicitLogout(); },
        [clock = &clock]() { return signOutWithin(clock); },
        []() {
            auto *client = supabase::SupabaseClient::shared();
            return client && client->auth().currentSession().has_value();
        },
        []() { return cleanUpAfterLogout(); },
        []() { return openLoginAfterLogout(); }};
}

Task<void> KavelinLogoutService::logout() {
    // Named first: g++ 12 destroys a capturing lambda written inside co_await twice.
    auto start = [this]() { return run(); };
    co_await _flight.join(start);
}

Task<void> KavelinLogoutService::run() {
    if (_operations.mark) _operations.mark();
    std::exception_ptr signOutError;
    try {
        if (_operations.signOut) co_await _operations.signOut();
    } catch (...) {
        signOutError = std::current_exception();
    }
    // The session decides: an error with no session left still counts as success, an error with a
    // session is rethrown, and a session that survives an error-free sign-out raises
    // KAVELIN_LOGOUT_INCOMPLETE.
    const bool sessionLeft = _operations.hasSession && _operations.hasSession();
    if (signOutError && sessionLeft) std::rethrow_exception(signOutError);
    if (sessionLeft) throw std::logic_error("KAVELIN_LOGOUT_INCOMPLETE");
    // No session remains: the logout has succeeded; what follows cannot undo it.
    co_await finishInBackground();
}

Task<void> KavelinLogoutService::finishInBackground() {
    const Operations operations = _operations;
    Clock *clockPointer = &clock();
    bool cleaned = false;
    try {
        if (operations.cleanUp) co_await operations.cleanUp();
        cleaned = true;
    } catch (const std::exception &error) {
        debuglog::write(logoutTag, QStringLiteral("clean-up failed, retrying"),
                        {{QStringLiteral("error"), QString::fromLatin1(error.what())}});
    }
    // The retry is not awaited, so its pauses do not delay the sign-on page. It is static and
    // receives its own copy of the callback, so it uses no member of the service.
    if (!cleaned) retryCleanUp(operations.cleanUp, clockPointer);
    try {
        if (operations.after) co_await operations.after();
    } catch (const std::exception &) {
        debuglog::write(logoutTag, QStringLiteral("sign-on page not opened"));
    }
}

Task<void> KavelinLogoutService::retryCleanUp(std::function<Task<void>()> cleanUp, Clock *clock) {
    // Counting starts at 2 because finishInBackground made the first try. The pauses are 1 s
    // before attempt 2 and 2 s before attempt 3, after which it gives up.
    for (int attempt = 2; attempt <= cleanUpAttempts; ++attempt) {
        co_await clock->sleep(seconds(attempt - 1));
        try {
            if (cleanUp) co_await cleanUp();
            co_return;
        } catch (const std::exception &error) {
            debuglog::write(logoutTag, QStringLiteral("clean-up failed"),
                            {{QStringLiteral("attempt"), QString::number(attempt)},
                             {QStringLiteral("error"), QString::fromLatin1(error.what())}});
        }
    }
}

} // namespace kavelin::identity
