/*
 * Folds refresh requests into jobs, waits for each to settle and runs the reads they need. A
 * request updates its job and restarts the job's timer; when the timer fires the job joins the
 * queue, and a single drain takes jobs in passes, snapshots each, plans it against what is already
 * shown, and runs what remains as one support read followed by single reads. Requests that come
 * during a read stay on the job and are queued again afterwards. The shared state is held by
 * pointer, so work under way can outlive the queue object.
 */
#include "inbox_sync/inbox_refresh_queue.h"

#include "errors/error_sanitizer.h"
#include "runtime/diagnostics/debug_log.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace kavelin::message {

namespace {

using State = InboxRefreshQueue::State;
using JobPtr = std::shared_ptr<InboxRefreshJob>;

constexpr qint64 kMinDuplicateWindowMs = 900;

// The plan is fixed when the job is taken; requests arriving later change the job and not this
// plan.
struct BatchItem {
    JobPtr job;
    InboxRefreshExecutionPlan plan;
};

// An absent time loses to a present one, so folding requests together never drops a watermark or
// moves it back.
std::optional<Instant> laterOf(const std::optional<Instant> &a, const std::optional<Instant> &b) {
    if (!a) return b;
    if (!b) return a;
    return *a < *b ? b : a;
}

std::optional<Instant> valueOf(const QHash<QString, Instant> &map, const QString &key) {
    const auto it = map.constFind(key);
    if (it == map.constEnd()) return std::nullopt;
    return *it;
}

// News when the part is not asked for, when no time comes with it, or when the time is past
// both what is shown and what was already asked for.
bool isNews(bool required, const std::optional<Instant> &at, const std::optional<Instant> &published,
            const std::optional<Instant> &requested) {
    if (!required || !at) return true;
    return (!published || *published < *at) && (!requested || *requested < *at);
}

// The exception is rethrown to find its type. Only a std::exception has a text to sanitize; a null
// pointer or another thrown type falls through to "unknown".
QString refreshErrorText(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return core::ErrorSanitizer::sanitize(QString::fromUtf8(e.what()));
    } catch (...) {
    }
    return QStringLiteral("unknown");
}

qint64 debounceOf(const State &state, const QString &reason) {
    // Without a host setting the wait starts from 320 ms, which the clamp below then raises to 500
    // ms.
    const qint64 setting = state.host.debounceSettingMs ? state.host.debounceSettingMs() : 320;
    return inboxConversationRefreshDebounceMs(setting, reason);
}

// Moves the pending work out of the job. Afterwards hasPendingWork() is false until a new request
// arrives, which is how followUp recognizes work that came in during a read.
InboxRefreshJobSnapshot consumeSnapshotOf(InboxRefreshJob &job) {
    InboxRefreshJobSnapshot snapshot;
    snapshot.needsHeader = job.needsHeader;
    snapshot.needsMessages = job.needsMessages;
    snapshot.localPatchCovered = job.localPatchCovered;
    // The channel is copied but stays on the job, so a later request without a channel still runs
    // under the last known one.
    snapshot.channel = job.channel;
    QStringList reasons = job.reasons;
    // Sorting makes the text independent of the order of arrival: "msg_b" then "conv_a" and the
    // reverse both give "conv_a+msg_b".
    std::sort(reasons.begin(), reasons.end(), [](const QString &a, const QString &b) { return a < b; });
    snapshot.reason = reasons.isEmpty() ? QStringLiteral("rt") : reasons.join(QLatin1Char('+'));
    snapshot.headerWatermark = job.headerWatermark;
    snapshot.messageWatermark = job.messageWatermark;
    job.needsHeader = false;
    job.needsMessages = false;
    job.reasons.clear();
    job.headerWatermark.reset();
    job.messageWatermark.reset();
    job.localPatchCovered = true;
    return snapshot;
}

