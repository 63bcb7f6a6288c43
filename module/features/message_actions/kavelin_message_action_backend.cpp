/*
 * Calls database functions and the WhatsApp send function through a Supabase client, each inside
 * withTimeout, which hands the work its abort signal. rpc() passes the answer on for the caller to
 * judge, while whatsapp() checks the status itself and returns nothing. Both look the client up on
 * each call and throw ServerUnavailableError when there is none.
 */
#include "message_actions/kavelin_message_action_backend.h"

#include "runtime/async/abort_signal.h"
#include "runtime/async/timeout.h"
#include "app_services/safe_supabase_failure.h"
#include "app_services/supabase_ready.h"
#include "supabase/function_under_signal.h"
#include "supabase/supabase_client.h"

namespace kavelin::message_actions {

using namespace kavelin::services;

supabase::SupabaseClient *KavelinMessageActionBackend::client() const {
    // Asking again on each call lets a backend built before Supabase is ready work once it is.
    return _client ? _client : SupabaseReady::clientOrNull();
}

Task<supabase::Answer> KavelinMessageActionBackend::rpc(QString schema, QString name, Json params, qint64 timeoutMicros) const {
    supabase::SupabaseClient *backend = client();
    if (!backend) throw ServerUnavailableError();
    auto work = [backend, schema, name, params, timeoutMicros](AbortSignal signal) {
        return supabase::rpcAnswerUnderSignal(backend, schema, name, params, timeoutMicros, signal);
    };
    co_return co_await withTimeout<supabase::Answer>(*_clock, timeoutMicros, work, name);
}

Task<void> KavelinMessageActionBackend::whatsapp(Json body, QString failureCode) const {
    supabase::SupabaseClient *backend = client();
    if (!backend) throw ServerUnavailableError();
    const qint64 timeoutMicros = kWhatsappTimeoutMicros; // a constant: the lambda needs no copy
    auto work = [backend, body](AbortSignal signal) {
        return supabase::invokeUnderSignal(backend, QStringLiteral("wa-send"), body, timeoutMicros, signal);
    };
    const supabase::FunctionResponse response =
        co_await withTimeout<supabase::FunctionResponse>(*_clock, timeoutMicros, work, QStringLiteral("wa-send"));
    // A 204 passes here, while a 300 throws failureCode.
    if (response.status < 200 || response.status > 299) throw KavelinMessageActionError(failureCode);
}

} // namespace kavelin::message_actions
