#pragma once

#include "runtime/clock/clock.h"
#include "runtime/time/instant.h"

#include <QString>

#include <optional>

namespace kavelin::cache {

// One cached value: the owner's JSON text, an optional expiry and the owner's record version
// (the store never looks at it).
struct CacheEntry {
    QString payload;
    std::optional<Instant> expiresAt;
    int version = 0;

    // Expired once the current time is strictly after expiresAt.
    bool isExpiredAt(Instant now) const { return expiresAt && now > *expiresAt; }
    bool isExpired(const Clock &clock = Clock::shared()) const { return isExpiredAt(clock.now()); }
    bool operator==(const CacheEntry &) const = default;
};

// True when the time is missing or more than ten minutes old; exactly ten minutes is fresh.
bool cacheIsStale(const std::optional<Instant> &time, const Clock &clock = Clock::shared());

} // namespace kavelin::cache
