/*
 * Simulates time with a queue ordered by due time, then by scheduling order. Scheduling adds an
 * entry, and advance() steps the clock from one due entry to the next and runs its callback.
 * Cancelling only marks an entry inactive; advance() or a sweep takes it out later.
 */
#include "runtime/clock/fake_clock.h"

#include <algorithm>
#include <iterator>

FakeClock::FakeClock(Instant wallStart) : _wallStart(wallStart) {}

Timer FakeClock::singleShot(qint64 micros, std::function<void()> callback) {
    return schedule(micros, 0, std::move(callback));
}

Timer FakeClock::periodic(qint64 micros, std::function<void()> callback) {
    // Period 0 marks a one-shot entry, so a periodic timer gets at least 1, which also moves its
    // due time forward on every run.
    return schedule(micros, std::max<qint64>(1, micros), std::move(callback));
}

Timer FakeClock::schedule(qint64 micros, qint64 period, std::function<void()> callback) {
    if (_queue.size() >= _sweepAt) dropCancelled();
    auto entry = std::make_shared<Entry>();
    entry->period = period;
    entry->active = std::make_shared<bool>(true);
    entry->callback = std::move(callback);
    // A negative delay counts as due now, and the sequence number lets timers due at the same
    // microsecond fire in the order they were scheduled.
    _queue.emplace(std::make_pair(_monotonic + std::max<qint64>(0, micros), ++_sequence), entry);
    // A cancelled timer lets go of its callback at once: what it captured (a coroutine's state, a
    // reply) is not held until the clock reaches the due time. The entry lives only while the clock
    // does, so a handle that outlives its clock touches nothing.
    std::weak_ptr<Entry> weakEntry = entry;
    return Timer([weakEntry]() {
        if (auto held = weakEntry.lock()) {
            *held->active = false;
            std::function<void()> dropped = std::move(held->callback);
            held->callback = nullptr;
        }
    }, entry->active);
}

void FakeClock::dropCancelled() {
    for (auto it = _queue.begin(); it != _queue.end();)
        it = *it->second->active ? std::next(it) : _queue.erase(it);
    // Doubling spaces the sweeps out: 100 entries left means the next at 200, 20 left means at 64.
    _sweepAt = std::max<std::size_t>(64, 2 * _queue.size());
}

void FakeClock::advance(qint64 micros) {
    const qint64 target = _monotonic + std::max<qint64>(0, micros);
    while (!_queue.empty()) {
        auto first = _queue.begin();
        if (first->first.first > target) break;
        auto entry = first->second;
        const qint64 due = first->first.first;
        _queue.erase(first);
        if (!*entry->active) continue;
        _monotonic = due;
        // Queued again before the callback runs, so the callback can cancel it, and counted from
        // the due time: with period 10, advancing 35 from 0 fires at 10, 20 and 30.
        if (entry->period > 0)
            _queue.emplace(std::make_pair(due + entry->period, ++_sequence), entry);
        else
            *entry->active = false;
        // Run from a copy, because a cancel() inside the callback clears the entry's own one.
        auto callback = entry->callback;
        callback();
    }
    _monotonic = target;
}

void FakeClock::setNow(Instant wall) {
    // now() adds the elapsed time back, so it is taken off here; due times do not move.
    _wallStart = Instant::fromMicros(wall.micros() - _monotonic);
}

std::optional<qint64> FakeClock::nextDueInMicros() const {
    for (const auto &[key, entry] : _queue)
        if (*entry->active) return key.first - _monotonic;
    return std::nullopt;
}

int FakeClock::pendingTimers() const {
    int count = 0;
    for (const auto &[key, entry] : _queue)
        if (*entry->active) ++count;
    return count;
}
