/*
 * Holds the progress record of a support sync per key and decides which changes of it reach a
 * listener. A caller builds a whole `SupportSyncStatus` and hands it to
 * `SupportSyncStatusBoard::commit`, which stores it, compares it field by field with the last one
 * it compared under that key, and calls the listener when the difference is important or the
 * throttle interval has run out. Readers can take the stored status at any moment, published or
 * not. The fingerprint text and the field comparison cover the same fields, so a field added to
 * one belongs in the other too. `supportTrustedTotal` decides whether a status's total fits the
 * window a caller is showing.
 */
#include "inbox_sync/support_sync_status.h"

#include <QStringList>

namespace kavelin::message {

namespace support_sync_status_detail {

// Marks an unset value in the fingerprint, so that an unset count reads "null" while a count of
// zero reads "0".
QString nullText() { return QStringLiteral("null"); }

QString of(const std::optional<Instant> &time) {
    return time ? QString::number(time->millis()) : nullText();
}
QString of(const std::optional<QString> &text) { return text ? *text : nullText(); }
QString of(const std::optional<int> &value) { return value ? QString::number(*value) : nullText(); }
QString of(const std::optional<qint64> &value) { return value ? QString::number(*value) : nullText(); }
// `QString::number` keeps six significant digits for a double: 12.3456789 becomes "12.3457".
QString of(const std::optional<double> &value) { return value ? QString::number(*value) : nullText(); }
// Without this overload a bool would be promoted to int and appear as "1" or "0".
QString of(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
QString of(int value) { return QString::number(value); }
QString of(qint64 value) { return QString::number(value); }

// No error and an error with an empty code give the same empty text here, unlike in
// `fingerprint()`, which writes "null" for no error.
QString errorCode(const std::optional<services::SafeSupabaseFailure> &error) { return error ? error->code : QString(); }
QString errorShort(const std::optional<services::SafeSupabaseFailure> &error) {
    return error ? error->shortText() : QString();
}

} // namespace support_sync_status_detail

// The switch has no default, which lets a compiler warn when a new phase lacks a name; the return
// after it covers a value outside the enum.
QString supportSyncPhaseName(SupportSyncStatus::Phase phase) {
    switch (phase) {
    case SupportSyncStatus::Phase::idle: return QStringLiteral("idle");
    case SupportSyncStatus::Phase::loading: return QStringLiteral("loading");
    case SupportSyncStatus::Phase::refreshing: return QStringLiteral("refreshing");
    case SupportSyncStatus::Phase::success: return QStringLiteral("success");
    case SupportSyncStatus::Phase::error: return QStringLiteral("error");
    }
    return QStringLiteral("idle");
}

QString supportSyncReadSourceName(SupportSyncStatus::ReadSource source) {
    switch (source) {
    case SupportSyncStatus::ReadSource::none: return QStringLiteral("none");
    case SupportSyncStatus::ReadSource::cache: return QStringLiteral("cache");
    case SupportSyncStatus::ReadSource::remote: return QStringLiteral("remote");
    }
    return QStringLiteral("none");
}

// A range needs both bounds; with one of them unset there is no segment, rather than one that is
// open at an end.
std::optional<KavelinResolvedRange> SupportSyncStatus::segment() const {
    if (!currentSegmentStart || !currentSegmentEnd) return std::nullopt;
    return KavelinResolvedRange{*currentSegmentStart, *currentSegmentEnd};
}

// Joins the bare values with "|", without field names, so a value is known by its position alone
// and two texts compare only when built with the same order. The times of the last remote and
// cache reads are not part of it.
QString SupportSyncStatus::fingerprint() const {
    namespace d = support_sync_status_detail;
    // Each covered range becomes start-end in milliseconds, and the ranges are joined by commas:
    // 1000 to 2000 and 3000 to 4000 give "1000-2000,3000-4000". Their order counts, so the same
    // ranges listed differently give another text.
    QStringList ranges;
    for (const KavelinResolvedRange &range : coveredAbsoluteRanges)
        ranges.append(QString::number(range.start.millis()) + QLatin1Char('-') + QString::number(range.end.millis()));
    const QString errorCode = lastError ? lastError->code : d::nullText();
    const QString errorShort = lastError ? lastError->shortText() : d::nullText();
    return QStringList{supportSyncPhaseName(phase),
                       errorCode,
                       errorShort,
                       d::of(lastSuccessAt),
                       d::of(lastCount),
                       d::of(activeKey),
                       d::of(generation),
                       d::of(windowSignature),
                       d::of(totalCount),
                       d::of(totalCountGeneration),
                       d::of(totalCountWindowSignature),
                       d::of(loadedCount),
                       d::of(hasCache),
                       d::of(currentSegmentStart),
                       d::of(currentSegmentEnd),
                       d::of(currentCursorLastCreatedAt),
                       d::of(currentCursorConvId),
                       d::of(isHydrating),
                       d::of(isInitialPinnedConversationReady),
                       supportSyncReadSourceName(lastReadSource),
                       d::of(lastCacheReadCount),
                       d::of(lastRemoteVisibleCount),
                       d::of(lastRemoteDeltaCount),
                       d::of(remoteVisibleBaselineCount),
                       d::of(remoteProcessedCount),
                       d::of(candidateProcessedCount),
                       d::of(remoteRunId),
                       d::of(pagesFetched),
                       d::of(absoluteWindowSignature),
                       d::of(transportedCount),
                       d::of(appliedCount),
                       d::of(visibleCount),
                       d::of(duplicateSkippedCount),
                       d::of(unchangedSkippedCount),
                       d::of(prunedOutOfRangeCount),
                       d::of(requeuedCount),
                       d::of(missingIntervalPlan),
                       d::of(activeTransportBatchSize),
                       d::of(lastTransportLatencyMs),
                       d::of(lastApplyLatencyMs),
                       d::of(lastBatchElapsedMs),
                       d::of(averageAppliedMsPerConversation),
                       d::of(lastStopReason),
                       d::of(localExactIndexedCount),
                       d::of(localExactRestoredCount),
                       d::of(localReplayTargetCount),
                       d::of(localExactPendingCount),
                       d::of(localExactReplayComplete),
                       d::of(localExactReplayCursor),
                       d::of(localReplayCheckpointAt),
                       d::of(localReplayOrigin),
                       d::of(localSiblingSeededCount),
                       d::of(recentCoveredBoundaryAt),
                       d::of(gapFastForwardCount),
                       ranges.join(QLatin1Char(',')),
                       d::of(windowCoverageComplete)}
        .join(QLatin1Char('|'));
}

// Compares the fingerprint's fields directly, which spares building two long texts on each commit
// that has a listener. Optional fields follow `std::optional` equality: two unset values are
// equal, and an unset count differs from a count of 0.
bool supportSyncStatusSameFingerprint(const SupportSyncStatus &a, const SupportSyncStatus &b) {
    const auto sameError = [](const std::optional<services::SafeSupabaseFailure> &x,
                              const std::optional<services::SafeSupabaseFailure> &y) {
        // After this check both errors are present or both are absent, so testing `x` alone is
        // enough before `y` is dereferenced.
        if (x.has_value() != y.has_value()) return false;
        return !x || (x->code == y->code && x->statusCode == y->statusCode && x->message == y->message);
    };
    return a.phase == b.phase && sameError(a.lastError, b.lastError) && a.lastSuccessAt == b.lastSuccessAt &&
           a.lastCount == b.lastCount && a.activeKey == b.activeKey && a.generation == b.generation &&
           a.windowSignature == b.windowSignature && a.totalCount == b.totalCount &&
           a.totalCountGeneration == b.totalCountGeneration && a.totalCountWindowSignature == b.totalCountWindowSignature &&
           a.loadedCount == b.loadedCount && a.hasCache == b.hasCache && a.currentSegmentStart == b.currentSegmentStart &&
           a.currentSegmentEnd == b.currentSegmentEnd && a.currentCursorLastCreatedAt == b.currentCursorLastCreatedAt &&
           a.currentCursorConvId == b.currentCursorConvId && a.isHydrating == b.isHydrating &&
           a.isInitialPinnedConversationReady == b.isInitialPinnedConversationReady &&
           a.lastReadSource == b.lastReadSource && a.lastCacheReadCount == b.lastCacheReadCount &&
           a.lastRemoteVisibleCount == b.lastRemoteVisibleCount && a.lastRemoteDeltaCount == b.lastRemoteDeltaCount &&
           a.remoteVisibleBaselineCount == b.remoteVisibleBaselineCount && a.remoteProcessedCount == b.remoteProcessedCount &&
           a.candidateProcessedCount == b.candidateProcessedCount && a.remoteRunId == b.remoteRunId &&
           a.pagesFetched == b.pagesFetched && a.absoluteWindowSignature == b.absoluteWindowSignature &&
           a.transportedCount == b.transportedCount && a.appliedCount == b.appliedCount && a.visibleCount == b.visibleCount &&
           a.duplicateSkippedCount == b.duplicateSkippedCount && a.unchangedSkippedCount == b.unchangedSkippedCount &&
           a.prunedOutOfRangeCount == b.prunedOutOfRangeCount && a.requeuedCount == b.requeuedCount &&
           a.missingIntervalPlan == b.missingIntervalPlan && a.activeTransportBatchSize == b.activeTransportBatchSize &&
           a.lastTransportLatencyMs == b.lastTransportLatencyMs && a.lastApplyLatencyMs == b.lastApplyLatencyMs &&
           a.lastBatchElapsedMs == b.lastBatchElapsedMs &&
           a.averageAppliedMsPerConversation == b.averageAppliedMsPerConversation && a.lastStopReason == b.lastStopReason &&
           a.localExactIndexedCount == b.localExactIndexedCount && a.localExactRestoredCount == b.localExactRestoredCount &&
           a.localReplayTargetCount == b.localReplayTargetCount && a.localExactPendingCount == b.localExactPendingCount &&
           a.localExactReplayComplete == b.localExactReplayComplete && a.localExactReplayCursor == b.localExactReplayCursor &&
           a.localReplayCheckpointAt == b.localReplayCheckpointAt && a.localReplayOrigin == b.localReplayOrigin &&
           a.localSiblingSeededCount == b.localSiblingSeededCount && a.recentCoveredBoundaryAt == b.recentCoveredBoundaryAt &&
           a.gapFastForwardCount == b.gapFastForwardCount && a.coveredAbsoluteRanges == b.coveredAbsoluteRanges &&
           a.windowCoverageComplete == b.windowCoverageComplete;
}

// A key with no earlier status counts as an important change. Dereferencing `previous` selects the
// overload for two plain statuses, so this does not call itself.
bool supportSyncStatusChangeIsImportant(const std::optional<SupportSyncStatus> &previous, const SupportSyncStatus &next) {
    return !previous || supportSyncStatusChangeIsImportant(*previous, next);
}

// Tells the changes that skip the throttle from those that may wait for it. A change of
// `appliedCount` or of a latency alone is not important, while one of `loadedCount` or
// `pagesFetched` is.
bool supportSyncStatusChangeIsImportant(const SupportSyncStatus &p, const SupportSyncStatus &next) {
    namespace d = support_sync_status_detail;
    // A next status in the error phase is important even when the phase was already error;
    // `commit` asks only after the fingerprint fields differ, so repeating an identical error does
    // not get this far.
    if (p.phase != next.phase || next.phase == SupportSyncStatus::Phase::error) return true;
    if (d::errorCode(p.lastError) != d::errorCode(next.lastError)) return true;
    if (d::errorShort(p.lastError) != d::errorShort(next.lastError)) return true;
    if (p.activeKey != next.activeKey || p.generation != next.generation || p.windowSignature != next.windowSignature ||
        p.totalCount != next.totalCount || p.loadedCount != next.loadedCount || p.visibleCount != next.visibleCount ||
        p.pagesFetched != next.pagesFetched || p.lastStopReason != next.lastStopReason || p.lastCount != next.lastCount ||
        p.isHydrating != next.isHydrating || p.isInitialPinnedConversationReady != next.isInitialPinnedConversationReady ||
        p.lastReadSource != next.lastReadSource || p.windowCoverageComplete != next.windowCoverageComplete ||
        p.localExactReplayComplete != next.localExactReplayComplete)
        return true;
    // What counts is whether a read time is set, not its value: the first remote read is
    // important, a later one that merely moves the time is not.
    if (p.lastRemoteReadAt.has_value() != next.lastRemoteReadAt.has_value()) return true;
    return p.lastCacheReadAt.has_value() != next.lastCacheReadAt.has_value();
}

// An unknown key answers a default status and is not added to the board; use `status()` where
// "never committed" must be told apart from a default status.
SupportSyncStatus SupportSyncStatusBoard::statusFor(const QString &key) const {
    const auto it = _statuses.constFind(key);
    return it == _statuses.constEnd() ? SupportSyncStatus{} : *it;
}

std::optional<SupportSyncStatus> SupportSyncStatusBoard::status(const QString &key) const {
    const auto it = _statuses.constFind(key);
    if (it == _statuses.constEnd()) return std::nullopt;
    return *it;
}

// Stores the status in all cases; the listener hears of it only when a fingerprint field changed
// and the change is important or due. A commit that changes nothing but the read times is
// therefore stored silently.
void SupportSyncStatusBoard::commit(const QString &key, SupportSyncStatus next) {
    ++_commits;
    // This iterator is used again further down, so nothing in between may alter `_statuses`; the
    // two other maps can be changed freely.
    auto stored = _statuses.find(key);
    bool publish = false;
    if (_listener) {
        // The fingerprint's values compared where they stand (the same answer as comparing texts).
        const auto known = _fingerprints.find(key);
        if (known == _fingerprints.end() || !supportSyncStatusSameFingerprint(*known, next)) {
            // The monotonic clock keeps the interval right when the wall clock is set forward or
            // back.
            const qint64 nowMicros = _clock.monotonicMicros();
            const auto last = _emittedAt.constFind(key);
            // A key that has not been published is due at once. After a publication at time t, an
            // ordinary change is held back until t + `kPublishThrottleMicros`, and one at exactly
            // that time goes out.
            const bool due = last == _emittedAt.constEnd() || nowMicros - *last >= kPublishThrottleMicros;
            // The comparison is with the last committed status, not the last published one, so it
            // has to run before `*stored` is overwritten.
            const bool important = stored == _statuses.end() || supportSyncStatusChangeIsImportant(*stored, next);
            // The new values become the known ones even when the throttle holds them back, so
            // committing the same values again does not publish them. `next` is copied here
            // because it is moved from below.
            if (known == _fingerprints.end()) _fingerprints.insert(key, next);
            else *known = next;
            if (important || due) {
                // Important publications restart the interval as well, so an ordinary change right
                // after one has to wait.
                _emittedAt.insert(key, nowMicros);
                publish = true;
            }
        }
    }
    // The store comes before the listener call, so a listener that reads the board finds the new
    // status.
    if (stored == _statuses.end()) stored = _statuses.insert(key, std::move(next));
    else *stored = std::move(next);
    if (!publish) return;
    ++_published;
    const SupportSyncStatus published = *stored; // the listener may commit again
    _listener(key, published);
}

// Forgetting the fingerprint and the publication time along with the status makes the next commit
// under this key count as a first one, which is published at once if there is a listener. The
// removal itself notifies nobody.
void SupportSyncStatusBoard::remove(const QString &key) {
    _statuses.remove(key);
    _fingerprints.remove(key);
    _emittedAt.remove(key);
}

// Answers the total only if it is above zero and belongs to the expected generation and window;
// otherwise none, and the caller has no total to show.
std::optional<int> supportTrustedTotal(const SupportSyncStatus &status, qint64 expectedGeneration,
                                       const QString &windowSignature, int visibleRows) {
    if (!status.totalCount || *status.totalCount <= 0) return std::nullopt;
    // A total without a generation of its own is taken to belong to the status's current
    // generation.
    if (status.totalCountGeneration.value_or(status.generation) != expectedGeneration) return std::nullopt;
    // The total's own window signature goes first, then the status's. If both are unset the
    // signature is empty and the window check is passed over.
    const QString signature = status.totalCountWindowSignature.value_or(status.windowSignature.value_or(QString()));
    if (!signature.isEmpty() && signature != windowSignature) return std::nullopt;
    // A total below the rows already visible cannot be right: 40 with 41 visible rows gives none,
    // 40 with 40 gives 40.
    if (*status.totalCount < visibleRows) return std::nullopt;
    return status.totalCount;
}

} // namespace kavelin::message
