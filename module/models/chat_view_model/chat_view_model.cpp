/*
 * Keeps the message list of one open chat conversation and the states shown around it: loading,
 * blocking, archive and the WhatsApp window. Server rows (cache, network pages, sync, realtime)
 * are merged into _remote, unsent entries into _outboxMessages, and rebuild() combines both into
 * _visible before notify() emits changed(). init() comes first, since it creates the repo that the
 * loaders read from; dispose() ends the timers, watches and repo. Coroutines here outlive their
 * caller, so after an await they test a QPointer to the view model, then disposed or the open
 * generation, before they touch members.
 */
#include "chat_view_model/chat_view_model.h"
#include "server_numbers/server_number.h"

#include "app_services/safe_supabase_failure.h"

#include "chat_models/message_status.h"
#include "chat_services/chat_backend_failure.h"
#include "chat_services/chat_conversation_header.h"
#include "support_inbox/support_sender_identity_cache.h"
#include "outbox/chat_outbox_service.h"
#include "outbox/kavelin_chat_runtime_settings_store.h"
#include "runtime/async/timeout.h"
#include "app_services/app_diag.h"
#include "runtime/diagnostics/debug_log.h"
#include "app_services/supabase_ready.h"
#include "supabase/errors.h"
#include "supabase/supabase_client.h"

#include <QPointer>
#include <algorithm>

