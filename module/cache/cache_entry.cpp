/*
 * A missing time counts as stale; otherwise only ages above 600 s.
 */
#include "cache/cache_entry.h"

bool cacheIsStale(const std::optional<Instant> &time, const Clock &clock) {
    if (!time) return true;
    return clock.now().microsSince(*time) > 600'000'000;
}
