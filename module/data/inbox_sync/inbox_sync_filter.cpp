/*
 * Turns an inbox selection (source, channel, assignment, labels, status, dates) into a resolved
 * filter and the texts that identify it. buildInboxSyncFilter first brings the parts into one
 * canonical form, names the window through inboxSyncWindowKey, then has TeamInboxQueryState
 * resolve the date range, from which the signature and run id are made. The small helpers fold
 * different spellings of one choice into one text. Nothing is kept here between calls, but the key
 * reads the current zone from the shared KavelinTimezoneContract, so the same arguments give
 * another key once the zone changes.
 */
#include "inbox_sync/inbox_sync_filter.h"

#include "support_inbox/kavelin_timezone_contract.h"
#include "support_inbox/support_inbox_visibility_policy.h"

#include <algorithm>

namespace kavelin::message {

namespace {

// With `sorted` false the ids are joined in the order given: b, a gives "b+a" and a, b gives
// "a+b", two texts for one selection. The window key passes false, so its caller has to sort the
// labels beforehand.
QString syncFilterLabelsPart(const std::optional<QStringList> &labels, bool sorted) {
    if (!labels || labels->isEmpty()) return QStringLiteral("all");
    QStringList ids = *labels;
    if (sorted) ids.sort();
    return ids.join(QLatin1Char('+'));
}

// Absent labels stay absent instead of becoming an empty list, so the filter still shows which of
// the two was asked for.
std::optional<QStringList> syncFilterSortedLabels(const std::optional<QStringList> &labels) {
    if (!labels) return std::nullopt;
    QStringList ids = *labels;
    ids.sort();
    return ids;
}

QString syncFilterStatusOrOpen(const std::optional<QString> &status) {
    const QString s = status.value_or(QString()).trimmed().toLower();
    return s.isEmpty() ? QStringLiteral("open") : s;
}

} // namespace

// Each folded name maps to itself, so folding twice is harmless, and the key and the look-ups rely
// on that. Padded text matches no alias: " support" keeps its space and is not folded to
// "members".
QString inboxSyncNormalizeChannel(const QString &channel) {
    const QString c = channel.toLower();
    if (c.isEmpty()) return QStringLiteral("all");
    if (c == QLatin1String("webvisitor") || c == QLatin1String("visitors") || c == QLatin1String("visitor"))
        return QStringLiteral("webvisitor");
    if (c == QLatin1String("facebook_messenger") || c == QLatin1String("fb_messenger") || c == QLatin1String("page_messenger"))
        return QStringLiteral("messenger");
    if (c == QLatin1String("support") || c == QLatin1String("member")) return QStringLiteral("members");
    return c;
}

QString inboxSyncEffectiveChannel(InboxSource source, const QString &channel) {
    return source == InboxSource::personal ? QStringLiteral("members") : inboxSyncNormalizeChannel(channel);
}

QString inboxSyncKeyStatusFilter(InboxSource source, const QString &datePresetKey, const std::optional<QString> &status) {
    QString s = status.value_or(QString()).trimmed().toLower();
    if (s.isEmpty()) s = QStringLiteral("all");
    if (source == InboxSource::personal) return s;
    // Any preset but "all" counts as bounded, an empty one included. Under "last_2h" the statuses
    // "open" and "all" give the same key part; under "all" they stay apart.
    const bool bounded = datePresetKey.trimmed() != QLatin1String("all");
    return s == QLatin1String("open") && bounded ? QStringLiteral("all") : s;
}

QString inboxSyncEffectiveSupportStatusFilter(const QString &datePresetKey, const std::optional<QString> &status) {
    const QString s = syncFilterStatusOrOpen(status);
    // Only "open" is widened. Under "last_2h" a blank status becomes "open" and then "all", while
    // "closed" stays "closed".
    return s == QLatin1String("open") && datePresetKey != QLatin1String("all") ? QStringLiteral("all") : s;
}

QString inboxSyncViewerKey(const std::optional<QString> &userId) {
    const QString id = userId.value_or(QString()).trimmed();
    // The prefix keeps a user whose id happens to be "anonymous" apart from having no user at all.
    return id.isEmpty() ? QStringLiteral("anonymous") : QStringLiteral("uid:") + id;
}

QString inboxSyncWindowKey(const QString &viewerKey, const InboxSyncWindowArgs &args) {
    const bool support = args.source == InboxSource::teamSupport;
    // The effective preset names the visibility and the status part; the date part is the preset
    // asked for, except that a blacklist window is always the whole history.
    const QString effective = support ? supportInboxEffectiveDatePresetForStatus(args.datePreset, args.statusFilter)
                                      : args.datePreset.value_or(QStringLiteral("last_2h"));
    const bool blacklist = support && supportInboxStatusIsBlacklist(args.statusFilter);
    const std::optional<int> week = blacklist ? std::nullopt : args.weekOffset;
    // A missing preset is written as "default" and not as what it resolves to, so a personal
    // window without a preset and one that asks for "last_2h" have different keys.
    const QString date = blacklist ? effective : args.datePreset.value_or(QStringLiteral("default"));
    const QString visibility = support ? supportInboxVisibilityModeForDatePreset(effective) : QStringLiteral("active");
    const QString assignment = args.assignment.isEmpty() ? QStringLiteral("all") : args.assignment;
    // For viewer "uid:7", a personal window on channel "support" with nothing else set gives
    // "viewer:uid:7::", the source name,
    // "::members::all::label:all::status:all::visibility:active::date:default::tz:", the zone and
    // "::week:all".
    return QStringLiteral("viewer:") + viewerKey + QStringLiteral("::") + inboxSourceName(args.source) +
           QStringLiteral("::") + inboxSyncNormalizeChannel(args.channel) + QStringLiteral("::") + assignment +
           QStringLiteral("::label:") + syncFilterLabelsPart(args.labelIds, false) + QStringLiteral("::status:") +
           inboxSyncKeyStatusFilter(args.source, effective, args.statusFilter) + QStringLiteral("::visibility:") + visibility +
           QStringLiteral("::date:") + date + QStringLiteral("::tz:") + KavelinTimezoneContract::instance().currentName() +
           QStringLiteral("::week:") + (week ? QString::number(*week) : QStringLiteral("all"));
}

InboxSyncFilter buildInboxSyncFilter(const QString &viewerKey, InboxSyncFilterParts parts) {
    // Sorting has to come before the key is built, and inboxSyncSameSupportView later compares the
    // stored lists in order.
    parts.labelIds = syncFilterSortedLabels(parts.labelIds);
    // The dates are reset in the parts themselves, so the key, the query and the stored filter
    // agree that a blacklist window has no date limit and no week.
    if (parts.source == InboxSource::teamSupport && supportInboxStatusIsBlacklist(parts.statusFilter)) {
        parts.dateFilter = SupportInboxDateFilter::byKey(QStringLiteral("all"));
        parts.weekOffset.reset();
    }
    const QString channel = inboxSyncNormalizeChannel(parts.channel);
    InboxSyncWindowArgs args{parts.source, channel, parts.assignment, parts.dateFilter.key, parts.labelIds,
                             parts.statusFilter, parts.weekOffset};
    const QString key = inboxSyncWindowKey(viewerKey, args);
    // Only the query gets the widened status. The filter keeps the one asked for in
    // `statusFilter`, so a rebuild under another preset can derive it afresh; the query's own
    // status goes to `runtimeStatusFilter`.
    const std::optional<QString> queryStatus =
        parts.source == InboxSource::teamSupport
            ? std::optional<QString>(inboxSyncEffectiveSupportStatusFilter(parts.dateFilter.key, parts.statusFilter))
            : parts.statusFilter;
    TeamInboxQueryState query = TeamInboxQueryState::fromFilters(parts.actorKey, parts.anchor, false, parts.assignment,
                                                                 channel, parts.dateFilter, parts.labelIds, parts.source,
                                                                 queryStatus, parts.weekOffset);
    const QString zone = query.timezone();
    const QString week = parts.weekOffset ? QString::number(*parts.weekOffset) : QStringLiteral("none");
    const KavelinResolvedRange range = query.range();
    // Describes the date window alone. Labels, assignment, status and generation are left out, so
    // filters that differ only in those can share a signature.
    const QString signature =
        QStringList{QStringLiteral("source:") + inboxSourceName(parts.source), QStringLiteral("scope:") + channel,
                    QStringLiteral("visibility:") + query.visibilityMode(), QStringLiteral("preset:") + parts.dateFilter.key,
                    QStringLiteral("tz:") + zone, QStringLiteral("week:") + week,
                    QStringLiteral("start:") + range.start.toIsoUtc(), QStringLiteral("end:") + range.end.toIsoUtc()}
            .join(QLatin1Char('|'));
    // Starts from the full key and adds the generation, so a new generation of the same window
    // gets a new run id even when its range has not moved.
    const QString runId = QStringList{key,
                                      QStringLiteral("gen:") + QString::number(parts.generation),
                                      QStringLiteral("visibility:") + query.visibilityMode(),
                                      QStringLiteral("tz:") + zone,
                                      QStringLiteral("start:") + range.start.toIsoUtc(),
                                      QStringLiteral("end:") + range.end.toIsoUtc()}
                              .join(QLatin1Char('|'));
    // Filled by position: the order must follow the member order of InboxSyncFilter. Several
    // neighbours are QString, so a swap among them would still compile.
    InboxSyncFilter filter{parts.actorKey,
                           key,
                           parts.source,
                           channel,
                           parts.assignment,
                           parts.labelIds,
                           parts.statusFilter,
                           parts.weekOffset,
                           parts.dateFilter,
                           query.anchor(),
                           parts.generation,
                           query,
                           range,
                           query.visibilityMode(),
                           query.status(),
                           signature,
                           runId};
    return filter;
}

// Also filled by position, in the order of InboxSyncFilterParts. The viewer key is not among the
// parts, so a rebuild has to be given it again.
InboxSyncFilterParts inboxSyncFilterPartsOf(const InboxSyncFilter &filter) {
    return {filter.actorKey, filter.anchor,     filter.assignment, filter.channel,      filter.dateFilter,
            filter.generation, filter.labelIds, filter.source,     filter.statusFilter, filter.weekOffset};
}

// Date preset, anchor and generation are deliberately not compared. A blank status equals "open"
// and absent labels equal an empty list, but the same labels in another order would differ, which
// the sorting in buildInboxSyncFilter prevents.
bool inboxSyncSameSupportView(const InboxSyncFilter &a, const InboxSyncFilter &b) {
    return a.isSupport() && b.isSupport() && a.actorKey == b.actorKey &&
           inboxSyncNormalizeChannel(a.channel) == inboxSyncNormalizeChannel(b.channel) && a.assignment == b.assignment &&
           syncFilterStatusOrOpen(a.statusFilter) == syncFilterStatusOrOpen(b.statusFilter) && a.weekOffset == b.weekOffset &&
           a.labelIds.value_or(QStringList()) == b.labelIds.value_or(QStringList());
}

} // namespace kavelin::message
