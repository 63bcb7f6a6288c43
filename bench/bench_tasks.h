#pragma once

#include "runtime/async/task.h"

#include <QCoreApplication>
#include <optional>

// Runs a task to its end on the event loop, for benchmarks that drive asynchronous code from a
// plain loop.
namespace benchsupport {

template <typename T> T settle(Task<T> task) {
    std::optional<T> value;
    bool done = false;
    auto run = [&]() -> Task<void> {
        value = co_await std::move(task);
        done = true;
    };
    Task<void> running = run();
    while (!done) QCoreApplication::processEvents();
    return std::move(*value);
}

inline void settleVoid(Task<void> task) {
    bool done = false;
    auto run = [&]() -> Task<void> {
        co_await std::move(task);
        done = true;
    };
    Task<void> running = run();
    while (!done) QCoreApplication::processEvents();
}

} // namespace benchsupport
