#pragma once

#include "inbox_sync/inbox_sync_filter.h"
#include "inbox_sync/support_sync_status.h"

#include <functional>
#include <optional>

namespace kavelin::message {

class SupportInboxWindowState;
struct TeamInboxCacheReadResult;

// The only way a support window's status changes: each mark reads the stored status, builds
// the next one and commits it. A key whose filter is not registered falls back to the stored
// generation and signatures; a report under another run than the stored one is dropped.
class InboxSyncStatusController final {
public:
    struct Context {
        SupportSyncStatusBoard *board = nullptr;
        Clock *clock = nullptr;
        std::function<std::optional<InboxSyncFilter>(const QString &)> filterFor;
        // The rows a window shows, none when the engine holds no window for the key.
        std::function<std::optional<int>(const QString &)> visibleRows;
        // The transport state of a run given up (key, generation, run id).
        std::function<void(const QString &, qint64, const QString &)> clearTransport;
    };

    explicit InboxSyncStatusController(Context context) : _c(std::move(context)) {}

    SupportSyncStatus statusFor(const QString &key) const { return _c.board->statusFor(key); }

    void markSupportLoading(const QString &key, bool hasCache, std::optional<KavelinResolvedRange> segment = std::nullopt);
    void markSupportSuccess(const QString &key, int count, std::optional<int> totalCount = std::nullopt,
                            std::optional<KavelinResolvedRange> segment = std::nullopt,
                            std::optional<QString> stopReason = std::nullopt);
    void markSupportCached(const QString &key, int count, std::optional<Instant> updatedAt);
    struct CacheRead {
        qint64 bytesRead = 0;
        int chunkReads = 0;
        int rowCount = 0;
        qint64 durationMs = 0;
        int exactIndexed = 0;
        int exactPending = 0;
        bool replayComplete = true;
        int replayCursor = 0;
        int exactRestored = 0;
        std::optional<Instant> checkpointAt;
        std::optional<QString> origin;
        int targetCount = 0;
        int siblingSeeded = 0;
        std::optional<Instant> cacheUpdatedAt;
    };
    void markSupportCacheRead(const QString &key, const CacheRead &read);
    void markSupportRemoteRead(const QString &key, int delivered, qint64 durationMs, int visibleRows);
    void markSupportLocalReplayState(const QString &key, const TeamInboxCacheReadResult &result);
    void markSupportWindowCoverageState(const QString &key, const SupportInboxWindowState &window,
                                        const InboxSyncFilter &filter, const QString &plan);
    void markSupportSiblingSeeded(const QString &key, qint64 generation);
    void markSupportError(const QString &key, const services::SafeSupabaseFailure &failure);
    void markSupportBatchStarted(const QString &key, qint64 generation, const QString &runId, int batchSize,
                                 std::optional<Instant> startedAt = std::nullopt);
    void setSupportTransportBatchSize(const QString &key, qint64 generation, int batchSize);
    struct Progress {
        qint64 generation = 0;
        QString runId;
        int candidateProcessedDelta = 0;
        int transportedDelta = 0;
        int appliedDelta = 0;
        int duplicateSkippedDelta = 0;
        int unchangedSkippedDelta = 0;
        int prunedOutOfRangeDelta = 0;
        int requeuedDelta = 0;
        std::optional<int> batchSize;
        std::optional<KavelinResolvedRange> segment;
        std::optional<Instant> cursorLastCreatedAt;
        std::optional<QString> cursorConvId;
    };
    void trackSupportHydrationProgress(const QString &key, const Progress &progress);
    struct ProgressUpdate {
        std::optional<int> totalCount;
        std::optional<KavelinResolvedRange> segment;
        std::optional<Instant> cursorLastCreatedAt;
        std::optional<QString> cursorConvId;
        std::optional<bool> isHydrating;
        std::optional<bool> initialPinnedReady;
        std::optional<int> remoteProcessedCount;
    };
    void updateSupportProgress(const QString &key, const ProgressUpdate &update = {});
    void setSupportTotal(const QString &key, int total, std::optional<qint64> generation = std::nullopt,
                         std::optional<QString> windowSignature = std::nullopt);
    // key "::" generation "::" segment start "-" end "::" now, the instants in microseconds.
    QString newSupportRunId(const QString &key, qint64 generation, const KavelinResolvedRange &segment) const;
    // The run id the run reports under (the stored one when the run goes on).
    QString beginSupportHydrationRun(const QString &key, const InboxSyncFilter &filter, const QString &plan,
                                     const KavelinResolvedRange &segment);

    static bool canReuseSupportHydrationRun(const SupportSyncStatus &stored, const InboxSyncFilter &filter,
                                            const QString &plan, const KavelinResolvedRange &segment);

private:
    qint64 filterGeneration(const QString &key, const SupportSyncStatus &stored) const;
    std::optional<QString> signatureOr(const QString &key, const std::optional<QString> &fallback) const;
    int visible(const QString &key, int fallback) const;
    Instant now() const;
    void set(const QString &key, SupportSyncStatus next) { _c.board->commit(key, std::move(next)); }

    Context _c;
};

} // namespace kavelin::message
