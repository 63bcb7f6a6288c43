#pragma once

#include "support_inbox/support_inbox_date_filter.h"
#include "support_inbox/support_inbox_range_coverage.h"
#include "runtime/clock/clock.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <optional>

namespace kavelin::message {

// How much of a window the first read covers: a rolling preset's own length, the whole of
// "today", a day for the other known presets, an hour otherwise.
qint64 supportInboxInitialCoverageDuration(const QString &presetKey, qint64 windowLength);

// The plan of one support window: its range (the preset resolved once, at creation), the hot
// slices of its newest 72 hours read first, which slices and ranges are loaded or put off (with
// the instant they may be read again), and what to read next.
class SupportInboxWindowState final {
public:
    struct Slice {
        QString key;
        KavelinResolvedRange range;
    };

    SupportInboxWindowState(Instant anchor, SupportInboxDateFilter dateFilter, Clock &clock);

    const SupportInboxDateFilter &dateFilter() const { return _dateFilter; }
    const KavelinResolvedRange &range() const { return _range; }
    const QList<Slice> &hotSlices() const { return _hotSlices; }
    const QSet<QString> &loadedSliceKeys() const { return _loaded; }
    const QSet<QString> &deferredSliceKeys() const { return _deferred; }
    std::optional<Instant> deferredRetryAt(const QString &key) const;

    KavelinResolvedRange initialRange() const;
    bool coversRange(const KavelinResolvedRange &range) const;
    bool windowCoverageComplete() const { return !_coverage.firstUncovered(_range); }
    std::optional<KavelinResolvedRange> firstUncoveredRange() const { return _coverage.firstUncovered(_range); }
    Instant loadedFrom() const { return _coverage.loadedFrom().value_or(_range.end); }
    qint64 coverage() const { return _range.end.microsSince(loadedFrom()); }
    const QList<KavelinResolvedRange> &coveredAbsoluteRanges() const { return _coverage.ranges(); }

    void markLoaded(const KavelinResolvedRange &range);
    // Without a delay the slice may be read again at any time (by a later run).
    void markDeferred(const KavelinResolvedRange &range, std::optional<qint64> retryAfterMicros);
    void clearDeferred(const KavelinResolvedRange &range);

    // The oldest gap of the newest hot slice that still has one and may be read now.
    std::optional<KavelinResolvedRange> hydrationRange(bool includeDueDeferred) const;
    std::optional<KavelinResolvedRange> deferredHydrationRange(const QSet<QString> &excludedKeys) const;
    std::optional<KavelinResolvedRange> nextHistoryRange() const;

    void seedCoverageFrom(Instant instant);
    void seedLoadedSlices(const QList<KavelinResolvedRange> &ranges);

private:
    bool sliceHasGap(const Slice &slice) const { return _coverage.firstUncovered(slice.range).has_value(); }
    bool retryDue(const QString &key) const;
    void refreshHotSliceFlags();

    SupportInboxDateFilter _dateFilter;
    Clock &_clock;
    KavelinResolvedRange _range;
    QList<Slice> _hotSlices;
    QSet<QString> _loaded;
    QSet<QString> _deferred;
    QHash<QString, Instant> _retryAt;
    SupportInboxRangeCoverage _coverage;
};

} // namespace kavelin::message
