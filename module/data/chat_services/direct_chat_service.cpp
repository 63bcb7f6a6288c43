/*
 * Marks a conversation read or unread through an RPC of the chat schema. Both calls resolve the
 * client, build their parameters and hand over to one helper that logs the outcome and swallows
 * any failure. Awaiting them therefore tells the caller that the attempt is over, not that it
 * succeeded.
 */
#include "chat_services/direct_chat_service.h"

#include "runtime/async/timeout.h"
#include "runtime/diagnostics/debug_log.h"
#include "app_services/supabase_ready.h"
#include "supabase/errors.h"
#include "supabase/supabase_client.h"

namespace kavelin::message {

namespace {

// The texts and parameters are taken by value so that they live in the coroutine's frame while the
// request is pending; the client is a bare pointer and must outlive it.
Task<void> callMark(supabase::SupabaseClient *client, QString rpc, QString conversationId,
                    Json params, QString okSuffix) {
    try {
        supabase::RpcOptions options;
        options.schema = QStringLiteral("chat");
        options.timeoutMicros = DirectChatService::kTimeoutMicros;
        co_await client->rpcAnswer(rpc, params, options);
        debuglog::writeLine(QStringLiteral("[DirectChatService] %1 OK conv=%2%3").arg(rpc, conversationId, okSuffix));
    } catch (const supabase::PostgrestException &e) {
        debuglog::writeLine(QStringLiteral("[DirectChatService] %1 failed conv=%2 code=%3 message=%4")
                                .arg(rpc, conversationId, e.code, e.message));
    } catch (const std::exception &e) {
        debuglog::writeLine(QStringLiteral("[DirectChatService] %1 failed conv=%2 err=%3")
                                .arg(rpc, conversationId, QString::fromUtf8(e.what())));
    } catch (...) {
        debuglog::writeLine(QStringLiteral("[DirectChatService] %1 failed conv=%2 err=unknown").arg(rpc, conversationId));
    }
}

} // namespace

// An own client takes precedence over the app's; the result may be null, which both callers check.
supabase::SupabaseClient *DirectChatService::client() const {
    return _client ? _client : services::SupabaseReady::clientOrNull();
}

Task<void> DirectChatService::markRead(QString conversationId) {
    // An empty id or an absent client ends the call without a request or a log line.
    if (conversationId.isEmpty()) co_return;
    supabase::SupabaseClient *backend = client();
    if (!backend) co_return;
    // Read once, so the logged time is the one sent.
    const QString readAt = _clock.now().toIsoUtc();
    const Json params{{"conversation_id", conversationId}, {"read_at", readAt}};
    const QString suffix = QStringLiteral(" read_at=") + readAt;
    co_await callMark(backend, QStringLiteral("mark_read_v2"), conversationId, params, suffix);
}

Task<void> DirectChatService::markUnread(QString conversationId) {
    if (conversationId.isEmpty()) co_return;
    supabase::SupabaseClient *backend = client();
    if (!backend) co_return;
    const Json params{{"conversation_id", conversationId}};
    co_await callMark(backend, QStringLiteral("mark_unread_v2"), conversationId, params, QString());
}

} // namespace kavelin::message
