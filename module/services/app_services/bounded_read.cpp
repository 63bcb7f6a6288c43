/*
 * Obtains an answer, from a backend call or from a value already decoded, as a document whose
 * lists stop at the asked bounds, logs each list that was cut and returns the document as shared
 * read-only data. Backend calls all pass through call(), with or without a limit on the caller's
 * clock. A process-wide counter tallies the record-making jobs.
 */
#include "app_services/bounded_read.h"

#include "runtime/async/timeout.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/json/json_async.h"
#include "supabase/errors.h"
#include "supabase/supabase_client.h"

#include <QStringList>
#include <atomic>

namespace kavelin::services {

namespace bounded_read_detail {

std::atomic<int> recordsMadeOffThread{0};

// Relaxed order is enough: the count stands alone and publishes no other data between threads.
void countRecordsOffThread() { recordsMadeOffThread.fetch_add(1, std::memory_order_relaxed); }

// The path "data", "rows" becomes "data.rows"; an empty path means the answer itself is the list.
QString pathText(const std::vector<std::string> &path) {
    QStringList names;
    for (const std::string &name : path) names.append(QString::fromStdString(name));
    return names.isEmpty() ? QStringLiteral("(root)") : names.join(QLatin1Char('.'));
}

void logCuts(const BoundedRead &read, const std::vector<json::ListBound> &bounds) {
    for (const json::ListBound &bound : bounds)
        if (bound.cut())
            debuglog::write(read.tag, QStringLiteral("answer longer than asked"),
                            {{QStringLiteral("function"), read.function},
                             {QStringLiteral("list"), pathText(bound.path)},
                             {QStringLiteral("asked"), QString::number(qulonglong(bound.maxItems))},
                             {QStringLiteral("sent"), QString::number(qulonglong(bound.sent))}});
}

// Both read and signal are taken by value so that they live in the coroutine's frame:
// options.abort points at signal until the await ends.
Task<BoundedAnswer> call(supabase::SupabaseClient *client, BoundedRead read, AbortSignal signal) {
    if (read.edgeFunction) {
        supabase::FunctionInvokeOptions options;
        options.body = read.params;
        options.timeoutMicros = read.timeoutMicros;
        options.abort = &signal;
        json::BoundedDocument answer = co_await client->functions().invokeBoundedDocument(read.function, options, read.bounds);
        logCuts(read, answer.bounds);
        co_return std::make_shared<const json::BoundedDocument>(std::move(answer));
    }
    supabase::RpcOptions options;
    options.schema = read.schema;
    options.timeoutMicros = read.timeoutMicros;
    options.abort = &signal;
    json::BoundedDocument answer = co_await client->rpcBoundedDocument(read.function, read.params, options, read.bounds);
    logCuts(read, answer.bounds);
    co_return std::make_shared<const json::BoundedDocument>(std::move(answer));
}

} // namespace bounded_read_detail

Task<BoundedAnswer> readBounded(supabase::SupabaseClient *client, Clock &clock, BoundedRead read) {
    // Without a clock bound, the call gets a signal that nothing here aborts; a positive
    // timeoutMicros still reaches the client through its options.
    if (read.timeoutMicros <= 0 || !read.onClock) co_return co_await bounded_read_detail::call(client, std::move(read), AbortSignal());
    const qint64 micros = read.timeoutMicros;
    // Copied out before the capture below moves read away.
    const QString operation = read.function;
    // call() receives its own copy of read, so its coroutine does not depend on this lambda
    // staying alive.
    auto work = [client, read = std::move(read)](AbortSignal signal) { return bounded_read_detail::call(client, read, signal); };
    co_return co_await withTimeout<BoundedAnswer>(clock, micros, work, operation);
}

Task<BoundedAnswer> readBounded(Json answer, BoundedRead read) {
    QByteArray text = json::dump(answer);
    // Lets the decoded value go before the await, so that it is not held beside its text and the
    // new document.
    answer = Json();
    json::BoundedDocumentResult decoded = co_await json::readBoundedDocumentAsync(std::move(text), read.bounds);
    if (!decoded.read)
        throw supabase::TransportException(QStringLiteral("answer is not readable JSON"), supabase::TransportException::Kind::invalidAnswer);
    // Must come before the return, which moves the bounds out.
    bounded_read_detail::logCuts(read, decoded.bounds);
    co_return std::make_shared<const json::BoundedDocument>(json::BoundedDocument{std::move(*decoded.read.document), std::move(decoded.bounds)});
}

int boundedRecordsOffThread() { return bounded_read_detail::recordsMadeOffThread.load(std::memory_order_relaxed); }

} // namespace kavelin::services
