/*
 * Reads cached chunks under a time and size budget, and keeps entries found unusable from being
 * tried again. A read passes through the session quarantine, the timed store read and the checks
 * of expiry, version and size, and the first check that fails ends it with nothing. Wrong versions
 * and oversized payloads are quarantined, while time-outs, read errors and empty payloads leave
 * the entry in the store. Each outcome feeds the shared metrics and the last skip reason.
 */
#include "team_inbox_cache/safe_cache_chunk_loader.h"

#include "runtime/async/timeout.h"
#include "runtime/json/json.h"

#include <nlohmann/json.hpp>

namespace kavelin::message {

namespace safe_chunk {

constexpr qint64 kMillis = 1000;
constexpr qint64 kQuarantineLifeMicros = 12LL * 3600 * 1'000'000;

// The UTF-8 length of UTF-16 text, without encoding it (a lone surrogate counts as U+FFFD).
qint64 utf8Size(const QString &text) {
    // U+0041, U+00E9, U+20AC and one surrogate pair are five units and count 1 + 2 + 3 + 4 = 10
    // bytes.
    qint64 bytes = 0;
    const qsizetype size = text.size();
    const QChar *units = text.constData();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t u = units[i].unicode();
        if (u < 0x80) bytes += 1;
        else if (u < 0x800) bytes += 2;
        else if (QChar::isHighSurrogate(u) && i + 1 < size && QChar::isLowSurrogate(units[i + 1].unicode())) {
            bytes += 4;
            // The low half was counted with its pair; without this step it would add three more
            // bytes.
            ++i;
        } else bytes += 3;
    }
    return bytes;
}

} // namespace safe_chunk

// The values are positional, so their order is part of the meaning. Times are written in
// milliseconds and scaled to microseconds: 450 becomes 450,000.
CacheLoadBudget CacheLoadBudget::restore() {
    using safe_chunk::kMillis;
    return {450 * kMillis, 524'288, 160 * kMillis, 1'800 * kMillis, 240};
}

CacheLoadBudget CacheLoadBudget::manifest() {
    using safe_chunk::kMillis;
    return {600 * kMillis, 786'432, 240 * kMillis, 2'400 * kMillis, 480};
}

// The tightest of the three budgets in each of its five values.
CacheLoadBudget CacheLoadBudget::message() {
    using safe_chunk::kMillis;
    return {120 * kMillis, 430'080, 35 * kMillis, 260 * kMillis, 8};
}

// recordChunkRead compares against the "notFound" text, so changing that name here would stop
// those reads from being counted. A value outside the enum gives an empty string.
QString safeCacheChunkSkipReasonName(SafeCacheChunkSkipReason reason) {
    switch (reason) {
    case SafeCacheChunkSkipReason::notFound: return QStringLiteral("notFound");
    case SafeCacheChunkSkipReason::timeout: return QStringLiteral("timeout");
    case SafeCacheChunkSkipReason::readError: return QStringLiteral("readError");
    case SafeCacheChunkSkipReason::empty: return QStringLiteral("empty");
    case SafeCacheChunkSkipReason::tooLarge: return QStringLiteral("tooLarge");
    case SafeCacheChunkSkipReason::decodeTooSlow: return QStringLiteral("decodeTooSlow");
    case SafeCacheChunkSkipReason::corrupt: return QStringLiteral("corrupt");
    case SafeCacheChunkSkipReason::schemaMismatch: return QStringLiteral("schemaMismatch");
    }
    return {};
}

// Each call counts one read, skipped or not, but bytes are added only for reads that were used. A
// chunk not found raises the read, skipped and not-found counts by one and leaves the bytes alone.
void TeamInboxCacheMetrics::recordChunkRead(qint64 bytes, bool skipped, bool corrupt, const QString &reason) {
    ++_chunkReads;
    if (bytes > 0 && !skipped) _bytesRead += bytes;
    if (skipped) {
        ++_skippedReads;
        if (reason == QLatin1String("notFound")) ++_notFoundReads;
    }
    if (corrupt) ++_corruptReads;
}

// Tells content that cannot be decoded from other failures by exception type. Needs a non-null
// exception.
bool isSafeCacheChunkFormatError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Json::exception &) {
        return true;
    } catch (const json::ParseError &) {
        return true;
    } catch (...) {
        return false;
    }
}

