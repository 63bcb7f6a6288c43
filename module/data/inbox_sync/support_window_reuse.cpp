/*
 * Decides whether a window's first read can be skipped because data already at hand spans the
 * whole requested range. The window state is asked first; the manifest counts only when the caller
 * allows it and one exists. Slices still loading or incomplete are ignored, and the rest are
 * joined end to end.
 */
#include "inbox_sync/support_window_reuse.h"

#include <algorithm>

namespace kavelin::message {

bool SupportInboxWindowReuseProbe::canReuseInitialSlice(bool allowManifest, const KavelinResolvedRange &range,
                                                        const std::optional<TeamInboxWindowManifest> &manifest,
                                                        const SupportInboxWindowState &windowState) {
    if (windowState.coversRange(range)) return true;
    return allowManifest && manifest && manifestHasReusableCoverage(*manifest, range);
}

bool SupportInboxWindowReuseProbe::manifestHasReusableCoverage(const TeamInboxWindowManifest &manifest,
                                                               const KavelinResolvedRange &range) {
    if (manifest.covers(range)) return true;
    QList<KavelinResolvedRange> kept;
    for (const TeamInboxWindowSliceManifest &slice : manifest.slicesForRange(range)) {
        if (!slice.loaded || !slice.complete) continue;
        const KavelinResolvedRange r{slice.rangeStart.instant, slice.rangeEnd.instant};
        if (r.start <= range.start && r.end >= range.end) return true;
        kept.append(r);
    }
    if (kept.isEmpty()) return false;
    std::sort(kept.begin(), kept.end(), [](const auto &a, const auto &b) { return a.start < b.start; });
    if (kept.first().start > range.start) return false;
    // For a range of 10 to 20 and slices 8-14, 12-17 and 17-25, this moves to 14, 17, then 20.
    // Touching ends join; a third slice starting at 18 would leave a gap.
    Instant reached = range.start;
    for (const KavelinResolvedRange &r : kept) {
        if (r.start > reached) return false;
        reached = std::max(reached, std::min(r.end, range.end));
    }
    return reached >= range.end;
}

} // namespace kavelin::message
