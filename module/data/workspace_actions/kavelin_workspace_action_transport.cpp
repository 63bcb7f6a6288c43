/*
 * Sends workspace requests to the backend and puts a time limit on them. An action has its mode
 * and parameters merged into one body, its answer checked for acceptance, and may be repeated
 * after a session refresh. A database call goes through callRpc, or through the bounded reader
 * when its lists are to be cut short, and its answer is not checked for `ok`. Both kinds look the
 * client up when the call begins and throw ServerUnavailableError if there is none. Refusals and
 * failures reach the caller as exceptions, not as answers.
 */
#include "workspace_actions/kavelin_workspace_action_transport.h"

#include "runtime/async/abort_signal.h"
#include "runtime/async/timeout.h"
#include "app_services/safe_supabase_failure.h"
#include "app_services/supabase_ready.h"
#include "supabase/errors.h"
#include "supabase/function_under_signal.h"
#include "supabase/supabase_client.h"
#include "workspace_actions/kavelin_action_values.h"

namespace kavelin::workspace_actions {

using namespace kavelin::services;

namespace workspace_action_transport {

// Parameters that are not an object add nothing: the body then holds just the mode.
Json requestBody(const QString &mode, const Json &params) {
    Json body = Json::object();
    body["mode"] = mode.toStdString();
    if (params.is_object())
        for (auto it = params.begin(); it != params.end(); ++it) {
            if (it.key() == "mode") throw std::invalid_argument("mode: reserved parameter name");
            body[it.key()] = it.value();
        }
    return body;
}

// Only an object whose `ok` is the boolean true is an accepted answer.
supabase::Answer acceptedAnswer(supabase::Answer reply) {
    const json::View answer = reply.value;
    if (answer.isObject()) {
        const json::View ok = answer["ok"];
        // Tested before `error`, so an error text beside a true `ok` does not refuse the answer.
        if (ok.boolean()) return reply;
        // An error "busy" is thrown as that text and an object error as its JSON text. A null or
        // missing error, or an answer that is no object, falls through to the default text below.
        const json::View error = answer["error"];
        if (!error.isNull())
            throw KavelinWorkspaceActionRefused(error.isString() ? error.string() : QString::fromUtf8(json::dump(error)));
    }
    throw KavelinWorkspaceActionRefused(QStringLiteral("Action refusee"));
}

// Ties a caller's stop to one call's own abort for as long as the call lasts.
struct StopLink {
    std::optional<AbortSignal> stop;
    // Stays -1 until a handler is registered, so the destructor removes nothing when no stop was
    // given or the call never began.
    int id = -1;

