#pragma once

#include "runtime/async/abort_signal.h"
#include "runtime/async/task.h"
#include "runtime/async/timeout.h"
#include "runtime/clock/clock_guard.h"
#include "runtime/json/json.h"
#include "app_services/result.h"

#include <QString>

#include <concepts>
#include <functional>
#include <memory>
#include <optional>

namespace kavelin::services {

template<typename T>
struct SafeSupabaseOptions {
    QString schema = QStringLiteral("chat"); // only logged: the action chooses what it calls
    std::function<std::optional<qint64>(const T &)> countExtractor;
    // 0: the action's own time-out (the client's default on every request). Otherwise the call
    // is cut at this limit; an action that takes an AbortSignal is then really aborted.
    qint64 timeoutMicros = 0;
    Clock *clock = nullptr; // nullptr: Clock::shared()
};

namespace safesupabase_detail {

void logDone(const QString &op, qint64 ms, const QString &schema, const QString &channel, std::optional<qint64> count);
void logFail(const QString &op, qint64 ms, const QString &schema, const QString &channel,
             const SafeSupabaseFailure &failure);

template<typename T>
std::optional<qint64> listLength(const T &value) {
    if constexpr (std::same_as<T, Json>) {
        if (value.is_array()) return qint64(value.size());
        return std::nullopt;
    } else if constexpr (requires { value.size(); value.begin(); }) {
        return qint64(value.size());
    } else {
        return std::nullopt;
    }
}

} // namespace safesupabase_detail

// One backend call: timed, logged once as "[LOAD] done | {…}" or "[LOAD] fail | {…}", never
// throwing; a failure comes back classified in the Result.
class SafeSupabase final {
public:
    template<typename T, typename Action>
    static Task<Result<T>> run(QString op, Action action, QString channel, SafeSupabaseOptions<T> options = {}) {
        // The frame may outlive whoever handed its clock down: it reads time through a guard.
        ClockGuard clock(options.clock ? *options.clock : Clock::shared());
        const qint64 started = clock.monotonicMicros();
        try {
            T value = co_await invoke<T>(clock, options.timeoutMicros, std::move(action), op);
            const qint64 ms = (clock.monotonicMicros() - started) / 1000;
            const std::optional<qint64> count =
                options.countExtractor ? options.countExtractor(value) : safesupabase_detail::listLength(value);
            safesupabase_detail::logDone(op, ms, options.schema, channel, count);
            co_return Result<T>::success(std::move(value));
        } catch (...) {
            const qint64 ms = (clock.monotonicMicros() - started) / 1000;
            SafeSupabaseFailure failure = SafeSupabaseFailure::from(std::current_exception());
            safesupabase_detail::logFail(op, ms, options.schema, channel, failure);
            co_return Result<T>::fail(std::move(failure));
        }
    }

private:
    // The action lives in this frame until its own task ends, even after a time-out let the
    // caller go: a lambda coroutine reads its captures from the lambda object.
    template<typename T, typename Action>
    static Task<T> keepAlive(std::shared_ptr<Action> action, AbortSignal signal) {
        if constexpr (std::invocable<Action &, AbortSignal>) {
            co_return co_await (*action)(signal);
        } else {
            co_return co_await (*action)();
        }
    }

    template<typename T, typename Action>
    static Task<T> invoke(Clock &clock, qint64 timeoutMicros, Action action, QString op) {
        auto held = std::make_shared<Action>(std::move(action));
        if (timeoutMicros <= 0) co_return co_await keepAlive<T>(held, AbortSignal());
        // Named first: g++ 12 destroys a capturing lambda written inside co_await twice.
        auto work = [held](AbortSignal signal) { return keepAlive<T>(held, signal); };
        co_return co_await withTimeout<T>(clock, timeoutMicros, work, op);
    }
};

} // namespace kavelin::services
