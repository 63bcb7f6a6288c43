#pragma once

#include "support_inbox/kavelin_timezone_contract.h"
#include "runtime/clock/clock.h"
#include "app_services/safe_supabase_failure.h"

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace kavelin::message {

// Where one support window stands: the phase of its sync, the last failure, what was last read
// from the cache and the backend, the figures of the running hydration run, the trusted total,
// the coverage and the local replay. Immutable: every change makes a new record through `with`.
struct SupportSyncStatus {
    enum class Phase { idle, loading, refreshing, success, error };
    enum class ReadSource { none, cache, remote };

    Phase phase = Phase::idle;
    std::optional<services::SafeSupabaseFailure> lastError;
    std::optional<Instant> lastSuccessAt;
    std::optional<int> lastCount;
    std::optional<QString> activeKey;
    qint64 generation = 0;
    std::optional<QString> windowSignature;
    std::optional<int> totalCount;
    std::optional<qint64> totalCountGeneration;
    std::optional<QString> totalCountWindowSignature;
    int loadedCount = 0;
    bool hasCache = false;
    std::optional<Instant> currentSegmentStart;
    std::optional<Instant> currentSegmentEnd;
    std::optional<Instant> currentCursorLastCreatedAt;
    std::optional<QString> currentCursorConvId;
    bool isHydrating = false;
    bool isInitialPinnedConversationReady = false;
    ReadSource lastReadSource = ReadSource::none;
    std::optional<Instant> lastCacheReadAt;
    std::optional<int> lastCacheReadCount;
    std::optional<qint64> lastCacheReadMs;
    std::optional<int> lastCacheChunkReads;
    std::optional<qint64> lastCacheBytesRead;
    std::optional<Instant> lastRemoteReadAt;
    std::optional<int> lastRemoteVisibleCount;
    std::optional<int> lastRemoteDeltaCount;
    std::optional<qint64> lastRemoteReadMs;
    std::optional<Instant> remoteSyncStartedAt;
    std::optional<int> remoteVisibleBaselineCount;
    std::optional<int> remoteProcessedCount;
    int candidateProcessedCount = 0;
    std::optional<QString> remoteRunId;
    int pagesFetched = 0;
    std::optional<QString> absoluteWindowSignature;
    std::optional<Instant> currentBatchStartedAt;
    int transportedCount = 0;
    int appliedCount = 0;
    int visibleCount = 0;
    int duplicateSkippedCount = 0;
    int unchangedSkippedCount = 0;
    int prunedOutOfRangeCount = 0;
    int requeuedCount = 0;
    std::optional<QString> missingIntervalPlan;
    std::optional<int> activeTransportBatchSize;
    std::optional<Instant> lastAppliedAt;
    // No operation gives these four a value; they stay for the record's shape and fingerprint.
    std::optional<double> lastTransportLatencyMs;
    std::optional<double> lastApplyLatencyMs;
    std::optional<double> lastBatchElapsedMs;
    std::optional<double> averageAppliedMsPerConversation;
    std::optional<QString> lastStopReason;
    std::optional<int> localExactIndexedCount;
    std::optional<int> localExactRestoredCount;
    std::optional<int> localReplayTargetCount;
    std::optional<int> localExactPendingCount;
    bool localExactReplayComplete = true;
    int localExactReplayCursor = 0;
    std::optional<Instant> localReplayCheckpointAt;
    std::optional<QString> localReplayOrigin;
    int localSiblingSeededCount = 0;
    std::optional<Instant> recentCoveredBoundaryAt;
    int gapFastForwardCount = 0;
    QList<KavelinResolvedRange> coveredAbsoluteRanges;
    bool windowCoverageComplete = false;

    // The values that tell two statuses apart for publication: every field but the clock
    // readings of reads, runs and pages.
    QString fingerprint() const;
    std::optional<KavelinResolvedRange> segment() const;
};

QString supportSyncPhaseName(SupportSyncStatus::Phase phase);
QString supportSyncReadSourceName(SupportSyncStatus::ReadSource source);

// Whether two statuses have the same fingerprint (every field but the clock readings).
bool supportSyncStatusSameFingerprint(const SupportSyncStatus &a, const SupportSyncStatus &b);
// Whether publishing `next` after `previous` may not wait for the throttle.
bool supportSyncStatusChangeIsImportant(const std::optional<SupportSyncStatus> &previous, const SupportSyncStatus &next);
bool supportSyncStatusChangeIsImportant(const SupportSyncStatus &previous, const SupportSyncStatus &next);

// The statuses of one engine, one per window key, and the commit that stores a new one. A
// subscriber, when one is set, hears a changed fingerprint at once when the change is important
// and otherwise at most every 250 ms (a held-back status goes out with the next change).
class SupportSyncStatusBoard final {
public:
    static constexpr qint64 kPublishThrottleMicros = millis(250);

    explicit SupportSyncStatusBoard(Clock &clock) : _clock(clock) {}

    std::optional<SupportSyncStatus> status(const QString &key) const;
    // The stored status, or the default one.
    SupportSyncStatus statusFor(const QString &key) const;
    void commit(const QString &key, SupportSyncStatus next);
    void remove(const QString &key);
    void setListener(std::function<void(const QString &, const SupportSyncStatus &)> listener) {
        _listener = std::move(listener);
    }
    int commitCount() const { return _commits; }
    int publishedCount() const { return _published; }

private:
    Clock &_clock;
    QHash<QString, SupportSyncStatus> _statuses;
    QHash<QString, SupportSyncStatus> _fingerprints; // the status whose fingerprint was last seen
    QHash<QString, qint64> _emittedAt;
    std::function<void(const QString &, const SupportSyncStatus &)> _listener;
    int _commits = 0;
    int _published = 0;
};

// The status's total when it may drive hydration: positive, of the expected generation and of
// the window's signature (when the status names one), and not below the rows shown; else none.
std::optional<int> supportTrustedTotal(const SupportSyncStatus &status, qint64 expectedGeneration,
                                       const QString &windowSignature, int visibleRows);

} // namespace kavelin::message
