/*
 * Gives the reconciliation code one way to the server: calls with a time limit, the signed-in
 * user, authentication changes and a clock. The client is looked up anew in each method, so one
 * that becomes ready later is picked up by the next call. Without a client the two calls throw,
 * while the user and subscription methods return empty values.
 */
#include "reconciliation/invoice_check_backend.h"

#include "runtime/async/timeout.h"
#include "app_services/safe_supabase_failure.h"
#include "app_services/supabase_ready.h"
#include "supabase/errors.h"
#include "supabase/supabase_client.h"

namespace kavelin::reconciliation {

Clock &InvoiceCheckBackend::timeSource() const { return clock ? *clock : Clock::shared(); }

Task<supabase::Answer> InvoiceCheckBackend::call(QString function, Json params) const {
    supabase::SupabaseClient *backend = client ? client : services::SupabaseReady::clientOrNull();
    if (!backend) throw services::ServerUnavailableError();
    // The work owns copies of the name and the parameters, since it runs across suspensions. The
    // limit is given both to the request and to the timer around it, and the signal lets that
    // timer's side reach the request.
    auto work = [backend, function, params](AbortSignal signal) {
        return supabase::rpcAnswerUnderSignal(backend, QStringLiteral("chat"), function, params, kCallTimeoutMicros, signal);
    };
    co_return co_await withTimeout<supabase::Answer>(timeSource(), kCallTimeoutMicros, work, function);
}

Task<services::BoundedAnswer> InvoiceCheckBackend::callBounded(QString function, Json params,
                                                               std::vector<json::ListBound> bounds) const {
    supabase::SupabaseClient *backend = client ? client : services::SupabaseReady::clientOrNull();
    if (!backend) throw services::ServerUnavailableError();
    services::BoundedRead read{QStringLiteral("[InvoiceCheck]"), QStringLiteral("chat"), std::move(function), std::move(params),
                               kCallTimeoutMicros, std::move(bounds)};
    co_return co_await services::readBounded(backend, timeSource(), std::move(read));
}

std::optional<QString> InvoiceCheckBackend::userId() const {
    supabase::SupabaseClient *backend = client ? client : services::SupabaseReady::clientOrNull();
    if (!backend) return std::nullopt;
    const auto session = backend->auth().currentSession();
    // A session with an empty user id counts as signed out, so callers never get an empty id as a
    // user.
    if (!session || session->userId().isEmpty()) return std::nullopt;
    return session->userId();
}

Subscription InvoiceCheckBackend::onAuthChange(std::function<void()> listener) const {
    // The event and session are dropped: a listener is told that something changed and reads the
    // current user itself.
    supabase::SupabaseClient *backend = client ? client : services::SupabaseReady::clientOrNull();
    if (!backend) return {};
    return backend->auth().onAuthStateChange(
        [listener](supabase::AuthChangeEvent, std::optional<supabase::Session>) { listener(); });
}

bool brisselAccessFailure(const std::exception_ptr &failure) {
    if (!failure) return false;
    // An exception pointer can be inspected only by rethrowing it. The final catch keeps unrelated
    // failures from escaping: code "42501" gives true, a time-out gives false.
    try {
        std::rethrow_exception(failure);
    } catch (const supabase::PostgrestException &error) {
        return error.code == QLatin1String("42501") || error.code == QLatin1String("28000") ||
               error.code == QLatin1String("PGRST301") || error.code == QLatin1String("PGRST302");
    } catch (const supabase::AuthException &error) {
        return error.status == 401 || error.status == 403;
    } catch (...) {
        return false;
    }
}

} // namespace kavelin::reconciliation
