#pragma once

#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json.h"

#include <QString>
#include <stdexcept>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::workspace_actions {

// An action the backend refused: the answer was not an object with `ok` true. The message is
// the answer's `error` text, or "Action refusee".
class KavelinWorkspaceActionRefused final : public std::runtime_error {
public:
    explicit KavelinWorkspaceActionRefused(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// The one road of the workspace actions: posts `mode` and its parameters to the workspace
// actions function and accepts only an object answer whose `ok` is the boolean true. An
// expired session (401) is refreshed once and the action tried exactly once more. Every call
// is bounded by `timeoutMicros` and aborted when it runs out.
class KavelinWorkspaceActionTransport final {
public:
    static constexpr const char *kFunction = "kavelin-workspace-actions";
    static constexpr qint64 kDefaultTimeoutMicros = seconds(20);

    // Without a client, the process-wide one once ready.
    explicit KavelinWorkspaceActionTransport(supabase::SupabaseClient *client = nullptr, Clock *clock = nullptr,
                                             qint64 timeoutMicros = kDefaultTimeoutMicros);

    // `params` is an object; its members follow `mode` in the request.
    Task<Json> invoke(QString mode, Json params) const;

private:
    supabase::SupabaseClient *client() const;

    supabase::SupabaseClient *_client;
    Clock *_clock;
    qint64 _timeoutMicros;
};

} // namespace kavelin::workspace_actions
