/*
 * Decides which conversations belong in a filtered inbox window and folds incoming pages and
 * single changed rows into that window. A page goes through inboxSyncMergePage, which picks one
 * final row for each incoming id. A single row goes through inboxSyncCarryHeldFields when a held
 * copy exists, and is then placed by binary search. Both paths rely on the order of
 * compareInboxConversationStableDesc, so a window wrongly reported as sorted ends up with
 * misplaced rows. The remaining functions choose paging cursors, split long time ranges and decide
 * when a sliding date range must be resolved again. Apart from inboxSyncMergePatchedRowInPlace,
 * the merges leave the caller's list unchanged and return a new one.
 */
#include "inbox_sync/inbox_sync_rows.h"

#include "support_inbox/kavelin_timezone_contract.h"
#include "support_inbox/support_inbox_visibility_policy.h"
#include "team_inbox_cache/team_inbox_cache_identity_rules.h"
#include "inbox_filters/kavelin_conversation_order.h"
#include "inbox_filters/support_status_filters.h"
#include "runtime/clock/clock.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <initializer_list>
#include <vector>

namespace kavelin::message {

namespace {

// A row without a last message time yields a default-constructed Instant, so callers can compare
// activity without testing for absence first.
Instant syncRowsActivity(const InboxConversationLocal &row) {
    return row.fields().lastTime.value_or(Instant());
}

// Missing text, whitespace and the word "null" in any case all become the empty string, so " NULL
// " counts as no value in the scores and comparisons built on this.
QString syncRowsSenderValue(const std::optional<QString> &value) {
    const QString text = value.value_or(QString()).trimmed();
    return text.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0 ? QString() : text;
}

// The score runs from 0 to 6: two points for a profile code and one for each of the other four
// fields. A row with a code and a display name scores 3. inboxSyncMergePage uses it so that a
// poorer sender does not push out a fuller one.
int syncRowsSenderScore(const InboxConversationLocalFields &row) {
    int score = syncRowsSenderValue(row.senderProfileCode).isEmpty() ? 0 : 2;
    for (const auto *value : {&row.senderDisplayNumber, &row.senderDisplayName, &row.senderPhoneNumberId, &row.senderWabaId})
        if (!syncRowsSenderValue(*value).isEmpty()) ++score;
    return score;
}

// Profile codes match regardless of case, while the other four fields are case-sensitive. Two
// values that both count as absent are equal, even if one is missing and the other says "null".
bool syncRowsSameSender(const InboxConversationLocalFields &a, const InboxConversationLocalFields &b) {
    return syncRowsSenderValue(a.senderProfileCode).toUpper() == syncRowsSenderValue(b.senderProfileCode).toUpper() &&
           syncRowsSenderValue(a.senderDisplayNumber) == syncRowsSenderValue(b.senderDisplayNumber) &&
           syncRowsSenderValue(a.senderDisplayName) == syncRowsSenderValue(b.senderDisplayName) &&
           syncRowsSenderValue(a.senderPhoneNumberId) == syncRowsSenderValue(b.senderPhoneNumberId) &&
           syncRowsSenderValue(a.senderWabaId) == syncRowsSenderValue(b.senderWabaId);
}

// The identity rule is asked in both directions, because an improvement either way means that the
// two rows do not show the same identity. The display name is compared as it stands, without
// trimming.
bool syncRowsSameIdentity(const InboxConversationLocal &a, const InboxConversationLocal &b) {
    const InboxConversationLocalFields &x = a.fields();
    const InboxConversationLocalFields &y = b.fields();
    return x.displayName == y.displayName && x.phone.value_or(QString()).trimmed() == y.phone.value_or(QString()).trimmed() &&
           x.country.value_or(QString()).trimmed() == y.country.value_or(QString()).trimmed() &&
           x.countryIso.value_or(QString()).trimmed() == y.countryIso.value_or(QString()).trimmed() &&
           !TeamInboxCacheIdentityRules::hasImprovedIdentity(a, b) && !TeamInboxCacheIdentityRules::hasImprovedIdentity(b, a);
}

// Only the three exact spellings restrict anything. Another value, including an empty one, lets
// the row pass.
bool syncRowsPassesAssignment(const InboxConversationLocalFields &row, const QString &assignment) {
    if (assignment == QLatin1String("assigned_to_me")) return row.isAssignedToMe;
    if (assignment == QLatin1String("assigned")) return !row.isUnassigned;
    if (assignment == QLatin1String("unassigned")) return row.isUnassigned;
    return true;
}

// One shared label is enough. A missing or empty label list is no filter at all, but a row without
// labels fails once the list has entries.
bool syncRowsPassesLabels(const InboxConversationLocalFields &row, const std::optional<QStringList> &labels) {
    if (!labels || labels->isEmpty()) return true;
    return std::any_of(row.labelIds.cbegin(), row.labelIds.cend(), [&](const QString &id) { return labels->contains(id); });
}

} // namespace

// Both names go through the same normaliser, so the comparisons below work on like forms.
bool inboxSyncChannelMatchesFilter(const QString &filterChannel, const QString &rowChannel) {
    const QString filter = inboxSyncNormalizeChannel(filterChannel);
    const QString row = inboxSyncNormalizeChannel(rowChannel);
    // "all" is every support channel, Messenger included: the server's "all" pages carry
    // Messenger rows and the drain keeps them, so a patch or re-anchor must not drop them.
    if (filter == QLatin1String("all"))
        return row == QLatin1String("webvisitor") || row == QLatin1String("whatsapp") || row == QLatin1String("messenger") ||
               row == QLatin1String("members");
    // A specific channel must match exactly. A row of an unlisted channel can therefore appear
    // under its own filter but not under "all".
    return filter == row;
}

// A blank status means no status filter, so the row passes without the visibility mode being
// consulted.
bool inboxSyncStatusFilterMatchesConversation(const InboxConversationLocal &row, const QString &statusFilter,
                                              const QString &visibilityMode) {
    const QString status = statusFilter.trimmed().toLower();
    if (status.isEmpty()) return true;
    return supportConversationMatchesStatusFilter(row, status, visibilityMode);
}

// A row must pass channel, assignment, labels, status and time, in that order. The optional
// override replaces the filter's own range, but not the week window, which is tested separately.
bool inboxSyncPassesFilter(const InboxConversationLocal &row, const InboxSyncFilter &filter,
                           const std::optional<KavelinResolvedRange> &rangeOverride) {
    const InboxConversationLocalFields &f = row.fields();
    if (!inboxSyncChannelMatchesFilter(inboxSyncEffectiveChannel(filter.source, filter.channel), f.channel)) return false;
    if (!syncRowsPassesAssignment(f, filter.assignment)) return false;
    if (!syncRowsPassesLabels(f, filter.labelIds)) return false;
    const QString status = filter.runtimeStatusFilter.toLower();
    if (!status.isEmpty()) {
        if (filter.isSupport()) {
            if (!inboxSyncStatusFilterMatchesConversation(row, status, filter.visibilityMode)) return false;
        } else {
            // Outside support, a row without a status is treated as open, so it matches the
            // filters "open" and "all" but not "closed".
            const QString own = f.conversationStatus.isEmpty() ? QStringLiteral("open") : f.conversationStatus.toLower();
            if (status != QLatin1String("all") && status != own) return false;
        }
    }
    // Blacklisted support rows are listed whatever their age. This return has to come before the
    // time tests, or old entries would drop out of the list.
    if (filter.isSupport() && supportInboxStatusIsBlacklist(filter.runtimeStatusFilter)) return true;
    const Instant activity = syncRowsActivity(row);
    if (filter.weekOffset) {
        // The week covers 168 hours from its resolved start. A row exactly at the start belongs to
        // it, and one exactly 168 hours later does not.
        const KavelinResolvedRange week =
            KavelinTimezoneContract::instance().resolveWeekOffsetRange(filter.anchor, *filter.weekOffset);
        if (activity < week.start || !(activity < week.start.plusMicros(seconds(7 * 24 * 3600)))) return false;
    }
    // This test applies even when a week offset is set, so such a row must lie in both windows.
    // The range is half-open: for 10:00 to 11:00, activity at 10:00 passes and activity at 11:00
    // fails.
    const KavelinResolvedRange range = rangeOverride.value_or(filter.range);
    return !(activity < range.start) && activity < range.end;
}

// Filters a whole list against one exact range and keeps the input order. Channels are not tested
// here. The status comes from the date key and the chosen status filter, not from
// runtimeStatusFilter as in inboxSyncPassesFilter.
QList<InboxConversationLocal> inboxSyncApplyFilters(const QList<InboxConversationLocal> &rows, const InboxSyncFilter &filter,
                                                    const KavelinResolvedRange &exactRange) {
    QList<InboxConversationLocal> kept;
    const QString status = filter.isSupport()
                               ? inboxSyncEffectiveSupportStatusFilter(filter.dateFilter.key, filter.statusFilter)
                               : filter.statusFilter.value_or(QString()).toLower();
    const QString mode = supportInboxVisibilityModeForDateFilter(filter.dateFilter);
    const bool blacklist = filter.isSupport() && supportInboxStatusIsBlacklist(status);
    const KavelinDateRange range{exactRange.start, exactRange.end};
    // The week is resolved once before the loop, so all rows are measured against the same bounds.
    std::optional<KavelinResolvedRange> week;
    if (filter.weekOffset) week = KavelinTimezoneContract::instance().resolveWeekOffsetRange(filter.anchor, *filter.weekOffset);
    for (const InboxConversationLocal &row : rows) {
        const InboxConversationLocalFields &f = row.fields();
        if (!syncRowsPassesAssignment(f, filter.assignment) || !syncRowsPassesLabels(f, filter.labelIds)) continue;
        if (!status.isEmpty() && filter.isSupport() && !inboxSyncStatusFilterMatchesConversation(row, status, mode)) continue;
        if (!status.isEmpty() && !filter.isSupport() && status != QLatin1String("all")) {
            const QString own = f.conversationStatus.isEmpty() ? QStringLiteral("open") : f.conversationStatus.toLower();
            if (own != status) continue;
        }
        // Blacklisted rows skip both the week test and the date test below, but they have already
        // had to pass assignment, labels and status.
        if (blacklist) {
            kept.append(row);
            continue;
        }
        if (week) {
            const Instant activity = syncRowsActivity(row);
            if (activity < week->start || !(activity < week->end)) continue;
        }
        // This applies on top of the week test, so a week offset narrows the exact range and does
        // not replace it.
        if (!conversationMatchesKavelinDateRange(row, range)) continue;
        kept.append(row);
    }
    return kept;
}

// If the filter would reject every row, the page is returned whole. A caller therefore cannot take
// the result as proof that each row passes. With three rows, one passing gives a list of one,
// while none passing gives all three.
QList<InboxConversationLocal> inboxSyncAcceptedRows(const QList<InboxConversationLocal> &rows,
                                                    const std::optional<InboxSyncFilter> &filter) {
    // Without a filter, or outside support, there is nothing to test and the rows go back
    // unchanged.
    if (rows.isEmpty() || !filter || !filter->isSupport()) return rows;
    QList<InboxConversationLocal> accepted;
    for (const InboxConversationLocal &row : rows)
        if (inboxSyncPassesFilter(row, *filter)) accepted.append(row);
    return accepted.isEmpty() ? rows : accepted;
}

// Compares position by position, so the same rows in another order count as a different snapshot.
// Assignment and labels are not among the fields compared directly here.
bool inboxSyncSameSnapshot(const QList<InboxConversationLocal> &a, const QList<InboxConversationLocal> &b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        // Equal identities settle the pair at once, which spares the field comparison for rows
        // that were carried over untouched.
        if (a[i].identity() == b[i].identity()) continue;
        const InboxConversationLocalFields &x = a[i].fields();
        const InboxConversationLocalFields &y = b[i].fields();
        if (x.id != y.id || syncRowsActivity(a[i]) != syncRowsActivity(b[i]) || x.unreadCount != y.unreadCount ||
            x.lastText != y.lastText || x.lastType.value_or(QString()) != y.lastType.value_or(QString()) ||
            x.lastDurationMs != y.lastDurationMs || x.lastMessageFromCustomer != y.lastMessageFromCustomer ||
            x.conversationStatus.toLower() != y.conversationStatus.toLower() || x.isBlacklisted != y.isBlacklisted ||
            x.blacklistedReason.value_or(QString()) != y.blacklistedReason.value_or(QString()) ||
            x.blacklistedAt != y.blacklistedAt || !syncRowsSameIdentity(a[i], b[i]) || !syncRowsSameSender(x, y))
            return false;
    }
    return true;
}

