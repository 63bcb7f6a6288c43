/*
 * Reads single support conversations by id, retries the reads that fail, and edits the copies of a
 * conversation that windows show. A read takes a token, waits its turn behind the read before it,
 * and on success drops its retry entry and may patch the row into the caches. On failure it files
 * a retry entry and arms the one timer, which later drains the due entries through the same read.
 * Tokens, retry entries, the timer and the tail of the read chain live in the shared runtime.
 * Edits by id read nothing remotely: they walk the registered filters, publish each changed window
 * and write support windows to the cache.
 */
#include "inbox_sync/inbox_sync_engine.h"

// Support conversations read by id with their retries, and edits by conversation id.

namespace kavelin::message::inbox_sync_engine {

// ---- fetch by id with retry ----

bool engineLoadsWindows(const Rt &rt) { return !rt->requestsInFlight.isEmpty() || !rt->hydratingKeys.isEmpty(); }

// An id never read counts as 0, so its first attempt gets 1 and a second gets 2, after which the
// first no longer matches. Tokens are kept per id, so reads of other conversations don't disturb
// each other.
qint64 beginFetchAttempt(const Rt &rt, const QString &id) {
    const qint64 token = rt->fetchTokens.value(id, 0) + 1;
    rt->fetchTokens.insert(id, token);
    return token;
}

bool isCurrentFetchAttempt(const Rt &rt, const QString &id, qint64 token) { return rt->fetchTokens.value(id, 0) == token; }

// Moves the token on only while it is still the current one, so an old attempt that fails late
// can't cancel a newer one. With token 3 current the map then holds 4, which no attempt was given,
// and the next attempt takes 5.
void invalidateFetchAttempt(const Rt &rt, const QString &id, qint64 token) {
    if (isCurrentFetchAttempt(rt, id, token)) rt->fetchTokens.insert(id, token + 1);
}

// An attempt number given by the caller wins. Otherwise the count goes on from the pending retry
// entry: an entry at attempt 2 gives 3, and no entry gives 1.
int nextFetchAttempt(const Rt &rt, const QString &id, int attempt) {
    if (attempt > 0) return attempt;
    const auto state = rt->retryStates.constFind(id);
    if (state != rt->retryStates.constEnd()) return std::max(1, state->attempt + 1);
    return 1;
}

// Reads run one after another, whatever their conversation; the chain goes on after a failure.
Task<SupportInboxFetchByIdResult> runSerialFetch(Rt rt, QString id, qint64 timeoutMicros) {
    // No wait lies between taking the old tail and setting the new one, so two calls on one thread
    // can't pick the same predecessor, and reads run in the order they were asked for.
    const SharedCompletion<void> previous = rt->fetchTail;
    SharedCompletion<void> mine;
    rt->fetchTail = mine;
    try {
        co_await previous;
    } catch (...) {
    }
    SupportInboxFetchByIdResult result;
    std::exception_ptr failure;
    try {
        Task<SupportInboxFetchByIdResult> read = rt->remote.fetchByIdDetailed(id, timeoutMicros);
        result = co_await std::move(read);
    } catch (...) {
        failure = std::current_exception();
    }
    // Completed before the failure is thrown again, because the next read waits on this completion
    // and would otherwise hang with the whole chain behind it.
    mine.complete();
    if (failure) std::rethrow_exception(failure);
    co_return result;
}

Task<void> drainRetryQueue(Rt rt);

// Replaces whatever timer was pending, so it can be called after any change to the retry entries.
// With no entries, or after disposal, it leaves no timer armed.
void armRetryTimer(const Rt &rt) {
    rt->retryTimer.cancel();
    rt->retryTimer = Timer();
    if (rt->retryStates.isEmpty() || rt->disposed) return;
    // The callback holds the runtime weakly, so a pending timer doesn't keep the runtime alive.
    const std::weak_ptr<InboxSyncRuntime> weak = rt;
    const auto drain = [weak]() {
        if (Rt live = weak.lock(); live && !live->disposed) drainRetryQueue(live);
    };
    // While windows load, retries wait and look again every 250 ms.
    if (engineLoadsWindows(rt)) {
        rt->retryTimer = rt->clock.singleShot(250'000, drain);
        return;
    }
    const std::optional<QString> next = nextSupportConversationRetry(rt->retryStates, rt->clock.now(), false);
    if (!next) return;
    // An overdue retry gives a negative difference, which is raised to 0 so that it runs without
    // further delay; one due in 2 s gives 2,000,000.
    const qint64 wait = std::max<qint64>(0, rt->retryStates.value(*next).nextAttemptAt.microsSince(rt->clock.now()));
    rt->retryTimer = rt->clock.singleShot(wait, drain);
}

// `attempt` is the number of the attempt that just failed. Below the maximum the entry is created
// or updated with a new due time; at the maximum it is dropped.
void scheduleFetchRetry(const Rt &rt, const QString &id, int attempt, const std::optional<QString> &hint,
                        const QString &failureText, SupportInboxFetchFailureKind kind,
                        SupportConversationRetryPriority priority, const QString &reason) {
    if (id.isEmpty()) return;
    if (attempt < kSupportConversationMaxAttempts) {
        auto state = rt->retryStates.find(id);
        // A new entry and an existing one both pass through the updates below; an existing one
        // keeps its createdOrder and its place in the count.
        if (state == rt->retryStates.end()) {
            SupportConversationRetryState created;
            created.conversationId = id;
            created.priority = priority;
            created.reason = reason;
            created.channelHint = hint;
            created.nextAttemptAt = rt->clock.now();
            created.createdOrder = ++rt->retryOrder;
            state = rt->retryStates.insert(id, created);
        }
        state->priority = mergeSupportConversationRetryPriority(state->priority, priority);
        state->reason = reason;
        // A failure without a hint leaves the hint of an earlier one in place.
        if (hint) state->channelHint = hint;
        // The stored count never falls: with an entry at 3, a failed read that was started as
        // attempt 1 leaves it at 3.
        state->attempt = std::max(state->attempt, attempt);
        const qint64 delay = supportConversationRetryDelay(attempt);
        state->nextAttemptAt = rt->clock.now().plusMicros(delay);
        state->inFlight = false;
        const QString head = QStringLiteral(" conv=%1 attempt=%2 retry_in=%3s").arg(id).arg(attempt).arg(delay / 1'000'000);
        if (kind == SupportInboxFetchFailureKind::timeout) debuglog::writeLine(QStringLiteral("[INBOX] timeout") + head);
        else if (kind == SupportInboxFetchFailureKind::sqlError) debuglog::writeLine(QStringLiteral("[INBOX] sql_error") + head);
        else
            debuglog::writeLine(QStringLiteral("[INBOX] skipped") + head + QStringLiteral(" reason=") +
                                (failureText.isEmpty() ? supportInboxFetchFailureKindText(kind) : failureText));
    } else {
        // With the entry gone, a later read of this id without an explicit attempt starts at 1
        // again.
        rt->retryStates.remove(id);
        debuglog::writeLine(QStringLiteral("[INBOX] failed_final conv=%1 after %2 attempts").arg(id).arg(kSupportConversationMaxAttempts));
    }
    // Both branches changed the entries, so the timer is set anew for whichever retry now comes
    // next.
    armRetryTimer(rt);
}

// The pending timer may have been set for this very id, so it is armed again, but only when an
// entry was really removed.
void clearFetchRetryState(const Rt &rt, const QString &id) {
    if (rt->retryStates.remove(id) > 0) armRetryTimer(rt);
}

// Answers a row only when the read gave one and no newer attempt for the id began meanwhile. A
// failed read files its own retry before answering none, so the caller need not ask again.
Task<std::optional<InboxConversationLocal>> fetchConversationById(Rt rt, QString id, QString reason, bool patchCache,
                                                                  InboxSyncService::FetchByIdOptions options) {
    if (id.trimmed().isEmpty() || rt->disposed) co_return std::nullopt;
    // Taken before the wait in the read chain: a second call for the same id makes this one stale
    // even while it is still queued.
    const qint64 token = beginFetchAttempt(rt, id);
    const int attempt = nextFetchAttempt(rt, id, options.attempt);
    SupportInboxFetchByIdResult result;
    std::optional<QString> error;
    try {
        Task<SupportInboxFetchByIdResult> read = runSerialFetch(rt, id, supportConversationFetchTimeout(attempt));
        result = co_await std::move(read);
    } catch (const std::exception &thrown) {
        error = core::ErrorSanitizer::sanitize(QString::fromUtf8(thrown.what()));
    } catch (...) {
        error = QStringLiteral("unknown");
    }
    // Checked before the failure is handled, so that a disposed engine gets no new retry entry or
    // timer.
    if (rt->disposed) co_return std::nullopt;
    if (error) {
        invalidateFetchAttempt(rt, id, token);
        debuglog::writeLine(QStringLiteral("[InboxSync] fetchSupportConversationById failed: ") + *error);
        scheduleFetchRetry(rt, id, attempt, options.channelHint, *error, SupportInboxFetchFailureKind::unknown, options.priority, reason);
        co_return std::nullopt;
    }
    if (result.failureKind == SupportInboxFetchFailureKind::timeout) invalidateFetchAttempt(rt, id, token);
    if (!result.row) {
        scheduleFetchRetry(rt, id, attempt, options.channelHint, result.message.value_or(QString()),
                           result.failureKind.value_or(SupportInboxFetchFailureKind::unknown), options.priority, reason);
        co_return std::nullopt;
    }
    // A newer attempt has taken over, so this older row is dropped. The retry entry is left alone
    // too, since the newer attempt settles it.
    if (!isCurrentFetchAttempt(rt, id, token)) {
        debuglog::writeLine(QStringLiteral("[INBOX] stale conv=%1 attempt=%2 ignored").arg(id).arg(attempt));
        co_return std::nullopt;
    }
    clearFetchRetryState(rt, id);
    const InboxConversationLocal row =
        SupportInboxConversationLocalMapping::toInboxConversationLocal(*result.row, QStringLiteral("teamSupport"));
    if (patchCache) {
        // The retry entry is already cleared here, so a failed cache patch is only logged and the
        // row still goes back to the caller.
        try {
            Task<InboxMutationSummary> patch =
                applyPatchInternal(rt, row, options.channelHint ? options.channelHint : std::optional<QString>(row.fields().channel),
                                   true, reason);
            const InboxMutationSummary summary = co_await std::move(patch);
            debuglog::writeLine(QStringLiteral("[INBOX] cached conv=") + id + (summary.applied() ? QString() : QStringLiteral(" noop")));
        } catch (const std::exception &thrown) {
            debuglog::writeLine(QStringLiteral("[InboxSync] fetchSupportConversationById cache patch failed: ") +
                                core::ErrorSanitizer::sanitize(QString::fromUtf8(thrown.what())));
            debuglog::writeLine(QStringLiteral("[INBOX] cache_error conv=%1 skipped").arg(id));
        }
    }
    co_return row;
}

// Runs the due retries one at a time while no window loads, then arms the timer for the next.
Task<void> drainRetryQueue(Rt rt) {
    // A second call while a drain runs can leave without arming the timer, because the running
    // drain arms it at its end.
    if (rt->retryRunning) co_return;
    if (!engineLoadsWindows(rt)) {
        rt->retryRunning = true;
        while (!rt->disposed && !engineLoadsWindows(rt)) {
            const std::optional<QString> id = nextSupportConversationRetry(rt->retryStates, rt->clock.now(), true);
            if (!id) break;
            SupportConversationRetryState &state = rt->retryStates[*id];
            state.inFlight = true;
            // Copied because the fetch can insert or remove retry entries, which may leave a
            // reference into the hash dangling once the wait is over.
            const SupportConversationRetryState chosen = state;
            InboxSyncService::FetchByIdOptions options;
            // Passed explicitly so that nextFetchAttempt takes it as it is: an entry whose attempt
            // 1 failed is read as attempt 2.
            options.attempt = chosen.attempt + 1;
            options.channelHint = chosen.channelHint;
            options.priority = chosen.priority;
            Task<std::optional<InboxConversationLocal>> fetch = fetchConversationById(rt, chosen.conversationId, chosen.reason, true, options);
            co_await std::move(fetch);
            // Looked up again, since a success or a final failure has removed the entry. One that
            // remains, for instance after a stale answer, must not stay marked as in flight.
            const auto again = rt->retryStates.find(*id);
            if (again != rt->retryStates.end()) again->inFlight = false;
        }
        rt->retryRunning = false;
    }
    if (!rt->disposed) armRetryTimer(rt);
}

// ---- operations by conversation id ----

// Every visible copy of the conversation (support windows only with `supportOnly`) edited by
// `edit`, merged or removed as the window's filter says; the first edited row, or none.
Task<std::optional<InboxConversationLocal>>
patchVisibleCopies(Rt rt, std::function<InboxConversationLocal(const InboxConversationLocal &, const InboxSyncFilter &)> edit,
                   QString id, QString channelHint, QString reason, bool supportOnly) {
    const InboxPatchReasonClass kind = inboxPatchReasonClassOf(reason);
    // The filters are copied first because the cache writes in the loop wait, and the registry may
    // change during those waits.
    QList<InboxSyncFilter> snapshot;
    for (const QString &key : std::as_const(rt->filterOrder))
        if (const std::optional<InboxSyncFilter> filter = rt->filterOf(key)) snapshot.append(*filter);
    const QString hint = patchChannelHint(channelHint, InboxConversationLocal());
    std::optional<InboxConversationLocal> first;
    int count = 0;
    for (const InboxSyncFilter &filter : std::as_const(snapshot)) {
        if (rt->disposed) break;
        if ((supportOnly && !filter.isSupport()) || !windowChannelMatchesHint(filter, hint)) continue;
        const QList<InboxConversationLocal> current = rt->webCache.value(filter.key);
        // The revision belongs to the list read just above. The index uses the pair to find the
        // row, and `follow` later carries it from this revision to the published one.
        const quint64 revision = rt->windowRevision(filter.key);
        const qsizetype index = rt->windowIndexes[filter.key].positionOf(current, revision, id);
        if (index < 0) continue;
        InboxConversationLocalFields f = edit(current[index], filter).fields();
        // Source and channel come from the shown row, so whatever `edit` does to them is undone.
        f.source = current[index].fields().source;
        f.channel = current[index].fields().channel;
        const InboxConversationLocal patched(std::move(f));
        // A row without a last-message time is judged as if its time were the epoch.
        const Instant t = patched.fields().lastTime.value_or(Instant::fromMicros(0));
        const KavelinResolvedRange range = inboxMutationRangeForPatch(filter.range, filter, t);
        bool passes = inboxSyncPassesFilter(patched, filter, range);
        // An outbound edit that fails the filter is still kept when the static checks pass and its
        // time lies in the window's range. The start belongs to the range and the end doesn't.
        if (!passes && kind.outboundOptimistic && inboxPassesMutationStaticChecks(patched, filter) && range.start <= t &&
            t < range.end) {
            debuglog::writeLine(
                QStringLiteral("[InboxSync] outbound_direct_keep_visible conv=%1 key=%2 reason=%3").arg(id, filter.key, reason));
            passes = true;
        }
        const bool ordered = rt->windowIndexes[filter.key].inOrder(current, revision);
        InboxSyncNextWindow after = inboxSyncWindowAfterPatch(current, patched, index, ordered, passes, kind.forceMoveToTop);
        const QList<InboxConversationLocal> next = std::move(after.rows);
        const qsizetype nextIndex = after.at;
        const std::optional<bool> nextInOrder = after.inOrder;
        // An edit that changes neither the row nor its place publishes nothing and isn't counted,
        // so the answer can be none although a window shows the conversation.
        if (current.size() == next.size() && index == nextIndex && nextIndex >= 0 &&
            inboxSameConversationPatchSnapshot(current[index], next[nextIndex]))
            continue;
        const quint64 published = emitWeb(rt, filter.key, next);
        rt->windowIndexes[filter.key].follow(revision, published, id, nextIndex, nextInOrder);
        if (filter.isSupport()) {
            // Raised before the cache write, so the local change is already marked while that
            // write waits.
            rt->localMutationEpoch[filter.key] += 1;
            if (!passes) co_await cacheRemove(rt, filter.queryState, id);
            else co_await cacheUpsert(rt, filter.queryState, patched);
        }
        ++count;
        if (!first) first = patched;
    }
    if (first) recordRefreshWatermarks(rt, *first);
    if (first && kind.outboundOptimistic)
        debuglog::writeLine(QStringLiteral("[InboxSync] outbound_direct_patch_applied conv=%1 filters=%2 reason=%3")
                                .arg(id)
                                .arg(count)
                                .arg(reason));
    co_return first;
}

// A copy edited by the caller, stamped as a local change: its update time moves past what the
// row showed, and a row without a last-message time gets the same stamp.
InboxConversationLocal editedById(const Rt &rt, const InboxConversationLocal &row,
                                  const std::function<void(InboxConversationLocalFields &)> &edit) {
    InboxConversationLocalFields f = row.fields();
    // Computed from the untouched row, before `edit` can overwrite the times it is based on.
    const Instant stamp = nextLocalMutationTime(rt, row.fields());
    edit(f);
    // A later time set by the edit stays: with a stamp of 100, an edit to 120 keeps 120, while 90
    // or no time becomes 100.
    if (!f.updateTime || *f.updateTime < stamp) f.updateTime = stamp;
    if (!f.lastTime) f.lastTime = stamp;
    return InboxConversationLocal(std::move(f));
}

} // namespace kavelin::message::inbox_sync_engine
