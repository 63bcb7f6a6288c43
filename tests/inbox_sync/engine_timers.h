#pragma once

#include "../support_inbox/support_inbox_fixture.h"

#include <QCoreApplication>

namespace inboxsynctest {

// Fires every timer a closed engine or screen left (retries, time-outs, the first-paint wait)
// and runs what they posted, so no read outlives the test's client.
inline void fireLeftoverEngineTimers(FakeClock &clock) {
    for (int i = 0; i < 4; ++i) {
        clock.advance(seconds(15));
        QCoreApplication::processEvents();
    }
}

} // namespace inboxsynctest
