/*
 * Keeps a cached manifest, a set of time slices holding conversation ids, in step with changed
 * rows, and judges which held manifest can stand in for another range. An upsert tests the row
 * against the query, finds the slices whose range holds its activity, puts the id first there and
 * takes it out of the others. The batch form does this for many rows on one working copy and
 * reports whether anything changed. Marking a range and removing a conversation end, like the
 * single upsert, in a rebuild that sorts the slices and derives the flat id list from them. The
 * manifest passed in stays as it was.
 */
#include "team_inbox_cache/team_inbox_manifest_edits.h"

#include "inbox_filters/support_status_filters.h"
#include "inbox_filters/kavelin_conversation_order.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <tuple>

namespace kavelin::message {

namespace manifest_edits_detail {

// A missing first time yields the second. On equal instants the first one stays, together with the
// zone it carries.
std::optional<TeamInboxHeldTime> minDate(const std::optional<TeamInboxHeldTime> &a, const TeamInboxHeldTime &b) {
    if (!a) return b;
    return b.instant < a->instant ? b : *a;
}

qint64 lengthOf(const TeamInboxWindowSliceManifest &slice) { return slice.rangeEnd.instant.microsSince(slice.rangeStart.instant); }

TeamInboxHeldRange rangeOf(const TeamInboxWindowSliceManifest &slice) { return {slice.rangeStart, slice.rangeEnd}; }

constexpr qint64 kMinute = 60'000'000LL;

bool sameUtcDay(Instant a, Instant b) { return a.toDateTime().date() == b.toDateTime().date(); }

// The same preset's window resolved at another moment.
bool sameLogicalWindow(const QString &preset, const KavelinResolvedRange &r1, const KavelinResolvedRange &r2) {
    // These presets are compared by calendar day, so the same preset resolved on two different
    // days gives two different windows.
    static const QStringList dayAnchored = {u"today"_qs, u"yesterday"_qs, u"day_before_yesterday"_qs,
                                            u"before_before_yesterday"_qs};
    static const QStringList rolling = {u"last_60m"_qs, u"last_2h"_qs,  u"last_4h"_qs,  u"last_6h"_qs, u"last_12h"_qs,
                                        u"last_16h"_qs, u"last_24h"_qs, u"last_48h"_qs, u"last_72h"_qs};
    // The end is exclusive, so it is moved back by 1000 microseconds before its day is read. An
    // end at 00:00 on the 5th becomes 23:59:59.999 on the 4th and matches any other end that falls
    // on the 4th.
    if (dayAnchored.contains(preset))
        return sameUtcDay(r1.start, r2.start) && sameUtcDay(r1.end.plusMicros(-1000), r2.end.plusMicros(-1000));
    if (rolling.contains(preset)) {
        // The two windows must share some time. 10:00-11:00 and 11:00-12:00 only touch, so
        // laterStart equals earlierEnd and they are different windows.
        const Instant laterStart = std::max(r1.start, r2.start);
        const Instant earlierEnd = std::min(r1.end, r2.end);
        if (!(laterStart < earlierEnd)) return false;
        const qint64 length = r2.end.microsSince(r2.start);
        // The ends may lie apart by the length of the second window, but at least by 30 minutes.
        // With 10:00-11:00 and 10:40-11:40 the ends differ by 40 minutes against a tolerance of
        // 60, so the windows match. Only r2's length counts, so swapping the arguments can change
        // the answer when the lengths differ.
        const qint64 tolerance = std::max(length, 30 * kMinute);
        return std::abs(r1.end.microsSince(r2.end)) <= tolerance;
    }
    // A preset in neither list has no notion of being resolved again, so two different ranges of
    // it do not match.
    return false;
}

// A slice of `target`'s window that holds only the conversation `id`, as of its activity.
TeamInboxWindowSliceManifest sliceHolding(const TeamInboxWindowSliceManifest &target, const QString &id,
                                          const TeamInboxHeldTime &activity, const std::optional<TeamInboxHeldTime> &stamp) {
    TeamInboxWindowSliceManifest added;
    added.key = target.key;
    added.rangeStart = target.rangeStart;
    added.rangeEnd = target.rangeEnd;
    added.loaded = target.loaded;
    added.complete = target.complete;
    added.loadedAt = target.loadedAt;
    added.conversationIds = QStringList{id};
    // The row's stamp replaces the target's watermark even when it is older; the target's own is
    // used only for a row without a stamp.
    added.lastDeltaWatermark = stamp ? stamp : target.lastDeltaWatermark;
    // The slice holds one conversation, so its oldest and newest times are both that
    // conversation's activity, not the bounds of the range.
    added.oldestLoadedAt = activity;
    added.newestLoadedAt = activity;
    return added;
}

} // namespace manifest_edits_detail

// Folds the spellings of a channel into one name, so that scopes and rows can be compared as plain
// strings. Blank text counts as "all", and a name not listed here passes through trimmed and in
// lower case.
QString TeamInboxManifestEdits::normalizeChannel(const QString &text) {
    const QString value = text.trimmed().toLower();
    if (value.isEmpty() || value == u"all" || value == u"total" || value == u"*") return QStringLiteral("all");
    if (value == u"webvisitor" || value == u"visitors" || value == u"visitor") return QStringLiteral("webvisitor");
    if (value == u"member" || value == u"support") return QStringLiteral("members");
    return value;
}

// The scope "all" covers three named channels, not whatever a row may carry: a row with an empty
// channel normalises to "all" and is refused by it. Any other scope needs the same normalised
// name, so "support" matches "member" because both become "members".
bool TeamInboxManifestEdits::channelMatchesScope(const QString &scope, const QString &channel) {
    const QString s = normalizeChannel(scope);
    const QString c = normalizeChannel(channel);
    if (s == u"all") return c == u"webvisitor" || c == u"whatsapp" || c == u"members";
    return s == c;
}

// In archive mode the status "all" skips the status filter and leaves out only the conversations
// hidden by policy. Other cases go through the filter with the query's visibility mode. The caller
// passes the status in lower case.
bool TeamInboxManifestEdits::supportStatusMatchesRow(const TeamInboxQueryState &query, const InboxConversationLocal &row,
                                                     const QString &status) {
    if (status == u"all" && query.archiveMode()) return !isPolicyHiddenSupportConversation(row);
    return supportConversationMatchesStatusFilter(row, status, query.visibilityMode());
}

// Decides whether a row belongs in the query's list at all, apart from its time. The conditions
// are joined by "and"; the upserts take a row that fails one of them out of the slices that hold
// it.
bool TeamInboxManifestEdits::matchesManifestMembership(const TeamInboxQueryState &query, const InboxConversationLocal &row) {
    const InboxConversationLocalFields &f = row.fields();
    if (!channelMatchesScope(query.scope(), f.channel)) return false;
    const QString &assignment = query.assignment();
    if (assignment == u"assigned_to_me" && !f.isAssignedToMe) return false;
    if (assignment == u"assigned" && f.isUnassigned) return false;
    if (assignment == u"unassigned" && !f.isUnassigned) return false;
    if (query.unreadOnly() && f.unreadCount <= 0) return false;
    // One shared label is enough, and a query without labels accepts rows with any labels or none.
    if (!query.labelIds().isEmpty()
        && std::none_of(f.labelIds.begin(), f.labelIds.end(), [&](const QString &id) { return query.labelIds().contains(id); }))
        return false;
    const QString status = query.status().toLower();
    if (status.isEmpty()) return true;
    // This must come before the plain "all" test: for team support, "all" still hides some rows
    // and so cannot accept everything.
    if (query.source() == u"teamSupport") return supportStatusMatchesRow(query, row, status);
    if (status == u"all") return true;
    // A row without a status is treated as open, so it appears under "open" and under no other
    // specific status.
    const QString rowStatus = f.conversationStatus.isEmpty() ? QStringLiteral("open") : f.conversationStatus.toLower();
    return status == rowStatus;
}

// The start belongs to the range and the end does not. With slices 09:00-10:00 and 10:00-11:00, a
// row active at exactly 10:00 falls in the second alone, and a range of zero length holds nothing.
bool TeamInboxManifestEdits::rangeContains(const TeamInboxHeldRange &range, Instant time) {
    return !(time < range.start.instant) && time < range.end.instant;
}

// This is the time that files a row into a slice. It is a different time from the stamp below,
// which moves the slice watermarks.
TeamInboxHeldTime TeamInboxManifestEdits::activityOf(const InboxConversationLocal &row) {
    return TeamInboxHeldTime::utc(inboxConversationEffectiveLatestActivity(kavelinConversationTimes(row)));
}

std::optional<TeamInboxHeldTime> TeamInboxManifestEdits::stampOf(const InboxConversationLocal &row) {
    const InboxConversationLocalFields &f = row.fields();
    // The first time present wins, not the latest: an update time is taken even if a later message
    // time exists. A row with none of the three has no stamp and leaves existing watermarks alone.
    const auto time = f.updateTime ? f.updateTime : f.latestMessageUpdatedAt ? f.latestMessageUpdatedAt : f.lastTime;
    if (!time) return std::nullopt;
    return TeamInboxHeldTime::utc(*time);
}

namespace manifest_edits_detail {

// The slices a row belongs in, read from the held slices: with a window, those of its ranges
// (cut once by the caller) that hold the row's activity; without, the held slices that do,
// shortest first, else the slice its activity is filed under.
QList<TeamInboxWindowSliceManifest> targetsIn(const QList<TeamInboxWindowSliceManifest> &slices, const TeamInboxQueryState &query,
                                              const QString &baseKey, const InboxConversationLocal &row,
                                              const QList<TeamInboxHeldRange> *windowRanges) {
    const TeamInboxHeldTime activityHeld = TeamInboxManifestEdits::activityOf(row);
    const Instant activity = activityHeld.instant;
    QList<TeamInboxWindowSliceManifest> targets;
    // With a window there is no fallback: a row active outside it gets no target, and the upserts
    // then drop it from the slices it was in.
    if (windowRanges) {
        for (TeamInboxWindowSliceManifest &slice : TeamInboxManifestSlices::descriptorsForRanges(slices, baseKey, *windowRanges))
            if (TeamInboxManifestEdits::rangeContains(rangeOf(slice), activity)) targets.append(std::move(slice));
        return targets;
    }
    for (const TeamInboxWindowSliceManifest &slice : slices)
        if (TeamInboxManifestEdits::rangeContains(rangeOf(slice), activity)) targets.append(slice);
    // The sort is stable, so slices of equal length keep the order they have in the manifest.
    std::stable_sort(targets.begin(), targets.end(), [](const auto &a, const auto &b) { return lengthOf(a) < lengthOf(b); });
    // Without a window a row must have a home, so a slice is derived from its activity time. The
    // result in this branch is therefore not empty.
    if (targets.isEmpty())
        targets.append(TeamInboxManifestSlices::sliceFromRangeIn(
            slices, baseKey, TeamInboxManifestSlices::sliceForTimestamp(query, activityHeld)));
    return targets;
}

// A window that is absent or starts and ends at the same instant counts as no window, which sends
// the row to the held slices instead of to an empty range.
bool hasSpan(const std::optional<TeamInboxHeldRange> &window) { return window && window->start.instant != window->end.instant; }

} // namespace manifest_edits_detail

QList<TeamInboxWindowSliceManifest> TeamInboxManifestEdits::targetSlicesForConversation(
    const TeamInboxWindowManifest &manifest, const TeamInboxQueryState &query, const InboxConversationLocal &row,
    const std::optional<TeamInboxHeldRange> &window) {
    namespace d = manifest_edits_detail;
    QList<TeamInboxHeldRange> ranges;
    if (d::hasSpan(window)) ranges = TeamInboxManifestSlices::descriptorRanges(query.datePreset(), *window);
    // The ranges are passed by address and stay alive in this frame for the call. A null pointer
    // means "no window", which differs from a window that was cut into no ranges.
    return d::targetsIn(manifest.slices(), query, query.baseKey(), row, d::hasSpan(window) ? &ranges : nullptr);
}

// Moves one row to where it now belongs, whether or not it was listed before. It walks the slices
// once, adds the missing targets and rebuilds; unlike the batch form, it does not raise the
// manifest's own delta watermark.
TeamInboxWindowManifest TeamInboxManifestEdits::upsertConversationInManifest(const TeamInboxWindowManifest &manifest,
                                                                            const TeamInboxQueryState &query,
                                                                            const InboxConversationLocal &row,
                                                                            const std::optional<TeamInboxHeldRange> &window) {
    const QString &id = row.fields().id;
    const TeamInboxHeldTime activity = activityOf(row);
    const std::optional<TeamInboxHeldTime> stamp = stampOf(row);
    QList<TeamInboxWindowSliceManifest> pending;
    QHash<QString, qsizetype> targetIndex;
    // A row that fails the membership test leaves the pending list empty. The loop below then
    // finds no target and only removes the id, so this same path also takes out rows that no
    // longer fit.
    if (matchesManifestMembership(query, row))
        for (TeamInboxWindowSliceManifest &target : targetSlicesForConversation(manifest, query, row, window))
            if (!targetIndex.contains(target.key)) {
                targetIndex.insert(target.key, pending.size());
                pending.append(std::move(target));
            }
    // If two held slices share a key, only the first takes the row; the second falls to the branch
    // that removes the id, so the row is not listed twice under that key.
    QSet<QString> used;
    QList<TeamInboxWindowSliceManifest> slices;
    slices.reserve(manifest.slices().size() + pending.size());
    for (const TeamInboxWindowSliceManifest &existing : manifest.slices()) {
        const auto found = targetIndex.constFind(existing.key);
        if (found != targetIndex.constEnd() && !used.contains(existing.key)) {
            used.insert(existing.key);
            const TeamInboxWindowSliceManifest &target = pending[*found];
            TeamInboxWindowSliceManifest next = existing;
            next.rangeStart = target.rangeStart;
            next.rangeEnd = target.rangeEnd;
            // The row goes first and the others keep their order, which also drops repeats of the
            // id: upserting a into [b, a, c, a] gives [a, b, c].
            next.conversationIds = QStringList{id};
            for (const QString &other : existing.conversationIds)
                if (other != id) next.conversationIds.append(other);
            // These three values only widen. A row older than the slice's newest time leaves that
            // time alone, so a late, stale row cannot pull the bounds inward.
            next.lastDeltaWatermark = maxDate(existing.lastDeltaWatermark, stamp);
            next.oldestLoadedAt = manifest_edits_detail::minDate(existing.oldestLoadedAt, activity);
            next.newestLoadedAt = maxDate(existing.newestLoadedAt, activity);
            slices.append(std::move(next));
        } else if (existing.conversationIds.contains(id)) {
            // Only the id goes. The slice stays even when it ends up empty, and its oldest and
            // newest times are not shrunk to the rows left in it.
            TeamInboxWindowSliceManifest next = existing;
            next.conversationIds.removeAll(id);
            slices.append(std::move(next));
        } else {
            slices.append(existing);
        }
    }
    // Targets that matched no held slice become new slices holding this row alone; the rebuild
    // puts them in order.
    for (const TeamInboxWindowSliceManifest &target : pending) {
        if (used.contains(target.key)) continue;
        TeamInboxWindowSliceManifest added = manifest_edits_detail::sliceHolding(target, id, activity, stamp);
        slices.append(std::move(added));
    }
    return rebuildManifestFromSlices(manifest, std::move(slices));
}

// The rows must come oldest first, because each one is put at the front of its slice: a then b
// gives [b, a, ...]. Returns the new manifest and true, or the given one and false when no row
// made a difference.
TeamInboxManifestEdits::BatchUpsert TeamInboxManifestEdits::upsertConversationsInManifest(
    const TeamInboxWindowManifest &manifest, const TeamInboxQueryState &query,
    const QList<InboxConversationLocal> &rowsOldestFirst, const std::optional<TeamInboxHeldRange> &window, Instant now,
    bool followsItsSlices) {
    // The slices are edited in place and the ids rebuilt once: a row touches its target slices
    // and the slices that held it (known from an index of id to slice keys), never the others.
    QList<TeamInboxWindowSliceManifest> slices = manifest.slices();
    // Only the batch's ids are ever looked up: the others are not indexed.
    QSet<QString> batchIds;
    batchIds.reserve(rowsOldestFirst.size());
    for (const InboxConversationLocal &row : rowsOldestFirst) batchIds.insert(row.fields().id);
    QHash<QString, QSet<QString>> holders;
    holders.reserve(batchIds.size());
    for (const TeamInboxWindowSliceManifest &slice : std::as_const(slices))
        for (const QString &id : slice.conversationIds)
            if (batchIds.contains(id)) holders[id].insert(slice.key);
    std::optional<TeamInboxHeldTime> watermark = manifest.deltaWatermark();
    // The first row rebuilds the manifest from its slices: a stored manifest whose ids, order or
    // loaded start do not follow from them counts as changed by it.
    bool derivedDiffers = false;
    // The caller sets followsItsSlices to vouch that ids, order and loaded start already agree
    // with the slices, which saves sorting a copy and flattening it.
    if (!followsItsSlices) {
        QList<TeamInboxWindowSliceManifest> sorted = slices;
        std::stable_sort(sorted.begin(), sorted.end(), teamInboxSliceIsNewer);
        // A manifest without slices keeps its ids on their own, so they are compared with
        // themselves and do not count as a difference. Likewise, a loaded start that the slices
        // cannot supply is not held against the stored one.
        const QStringList ids = sorted.isEmpty() ? manifest.conversationIds() : teamInboxFlattenedSliceIds(sorted);
        const std::optional<TeamInboxHeldTime> loaded = teamInboxSlicesLoadedFrom(sorted);
        derivedDiffers = !(sorted == slices) || ids != manifest.conversationIds() || (loaded && loaded != manifest.loadedFrom());
    }
    // Every row of the batch is cut against the same window: its ranges are cut once.
    const QString baseKey = query.baseKey();
    // The optional keeps "no window" apart from "a window with no ranges": the first searches the
    // held slices, the second gives no targets.
    std::optional<QList<TeamInboxHeldRange>> windowRanges;
    if (manifest_edits_detail::hasSpan(window))
        windowRanges = TeamInboxManifestSlices::descriptorRanges(query.datePreset(), *window);
    // The window's descriptors follow from the held slices' keys and bounds alone (a held slice
    // with a descriptor's bounds stands for it): they are cut again only when those change. They
    // keep no ids, so that editing a held slice never copies its list.
    QList<TeamInboxWindowSliceManifest> descriptors;
    QList<std::tuple<QString, TeamInboxHeldTime, TeamInboxHeldTime>> describedLayout;
    bool described = false;
    const auto windowTargets = [&](const InboxConversationLocal &row) {
        // Keys and bounds are compared position by position, so adding, re-bounding or reordering
        // a slice causes a new cut, while editing only ids or watermarks does not.
        const bool same = described && describedLayout.size() == slices.size()
                          && std::equal(slices.cbegin(), slices.cend(), describedLayout.cbegin(), [](const auto &slice, const auto &held) {
                                 return slice.key == std::get<0>(held) && slice.rangeStart == std::get<1>(held)
                                        && slice.rangeEnd == std::get<2>(held);
                             });
        if (!same) {
            descriptors = TeamInboxManifestSlices::descriptorsForRanges(slices, baseKey, *windowRanges);
            for (TeamInboxWindowSliceManifest &descriptor : descriptors) descriptor.conversationIds = QStringList();
            describedLayout.clear();
            describedLayout.reserve(slices.size());
            for (const TeamInboxWindowSliceManifest &slice : std::as_const(slices))
                describedLayout.append({slice.key, slice.rangeStart, slice.rangeEnd});
            described = true;
        }
        const Instant activity = activityOf(row).instant;
        QList<TeamInboxWindowSliceManifest> targets;
        for (const TeamInboxWindowSliceManifest &descriptor : std::as_const(descriptors))
            if (rangeContains(manifest_edits_detail::rangeOf(descriptor), activity)) targets.append(descriptor);
        return targets;
    };
    bool changed = false;
    bool first = true;
    for (const InboxConversationLocal &row : rowsOldestFirst) {
        const QString &id = row.fields().id;
        const TeamInboxHeldTime activity = activityOf(row);
        const std::optional<TeamInboxHeldTime> stamp = stampOf(row);
        // Only the first row carries the stored manifest's own difference. It also forces the sort
        // below, which later rows can then rely on.
        bool rowChanged = first && derivedDiffers;
        first = false;
        QList<TeamInboxWindowSliceManifest> pending;
        QHash<QString, qsizetype> targetIndex;
        if (matchesManifestMembership(query, row)) {
            // Without a window the held slices are searched again for each row, since an earlier
            // row may have added a slice that this one belongs in.
            for (TeamInboxWindowSliceManifest &target :
                 windowRanges ? windowTargets(row) : manifest_edits_detail::targetsIn(slices, query, baseKey, row, nullptr))
                if (!targetIndex.contains(target.key)) {
                    // A target copied from a held slice would share its ids and make the edit
                    // below copy the whole list: a target's own ids are never read.
                    target.conversationIds = QStringList();
                    targetIndex.insert(target.key, pending.size());
                    pending.append(std::move(target));
                }
        }
        // A copy is taken because the index entry for this id is replaced at the end of the pass,
        // while the loop still needs the slices that held it before.
        const QSet<QString> heldIn = holders.value(id);
        QSet<QString> used;
        QSet<QString> nowIn;
        for (TeamInboxWindowSliceManifest &slice : slices) {
            const auto found = targetIndex.constFind(slice.key);
            if (found != targetIndex.constEnd() && !used.contains(slice.key)) {
                used.insert(slice.key);
                nowIn.insert(slice.key);
                const TeamInboxWindowSliceManifest &target = pending[*found];
                // The new values are worked out before the slice is written, since comparing them
                // with the old ones is how a change is noticed.
                const std::optional<TeamInboxHeldTime> newestWatermark = maxDate(slice.lastDeltaWatermark, stamp);
                const std::optional<TeamInboxHeldTime> oldest = manifest_edits_detail::minDate(slice.oldestLoadedAt, activity);
                const std::optional<TeamInboxHeldTime> newest = maxDate(slice.newestLoadedAt, activity);
                if (!(slice.rangeStart == target.rangeStart) || !(slice.rangeEnd == target.rangeEnd) ||
                    slice.lastDeltaWatermark != newestWatermark || slice.oldestLoadedAt != oldest || slice.newestLoadedAt != newest)
                    rowChanged = true;
                slice.rangeStart = target.rangeStart;
                slice.rangeEnd = target.rangeEnd;
                slice.lastDeltaWatermark = newestWatermark;
                slice.oldestLoadedAt = oldest;
                slice.newestLoadedAt = newest;
                if (slice.conversationIds.isEmpty() || slice.conversationIds.first() != id) {
                    // The list is searched only when the index says the id is in it; otherwise the
                    // id is new here and goes straight to the front.
                    const qsizetype at = heldIn.contains(slice.key) ? slice.conversationIds.indexOf(id) : -1;
                    if (at > 0) slice.conversationIds.move(at, 0);
                    else slice.conversationIds.prepend(id);
                    rowChanged = true;
                }
                // At this point the id is first, so a last position above 0 means a repeat. From
                // [b, a, c, a] the move gives [a, b, c, a]; taking off the front, removing the
                // rest and putting it back gives [a, b, c].
                if (heldIn.contains(slice.key) && slice.conversationIds.lastIndexOf(id) > 0) {
                    // Copies of the id further down the slice go.
                    const QString kept = slice.conversationIds.takeFirst();
                    slice.conversationIds.removeAll(id);
                    slice.conversationIds.prepend(kept);
                    rowChanged = true;
                }
            } else if (heldIn.contains(slice.key) && slice.conversationIds.removeAll(id) > 0) {
                rowChanged = true;
            }
        }
        // New slices are appended after the loop over the slices, because growing the list during
        // that loop would invalidate its iterators.
        for (const TeamInboxWindowSliceManifest &target : std::as_const(pending)) {
            if (used.contains(target.key)) continue;
            TeamInboxWindowSliceManifest added = manifest_edits_detail::sliceHolding(target, id, activity, stamp);
            nowIn.insert(added.key);
            slices.append(std::move(added));
            rowChanged = true;
        }
        // This order decides the flat ids and the layout the next row is compared with. A row that
        // only raises the watermark touches no slice and needs no sort.
        if (rowChanged) std::stable_sort(slices.begin(), slices.end(), teamInboxSliceIsNewer);
        // The same conversation may appear again later in the batch, so the index must say where
        // it is now, or the later pass would leave a stale copy behind.
        if (nowIn.isEmpty()) holders.remove(id);
        else holders.insert(id, nowIn);
        // The watermark rises with the row's freshness and does not fall: with 10:00 held, a row
        // of 09:50 leaves it and one of 10:05 moves it. This runs for rows that fail the
        // membership test too, since they have also been seen.
        std::optional<TeamInboxHeldTime> raised = TeamInboxHeldTime::utc(inboxConversationEntityFreshness(kavelinConversationTimes(row)));
        if (watermark && watermark->instant > raised->instant) raised = watermark;
        if (raised != watermark) rowChanged = true;
        if (rowChanged) {
            watermark = raised;
            changed = true;
        }
    }
    // Nothing is stamped with the current time here, so repeating a batch that is already applied
    // leaves the last update time alone.
    if (!changed) return BatchUpsert{manifest, false};
    TeamInboxWindowManifest::Changes c;
    c.conversationIds = slices.isEmpty() ? manifest.conversationIds() : teamInboxFlattenedSliceIds(slices);
    c.loadedFrom = teamInboxSlicesLoadedFrom(slices);
    c.deltaWatermark = watermark;
    c.lastUpdatedAt = TeamInboxHeldTime::utc(now);
    // The slices are moved out last, because the ids and the loaded start above are read from
    // them.
    c.slices = std::move(slices);
    return BatchUpsert{manifest.copyWith(c), true};
}

// Records over a whole range whether its slices are loaded and complete, creating slices for the
// parts not held yet. The conversation ids of held slices are not touched.
TeamInboxWindowManifest TeamInboxManifestEdits::markSliceState(const TeamInboxWindowManifest &manifest,
                                                              const TeamInboxQueryState &query, const TeamInboxHeldRange &range,
                                                              bool complete, const std::optional<TeamInboxHeldTime> &deltaWatermark,
                                                              bool loaded, const std::optional<TeamInboxHeldTime> &loadedAt,
                                                              Instant now) {
    const KavelinResolvedRange normalized = TeamInboxCacheManifestPicker::normalizeRange(range.instants());
    const TeamInboxHeldRange held = range.normalized();
    // A reversed range is put in order first. The instants come from one normalisation and the
    // zones from the other, so each bound is rebuilt from both.
    const TeamInboxHeldRange target{TeamInboxHeldTime{normalized.start, held.start.zone},
                                    TeamInboxHeldTime{normalized.end, held.end.zone}};
    QList<TeamInboxWindowSliceManifest> descriptors = TeamInboxManifestSlices::descriptorsForRange(manifest, query, target);
    QHash<QString, qsizetype> index;
    for (qsizetype i = 0; i < descriptors.size(); ++i) index.insert(descriptors[i].key, i);
    const TeamInboxHeldTime nowHeld = TeamInboxHeldTime::utc(now);
    QSet<QString> used;
    QList<TeamInboxWindowSliceManifest> slices;
    for (const TeamInboxWindowSliceManifest &existing : manifest.slices()) {
        const auto found = index.constFind(existing.key);
        // Slices outside the range, and a second slice with a key already handled, are kept as
        // they are.
        if (found == index.constEnd() || used.contains(existing.key)) {
            slices.append(existing);
            continue;
        }
        used.insert(existing.key);
        const TeamInboxWindowSliceManifest &d = descriptors[*found];
        TeamInboxWindowSliceManifest next = existing;
        next.rangeStart = d.rangeStart;
        next.rangeEnd = d.rangeEnd;
        next.loaded = loaded;
        next.complete = complete;
        // The load time given wins, then the slice's earlier one, then the current time. Marking a
        // slice as not loaded keeps the time it was last loaded.
        if (loaded) next.loadedAt = loadedAt ? loadedAt : existing.loadedAt ? existing.loadedAt : nowHeld;
        // The later watermark stays, so marking a range with an older or missing one does not set
        // the slice back.
        next.lastDeltaWatermark = maxDate(deltaWatermark, existing.lastDeltaWatermark);
        // The range's bounds only fill gaps: times already derived from rows are more exact and
        // are kept.
        if (!next.oldestLoadedAt) next.oldestLoadedAt = d.rangeStart;
        if (!next.newestLoadedAt) next.newestLoadedAt = d.rangeEnd;
        slices.append(std::move(next));
    }
    for (const TeamInboxWindowSliceManifest &d : descriptors) {
        if (used.contains(d.key)) continue;
        used.insert(d.key);
        TeamInboxWindowSliceManifest added = d;
        added.loaded = loaded;
        added.complete = complete;
        // A new slice has no earlier load of its own to fall back on, so the choice is between the
        // time given and now.
        if (loaded) added.loadedAt = loadedAt ? *loadedAt : nowHeld;
        if (deltaWatermark) added.lastDeltaWatermark = deltaWatermark;
        added.oldestLoadedAt = d.rangeStart;
        added.newestLoadedAt = d.rangeEnd;
        slices.append(std::move(added));
    }
    return rebuildManifestFromSlices(manifest, std::move(slices));
}

// Takes the id out of the slices and the flat list. The touch time is passed on only if the id was
// found in one of them, so removing an unknown conversation does not make the manifest look
// updated.
TeamInboxWindowManifest TeamInboxManifestEdits::removeConversationFromManifest(const TeamInboxWindowManifest &manifest,
                                                                              const QString &id,
                                                                              const std::optional<TeamInboxHeldTime> &touchTime) {
    bool touched = manifest.conversationIds().contains(id);
    QList<TeamInboxWindowSliceManifest> slices = manifest.slices();
    for (TeamInboxWindowSliceManifest &slice : slices)
        if (slice.conversationIds.removeAll(id) > 0) touched = true;
    // A manifest without slices has just its flat list, and the rebuild would otherwise take that
    // list over with the id still in it.
    QStringList fallback = manifest.conversationIds();
    fallback.removeAll(id);
    return rebuildManifestFromSlices(manifest, std::move(slices), fallback, touched ? touchTime : std::nullopt);
}

// Restores the rule that the flat ids and the loaded start follow from the slices, newest slice
// first. The fallback ids count only when there are no slices; without a fallback the manifest's
// own ids stay.
TeamInboxWindowManifest TeamInboxManifestEdits::rebuildManifestFromSlices(const TeamInboxWindowManifest &manifest,
                                                                         QList<TeamInboxWindowSliceManifest> slices,
                                                                         const std::optional<QStringList> &fallbackConversationIds,
                                                                         const std::optional<TeamInboxHeldTime> &touchTime) {
    // The sort must come before the flattening, since the order of the slices becomes the order of
    // the ids.
    std::stable_sort(slices.begin(), slices.end(), teamInboxSliceIsNewer);
    TeamInboxWindowManifest::Changes c;
    c.conversationIds = !slices.isEmpty() ? teamInboxFlattenedSliceIds(slices)
                                          : fallbackConversationIds.value_or(manifest.conversationIds());
    c.loadedFrom = teamInboxSlicesLoadedFrom(slices);
    c.lastUpdatedAt = touchTime;
    c.slices = std::move(slices);
    return manifest.copyWith(c);
}

// A missing time loses to a present one, and two missing ones give none. On equal instants the
// second argument is returned, with its zone.
std::optional<TeamInboxHeldTime> TeamInboxManifestEdits::maxDate(const std::optional<TeamInboxHeldTime> &a,
                                                                const std::optional<TeamInboxHeldTime> &b) {
    if (!a) return b;
    if (!b) return a;
    return a->instant > b->instant ? a : b;
}

// Prefers the ids of the slices for the range, but falls back to the whole list when there are no
// slices or those found hold no ids. The result can therefore include conversations from outside
// the range.
QStringList TeamInboxManifestEdits::restoreConversationIds(const TeamInboxWindowManifest &manifest,
                                                           const KavelinResolvedRange &range) {
    if (manifest.slices().isEmpty()) return manifest.conversationIds();
    const QStringList ids = teamInboxFlattenedSliceIds(manifest.slicesForRange(range));
    return ids.isEmpty() ? manifest.conversationIds() : ids;
}

KavelinResolvedRange TeamInboxCacheManifestPicker::normalizeRange(const KavelinResolvedRange &range) {
    return range.start > range.end ? KavelinResolvedRange{range.end, range.start} : range;
}

bool TeamInboxCacheManifestPicker::sameRange(const KavelinResolvedRange &a, const KavelinResolvedRange &b) {
    return a.start == b.start && a.end == b.end;
}

// Tells whether a manifest held for another range can serve this query. The filters, week offset
// and timezone must agree exactly; the date preset is left out of that test because it selects the
// rule used for the ranges.
bool TeamInboxCacheManifestPicker::isCompatible(const TeamInboxWindowManifest &manifest, const KavelinResolvedRange &range,
                                                const TeamInboxQueryState &query) {
    const TeamInboxQueryState &m = manifest.query();
    if (m.source() != query.source() || m.actorKey() != query.actorKey() || m.scope() != query.scope()
        || m.assignment() != query.assignment() || m.labelsHash() != query.labelsHash() || m.unreadOnly() != query.unreadOnly()
        || m.archiveMode() != query.archiveMode() || m.visibilityMode() != query.visibilityMode() || m.status() != query.status()
        || m.weekOffset() != query.weekOffset() || m.timezone() != query.timezone())
        return false;
    const KavelinResolvedRange r1 = normalizeRange(m.range());
    const KavelinResolvedRange r2 = normalizeRange(range);
    // An identical range is refused: this looks for a substitute, not for the manifest of the
    // range itself.
    if (sameRange(r1, r2)) return false;
    if (m.datePreset() == query.datePreset()) return manifest_edits_detail::sameLogicalWindow(query.datePreset(), r1, r2);
    // Under different presets the wanted range must lie inside the held one, bounds included: a
    // manifest for the 1st to the 8th serves the 3rd to the 4th, but not the 7th to the 9th.
    return !(r2.start < r1.start) && !(r2.end > r1.end);
}

// The count follows the restore fallback, so a manifest with no ids in the range is rated by its
// whole list rather than as 0.
int TeamInboxCacheManifestPicker::estimatedRowsForRange(const TeamInboxWindowManifest &manifest, const KavelinResolvedRange &range) {
    return int(TeamInboxManifestEdits::restoreConversationIds(manifest, range).size());
}

// Negative puts a first. More rows win, so 40 against 25 gives -1 whatever the update times; on
// equal counts the later update wins, and 0 means neither is preferred.
int TeamInboxCacheManifestPicker::compareCandidates(const TeamInboxWindowManifest &a, const TeamInboxWindowManifest &b,
                                                    const KavelinResolvedRange &range) {
    const int rowsA = estimatedRowsForRange(a, range);
    const int rowsB = estimatedRowsForRange(b, range);
    if (rowsA != rowsB) return rowsA > rowsB ? -1 : 1;
    if (a.lastUpdatedAt().instant != b.lastUpdatedAt().instant) return a.lastUpdatedAt().instant > b.lastUpdatedAt().instant ? -1 : 1;
    return 0;
}

} // namespace kavelin::message
