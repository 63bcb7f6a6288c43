/*
 * Turns a conversation id into a label by reading its support inbox row and formatting it against
 * the current time. The label method relies on the summary method for the query, and whichever
 * step finds nothing ends the chain with none.
 */
#include "chat_services/support_blocker_lookup.h"

#include "app_services/supabase_ready.h"
#include "supabase/supabase_client.h"

namespace kavelin::message {

Task<std::optional<SupportBlockerSummary>> SupportBlockerLookup::fetchBlockerSummary(QString conversationId) {
    const QString id = conversationId.trimmed();
    supabase::SupabaseClient *client = _client ? _client : services::SupabaseReady::clientOrNull();
    if (id.isEmpty() || !client) co_return std::nullopt;
    try {
        supabase::QueryBuilder query = client->from(QStringLiteral("support_inbox_conversations_v1"));
        query.schema(QStringLiteral("chat"))
            .select(QStringLiteral("conv_id,display_name,last_message_at,last_created_at,last_time,last_text,channel"))
            .eq(QStringLiteral("conv_id"), id)
            .maybeSingle()
            .timeout(kTimeoutMicros);
        const supabase::QueryAnswer result = co_await query.executeAnswer();
        // With maybeSingle, no matching row is an ordinary answer without an object, not an error.
        if (!result.rows.value.isObject()) co_return std::nullopt;
        SupportBlockerSummary summary = SupportBlockerSummary::fromMap(result.rows.value);
        // A row without a conversation id cannot identify the blocker, so it counts as not found.
        if (summary.conversationId.isEmpty()) co_return std::nullopt;
        co_return summary;
    } catch (...) {
        // A time-out ends here too, so a failed query looks to the caller like a missing row.
        co_return std::nullopt;
    }
}

Task<std::optional<QString>> SupportBlockerLookup::resolveBlockerLabel(std::optional<QString> conversationId) {
    // Callers often run this on a temporary lookup: nothing of `this` is read after the wait.
    Clock &clock = _clock;
    if (!conversationId || conversationId->trimmed().isEmpty()) co_return std::nullopt;
    const std::optional<SupportBlockerSummary> summary = co_await fetchBlockerSummary(*conversationId);
    if (!summary) co_return std::nullopt;
    // The time is read after the wait, so the label is relative to the moment it is made.
    co_return SupportGuardFormatter::formatBlockerLabel(*summary, clock.now());
}

} // namespace kavelin::message