    void attach(AbortSignal call) {
        if (stop) id = stop->onAbort([call]() mutable { call.abort(); });
    }
    // Without the removal, a stop that outlives its calls would gather one handler for each
    // finished call.
    ~StopLink() {
        if (stop && id >= 0) stop->remove(id);
    }
};

Task<supabase::Answer> boundedInvoke(supabase::SupabaseClient *client, Clock *clock, Json body, qint64 timeoutMicros) {
    // withTimeout supplies the signal, so the request can only be made inside this function, once
    // the signal exists.
    auto work = [client, body, timeoutMicros](AbortSignal signal) {
        return supabase::invokeUnderSignal(client, QString::fromLatin1(KavelinWorkspaceActionTransport::kFunction), body,
                                           timeoutMicros, signal);
    };
    supabase::FunctionResponse response = co_await withTimeout<supabase::FunctionResponse>(
        *clock, timeoutMicros, work, QString::fromLatin1(KavelinWorkspaceActionTransport::kFunction));
    co_return acceptedAnswer(std::move(response.answer));
}

} // namespace workspace_action_transport

KavelinWorkspaceActionTransport::KavelinWorkspaceActionTransport(supabase::SupabaseClient *client, Clock *clock,
                                                                 qint64 timeoutMicros)
    : _client(client), _clock(clock ? clock : &Clock::shared()), _timeoutMicros(timeoutMicros) {}

// Looked up anew on each call, so a transport built before the process-wide client is ready starts
// working once it is.
supabase::SupabaseClient *KavelinWorkspaceActionTransport::client() const {
    return _client ? _client : SupabaseReady::clientOrNull();
}

supabase::SupabaseClient *KavelinWorkspaceActionTransport::backend() const {
    supabase::SupabaseClient *backend = client();
    if (!backend) throw ServerUnavailableError();
    return backend;
}

QList<json::View> KavelinWorkspaceActionTransport::rows(json::View value) { return values::objectViews(value); }

Task<supabase::Answer> KavelinWorkspaceActionTransport::invoke(QString mode, Json params) const {
    // Built before the client is looked up, so a reserved parameter name is reported even when
    // there is no server.
    const Json body = workspace_action_transport::requestBody(mode, params);
    supabase::SupabaseClient *backend = client();
    if (!backend) throw ServerUnavailableError();
    // Copied into the coroutine, so nothing is read from the transport object after the first
    // suspension.
    Clock *clock = _clock;
    const qint64 timeoutMicros = _timeoutMicros;
    bool unauthorized = false;
    try {
        co_return co_await workspace_action_transport::boundedInvoke(backend, clock, body, timeoutMicros);
    } catch (const supabase::FunctionException &error) {
        // C++ does not allow co_await in a catch handler, so the 401 is noted here and dealt with
        // below. Another status, or a refusal thrown by acceptedAnswer, goes straight to the
        // caller.
        if (error.status != 401) throw;
        unauthorized = true;
    }
    // An expired session: one refresh, one more try, no third.
    if (unauthorized) co_await backend->auth().refreshSession(timeoutMicros);
    // Stands outside the try, so a second 401 reaches the caller. This try gets the full
    // timeoutMicros again: with the default of 20 seconds, the whole invoke can last longer than
    // 20 seconds.
    co_return co_await workspace_action_transport::boundedInvoke(backend, clock, body, timeoutMicros);
}

Task<supabase::Answer> KavelinWorkspaceActionTransport::invokeRpc(QString name, Json params) const {
    // The empty schema name stands for the default schema.
    return callRpc(QString(), std::move(name), std::move(params));
}

Task<supabase::Answer> KavelinWorkspaceActionTransport::invokeRpc(QString name, Json params, AbortSignal stop) const {
    return callRpc(QString(), std::move(name), std::move(params), std::move(stop));
}

Task<supabase::Answer> KavelinWorkspaceActionTransport::invokeSchemaRpc(QString name, Json params) const {
    return callRpc(QStringLiteral("chat"), std::move(name), std::move(params));
}

Task<services::BoundedAnswer> KavelinWorkspaceActionTransport::invokeSchemaRpcBounded(QString name, Json params,
                                                                                      std::vector<json::ListBound> bounds,
                                                                                      QString tag) const {
    supabase::SupabaseClient *backend = client();
    if (!backend) throw ServerUnavailableError();
    services::BoundedRead read{std::move(tag), QStringLiteral("chat"), std::move(name), std::move(params), _timeoutMicros, std::move(bounds)};
    co_return co_await services::readBounded(backend, *_clock, std::move(read));
}

Task<supabase::Answer> KavelinWorkspaceActionTransport::callRpc(QString schema, QString name, Json params,
                                                   std::optional<AbortSignal> stop) const {
    supabase::SupabaseClient *backend = client();
    if (!backend) throw ServerUnavailableError();
    Clock *clock = _clock;
    const qint64 timeoutMicros = _timeoutMicros;
    // The caller's stop aborts the request as the time-out would; its handler goes with the call.
    workspace_action_transport::StopLink link{stop};
    // `link` is captured by reference: it lives in this coroutine's frame, which lasts until the
    // awaited call ends. It is attached before the request is made, so the caller's stop can reach
    // the request from its start.
    auto work = [backend, schema, name, params, timeoutMicros, &link](AbortSignal signal) {
        link.attach(signal);
        return supabase::rpcAnswerUnderSignal(backend, schema, name, params, timeoutMicros, signal);
    };
    co_return co_await withTimeout<supabase::Answer>(*clock, timeoutMicros, work, name);
}

} // namespace kavelin::workspace_actions
