#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "app_services/bounded_read.h"
#include "plugin_api/subscription.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json.h"
#include "supabase/answer.h"

#include <QString>
#include <exception>
#include <functional>
#include <optional>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::reconciliation {

// What the invoice checks reach of the backend: functions of schema "chat" (each cut after
// 15 s), the signed-in user and its changes, and the clock every timer and stopwatch runs on.
// Empty fields take the process-wide client and clock.
struct InvoiceCheckBackend {
    static constexpr qint64 kCallTimeoutMicros = seconds(15);

    supabase::SupabaseClient *client = nullptr;
    Clock *clock = nullptr;

    Clock &timeSource() const;
    // Fails with the backend's error, the transport's, or a TimeoutError after 15 s; fails at
    // once when there is no backend client yet.
    Task<supabase::Answer> call(QString function, Json params) const;
    // The same through the business reading road: each bound's list read no further than its
    // items (logged under "[InvoiceCheck]"), the answer left as a document.
    Task<services::BoundedAnswer> callBounded(QString function, Json params, std::vector<json::ListBound> bounds) const;
    // The signed-in user's id, none without a session or a client.
    std::optional<QString> userId() const;
    // Every authentication change of that client; an empty subscription without one.
    Subscription onAuthChange(std::function<void()> listener) const;
};

// A refusal of access: PostgREST "42501", "28000", "PGRST301" or "PGRST302", or an
// authentication failure with HTTP status 401 or 403. Time-outs, network and format failures are not.
bool brisselAccessFailure(const std::exception_ptr &failure);

} // namespace kavelin::reconciliation
