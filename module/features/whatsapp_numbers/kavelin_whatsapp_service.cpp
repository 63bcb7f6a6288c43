/*
 * Fetches a workspace's WhatsApp numbers by calling a Supabase function and converts the answer
 * into connection structs. list() builds the request and runs it under a time limit, and
 * connectionsOf() checks and unpacks the reply. Failures leave as exceptions; an empty list means
 * that the call succeeded without usable rows.
 */
#include "whatsapp_numbers/kavelin_whatsapp_service.h"

#include "runtime/async/abort_signal.h"
#include "runtime/async/timeout.h"
#include "app_services/safe_supabase_failure.h"
#include "app_services/supabase_ready.h"
#include "supabase/supabase_client.h"

namespace kavelin::whatsapp_numbers {

using namespace kavelin::services;

namespace {

Task<supabase::FunctionResponse> invokeConnectionsOnce(supabase::SupabaseClient *client, Json body,
                                                       qint64 timeoutMicros, AbortSignal signal) {
    supabase::FunctionInvokeOptions options;
    options.body = std::move(body);
    options.timeoutMicros = timeoutMicros;
    // `options` points to this coroutine's own copy of the signal. Awaiting here, instead of
    // handing back the inner task, keeps both alive until the call ends.
    options.abort = &signal;
    co_return co_await client->functions().invoke(QString::fromLatin1(KavelinWhatsappService::kFunction), options);
}

} // namespace

// A null clock means the shared one; a null client is accepted and resolved in list().
KavelinWhatsappService::KavelinWhatsappService(supabase::SupabaseClient *client, Clock *clock, qint64 timeoutMicros)
    : _client(client), _clock(clock ? clock : &Clock::shared()), _timeoutMicros(timeoutMicros) {}

QList<KavelinWhatsappConnection> KavelinWhatsappService::connectionsOf(json::View answer) {
    if (!answer.isObject()) throw KavelinWhatsappStateError(QStringLiteral("Erreur WhatsApp"));
    const json::View ok = json::member(answer, "ok");
    // Only a JSON true passes: a missing "ok", the text "true" or the number 1 counts as a
    // refusal.
    if (!ok.isBool() || !ok.boolean()) {
        const json::View error = json::member(answer, "error");
        // Text is used as it is and null gives an empty message. Anything else is written out as
        // JSON, so {"code": 5} becomes the text of that object.
        throw KavelinWhatsappStateError(error.isString()  ? json::string(error)
                                        : error.isNull() ? QString()
                                                          : QString::fromUtf8(json::dump(error)));
    }
    QList<KavelinWhatsappConnection> connections;
    const json::View rows = json::member(answer, "connections");
    if (rows.isArray())
        for (const json::View row : rows.items())
            if (row.isObject()) connections.append(KavelinWhatsappConnection::fromMap(row));
    return connections;
}

Task<QList<KavelinWhatsappConnection>> KavelinWhatsappService::list(QString workspaceId) const {
    // Looked up on each call, so a service created before Supabase is ready works once it is.
    supabase::SupabaseClient *backend = _client ? _client : SupabaseReady::clientOrNull();
    if (!backend) throw ServerUnavailableError();
    // `mode` first, as the function reads it.
    Json body = Json::object();
    body["mode"] = "list";
    body["workspace_id"] = workspaceId.toStdString();
    const qint64 timeoutMicros = _timeoutMicros;
    Clock *clock = _clock;
    // Captures copies and not `this`, so the request does not depend on the service object staying
    // alive.
    auto work = [backend, body, timeoutMicros](AbortSignal signal) {
        return invokeConnectionsOnce(backend, body, timeoutMicros, signal);
    };
    supabase::FunctionResponse response = co_await withTimeout<supabase::FunctionResponse>(
        *clock, timeoutMicros, work, QString::fromLatin1(kFunction));
    co_return connectionsOf(response.data());
}

} // namespace kavelin::whatsapp_numbers