// Decides whether a snapshot still needs a read. It first drops the parts a local patch already
// satisfies, then skips the read if a light refresh has just been applied, and otherwise asks for
// the parts left.
InboxRefreshExecutionPlan buildPlanOf(const State &state, const InboxRefreshJob &job, const InboxRefreshJobSnapshot &snapshot) {
    const QString &k = job.viewerConversationKey;
    bool h = snapshot.needsHeader;
    bool m = snapshot.needsMessages;
    const auto coveredPart = [&](bool &part, const std::optional<Instant> &wanted, const QHash<QString, Instant> &published) {
        // Unless every folded request was covered by a local patch, the part is kept whatever the
        // windows show.
        if (!part || !snapshot.localPatchCovered) return;
        const std::optional<Instant> shown = valueOf(published, k);
        // Without a wanted time the patch alone is enough. With one, the part stays if nothing is
        // recorded as shown or if the shown time is older: shown 10:00 against wanted 10:05 reads,
        // shown 10:05 against wanted 10:05 does not.
        if (!wanted) part = false;
        else if (shown) part = *shown < *wanted;
    };
    coveredPart(h, snapshot.headerWatermark, state.publishedHeader);
    coveredPart(m, snapshot.messageWatermark, state.publishedMessage);
    InboxRefreshExecutionPlan plan;
    plan.channel = snapshot.channel;
    plan.reason = snapshot.reason;
    if (!h && !m) {
        plan.mode = InboxRefreshPlanMode::localPatchCurrent;
        return plan;
    }
    const std::optional<Instant> light = valueOf(state.lastLightRefreshAt, k);
    // A light row applied within the wait, its last instant included, answers a request that names
    // no time. A watermark rules this out, because the row may be older than the change it
    // reports.
    if (light && state.clock.now().microsSince(*light) <= millis(debounceOf(state, snapshot.reason)) &&
        !snapshot.headerWatermark && !snapshot.messageWatermark) {
        plan.mode = InboxRefreshPlanMode::freshCachedRow;
        return plan;
    }
    plan.shouldExecute = true;
    plan.refreshHeader = h;
    plan.refreshMessages = m;
    plan.mode = InboxRefreshPlanMode::refreshGuard;
    return plan;
}

// Declared ahead because the calls form a circle: enqueue starts drain, drain runs the items, and
// their followUp enqueues again.
void enqueue(const std::shared_ptr<State> &state, const JobPtr &job);

// Forgets a job once nothing holds it: not running, queued or debouncing, and with no pending
// work. Callers run followUp first, so leftover work has already queued the job and keeps it here.
void disposeIfPossible(const std::shared_ptr<State> &state, const JobPtr &job) {
    if (job->running || job->queued || job->debounceTimer.isActive() || job->hasPendingWork()) return;
    const QString key = inboxViewerConversationRefreshKey(job->viewerConversationKey);
    // Removed only if the map still holds this very job, so another one filed under the same key
    // is left alone.
    if (state->jobs.value(key) == job) state->jobs.remove(key);
}

// Queues the job again for requests folded in while it ran. It does not wait for their debounce
// timer; if that fires later with nothing left to do, the drain finds an empty snapshot.
void followUp(const std::shared_ptr<State> &state, const JobPtr &job) {
    if (!job->running && !job->queued && job->hasPendingWork()) enqueue(state, job);
}

void markRunning(const std::shared_ptr<State> &state, const BatchItem &item) {
    item.job->running = true;
    if (item.plan.refreshHeader) state->inFlightHeader.insert(item.job->viewerConversationKey);
    if (item.plan.refreshMessages) state->inFlightMessage.insert(item.job->viewerConversationKey);
}

// Has to come before followUp and disposeIfPossible, since both leave a running job alone.
void release(const std::shared_ptr<State> &state, const BatchItem &item) {
    state->inFlightHeader.remove(item.job->viewerConversationKey);
    state->inFlightMessage.remove(item.job->viewerConversationKey);
    item.job->running = false;
}

