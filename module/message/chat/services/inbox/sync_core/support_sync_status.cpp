/*
 * Keeps the latest sync status for each key and decides which commits reach the listener. commit()
 * stores the record first, then compares its fingerprint with the one last noted for the key. A
 * changed fingerprint is published at once if the change is important, and otherwise only when the
 * throttle interval has passed. The board's three hashes share the same keys, so they must be
 * cleared together. supportTrustedTotal() works apart from the board and judges whether a status's
 * total fits the caller's window.
 */
#include "message/chat/services/inbox/sync_core/support_sync_status.h"

#include <QStringList>

namespace kavelin::message {

namespace support_sync_status_detail {

// Stands for an absent value in a fingerprint, so that a missing count ("null") differs from a
// count of zero ("0").
QString nullText() { return QStringLiteral("null"); }

QString of(const std::optional<Instant> &time) {
    return time ? QString::number(time->millis()) : nullText();
}
QString of(const std::optional<QString> &text) { return text ? *text : nullText(); }
QString of(const std::optional<int> &value) { return value ? QString::number(*value) : nullText(); }
QString of(const std::optional<qint64> &value) { return value ? QString::number(*value) : nullText(); }
// QString::number() keeps six significant digits by default, so 12.34567 and 12.34571 both give
// "12.3457" and count as unchanged in a fingerprint.
QString of(const std::optional<double> &value) { return value ? QString::number(*value) : nullText(); }
QString of(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
QString of(int value) { return QString::number(value); }
QString of(qint64 value) { return QString::number(value); }

// No error reads as an empty string here, whereas fingerprint() writes "null" for it. These two
// helpers serve the comparison of two records, where only a difference matters.
QString errorCode(const std::optional<services::SafeSupabaseFailure> &error) { return error ? error->code : QString(); }
QString errorShort(const std::optional<services::SafeSupabaseFailure> &error) {
    return error ? error->shortText() : QString();
}

} // namespace support_sync_status_detail

QString supportSyncPhaseName(SupportSyncStatus::Phase phase) {
    switch (phase) {
    case SupportSyncStatus::Phase::idle: return QStringLiteral("idle");
    case SupportSyncStatus::Phase::loading: return QStringLiteral("loading");
    case SupportSyncStatus::Phase::refreshing: return QStringLiteral("refreshing");
    case SupportSyncStatus::Phase::success: return QStringLiteral("success");
    case SupportSyncStatus::Phase::error: return QStringLiteral("error");
    }
    // Reached only if the value matches none of the cases. With no default label, compilers can
    // warn when a new phase is left out of the switch.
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

// A segment needs both ends; with just one of them set there is none.
std::optional<KavelinResolvedRange> SupportSyncStatus::segment() const {
    if (!currentSegmentStart || !currentSegmentEnd) return std::nullopt;
    return KavelinResolvedRange{*currentSegmentStart, *currentSegmentEnd};
}

// Joins the fields by position into one text that commit() compares. A field missing from this
// list can change without the listener hearing of it. That holds for lastRemoteReadAt and
// lastCacheReadAt: a record that differs only in them has the same fingerprint.
QString SupportSyncStatus::fingerprint() const {
    namespace d = support_sync_status_detail;
    // Each range becomes "start-end" in milliseconds, for instance "1000-2000,3000-4000". The
    // order counts, so the same ranges listed differently give another fingerprint.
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

// Tells whether a change may skip the throttle. commit() asks only after the fingerprint has
// changed, so changed fields not compared here, such as latencies and cursors, wait for the
// interval. A key's first record is important, and so is each changed record in the error phase.
bool supportSyncStatusChangeIsImportant(const std::optional<SupportSyncStatus> &previous, const SupportSyncStatus &next) {
    namespace d = support_sync_status_detail;
    if (!previous) return true;
    const SupportSyncStatus &p = *previous;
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
    // Only gaining or losing a read time counts as important; a newer time replacing an older one
    // does not.
    if (p.lastRemoteReadAt.has_value() != next.lastRemoteReadAt.has_value()) return true;
    return p.lastCacheReadAt.has_value() != next.lastCacheReadAt.has_value();
}

// Returns a copy, so a later commit for the key does not alter what the caller holds.
std::optional<SupportSyncStatus> SupportSyncStatusBoard::status(const QString &key) const {
    const auto it = _statuses.constFind(key);
    if (it == _statuses.constEnd()) return std::nullopt;
    return *it;
}

void SupportSyncStatusBoard::commit(const QString &key, SupportSyncStatus next) {
    // Must be read before the insert below, which overwrites the record it is compared with.
    const std::optional<SupportSyncStatus> previous = status(key);
    _statuses.insert(key, next);
    ++_commits;
    // Without a listener no fingerprint or time is noted, so the first commit after one is set
    // finds no publish time and counts as due.
    if (!_listener) return;
    const QString fingerprint = next.fingerprint();
    const auto known = _fingerprints.constFind(key);
    if (known != _fingerprints.constEnd() && *known == fingerprint) return;
    const qint64 nowMicros = _clock.monotonicMicros();
    const auto last = _emittedAt.constFind(key);
    // Due when the key has never been published or the interval is over. After a publish at
    // 1,000,000 µs, an unimportant change at 1,200,000 is not published, while one at 1,250,000
    // is.
    const bool due = last == _emittedAt.constEnd() || nowMicros - *last >= kPublishThrottleMicros;
    // Noted before the throttle decides, so this is the last content compared, not necessarily the
    // last published.
    _fingerprints.insert(key, fingerprint);
    if (!supportSyncStatusChangeIsImportant(previous, next) && !due) return;
    _emittedAt.insert(key, nowMicros);
    ++_published;
    // Called last, when the hashes and the counter are up to date, so a listener that asks for
    // status() gets the new record.
    _listener(key, next);
}

// Clears all three hashes; a leftover fingerprint or time could silence the next commit under the
// same key.
void SupportSyncStatusBoard::remove(const QString &key) {
    _statuses.remove(key);
    _fingerprints.remove(key);
    _emittedAt.remove(key);
}

// Returns the total only if it is positive, belongs to the expected generation and window, and
// covers the visible rows. A total of 40 is returned with 25 rows visible, but not with 41.
std::optional<int> supportTrustedTotal(const SupportSyncStatus &status, qint64 expectedGeneration,
                                       const QString &windowSignature, int visibleRows) {
    if (!status.totalCount || *status.totalCount <= 0) return std::nullopt;
    // A total without its own generation is taken to belong to the status's generation.
    if (status.totalCountGeneration.value_or(status.generation) != expectedGeneration) return std::nullopt;
    // The total's own signature comes first, then the status's. If neither gives any text, the
    // window check is skipped.
    const QString signature = status.totalCountWindowSignature.value_or(status.windowSignature.value_or(QString()));
    if (!signature.isEmpty() && signature != windowSignature) return std::nullopt;
    if (*status.totalCount < visibleRows) return std::nullopt;
    return status.totalCount;
}

} // namespace kavelin::message
