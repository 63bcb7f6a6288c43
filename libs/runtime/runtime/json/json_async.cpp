#include "runtime/json/json_async.h"

#include <QObject>
#include <QThreadPool>
#include <atomic>
#include <coroutine>

namespace json {

namespace {

std::atomic<int> offThreadReads{0};

// Suspends the coroutine while a pool thread reads, then resumes it through the event loop of
// the thread that awaited.
template<typename Result, Result (*reader)(const QByteArray &, ParseLimits)>
class PooledRead {
public:
    PooledRead(QByteArray utf8, ParseLimits limits) : _utf8(std::move(utf8)), _limits(limits) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting) {
        // Lives in the awaiting thread: the queued call runs there.
        auto *home = new QObject;
        QThreadPool::globalInstance()->start([this, awaiting, home] {
            _result.emplace(reader(_utf8, _limits));
            offThreadReads.fetch_add(1, std::memory_order_relaxed);
            QMetaObject::invokeMethod(
                home,
                [awaiting, home] {
                    delete home;
                    awaiting.resume();
                },
                Qt::QueuedConnection);
        });
    }
    Result await_resume() { return std::move(*_result); }

private:
    QByteArray _utf8;
    ParseLimits _limits;
    std::optional<Result> _result;
};

} // namespace

Task<ParseResult> readAsync(QByteArray utf8, ParseLimits limits) {
    if (utf8.size() < kOffThreadFrom || utf8.size() > limits.maxBytes) co_return read(utf8, limits);
    co_return co_await PooledRead<ParseResult, &read>(std::move(utf8), limits);
}

Task<DocumentResult> readDocumentAsync(QByteArray utf8, ParseLimits limits) {
    if (utf8.size() < kOffThreadFrom || utf8.size() > limits.maxBytes) co_return readDocument(utf8, limits);
    co_return co_await PooledRead<DocumentResult, &readDocument>(std::move(utf8), limits);
}

int textsReadOffThread() {
    return offThreadReads.load(std::memory_order_relaxed);
}

} // namespace json