// Works in three steps: find where incoming ids are held, settle one final row for each changed or
// new id, then join those rows with the window. Window rows whose ids are not in the page are
// kept. An empty page on a sorted window returns the window as it is.
QList<InboxConversationLocal> inboxSyncMergePage(const QList<InboxConversationLocal> &base,
                                                 const QList<InboxConversationLocal> &incoming) {
    // A negative result puts the first row ahead. Equal rows are not before one another, which the
    // stable sorts and the merge need in order to keep ties in place.
    const auto before = [](const InboxConversationLocal &a, const InboxConversationLocal &b) {
        return compareInboxConversationStableDesc(a, b) < 0;
    };
    // Where each incoming id sits in the window (its last copy), found in one pass over the
    // window: a page is small beside the window, so only its ids are hashed.
    QHash<QString, qsizetype> held;
    held.reserve(incoming.size());
    for (const InboxConversationLocal &row : incoming) held.insert(row.fields().id, -1);
    for (qsizetype i = 0; i < base.size(); ++i) {
        const auto it = held.find(base[i].fields().id);
        if (it != held.end()) *it = i;
    }
    // The row each touched id ends with, in the order the ids were first met.
    QHash<QString, qsizetype> touched;
    QList<InboxConversationLocal> finals;
    QList<qsizetype> sources; // the window index a final row replaces, -1 for a new row
    touched.reserve(incoming.size());
    for (const InboxConversationLocal &row : incoming) {
        const QString &id = row.fields().id;
        const auto seen = touched.constFind(id);
        const qsizetype at = held.value(id, -1);
        // The id is neither in the window nor met earlier in this page, so there is nothing to
        // compare it with and the row is taken as it is.
        if (seen == touched.constEnd() && at < 0) {
            touched.insert(id, finals.size());
            finals.append(row);
            sources.append(-1);
            continue;
        }
        // When an id repeats within the page, the new copy competes with the row chosen earlier
        // from the page, not with the older one in the window.
        const InboxConversationLocal &existing = seen != touched.constEnd() ? finals[*seen] : base[at];
        const int heldScore = syncRowsSenderScore(existing.fields());
        const int incomingScore = syncRowsSenderScore(row.fields());
        // The held row stays only if the incoming one is not fresher, shows the same last message,
        // has no higher sender score, does not contradict a known sender and brings no better
        // identity. For example, a held row with only a profile code scores 2, so an equally fresh
        // one that adds a display name scores 3 and replaces it.
        const bool keepHeld = compareInboxConversationFreshness(row, existing) >= 0 &&
                              !inboxConversationLastMessageSnapshotChanged(existing, row) && heldScore >= incomingScore &&
                              (heldScore == 0 || incomingScore == 0 || syncRowsSameSender(existing.fields(), row.fields())) &&
                              !TeamInboxCacheIdentityRules::hasImprovedIdentity(row, existing);
        // A later copy overwrites the chosen row in its slot, so the matching entry in sources
        // still names the right window position.
        if (seen != touched.constEnd()) {
            if (!keepHeld) finals[*seen] = row;
        } else if (!keepHeld) {
            // An id is recorded only when its row changes. If the held row was kept, a further
            // copy of that id in the page is compared with the window again.
            touched.insert(id, finals.size());
            finals.append(row);
            sources.append(at);
        }
    }
    // The linear merge further down is correct only for a sorted window, so the order is checked
    // rather than assumed.
    const bool baseSorted = std::is_sorted(base.cbegin(), base.cend(), before);
    if (!baseSorted) {
        // Changed rows take their old slots and new ones go to the end before the whole list is
        // sorted. Rows that tie therefore keep their window order, with new rows last.
        QList<InboxConversationLocal> merged = base;
        for (qsizetype i = 0; i < finals.size(); ++i) {
            if (sources[i] >= 0) merged[sources[i]] = finals[i];
            else merged.append(finals[i]);
        }
        std::stable_sort(merged.begin(), merged.end(), before);
        return merged;
    }
    // A window in visible order: the rows kept in place stay sorted, so only the changed and new
    // rows are sorted and merged in.
    if (finals.isEmpty()) return base;
    // Marks the window slots whose rows have a newer version in finals. Without it, both the old
    // and the new version would appear in the result.
    std::vector<bool> replaced(std::size_t(base.size()), false);
    for (const qsizetype source : std::as_const(sources))
        if (source >= 0) replaced[std::size_t(source)] = true;
    std::stable_sort(finals.begin(), finals.end(), before);
    QList<InboxConversationLocal> merged;
    merged.reserve(base.size() + finals.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < base.size(); ++i) {
        // The old copy is skipped here, and its replacement comes in from finals wherever it now
        // sorts. With a window A, B, C and a new C that goes ahead of B, the result is A, C, B.
        if (replaced[std::size_t(i)]) continue;
        while (next < finals.size() && before(finals[next], base[i])) merged.append(finals[next++]);
        // The loop above takes only rows strictly ahead of this one, so on a tie the window row
        // comes first.
        merged.append(base[i]);
    }
    while (next < finals.size()) merged.append(finals[next++]);
    return merged;
}

