/*
 * Cuts a time window into consecutive slices, newest first, and finds or builds the manifest entry
 * for each. The preset picks a family, and deterministicRanges walks a cursor back from the
 * window's end, each slice's start becoming the next slice's end, so neighbours neither overlap
 * nor leave a gap. The descriptor functions put the whole range ahead of those slices and turn
 * each range into an entry, taking a held slice with the same bounds before making a blank one.
 * sliceForTimestamp goes the other way, from an instant to its slice, and relies on the same cut.
 * No state is kept between calls.
 */
#include "team_inbox_cache/team_inbox_manifest_slices.h"

#include "team_inbox_cache/team_inbox_message_buckets.h"

#include <QTimeZone>

namespace kavelin::message {

namespace manifest_slices_detail {

// In microseconds, as plusMicros takes them; 3.6 billion is beyond a 32-bit int, so these lengths
// and their products stay qint64.
constexpr qint64 kHour = 3'600'000'000LL;
constexpr qint64 kDay = 24 * kHour;

Instant localMidnight(QDate date) {
    return Instant::fromDateTime(QDateTime(date, QTime(0, 0), Qt::LocalTime));
}

// The start of the next older slice of a calendar family, before clipping.
Instant calendarBoundary(TeamInboxManifestSlices::Family family, const TeamInboxHeldTime &cursor) {
    using F = TeamInboxManifestSlices::Family;
    const QDate date = cursor.dateTime().date(); // fields in the zone the cursor is held in
    if (family == F::days) {
        const Instant b = localMidnight(date);
        // The result must lie strictly before the cursor or the walk would stand still: from
        // Wednesday 15:00 it is Wednesday 00:00, but from Wednesday 00:00 it is Tuesday 00:00.
        return b < cursor.instant ? b : b.plusMicros(-kDay);
    }
    if (family == F::weeks) {
        // Qt numbers Monday as 1, so a Wednesday (3) goes back two days and a Monday none.
        const Instant b = localMidnight(date).plusMicros(-qint64(date.dayOfWeek() - 1) * kDay);
        return b < cursor.instant ? b : b.plusMicros(-7 * kDay);
    }
    const QDate first(date.year(), date.month(), 1);
    const Instant b = localMidnight(first);
    // Months differ in length, so this step goes through the calendar rather than a fixed number
    // of days: from 1 March 00:00 to 1 February 00:00.
    return b < cursor.instant ? b : localMidnight(first.addMonths(-1));
}

} // namespace manifest_slices_detail

// Matches exactly and case-sensitively. A preset in none of the lists, an empty one included, is
// cut by hours.
TeamInboxManifestSlices::Family TeamInboxManifestSlices::familyOf(const QString &preset) {
    static const QStringList days = {u"today"_qs, u"yesterday"_qs, u"day_before_yesterday"_qs,
                                     u"before_before_yesterday"_qs, u"last_7d"_qs, u"last_14d"_qs,
                                     u"last_30d"_qs, u"last_60d"_qs};
    static const QStringList months = {u"this_month"_qs, u"last_month"_qs, u"last_3mo"_qs,
                                       u"last_6mo"_qs, u"last_12mo"_qs, u"all"_qs};
    if (days.contains(preset)) return Family::days;
    if (preset == u"this_week" || preset == u"last_week") return Family::weeks;
    if (months.contains(preset)) return Family::months;
    return Family::hours;
}

QList<TeamInboxHeldRange> TeamInboxManifestSlices::deterministicRanges(const QString &datePreset,
                                                                      const TeamInboxHeldRange &range) {
    namespace d = manifest_slices_detail;
    const TeamInboxHeldRange r = range.normalized();
    const Instant s = r.start.instant;
    QList<TeamInboxHeldRange> out;
    const Family family = familyOf(datePreset);
    if (family == Family::hours) {
        // Ages in hours counted back from the end, so slices widen as they get older. A five-hour
        // window ending at 12:00 gives 11-12, 10-11, 8-10 and, clipped at its start, 7-8. Nothing
        // older than 72 hours gets a slice from this table.
        static constexpr qint64 kBoundaries[] = {1, 2, 4, 6, 12, 24, 48, 72};
        TeamInboxHeldTime cursor = r.end;
        for (const qint64 hours : kBoundaries) {
            const Instant boundary = r.end.instant.plusMicros(-hours * d::kHour);
            const TeamInboxHeldTime start = boundary > s ? TeamInboxHeldTime{boundary, r.end.zone} : r.start;
            // False only for an empty window, which therefore yields no slices.
            if (start.instant < cursor.instant) out.append({start, cursor});
            if (!(start.instant > s)) break;
            cursor = start;
        }
        return out;
    }
    TeamInboxHeldTime cursor = r.end;
    while (true) {
        const Instant boundary = d::calendarBoundary(family, cursor);
        // The oldest slice is clipped to the window and keeps the start's own zone; inner
        // boundaries are held in local time. Days from Monday 18:00 to Wednesday 15:00 become
        // Wednesday 00:00-15:00, all of Tuesday, then Monday from 18:00.
        const TeamInboxHeldTime start = boundary < s || boundary == s ? r.start : TeamInboxHeldTime::local(boundary);
        if (!(start.instant < cursor.instant)) break; // a zone quirk would otherwise never end
        out.append({start, cursor});
        if (!(start.instant > s)) break;
        cursor = start;
    }
    return out;
}

namespace manifest_slices_detail {

QString sliceKeyFor(const QString &baseKey, const TeamInboxHeldRange &range) {
    // Both ends are written in UTC, so equal instants held in different zones share one key.
    return baseKey + QStringLiteral("|slice:") + range.start.instant.toIsoUtc() + u'|' + range.end.instant.toIsoUtc();
}

TeamInboxWindowSliceManifest sliceFromRangeFor(const QList<TeamInboxWindowSliceManifest> &slices, const QString &baseKey,
                                               const TeamInboxHeldRange &range) {
    const TeamInboxHeldRange r = range.normalized();
    // Compares instants and ignores zones. A match is returned whole, with its own key and
    // whatever loaded state it carries, which a new slice would lose.
    for (const TeamInboxWindowSliceManifest &slice : slices)
        if (slice.rangeStart.instant == r.start.instant && slice.rangeEnd.instant == r.end.instant) return slice;
    TeamInboxWindowSliceManifest slice;
    slice.key = sliceKeyFor(baseKey, r);
    slice.rangeStart = r.start;
    slice.rangeEnd = r.end;
    return slice;
}

} // namespace manifest_slices_detail

QString TeamInboxManifestSlices::sliceKey(const TeamInboxQueryState &query, const TeamInboxHeldRange &range) {
    return manifest_slices_detail::sliceKeyFor(query.baseKey(), range);
}

// Takes the bounds as given: unlike sliceFromRange it neither swaps reversed ends nor looks for a
// held slice.
TeamInboxWindowSliceManifest TeamInboxManifestSlices::descriptor(const TeamInboxQueryState &query,
                                                                 const TeamInboxHeldRange &range) {
    TeamInboxWindowSliceManifest slice;
    slice.key = sliceKey(query, range);
    slice.rangeStart = range.start;
    slice.rangeEnd = range.end;
    return slice;
}

TeamInboxWindowSliceManifest TeamInboxManifestSlices::sliceFromRange(const TeamInboxWindowManifest &manifest,
                                                                     const TeamInboxQueryState &query,
                                                                     const TeamInboxHeldRange &range) {
    return manifest_slices_detail::sliceFromRangeFor(manifest.slices(), query.baseKey(), range);
}

TeamInboxWindowSliceManifest TeamInboxManifestSlices::sliceFromRangeIn(const QList<TeamInboxWindowSliceManifest> &slices,
                                                                       const QString &baseKey, const TeamInboxHeldRange &range) {
    return manifest_slices_detail::sliceFromRangeFor(slices, baseKey, range);
}

QList<TeamInboxHeldRange> TeamInboxManifestSlices::descriptorRanges(const QString &datePreset, const TeamInboxHeldRange &range) {
    QList<TeamInboxHeldRange> ranges{range};
    ranges.append(deterministicRanges(datePreset, range));
    return ranges;
}

QList<TeamInboxWindowSliceManifest> TeamInboxManifestSlices::descriptorsForRanges(const QList<TeamInboxWindowSliceManifest> &slices,
                                                                                  const QString &baseKey,
                                                                                  const QList<TeamInboxHeldRange> &ranges) {
    QList<TeamInboxWindowSliceManifest> out;
    QHash<QString, qsizetype> position;
    for (const TeamInboxHeldRange &range : ranges) {
        TeamInboxWindowSliceManifest slice = manifest_slices_detail::sliceFromRangeFor(slices, baseKey, range);
        const auto found = position.constFind(slice.key);
        if (found != position.constEnd()) {
            // A repeated key replaces the entry but keeps its first place. This happens when the
            // window is itself a single slice, such as today 00:00 to 10:00 cut by days, where the
            // whole range and the day slice coincide.
            out[*found] = std::move(slice);
            continue;
        }
        // The size before the append is the index the slice is about to get, and the key has to be
        // read before the slice is moved from.
        position.insert(slice.key, out.size());
        out.append(std::move(slice));
    }
    return out;
}

QList<TeamInboxWindowSliceManifest> TeamInboxManifestSlices::descriptorsForRange(const TeamInboxWindowManifest &manifest,
                                                                                 const TeamInboxQueryState &query,
                                                                                 const TeamInboxHeldRange &range) {
    // The base key is built once: it is most of every slice key.
    return descriptorsForRanges(manifest.slices(), query.baseKey(), descriptorRanges(query.datePreset(), range));
}

TeamInboxHeldRange TeamInboxManifestSlices::sliceForTimestamp(const TeamInboxQueryState &query,
                                                              const TeamInboxHeldTime &time) {
    namespace d = manifest_slices_detail;
    // Has to be cut from the same window and preset as the manifest's slices, since entries are
    // matched by exact bounds.
    const TeamInboxHeldRange r = TeamInboxHeldRange::utc(query.range()).normalized();
    const QList<TeamInboxHeldRange> slices = deterministicRanges(query.datePreset(), r);
    const Instant t = time.instant;
    for (const TeamInboxHeldRange &slice : slices)
        if (slice.start.instant <= t && t < slice.end.instant) return slice;
    if (!slices.isEmpty()) {
        // Times outside the window go to the nearest slice: later ones to the newest, which is
        // first, and earlier ones to the oldest.
        if (t > r.end.instant) return slices.first();
        if (t < r.start.instant) return slices.last();
    }
    // The hour that holds the instant, clipped to the window.
    const TeamInboxHeldTime hour = TeamInboxBuckets::hourStart(time);
    // Reached without slices, or for an instant inside the window that no slice holds. The end
    // itself is one, as slices exclude their end: 12:30 in a window ending at 12:30 gives
    // 12:00-12:30.
    TeamInboxHeldTime start = hour.instant < r.start.instant ? r.start : hour;
    const Instant hourEnd = hour.instant.plusMicros(d::kHour);
    TeamInboxHeldTime end = hourEnd > r.end.instant ? r.end : TeamInboxHeldTime{hourEnd, hour.zone};
    // The hour lies wholly outside the window, so clipping crossed the ends. For an empty window
    // at 12:00, 15:20 gives start 15:00 and end 12:00, which collapses to an empty range at 12:00.
    if (start.instant > end.instant) {
        const TeamInboxHeldTime at = t < r.start.instant ? r.start : r.end;
        return {at, at};
    }
    return {start, end};
}

} // namespace kavelin::message
