#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/off_thread.h"
#include "runtime/async/task.h"
#endif

#include "runtime/clock/clock.h"
#include "runtime/json/json.h"
#include "runtime/json/json_list_bound.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace supabase {
class SupabaseClient;
}

// The one reading road of the business repositories: a function's answer read through the
// document reader on a worker thread, each long list taken no further than what was asked (the
// rest left unread, and the debug log says so), its records made on a worker thread too, so
// that neither a long answer's values nor its records ever hold the UI thread.
namespace kavelin::services {

struct BoundedRead {
    QString tag;      // the debug log's, as "[PendingPayments]"
    QString schema;   // empty: the default one
    QString function;
    Json params = Json::object(); // an edge function's JSON body
    qint64 timeoutMicros = 0; // the call's; 0: the client's default
    std::vector<json::ListBound> bounds;
    bool onClock = true; // also bounded on the read's clock (the call aborted when it runs out)
    bool edgeFunction = false; // an edge function (POST, under /functions/v1/), not a database one
};

using BoundedAnswer = std::shared_ptr<const json::BoundedDocument>;

// The call on `client` (a database function's, or an edge function's when `edgeFunction`), bounded by `timeoutMicros` on `clock` (TimeoutError, the call aborted);
// its failures are passed on as the client throws them.
Task<BoundedAnswer> readBounded(supabase::SupabaseClient *client, Clock &clock, BoundedRead read);
// An answer another caller already decoded (a replaced caller of the function), read the same way.
Task<BoundedAnswer> readBounded(Json answer, BoundedRead read);

namespace bounded_read_detail {
void countRecordsOffThread();
}

// `make` over the answer, run on a worker thread: plain data in, plain records out.
template<typename Records>
Task<Records> recordsOffThread(BoundedAnswer answer, std::function<Records(const json::BoundedDocument &)> make) {
    OffThread<Records> making([answer = std::move(answer), make = std::move(make)]() mutable {
        bounded_read_detail::countRecordsOffThread();
        Records records = make(*answer);
        answer.reset(); // a long answer is let go here, not on the awaiting thread
        return records;
    });
    co_return co_await std::move(making);
}

// The same over a value another caller already decoded.
template<typename Records>
Task<Records> recordsOffThread(std::shared_ptr<const Json> value, std::function<Records(const Json &)> make) {
    OffThread<Records> making([value = std::move(value), make = std::move(make)]() mutable {
        bounded_read_detail::countRecordsOffThread();
        Records records = make(*value);
        value.reset();
        return records;
    });
    co_return co_await std::move(making);
}

// How many answers the road made records of on a worker thread since the process started.
int boundedRecordsOffThread();

} // namespace kavelin::services