// Picks the time a row is paged by. Blacklist and closed lists start from the time the row entered
// that state, and others from the last message. The later choices are fallbacks for rows that lack
// the first one, and the result is empty if none is set. supportKeysetRowBefore sorts by this
// value, so a changed fallback also changes the paging order.
std::optional<Instant> supportCursorTimeOfRow(const InboxConversationLocalFields &row, const QString &status) {
    if (supportInboxStatusIsBlacklist(status)) {
        if (row.blacklistedAt) return row.blacklistedAt;
        if (row.updateTime) return row.updateTime;
        return row.lastTime;
    }
    if (status == QLatin1String("closed")) {
        if (row.storageArchivedAt) return row.storageArchivedAt;
        if (row.updateTime) return row.updateTime;
        return row.lastTime;
    }
    if (row.lastTime) return row.lastTime;
    if (row.latestMessageUpdatedAt) return row.latestMessageUpdatedAt;
    if (row.updateTime) return row.updateTime;
    return row.firstTime;
}

// Newest first, with rows lacking a time at the end. Equal times, or two missing ones, are ordered
// by ascending id so that the order is definite. Rows b at 10:00, a at 10:00 and c without a time
// sort as a, b, c.
bool supportKeysetRowBefore(const InboxConversationLocal &a, const InboxConversationLocal &b, const QString &status) {
    const std::optional<Instant> ta = supportCursorTimeOfRow(a.fields(), status);
    const std::optional<Instant> tb = supportCursorTimeOfRow(b.fields(), status);
    if (ta == tb) return a.fields().id < b.fields().id;
    if (!ta) return false;
    if (!tb) return true;
    return *ta > *tb;
}

