#pragma once

#include "cache/cache_store.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"

#include <QSet>
#include <QString>
#include <functional>
#include <optional>

namespace kavelin::message {

// The bounds of one guarded read: the store wait, the payload size in UTF-8 bytes and the decode
// time of one chunk; the wall time and the item count of a whole multi-chunk load.
struct CacheLoadBudget {
    qint64 readTimeoutMicros = 0;
    qint64 maxBytes = 0;
    qint64 decodeBudgetMicros = 0;
    qint64 wallBudgetMicros = 0;
    int rowBudget = 0;

    // Entity records read by the window restore (and the restore's default).
    static CacheLoadBudget restore();
    // Manifests, registries and entity records read outside a restore.
    static CacheLoadBudget manifest();
    // Message manifests, buckets and the message registry.
    static CacheLoadBudget message();

    bool operator==(const CacheLoadBudget &) const = default;
};

enum class SafeCacheChunkSkipReason { notFound, timeout, readError, empty, tooLarge, decodeTooSlow, corrupt, schemaMismatch };
QString safeCacheChunkSkipReasonName(SafeCacheChunkSkipReason reason); // "notFound", …

// The counters of every chunk read of the team-inbox caches; they only grow.
struct TeamInboxCacheMetricsSnapshot {
    qint64 bytesRead = 0;
    qint64 chunkReads = 0;
    qint64 notFoundReads = 0;

    bool operator==(const TeamInboxCacheMetricsSnapshot &) const = default;
};

class TeamInboxCacheMetrics final {
public:
    // A read that did not go through the guard (the restore stopping at its wall budget).
    void recordChunkRead(qint64 bytes, bool skipped, bool corrupt = false, const QString &reason = QStringLiteral("ok"));
    TeamInboxCacheMetricsSnapshot snapshot() const { return {_bytesRead, _chunkReads, _notFoundReads}; }

    qint64 chunkReads() const { return _chunkReads; }
    qint64 bytesRead() const { return _bytesRead; }
    qint64 skippedReads() const { return _skippedReads; }
    qint64 notFoundReads() const { return _notFoundReads; }
    qint64 corruptReads() const { return _corruptReads; }
    qint64 schemaMismatches() const { return _schemaMismatches; }

private:
    friend class SafeCacheChunkLoader;
    qint64 _chunkReads = 0;
    qint64 _bytesRead = 0;
    qint64 _skippedReads = 0;
    qint64 _notFoundReads = 0;
    qint64 _corruptReads = 0;
    qint64 _schemaMismatches = 0;
};

// The one guarded read of every stored chunk of the team-inbox caches: the store wait, the
// payload size and the decode time are bounded, nothing throws, entries that are malformed, of
// another record version or too large are deleted and quarantined for the rest of the process,
// and every read is counted. One loader serves every cache object of the process (its quarantine
// set and counters are shared); time runs on the given clock.
class SafeCacheChunkLoader final {
public:
    static constexpr int kRecordVersion = 6;
    static inline const QString kMetaNamespace = QStringLiteral("team_inbox_meta");

    explicit SafeCacheChunkLoader(Clock &clock) : _clock(clock) {}

    // The value the decoder makes of the payload; none when the read was skipped. The decoder
    // may return none or throw: a JSON format error quarantines the entry, any other error only
    // skips it.
    template<typename T>
    Task<std::optional<T>> safeLoadCacheChunk(cache::CacheStore &store, cache::CacheKey key,
                                              std::function<std::optional<T>(const QString &payload)> decode,
                                              QString label, CacheLoadBudget budget);

    TeamInboxCacheMetrics &metrics() { return _metrics; }
    const TeamInboxCacheMetrics &metrics() const { return _metrics; }
    // The key's namespace, ":" and its stable id.
    static QString quarantineId(const cache::CacheKey &key);
    bool isQuarantined(const cache::CacheKey &key) const { return _sessionQuarantine.contains(quarantineId(key)); }
    // Why the last guarded read was skipped, for diagnostics and tests; none after a value.
    std::optional<SafeCacheChunkSkipReason> lastSkipReason() const { return _lastSkip; }

private:
    // The stored payload and its UTF-8 size, or none after a skip (counted and quarantined here).
    struct Payload {
        QString text;
        qint64 bytes = 0;
    };
    Task<std::optional<Payload>> readPayload(cache::CacheStore &store, const cache::CacheKey &key, CacheLoadBudget budget);
    void skip(SafeCacheChunkSkipReason reason, bool corrupt = false);
    Task<void> quarantine(cache::CacheStore &store, const cache::CacheKey &key, const QString &reason);
    void counted(qint64 bytes);

    Clock &_clock;
    QSet<QString> _sessionQuarantine;
    TeamInboxCacheMetrics _metrics;
    std::optional<SafeCacheChunkSkipReason> _lastSkip;
};

bool isSafeCacheChunkFormatError(std::exception_ptr error);

template<typename T>
Task<std::optional<T>> SafeCacheChunkLoader::safeLoadCacheChunk(cache::CacheStore &store, cache::CacheKey key,
                                                                 std::function<std::optional<T>(const QString &payload)> decode,
                                                                 QString label, CacheLoadBudget budget) {
    Q_UNUSED(label);
    std::optional<Payload> payload = co_await readPayload(store, key, budget);
    if (!payload) co_return std::nullopt;
    std::optional<T> value;
    std::exception_ptr failure;
    const qint64 started = _clock.monotonicMicros();
    try {
        value = decode(payload->text);
    } catch (...) {
        failure = std::current_exception();
    }
    const qint64 decodeMicros = _clock.monotonicMicros() - started;
    // Too slow is too slow, whatever came out (no quarantine: a later read may be quicker).
    if (decodeMicros > budget.decodeBudgetMicros) {
        skip(SafeCacheChunkSkipReason::decodeTooSlow);
        co_return std::nullopt;
    }
    if (failure) {
        const bool format = isSafeCacheChunkFormatError(failure);
        if (format) co_await quarantine(store, key, QStringLiteral("format_exception"));
        skip(SafeCacheChunkSkipReason::corrupt, true);
        co_return std::nullopt;
    }
    if (!value) {
        co_await quarantine(store, key, QStringLiteral("decode_null"));
        skip(SafeCacheChunkSkipReason::corrupt, true);
        co_return std::nullopt;
    }
    counted(payload->bytes);
    co_return value;
}

} // namespace kavelin::message
