/*
 * Reads one page of a support window and prepares it for the drain. pullPage fetches the rows,
 * sorts them in keyset order and takes the next cursor from the last one; only then may
 * bridgePersonalMembers add the agent's member conversations, so these cannot move the cursor.
 * What the last bridge read showed is kept per window key to spare reads that would add nothing.
 * filterPageForRequest compares a page with the local filter for the log and passes it on
 * unchanged.
 */
#include "inbox_sync/inbox_sync_engine.h"

// One page of a support window read from the backend, the member bridge included.

namespace kavelin::message::inbox_sync_engine {

// ---- page pull ----

QString pageStatusOf(const QString &status) {
    // Blank becomes open, other values are trimmed and lowered: " Closed " gives "closed".
    const QString s = status.trimmed().toLower();
    return s.isEmpty() ? QStringLiteral("open") : s;
}

// The member conversations of the personal window's first page within the segment, added to a
// support page. A read that the window's last one shows would keep no row (a segment older than
// its member conversations) is not sent.
Task<QList<InboxConversationLocal>> bridgePersonalMembers(Rt rt, SupportDrainRequest request, int pageSize,
                                                          QList<InboxConversationLocal> rows) {
    // At least 256 rows are asked for: a page size of 50 gives 256, one of 400 stays 400.
    const int limit = std::max(pageSize, 256);
    const KavelinResolvedRange segment = request.range;
    // The remembered read counts only for the same generation and when it keeps nothing for this
    // segment at this limit. The iterator is not used past the await, where the hash may change.
    const auto earlier = rt->memberBridgeReads.constFind(request.key);
    if (earlier != rt->memberBridgeReads.constEnd() && earlier->generation == request.generation &&
        personalMemberBridgeKeepsNothing(earlier->read, limit, segment.start, segment.end)) {
        rt->bump(QStringLiteral("member_bridge_read_skipped"));
        co_return rows;
    }
    // Taken before the request, so the remembered time is not later than the state the read saw.
    const Instant readAt = rt->clock.now();
    Task<PersonalPageResult> read = rt->personalRemote.pullPage(QStringLiteral("members"), limit);
    const PersonalPageResult personal = co_await std::move(read);
    if (rt->disposed) co_return rows;
    // A failed read leaves the earlier entry in place, while a successful empty one is remembered
    // too. On failure the support rows go back unchanged, so the bridge cannot fail the page.
    if (personal.ok)
        rt->memberBridgeReads.insert(request.key, {request.generation, personalMemberBridgeReadOf(personal, limit, readAt)});
    if (!personal.ok || personal.rows.isEmpty()) co_return rows;
    const QList<InboxConversationLocal> members = personalMemberRowsAsSupport(personal.rows, segment.start, segment.end);
    co_return bridgeMemberRowsIntoPage(rows, members);
}

Task<SupportPageResult> pullPage(Rt rt, SupportDrainRequest request, int pageSize, std::optional<Instant> cursorTs,
                                 std::optional<QString> cursorConvId) {
    // The normalized status drives sorting, cursor and bridge; the fetch itself gets the request's
    // status as it was given.
    const QString status = pageStatusOf(request.statusFilter);
    const TeamInboxRuntimeSettings settings = co_await settingsOf(rt);
    rt->bump(QStringLiteral("heavy_window_refresh_count"));
    const qint64 started = rt->clock.monotonicMicros();
    SupportInboxFetchRequest fetch;
    fetch.assignment = request.filter.assignment;
    fetch.channel = request.filter.channel;
    fetch.datePreset = request.filter.dateFilter.key;
    fetch.from = request.range.start;
    fetch.to = request.range.end;
    fetch.labelIds = request.filter.labelIds;
    fetch.limit = pageSize;
    fetch.status = request.statusFilter;
    fetch.visibilityMode = normalizeSupportInboxVisibilityMode(request.filter.visibilityMode);
    // No cursor time means the first page, which is also what the bridge test below looks at.
    fetch.cursorLastCreatedAt = cursorTs;
    fetch.cursorConvId = cursorConvId;
    const services::Result<SupportInboxRemote::Rows> read = co_await rt->remote.fetch(fetch);
    SupportPageResult page;
    // A failed read returns without rows or cursor. Times are in microseconds, so a read of
    // 2500000 is logged as 2500 ms.
    if (!read.isSuccess() || !read.data()) {
        page.failure = read.failure();
        if (page.failure && page.failure->code == QLatin1String("timeout"))
            debuglog::writeLine(QStringLiteral("[KavelinBoot] keyset page timeout deferred count=0 duration=%1 ms timeoutMs=%2")
                                    .arg((rt->clock.monotonicMicros() - started) / 1000)
                                    .arg(settings.supportKeysetTimeout() / 1000));
        co_return page;
    }
    QList<InboxConversationLocal> rows;
    rows.reserve(read.data()->size());
    for (const SupportInboxConversation &row : *read.data())
        rows.append(SupportInboxConversationLocalMapping::toInboxConversationLocal(row, QStringLiteral("teamSupport")));
    // The cursor comes from the last row, so the rows must be in keyset order first; otherwise the
    // next page could skip or repeat conversations.
    std::stable_sort(rows.begin(), rows.end(), [&status](const auto &a, const auto &b) {
        return supportKeysetRowBefore(a, b, status);
    });
    page.ok = true;
    // Only an empty page counts as the end. A page shorter than the limit still leads to another
    // read.
    page.exhausted = rows.isEmpty();
    if (!rows.isEmpty()) {
        page.nextCursorTs = supportCursorTimeOfRow(rows.last().fields(), status);
        const QString id = rows.last().fields().id;
        if (!id.isEmpty()) page.nextCursorConvId = id;
        // Without both time and id the next read could not move forward, so the segment ends here
        // and its rows are still delivered.
        if (!page.nextCursorTs || !page.nextCursorConvId) {
            debuglog::write(kSyncTag, QStringLiteral("cursor_stagnation_abort mode=missing_cursor_fields"),
                            {{QStringLiteral("scope"), request.filter.channel},
                             {QStringLiteral("status"), status},
                             {QStringLiteral("count"), QString::number(rows.size())}});
            page.exhausted = true;
        }
    }
    // The first page of a segment that shows members also gets the agent's member conversations
    // of the segment; the keyset cursor stays the support read's own.
    const QString mode = normalizeSupportInboxVisibilityMode(request.filter.visibilityMode);
    if (personalMemberBridgeApplies(cursorTs.has_value(), supportInboxStatusIsBlacklist(request.statusFilter), status,
                                    request.filter.channel, mode)) {
        // Member rows do not alter exhausted or the cursor: an empty support page can return
        // members and still end the segment.
        Task<QList<InboxConversationLocal>> bridged = bridgePersonalMembers(rt, request, pageSize, std::move(rows));
        rows = co_await std::move(bridged);
    }
    page.rows = std::move(rows);
    co_return page;
}

// The server is authoritative for its own filters: a page is applied whole, and the rows the
// local filter would drop are logged by id and time only.
QList<InboxConversationLocal> filterPageForRequest(const SupportDrainRequest &request, const QList<InboxConversationLocal> &rows) {
    const QList<InboxConversationLocal> kept = inboxSyncApplyFilters(rows, request.filter, request.targetRange);
    if (!rows.isEmpty() && kept.size() < rows.size()) {
        // The comparison feeds the log alone. The entry named filtered holds the number of
        // distinct ids kept, not dropped, and the list of dropped rows stops at 8.
        QSet<QString> keptIds;
        for (const InboxConversationLocal &row : kept) keptIds.insert(row.fields().id);
        QStringList dropped;
        for (const InboxConversationLocal &row : rows) {
            if (keptIds.contains(row.fields().id)) continue;
            dropped.append(row.fields().id + QLatin1Char(':') +
                           (row.fields().lastTime ? row.fields().lastTime->toIsoUtc() : QStringLiteral("null")));
            if (dropped.size() == 8) break;
        }
        debuglog::write(kSyncTag, QStringLiteral("support_filter_server_authoritative"),
                        {{QStringLiteral("key"), request.key},
                         {QStringLiteral("rows"), QString::number(rows.size())},
                         {QStringLiteral("filtered"), QString::number(keptIds.size())},
                         {QStringLiteral("dropped"), dropped.join(QStringLiteral(" | "))}});
    }
    return rows;
}

} // namespace kavelin::message::inbox_sync_engine
