#pragma once

#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json.h"

#include <QString>
#include <optional>

namespace supabase {
class SupabaseClient;
class PostgrestException;
} // namespace supabase

namespace kavelin::message {

// Whether a conversation id may be sent to the backend: not blank, at most 128 letters, digits,
// '-' or '_' (the backend's ids are UUIDs; nothing else ever names a conversation).
bool supportConversationIdIsWellFormed(const QString &id);

// Whether the backend answered that it has no function `rpc` (not deployed, or an older schema).
bool supportRemoteIsSchemaCacheMiss(const supabase::PostgrestException &error, const QString &rpc);
bool supportConversationHeaderV3Unavailable(const supabase::PostgrestException &error);

// The header row of one conversation (the chat header reads it), nothing when the backend has
// none; the newest header function first, the older one when the newest is not there. Each call
// is bounded by `timeoutMicros` and by what is left to `deadlineMonotonic` (the clock's
// monotonic time); with neither, by the chat settings' sender-identity time-out. Throws the
// backend's error, or TimeoutError once the deadline has passed.
Task<std::optional<Json>> fetchSupportConversationHeaderRow(supabase::SupabaseClient *client, QString conversationId,
                                                            std::optional<qint64> timeoutMicros = std::nullopt,
                                                            std::optional<qint64> deadlineMonotonic = std::nullopt,
                                                            Clock *clock = nullptr);

} // namespace kavelin::message