// The same id serves the session set and the stored quarantine record, so both name a chunk alike.
QString SafeCacheChunkLoader::quarantineId(const cache::CacheKey &key) {
    return key.nameSpace() + QLatin1Char(':') + key.stableId();
}

void SafeCacheChunkLoader::skip(SafeCacheChunkSkipReason reason, bool corrupt) {
    _lastSkip = reason;
    _metrics.recordChunkRead(0, true, corrupt, safeCacheChunkSkipReasonName(reason));
}

// readPayload does not count a payload it returns, so a successful read enters the metrics through
// this call. It also clears the skip reason left by an earlier read.
void SafeCacheChunkLoader::counted(qint64 bytes) {
    _lastSkip.reset();
    _metrics.recordChunkRead(bytes, false);
}

Task<void> SafeCacheChunkLoader::quarantine(cache::CacheStore &store, const cache::CacheKey &key, const QString &reason) {
    const QString id = quarantineId(key);
    // Done before the first wait, so reads that start while the store is busy are already turned
    // away. It also holds when both store operations below fail.
    _sessionQuarantine.insert(id);
    const Instant now = _clock.now();
    cache::CacheEntry record;
    record.payload = QString::fromStdString(
        Json{{"reason", reason}, {"at", now.toZone(QTimeZone::systemTimeZone()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))},
             {"namespace", key.nameSpace()}}
            .dump());
    // The stored record lapses after 12 hours, whereas the session set has no expiry here.
    record.expiresAt = now.plusMicros(safe_chunk::kQuarantineLifeMicros);
    record.version = kRecordVersion;
    try {
        co_await store.write(cache::CacheKey(kMetaNamespace, QStringLiteral("quarantine:") + id), std::move(record));
    } catch (...) {
    }
    // A try of its own, so the bad entry is removed even when writing the record failed.
    try {
        co_await store.remove(key);
    } catch (...) {
    }
}

Task<std::optional<SafeCacheChunkLoader::Payload>> SafeCacheChunkLoader::readPayload(cache::CacheStore &store,
                                                                                      const cache::CacheKey &key,
                                                                                      CacheLoadBudget budget) {
    if (_sessionQuarantine.contains(quarantineId(key))) {
        // Nothing is returned and no skip reason is set, which distinguishes this case from the
        // other refusals. The metrics count it as skipped, but not as not found.
        _lastSkip.reset();
        _metrics.recordChunkRead(0, true);
        co_return std::nullopt;
    }
    std::optional<cache::CacheEntry> entry;
    try {
        auto read = [&store, key](AbortSignal) { return store.read(key); };
        entry = co_await withTimeout<std::optional<cache::CacheEntry>>(_clock, budget.readTimeoutMicros, read,
                                                                       QStringLiteral("team inbox cache read"));
    } catch (const TimeoutError &) {
        skip(SafeCacheChunkSkipReason::timeout);
        co_return std::nullopt;
    } catch (...) {
        skip(SafeCacheChunkSkipReason::readError);
        co_return std::nullopt;
    }
    // An expired entry is reported like an absent one and is neither removed nor quarantined here.
    if (!entry || entry->isExpiredAt(_clock.now())) {
        skip(SafeCacheChunkSkipReason::notFound);
        co_return std::nullopt;
    }
    // Checked before the payload is looked at, so an empty payload of another version is a schema
    // mismatch, not an empty chunk.
    if (entry->version != kRecordVersion) {
        ++_metrics._schemaMismatches;
        co_await quarantine(store, key, QStringLiteral("schema_mismatch"));
        // Set after the quarantine's waits, so the reason left behind is this read's, even if
        // another read ran meanwhile.
        skip(SafeCacheChunkSkipReason::schemaMismatch);
        co_return std::nullopt;
    }
    if (entry->payload.isEmpty()) {
        skip(SafeCacheChunkSkipReason::empty);
        co_return std::nullopt;
    }
    // The limit is in bytes, not units: 200,000 units of U+20AC are 600,000 bytes. A payload
    // exactly at the limit passes.
    const qint64 bytes = safe_chunk::utf8Size(entry->payload);
    if (bytes > budget.maxBytes) {
        co_await quarantine(store, key, QStringLiteral("too_large_") + QString::number(bytes));
        skip(SafeCacheChunkSkipReason::tooLarge);
        co_return std::nullopt;
    }
    // The size goes along with the payload, so the text need not be measured again.
    co_return Payload{std::move(entry->payload), bytes};
}

} // namespace kavelin::message
