#pragma once

#include "runtime/async/task.h"

#include <QEventLoop>
#include <exception>
#include <memory>
#include <optional>

// Runs a task to its end on a nested event loop and hands back its value, or rethrows
// what it threw (QCoro::waitFor would keep waiting after an exception).
namespace detail {

template<typename T>
Task<void> settleForTest(Task<T> task, std::optional<T> &value, std::exception_ptr &error, bool &done,
                         QEventLoop &loop) {
    try {
        value = co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline Task<void> settleForTest(Task<void> task, std::exception_ptr &error, bool &done, QEventLoop &loop) {
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

} // namespace detail

template<typename T>
T await(Task<T> task) {
    QEventLoop loop;
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::settleForTest<T>(std::move(task), value, error, done, loop);
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    return std::move(*value);
}

inline void await(Task<void> task) {
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::settleForTest(std::move(task), error, done, loop);
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
}

// The exception a task ended with, or nothing when it succeeded.
template<typename T>
std::exception_ptr awaitError(Task<T> task) {
    try {
        await(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Starts a task and keeps its value when it ends, so a test can move the clock meanwhile.
namespace detail {
template<typename T>
Task<void> keepInto(Task<T> task, std::shared_ptr<std::optional<T>> out) {
    *out = co_await std::move(task);
}
} // namespace detail

template<typename T>
std::shared_ptr<std::optional<T>> started(Task<T> task) {
    auto out = std::make_shared<std::optional<T>>();
    detail::keepInto<T>(std::move(task), out);
    return out;
}
