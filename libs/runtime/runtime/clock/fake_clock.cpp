#include "runtime/clock/fake_clock.h"

FakeClock::FakeClock(Instant wallStart) : _wallStart(wallStart) {}

Timer FakeClock::singleShot(qint64 micros, std::function<void()> callback) {
    return schedule(micros, 0, std::move(callback));
}

Timer FakeClock::periodic(qint64 micros, std::function<void()> callback) {
    return schedule(micros, std::max<qint64>(1, micros), std::move(callback));
}

Timer FakeClock::schedule(qint64 micros, qint64 period, std::function<void()> callback) {
    auto entry = std::make_shared<Entry>();
    entry->period = period;
    entry->active = std::make_shared<bool>(true);
    entry->callback = std::move(callback);
    _queue.emplace(std::make_pair(_monotonic + std::max<qint64>(0, micros), ++_sequence), entry);
    std::weak_ptr<bool> weakActive = entry->active;
    return Timer([weakActive]() {
        if (auto active = weakActive.lock()) *active = false;
    }, entry->active);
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
        if (entry->period > 0)
            _queue.emplace(std::make_pair(due + entry->period, ++_sequence), entry);
        else
            *entry->active = false;
        auto callback = entry->callback;
        callback();
    }
    _monotonic = target;
}

void FakeClock::setNow(Instant wall) {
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
