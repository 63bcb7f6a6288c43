#pragma once

#include "support_guard_rules/support_guard_formatter.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"

#include <QString>
#include <optional>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {

// Reads the blocking conversation of a support guard from the support inbox view, to label it.
// Every failure gives nothing: the caller then names the conversation by its id.
class SupportBlockerLookup final {
public:
    explicit SupportBlockerLookup(supabase::SupabaseClient *client = nullptr, Clock &clock = Clock::shared())
        : _client(client), _clock(clock) {}

    Task<std::optional<SupportBlockerSummary>> fetchBlockerSummary(QString conversationId);
    Task<std::optional<QString>> resolveBlockerLabel(std::optional<QString> conversationId);

    static constexpr qint64 kTimeoutMicros = 6'000'000;

private:
    supabase::SupabaseClient *_client;
    Clock &_clock;
};

} // namespace kavelin::message