Task<bool> refreshOnChain(std::shared_ptr<State> state, QString id, std::optional<QString> channel, QString reason,
                          bool header, bool messages) {
    // Nothing to read, so the chain is not entered and the answer does not wait for earlier tasks.
    if (!header && !messages) co_return false;
    // The task may start long after this call, when earlier ones on the chain are done, so it
    // captures copies and a shared pointer to the state.
    std::function<Task<bool>()> task = [state, id, channel, reason, header, messages]() -> Task<bool> {
        if (!state->host.refreshOne) return []() -> Task<bool> { co_return false; }();
        return state->host.refreshOne(id, channel, reason, header, messages);
    };
    co_return co_await state->serial.run<bool>(std::move(task));
}

// Refreshes one conversation and settles its job. A failure is caught and logged here, so the
// remaining items of the pass still run and the job is still released.
Task<void> executeSingle(std::shared_ptr<State> state, BatchItem item) {
    markRunning(state, item);
    bool result = false;
    std::exception_ptr failure;
    try {
        Task<bool> refresh = refreshOnChain(state, item.job->conversationId, item.plan.channel, item.plan.reason,
                                            item.plan.refreshHeader, item.plan.refreshMessages);
        result = co_await std::move(refresh);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        debuglog::writeLine(QStringLiteral("[KavelinRealtime] support_realtime_hydrate_failure ids=1 reason=%1 conv=%2 err=%3")
                                .arg(item.plan.reason, item.job->conversationId, refreshErrorText(failure)));
    release(state, item);
    // A failed read leaves the result false, so it counts as skipped just like a read that changed
    // no window.
    if (!result) state->metrics[QStringLiteral("refresh_skipped_count")] += 1;
    followUp(state, item.job);
    disposeIfPossible(state, item.job);
}

// Reads all support conversations of a pass at once. The parts are joined over the items: if one
// needs its header and another its messages, both parts are requested for every id.
Task<void> executeSupportBatch(std::shared_ptr<State> state, QList<BatchItem> items) {
    QStringList ids;
    QStringList reasons;
    bool header = false;
    bool messages = false;
    std::optional<QString> channel;
    bool channelSet = false;
    bool mixed = false;
    for (const BatchItem &item : std::as_const(items)) {
        ids.append(item.job->conversationId);
        if (!item.plan.reason.isEmpty() && !reasons.contains(item.plan.reason)) reasons.append(item.plan.reason);
        header = header || item.plan.refreshHeader;
        messages = messages || item.plan.refreshMessages;
        if (!channelSet) {
            if (item.plan.channel) {
                channel = item.plan.channel;
                channelSet = true;
            }
        } else if (item.plan.channel != channel) {
            // One channel cannot describe a mixed batch: whatsapp followed by messenger is sent
            // with no channel at all.
            mixed = true;
        }
    }
    if (mixed) channel.reset();
    const QString reason = reasons.isEmpty() ? QStringLiteral("rt_batch") : reasons.join(QLatin1Char('+'));
    // All jobs are marked before the read starts, so a request arriving meanwhile counts as
    // coalesced and none of the jobs is disposed of.
    for (const BatchItem &item : std::as_const(items)) markRunning(state, item);
    state->metrics[QStringLiteral("refresh_batch_count")] += 1;
    bool done = false;
    std::exception_ptr failure;
    try {
        std::function<Task<InboxMutationSummary>()> task = [state, ids, channel, reason, header, messages]() {
            // Without a host reader the batch yields an empty summary and still counts as done.
            if (!state->host.refreshSupportByIds)
                return []() -> Task<InboxMutationSummary> { co_return InboxMutationSummary{}; }();
            return state->host.refreshSupportByIds(ids, channel, reason, header, messages);
        };
        Task<InboxMutationSummary> run = state->serial.run<InboxMutationSummary>(std::move(task));
        co_await std::move(run);
        // Only an exception leaves this false. The summary is not looked at, so a read that
        // changed nothing is not counted as skipped, unlike in executeSingle.
        done = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        debuglog::writeLine(QStringLiteral("[KavelinRealtime] support_realtime_hydrate_failure ids=%1 reason=%2 err=%3")
                                .arg(ids.size())
                                .arg(reason, refreshErrorText(failure)));
    // Every job is released before the first follow-up, so none of this batch still looks running
    // when work is queued again.
    for (const BatchItem &item : std::as_const(items)) release(state, item);
    for (const BatchItem &item : std::as_const(items)) {
        // Counted per conversation: a failed read of 5 ids adds 5.
        if (!done) state->metrics[QStringLiteral("refresh_skipped_count")] += 1;
        followUp(state, item.job);
        disposeIfPossible(state, item.job);
    }
}

// Splits a pass by whether the host admits the item's channel to a support window; without that
// callback every item is read singly. The shared read comes first, then the others one after
// another.
Task<void> executeBatch(std::shared_ptr<State> state, QList<BatchItem> items) {
    QList<BatchItem> support;
    QList<BatchItem> single;
    for (const BatchItem &item : std::as_const(items)) {
        const bool isSupport =
            state->host.hasMatchingTeamSupportFilters && state->host.hasMatchingTeamSupportFilters(item.plan.channel);
        (isSupport ? support : single).append(item);
    }
    if (!support.isEmpty()) co_await executeSupportBatch(state, support);
    for (const BatchItem &item : std::as_const(single)) co_await executeSingle(state, item);
}

// The single runner of the queue. The coroutine keeps its own shared pointer to the state, so a
// drain suspended in a read stays valid after the queue object is destroyed.
Task<void> drain(std::shared_ptr<State> state) {
    if (state->draining) co_return;
    state->draining = true;
    try {
        // Checked again after every pass: jobs queued during a read are picked up here without a
        // second drain, and disposal ends the loop after the current pass.
        while (!state->queue.isEmpty() && !state->disposed) {
            QList<JobPtr> taken;
            // 70 queued jobs make passes of 32, 32 and 6, if none is running and no others join.
            while (!state->queue.isEmpty() && taken.size() < InboxRefreshQueue::kPassSize) {
                JobPtr job = state->queue.takeFirst();
                // Cleared as the job is taken, so a timer firing during the read can queue it
                // again for a later pass.
                job->queued = false;
                // A running job is re-queued by the follow-up after its refresh.
                if (job->running) continue;
                taken.append(job);
            }
            QList<BatchItem> items;
            for (const JobPtr &job : std::as_const(taken)) {
                // Taken before any read is awaited: whatever is requested from here on is new work
                // and is not lost when this refresh ends.
                const InboxRefreshJobSnapshot snapshot = consumeSnapshotOf(*job);
                // Happens when an earlier pass already took the work and the job's timer fired
                // afterwards.
                if (!snapshot.needsHeader && !snapshot.needsMessages) {
                    disposeIfPossible(state, job);
                    continue;
                }
                const InboxRefreshExecutionPlan plan = buildPlanOf(*state, *job, snapshot);
                if (plan.shouldExecute) {
                    items.append(BatchItem{job, plan});
                    continue;
                }
                state->metrics[QStringLiteral("refresh_skipped_count")] += 1;
                followUp(state, job);
                disposeIfPossible(state, job);
            }
            if (!items.isEmpty()) co_await executeBatch(state, items);
        }
    } catch (...) {
        // The jobs still queued wait for the next enqueue, which starts a new drain.
        debuglog::writeLine(QStringLiteral("[KavelinRealtime] refresh_drain_failure err=") + refreshErrorText(std::current_exception()));
    }
    // Reached after a failure too. If the flag stayed set, enqueue would keep adding jobs that no
    // drain takes.
    state->draining = false;
}

// Puts a job in the queue at most once. While a drain is running, adding it is enough; otherwise
// one is started and not awaited.
void enqueue(const std::shared_ptr<State> &state, const JobPtr &job) {
    if (job->queued || state->disposed) return;
    job->queued = true;
    state->queue.append(job);
    if (!state->draining) drain(state);
}

} // namespace

QString inboxRefreshPlanModeName(InboxRefreshPlanMode mode) {
    switch (mode) {
    case InboxRefreshPlanMode::refreshGuard: return QStringLiteral("refresh_guard");
    case InboxRefreshPlanMode::freshCachedRow: return QStringLiteral("fresh_cached_row");
    case InboxRefreshPlanMode::localPatchCurrent: return QStringLiteral("local_patch_current");
    }
    return QString();
}

// A setting of 320 gives 500 and 5000 gives 2000. For an insert, 1000 gives 750, and 500 stays 500
// because 375 is under the floor. The reason may be a joined one, so a single insert among several
// shortens the wait.
qint64 inboxConversationRefreshDebounceMs(qint64 settingMs, const QString &reason) {
    const qint64 d = std::clamp<qint64>(settingMs, 500, 2000);
    if (!reason.contains(QLatin1String("insert"))) return d;
    // Adding 0.5 before the floor rounds to the nearest millisecond: 1001 gives 750.75 and so 751.
    const qint64 scaled = qint64(std::floor(double(d) * 0.75 + 0.5));
    return std::clamp<qint64>(scaled, 500, d);
}

bool inboxShouldKeepVisibleRowOnTransientRefreshMiss(const QString &reason) {
    const QString r = reason.toLower();
    // The markers are matched anywhere in the lowercased text, so one marked reason inside a
    // joined one is enough to keep the row.
    for (const char *marker : {"msg_", "conv_", "rt", "outbound", "automation", "webhook_status"})
        if (r.contains(QLatin1String(marker))) return true;
    return false;
}

QString inboxViewerConversationRefreshKey(const QString &viewerConversationKey) {
    return viewerConversationKey + QStringLiteral("::coalesced");
}

InboxRefreshQueue::InboxRefreshQueue(Clock &clock, Host host) : _state(std::make_shared<State>(clock, std::move(host))) {}

InboxRefreshQueue::~InboxRefreshQueue() { dispose(); }

int InboxRefreshQueue::metric(const QString &name) const { return _state->metrics.value(name, 0); }
void InboxRefreshQueue::bump(const QString &name, int by) { _state->metrics[name] += by; }
int InboxRefreshQueue::jobCount() const { return int(_state->jobs.size()); }
// The chain is asked as well, because refreshConversation and runSerial put work on it without
// creating a job.
bool InboxRefreshQueue::isIdle() const { return _state->jobs.isEmpty() && !_state->draining && _state->serial.isIdle(); }

// The flag makes a second call harmless, such as the destructor's after an explicit dispose, and
// it is also what stops enqueue, the timer callbacks and the drain loop.
void InboxRefreshQueue::dispose() {
    if (_state->disposed) return;
    _state->disposed = true;
    for (const JobPtr &job : std::as_const(_state->jobs)) job->debounceTimer.cancel();
    _state->queue.clear();
}

QString InboxRefreshQueue::viewerConversationKey(const QString &conversationId) const {
    // The viewer is asked for on every call, so after a change of viewer the same conversation
    // gets another key, with its own job and watermarks.
    const QString viewer = _state->host.viewerKey ? _state->host.viewerKey() : QStringLiteral("anonymous");
    return viewer + QStringLiteral("::") + conversationId;
}

qint64 InboxRefreshQueue::debounceMsFor(const QString &reason) const { return debounceOf(*_state, reason); }

// Folds one request into the conversation's job and restarts the wait. The order matters: the
// duplicate check reads the last queued times before they are updated, and the job's old state is
// examined before the request is merged.
void InboxRefreshQueue::queueRefreshConversation(const QString &conversationId, InboxRefreshRequest request) {
    const std::shared_ptr<State> state = _state;
    if (conversationId.isEmpty() || state->disposed) return;
    state->metrics[QStringLiteral("realtime_event_received_count")] += 1;
    const QString k = viewerConversationKey(conversationId);
    const Instant now = state->clock.now();
    const qint64 d = debounceMsFor(request.reason);

    const bool headerNews = isNews(request.requireHeader, request.conversationUpdatedAt, valueOf(state->publishedHeader, k),
                                   valueOf(state->lastQueuedHeader, k));
    const bool messageNews = isNews(request.requireMessages, request.latestMessageUpdatedAt,
                                    valueOf(state->publishedMessage, k), valueOf(state->lastQueuedMessage, k));
    // Both parts must be no news, which takes a request that requires header and messages and
    // brings a time for each, neither of them newer.
    if ((request.conversationUpdatedAt || request.latestMessageUpdatedAt) && !headerNews && !messageNews) {
        const std::optional<Instant> last = valueOf(state->lastQueuedAt, k);
        // With a wait of 500 ms, a repeat within 1000 ms of the last accepted request is refused.
        // A refusal does not update that moment, so a stream of repeats cannot extend the window,
        // and a later repeat is accepted.
        if (last && now.microsSince(*last) <= millis(std::max(2 * d, kMinDuplicateWindowMs))) {
            state->metrics[QStringLiteral("refresh_skipped_count")] += 1;
            return;
        }
    }

    const QString refreshKey = inboxViewerConversationRefreshKey(k);
    JobPtr job = state->jobs.value(refreshKey);
    if (!job) {
        job = std::make_shared<InboxRefreshJob>();
        job->conversationId = conversationId;
        job->viewerConversationKey = k;
        state->jobs.insert(refreshKey, job);
    }
    const bool wantsMessages = request.requireMessages || request.kind == QLatin1String("message");
    // The kind can add a part but not remove one: a "message" request with the default
    // requireHeader refreshes both parts.
    const bool wantsHeader = request.requireHeader || request.kind == QLatin1String("header") ||
                             request.kind == QLatin1String("coalesced");
    // No reasons means the job is new or was just consumed, so the request's own value counts.
    // Otherwise one uncovered request makes the whole job uncovered. This has to run before the
    // reason is added below.
    job->localPatchCovered = job->reasons.isEmpty() ? request.localPatchCovered
                                                    : (job->localPatchCovered && request.localPatchCovered);
    if (!job->reasons.contains(request.reason)) job->reasons.append(request.reason);
    if (request.channel) job->channel = request.channel;
    job->needsHeader = job->needsHeader || wantsHeader;
    job->needsMessages = job->needsMessages || wantsMessages;
    job->headerWatermark = laterOf(job->headerWatermark, request.conversationUpdatedAt);
    job->messageWatermark = laterOf(job->messageWatermark, request.latestMessageUpdatedAt);
    // Tested before the timer is cancelled, or a job that is only debouncing would not count as
    // coalesced.
    if (job->queued || job->running || job->debounceTimer.isActive())
        state->metrics[QStringLiteral("refresh_coalesced_count")] += 1;

    job->debounceTimer.cancel();
    state->lastQueuedAt.insert(k, now);
    if (request.conversationUpdatedAt) {
        const std::optional<Instant> requested = valueOf(state->lastQueuedHeader, k);
        // Only a later time is stored, so an older event arriving late does not make already
        // requested changes look new.
        if (!requested || *requested < *request.conversationUpdatedAt) state->lastQueuedHeader.insert(k, *request.conversationUpdatedAt);
    }
    if (request.latestMessageUpdatedAt) {
        const std::optional<Instant> requested = valueOf(state->lastQueuedMessage, k);
        if (!requested || *requested < *request.latestMessageUpdatedAt)
            state->lastQueuedMessage.insert(k, *request.latestMessageUpdatedAt);
    }
    // Weak pointers, so a waiting timer keeps neither the state nor the job alive; if either is
    // gone when it fires, nothing happens.
    const std::weak_ptr<State> weak = state;
    const std::weak_ptr<InboxRefreshJob> weakJob = job;
    // The wait comes from this request's reason alone, so the latest request decides how long the
    // whole job still waits.
    job->debounceTimer = state->clock.singleShot(millis(d), [weak, weakJob]() {
        const std::shared_ptr<State> s = weak.lock();
        const JobPtr j = weakJob.lock();
        if (!s || !j || s->disposed) return;
        // Dropping the fired timer's handle leaves the job no longer debouncing, which
        // disposeIfPossible requires before it forgets the job.
        j->debounceTimer = Timer();
        enqueue(s, j);
    });
}

InboxRefreshJobSnapshot InboxRefreshQueue::consumeSnapshot(InboxRefreshJob &job) const { return consumeSnapshotOf(job); }

InboxRefreshExecutionPlan InboxRefreshQueue::buildPlan(const InboxRefreshJob &job, const InboxRefreshJobSnapshot &snapshot) const {
    return buildPlanOf(*_state, job, snapshot);
}

// Goes straight to the chain, without job, debounce or plan, but still waits for the tasks ahead
// of it.
Task<bool> InboxRefreshQueue::refreshConversation(QString conversationId, std::optional<QString> channel, QString reason,
                                                  bool requireHeader, bool requireMessages) {
    return refreshOnChain(_state, std::move(conversationId), std::move(channel), std::move(reason), requireHeader,
                          requireMessages);
}

Task<InboxMutationSummary> InboxRefreshQueue::runSerial(std::function<Task<InboxMutationSummary>()> task) {
    return _state->serial.run<InboxMutationSummary>(std::move(task));
}

// Keeps the latest shown time of each part. isNews and buildPlan compare against these, so moving
// one back would cause reads of what is already on screen.
void InboxRefreshQueue::recordPublishedWatermarks(const QString &viewerConversationKey, std::optional<Instant> header,
                                                  std::optional<Instant> message) {
    if (header) {
        const std::optional<Instant> shown = valueOf(_state->publishedHeader, viewerConversationKey);
        if (!shown || *shown < *header) _state->publishedHeader.insert(viewerConversationKey, *header);
    }
    if (message) {
        const std::optional<Instant> shown = valueOf(_state->publishedMessage, viewerConversationKey);
        if (!shown || *shown < *message) _state->publishedMessage.insert(viewerConversationKey, *message);
    }
}

void InboxRefreshQueue::recordPublishedRows(const QList<InboxConversationLocal> &rows) {
    if (rows.isEmpty()) return;
    // An empty id gives just the viewer part, such as "uid:7::". The viewer is thus asked for once
    // for the whole list, and one string buffer is refilled for every row with the key
    // viewerConversationKey would build.
    const QString prefix = viewerConversationKey(QString());
    QString k;
    for (const InboxConversationLocal &row : rows) {
        const InboxConversationLocalFields &f = row.fields();
        k.resize(0);
        k.reserve(prefix.size() + f.id.size());
        k.append(prefix).append(f.id);
        recordPublishedWatermarks(k, f.updateTime ? f.updateTime : f.lastTime,
                                  f.latestMessageUpdatedAt ? f.latestMessageUpdatedAt : f.lastTime);
    }
}

void InboxRefreshQueue::recordPublishedRow(const InboxConversationLocal &row) {
    const InboxConversationLocalFields &f = row.fields();
    recordPublishedWatermarks(viewerConversationKey(f.id), f.updateTime ? f.updateTime : f.lastTime,
                              f.latestMessageUpdatedAt ? f.latestMessageUpdatedAt : f.lastTime);
}

// buildPlan reads this moment to skip a request without times that is drained shortly after.
void InboxRefreshQueue::recordLightRefresh(const QString &viewerConversationKey) {
    _state->lastLightRefreshAt.insert(viewerConversationKey, _state->clock.now());
}

} // namespace kavelin::message
