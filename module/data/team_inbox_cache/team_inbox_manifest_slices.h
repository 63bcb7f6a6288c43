#pragma once

#include "team_inbox_cache/team_inbox_window_manifest.h"

namespace kavelin::message {

// A range whose ends keep the zone they are held in.
struct TeamInboxHeldRange {
    TeamInboxHeldTime start;
    TeamInboxHeldTime end;

    static TeamInboxHeldRange utc(const KavelinResolvedRange &range) {
        return {TeamInboxHeldTime::utc(range.start), TeamInboxHeldTime::utc(range.end)};
    }
    KavelinResolvedRange instants() const { return {start.instant, end.instant}; }
    // Swapped when the start lies after the end; no zone conversion.
    TeamInboxHeldRange normalized() const { return start.instant > end.instant ? TeamInboxHeldRange{end, start} : *this; }
    bool operator==(const TeamInboxHeldRange &) const = default;
};

// The deterministic time slices of a window: hours for the short rolling presets, calendar days,
// Monday-based weeks or calendar months for the others, cut in the device's local time zone so a
// narrower or shifted window reuses what a wider one loaded.
struct TeamInboxManifestSlices {
    enum class Family { hours, days, weeks, months };
    static Family familyOf(const QString &datePreset);

    // The whole range's slice, then the preset's slices over it, each the manifest's own when it
    // already has one with those bounds; one entry per key, in first-seen order.
    static QList<TeamInboxWindowSliceManifest> descriptorsForRange(const TeamInboxWindowManifest &manifest,
                                                                   const TeamInboxQueryState &query,
                                                                   const TeamInboxHeldRange &range);
    // The ranges descriptorsForRange looks up, in its order: the whole range, then the preset's
    // slices. Cutting them costs local-time look-ups, so a batch computes them once.
    static QList<TeamInboxHeldRange> descriptorRanges(const QString &datePreset, const TeamInboxHeldRange &range);
    // descriptorsForRange over ranges already cut (by descriptorRanges) and held slices.
    static QList<TeamInboxWindowSliceManifest> descriptorsForRanges(const QList<TeamInboxWindowSliceManifest> &slices,
                                                                    const QString &baseKey,
                                                                    const QList<TeamInboxHeldRange> &ranges);
    // The held slice with exactly these bounds, else a new one keyed from the base key.
    static TeamInboxWindowSliceManifest sliceFromRangeIn(const QList<TeamInboxWindowSliceManifest> &slices,
                                                         const QString &baseKey, const TeamInboxHeldRange &range);
    // The manifest's slice with exactly these bounds, else a new one.
    static TeamInboxWindowSliceManifest sliceFromRange(const TeamInboxWindowManifest &manifest,
                                                       const TeamInboxQueryState &query,
                                                       const TeamInboxHeldRange &range);
    // The bounds of the slice the instant is filed under.
    static TeamInboxHeldRange sliceForTimestamp(const TeamInboxQueryState &query, const TeamInboxHeldTime &time);

    // The preset's slices of the range, newest first.
    static QList<TeamInboxHeldRange> deterministicRanges(const QString &datePreset, const TeamInboxHeldRange &range);
    // The query's base key, "|slice:" and both ends as UTC ISO texts.
    static QString sliceKey(const TeamInboxQueryState &query, const TeamInboxHeldRange &range);
    static TeamInboxWindowSliceManifest descriptor(const TeamInboxQueryState &query, const TeamInboxHeldRange &range);
};

} // namespace kavelin::message