// Joins time and id into one comparable text. A missing half is written as "none", so a cursor
// with neither gives "none|none". The microseconds keep cursors that lie close together apart.
QString supportDrainCursorKey(const std::optional<Instant> &time, const std::optional<QString> &id) {
    return (time ? time->toIsoUtcMicros() : QStringLiteral("none")) + QLatin1Char('|') + id.value_or(QStringLiteral("none"));
}

// Lengths are in microseconds, and the first threshold reached decides. A full day is cut into six
// parts of 4 hours, and six hours into four parts of 90 minutes. The last two tests are strict:
// exactly 30 minutes gets 5-minute steps, and 15 minutes or less is not split.
std::optional<qint64> supportSegmentSplitStep(qint64 length) {
    const qint64 minute = seconds(60);
    const qint64 hour = minute * 60;
    if (length >= hour * 24 * 7) return hour * 12;
    if (length >= hour * 24) return hour * 4;
    if (length >= hour * 12) return hour * 2;
    if (length >= hour * 6) return minute * 90;
    if (length >= hour * 2) return minute * 45;
    if (length >= hour) return minute * 20;
    if (length > minute * 30) return minute * 10;
    if (length > minute * 15) return minute * 5;
    return std::nullopt;
}

// Returns adjoining parts from newest to oldest that together cover the whole range. An empty list
// means that the range is too short to split, including a range of zero or negative length.
QList<KavelinResolvedRange> supportSegmentSubranges(const KavelinResolvedRange &range) {
    const qint64 length = range.end.microsSince(range.start);
    const std::optional<qint64> step = supportSegmentSplitStep(length);
    QList<KavelinResolvedRange> parts;
    if (!step || *step >= length) return parts;
    Instant end = range.end;
    while (end > range.start) {
        // The oldest part is cut off at the start of the range. Five hours in 45-minute steps
        // gives six full parts and a last one of 30 minutes.
        const Instant start = std::max(end.plusMicros(-*step), range.start);
        parts.append({start, end});
        end = start;
    }
    return parts;
}


// ---- local patches ----

namespace mutation_rules {

// Looks for each part anywhere in the text and is case-sensitive, so the caller lowers the text
// first.
bool reasonContainsAny(const QString &text, std::initializer_list<const char *> parts) {
    return std::any_of(parts.begin(), parts.end(), [&](const char *part) { return text.contains(QLatin1String(part)); });
}

QString trimmedOrEmpty(const std::optional<QString> &text) { return text.value_or(QString()).trimmed(); }

// Two missing times are equal, while a missing time differs from any present one.
bool sameTime(const std::optional<Instant> &a, const std::optional<Instant> &b) { return a == b; }

} // namespace mutation_rules

using namespace mutation_rules;

