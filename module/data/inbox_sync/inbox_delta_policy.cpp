/*
 * Decides which of two pieces of sync work goes first, and gathers one page's cache edits until
 * they are taken. The two functions compare a gap's length, its preset and its place against the
 * slice already shown. The class files each edit under its query's manifest key and keeps the last
 * state per conversation, until take() hands everything over and starts it empty again.
 */
#include "inbox_sync/inbox_delta_policy.h"

#include "runtime/clock/clock.h"

#include <QSet>

namespace kavelin::message {

bool inboxShouldPreferOlderFirstGapDrain(const QString &presetKey, const KavelinResolvedRange &gap) {
    // The length is checked before the preset: a gap of 3 h 59 min answers no even for "all",
    // while one of exactly 4 h goes on to the lookup.
    if (gap.end.microsSince(gap.start) < seconds(4 * 3600)) return false;
    static const QSet<QString> longPresets{
        QStringLiteral("last_16h"),   QStringLiteral("last_24h"),  QStringLiteral("last_48h"),
        QStringLiteral("last_72h"),   QStringLiteral("yesterday"), QStringLiteral("day_before_yesterday"),
        QStringLiteral("before_before_yesterday"), QStringLiteral("last_7d"), QStringLiteral("last_14d"),
        QStringLiteral("this_week"),  QStringLiteral("last_week"), QStringLiteral("this_month"),
        QStringLiteral("last_month"), QStringLiteral("last_30d"),  QStringLiteral("last_60d"),
        QStringLiteral("last_3mo"),   QStringLiteral("last_6mo"),  QStringLiteral("last_12mo"),
        QStringLiteral("all")};
    return longPresets.contains(presetKey);
}

bool inboxShouldDeferDeltaForOlderGap(const QString &presetKey, const std::optional<KavelinResolvedRange> &nextSegment,
                                      const KavelinResolvedRange &initialRange) {
    // Ranges end where the next begins: a segment ending at the slice's start lies wholly before it.
    return nextSegment && !(nextSegment->end > initialRange.start) &&
           inboxShouldPreferOlderFirstGapDrain(presetKey, *nextSegment);
}

InboxDeltaCacheWrites::Query &InboxDeltaCacheWrites::queryOf(const TeamInboxQueryState &query) {
    const QString key = query.manifestKey();
    const auto found = _index.constFind(key);
    if (found != _index.constEnd()) return _queries[*found];
    // The size before the append is the index the new query will have. The returned reference
    // lasts only until the next append to the list, so callers use it at once.
    _index.insert(key, _queries.size());
    _queries.append(Query{query, {}, {}});
    return _queries.last();
}

void InboxDeltaCacheWrites::upsert(const TeamInboxQueryState &query, const InboxConversationLocal &row) {
    Query &q = queryOf(query);
    const QString &id = row.fields().id;
    if (q.rows.contains(id)) q.order.removeOne(id); // the last touch decides the place
    q.order.append(id);
    q.rows.insert(id, row);
}

void InboxDeltaCacheWrites::remove(const TeamInboxQueryState &query, const QString &conversationId) {
    Query &q = queryOf(query);
    if (q.rows.contains(conversationId)) q.order.removeOne(conversationId);
    // As in upsert, a repeated conversation moves to the end: touching A, B and then A again
    // leaves the order B, A.
    q.order.append(conversationId);
    // The empty value is stored, not erased, so the removal itself is handed over by take(); a
    // later upsert of the same id replaces it.
    q.rows.insert(conversationId, std::nullopt);
}

QList<InboxDeltaCacheWrites::Query> InboxDeltaCacheWrites::take() {
    QList<Query> taken = std::move(_queries);
    _queries.clear();
    // The index goes together with the list, or a known key would point to a place that no longer
    // exists.
    _index.clear();
    return taken;
}

void InboxDeltaCacheWrites::windowChanged(const QString &windowKey) {
    if (!_changedWindows.contains(windowKey)) _changedWindows.append(windowKey);
}

QStringList InboxDeltaCacheWrites::takeChangedWindows() {
    QStringList taken = std::move(_changedWindows);
    _changedWindows.clear();
    return taken;
}

} // namespace kavelin::message
