/*
 * Judges a timestamp's age in microseconds; one ahead of the clock counts as fresh.
 */
#include "cache/cache_entry.h"

namespace kavelin::cache {

bool cacheIsStale(const std::optional<Instant> &time, const Clock &clock) {
    if (!time) return true;
    return clock.now().microsSince(*time) > 600'000'000;
}

} // namespace kavelin::cache