namespace kavelin::message {

namespace {

// Function-local static shared by the view models of the process, so a suppression stored before a
// chat opens is found by the view model that opens it. Ids are kept exactly as given, without
// trimming.
QSet<QString> &globalAutoReadSuppressions() {
    static QSet<QString> ids;
    return ids;
}

// Used to compare channel names and conversation kinds, so " WhatsApp " equals "whatsapp".
QString lower(const QString &text) { return text.trimmed().toLower(); }

// Must get a non-null exception, as std::rethrow_exception requires; the callers here pass
// std::current_exception() from inside a handler.
QString errorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const supabase::PostgrestException &e) {
        // The backend's own message is preferred; what() fills in when it is empty.
        return e.message.isEmpty() ? QString::fromUtf8(e.what()) : e.message;
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

// The row of an answer (or of its non-null "data"): the first element of a list of maps, the map
// itself, else no row, whose members are all absent.
json::View answerRow(json::View answer) {
    // {"data": [{"a": 1}, {"a": 2}]} gives {"a": 1}. {"data": null, "a": 1} is taken as the row
    // itself, and {"data": 5} gives no row.
    const json::View inner = answer.member("data");
    const json::View data = answer.isObject() && !inner.isNull() ? inner : answer;
    if (data.isArray()) {
        const json::View first = data.empty() ? json::View() : *data.items().begin();
        return first.isObject() ? first : json::View();
    }
    return data.isObject() ? data : json::View();
}

// The row a conversation's status function answers; none when the view model was disposed or
// went while it ran. Its failures are the caller's.
// The answer's value is that row.
Task<std::optional<supabase::Answer>> vmConversationStatusRow(ChatViewModel *vm, supabase::SupabaseClient *backend,
                                                              QString rpc, QString conversation) {
    // The raw vm pointer may dangle once the call below has suspended; the QPointer turns null
    // when the view model is destroyed, so it is what gets tested afterwards.
    QPointer self(vm);
    const Json params{{"p_conversation_id", conversation}};
    supabase::Answer answer = co_await callChatRpc(*backend, rpc, params, ChatViewModel::kBackendTimeoutMicros);
    if (!self || self->disposed) co_return std::nullopt;
    answer.value = answerRow(answer.value);
    co_return answer;
}

// Accepts the forms a flag may take in an answer: true, a non-zero number, or the texts "true",
// "t" and "1" in either case. Null and other texts such as "yes" are false; a list or map is
// compared by its JSON text and so is false too.
bool parseBool(json::View value) {
    if (value.isNull()) return false;
    if (value.isBool()) return value.boolean();
    if (value.isNumber()) return value.number() != 0;
    QString text = value.isString() ? value.string() : QString::fromUtf8(json::dump(value));
    text = text.toLower();
    return text == QLatin1String("true") || text == QLatin1String("t") || text == QLatin1String("1");
}

// A value that is not a string gives no time. A text without an offset is read as local time.
std::optional<Instant> parseDate(json::View value) {
    if (!value.isString()) return std::nullopt;
    return Instant::parseIso8601(value.string(), Instant::MissingOffset::local);
}

// Null becomes no value, while an empty string stays a present, empty value. A number is given by
// its JSON text, so 42 becomes "42".
std::optional<QString> textOf(json::View value) {
    if (value.isNull()) return std::nullopt;
    if (value.isString()) return value.string();
    return QString::fromUtf8(json::dump(value));
}

// Used to compare optional times: two absent ones are equal, and present ones are equal when their
// UTC text matches to the microsecond.
QString isoOrEmpty(const std::optional<Instant> &at) { return at ? at->toIsoUtcMicros() : QString(); }

// setOutboxEntries compares this rank for the server copy and the outbox copy of one message.
int rankWithMetadata(const Message &m) { return deliveryStatusRank(m.effectiveDeliveryStatus()); }

} // namespace

// Pure function of its arguments. With 12 cached rows and no timeout or forced fetch, the network
// is not awaited and the three show flags are false. With no rows, an error wins over the empty
// state, and the empty state over the loader, so at most one of them is true.
ChatOpenMessagesLoadDecision decideChatOpenMessagesLoad(bool cacheTimedOut, bool forceNetwork, bool hasError,
                                                        const KavelinMessageLoadState &state, bool loading) {
    const bool hasMessages = state.count > 0;
    ChatOpenMessagesLoadDecision decision;
    // Rows from the cache may be shown while the network catches up in the background; with no
    // rows, or rows of source previewOnly, the opening waits for the network.
    decision.awaitNetwork = cacheTimedOut || forceNetwork || !hasMessages
                            || state.source == KavelinMessageLoadSource::previewOnly;
    decision.showError = !hasMessages && hasError;
    // "Empty" needs a settled network and no load in progress. Zero rows with the cache read but
    // the network pending gives the loader instead.
    decision.showEmpty = !hasMessages && !hasError && state.ready && !loading;
    decision.showLoader = !hasMessages && !decision.showError && !decision.showEmpty
                          && (loading || !state.cacheRead || !state.ready);
    return decision;
}

// Only stores its dependencies: nothing is read or watched before init(). A missing clock falls
// back to the shared one, so _clock can be dereferenced without a test; a missing client is looked
// up at each use by client().
ChatViewModel::ChatViewModel(QString channelName, QString id, Dependencies dependencies)
    : channel(std::move(channelName)), conversationId(std::move(id)),
      _clock(dependencies.clock ? dependencies.clock : &Clock::shared()), _client(dependencies.client),
      _outbox(dependencies.outbox), _actorRole(std::move(dependencies.actorRole)), _sendOutbox(dependencies.sendOutbox),
      _showSnackBar(std::move(dependencies.showSnackBar)), _hideSnackBar(std::move(dependencies.hideSnackBar)),
      _pickFiles(std::move(dependencies.pickFiles)),
      _restoreCachedMessages(std::move(dependencies.restoreCachedMessages)),
      _persistCachedMessages(std::move(dependencies.persistCachedMessages)) {}

// dispose() returns at once when it has already run, so an explicit call before destruction is
// fine.
ChatViewModel::~ChatViewModel() { dispose(); }

// An injected client wins. Otherwise the shared one is asked for at each call, because it may
// become available later; it can be null, which the backend calls here test before use.
supabase::SupabaseClient *ChatViewModel::client() const {
    return _client ? _client : services::SupabaseReady::clientOrNull();
}

// Code that changes _visible must end here: besides telling listeners, it drops the memoised
// customer time that was computed from the old list.
void ChatViewModel::notify() {
    // Every change of the visible list notifies: the list's derived values are read again.
    _customerAnchor.reset();
    // After dispose() a late coroutine may still reach this point; listeners then hear nothing.
    if (!disposed) emit changed();
}

QString ChatViewModel::actorRoleText() const {
    // No role: the bubble names nobody; sending is refused elsewhere (fails closed).
    return _actorRole ? _actorRole().value_or(QString()) : QString();
}

// True once the result of an awaited step no longer belongs on screen: the view model was
// disposed, a newer open raised openLoadGeneration, or the conversation id changed. The id passed
// in must already be trimmed, since it is compared with the trimmed current one.
bool ChatViewModel::isStale(int generation, const QString &id) const {
    return disposed || openLoadGeneration != generation || conversationId.trimmed() != id;
}

// Opens the conversation once: openSequence() sets _repo, and from then on a further call returns
// immediately. A failure of the sequence is turned into errorMessage and does not reach the
// caller.
Task<void> ChatViewModel::init() {
    if (disposed || _repo) co_return;
    QPointer self(this);
    const qint64 startedMs = clock().now().millis();
    debuglog::writeLine(QStringLiteral("[ChatVM] init START  channel=%1  conv=%2").arg(channel, conversationId));
    // The cursors, flags and error are reset and announced before the first await, so listeners
    // see the loading state while the sequence runs.
    loading = true;
    errorMessage.reset();
    nextBefore.reset();
    archiveNextBefore.reset();
    storageBucket.reset();
    latestMessageUpdatedAt.reset();
    historyExhausted = archiveExhausted = olderPageLoading = archiveLoading = hasArchivedMessages = false;
    cacheReadDone = networkSettled = loadedFromCache = loadedFromNetwork = false;
    notify();
    try {
        co_await openSequence();
    } catch (...) {
        // self is tested first because reading disposed goes through this, which may be gone by
        // now.
        if (self && !disposed) {
            // A failed opening counts as settled, otherwise the load state would stay not ready.
            networkSettled = true;
            errorMessage = friendlyChatLoadFailureMessage(std::current_exception());
            debuglog::writeLine(QStringLiteral("[ChatVM] init ERROR ") + errorText(std::current_exception()));
        }
    }
    // The view model may have been destroyed during the sequence; the lines below write members.
    if (!self) co_return;
    loading = false;
    if (!disposed) notify();
    debuglog::writeLine(QStringLiteral("[ChatVM] init END  messages=%1 ready=%2 ms=%3")
                            .arg(_visible.size())
                            .arg(ready() ? QStringLiteral("true") : QStringLiteral("false"))
                            .arg(clock().now().millis() - startedMs));
}

// Runs the opening in order: repo, messages, outbox, archive, WhatsApp status, then live updates
// and a catch-up sync. Steps that are not awaited report through notify() when they finish, so the
// messages do not wait for them.
Task<void> ChatViewModel::openSequence() {
    QPointer self(this);
    _repo = ChatRepo::openConversation(channel, conversationId, client(), clock());
    _repo->setChannel(channel);
    debuglog::writeLine(QStringLiteral("[ChatVM] init - open existing conv=") + conversationId);
    // Not awaited: the block status catches its own failures and updates the flags when it
    // arrives.
    refreshDirectBlockStatus();
    co_await ensureConversationMessagesLoadedOnOpen(QStringLiteral("chat_vm_init"));
    if (!self || disposed) co_return;
    const QString id = conversationId.trimmed();
    if (!id.isEmpty()) {
        // The consuming call stands on the left of || so that it runs even when the flag is
        // already set. With the operands swapped, short-circuiting would leave the id in the
        // global set and suppress a later opening as well.
        autoMarkReadSuppressed = consumeGlobalAutoReadSuppression(conversationId) || autoMarkReadSuppressed;
        attachOutbox(conversationId);
        // With rows on screen the archive state can arrive later. Without rows it is awaited,
        // because hasArchivedMessages decides whether the archive must be read to have something
        // to show.
        if (!_visible.isEmpty()) {
            refreshConversationArchiveState();
        } else {
            co_await refreshConversationArchiveState();
            if (!self || disposed) co_return;
            if (_visible.isEmpty() && hasArchivedMessages) {
                ChatRepo *repo = _repo.get();
                // Captures the repo pointer by value, not the view model. dispose() leaves the
                // repo's deletion to the event loop instead of destroying it on the spot.
                auto read = [repo](AbortSignal) { return repo->fetchArchivedWindow(120, 30, std::nullopt, true); };
                auto traced = [this, read]() {
                    return withTimeout<ChatWindowResult>(clock(), kPageTimeoutMicros, read,
                                                         QStringLiteral("fetchArchivedWindow"));
                };
                const ChatWindowResult first = co_await services::AppDiag::traceAsync(QStringLiteral("fetchArchivedWindow"), traced);
                if (!self || disposed) co_return;
                archiveNextBefore = first.nextBefore;
                archiveExhausted = first.exhausted;
                // Tested again after the await: if rows arrived meanwhile, for example from the
                // outbox, the archive page is merged with them and does not replace them.
                applyMessages(first.messages, _visible.isEmpty());
            }
        }
        // Neither call is awaited; each catches its own failures, so a slow or failing status does
        // not hold up the opening.
        if (lower(channel) == QLatin1String("whatsapp")) {
            prefetchSenderIdentity();
            refreshWhatsappWindowStatus();
        }
    }
    // The repo calls this later, hence the QPointer and not a bare this. The handle is kept so
    // that dispose() can unregister it.
    _repoListener = _repo->listen([self](const ChatMessageLocal &row) {
        if (self) self->onRealtime(row);
    });
    // Caught here so that a failed live watch is just logged. If it reached init(), it would put a
    // load error over messages that are already shown.
    try {
        _repo->watchConversation();
    } catch (...) {
        debuglog::writeLine(QStringLiteral("[ChatVM] watchConversation failed: ") + errorText(std::current_exception()));
    }
    // A conversation without an id has nothing of its own to catch up on.
    if (!id.isEmpty()) backgroundSync();
}

// Merges whatever the sync brings into the list already shown. An empty answer changes nothing,
// and a failure is logged without touching errorMessage.
Task<void> ChatViewModel::backgroundSync() {
    QPointer self(this);
    // Copied before the await, for the log line further down.
    const QString id = conversationId;
    ChatRepo *repo = _repo.get();
    try {
        const QList<ChatMessageLocal> rows = co_await repo->sync(channel);
        if (!self || disposed || rows.isEmpty()) co_return;
        debuglog::writeLine(QStringLiteral("[ChatMessagesLoad] OPEN background sync render convId=%1 count=%2")
                                .arg(id)
                                .arg(rows.size()));
        applyMessages(rows, false);
    } catch (...) {
        if (self) debuglog::writeLine(QStringLiteral("[ChatVM] background sync failed: ") + errorText(std::current_exception()));
    }
}

// Delivers the conversation's outbox entries to setOutboxEntries(). _outbox is used when present,
// and _sendOutbox only in its absence.
void ChatViewModel::attachOutbox(const QString &id) {
    QPointer self(this);
    const auto deliver = [self](const QList<OutboxEntry> &entries) {
        if (self && !self->disposed) self->setOutboxEntries(entries);
    };
    if (_outbox) {
        // The former watch is removed first, otherwise its handle would be overwritten and could
        // no longer be unwatched. Zero means there is no watch.
        if (_outboxWatch) _outbox->unwatch(_outboxWatch);
        _outboxWatch = _outbox->watchConversation(id, deliver);
    } else if (_sendOutbox) {
        _outboxSubscription = _sendOutbox->watchOutboxForConversation(id, deliver);
    }
}

Task<void> ChatViewModel::prefetchSenderIdentity() {
    // Only an agent writes from a business number; without a role nothing is sent anyway.
    const QString role = actorRoleText();
    const QString id = conversationId.trimmed();
    // Other channels, a missing id, a missing role and visitors end here, before a client is
    // looked up.
    if (lower(channel) != QLatin1String("whatsapp") || id.isEmpty() || role.isEmpty() || role == QLatin1String("visitor"))
        co_return;
    supabase::SupabaseClient *backend = client();
    if (!backend) co_return;
    // Detached from the view model: nothing below touches it, so a disposal meanwhile is harmless.
    const std::shared_ptr<bool> running = _senderPrefetchRunning;
    *running = true;
    // A failure is swallowed on purpose of the flow: this only warms a cache, and the running flag
    // below is cleared after success and failure alike.
    try {
        // The settings are read first because they carry the time limit handed to the prefetch.
        const KavelinChatRuntimeSettings settings = co_await KavelinChatRuntimeSettingsStore::instance().get();
        co_await support_sender_identity::prefetchSupportConversationSenderIdentity(backend, id,
                                                                                    settings.senderIdentityTimeout());
    } catch (...) {
    }
    *running = false;
}

// Derives the state from the current rows and flags at each call. The cache is named first: once
// it has given rows, the source stays cacheFull even after a network page arrives.
KavelinMessageLoadState ChatViewModel::kavelinMessageLoadState() const {
    KavelinMessageLoadState state;
    state.count = int(_visible.size());
    if (state.count == 0) state.source = KavelinMessageLoadSource::none;
    else if (loadedFromCache) state.source = KavelinMessageLoadSource::cacheFull;
    else if (loadedFromNetwork) state.source = KavelinMessageLoadSource::networkRecent;
    else state.source = KavelinMessageLoadSource::previewOnly;
    state.cacheRead = cacheReadDone;
    state.ready = networkSettled;
    return state;
}

// Tells whether loadOlder() has something to try. With the live history exhausted and an archive
// flagged but unread, it is true and loadOlder() turns to the archive.
bool ChatViewModel::hasOlderHistory() const {
    // An archive offers more until it is exhausted; without a cursor it has simply not been read yet.
    return (!historyExhausted && nextBefore) || (hasArchivedMessages && !archiveExhausted);
}

// Called when a new opening starts, when rows are shown or the network has settled, and on
// disposal.
void ChatViewModel::cancelOpenTimers() {
    _failsafe800.cancel();
    _failsafe1500.cancel();
    _failsafe5000.cancel();
}

// Loads the messages of the current conversation, cache first and network after. It can run again
// for the same view model: each run takes a new generation, which makes the earlier run's pending
// results stale.
Task<void> ChatViewModel::ensureConversationMessagesLoadedOnOpen(QString reason, bool forceNetwork) {
    const QString id = conversationId.trimmed();
    if (!_repo || id.isEmpty()) {
        debuglog::writeLine(QStringLiteral("[ChatMessagesLoad] OPEN skip reason=no_repo_or_conversation convId=") + id);
        co_return;
    }
    QPointer self(this);
    const int generation = ++openLoadGeneration;
    // No fetch counts as started for this opening yet. The failsafes compare this value with their
    // generation to decide whether to start one.
    networkFetchGeneration = -1;
    networkFetchInFlight = false;
    cancelOpenTimers();
    errorMessage.reset();
    loading = true;
    cacheReadDone = networkSettled = loadedFromCache = loadedFromNetwork = false;
    debuglog::writeLine(QStringLiteral("[ChatMessagesLoad] OPEN start convId=%1 reason=%2").arg(id, reason));
    notify();
    // Armed before the cache read begins, so a read that hangs is covered as well.
    scheduleOpenFailsafes(generation, id);

    // The cache read races a timer of 800 ms.
    SharedCompletion<std::optional<QList<ChatMessageLocal>>> cacheRead;
    // The outcome goes into a shared completion because it may be awaited twice: by the race below
    // and, after a timeout, by applyLateOpenCacheResult().
    settle(restoreMessagesFromOpenCache(generation, id), cacheRead);
    bool cacheTimedOut = false;
    // A read that finished without suspending skips the race and its timer.
    if (!cacheRead.isDone()) {
        SharedCompletion<bool> race;
        // false stands for "the timer fired", true for "the read finished"; cacheTimedOut is
        // therefore the negated outcome.
        Timer timer = clock().singleShot(kCacheWaitMicros, [race]() mutable { race.complete(false); });
        auto signalDone = [](SharedCompletion<std::optional<QList<ChatMessageLocal>>> read,
                             SharedCompletion<bool> race) -> Task<void> {
            // A failed read must complete the race too, so its exception is dropped here.
            try {
                co_await read;
            } catch (...) {
            }
            race.complete(true);
        };
        signalDone(cacheRead, race);
        cacheTimedOut = !co_await race;
        if (cacheTimedOut)
            debuglog::writeLine(QStringLiteral("[ChatBlackScreenGuard] no messages after 800ms -> show loader convId=") + id);
    }
    if (!self || isStale(generation, id)) co_return;
    bool cacheGaveRows = false;
    if (cacheTimedOut) {
        // Not awaited: the slow cache read goes on by itself while the network fetch below starts.
        applyLateOpenCacheResult(cacheRead, generation, id);
    } else {
        cacheReadDone = true;
        const auto rows = cacheRead.value();
        // An absent list (a stale read) and an empty one are both treated as a cache miss.
        if (rows && !rows->isEmpty()) {
            cacheGaveRows = true;
            loadedFromCache = true;
            // Cleared before applyMessages(), which notifies, so that listeners see the rows
            // together with the finished loading state.
            loading = false;
            applyMessages(*rows, true);
            cancelOpenTimers();
            debuglog::writeLine(QStringLiteral("[ChatMessagesLoad] OPEN cache hit convId=%1 count=%2").arg(id).arg(rows->size()));
        } else {
            debuglog::writeLine(QStringLiteral("[ChatMessagesLoad] OPEN cache miss convId=") + id);
        }
    }
    const ChatOpenMessagesLoadDecision decision =
        decideChatOpenMessagesLoad(cacheTimedOut, forceNetwork, errorMessage && !errorMessage->trimmed().isEmpty(),
                                   kavelinMessageLoadState(), loading);
    if (decision.awaitNetwork) {
        // The first network page may replace the list only when the cache gave nothing and nothing
        // else is visible; otherwise pages are merged into what is shown.
        const bool replaces = !cacheGaveRows && _visible.isEmpty();
        co_await fetchFromNetworkOnOpen(id, generation,
                                        cacheTimedOut ? QStringLiteral("open_cache_timeout")
                                                      : QStringLiteral("open_cache_empty_or_partial"),
                                        replaces, 30);
    } else {
        // Cached rows are already on screen, so the refresh runs in the background and merges
        // without replacing them.
        fetchFromNetworkOnOpen(id, generation, QStringLiteral("open_stale_while_revalidate"), false, 30);
    }
}

// Answers with the rows to show first. No value means the view model went or the opening is stale;
// an empty list means nothing was cached, or the read failed.
Task<std::optional<QList<ChatMessageLocal>>> ChatViewModel::restoreMessagesFromOpenCache(int generation, QString id) {
    try {
        QPointer self(this);
        QList<ChatMessageLocal> rows;
        // An injected reader takes the place of the built-in row cache. It is awaited, so self
        // must be tested before the next member is read.
        if (_restoreCachedMessages) {
            Task<QList<ChatMessageLocal>> restore = _restoreCachedMessages(channel, conversationId);
            rows = co_await std::move(restore);
            if (!self) co_return std::nullopt;
        } else {
            rows = _messageCache.restoreViewport(channel, conversationId);
        }
        if (isStale(generation, id)) co_return std::nullopt;
        if (rows.isEmpty()) {
            // With an empty cache, rows the repo already holds in memory serve instead, and are
            // written to the cache so that the next opening finds them there.
            QList<ChatMessageLocal> memory = _repo ? _repo->getAll() : QList<ChatMessageLocal>();
            if (memory.isEmpty()) co_return QList<ChatMessageLocal>();
            // Keeps the end of the list. If kCacheRows were 100, a list of 130 rows would lose its
            // first 30.
            if (memory.size() > kCacheRows) memory = memory.mid(memory.size() - kCacheRows);
            if (_persistCachedMessages) _persistCachedMessages(channel, conversationId, memory);
            else _messageCache.persistMessages(channel, conversationId, memory, false, ChatMessageRowCache::Scope::recent);
            debuglog::writeLine(QStringLiteral("[ChatMessagesLoad] OPEN local-store cache fallback count=%1").arg(memory.size()));
            co_return memory;
        }
        if (rows.size() > kCacheRows) rows = rows.mid(rows.size() - kCacheRows);
        co_return rows;
    } catch (...) {
        debuglog::writeLine(QStringLiteral("[ChatMessagesLoad] OPEN cache fail convId=") + id);
        // A broken cache is reported as empty, so the opening continues with the network.
        co_return QList<ChatMessageLocal>();
    }
}

// Picks up the cache read that lost the race against the timer. Its rows are applied only while
// nothing is visible, so they do not reset a list that the network has filled meanwhile.
Task<void> ChatViewModel::applyLateOpenCacheResult(SharedCompletion<std::optional<QList<ChatMessageLocal>>> read,
                                                   int generation, QString id) {
    QPointer self(this);
    std::optional<QList<ChatMessageLocal>> rows;
    try {
        // If the read throws, rows keeps no value and the test below ends the function.
        rows = co_await read;
    } catch (...) {
    }
    if (!self || isStale(generation, id) || !rows) co_return;
    cacheReadDone = true;
    if (!rows->isEmpty() && _visible.isEmpty()) {
        loadedFromCache = true;
        loading = false;
        applyMessages(*rows, true);
        cancelOpenTimers();
        debuglog::writeLine(QStringLiteral("[ChatMessagesLoad] OPEN cache late hit convId=%1 count=%2").arg(id).arg(rows->size()));
    } else {
        debuglog::writeLine(QStringLiteral("[ChatMessagesLoad] OPEN cache late miss convId=") + id);
        // Nothing is applied, but cacheReadDone has changed, and the loader decision depends on
        // it.
        notify();
    }
}

// Arms three timers against an opening that shows nothing: the first restores the loader, the
// second starts a fetch if none has begun, the third clears the error and tries once more. They do
// nothing once rows are visible or the opening is stale.
void ChatViewModel::scheduleOpenFailsafes(int generation, QString id) {
    QPointer self(this);
    // self is tested first, so a timer that fires after destruction stops here, before the
    // callbacks use self.
    const auto live = [self, generation, id]() { return self && !self->isStale(generation, id) && self->_visible.isEmpty(); };
    _failsafe800 = clock().singleShot(kCacheWaitMicros, [self, live, id]() {
        if (!live()) return;
        debuglog::writeLine(QStringLiteral("[ChatBlackScreenGuard] no messages after 800ms -> show loader convId=") + id);
        self->loading = true;
        self->notify();
    });
    _failsafe1500 = clock().singleShot(kForceFetchMicros, [self, live, generation, id]() {
        // An equal generation means a fetch was already started for this opening, whether it is
        // still running or done; a second one is not forced.
        if (!live() || self->networkFetchGeneration == generation) return;
        debuglog::writeLine(QStringLiteral("[ChatBlackScreenGuard] no network after 1500ms -> force fetch convId=") + id);
        // Uses a window of 1 day, where the regular opening asks for 30.
        self->fetchFromNetworkOnOpen(id, generation, QStringLiteral("black_screen_guard_force_fetch"), true, 1);
    });
    _failsafe5000 = clock().singleShot(kOfflineMicros, [self, live, generation, id]() {
        if (!live()) return;
        debuglog::writeLine(QStringLiteral("[ChatBlackScreenGuard] no result after 5000ms -> retry or offline convId=") + id);
        self->loading = true;
        self->errorMessage.reset();
        // With a fetch already started, this timer just brings the loader back and drops the
        // error; the running fetch will settle the state.
        if (self->networkFetchGeneration != generation)
            self->fetchFromNetworkOnOpen(id, generation, QStringLiteral("open_cache_miss_retry_online"), true, 1);
        self->notify();
    });
}

// Runs the network part of one opening and settles its state. An empty result falls back to a
// sync, and a failure becomes errorMessage only when there is nothing to show. Results for a stale
// generation are dropped without touching the flags.
Task<void> ChatViewModel::fetchFromNetworkOnOpen(QString id, int generation, QString reason, bool firstPageReplaces,
                                                 int windowDays) {
    if (isStale(generation, id)) co_return;
    // The guard applies within one generation. A fetch left over from an earlier opening does not
    // hold back a new one.
    if (networkFetchInFlight && networkFetchGeneration == generation) {
        debuglog::writeLine(QStringLiteral("[ChatMessagesLoad] OPEN network fetch skip convId=%1 reason=already_in_flight").arg(id));
        co_return;
    }
    networkFetchInFlight = true;
    networkFetchGeneration = generation;
    debuglog::writeLine(QStringLiteral("[ChatMessagesLoad] OPEN network fetch start convId=%1 reason=%2").arg(id, reason));
    QPointer self(this);
    try {
        QList<ChatMessageLocal> rows = co_await fetchProgressively(id, generation, firstPageReplaces, windowDays);
        if (!self) co_return;
        if (rows.isEmpty() && !isStale(generation, id) && _repo) {
            debuglog::writeLine(QStringLiteral("[ChatMessagesLoad] OPEN network empty -> sync fallback convId=") + id);
            ChatRepo *repo = _repo.get();
            // The channel name is copied into the closure and the repo passed by pointer, so the
            // work does not read the view model while it runs.
            auto work = [repo, channelName = channel](AbortSignal) { return repo->sync(channelName); };
            try {
                rows = co_await withTimeout<QList<ChatMessageLocal>>(clock(), kSyncFallbackMicros, work,
                                                                     QStringLiteral("sync"));
            } catch (const TimeoutError &) {
                // A timed-out fallback counts as "no rows" and not as an error, so the
                // conversation settles as empty. Other exceptions go to the outer handler.
                rows.clear();
            }
            if (!self) co_return;
        }
        if (!isStale(generation, id)) {
            if (!rows.isEmpty()) loadedFromNetwork = true;
            // Set even for an empty result: this is what lets the empty state replace the loader.
            networkSettled = true;
            loading = false;
            if (!rows.isEmpty()) {
                errorMessage.reset();
                // fetchProgressively() has already merged its pages; the same rows are merged
                // again by key. For rows from the sync fallback this is the first merge.
                applyMessages(rows, false);
            } else {
                notify();
            }
        }
    } catch (...) {
        if (!self) co_return;
        if (!isStale(generation, id)) {
            networkSettled = true;
            loading = false;
            // Rows on screen, from the cache or from a page read before the failure, matter more
            // than the error, so it is cleared for them.
            if (!_visible.isEmpty()) errorMessage.reset();
            else errorMessage = friendlyChatLoadFailureMessage(std::current_exception());
            debuglog::writeLine(QStringLiteral("[ChatMessagesLoad] OPEN network fetch fail convId=") + id);
            notify();
        }
    }
    // In-flight flags of a stale fetch must stay as they are: by now they may describe the fetch
    // of a newer opening.
    if (!self || isStale(generation, id)) co_return;
    networkFetchInFlight = false;
    if (!_visible.isEmpty() || networkSettled) cancelOpenTimers();
}

// Reads pages of growing size and applies each one as it arrives, so the first messages appear
// after a request for two rows. Three full pages bring 2 + 4 + 8 = 14 rows. It returns what it
// gathered even when it stopped because the opening went stale; the caller tests that.
Task<QList<ChatMessageLocal>> ChatViewModel::fetchProgressively(QString id, int generation, bool firstPageReplaces,
                                                                int windowDays) {
    static constexpr int kBatches[] = {2, 4, 8, 16, 32, 64, 128, 256, 512, 1024};
    QList<ChatMessageLocal> all;
    std::optional<Instant> cursor;
    std::optional<QString> idCursor;
    int step = 0, retries = 0;
    bool replaceNext = true;
    QPointer self(this);
    while (self && !isStale(generation, id) && step < 10 && _repo) {
        const int batch = kBatches[step];
        ChatRepo *repo = _repo.get();
        // The cursors are copied into the closure, since the loop assigns new values to them after
        // the page arrives.
        auto work = [repo, cursor, batch, windowDays, idCursor](AbortSignal) {
            return repo->fetchWindow(cursor, ChatRepo::Scope::recent, batch, windowDays, idCursor);
        };
        ChatWindowResult page = co_await withTimeout<ChatWindowResult>(clock(), kPageTimeoutMicros, work,
                                                                       QStringLiteral("fetchWindow"));
        // Nothing of a page is applied once the opening is stale.
        if (!self || isStale(generation, id)) break;
        if (page.messages.isEmpty()) {
            // An empty page that does not claim the end is tried again with a smaller size and the
            // same cursor, up to three times. From a request for 16 rows this goes to 8, 4 and 2;
            // at the smallest size it gives up.
            if (!page.exhausted && step > 0 && retries < 3) {
                --step;
                ++retries;
                continue;
            }
            // Without a new cursor the last one used is kept, so loadOlder() can go on from there.
            nextBefore = page.nextBefore ? page.nextBefore : cursor;
            historyExhausted = page.exhausted;
            break;
        }
        all.append(page.messages);
        nextBefore = page.nextBefore;
        historyExhausted = page.exhausted;
        // The first page already settles the opening, so the loader ends while further pages are
        // being read.
        loadedFromNetwork = networkSettled = true;
        loading = false;
        errorMessage.reset();
        // Replacing is limited to the first page and to an empty screen; rows that arrived
        // meanwhile are kept and merged.
        applyMessages(page.messages, replaceNext && firstPageReplaces && _visible.isEmpty());
        cursor = page.nextBefore;
        idCursor = page.nextBeforeMessageId;
        if (!page.exhausted && page.nextBefore) {
            // The size stays at the last entry, 1024, once it is reached; the loop then ends when
            // the history is exhausted or no cursor comes back.
            step = std::min(step + 1, 9);
            retries = 0;
            replaceNext = false;
            continue;
        }
        break;
    }
    co_return all;
}

// Sets the block with its reason and time. Unblocking drops both, and an empty reason counts as
// none. It notifies only on a real change, so repeated outbox deliveries with the same error stay
// silent.
void ChatViewModel::setBlockingState(bool isBlocked, std::optional<Instant> at, std::optional<QString> reason) {
    const std::optional<QString> keptReason = isBlocked && reason && !reason->isEmpty() ? reason : std::nullopt;
    const std::optional<Instant> keptAt = isBlocked ? at : std::nullopt;
    const bool change = isBlocked != blocked || keptReason != blockedReason || isoOrEmpty(keptAt) != isoOrEmpty(blockedAt);
    blocked = isBlocked;
    blockedReason = keptReason;
    blockedAt = keptAt;
    if (change) notify();
}

// Starts or stops telling the server that this conversation is open. An inactive request, an
// untracked channel or a missing id leads to the stop path.
Task<void> ChatViewModel::setOpenSessionActive(bool active) {
    static const QStringList kTracked{QStringLiteral("whatsapp"), QStringLiteral("webvisitor"), QStringLiteral("visitors"),
                                      QStringLiteral("members")};
    if (!conversationId.isEmpty() && kTracked.contains(lower(channel)) && active) {
        openSessionActive = true;
        // Remembered separately so that later touches and the closing call name the conversation
        // the session was started for.
        openSessionConversationId = conversationId;
        QPointer self(this);
        co_await touchOpenSession();
        // The session may have been stopped during the first touch; starting the timer then would
        // leave it running with no session.
        if (!self || disposed || !openSessionActive) co_return;
        _openSessionTimer = clock().periodic(kOpenSessionPeriodMicros, [self]() {
            if (self) self->touchOpenSession();
        });
        co_return;
    }
    stopOpenSessionTracking();
}

// Tells the server once that the session is alive. It is best effort: a failure is ignored, and
// the periodic timer makes the next attempt.
Task<void> ChatViewModel::touchOpenSession() {
    if (!openSessionActive) co_return;
    const QString id = openSessionConversationId.value_or(conversationId);
    supabase::SupabaseClient *backend = client();
    if (id.isEmpty() || !backend) co_return;
    try {
        const Json params{{"p_conversation_id", id}};
        co_await callChatRpc(*backend, QStringLiteral("support_touch_open_conversation_v5"), params, kBackendTimeoutMicros);
    } catch (...) {
    }
}

void ChatViewModel::stopOpenSessionTracking() {
    // Read before the session id is reset below. Without a session it falls back to the current
    // conversation, so the closing call is sent in that case too.
    const QString id = openSessionConversationId.value_or(conversationId);
    openSessionActive = false;
    openSessionConversationId.reset();
    _openSessionTimer.cancel();
    supabase::SupabaseClient *backend = client();
    if (id.isEmpty() || !backend) return;
    // The lambda captures nothing and takes its values as parameters, because a coroutine copies
    // its parameters into its own frame while captures would die with the temporary lambda. It
    // does not use the view model, so dispose() can start it and go on.
    [](supabase::SupabaseClient *c, QString conversation) -> Task<void> {
        try {
            const Json params{{"p_conversation_id", conversation}};
            co_await callChatRpc(*c, QStringLiteral("support_close_open_conversation_v5"), params, kBackendTimeoutMicros);
        } catch (...) {
        }
    }(backend, id);
}

// Holds for one opening: the id stays in the set until openSequence() of that conversation
// consumes it.
void ChatViewModel::suppressAutoMarkReadOnceFor(const QString &id) {
    if (!id.isEmpty()) globalAutoReadSuppressions().insert(id);
}

bool ChatViewModel::consumeGlobalAutoReadSuppression(const QString &id) {
    if (id.isEmpty()) return false;
    // remove() answers whether the id was present, so testing and consuming are one step and a
    // second call gives false.
    return globalAutoReadSuppressions().remove(id);
}

// Merge ---------------------------------------------------------------------------------------

void ChatViewModel::updatePartnerFields(const ChatMessageLocal &row) {
    // Fills the conversation partner's fields, so rows with the assistant role are passed over. A
    // field is written only while it is unset: the first value found stays.
    if (row.senderRole == QLatin1String("assistant")) return;
    // The sender text stands in when the row has no first name.
    if (!partnerName) partnerName = row.firstName ? row.firstName : std::optional<QString>(row.sender);
    if (!partnerAvatarUrl) partnerAvatarUrl = row.avatarUrl;
    if (!partnerPhone) partnerPhone = row.phone;
    if (!partnerCountryIso) partnerCountryIso = row.countryIso;
}

// Goes from the end of the list, where the newest row is after sorting, to the first row that is
// not from the assistant, and takes the fields from that row alone.
void ChatViewModel::updatePartnerFromRows(const QList<ChatMessageLocal> &rows) {
    for (qsizetype i = rows.size() - 1; i >= 0; --i)
        if (rows[i].senderRole != QLatin1String("assistant")) {
            updatePartnerFields(rows[i]);
            return;
        }
}

// Blocked members are hidden in group conversations only; a message without a member id stays
// visible.
bool ChatViewModel::shouldHide(const Message &m) const {
    return isGroupConversation() && m.memberId() && blockedMemberIds.contains(*m.memberId());
}

// Builds _visible anew from outbox and remote messages and notifies. Callers change those two
// lists first and call this last.
void ChatViewModel::rebuild() {
    if (disposed) return;
    // Without a group or without blocked members an empty function is passed, so no filter is
    // called per message.
    const bool group = isGroupConversation() && !blockedMemberIds.isEmpty();
    _visible = chatVmRebuild(_outboxMessages, _remote,
                             group ? std::function<bool(const Message &)>([this](const Message &m) { return shouldHide(m); })
                                   : std::function<bool(const Message &)>());
    notify();
}

// Merges a batch of rows into _remote, or replaces _remote with it when reset is true. Rows are
// sorted, deletions are split off, and the rest is mapped to messages. A page that fits at one end
// of the list is attached there; otherwise the batch is merged by key and the visible list
// rebuilt.
void ChatViewModel::applyMessages(const QList<ChatMessageLocal> &input, bool reset) {
    if (disposed) return;
    // Pages arrive in order and without deletions: they are read as they are, not copied.
    QList<ChatMessageLocal> rows = input;
    // The input is tested first because sorting detaches the shared QList and copies its rows. The
    // stable sort keeps equal rows in the order they came.
    if (!std::is_sorted(input.cbegin(), input.cend(), chat_vm_order::localRowLess))
        std::stable_sort(rows.begin(), rows.end(), chat_vm_order::localRowLess);
    QSet<QString> deleted;
    for (const ChatMessageLocal &row : std::as_const(rows)) {
        if (!row.deletedAt) continue;
        // Both ids are collected, since the message held may be known by its server id or by the
        // client id it was sent with.
        if (!row.id.isEmpty()) deleted.insert(row.id);
        const QString client = row.clientMessageId.value_or(QString()).trimmed();
        if (!client.isEmpty()) deleted.insert(client);
    }
    QList<ChatMessageLocal> live = rows;
    if (!deleted.isEmpty()) live.removeIf([](const ChatMessageLocal &row) { return row.deletedAt.has_value(); });
    QList<Message> mapped;
    if (!live.isEmpty()) {
        updatePartnerFromRows(live);
        // One time is taken for the whole batch, so its messages are mapped against the same
        // moment.
        const Instant now = clock().now();
        mapped.reserve(live.size());
        for (const ChatMessageLocal &row : std::as_const(live)) mapped.append(chatVmRowToMessage(row, now));
    }
    // A page of new messages older (or newer) than all held ones, as the open and the history
    // read them, costs its own size: the lists grow at one end instead of being rebuilt.
    if (!reset && deleted.isEmpty() && !mapped.isEmpty() && _outboxMessages.isEmpty() && !disposed) {
        // The key set is rebuilt only when something else has changed _remote since. Code that
        // alters _remote outside this path must clear _remoteKeysValid.
        if (!_remoteKeysValid) {
            _remoteKeys.clear();
            for (const Message &m : _remote) _remoteKeys.insert(chatVmMessageKey(m));
            _remoteKeysValid = true;
        }
        bool atFront = false;
        // When the page cannot simply be attached, the full merge below takes over.
        if (chatVmExtendMessages(_remote, _remoteKeys, mapped, atFront)) {
            const bool group = isGroupConversation() && !blockedMemberIds.isEmpty();
            chatVmExtendVisible(_visible, mapped, atFront,
                                group ? std::function<bool(const Message &)>([this](const Message &m) { return shouldHide(m); })
                                      : std::function<bool(const Message &)>());
            notify();
            return;
        }
    }
    // The merge below changes _remote without updating the key set.
    _remoteKeysValid = false;
    if (reset) _remote.clear();
    else chatVmRemoveByKeys(_remote, deleted);
    if (!mapped.isEmpty()) chatVmUpsertMessages(_remote, mapped);
    rebuild();
}

// Takes the conversation's current outbox entries as a whole and replaces those held before. It
// reads block errors from them, drops entries whose server copy is at least as far along, and
// rebuilds the list from the rest.
void ChatViewModel::setOutboxEntries(const QList<OutboxEntry> &entries) {
    if (disposed) return;
    const OutboxEntry *directBlock = nullptr;
    for (const OutboxEntry &entry : entries) {
        // Error codes are searched inside the upper-cased text, so surrounding words and letter
        // case do not matter.
        const QString error = entry.message.lastError.value_or(QString()).toUpper();
        if (error.contains(QLatin1String("MEMBER_BLOCKED")) || error.contains(QLatin1String("VISITOR_BLOCKED")))
            setBlockingState(true, blockedAt ? blockedAt : std::optional<Instant>(clock().now()), blockedReason);
        // Keeps a pointer into entries, which stays valid for this call; with several matches the
        // last one counts.
        if (error.contains(QLatin1String("YOU_BLOCKED_THIS_MEMBER")) || error.contains(QLatin1String("BLOCKED_BY_OTHER_MEMBER")))
            directBlock = &entry;
    }
    if (directBlock) {
        const QString error = directBlock->message.lastError.value_or(QString()).toUpper();
        // The other member is passed as unknown, which keeps the id already held. The flags follow
        // the error text at once, and the status request after it brings the server's view.
        setDirectBlockState(std::nullopt, error.contains(QLatin1String("YOU_BLOCKED_THIS_MEMBER")),
                            error.contains(QLatin1String("BLOCKED_BY_OTHER_MEMBER")));
        refreshDirectBlockStatus();
    }
    // Index positions into _remote, so _remote must not be reordered while they are in use.
    QHash<QString, qsizetype> byId, byClient;
    for (qsizetype i = 0; i < _remote.size(); ++i) {
        const QString id = _remote[i].id().trimmed();
        if (!id.isEmpty()) byId.insert(id, i);
        const QString client = _remote[i].clientMessageId().value_or(QString()).trimmed();
        if (!client.isEmpty()) byClient.insert(client, i);
    }
    const QString role = actorRoleText();
    const Instant now = clock().now();
    QList<OutboxEntry> kept;
    QList<std::pair<Message, Message>> absorbed;
    for (const OutboxEntry &entry : entries) {
        const QString local = entry.message.localId.trimmed();
        const QString server = entry.message.serverMessageId.value_or(QString()).trimmed();
        std::optional<qsizetype> hit;
        // Tried in this order: server id, local id as message id, local id as client id, then
        // server id as client id. The first match wins.
        if (!server.isEmpty() && byId.contains(server)) hit = byId.value(server);
        else if (byId.contains(local)) hit = byId.value(local);
        else if (byClient.contains(local)) hit = byClient.value(local);
        else if (!server.isEmpty() && byClient.contains(server)) hit = byClient.value(server);
        if (!hit) {
            kept.append(entry);
            continue;
        }
        const Message projection = chatVmOutboxToMessage(entry, role, now);
        const Message &serverCopy = _remote[*hit];
        const int serverRank = rankWithMetadata(serverCopy);
        // The server copy takes over only with a rank of at least 20 and not below the outbox
        // copy. Server 20 against outbox 10 is absorbed; server 10, or server 20 against outbox
        // 30, keeps the entry.
        if (serverRank < 20 || serverRank < rankWithMetadata(projection)) {
            kept.append(entry);
            continue;
        }
        // Collected first and applied after the loop, because absorbing sorts _remote again and
        // would invalidate the positions held in byId and byClient.
        absorbed.append({projection, serverCopy});
    }
    for (const auto &[projection, serverCopy] : absorbed) absorbOutboxChronologyIntoRemote(projection, serverCopy);
    std::stable_sort(kept.begin(), kept.end(),
                     [](const OutboxEntry &a, const OutboxEntry &b) { return compareOutboxEntries(a, b) < 0; });
    // _keptOutbox and _outboxMessages describe the same entries, raw and mapped; they are replaced
    // together here and in pruneOutboxFor().
    _keptOutbox = kept;
    _outboxMessages.clear();
    for (const OutboxEntry &entry : _keptOutbox) _outboxMessages.append(chatVmOutboxToMessage(entry, role, now));
    std::stable_sort(_outboxMessages.begin(), _outboxMessages.end(), chat_vm_order::messageLess);
    rebuild();
}

// Carries details of the sent outbox copy over to its server message, found as the same object, by
// id or by a non-empty client id.
void ChatViewModel::absorbOutboxChronologyIntoRemote(const Message &projected, const Message &serverCopy) {
    const QString id = projected.id().trimmed();
    const QString client = projected.clientMessageId().value_or(QString()).trimmed();
    for (Message &remote : _remote) {
        const QString remoteClient = remote.clientMessageId().value_or(QString()).trimmed();
        if (remote.isSameObject(serverCopy) || remote.id().trimmed() == id
            || (!remoteClient.isEmpty() && remoteClient == client)) {
            remote = hydrateRemoteFromOptimistic(projected, remote);
            _remoteKeysValid = false;
            // Hydration may change what the order depends on, so the list is sorted again. The
            // function must return right after, as the loop's position no longer means anything.
            std::stable_sort(_remote.begin(), _remote.end(), chat_vm_order::messageLess);
            return;
        }
    }
}

// Finds the held outbox entry that a server row confirms, by local or server id, and returns it as
// a message. It has to be asked before pruneOutboxFor() removes that entry.
std::optional<Message> ChatViewModel::matchingOutboxMessageFor(const ChatMessageLocal &row) const {
    QSet<QString> keys;
    if (!row.id.isEmpty()) keys.insert(row.id);
    if (row.clientMessageId && !row.clientMessageId->isEmpty()) keys.insert(*row.clientMessageId);
    if (_keptOutbox.isEmpty() || keys.isEmpty()) return std::nullopt;
    for (const OutboxEntry &entry : _keptOutbox) {
        const QString server = entry.message.serverMessageId.value_or(QString()).trimmed();
        if (keys.contains(entry.message.localId) || (!server.isEmpty() && keys.contains(server)))
            return chatVmOutboxToMessage(entry, actorRoleText(), clock().now());
    }
    return std::nullopt;
}

// Removes the outbox entries that the row confirms and maps the remaining ones again. It does not
// touch _visible; the caller rebuilds.
void ChatViewModel::pruneOutboxFor(const ChatMessageLocal &row) {
    QSet<QString> keys;
    if (!row.id.isEmpty()) keys.insert(row.id);
    if (row.clientMessageId && !row.clientMessageId->isEmpty()) keys.insert(*row.clientMessageId);
    if (_keptOutbox.isEmpty() || keys.isEmpty()) return;
    _keptOutbox.removeIf([&keys](const OutboxEntry &entry) {
        return keys.contains(entry.message.localId)
               || (entry.message.serverMessageId && keys.contains(*entry.message.serverMessageId));
    });
    std::stable_sort(_keptOutbox.begin(), _keptOutbox.end(),
                     [](const OutboxEntry &a, const OutboxEntry &b) { return compareOutboxEntries(a, b) < 0; });
    const QString role = actorRoleText();
    const Instant now = clock().now();
    _outboxMessages.clear();
    for (const OutboxEntry &entry : _keptOutbox) _outboxMessages.append(chatVmOutboxToMessage(entry, role, now));
    std::stable_sort(_outboxMessages.begin(), _outboxMessages.end(), chat_vm_order::messageLess);
}

// Applies one live row. A deletion removes the message by both ids; another row is enriched from
// its outbox copy, merged, and then takes that copy's place.
void ChatViewModel::onRealtime(const ChatMessageLocal &row) {
    if (disposed) return;
    updatePartnerFields(row);
    if (row.deletedAt) {
        QSet<QString> keys{row.id};
        if (row.clientMessageId && !row.clientMessageId->isEmpty()) keys.insert(*row.clientMessageId);
        _remoteKeysValid = false;
        chatVmRemoveByKeys(_remote, keys);
        rebuild();
        return;
    }
    _remoteKeysValid = false;
    const Message mapped = chatVmRowToMessage(row, clock().now());
    // Looked up before pruneOutboxFor() below, which discards the entry.
    const std::optional<Message> optimistic = matchingOutboxMessageFor(row);
    chatVmUpsertMessages(_remote, {optimistic ? hydrateRemoteFromOptimistic(*optimistic, mapped) : mapped});
    pruneOutboxFor(row);
    // The archive flag is kept as it is, and no notification is asked for because rebuild() sends
    // one right after.
    setConversationArchiveState(std::nullopt, row.updatedAt ? row.updatedAt : row.createdAt, false, QStringLiteral("hot"));
    rebuild();
    // A new message may have moved the end of the reply window, so the server is asked again.
    if (lower(channel) == QLatin1String("whatsapp")) refreshWhatsappWindowStatus();
}

// History and archive -------------------------------------------------------------------------

Task<void> ChatViewModel::loadOlder() {
    // One page at a time: a repeated request while a page is loading is ignored.
    if (olderPageLoading) co_return;
    QPointer self(this);
    // Once the live history has nothing more to offer, the same request continues in the archive.
    if ((historyExhausted || !nextBefore) && hasArchivedMessages && !archiveExhausted) {
        co_await loadArchivedMessages();
        co_return;
    }
    if (historyExhausted || !nextBefore || !_repo || conversationId.isEmpty()) co_return;
    olderPageLoading = true;
    try {
        ChatWindowResult page = co_await _repo->fetchWindow(nextBefore, ChatRepo::Scope::history, 100, 3650);
        if (!self || disposed) co_return;
        // An absent cursor does not erase the one held; historyExhausted tells whether to go on.
        if (page.nextBefore) nextBefore = page.nextBefore;
        historyExhausted = page.exhausted;
        // An empty last page would leave the user's request without a result, so the archive is
        // read in the same step.
        if (!page.messages.isEmpty()) applyMessages(page.messages, false);
        else if (historyExhausted && hasArchivedMessages && !archiveExhausted) co_await loadArchivedMessages();
    } catch (...) {
        // The failure is only logged; the loading flag is cleared below, so the same page can be
        // requested again.
        debuglog::writeLine(QStringLiteral("[ChatVM] loadOlder FAILED ") + errorText(std::current_exception()));
    }
    if (self) olderPageLoading = false;
}

// Picks the time from which the archive is read backwards: the archive's own cursor, else the
// first server message held, else the first visible one that is not from the outbox, else the live
// cursor.
std::optional<Instant> ChatViewModel::archiveBeforeSeed() const {
    std::optional<Instant> seed = archiveNextBefore;
    if (!seed && !_remote.isEmpty()) seed = _remote.first().timestamp();
    if (!seed)
        for (const Message &m : _visible)
            if (!m.isOutbox()) {
                seed = m.timestamp();
                break;
            }
    if (!seed) seed = nextBefore;
    if (!seed) return std::nullopt;
    // A seed of 10:00:00.000000 becomes 10:00:00.000001, so a strict "before" comparison still
    // admits rows stamped exactly at the seed. Rows already held are merged by key.
    return seed->plusMicros(1);
}

// Reads one archive page and merges it. archiveLoading keeps a second read from starting and is
// announced before and after the read, including after a failure.
Task<void> ChatViewModel::loadArchivedMessages() {
    if (archiveLoading || !hasArchivedMessages || !_repo || conversationId.isEmpty()) co_return;
    // Taken before the notification below, so listeners cannot influence the starting point.
    const std::optional<Instant> cursor = archiveBeforeSeed();
    archiveLoading = true;
    notify();
    QPointer self(this);
    try {
        ChatWindowResult page = co_await _repo->fetchArchivedWindow(100, 3650, cursor);
        if (!self || disposed) co_return;
        // Taken over even when absent; archiveBeforeSeed() then falls back to the messages held.
        archiveNextBefore = page.nextBefore;
        archiveExhausted = page.exhausted;
        if (!page.messages.isEmpty()) applyMessages(page.messages, false);
        else notify();
    } catch (...) {
        debuglog::writeLine(QStringLiteral("[ChatVM] loadArchivedMessages FAILED ") + errorText(std::current_exception()));
    }
    if (!self) co_return;
    archiveLoading = false;
    notify();
}

// Reads the conversation's header row and takes over its archive flag, latest update time and
// storage bucket. Without a row the held state stays.
Task<void> ChatViewModel::refreshConversationArchiveState() {
    static const QStringList kChannels{QStringLiteral("members"), QStringLiteral("webvisitor"), QStringLiteral("visitors"),
                                       QStringLiteral("whatsapp")};
    if (conversationId.isEmpty() || !kChannels.contains(lower(channel))) co_return;
    supabase::SupabaseClient *backend = client();
    if (!backend) co_return;
    QPointer self(this);
    try {
        const std::optional<supabase::Answer> header =
            co_await fetchChatConversationHeaderRow(*backend, conversationId, kHeaderBudgetMicros);
        if (!self || disposed || !header) co_return;
        const json::View row = header->value;
        const json::View archived = row.member("has_archived_messages");
        // The flag may come as a boolean or as the text "true".
        const bool flag = archived.boolean(false) || (archived.isString() && lower(archived.string()) == QLatin1String("true"));
        setConversationArchiveState(flag, parseDate(row.member("latest_message_updated_at")), true,
                                    textOf(row.member("storage_bucket")));
    } catch (...) {
        debuglog::writeLine(QStringLiteral("[ChatVM] refreshConversationArchiveState failed: ")
                            + errorText(std::current_exception()));
    }
}

// Treats its values differently: an absent flag keeps the current one, the latest time moves
// forward only, and the bucket is overwritten even by none.
void ChatViewModel::setConversationArchiveState(std::optional<bool> flag, std::optional<Instant> latest, bool shouldNotify,
                                                std::optional<QString> bucket) {
    if (bucket) bucket = bucket->trimmed();
    const bool nextFlag = flag.value_or(hasArchivedMessages);
    std::optional<Instant> nextLatest = latestMessageUpdatedAt;
    // With 10:05 held, an incoming 10:03 is ignored and 10:07 is taken.
    if (latest && (!nextLatest || *latest > *nextLatest)) nextLatest = latest;
    const bool change = bucket != storageBucket || nextFlag != hasArchivedMessages || nextLatest != latestMessageUpdatedAt;
    storageBucket = bucket;
    hasArchivedMessages = nextFlag;
    latestMessageUpdatedAt = nextLatest;
    if (change && shouldNotify) notify();
}

// Blocking ------------------------------------------------------------------------------------

Task<std::optional<QString>> ChatViewModel::runBlockRpc(QString rpc, Json params, QString failureLog) {
    // Runs a blocking call and answers with no value on success, or with the text to show on
    // failure.
    supabase::SupabaseClient *backend = client();
    QPointer self(this);
    try {
        // Thrown inside the try so that a missing client goes through the same logging and wording
        // as a failed call.
        if (!backend) throw services::ServerUnavailableError();
        co_await callChatRpc(*backend, rpc, params, kBackendTimeoutMicros);
        co_return std::nullopt;
    } catch (...) {
        debuglog::writeLine(failureLog + errorText(std::current_exception()));
        // What the agent reads: the system's own texts, never the backend's raw error.
        co_return sanitizeChatUiMessage(friendlyChatSendFailureMessage(std::current_exception()), true);
    }
}

// Answers with no value on success, or with a text to show.
Task<std::optional<QString>> ChatViewModel::blockMember(QString memberId) {
    if (memberId.trimmed().isEmpty()) co_return QStringLiteral("Membre introuvable.");
    QPointer self(this);
    const Json params{{"p_blocked_member_id", memberId}};
    auto failure = co_await runBlockRpc(QStringLiteral("block_member_v1"), params,
                                        QStringLiteral("[ChatVM] blockMember failed: "));
    // If the view model went during a successful call, failure holds no value, so the caller still
    // learns that it succeeded.
    if (failure || !self) co_return failure;
    // Not awaited: the sync runs on after the answer, so success does not depend on it.
    if (_repo) _repo->sync(channel);
    co_return std::nullopt;
}

// Counterpart of blockMember(), with the same answer convention and the same sync afterwards.
Task<std::optional<QString>> ChatViewModel::unblockMember(QString memberId) {
    if (memberId.trimmed().isEmpty()) co_return QStringLiteral("Membre introuvable.");
    QPointer self(this);
    const Json params{{"p_blocked_member_id", memberId}};
    auto failure = co_await runBlockRpc(QStringLiteral("unblock_member_v1"), params,
                                        QStringLiteral("[ChatVM] unblockMember failed: "));
    if (failure || !self) co_return failure;
    if (_repo) _repo->sync(channel);
    co_return std::nullopt;
}

Task<std::optional<QString>> ChatViewModel::unblockDirectCounterpart() {
    if (conversationId.isEmpty()) co_return QStringLiteral("Conversation introuvable.");
    QPointer self(this);
    const Json params{{"p_conversation_id", conversationId}};
    auto failure = co_await runBlockRpc(QStringLiteral("unblock_member_in_direct_conversation_v1"), params,
                                        QStringLiteral("[ChatVM] unblockDirectCounterpart failed: "));
    if (failure || !self) co_return failure;
    // Awaited so that the block flags are refreshed before the caller hears of success. A failed
    // refresh is logged there and does not turn the result into a failure.
    co_await refreshDirectBlockStatus();
    co_return std::nullopt;
}

// Asks the server who blocked whom in this conversation. On failure the flags keep their last
// values.
Task<void> ChatViewModel::refreshDirectBlockStatus() {
    if (conversationId.isEmpty()) co_return;
    supabase::SupabaseClient *backend = client();
    if (!backend) co_return;
    // The failure's line names the conversation even when the view model went meanwhile.
    const QString conversation = conversationId;
    try {
        const std::optional<supabase::Answer> answered =
            co_await vmConversationStatusRow(this, backend, QStringLiteral("direct_block_status_v1"), conversation);
        // No value means the view model was disposed or destroyed meanwhile; members must not be
        // touched.
        if (!answered) co_return;
        const json::View row = answered->value;
        setDirectBlockState(textOf(row.member("other_member_id")), parseBool(row.member("blocked_by_me")),
                            parseBool(row.member("blocked_by_other")));
    } catch (...) {
        const QString text = errorText(std::current_exception());
        // The status exists for direct conversations only, so this answer is expected for others
        // and is logged as ignored.
        if (text.toUpper().contains(QLatin1String("NOT_DIRECT_CONVERSATION")))
            debuglog::writeLine(QStringLiteral("[ChatVM] direct_block_status_v1 ignored (non-direct conv=%1)").arg(conversation));
        else debuglog::writeLine(QStringLiteral("[ChatVM] refreshDirectBlockStatus failed: ") + text);
    }
}

// Updates the direct-block flags; an absent argument keeps the value held. In a direct
// conversation the general blocked state follows from the two flags.
void ChatViewModel::setDirectBlockState(std::optional<QString> member, std::optional<bool> byMe, std::optional<bool> byOther) {
    const std::optional<QString> previousKind = conversationKind;
    std::optional<QString> id = member ? member : otherMemberId;
    if (id) id = id->trimmed();
    // A blank id counts as no member, so it cannot make a conversation direct below.
    if (id && id->isEmpty()) id.reset();
    const bool nextByMe = byMe.value_or(blockedByMe), nextByOther = byOther.value_or(blockedByOther);
    const bool change = id != otherMemberId || nextByMe != blockedByMe || nextByOther != blockedByOther;
    otherMemberId = id;
    blockedByMe = nextByMe;
    blockedByOther = nextByOther;
    // With the kind still unknown, a known other member is enough to treat the conversation as
    // direct. A group keeps its blocked state untouched.
    const bool direct = isDirectConversation() || (!conversationKind && otherMemberId);
    const bool isBlocked = blockedByMe || blockedByOther;
    if (direct) {
        if (!conversationKind) conversationKind = QStringLiteral("direct");
        blocked = isBlocked;
        if (!isBlocked) {
            blockedReason.reset();
            blockedAt.reset();
        }
    }
    // The kind may have been set just above without a flag changing, and listeners need to hear of
    // that too.
    if (change || conversationKind != previousKind) notify();
}

// Compares the id exactly as given; no id is not blocked.
bool ChatViewModel::isMemberBlocked(const std::optional<QString> &memberId) const {
    return memberId && blockedMemberIds.contains(*memberId);
}

// While the kind is unknown, this and isGroupConversation() are both false.
bool ChatViewModel::isDirectConversation() const { return lower(conversationKind.value_or(QString())) == QLatin1String("direct"); }
bool ChatViewModel::isGroupConversation() const { return lower(conversationKind.value_or(QString())) == QLatin1String("group"); }

// WhatsApp window -----------------------------------------------------------------------------

Task<void> ChatViewModel::refreshWhatsappWindowStatus() {
    // Other channels have no reply window, so leftover values are cleared, with a notification if
    // there were some.
    if (lower(channel) != QLatin1String("whatsapp") || conversationId.isEmpty()) {
        const bool wasSet = whatsappServerLastInboundAt || whatsappServerExpiresAt || whatsappServerWindowOpen;
        whatsappServerLastInboundAt.reset();
        whatsappServerExpiresAt.reset();
        whatsappServerWindowOpen.reset();
        if (wasSet) notify();
        co_return;
    }
    supabase::SupabaseClient *backend = client();
    if (!backend) co_return;
    // The failure log runs after the await, when this model may be gone: it names its own copy.
    const QString conversation = conversationId;
    try {
        const std::optional<supabase::Answer> answered =
            co_await vmConversationStatusRow(this, backend, QStringLiteral("whatsapp_window_status_v1"), conversation);
        if (!answered) co_return;
        const json::View row = answered->value;
        const Instant now = clock().now();
        const std::optional<Instant> lastInbound = parseDate(row.member("last_inbound_at"));
        std::optional<Instant> expiry = parseDate(row.member("expires_at"));
        const json::View remaining = row.member("seconds_remaining");
        std::optional<qint64> seconds;
        // Within what a time in microseconds can hold; another number is no time left.
        constexpr qint64 kLongestSeconds = std::numeric_limits<qint64>::max() / 2'000'000;
        // The limit is about 4.6 trillion seconds. Multiplied by 1,000,000 this is half of what
        // qint64 holds, which leaves room for adding the current time.
        if (remaining.isNumber()) seconds = utils::checkedInteger(remaining, -kLongestSeconds, kLongestSeconds);
        else if (remaining.isString()) {
            bool ok = false;
            const qint64 parsed = remaining.string().trimmed().toLongLong(&ok);
            if (ok && parsed >= -kLongestSeconds && parsed <= kLongestSeconds) seconds = parsed;
        }
        // Used when the server gives a remaining time but no end: 90 seconds become now plus
        // 90,000,000 microseconds.
        if (!expiry && seconds) expiry = now.plusMicros(*seconds * 1'000'000);
        // The last customer message decides when known: the window ends a fixed length after it,
        // even if the server names another end.
        const std::optional<Instant> effective = lastInbound ? std::optional<Instant>(lastInbound->plusMicros(qint64(kWhatsappWindowSeconds) * 1'000'000)) : expiry;
        std::optional<bool> serverFlag;
        const json::View isOpen = row.member("is_open");
        if (isOpen.isBool()) serverFlag = isOpen.boolean();
        else if (isOpen.isNumber()) serverFlag = isOpen.number() != 0;
        else if (isOpen.isString()) serverFlag = isOpen.string().toLower() == QLatin1String("true");
        // A known end beats the server's flag, and the exact end moment still counts as open. With
        // neither, the state stays unknown.
        std::optional<bool> open = effective ? std::optional<bool>(!(now > *effective)) : serverFlag;
        const bool change = isoOrEmpty(lastInbound) != isoOrEmpty(whatsappServerLastInboundAt)
                            || isoOrEmpty(effective) != isoOrEmpty(whatsappServerExpiresAt) || open != whatsappServerWindowOpen;
        whatsappServerLastInboundAt = lastInbound;
        whatsappServerExpiresAt = effective;
        whatsappServerWindowOpen = open;
        if (change) notify();
    } catch (...) {
        debuglog::writeLine(QStringLiteral("[ChatVM] refreshWhatsappWindowStatus failed conv=%1 err=%2")
                                .arg(conversation, errorText(std::current_exception())));
    }
}

// Finds the latest time among the visible, undeleted messages that qualify as coming from the
// customer.
std::optional<Instant> ChatViewModel::latestWhatsappCustomerAnchorFromMessages() const {
    if (lower(channel) != QLatin1String("whatsapp")) return std::nullopt;
    // Read for every paint of the composer and the window banner: computed once per list.
    if (_customerAnchor) return *_customerAnchor;
    std::optional<Instant> latest;
    for (const Message &m : _visible) {
        if (m.deletedAt() || !isWhatsappCustomerAnchorCandidate(m)) continue;
        if (!latest || m.timestamp() > *latest) latest = m.timestamp();
    }
    // Stored even when nothing was found: the outer optional says "computed", the inner one "no
    // such message". notify() clears it, so it holds for one state of the list.
    _customerAnchor = latest;
    return latest;
}

// Combines the messages on screen with the times reported by the server, measured at the current
// moment; it is therefore recomputed at each call.
WhatsappWindowSnapshot ChatViewModel::whatsappWindowSnapshot() const {
    return computeWhatsappWindowSnapshot({latestWhatsappCustomerAnchorFromMessages()}, clock().now(),
                                         whatsappServerExpiresAt, whatsappServerLastInboundAt);
}

bool ChatViewModel::whatsappWindowExpired() const {
    if (lower(channel) != QLatin1String("whatsapp")) return false;
    const WhatsappWindowSnapshot snapshot = whatsappWindowSnapshot();
    // The computed snapshot has priority; the server's flag is used only when the snapshot cannot
    // tell.
    if (snapshot.isOpen) return !*snapshot.isOpen;
    // An absent optional does not equal false, so an unknown state is not treated as expired.
    return whatsappServerWindowOpen == false;
}

// True means sending must stop, and errorMessage already holds the reason. False lets the caller
// go on.
bool ChatViewModel::guardWhatsappWindow() {
    if (lower(channel) != QLatin1String("whatsapp") || !whatsappWindowExpired()) return false;
    errorMessage = QStringLiteral("Fenêtre WhatsApp expirée : impossible d'envoyer un message.");
    notify();
    return true;
}

// Disposal ------------------------------------------------------------------------------------

void ChatViewModel::dispose() {
    // Makes repeated calls harmless; the destructor calls this as well.
    if (disposed) return;
    debuglog::writeLine(QStringLiteral("[ChatVM] dispose  conv=") + conversationId);
    cancelOpenTimers();
    // Ends the periodic touches and sends the closing call, which runs on its own without the view
    // model.
    stopOpenSessionTracking();
    // Set before the watches and the repo are taken down, so a callback or coroutine that resumes
    // from here on finds the view model disposed.
    disposed = true;
    if (_outbox && _outboxWatch) _outbox->unwatch(_outboxWatch);
    _outboxWatch = 0;
    _outboxSubscription.reset();
    if (_repo) {
        // The listener is removed before the repo is disposed, and its deletion is left to the
        // event loop.
        _repo->unlisten(_repoListener);
        _repo->dispose();
        // Its pending reads hold no pointer to it beyond a guard; it may go now.
        _repo.release()->deleteLater();
    }
}

} // namespace kavelin::message
