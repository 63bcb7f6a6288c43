#pragma once

#include "cache/cache_store.h"

#include <QHash>

namespace kavelin::cache {

// Entries live in memory for the owner's lifetime; no size limit, no eviction, no sweeping.
// Looked up by the key's full "namespace::key" text, so two keys whose hashes collide never
// share a slot.
class MemoryCacheStore final : public CacheStore {
public:
    explicit MemoryCacheStore(Clock &clock = Clock::shared()) : _clock(clock) {}

    Task<std::optional<CacheEntry>> read(CacheKey key) override;
    Task<void> write(CacheKey key, CacheEntry entry) override;
    Task<void> remove(CacheKey key) override;

    int size() const { return int(_entries.size()); }

private:
    Clock &_clock;
    QHash<QString, CacheEntry> _entries;
};

} // namespace kavelin::cache
