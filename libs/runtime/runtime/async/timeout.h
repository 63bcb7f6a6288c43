#pragma once

#include "runtime/async/abort_signal.h"
#include "runtime/async/shared_completion.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"

#include <QString>
#include <stdexcept>

// The one recognisable time-out failure of every awaited operation.
class TimeoutError : public std::runtime_error {
public:
    explicit TimeoutError(const QString &operation, qint64 micros)
        : std::runtime_error("timeout"), _operation(operation), _micros(micros) {}
    const QString &operation() const { return _operation; }
    qint64 micros() const { return _micros; }

private:
    QString _operation;
    qint64 _micros;
};

namespace detail {

template<typename T>
Task<void> settleInto(Task<T> task, SharedCompletion<T> target) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            target.complete();
        } else {
            target.complete(co_await std::move(task));
        }
    } catch (...) {
        target.fail(std::current_exception());
    }
}

} // namespace detail

// Settles `target` with the outcome of `task` (its value, or its exception) when it ends.
template<typename T>
void settle(Task<T> task, SharedCompletion<T> target) {
    detail::settleInto<T>(std::move(task), std::move(target));
}

// Runs `work` and waits at most `micros`.
// With g++ 12, name a capturing lambda in a local before `co_await withTimeout(…, work)`:
// a lambda written inside the awaited expression is destroyed twice. On expiry the caller gets TimeoutError at once
// and `work`'s AbortSignal fires, so a request it started is really aborted, not left running.
template<typename T, typename Work>
Task<T> withTimeout(Clock &clock, qint64 micros, Work work, QString operation = {}) {
    AbortSignal signal;
    SharedCompletion<T> result;
    Timer timer = clock.singleShot(micros, [signal, result, operation, micros]() mutable {
        if (result.isDone()) return;
        // Settle first: the aborted work would otherwise report its own cancellation.
        result.fail(std::make_exception_ptr(TimeoutError(operation, micros)));
        signal.abort();
    });
    detail::settleInto<T>(work(signal), result);
    if constexpr (std::is_void_v<T>) {
        co_await result;
    } else {
        co_return co_await result;
    }
}
