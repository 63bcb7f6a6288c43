/*
 * Plans the reads of one support window: the stretch to read first, the gaps left in its newest 72
 * hours, and how far back each later step reaches. The range is fixed in the constructor, and
 * ranges or instants reported later are cut to it before they are recorded. Coverage decides
 * whether a hot slice is loaded; the key sets and retry instants are brought into line with it
 * after each load or seed. Callers report outcomes through the mark, clear and seed methods, and
 * the range getters then answer from the updated state.
 */
#include "support_inbox/support_inbox_window_state.h"

#include "support_inbox/kavelin_rolling_period_contract.h"

#include <algorithm>

namespace kavelin::message {

namespace {

// In microseconds, because it is added to instants through plusMicros.
constexpr qint64 kWindowStateHour = seconds(3600);

// The hours are distances back from the window's end, and each slice stops where the one before it
// began, so the full set is 1, 1, 2, 2, 6, 12, 24 and 24 hours long, newest first. A 3-hour window
// gives three slices of one hour, the last cut at the window's start. An empty window gives none.
QList<SupportInboxWindowState::Slice> buildHotSlices(const KavelinResolvedRange &window) {
    QList<SupportInboxWindowState::Slice> slices;
    qint64 previous = 0;
    for (const int hours : {1, 2, 4, 6, 12, 24, 48, 72}) {
        const qint64 step = kWindowStateHour * hours;
        const Instant end = window.end.plusMicros(-previous);
        const Instant start = std::max(window.end.plusMicros(-step), window.start);
        if (start < end) slices.append({supportSliceKey({start, end}), {start, end}});
        // Once a slice reaches the window's start, the longer steps would only produce empty
        // ranges.
        if (!(start > window.start)) break;
        previous = step;
    }
    return slices;
}

// Ranges that merely touch count as overlapping, since only a strict gap between them fails the
// test.
bool windowStateOverlaps(const KavelinResolvedRange &a, const KavelinResolvedRange &b) {
    return !(a.end < b.start) && !(b.end < a.start);
}

} // namespace

qint64 supportInboxInitialCoverageDuration(const QString &presetKey, qint64 windowLength) {
    if (const std::optional<qint64> rolling = kavelinRollingPresetDuration(presetKey)) return *rolling;
    if (presetKey == QLatin1String("today")) return windowLength;
    static const QSet<QString> day = {
        QStringLiteral("yesterday"), QStringLiteral("day_before_yesterday"), QStringLiteral("before_before_yesterday"),
        QStringLiteral("this_week"), QStringLiteral("last_week"),            QStringLiteral("last_7d"),
        QStringLiteral("last_14d"),  QStringLiteral("this_month"),           QStringLiteral("last_month"),
        QStringLiteral("last_30d"),  QStringLiteral("last_60d"),             QStringLiteral("last_3mo"),
        QStringLiteral("last_6mo"),  QStringLiteral("last_12mo"),            QStringLiteral("all")};
    return day.contains(presetKey) ? kWindowStateHour * 24 : kWindowStateHour;
}

// Members are initialised in the order the header declares them, and each needs an earlier one:
// the filter resolves the range, and the range builds the slices and the coverage. Keep that
// declaration order. The clock is held by reference and must outlive this object.
SupportInboxWindowState::SupportInboxWindowState(Instant anchor, SupportInboxDateFilter dateFilter, Clock &clock)
    : _dateFilter(std::move(dateFilter)), _clock(clock), _range(normalizeSupportRange(_dateFilter.resolve(anchor))),
      _hotSlices(buildHotSlices(_range)), _coverage(_range) {}

std::optional<Instant> SupportInboxWindowState::deferredRetryAt(const QString &key) const {
    const auto it = _retryAt.constFind(key);
    if (it == _retryAt.constEnd()) return std::nullopt;
    return *it;
}

KavelinResolvedRange SupportInboxWindowState::initialRange() const {
    if (_hotSlices.isEmpty()) return _range;
    // The first read is the newest part of the window, never more than the window itself: with a
    // duration of 24 hours, a 5-day window starts with its last day and a 10-hour window is read
    // whole.
    const qint64 length = _range.end.microsSince(_range.start);
    const Instant start =
        std::max(_range.end.plusMicros(-supportInboxInitialCoverageDuration(_dateFilter.key, length)), _range.start);
    if (start < _range.end) return {start, _range.end};
    // Reached only when the duration is not positive, as the window is known to be non-empty here.
    return _hotSlices.first().range;
}

bool SupportInboxWindowState::coversRange(const KavelinResolvedRange &range) const {
    const std::optional<KavelinResolvedRange> bounded = boundSupportRange(range, _range);
    // A range with no part inside the window counts as covered, since there is nothing to read for
    // it.
    return !bounded || !_coverage.firstUncovered(*bounded);
}

// Flags follow the coverage rather than the ranges reported, so two partial loads that together
// fill a slice mark it loaded and end its deferral. Keys that belong to no hot slice are left
// alone.
void SupportInboxWindowState::refreshHotSliceFlags() {
    for (const Slice &slice : std::as_const(_hotSlices)) {
        if (!sliceHasGap(slice)) {
            _loaded.insert(slice.key);
            _deferred.remove(slice.key);
            _retryAt.remove(slice.key);
        } else {
            _loaded.remove(slice.key);
        }
    }
}

void SupportInboxWindowState::markLoaded(const KavelinResolvedRange &range) {
    const std::optional<KavelinResolvedRange> bounded = boundSupportRange(range, _range);
    if (!bounded) return;
    const QString key = supportSliceKey(*bounded);
    _loaded.insert(key);
    _deferred.remove(key);
    _retryAt.remove(key);
    // Must come before the refresh, which reads the coverage to set the flags.
    _coverage.add(*bounded);
    refreshHotSliceFlags();
}

void SupportInboxWindowState::markDeferred(const KavelinResolvedRange &range, std::optional<qint64> retryAfterMicros) {
    const std::optional<KavelinResolvedRange> bounded = boundSupportRange(range, _range);
    if (!bounded) return;
    const std::optional<Instant> retryAt =
        retryAfterMicros ? std::optional<Instant>(_clock.now().plusMicros(*retryAfterMicros)) : std::nullopt;
    const auto defer = [&](const QString &key) {
        _deferred.insert(key);
        // A new deferral without a delay drops an older retry instant, which makes the key due at
        // once.
        if (retryAt) _retryAt.insert(key, *retryAt);
        else _retryAt.remove(key);
    };
    const QString key = supportSliceKey(*bounded);
    if (!_loaded.contains(key)) defer(key);
    // The failed range need not match a slice, so each unfinished slice it meets is put off too;
    // otherwise hydrationRange would offer the same stretch again straight away.
    for (const Slice &slice : std::as_const(_hotSlices))
        if (sliceHasGap(slice) && windowStateOverlaps(*bounded, slice.range) && !_loaded.contains(slice.key)) defer(slice.key);
}

void SupportInboxWindowState::clearDeferred(const KavelinResolvedRange &range) {
    const std::optional<KavelinResolvedRange> bounded = boundSupportRange(range, _range);
    if (!bounded) return;
    const QString key = supportSliceKey(*bounded);
    _deferred.remove(key);
    _retryAt.remove(key);
    for (const Slice &slice : std::as_const(_hotSlices)) {
        if (!windowStateOverlaps(*bounded, slice.range)) continue;
        _deferred.remove(slice.key);
        _retryAt.remove(slice.key);
    }
}

bool SupportInboxWindowState::retryDue(const QString &key) const {
    const auto it = _retryAt.constFind(key);
    // A key without an instant is due, and so is one whose instant is exactly now.
    return it == _retryAt.constEnd() || !(*it > _clock.now());
}

// Slices are tried newest first. One that is put off is passed over rather than waited for, so
// older slices can still be read meanwhile.
std::optional<KavelinResolvedRange> SupportInboxWindowState::hydrationRange(bool includeDueDeferred) const {
    for (const Slice &slice : _hotSlices) {
        const std::optional<KavelinResolvedRange> gap = _coverage.firstUncovered(slice.range);
        if (!gap) continue;
        if (!_deferred.contains(slice.key)) return gap;
        if (includeDueDeferred && retryDue(slice.key)) return gap;
    }
    return std::nullopt;
}

std::optional<KavelinResolvedRange> SupportInboxWindowState::deferredHydrationRange(const QSet<QString> &excludedKeys) const {
    for (const Slice &slice : _hotSlices) {
        const std::optional<KavelinResolvedRange> gap = _coverage.firstUncovered(slice.range);
        // Considers only slices that were put off; the excluded keys let a caller leave out chosen
        // ones.
        if (!gap || !_deferred.contains(slice.key) || excludedKeys.contains(slice.key)) continue;
        if (retryDue(slice.key)) return gap;
    }
    return std::nullopt;
}

std::optional<KavelinResolvedRange> SupportInboxWindowState::nextHistoryRange() const {
    if (windowCoverageComplete()) return std::nullopt;
    const Instant from = loadedFrom();
    KavelinResolvedRange next;
    if (_dateFilter.key == QLatin1String("this_week")) {
        // This preset grows one day at a time from the loaded edge, not by the ladder below.
        next = {std::max(_range.start, from.plusMicros(-kWindowStateHour * 24)), from};
    } else {
        const qint64 c = coverage();
        qint64 lookback = c + kWindowStateHour * 24 * 7;
        // The lookback is measured from the window's end and is the first step longer than what is
        // covered: with 5 hours covered it is 12, so the next range runs from 12 to 5 hours back.
        // Exactly 12 covered gives 24. From 72 hours on, each step adds seven days.
        for (const int hours : {12, 24, 48, 72}) {
            if (c < kWindowStateHour * hours) {
                lookback = kWindowStateHour * hours;
                break;
            }
        }
        next = {std::max(_range.start, _range.end.plusMicros(-lookback)), from};
    }
    // When the loaded edge is already at the window's start there is nothing older to read, even
    // if a gap remains further in.
    if (!(next.start < from)) return std::nullopt;
    return next;
}

void SupportInboxWindowState::seedCoverageFrom(Instant instant) {
    // An instant before the window covers all of it; one at or after its end adds nothing.
    const Instant clamped = std::clamp(instant, _range.start, _range.end);
    if (clamped < _range.end) _coverage.add({clamped, _range.end});
    refreshHotSliceFlags();
}

void SupportInboxWindowState::seedLoadedSlices(const QList<KavelinResolvedRange> &ranges) {
    for (const KavelinResolvedRange &range : ranges) {
        const std::optional<KavelinResolvedRange> bounded = boundSupportRange(range, _range);
        if (!bounded) continue;
        _loaded.insert(supportSliceKey(*bounded));
        _coverage.add(*bounded);
    }
    // One refresh after the loop is enough, because the flags depend only on the total coverage.
    refreshHotSliceFlags();
}

} // namespace kavelin::message
