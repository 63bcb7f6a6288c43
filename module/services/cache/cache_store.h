#pragma once

#include "cache/cache_entry.h"
#include "cache/cache_key.h"
#include "runtime/async/task.h"

#include <memory>
#include <optional>

namespace kavelin::cache {

// A small key/value cache with expiry. The operations take effect when called; only their
// completion is asynchronous.
class CacheStore {
public:
    virtual ~CacheStore() = default;
    // The entry under the key, or none when there is none or it has expired (it stays stored).
    virtual Task<std::optional<CacheEntry>> read(CacheKey key) = 0;
    virtual Task<void> write(CacheKey key, CacheEntry entry) = 0;
    virtual Task<void> remove(CacheKey key) = 0;
};

std::unique_ptr<CacheStore> createCacheStore(Clock &clock = Clock::shared());

} // namespace kavelin::cache