// The flags can overlap, since each is a substring test on the same reason.
// "outbound_send_optimistic" sets outboundOptimistic and, through the word "outbound",
// forceMoveToTop, but not lastMessageChange.
InboxPatchReasonClass inboxPatchReasonClassOf(const QString &reason) {
    const QString r = reason.toLower();
    InboxPatchReasonClass c;
    c.outboundOptimistic = reasonContainsAny(r, {"outbound_send_optimistic", "outbound_seed_optimistic"});
    c.lastMessageChange = reasonContainsAny(r, {"last_message", "msg_insert", "msg_update", "message_insert", "message_update"});
    c.forceMoveToTop = c.lastMessageChange || reasonContainsAny(r, {"outbound", "conv_insert", "light_refresh"});
    return c;
}

// These presets are the ones treated as moving with the clock, so their resolved range can fall
// behind a new message. The key is trimmed, but its case must match.
bool inboxSyncIsSlidingPreset(const QString &presetKey) {
    static const QStringList sliding = {
        QStringLiteral("last_60m"), QStringLiteral("last_2h"),   QStringLiteral("last_4h"),   QStringLiteral("last_6h"),
        QStringLiteral("last_12h"), QStringLiteral("last_16h"),  QStringLiteral("last_24h"),  QStringLiteral("last_48h"),
        QStringLiteral("last_72h"), QStringLiteral("today"),     QStringLiteral("this_week"), QStringLiteral("this_month"),
        QStringLiteral("last_7d"),  QStringLiteral("last_14d"),  QStringLiteral("last_30d"),  QStringLiteral("last_60d"),
        QStringLiteral("last_3mo"), QStringLiteral("last_6mo"),  QStringLiteral("last_12mo"), QStringLiteral("all")};
    return sliding.contains(presetKey.trimmed());
}

// Gives a patch at time t a range that can include it. The range stays as it is when t lies before
// its end, when a week is chosen or when the preset does not slide.
KavelinResolvedRange inboxMutationRangeForPatch(const KavelinResolvedRange &range, const InboxSyncFilter &filter, Instant t) {
    if (t < range.end || filter.weekOffset) return range;
    if (!inboxSyncIsSlidingPreset(filter.dateFilter.key)) return range;
    const KavelinResolvedRange again = filter.dateFilter.resolve(t);
    if (again.start <= t && t < again.end) return again;
    // The end of a range is exclusive, so a preset resolved to end exactly at t would still leave
    // t out. Setting the end 1000 microseconds after t lets the row in.
    return {again.start, t.plusMicros(1000)};
}

// A forced call, a missing filter or a changed preset always asks for a new window. Otherwise only
// a sliding preset does, and only when t is known and lies after the current end. A t equal to the
// end is not enough.
bool inboxShouldReanchorSupportWindow(const QString &presetKey, const std::optional<InboxSyncFilter> &filter, bool forced,
                                      const std::optional<Instant> &t) {
    if (forced || !filter) return true;
    if (filter->dateFilter.key != presetKey) return true;
    return inboxSyncIsSlidingPreset(presetKey) && t && *t > filter->range.end;
}

// Covers channel, assignment, labels and status but not activity time, so a pass here says nothing
// about the date range. Assignment is trimmed and lowered before it is compared.
bool inboxPassesMutationStaticChecks(const InboxConversationLocal &row, const InboxSyncFilter &filter) {
    const InboxConversationLocalFields &f = row.fields();
    if (!inboxSyncChannelMatchesFilter(inboxSyncEffectiveChannel(filter.source, filter.channel), inboxSyncNormalizeChannel(f.channel)))
        return false;
    const QString assignment = filter.assignment.trimmed().toLower();
    if (assignment == QLatin1String("assigned_to_me") && !f.isAssignedToMe) return false;
    if (assignment == QLatin1String("assigned") && f.isUnassigned) return false;
    if (assignment == QLatin1String("unassigned") && !f.isUnassigned) return false;
    // The row is rejected only if it carries none of the wanted labels, so a single match is
    // enough.
    if (filter.labelIds && !filter.labelIds->isEmpty() &&
        std::none_of(filter.labelIds->cbegin(), filter.labelIds->cend(), [&](const QString &id) { return f.labelIds.contains(id); }))
        return false;
    const QString status = filter.runtimeStatusFilter.trimmed();
    if (status.isEmpty()) return true;
    if (filter.isSupport()) return inboxSyncStatusFilterMatchesConversation(row, status, filter.visibilityMode);
    // A status made only of spaces counts as missing here, and so as open.
    const QString own = f.conversationStatus.trimmed().isEmpty() ? QStringLiteral("open") : f.conversationStatus;
    return status.toLower() == QLatin1String("all") || status.toLower() == own.toLower();
}

namespace merge_rules {

// Uses the same idea of "no value" as syncRowsSenderValue: missing, whitespace or the word "null"
// in any case.
bool blank(const std::optional<QString> &text) {
    if (!text) return true;
    const QString t = text->trimmed();
    return t.isEmpty() || t.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0;
}

// Fills a gap in the incoming value and never overwrites a real one. If both are blank, the
// incoming value stays as it came.
void keepHeld(std::optional<QString> &incoming, const std::optional<QString> &held) {
    if (blank(incoming) && !blank(held)) incoming = held;
}

// A missing time loses to a present one, and the result is empty only if both are missing.
std::optional<Instant> later(const std::optional<Instant> &a, const std::optional<Instant> &b) {
    if (!a) return b;
    if (!b) return a;
    return std::max(*a, *b);
}

// Order does not matter: "1", "2" matches "2", "1". Two empty lists match. A duplicate in the
// first list makes the answer false, even when it is compared with itself.
bool sameIds(const QStringList &a, const QStringList &b) {
    if (a.size() != b.size()) return false;
    const QSet<QString> set(a.cbegin(), a.cend());
    if (qsizetype(set.size()) != a.size()) return false;
    return std::all_of(b.cbegin(), b.cend(), [&set](const QString &id) { return set.contains(id); });
}

} // namespace merge_rules

