/*
 * Reads a time range of conversations page by page behind a moving cursor, stores the accepted
 * rows in the cache and merges them into the shown window. The loop is in drainSegment; when a
 * page fails or the cursor stops moving, the unread rest can be split and each part goes through
 * drainSegment again, a recursion bounded by the request's split depth. The batch size is held in
 * a controller in rt->transports, so nested drains of the same key and generation share it. A
 * newer generation can take over while a page is read or stored, so the loop checks again after
 * both. Results carry success and complete separately: a drain can succeed and still not have
 * covered its range.
 */
#include "inbox_sync/inbox_sync_engine.h"

// The keyset drain of one segment of a support window.

namespace kavelin::message::inbox_sync_engine {

// ---- keyset drain ----

std::shared_ptr<SupportTransportController> transportFor(const Rt &rt, const QString &key, qint64 generation,
                                                         const QString &runId) {
    // The held controller is reused only when generation and run id both match. Otherwise a fresh
    // one takes its place in the map, while a drain still holding the old pointer keeps a valid
    // object of its own.
    std::shared_ptr<SupportTransportController> held = rt->transports.value(key);
    if (held && held->generation == generation && held->runId == runId) return held;
    auto fresh = std::make_shared<SupportTransportController>();
    fresh->generation = generation;
    fresh->runId = runId;
    rt->transports.insert(key, fresh);
    return fresh;
}

// Without a generation the key's controller is removed whatever its generation. With one, a
// mismatch leaves it in place, so a late finisher of an older run cannot drop the controller of a
// newer one.
void clearTransport(const Rt &rt, const QString &key, std::optional<qint64> generation) {
    std::shared_ptr<SupportTransportController> held = rt->transports.value(key);
    if (!held || (generation && held->generation != *generation)) return;
    rt->transports.remove(key);
}

// The parameter order differs from the field order of the result: reason comes before complete
// here, after it in the struct.
SupportDrainResult drainResult(bool success, QString reason, bool complete, int pages, std::optional<Instant> ts,
                               std::optional<QString> id) {
    return {success, complete, std::move(reason), pages, ts, std::move(id)};
}

// Declared early because the calls form a cycle: drainSegment reaches drainBySubranges through its
// recovery paths, and that calls drainSegment again.
Task<SupportDrainResult> drainSegment(Rt rt, SupportDrainRequest request);

// Drains the parts one after another and stops at the first that fails or stays incomplete. It
// does not check the split depth itself; its callers do that first. They pass a depth already
// raised by one and each part adds another, so a split from depth 0 runs its parts at depth 2.
Task<SupportDrainResult> drainBySubranges(Rt rt, SupportDrainRequest request) {
    const QList<KavelinResolvedRange> parts = supportSegmentSubranges(request.range);
    if (parts.size() < 2) co_return drainResult(false, QStringLiteral("split_not_possible"), false, 0, {}, {});
    int pages = 0;
    std::optional<Instant> ts;
    std::optional<QString> id;
    for (const KavelinResolvedRange &part : parts) {
        // Asked again before each part, since the previous part may have filled the window up to
        // the total and made the remaining reads needless.
        const std::optional<int> total = trustedTotal(rt, request.key);
        if (total && rt->visibleCount(request.key) >= *total)
            co_return drainResult(true, QStringLiteral("loaded_reached_total"), true, pages, ts, id);
        SupportDrainResult sub = co_await drainSegment(rt, request.withRange(part, request.splitDepth + 1));
        pages += sub.pages;
        // A part that ended without a cursor leaves the last known one standing.
        if (sub.lastCursorTs) ts = sub.lastCursorTs;
        if (sub.lastCursorConvId) id = sub.lastCursorConvId;
        // The part's success is passed on while complete is forced to false, so a part that merely
        // stopped short does not turn into a failure.
        if (!sub.success || !sub.complete)
            co_return drainResult(sub.success, QStringLiteral("subrange_incomplete:") + sub.stopReason, false, pages, ts, id);
    }
    co_return drainResult(true, QStringLiteral("subranges_complete"), true, pages, ts, id);
}

// The unread part of a range: from its start to the cursor when the cursor lies inside it.
KavelinResolvedRange unreadPartOf(const KavelinResolvedRange &range, const std::optional<Instant> &cursorTs) {
    // The comparison is strict on both sides. For a range of 10:00 to 18:00, a cursor at 14:00
    // gives 10:00 to 14:00, while no cursor, or one at exactly 10:00 or 18:00, gives the whole
    // range.
    const Instant cut = cursorTs && *cursorTs > range.start && *cursorTs < range.end ? *cursorTs : range.end;
    return {range.start, cut};
}

// Called when the cursor no longer moves. It retries the unread rest in parts and reports
// recoveredReason if they all complete; in every other case the caller gets abortReason, with
// complete false and the cursor filled in from the arguments where the parts gave none.
Task<SupportDrainResult> recoverOrAbort(Rt rt, SupportDrainRequest request, int pages, std::optional<Instant> cursorTs,
                                        std::optional<QString> cursorConvId, QString abortReason, QString mode,
                                        QString recoveredReason) {
    debuglog::write(kSyncTag, QStringLiteral("cursor_stagnation_abort"),
                    {{QStringLiteral("mode"), mode},
                     {QStringLiteral("key"), request.key},
                     {QStringLiteral("range"), syncRangeText(request.range)},
                     {QStringLiteral("cursor"), supportDrainCursorKey(cursorTs, cursorConvId)}});
    SupportDrainResult r;
    const KavelinResolvedRange unread = unreadPartOf(request.range, cursorTs);
    if (request.splitDepth >= kSplitDepthGuard) {
        r = drainResult(false, mode + QStringLiteral("_split_depth_guard"), false, 0, cursorTs, {});
    } else if (!(unread.start < unread.end)) {
        // Reached only when the request's own range is empty or inverted, as unreadPartOf never
        // cuts at or before the start.
        r = drainResult(false, mode + QStringLiteral("_split_empty_range"), false, 0, cursorTs, {});
    } else {
        r = co_await drainBySubranges(rt, request.withRange(unread, request.splitDepth + 1));
        if (r.success && r.complete)
            debuglog::write(kSyncTag, QStringLiteral("cursor_stagnation_recover"),
                            {{QStringLiteral("mode"), mode},
                             {QStringLiteral("key"), request.key},
                             {QStringLiteral("query"), syncRangeText(unread)},
                             {QStringLiteral("target"), syncRangeText(request.targetRange)}});
    }
    // The larger count is kept, not the sum: 7 pages before the split and 4 in the parts report 7.
    r.pages = std::max(pages, r.pages);
    if (r.success && r.complete) {
        r.stopReason = recoveredReason;
        co_return r;
    }
    r.stopReason = abortReason;
    r.complete = false;
    if (!r.lastCursorTs) r.lastCursorTs = cursorTs;
    if (!r.lastCursorConvId) r.lastCursorConvId = cursorConvId;
    co_return r;
}

Task<SupportDrainResult> handlePageFailure(Rt rt, SupportDrainRequest request, int pages, std::optional<Instant> cursorTs,
                                           std::optional<QString> cursorConvId, SupportPageResult page) {
    const std::optional<services::SafeSupabaseFailure> failure = page.failure;
    // A timeout is marked and returned at once, without trying smaller parts.
    if (failure && failure->code == QLatin1String("timeout")) {
        markError(rt, request.key, *failure);
        debuglog::write(kSyncTag, QStringLiteral("timeout deferred"),
                        {{QStringLiteral("key"), request.key},
                         {QStringLiteral("range"), syncRangeText(request.range)},
                         {QStringLiteral("page"), QString::number(pages)}});
        co_return drainResult(false, QStringLiteral("remote_page_timeout"), false, pages, cursorTs, cursorConvId);
    }
    // A refusal (authentication, permission) is not read again by parts: it would be refused again.
    const bool recoverable = !failure || support_inbox_remote::isRecoverable(*failure);
    const KavelinResolvedRange unread = unreadPartOf(request.range, cursorTs);
    if (recoverable && request.splitDepth < kSplitDepthGuard) {
        SupportDrainResult sub = co_await drainBySubranges(rt, request.withRange(unread, request.splitDepth + 1));
        if (sub.success && sub.complete) {
            debuglog::write(kSyncTag, QStringLiteral("drain fallback split"),
                            {{QStringLiteral("key"), request.key},
                             {QStringLiteral("query"), syncRangeText(unread)},
                             {QStringLiteral("target"), syncRangeText(request.targetRange)},
                             {QStringLiteral("depth"), QString::number(request.splitDepth)}});
            sub.stopReason = QStringLiteral("remote_failure_split_recovered");
            sub.pages = std::max(pages, sub.pages);
            co_return sub;
        }
    }
    // Marked only once splitting was ruled out or did not complete, so a failure the parts made
    // good is not marked here. Rows the parts already merged stay in the window.
    if (failure) markError(rt, request.key, *failure);
    co_return drainResult(false, QStringLiteral("remote_page_failure"), false, pages, cursorTs, cursorConvId);
}

// Each turn checks the stop conditions, pulls a page, stores and merges its rows, then moves the
// cursor. The page count rises at the top of the turn, so an exit before the pull counts a page
// that was not read.
Task<SupportDrainResult> drainSegment(Rt rt, SupportDrainRequest request) {
    const QString key = request.key;
    const qint64 generation = request.generation;
    std::shared_ptr<SupportTransportController> controller =
        transportFor(rt, key, generation, key + QStringLiteral("::keyset_window"));
    int batch = std::clamp(controller->batchSize, kMinBatch, kMaxBatch);
    // A held batch below the page limit is raised to it: with a limit of 50, a held 30 becomes 50
    // if the bounds allow it.
    if (batch < request.pageLimit) batch = std::clamp(request.pageLimit, kMinBatch, kMaxBatch);
    controller->batchSize = batch;
    int pages = 0;
    std::optional<Instant> cursorTs;
    std::optional<QString> cursorConvId;
    bool exhausted = false;
    QString stopReason = QStringLiteral("slice_exhausted");
    QSet<QString> seenCursors;
    while (!exhausted) {
        ++pages;
        if (pages > kPageGuard) {
            debuglog::write(kSyncTag, QStringLiteral("drain abort (page guard)"),
                            {{QStringLiteral("key"), key},
                             {QStringLiteral("range"), syncRangeText(request.range)},
                             {QStringLiteral("pages"), QString::number(pages)}});
            co_return drainResult(false, QStringLiteral("page_guard"), false, pages, cursorTs, cursorConvId);
        }
        if (!rt->isCurrent(key, generation))
            co_return drainResult(false, QStringLiteral("stale_generation"), false, pages, cursorTs, cursorConvId);
        const std::optional<int> total = trustedTotal(rt, key);
        if (total && rt->visibleCount(key) >= *total)
            co_return drainResult(true, QStringLiteral("loaded_reached_total"), true, pages, cursorTs, cursorConvId);
        const QString token = supportDrainCursorKey(cursorTs, cursorConvId);
        // A cursor seen before would fetch the same page again. This also catches a page that had
        // rows but returned no new cursor, since the old cursor is then kept for the next turn.
        if (seenCursors.contains(token) && pages > 1) {
            SupportDrainResult r = co_await recoverOrAbort(rt, request, pages, cursorTs, cursorConvId,
                                                           QStringLiteral("cursor_loop_abort"), QStringLiteral("cursor_loop"),
                                                           QStringLiteral("cursor_loop_recovered"));
            co_return r;
        }
        seenCursors.insert(token);
        const SupportPageResult page = co_await pullPage(rt, request, batch, cursorTs, cursorConvId);
        // Rows that arrive for an outdated generation are dropped before they reach the cache or
        // the window.
        if (!rt->isCurrent(key, generation)) {
            debuglog::write(kSyncTag, QStringLiteral("drain discard (stale gen after page)"),
                            {{QStringLiteral("key"), key}, {QStringLiteral("gen"), QString::number(generation)}});
            co_return drainResult(false, QStringLiteral("stale_generation_after_page"), false, pages, cursorTs, cursorConvId);
        }
        if (!page.ok) {
            // Halved before the failure is handled, so that the drains of the parts start from the
            // smaller value: 80 becomes 40, unless kMinBatch or their page limit lifts it.
            controller->batchSize = std::clamp(batch / 2, kMinBatch, batch);
            SupportDrainResult r = co_await handlePageFailure(rt, request, pages, cursorTs, cursorConvId, page);
            co_return r;
        }
        const QList<InboxConversationLocal> accepted = filterPageForRequest(request, page.rows);
        if (!accepted.isEmpty()) {
            // Stored under the target range, which may be wider than the part being read. Storing
            // waits, hence the second generation check: rows of a run that became stale meanwhile
            // stay in the cache but are not merged into the window.
            co_await persistRows(rt, request.filter, accepted, request.targetRange);
            if (!rt->isCurrent(key, generation))
                co_return drainResult(false, QStringLiteral("stale_generation_after_page"), false, pages, cursorTs,
                                      cursorConvId);
            mergeAndEmit(rt, key, accepted, generation, request.replaceExisting && pages == 1);
        }
        // Comes before the doubling below, so progress is told the batch size this page was read
        // with.
        trackProgress(rt, key, int(page.rows.size()), int(accepted.size()), batch);
        const bool sameCursor = !page.exhausted && supportDrainCursorKey(page.nextCursorTs, page.nextCursorConvId) == token;
        if (!page.rows.isEmpty()) {
            // Grows after each page with rows, for example 20, 40, 80, up to kMaxBatch; an empty
            // page leaves it unchanged.
            batch = std::clamp(batch * 2, kMinBatch, kMaxBatch);
            controller->batchSize = batch;
        }
        exhausted = page.exhausted;
        // Both halves are replaced together, so a time is never paired with the id of another
        // page. The cursor moves even when the filter accepted none of the page's rows.
        if (page.nextCursorTs || page.nextCursorConvId) {
            cursorTs = page.nextCursorTs;
            cursorConvId = page.nextCursorConvId;
        }
        const std::optional<int> totalAfter = trustedTotal(rt, key);
        if (!exhausted && totalAfter && rt->visibleCount(key) >= *totalAfter) {
            exhausted = true;
            stopReason = QStringLiteral("loaded_reached_total");
        }
        if (page.rows.isEmpty() && exhausted && pages > 1) {
            const int loaded = std::max(int(rt->webCache.value(key).size()), rt->visibleCount(key));
            // The shortfall must exceed half a page, and at least 2 rows. With a page limit of 50
            // and a total of 100, 60 loaded rows are a mismatch (85 < 100) and 80 are not (105).
            // The result is a success marked incomplete.
            if (totalAfter && loaded + std::max(request.pageLimit / 2, 2) < *totalAfter) {
                debuglog::write(kSyncTag, QStringLiteral("count_window_mismatch"),
                                {{QStringLiteral("key"), key},
                                 {QStringLiteral("loaded"), QString::number(loaded)},
                                 {QStringLiteral("total"), QString::number(*totalAfter)}});
                co_return drainResult(true, QStringLiteral("blocked_rpc_count_window_mismatch"), false, pages, cursorTs,
                                      cursorConvId);
            }
        }
        // An empty page that returns the cursor it was asked with goes to recovery at once,
        // without spending another turn on the check at the top of the loop.
        if (!exhausted && sameCursor && page.rows.isEmpty()) {
            SupportDrainResult r = co_await recoverOrAbort(
                rt, request, pages, cursorTs, cursorConvId, QStringLiteral("stagnant_empty_page_abort"),
                QStringLiteral("stagnant_empty_page"), QStringLiteral("stagnant_empty_page_recovered"));
            co_return r;
        }
        if (pages == 1 || exhausted || pages % 5 == 0)
            debuglog::write(kSyncTag, QStringLiteral("drain page#%1").arg(pages),
                            {{QStringLiteral("key"), key},
                             {QStringLiteral("count"), QString::number(page.rows.size())},
                             {QStringLiteral("exhausted"), exhausted ? QStringLiteral("true") : QStringLiteral("false")}});
    }
    co_return drainResult(true, stopReason, true, pages, cursorTs, cursorConvId);
}

} // namespace kavelin::message::inbox_sync_engine
