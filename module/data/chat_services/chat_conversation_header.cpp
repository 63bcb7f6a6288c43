/*
 * Calls the chat schema's RPCs and fetches a conversation's header row. The v3 function is tried
 * first; v2 is asked only when the error shows that v3 is missing, so that a time-out or a refusal
 * is not repeated against the older function.
 */
#include "chat_services/chat_conversation_header.h"

#include "supabase/errors.h"
#include "supabase/supabase_client.h"

namespace kavelin::message {

Task<supabase::Answer> callChatRpc(supabase::SupabaseClient &client, QString name, Json params, qint64 timeoutMicros) {
    supabase::RpcOptions options;
    options.schema = QStringLiteral("chat");
    options.timeoutMicros = timeoutMicros;
    co_return co_await client.rpcAnswer(name, params, options);
}

// An error that is not a PostgREST one falls through to false, so transport failures are not taken
// for a missing function.
bool isMissingHeaderFunction(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const supabase::PostgrestException &e) {
        const QString code = e.code.trimmed().toUpper();
        if (code == QLatin1String("PGRST202") || code == QLatin1String("42883")) return true;
        for (const QString &text : {e.message, e.details, e.hint}) {
            const QString lower = text.toLower();
            if (lower.contains(QLatin1String("schema cache")) || lower.contains(QLatin1String("support_conversation_header_v3")))
                return true;
        }
    } catch (...) {
    }
    return false;
}

namespace {

// Accepts a list of rows or a single object. The row is put back into the same answer, so it
// travels with the answer it was read from. An empty list or a first element that is no object
// gives nothing.
std::optional<supabase::Answer> firstRow(supabase::Answer answer) {
    const json::View value = answer.value;
    if (value.isArray()) {
        const json::View first = value.empty() ? json::View() : *value.items().begin();
        if (!first.isObject()) return std::nullopt;
        answer.value = first;
        return answer;
    }
    if (value.isObject()) return answer;
    return std::nullopt;
}

} // namespace

Task<std::optional<supabase::Answer>> fetchChatConversationHeaderRow(supabase::SupabaseClient &client, QString conversationId,
                                                         qint64 timeoutMicros) {
    const Json params{{"p_conv_id", conversationId}};
    try {
        co_return firstRow(co_await callChatRpc(client, QStringLiteral("support_conversation_header_v3"), params, timeoutMicros));
    } catch (...) {
        // Only remembers to go on: co_await is not allowed inside a handler, so the v2 call stands
        // after the try.
        if (!isMissingHeaderFunction(std::current_exception())) throw;
    }
    co_return firstRow(co_await callChatRpc(client, QStringLiteral("support_conversation_header_v2"), params, timeoutMicros));
}

} // namespace kavelin::message
