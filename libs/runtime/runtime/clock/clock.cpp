/*
 * Builds sleep on a one-shot timer and picks the process-wide clock, falling back to the system
 * clock while none is installed.
 */
#include "runtime/clock/clock.h"

#include "runtime/async/shared_completion.h"
#include "runtime/clock/system_clock.h"

namespace {
Clock *sharedClock = nullptr;
}

Task<void> Clock::sleep(qint64 micros) {
    SharedCompletion<void> done;
    // Held in the coroutine's frame across the await: dropping it would cancel the wake-up.
    Timer timer = singleShot(micros, [done]() mutable { done.complete(); });
    co_await done;
}

Clock &Clock::system() {
    static SystemClock clock;
    return clock;
}

Clock &Clock::shared() {
    return sharedClock ? *sharedClock : system();
}

void Clock::setShared(Clock *clock) {
    sharedClock = clock;
}
