/*
 * Tracks which parts of a time window are already loaded, so that a reader can ask for the next
 * missing piece. Each added range is put in order, clipped to the window and merged into a sorted
 * list, from which the start of the block reaching the window end is then recomputed. The search
 * for gaps walks that same list and relies on its order.
 */
#include "support_inbox/support_inbox_range_coverage.h"

#include <algorithm>

namespace kavelin::message {

KavelinResolvedRange normalizeSupportRange(KavelinResolvedRange range) {
    if (range.start > range.end) std::swap(range.start, range.end);
    return range;
}

std::optional<KavelinResolvedRange> boundSupportRange(const KavelinResolvedRange &range, const KavelinResolvedRange &window) {
    const KavelinResolvedRange r = normalizeSupportRange(range);
    const Instant start = std::max(r.start, window.start);
    const Instant end = std::min(r.end, window.end);
    // Ranges that only touch the window leave nothing: 10–20 against 20–30 gives start 20 and end
    // 20.
    if (!(start < end)) return std::nullopt;
    return KavelinResolvedRange{start, end};
}

QString supportSliceKey(const KavelinResolvedRange &range) {
    const KavelinResolvedRange r = normalizeSupportRange(range);
    return r.start.toIsoUtc() + QLatin1Char('|') + r.end.toIsoUtc();
}

void SupportInboxRangeCoverage::add(const KavelinResolvedRange &range) {
    const std::optional<KavelinResolvedRange> bounded = boundSupportRange(range, _window);
    if (!bounded) return;
    KavelinResolvedRange merged = *bounded;
    QList<KavelinResolvedRange> kept;
    kept.reserve(_ranges.size() + 1);
    for (const KavelinResolvedRange &stored : std::as_const(_ranges)) {
        // The inclusive comparisons also join ranges that touch: with 1–3 and 5–7 stored, adding
        // 3–5 leaves 1–7. One pass is enough, as stored ranges never touch each other.
        if (stored.end >= merged.start && stored.start <= merged.end) {
            merged.start = std::min(merged.start, stored.start);
            merged.end = std::max(merged.end, stored.end);
        } else {
            kept.append(stored);
        }
    }
    kept.append(merged);
    std::sort(kept.begin(), kept.end(), [](const auto &a, const auto &b) { return a.start < b.start; });
    _ranges = std::move(kept);
    recomputeLoadedFrom();
}

std::optional<KavelinResolvedRange> SupportInboxRangeCoverage::firstUncovered(const KavelinResolvedRange &range) const {
    const std::optional<KavelinResolvedRange> bounded = boundSupportRange(range, _window);
    if (!bounded) return std::nullopt;
    // Everything before the cursor is covered. For 3–7 with 2–4 and 6–8 stored, it moves to 4, and
    // the gap returned is 4–6.
    Instant cursor = bounded->start;
    for (const KavelinResolvedRange &stored : _ranges) {
        if (stored.end < cursor) continue;
        if (stored.start > cursor) {
            const Instant gapEnd = std::min(stored.start, bounded->end);
            if (cursor < gapEnd) return KavelinResolvedRange{cursor, gapEnd};
        }
        if (stored.end > cursor) cursor = stored.end;
        if (cursor >= bounded->end) return std::nullopt;
    }
    if (cursor < bounded->end) return KavelinResolvedRange{cursor, bounded->end};
    return std::nullopt;
}

void SupportInboxRangeCoverage::recomputeLoadedFrom() {
    _loadedFrom.reset();
    Instant cursor = _window.end;
    for (auto it = _ranges.crbegin(); it != _ranges.crend(); ++it) {
        if (it->start <= cursor && it->end >= cursor) {
            _loadedFrom = it->start;
            cursor = it->start;
        }
        if (it->start <= _window.start) break;
    }
}

} // namespace kavelin::message
