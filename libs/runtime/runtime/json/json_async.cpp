#include "runtime/json/json_async.h"

#include "runtime/async/off_thread.h"

#include <atomic>
#include <coroutine>

namespace json {

namespace {

std::atomic<int> offThreadReads{0};

} // namespace

Task<ParseResult> readAsync(QByteArray utf8, ParseLimits limits) {
    if (utf8.size() < kOffThreadFrom || utf8.size() > limits.maxBytes) co_return read(utf8, limits);
    OffThread<ParseResult> reading([utf8 = std::move(utf8), limits]() {
        offThreadReads.fetch_add(1, std::memory_order_relaxed);
        return read(utf8, limits);
    });
    co_return co_await std::move(reading);
}

Task<DocumentResult> readDocumentAsync(QByteArray utf8, ParseLimits limits) {
    if (utf8.size() < kOffThreadFrom || utf8.size() > limits.maxBytes) co_return readDocument(utf8, limits);
    OffThread<DocumentResult> reading([utf8 = std::move(utf8), limits]() {
        offThreadReads.fetch_add(1, std::memory_order_relaxed);
        return readDocument(utf8, limits);
    });
    co_return co_await std::move(reading);
}

int textsReadOffThread() {
    return offThreadReads.load(std::memory_order_relaxed);
}

} // namespace json
