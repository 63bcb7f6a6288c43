#pragma once

#include "runtime/async/single_flight.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"

#include <functional>
#include <optional>

// A value kept from its last load and loaded again once that load started `maxAge` ago or more
// (on the monotonic clock). While the source cannot be reached the kept value answers without a
// load. Callers that arrive during a load join it. Whatever a load answers is kept and counts as
// a load, so a load that fails should answer the value in force it was handed.
template<typename T>
class ReloadedValue {
public:
    using Load = std::function<Task<T>(T inForce)>;

    ReloadedValue(Clock &clock, qint64 maxAgeMicros) : _clock(clock), _maxAge(maxAgeMicros) {}

    const T &value() const { return _value; }

    // Parameters are taken by value: the coroutine outlives the caller's temporaries.
    Task<T> get(bool reachable, Load load) {
        const qint64 now = _clock.monotonicMicros();
        if (!reachable || (_loadedAt && now - *_loadedAt < _maxAge)) {
            const T kept = _value;
            co_return kept;
        }
        // Named first: g++ 12 destroys a capturing lambda written inside co_await twice.
        auto start = [this, load, now]() { return loadAndKeep(load, now); };
        co_return co_await _flight.join(start);
    }

private:
    Task<T> loadAndKeep(Load load, qint64 startedAt) {
        const T loaded = co_await load(_value);
        _value = loaded;
        _loadedAt = startedAt;
        co_return loaded;
    }

    Clock &_clock;
    qint64 _maxAge;
    T _value{};
    std::optional<qint64> _loadedAt; // monotonic start of the last completed load
    SingleFlight<T> _flight;
};
