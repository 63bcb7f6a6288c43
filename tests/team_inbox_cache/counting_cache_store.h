#pragma once

#include "cache/memory_cache_store.h"

namespace teamcachetest {

// A memory store that counts its writes: tests see when the caches write and when they skip.
class CountingStore final : public kavelin::cache::CacheStore {
public:
    explicit CountingStore(Clock &clock) : inner(clock) {}
    Task<std::optional<kavelin::cache::CacheEntry>> read(kavelin::cache::CacheKey key) override {
        return inner.read(std::move(key));
    }
    Task<void> write(kavelin::cache::CacheKey key, kavelin::cache::CacheEntry entry) override {
        ++writes;
        return inner.write(std::move(key), std::move(entry));
    }
    Task<void> remove(kavelin::cache::CacheKey key) override { return inner.remove(std::move(key)); }
    kavelin::cache::MemoryCacheStore inner;
    int writes = 0;
};

// Another cache object's way into the same store (it does not own it).
class CacheStoreView final : public kavelin::cache::CacheStore {
public:
    explicit CacheStoreView(kavelin::cache::CacheStore &store) : _store(store) {}
    Task<std::optional<kavelin::cache::CacheEntry>> read(kavelin::cache::CacheKey key) override {
        return _store.read(std::move(key));
    }
    Task<void> write(kavelin::cache::CacheKey key, kavelin::cache::CacheEntry entry) override {
        return _store.write(std::move(key), std::move(entry));
    }
    Task<void> remove(kavelin::cache::CacheKey key) override { return _store.remove(std::move(key)); }

private:
    kavelin::cache::CacheStore &_store;
};

} // namespace teamcachetest