// Builds the row that takes the place of the held one. An incoming patch may be partial, so blank
// sender, storage and label details are filled from the held row, and neither activity nor update
// time moves backwards.
InboxConversationLocal inboxSyncCarryHeldFields(const InboxConversationLocal &held, const InboxConversationLocal &incoming) {
    namespace m = merge_rules;
    // The names, phone and country: the better visible identity of the two.
    const InboxConversationLocal identity = TeamInboxCacheIdentityRules::preserveVisibleIdentity(held, incoming);
    InboxConversationLocalFields next = identity.fields();
    const InboxConversationLocalFields &h = held.fields();
    const int freshness = compareInboxConversationFreshness(held, incoming); // before any time changes
    next.isMemberResolved = next.isMemberResolved || h.isMemberResolved;
    const Instant heldActivity = syncRowsActivity(held);
    const Instant incomingActivity = syncRowsActivity(incoming);
    // The merged row always has a last message time, even if neither copy had one, because a
    // missing time was turned into a default Instant above.
    next.lastTime = std::max(heldActivity, incomingActivity);
    // A copy without an update time is represented by its own activity. With a held update at
    // 10:05 and an incoming row that has only a last message at 10:07, the result is 10:07.
    next.updateTime = std::max(incoming.fields().updateTime.value_or(incomingActivity), h.updateTime.value_or(heldActivity));
    // The name, badge and colour describe the assignee, so they carry over only while the member
    // is the same. Otherwise the previous member's details would appear beside the new one.
    if (next.assignedToMemberId == h.assignedToMemberId) {
        m::keepHeld(next.assistantName, h.assistantName);
        m::keepHeld(next.assignedBadgeText, h.assignedBadgeText);
        m::keepHeld(next.assignedColorHex, h.assignedColorHex);
    }
    // This must follow the step above: two missing member ids are equal, so an old badge and
    // colour could just have been carried over onto an unassigned row.
    if (!next.assignedToMemberId) {
        next.assignedBadgeText.reset();
        next.assignedColorHex.reset();
        next.isAssignedToMe = false;
        next.isUnassigned = true;
    }
    if (!next.storageBucket) next.storageBucket = h.storageBucket;
    if (!next.storageArchivedAt) next.storageArchivedAt = h.storageArchivedAt;
    next.latestMessageUpdatedAt = m::later(next.latestMessageUpdatedAt, h.latestMessageUpdatedAt);
    next.hasArchivedMessages = next.hasArchivedMessages || h.hasArchivedMessages;
    // If the label ids are unchanged but their text came blank or as "[]", the held text still
    // describes them and is kept.
    const QString labelsText = next.labels.trimmed();
    if (!next.labelIds.isEmpty() && m::sameIds(h.labelIds, next.labelIds) &&
        (labelsText.isEmpty() || labelsText == QLatin1String("[]")) && !h.labels.trimmed().isEmpty())
        next.labels = h.labels;
    // A label's name and colour are reused only for the same ids, so that a changed label does not
    // show the old name.
    if (m::sameIds(h.labelIds, next.labelIds) || (h.labelIds.isEmpty() && next.labelIds.isEmpty())) {
        m::keepHeld(next.labelName, h.labelName);
        m::keepHeld(next.labelColor, h.labelColor);
    }
    // Each sender field is filled on its own, so a patch with only a phone number id keeps the
    // held display name.
    m::keepHeld(next.senderProfileCode, h.senderProfileCode);
    m::keepHeld(next.senderDisplayNumber, h.senderDisplayNumber);
    m::keepHeld(next.senderDisplayName, h.senderDisplayName);
    m::keepHeld(next.senderPhoneNumberId, h.senderPhoneNumberId);
    m::keepHeld(next.senderWabaId, h.senderWabaId);
    if (freshness < 0) {
        // The held copy is the fresher one: its last message and its block state stand.
        next.lastText = h.lastText;
        next.lastType = h.lastType;
        next.lastDurationMs = h.lastDurationMs;
        next.unreadCount = h.unreadCount;
        next.lastMessageFromCustomer = h.lastMessageFromCustomer;
        // Blacklist and block flags are only ever switched on here. A fresher held row can restore
        // a flag that the incoming one lacks, but it does not clear one that the incoming row has
        // set. Times and reasons already on the row are kept.
        if (h.isBlacklisted && !next.isBlacklisted) {
            next.isBlacklisted = true;
            if (!next.blacklistedAt) next.blacklistedAt = h.blacklistedAt;
            if (!next.blacklistedReason) next.blacklistedReason = h.blacklistedReason;
        }
        if (h.isBlocked && !next.isBlocked) {
            next.isBlocked = true;
            if (!next.blockedAt) next.blockedAt = h.blockedAt;
            if (!next.blockedReason) next.blockedReason = h.blockedReason;
        }
    }
    // The delivery receipt is set through the row's identity and not through its fields, so the
    // newly built row must be given it again.
    InboxConversationLocal merged(std::move(next));
    if (const auto receipt = identity.inboxDeliveryReceipt())
        InboxDeliveryReceiptProjection::setInboxDeliveryReceipt(merged.identity(), receipt);
    return merged;
}

// Looks up the first row with the same id and passes its index on, or -1 for a new row. The order
// is left as unknown, so the merge checks it.
QList<InboxConversationLocal> inboxSyncMergePatchedRow(const QList<InboxConversationLocal> &rows,
                                                       const InboxConversationLocal &row) {
    const QString &id = row.fields().id;
    const auto held = std::find_if(rows.cbegin(), rows.cend(), [&](const InboxConversationLocal &r) { return r.fields().id == id; });
    return inboxSyncMergePatchedRowAt(rows, row, held == rows.cend() ? -1 : held - rows.cbegin(), std::nullopt).rows;
}

