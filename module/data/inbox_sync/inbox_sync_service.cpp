/*
 * Puts a thin service over the shared state `_rt`: its methods read that state directly or hand it
 * to free functions that do the work. `windowKeyFor` turns sync arguments into a window key, and
 * rows, filter, generation and status are then looked up under that key. The constructor enters
 * the engine in a list of live engines that the static patch call walks; the destructor marks the
 * state disposed and takes the engine out. The rest stands apart from one engine: the timing and
 * choice of retries, the window cache kept per actor, the skip-once guard of automatic reads, and
 * the choice of backend function for a read state.
 */
#include "inbox_sync/inbox_sync_service.h"

#include "inbox_sync/inbox_sync_engine.h"

namespace kavelin::message {

Task<InboxReadOutcome> InboxSyncService::markRead(QString conversationId, std::optional<QString> channel, InboxSource source,
                                                  InboxReadTrigger trigger) {
    return runMarkRead(_rt, std::move(conversationId), std::move(channel), source, trigger);
}

Task<InboxReadOutcome> InboxSyncService::markUnread(QString conversationId, std::optional<QString> channel, InboxSource source) {
    return runMarkUnread(_rt, std::move(conversationId), std::move(channel), source);
}

QString InboxSyncService::defaultWindowKey(InboxSource source, const QString &channel) const {
    return defaultWindowKeyOf(_rt, source, channel);
}

Task<void> InboxSyncService::applyOutboundOptimisticPatch(QString channel, QString conversationId, QString messageType,
                                                          QString preview, std::optional<qint64> durationMs) {
    if (conversationId.isEmpty()) co_return;
    OutboundEdit edit;
    // A type of spaces only counts as blank too and becomes "text"; any other type keeps its case
    // and loses only its outer spaces.
    edit.type = messageType.trimmed().isEmpty() ? QStringLiteral("text") : messageType.trimmed();
    // Trimming turns a preview of spaces only into an empty one, so it is treated as no preview.
    edit.preview = preview.trimmed();
    edit.durationMs = durationMs;
    // The engines as they are now, each held by its state: one closed meanwhile is skipped.
    QList<Rt> runtimes;
    // The list of engines is copied before the first suspension, since engines can be created or
    // destroyed while the patch waits.
    for (InboxSyncService *engine : syncServiceInstances()) runtimes.append(engine->_rt);
    const QString hint = channel.trimmed();
    co_await runOutboundPatch(std::move(runtimes), hint, conversationId, edit);
}

// Tests a trimmed, lower-cased type from the most special case down; what matches nothing gets the
// general text. Apart from stickers the names are compared whole, so "image" gives "Image envoyée"
// but "image/png" ends at "Message envoyé".
QString InboxSyncService::outboundFallbackPreview(const QString &messageType) {
    const QString t = messageType.trimmed().toLower();
    // This test comes before the image one and looks inside the text: "image/webp" is announced as
    // a sticker because it contains "webp".
    if (t == QLatin1String("sticker") || t.contains(QLatin1String("sticker")) || t.contains(QLatin1String("webp")))
        return QStringLiteral("Sticker envoyé");
    if (t == QLatin1String("image") || t == QLatin1String("photo")) return QStringLiteral("Image envoyée");
    if (t == QLatin1String("video")) return QStringLiteral("Vidéo envoyée");
    if (t == QLatin1String("audio") || t == QLatin1String("voice") || t == QLatin1String("voice_note") || t == QLatin1String("ptt"))
        return QStringLiteral("Note vocale envoyée");
    if (t == QLatin1String("emoji") || t == QLatin1String("reaction")) return QStringLiteral("Emoji envoyé");
    if (t == QLatin1String("pdf")) return QStringLiteral("PDF envoyé");
    if (t == QLatin1String("file") || t == QLatin1String("document")) return QStringLiteral("Fichier envoyé");
    return QStringLiteral("Message envoyé");
}

InboxSyncService::InboxSyncService(Options options)
    : _rt(std::make_shared<InboxSyncRuntime>(options, options.clock ? *options.clock : Clock::shared())) {
    // The refresh queue is set up before the engine joins the live list, because methods such as
    // `metric` use the queue without testing for null.
    installRefreshQueue(_rt);
    syncServiceInstances().append(this);
}

// The state is shared and a running coroutine can keep it alive after the engine is gone, so its
// destruction cannot be relied on to stop the work. Timers are cancelled, the queue is disposed
// and the client detached here explicitly.
InboxSyncService::~InboxSyncService() {
    // Set before anything else is torn down, so that whatever runs during the steps below already
    // finds the state disposed.
    _rt->disposed = true;
    _rt->refreshQueue->dispose();
    _rt->remote.detachClient();
    _rt->retryTimers.clear();
    _rt->retryTimer.cancel();
    // Listeners may capture the page that owns the engine; dropping them keeps work that ends late
    // from calling into it.
    _rt->windowListener = nullptr;
    _rt->statuses.setListener(nullptr);
    // The engine is removed from both lists whichever holds it, as `removeAll` does nothing for an
    // absent pointer. A pointer left behind would dangle for the static calls.
    syncServiceInstances().removeAll(this);
    unrootedSyncServiceInstances().removeAll(this);
}

void InboxSyncService::bindUnreadHolds(OutboxUnreadHoldService &holds, std::function<Task<void>(QString)> markUnreadDirect) {
    // The handler owns the direct fallback and passes it on at each call without moving it out, so
    // it can serve any number of held conversations.
    holds.registerMarkUnreadHandler([direct = std::move(markUnreadDirect)](QString id, std::optional<QString> channel) {
        return markHeldConversationUnread(direct, std::move(id), std::move(channel));
    });
}

Task<void> InboxSyncService::sync(SyncArgs args) { return runSync(_rt, std::move(args)); }

// Chooses between two ways to catch up. A window that is registered and bootstrapped gets the
// delta read; any other gets a full sync, or nothing when the fallback is not allowed. Source and
// preset are settled first because the window key is built from both.
Task<bool> InboxSyncService::refreshSupportDelta(SyncArgs args, QString reason, bool allowBootstrapFallback) {
    // A local copy of the shared pointer keeps the state alive across the suspensions below, even
    // if the service is destroyed meanwhile.
    const Rt rt = _rt;
    if (!args.dateFilter) args.dateFilter = SupportInboxDateFilter::byKey(QStringLiteral("last_2h"));
    args.source = InboxSource::teamSupport;
    const QString key = windowKeyFor(args);
    const std::optional<InboxSyncFilter> filter = rt->filterOf(key);
    // Both conditions are needed: a window can have a registered filter before its key is marked
    // as bootstrapped, and then takes the fallback path.
    if (filter && rt->bootstrappedKeys.contains(key)) {
        const bool ran = co_await refreshDeltaForFilter(rt, key, *filter, allowBootstrapFallback, reason);
        co_return ran;
    }
    if (!allowBootstrapFallback) {
        rt->bump(QStringLiteral("refresh_skipped_count"));
        co_return false;
    }
    debuglog::writeLine(QStringLiteral("[InboxSync] full_refresh_fallback reason=delta_unbootstrapped key=%1 channel=%2")
                            .arg(key, args.channel));
    // A reset asked for by the caller is dropped here, so the fallback never forces one.
    args.forceReset = false;
    co_await runSync(rt, std::move(args));
    // True says that a full sync ran, not that it brought rows: `runSync` returns no result to
    // pass on.
    co_return true;
}

// Arguments that mean the same window must give the same key, so the channel is normalised for the
// source and a missing preset becomes "last_2h". `forceReset` takes no part: a forced reload reads
// into the same window.
QString InboxSyncService::windowKeyFor(const SyncArgs &args) const {
    std::optional<QStringList> labels = args.labelIds;
    // Sorted in a copy, so labels {b, a} and {a, b} share one window while the caller's list keeps
    // its order. Absent labels stay absent.
    if (labels) labels->sort();
    const QString channel = inboxSyncEffectiveChannel(args.source, args.channel);
    const SupportInboxDateFilter dateFilter = args.dateFilter.value_or(SupportInboxDateFilter::byKey(QStringLiteral("last_2h")));
    return inboxSyncWindowKey(_rt->viewerKey(), {args.source, channel, args.assignment, dateFilter.key, labels,
                                                 args.statusFilter, args.weekOffset});
}

QList<InboxConversationLocal> InboxSyncService::window(const QString &key) const { return _rt->webCache.value(key); }
std::optional<SupportSyncStatus> InboxSyncService::status(const QString &key) const { return _rt->statuses.status(key); }
bool InboxSyncService::localRestoreSettled(const QString &key) const {
    // A restore counts only for the generation it was recorded under: one settled at generation 3
    // stops counting once the filter stands at 4. The default -1 stands for no recorded restore.
    const std::optional<InboxSyncFilter> filter = _rt->filterOf(key);
    return filter && _rt->restoreSettledGeneration.value(key, -1) == filter->generation;
}
std::optional<InboxSyncFilter> InboxSyncService::filter(const QString &key) const { return _rt->filterOf(key); }
QList<InboxSyncFilter> InboxSyncService::loadedFilters() const { return registeredFilters(_rt); }
qint64 InboxSyncService::generation(const QString &key) const { return _rt->generations.value(key, 0); }
bool InboxSyncService::isCurrentSupportFilter(const QString &key, const InboxSyncFilter &filter) const {
    return isCurrentFilter(_rt, key, filter);
}

void InboxSyncService::setWindowListener(std::function<void(const QString &, const QList<InboxConversationLocal> &)> listener) {
    _rt->windowListener = std::move(listener);
}

void InboxSyncService::setStatusListener(std::function<void(const SupportSyncStatus &)> listener) {
    // An empty function must be caught before the wrapping below: the lambda around it would no
    // longer test as empty, and calling it would throw `std::bad_function_call`.
    if (!listener) {
        _rt->statuses.setListener(nullptr);
        return;
    }
    _rt->statuses.setListener([listener = std::move(listener)](const QString &, const SupportSyncStatus &status) { listener(status); });
}

Task<TeamInboxRuntimeSettings> InboxSyncService::getTeamInboxSettings() { return settingsOf(_rt); }

TeamInboxRuntimeSettings InboxSyncService::currentTeamInboxSettings() const {
    return _rt->settings.value_or(SupportInboxRemote::latestRuntimeSettings());
}

TeamInboxWindowCache &InboxSyncService::windowCache() { return *_rt->teamCache; }
TeamInboxLocalSearch &InboxSyncService::localSearch() { return _rt->teamSearch; }
TeamInboxViewStateStore &InboxSyncService::viewStateStore() { return _rt->viewStates; }
cache::CacheStore &InboxSyncService::viewStateCacheStore() { return _rt->viewStateCache; }

bool InboxSyncService::isBusy(const QString &key) const {
    return _rt->hasRealRemoteFlight(key) || _rt->hydratingKeys.contains(key) || _rt->pendingKicks.contains(key) ||
           _rt->deltaFlights.contains(key);
}

int InboxSyncService::metric(const QString &name) const {
    // The engine and its refresh queue count separately, so a name known to both gives the sum: 2
    // here and 3 there make 5.
    return _rt->metrics.value(name, 0) + _rt->refreshQueue->metric(name);
}

void InboxSyncService::queueRefreshConversation(const QString &conversationId, InboxRefreshRequest request) {
    _rt->refreshQueue->queueRefreshConversation(conversationId, std::move(request));
}

Task<bool> InboxSyncService::refreshConversation(QString conversationId, std::optional<QString> channel, QString reason,
                                                 bool requireHeader, bool requireMessages) {
    return _rt->refreshQueue->refreshConversation(std::move(conversationId), std::move(channel), std::move(reason),
                                                  requireHeader, requireMessages);
}

InboxRefreshQueue &InboxSyncService::refreshQueue() { return *_rt->refreshQueue; }

bool InboxSyncService::isRollingSupportPreset(const QString &key) {
    static const QSet<QString> rolling{QStringLiteral("last_60m"), QStringLiteral("last_2h"),    QStringLiteral("last_4h"),
                                       QStringLiteral("last_6h"),  QStringLiteral("last_12h"),   QStringLiteral("last_24h"),
                                       QStringLiteral("last_48h"), QStringLiteral("last_72h"),   QStringLiteral("today"),
                                       QStringLiteral("this_week"), QStringLiteral("this_month"), QStringLiteral("all")};
    return rolling.contains(key);
}

Task<std::optional<SupportInboxCountsResult>> InboxSyncService::fetchSupportCounts(SyncArgs args, std::optional<Instant> anchor) {
    CountsArgs counts;
    counts.assignment = args.assignment;
    counts.channel = args.channel;
    // The same default as in `windowKeyFor`, so that counts asked for without a preset concern the
    // same range as the window.
    counts.dateFilter = args.dateFilter.value_or(SupportInboxDateFilter::byKey(QStringLiteral("last_2h")));
    counts.labelIds = args.labelIds;
    counts.statusFilter = args.statusFilter;
    counts.anchor = anchor;
    counts.weekOffset = args.weekOffset;
    return fetchSupportCountsFor(_rt, std::move(counts));
}


QList<InboxSyncService *> InboxSyncService::activeInstances() { return syncServiceInstances(); }


Task<InboxMutationSummary> InboxSyncService::applyConversationPatch(InboxConversationLocal row, QString channelHint,
                                                                   QString reason) {
    return applyPatchInternal(_rt, std::move(row), std::move(channelHint), true, std::move(reason));
}

Task<std::optional<InboxConversationLocal>>
InboxSyncService::applySupportPatchByConversationId(QString conversationId, std::function<void(InboxConversationLocalFields &)> edit,
                                                    QString reason, std::optional<QString> channelHint) {
    return patchSupportById(_rt, std::move(conversationId), std::move(edit), std::move(reason), std::move(channelHint));
}

Task<InboxMutationSummary> InboxSyncService::removeConversationLocally(QString conversationId, QString channelHint, QString reason) {
    return removeLocally(_rt, std::move(conversationId), std::move(channelHint), std::move(reason));
}

std::optional<InboxConversationLocal> InboxSyncService::peekConversationById(const QString &conversationId) const {
    // A blank id is answered here without a search. No channel is given below and support is the
    // preferred source, so the first copy, the best one, is the one to show.
    if (conversationId.trimmed().isEmpty()) return std::nullopt;
    const QList<InboxConversationLocal> copies =
        message::lookupConversations(_rt, conversationId, QString(), InboxSource::teamSupport);
    if (copies.isEmpty()) return std::nullopt;
    return copies.first();
}

std::optional<InboxSource> InboxSyncService::preferredSourceForChannelHint(const QString &channelHint) const {
    return inboxSyncPreferredSourceForChannelHint(registeredFilters(_rt), channelHint);
}

QList<InboxConversationLocal> InboxSyncService::lookupConversations(const QString &conversationId, const QString &channelHint,
                                                                    std::optional<InboxSource> preferredSource) const {
    // The namespace must be spelled out: inside the class the bare name finds the member
    // functions, which hide the free one.
    return message::lookupConversations(_rt, conversationId, channelHint, preferredSource);
}

std::optional<InboxConversationLocal> InboxSyncService::lookupConversation(const QString &conversationId,
                                                                           const QString &channelHint,
                                                                           std::optional<InboxSource> preferredSource) const {
    const QList<InboxConversationLocal> copies = lookupConversations(conversationId, channelHint, preferredSource);
    if (copies.isEmpty()) return std::nullopt;
    return copies.first();
}

bool InboxSyncService::conversationPresentInRelevantCaches(const QString &conversationId, const QString &channelHint) const {
    if (conversationId.trimmed().isEmpty()) return false;
    return inboxSyncConversationPresentInRelevantCaches(publishedWindows(_rt), conversationId, channelHint);
}

std::optional<QString> InboxSyncService::resolveSeedChannel(const std::optional<QString> &channelHint,
                                                            const std::optional<QString> &recordChannel) const {
    return inboxSyncResolveSeedChannel(registeredFilters(_rt), channelHint, recordChannel);
}

Task<std::optional<InboxConversationLocal>> InboxSyncService::loadConversationFromAnySource(QString conversationId,
                                                                                            QString channelHint) {
    return loadFromAnySource(_rt, std::move(conversationId), std::move(channelHint));
}

int InboxSyncService::pendingConversationPatchCount() const { return int(_rt->pendingPatches.size()); }

Task<std::optional<InboxConversationLocal>> InboxSyncService::fetchSupportConversationById(QString conversationId, QString reason,
                                                                                           bool patchCache,
                                                                                           FetchByIdOptions options) {
    return fetchConversationById(_rt, std::move(conversationId), std::move(reason), patchCache, std::move(options));
}

std::optional<SupportConversationRetryState> InboxSyncService::supportConversationRetryState(const QString &conversationId) const {
    const auto state = _rt->retryStates.constFind(conversationId);
    if (state == _rt->retryStates.constEnd()) return std::nullopt;
    return *state;
}

// An attempt of 0 or less gets the time of the first, and from the fourth on the time stays at 8
// s.
qint64 supportConversationFetchTimeout(int attempt) {
    if (attempt <= 1) return seconds(2);
    if (attempt == 2) return seconds(3);
    if (attempt == 3) return seconds(5);
    return seconds(8);
}

qint64 supportConversationRetryDelay(int attempt) {
    const int n = std::max(1, attempt);
    // Attempt 5 waits 1 s << 4 = 16 s; attempt 6 would give 32 s, already past the cap. Returning
    // here also keeps the shift small for any higher attempt number.
    if (n >= 6) return seconds(30);
    return std::min(seconds(30), seconds(1) << (n - 1));
}

SupportConversationRetryPriority mergeSupportConversationRetryPriority(SupportConversationRetryPriority existing,
                                                                        SupportConversationRetryPriority incoming) {
    // Relies on the declaration order of the enum, where the smaller value ranks higher:
    // background then visible gives visible, while visible then background stays visible.
    return int(incoming) < int(existing) ? incoming : existing;
}

// One pass over the states that keeps the best so far. Without `dueOnly` the result need not be
// the one due soonest: a visible retry due in 10 s wins over a background one due in 5 s, because
// priority is compared first.
std::optional<QString> nextSupportConversationRetry(const QHash<QString, SupportConversationRetryState> &states, Instant now,
                                                    bool dueOnly) {
    const SupportConversationRetryState *best = nullptr;
    for (const SupportConversationRetryState &state : states) {
        // A retry due exactly at `now` is kept; only a later one is passed over.
        if (state.inFlight || (dueOnly && state.nextAttemptAt > now)) continue;
        if (!best) {
            best = &state;
            continue;
        }
        const auto rank = [](const SupportConversationRetryState &s) {
            // Tuples compare from left to right, so each field matters only when those before it
            // are equal. The creation order last makes the choice independent of the hash's
            // iteration order, which is unspecified.
            return std::tuple(int(s.priority), s.nextAttemptAt, s.attempt, s.createdOrder);
        };
        if (rank(state) < rank(*best)) best = &state;
    }
    if (!best) return std::nullopt;
    return best->conversationId;
}


InboxMarkReadGuard &InboxMarkReadGuard::shared() { return compositionScoped<InboxMarkReadGuard>(); }

// The cache and the loader it reads through, which must outlive it.
struct InboxSyncWindowCaches::Held {
    explicit Held(Clock &clock)
        : loader(clock), cache(std::make_unique<cache::MemoryCacheStore>(clock), loader, clock) {}
    // Declared before the cache on purpose: members are built in this order and destroyed in
    // reverse, so the loader exists whenever the cache can use it.
    SafeCacheChunkLoader loader;
    TeamInboxWindowCache cache;
};

InboxSyncWindowCaches &InboxSyncWindowCaches::shared() { return compositionScoped<InboxSyncWindowCaches>(); }

std::shared_ptr<TeamInboxWindowCache> InboxSyncWindowCaches::forActor(const QString &actorKey, Clock &clock) {
    // The null test is needed beside the key test: after `drop` the stored key is empty and would
    // equal an empty actor key while no cache is held. The clock is used only when a cache is
    // built, so later calls for the same actor keep the first one.
    if (!_held || _actorKey != actorKey) {
        _held = std::make_shared<Held>(clock);
        _actorKey = actorKey;
    }
    // An engine still holding the cache keeps it (and its loader) alive after a drop.
    return std::shared_ptr<TeamInboxWindowCache>(_held, &_held->cache);
}

void InboxSyncWindowCaches::drop() {
    // Releases only this holder's share, so the next `forActor` builds an empty cache even for the
    // same actor.
    _held.reset();
    _actorKey.clear();
}

void InboxMarkReadGuard::suppressNextAutoRead(const QString &conversationId) {
    // Ids form a set, so marking a conversation unread twice in a row still skips a single
    // automatic read.
    if (!conversationId.isEmpty()) _skipOnce.insert(conversationId);
}

bool InboxMarkReadGuard::consume(const QString &conversationId) {
    // `remove` tests and clears in one step: the first call after a suppression returns true, the
    // next one false.
    return !conversationId.isEmpty() && _skipOnce.remove(conversationId);
}

// The two sources take the id under different parameter names, and the backend matches parameters
// by name, so they cannot be swapped. `now` is used only for a personal read; the other three
// calls ignore it.
InboxReadStateCall inboxReadStateCall(InboxSource source, bool read, const QString &conversationId, Instant now) {
    if (source == InboxSource::teamSupport) {
        return {read ? QStringLiteral("support_mark_read_v5") : QStringLiteral("support_mark_unread_v5"),
                Json{{"p_conversation_id", conversationId}}};
    }
    if (!read) return {QStringLiteral("mark_unread_v2"), Json{{"conversation_id", conversationId}}};
    return {QStringLiteral("mark_read_v2"), Json{{"conversation_id", conversationId}, {"read_at", now.toIsoUtc()}}};
}

} // namespace kavelin::message
