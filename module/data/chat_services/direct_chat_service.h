#pragma once

#include "runtime/async/task.h"
#include "runtime/clock/clock.h"

#include <QString>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {

// Marks a conversation read or unread on the backend. Both complete normally whatever happens:
// no client or an empty id sends nothing; a failure is logged.
class DirectChatService final {
public:
    // nullptr: the application's client when it may be touched.
    explicit DirectChatService(supabase::SupabaseClient *client = nullptr, Clock &clock = Clock::shared())
        : _client(client), _clock(clock) {}

    // "read_at" is the machine's current time in UTC with its "Z".
    Task<void> markRead(QString conversationId);
    Task<void> markUnread(QString conversationId);

    static constexpr qint64 kTimeoutMicros = 6'000'000;

private:
    supabase::SupabaseClient *client() const;

    supabase::SupabaseClient *_client;
    Clock &_clock;
};

} // namespace kavelin::message
