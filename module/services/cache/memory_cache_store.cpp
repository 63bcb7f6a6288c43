/*
 * Keeps cache entries in a hash and checks expiry against the store's clock when they are read.
 */
#include "cache/memory_cache_store.h"

namespace kavelin::cache {

Task<std::optional<CacheEntry>> MemoryCacheStore::read(CacheKey key) {
    const auto found = _entries.constFind(key.fullText());
    // An expired entry reads as missing but stays in the hash, so size() counts it until a write
    // replaces it or remove() drops it.
    if (found == _entries.constEnd() || found->isExpiredAt(_clock.now())) co_return std::nullopt;
    const CacheEntry entry = *found;
    co_return entry;
}

Task<void> MemoryCacheStore::write(CacheKey key, CacheEntry entry) {
    _entries.insert(key.fullText(), std::move(entry));
    co_return;
}

Task<void> MemoryCacheStore::remove(CacheKey key) {
    _entries.remove(key.fullText());
    co_return;
}

std::unique_ptr<CacheStore> createCacheStore(Clock &clock) { return std::make_unique<MemoryCacheStore>(clock); }

} // namespace kavelin::cache