namespace {
bool rowBefore(const InboxConversationLocal &a, const InboxConversationLocal &b) {
    return compareInboxConversationStableDesc(a, b) < 0;
}
} // namespace

// heldAt must be the index of the row's held copy, or negative for a new row. Passing true for
// knownInOrder skips the order check, so it must really hold: the binary searches below give a
// wrong place in an unsorted list.
InboxSyncPatchedWindow inboxSyncMergePatchedRowAt(const QList<InboxConversationLocal> &rows, const InboxConversationLocal &row,
                                                  qsizetype heldAt, std::optional<bool> knownInOrder) {
    InboxSyncPatchedWindow result;
    QList<InboxConversationLocal> &merged = result.rows;
    merged = rows;
    qsizetype at = merged.size(); // where the merged row sits before the order is restored
    if (heldAt >= 0) {
        at = heldAt;
        merged[at] = inboxSyncCarryHeldFields(rows[at], row);
    } else if (!row.fields().lastTime && row.fields().updateTime) {
        // A new row without a message time is placed by its update time.
        InboxConversationLocalFields fields = row.fields();
        fields.lastTime = fields.updateTime;
        InboxConversationLocal placed(std::move(fields));
        // The row was rebuilt from its fields, so its receipt has to be attached to the new
        // identity.
        if (const auto receipt = row.inboxDeliveryReceipt())
            InboxDeliveryReceiptProjection::setInboxDeliveryReceipt(placed.identity(), receipt);
        merged.append(placed);
    } else {
        merged.append(row);
    }
    // A window is kept in order, so only the merged row moves: when the others are in order,
    // it goes where the stable sort would put it (after the rows ahead of it and after equal
    // rows that stood before it), without sorting the whole window again. A window known to be
    // in order has the others in order too.
    bool othersInOrder = knownInOrder.value_or(false);
    // Both false and an unknown order lead to this scan, so a window that turns out to be sorted
    // still avoids the full sort.
    if (!othersInOrder) {
        othersInOrder = true;
        // Keeps the times of the last row examined, so they are worked out once for each row.
        // Skipping the merged row means that its two neighbours are compared with each other.
        std::optional<KavelinConversationTimes> previous;
        for (qsizetype i = 0; i < merged.size() && othersInOrder; ++i) {
            if (i == at) continue;
            KavelinConversationTimes times = kavelinConversationTimes(merged[i]);
            if (previous && compareInboxConversationStableDesc(times, *previous) < 0) othersInOrder = false;
            previous = std::move(times);
        }
    }
    if (!othersInOrder) {
        std::stable_sort(merged.begin(), merged.end(), rowBefore);
        result.resorted = true;
        // The sort may have moved the row anywhere, so its position has to be found again by id.
        for (qsizetype i = 0; i < merged.size(); ++i)
            if (merged[i].fields().id == row.fields().id) {
                result.at = i;
                break;
            }
        return result;
    }
    // With the row taken out, the rest is fully sorted, as the binary searches need. The value of
    // at still tells how many rows stood before it.
    const InboxConversationLocal moved = merged.takeAt(at);
    // Rows ahead of it form a prefix, rows after it a suffix; equal ones keep their places.
    const auto first = std::partition_point(merged.cbegin(), merged.cend(),
                                            [&](const InboxConversationLocal &other) { return rowBefore(other, moved); });
    const auto last = std::partition_point(first, merged.cend(),
                                           [&](const InboxConversationLocal &other) { return !rowBefore(moved, other); });
    // Starts at the first equal row and moves past those that stood earlier. With ties at 2, 3 and
    // 4, a row from index 3 stays at 3, one from 0 goes to 2 and one from 9 goes to 5.
    qsizetype place = first - merged.cbegin();
    const qsizetype tiesEnd = last - merged.cbegin();
    while (place < tiesEnd && place < at) ++place; // equal rows that stood before it stay before
    merged.insert(place, moved);
    result.at = place;
    return result;
}

// Gives the same placement as inboxSyncMergePatchedRowAt without copying the list, and returns the
// row's final index. There is no order check and no fallback sort, so the caller must make sure
// that all rows other than the one at heldAt are already in order.
qsizetype inboxSyncMergePatchedRowInPlace(QList<InboxConversationLocal> &rows, const InboxConversationLocal &row, qsizetype heldAt) {
    qsizetype at = heldAt;
    if (heldAt >= 0) {
        rows[at] = inboxSyncCarryHeldFields(rows[at], row);
    } else {
        rows.append(row);
        at = rows.size() - 1;
        if (!row.fields().lastTime && row.fields().updateTime) {
            // A new row without a message time is placed by its update time.
            InboxConversationLocalFields fields = row.fields();
            fields.lastTime = fields.updateTime;
            InboxConversationLocal placed(std::move(fields));
            if (const auto receipt = row.inboxDeliveryReceipt())
                InboxDeliveryReceiptProjection::setInboxDeliveryReceipt(placed.identity(), receipt);
            rows[at] = std::move(placed);
        }
    }
    const InboxConversationLocal moved = rows[at];
    // The others, in order, seen without the moved row: index j stands for row j, or j + 1 from `at` on.
    const qsizetype others = rows.size() - 1;
    const auto other = [&](qsizetype j) -> const InboxConversationLocal & { return rows[j < at ? j : j + 1]; };
    // Binary search for the first index from low onwards where the test holds, or the number of
    // other rows if there is none. The test must be false up to some point and true from there on.
    const auto firstWhere = [&](qsizetype low, const auto &holds) {
        qsizetype high = others;
        while (low < high) {
            const qsizetype middle = low + (high - low) / 2;
            if (holds(other(middle))) high = middle;
            else low = middle + 1;
        }
        return low;
    };
    // Rows ahead of it form a prefix, rows after it a suffix; equal ones keep their places.
    const qsizetype first = firstWhere(0, [&](const InboxConversationLocal &o) { return !rowBefore(o, moved); });
    const qsizetype tiesEnd = firstWhere(first, [&](const InboxConversationLocal &o) { return rowBefore(moved, o); });
    const qsizetype place = std::max(first, std::min(at, tiesEnd)); // equal rows that stood before it stay before
    // Rotating shifts only the rows between the old and new positions by one. Moving from 4 to 1
    // pushes rows 1 to 3 down a place, and nothing moves when the two positions are equal.
    const auto begin = rows.begin();
    if (place < at) std::rotate(begin + place, begin + at, begin + at + 1);
    else if (place > at) std::rotate(begin + at, begin + at + 1, begin + place + 1);
    return place;
}

// Tells whether a patch would change anything that is compared here. It looks at more than
// inboxSyncSameSnapshot does, adding assignment, labels, blocking and storage.
bool inboxSameConversationPatchSnapshot(const InboxConversationLocal &a, const InboxConversationLocal &b) {
    const InboxConversationLocalFields &x = a.fields();
    const InboxConversationLocalFields &y = b.fields();
    const SupportVisibleIdentitySnapshot sx = TeamInboxCacheIdentityRules::snapshotOf(x);
    const SupportVisibleIdentitySnapshot sy = TeamInboxCacheIdentityRules::snapshotOf(y);
    // An improvement in either direction counts as a change, even if the plain field comparisons
    // below would find none.
    if (hasImprovedVisibleIdentity(sx, sy) || hasImprovedVisibleIdentity(sy, sx)) return false;
    if (x.displayName.trimmed() != y.displayName.trimmed() || trimmedOrEmpty(x.phone) != trimmedOrEmpty(y.phone) ||
        trimmedOrEmpty(x.country) != trimmedOrEmpty(y.country) || trimmedOrEmpty(x.countryIso) != trimmedOrEmpty(y.countryIso) ||
        trimmedOrEmpty(x.senderDisplayNumber) != trimmedOrEmpty(y.senderDisplayNumber) ||
        trimmedOrEmpty(x.senderDisplayName) != trimmedOrEmpty(y.senderDisplayName) ||
        trimmedOrEmpty(x.senderPhoneNumberId) != trimmedOrEmpty(y.senderPhoneNumberId) ||
        trimmedOrEmpty(x.senderWabaId) != trimmedOrEmpty(y.senderWabaId) ||
        trimmedOrEmpty(x.senderProfileCode).toUpper() != trimmedOrEmpty(y.senderProfileCode).toUpper())
        return false;
    // These values must match exactly, including the case of the status. Label ids are compared as
    // lists, so the same labels in another order count as a change.
    if (x.id != y.id || x.channel != y.channel || x.lastText != y.lastText ||
        x.lastType.value_or(QString()) != y.lastType.value_or(QString()) || x.lastDurationMs != y.lastDurationMs ||
        x.unreadCount != y.unreadCount || x.lastMessageFromCustomer != y.lastMessageFromCustomer ||
        x.conversationStatus != y.conversationStatus || x.assignedToMemberId != y.assignedToMemberId ||
        x.assignedBadgeText != y.assignedBadgeText || x.assignedColorHex != y.assignedColorHex ||
        x.isAssignedToMe != y.isAssignedToMe || x.isUnassigned != y.isUnassigned || x.labelName != y.labelName ||
        x.labelColor != y.labelColor || x.labelIds != y.labelIds || x.isBlocked != y.isBlocked ||
        x.blockedReason != y.blockedReason || x.isBlacklisted != y.isBlacklisted ||
        x.blacklistedReason != y.blacklistedReason || x.storageBucket != y.storageBucket)
        return false;
    return sameTime(x.blacklistedAt, y.blacklistedAt) && sameTime(x.storageArchivedAt, y.storageArchivedAt) &&
           sameTime(x.lastTime, y.lastTime) && sameTime(x.updateTime, y.updateTime) &&
           sameTime(x.latestMessageUpdatedAt, y.latestMessageUpdatedAt);
}

// A row that passes the filter is merged in, and one that no longer passes is removed. Removal
// uses heldAt directly, so with passes false it must be a valid index.
InboxSyncNextWindow inboxSyncWindowAfterPatch(const QList<InboxConversationLocal> &rows, const InboxConversationLocal &row,
                                              qsizetype heldAt, bool ordered, bool passes, bool moveToTop) {
    InboxSyncNextWindow next;
    if (passes) {
        InboxSyncPatchedWindow merged = inboxSyncMergePatchedRowAt(rows, row, heldAt, ordered);
        next.rows = std::move(merged.rows);
        next.at = merged.at;
        // The merge returns a sorted window whether it placed the one row or sorted them all, so
        // the order is known even if it was not before.
        next.inOrder = true;
    } else {
        next.rows = rows;
        next.rows.removeAt(heldAt);
        // Taking a row out cannot disturb the order of the others, so what was known about the
        // order still holds.
        next.inOrder = ordered;
    }
    // A row already at the top is left alone. It keeps the known order and is not reported as
    // moved up.
    if (passes && moveToTop && next.at > 0) {
        next.rows.move(next.at, 0);
        next.at = 0;
        // The row may now stand above others that sort ahead of it. Clearing the flag marks the
        // order as unknown, so it must not be passed on as sorted.
        next.inOrder.reset();
        next.movedUp = true;
    }
    return next;
}

} // namespace kavelin::message
