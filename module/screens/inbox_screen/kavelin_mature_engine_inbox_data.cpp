#include "inbox_screen/kavelin_mature_engine_inbox_data.h"

#include "cache/actor_cache_key.h"
#include "inbox_rules/kavelin_inbox_channel.h"
#include "runtime/async/shared_completion.h"
#include "support_inbox/support_inbox_remote.h"
#include "runtime/diagnostics/debug_log.h"
#include "workspace_inbox/kavelin_workspace_inbox_repository.h"

#include <QCoreApplication>
#include <QHash>
#include <QMetaObject>
#include <QSet>
#include <vector>

namespace kavelin::mature_workspace {

using message::InboxConversationLocal;
using message::InboxSyncService;

namespace mature_engine_data {

// What this agent's screens last listed (first pages) and counted of each workspace, kept beside
// the agent's shared window cache and only as long as it: a screen made again paints those very
// rows and counts (titles, labels, phone lines as they were shown) until the backend answers,
// never the window cache's rows, which carry fewer of them.
struct ShownDatasets {
    std::weak_ptr<message::TeamInboxWindowCache> cache;
    QHash<QString, QList<KavelinWorkspaceInboxItem>> pages;
    QHash<QString, KavelinWorkspaceInboxCounts> counts;

    static ShownDatasets &of(const std::shared_ptr<message::TeamInboxWindowCache> &windowCache) {
        static ShownDatasets shown;
        if (shown.cache.lock() != windowCache) {
            shown.cache = windowCache;
            shown.pages.clear();
            shown.counts.clear();
        }
        return shown;
    }
};

QString shownKey(const QString &workspaceId, const QString &query) { return workspaceId.trimmed().toLower() + u'|' + query; }

} // namespace mature_engine_data

struct KavelinMatureEngineInboxData::State {
    explicit State(Clock &c) : clock(c) {}

    Clock &clock;
    InboxSyncService::Options engineOptions;
    std::unique_ptr<InboxSyncService> engine;
    std::vector<SharedCompletion<void>> waiters;
    QSet<QString> started; // the window keys a sync was started for
    QSet<QString> syncing; // of those, the ones whose first read still runs
    // The first read of each window key, ended or not; and, per workspace, the window whose
    // local-only first page held fewer rows than asked.
    QHash<QString, SharedCompletion<void>> firstReads;
    QHash<QString, QString> localFirstPages;
    qint64 pageWaitMicros = 0;
    bool sharedWindowCache = false;
    int engineEpoch = 0; // counts the engines made, so a late end of an old one's read is told apart
    int engineReads = 0;
    bool disposed = false;
    QSet<QString> shownPages; // the workspaces whose first page was the one shown before
    QSet<QString> counted;    // the counts this screen read from the backend
    bool shownRemembered = false; // the screen went and said what it showed

    // The shown datasets of this agent, when the window cache is the agent's shared one.
    mature_engine_data::ShownDatasets *shown() {
        if (!sharedWindowCache || !engineOptions.windowCache) return nullptr;
        return &mature_engine_data::ShownDatasets::of(engineOptions.windowCache);
    }

    // Wakes every waiting read from the event loop, never from inside the engine's own emit.
    static void wakeLater(const std::weak_ptr<State> &weak) {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(app, [weak]() {
            if (const std::shared_ptr<State> state = weak.lock()) state->wake();
        }, Qt::QueuedConnection);
    }
    // A new engine, with windows and a window cache of its own; the old one stops.
    void startEngine(const std::shared_ptr<State> &self) {
        if (engine) {
            engine->setWindowListener({});
            engine->setStatusListener({});
        }
        started.clear();
        syncing.clear();
        // A page of the old engine waits for nothing more from it.
        for (SharedCompletion<void> &read : firstReads) read.complete();
        firstReads.clear();
        localFirstPages.clear();
        shownPages.clear();
        counted.clear();
        ++engineEpoch;
        if (sharedWindowCache) {
            const QString actor = engineOptions.actorKey ? engineOptions.actorKey() : cache::ActorCacheKey::resolveStable();
            engineOptions.windowCache = message::InboxSyncWindowCaches::shared().forActor(actor, clock);
        }
        engine = std::make_unique<InboxSyncService>(engineOptions);
        const std::weak_ptr<State> weak = self;
        engine->setWindowListener([weak](const QString &, const QList<InboxConversationLocal> &) { wakeLater(weak); });
        engine->setStatusListener([weak](const message::SupportSyncStatus &) { wakeLater(weak); });
    }
    void wake() {
        std::vector<SharedCompletion<void>> due = std::move(waiters);
        waiters.clear();
        for (SharedCompletion<void> &gate : due) gate.complete();
    }
};

namespace mature_engine_data {

const QString kEngineDataTag = QStringLiteral("[InboxEngineData]");

// The next publication or status of the engine, or `micros` passing, whichever comes first.
Task<void> nextEngineChange(std::shared_ptr<KavelinMatureEngineInboxData::State> state, qint64 micros) {
    SharedCompletion<void> gate;
    state->waiters.push_back(gate);
    const std::weak_ptr<KavelinMatureEngineInboxData::State> weak = state;
    Timer deadline = state->clock.singleShot(micros, [weak]() { KavelinMatureEngineInboxData::State::wakeLater(weak); });
    co_await gate;
}

// The first read of a window, run apart from the reads that wait on it; its end wakes them.
Task<void> runFirstSync(std::shared_ptr<KavelinMatureEngineInboxData::State> state, InboxSyncService::SyncArgs args,
                        QString key) {
    const std::weak_ptr<KavelinMatureEngineInboxData::State> weak = state;
    const int epoch = state->engineEpoch;
    Task<void> sync = state->engine->sync(std::move(args));
    state.reset(); // the engine goes with the screen; this read does not hold it
    try {
        co_await std::move(sync);
    } catch (...) {
        debuglog::write(kEngineDataTag, QStringLiteral("engine sync failed"), {{QStringLiteral("key"), key}});
    }
    const std::shared_ptr<KavelinMatureEngineInboxData::State> alive = weak.lock();
    if (!alive || alive->engineEpoch != epoch) co_return;
    alive->syncing.remove(key);
    // Those waiting for this read's end hear of it from the event loop, not from inside the engine.
    if (QCoreApplication *app = QCoreApplication::instance(); app && alive->firstReads.contains(key))
        QMetaObject::invokeMethod(app, [read = alive->firstReads.value(key)]() mutable { read.complete(); }, Qt::QueuedConnection);
    KavelinMatureEngineInboxData::State::wakeLater(weak);
}

// The rows of the workspace after the cursor (the last row the list holds), at most `limit`.
QList<KavelinWorkspaceInboxItem> pageAfter(const QList<InboxConversationLocal> &window, const QString &workspaceId,
                                           const std::optional<Instant> &cursorAt, const std::optional<QString> &cursorId,
                                           int limit) {
    QList<KavelinWorkspaceInboxItem> rows;
    for (const InboxConversationLocal &row : window)
        if (std::optional<KavelinWorkspaceInboxItem> item = KavelinMatureEngineInboxData::itemOf(row, workspaceId))
            rows.append(std::move(*item));
    qsizetype from = 0;
    if (cursorAt || cursorId) {
        from = rows.size();
        bool found = false;
        if (cursorId)
            for (qsizetype i = 0; i < rows.size(); ++i)
                if (rows[i].conversation->id == *cursorId) {
                    from = i + 1;
                    found = true;
                    break;
                }
        // The cursor's row left the window: go on after its place in the order.
        if (!found && cursorAt)
            for (qsizetype i = 0; i < rows.size(); ++i) {
                const std::optional<Instant> &at = rows[i].conversation->lastMessageAt;
                if (at && (*at < *cursorAt || (*at == *cursorAt && cursorId && rows[i].conversation->id < *cursorId))) {
                    from = i;
                    break;
                }
            }
    }
    return rows.mid(from, std::max(0, limit));
}

} // namespace mature_engine_data

using namespace mature_engine_data;

KavelinMatureEngineInboxData::KavelinMatureEngineInboxData(std::shared_ptr<KavelinMatureInboxData> inner, Options options)
    : _inner(std::move(inner)),
      _state(std::make_shared<State>(options.clock ? *options.clock : Clock::shared())) {
    if (!options.engine.clock) options.engine.clock = &_state->clock;
    _state->pageWaitMicros = options.pageWaitMicros;
    _state->sharedWindowCache = options.sharedWindowCache;
    _state->engineOptions = std::move(options.engine);
    _state->startEngine(_state);
}

KavelinMatureEngineInboxData::~KavelinMatureEngineInboxData() {
    _state->disposed = true;
    _state->engine->setWindowListener({});
    _state->engine->setStatusListener({});
    // The engine goes with the screen (and leaves the registry of live engines); reads still
    // waiting end now, with nothing from it.
    _state->engine.reset();
    _state->wake();
    for (SharedCompletion<void> &read : _state->firstReads) read.complete();
}

std::optional<InboxSyncService::SyncArgs> KavelinMatureEngineInboxData::engineArgsFor(const KavelinWorkspaceInboxQuery &query) {
    if (!query.search.trimmed().isEmpty() || query.unreadOnly || query.sortOldestFirst || query.from || query.to ||
        query.labelId || !query.effectiveLabelIds().isEmpty())
        return std::nullopt;
    if (query.status.trimmed().toLower() != QLatin1String("open")) return std::nullopt;
    const QString assignment = query.assignment.trimmed().toLower();
    if (assignment != QLatin1String("all") && assignment != QLatin1String("assigned_to_me") &&
        assignment != QLatin1String("unassigned"))
        return std::nullopt;
    const std::optional<QString> channel = message::normalizeKavelinChannel(query.channel);
    if (!channel) return std::nullopt;
    if (*channel != QLatin1String("all") && *channel != QLatin1String("whatsapp") && *channel != QLatin1String("messenger"))
        return std::nullopt;
    InboxSyncService::SyncArgs args;
    args.channel = *channel;
    args.assignment = assignment;
    args.dateFilter = message::SupportInboxDateFilter::byKey(QStringLiteral("all"));
    args.statusFilter = QStringLiteral("open");
    return args;
}

std::optional<KavelinWorkspaceInboxItem> KavelinMatureEngineInboxData::itemOf(const InboxConversationLocal &row,
                                                                              const QString &workspaceId) {
    const message::InboxConversationLocalFields &f = row.fields();
    // The workspace the window read named for the conversation; a row of no known workspace is
    // never shown as this one's.
    const QString wanted = workspaceId.trimmed().toLower();
    const std::optional<QString> own = message::SupportInboxRemote::workspaceOfConversation(f.id);
    if (wanted.isEmpty() || !own || own->trimmed().toLower() != wanted) return std::nullopt;
    // The row's own cache map holds the fields under the keys the list's parser reads; the rest
    // is named here.
    Json conversation = row.toCacheMap();
    conversation["id"] = f.id;
    conversation["workspace_id"] = *own;
    conversation["last_message_preview"] = f.lastText;
    conversation["last_message_type"] = f.lastType ? Json(*f.lastType) : Json();
    conversation["first_message_at"] = f.firstTime ? Json(f.firstTime->toIsoUtcMicros()) : Json();
    conversation["status"] = f.conversationStatus.isEmpty() ? QStringLiteral("open") : f.conversationStatus;
    if (!conversation["labels"].is_array()) conversation["labels"] = Json::array();
    Json contact{{"id", f.externalContactId ? Json(*f.externalContactId) : Json()},
                 {"provider", f.channel},
                 {"display_name", f.displayName.isEmpty() ? Json() : Json(f.displayName)},
                 {"phone", f.phone ? Json(*f.phone) : Json()},
                 {"avatar_url", f.avatarUrl ? Json(*f.avatarUrl) : Json()}};
    if (f.countryIso) contact["country_iso"] = *f.countryIso;
    const Json item{{"conversation", std::move(conversation)}, {"contact", std::move(contact)}};
    return KavelinWorkspaceInboxItem::fromMap(json::View(item), workspaceId);
}

Task<QList<KavelinWorkspaceInboxItem>> KavelinMatureEngineInboxData::listWindow(QString workspaceId,
                                                                                KavelinWorkspaceInboxQuery query,
                                                                                std::optional<Instant> cursorAt,
                                                                                std::optional<QString> cursorId, int limit,
                                                                                bool refresh) {
    const std::optional<InboxSyncService::SyncArgs> args = engineArgsFor(query);
    const std::shared_ptr<State> state = _state;
    const std::shared_ptr<KavelinMatureInboxData> inner = _inner;
    bool fromEngine = args && !refresh && !state->disposed;
    QList<KavelinWorkspaceInboxItem> rows;
    if (fromEngine) {
        const QString key = state->engine->windowKeyFor(*args);
        if (!state->started.contains(key)) {
            state->started.insert(key);
            state->syncing.insert(key);
            state->firstReads.insert(key, SharedCompletion<void>());
            runFirstSync(state, *args, key);
        }
        // While the first read runs, a page the window already fills (from the window cache or a
        // local seed) goes out at once; so does a first page once the window cache handed out all
        // it held of the workspace, however few rows that is (the screen reads its list again once
        // the backend answered). Otherwise the read waits for the first read's end.
        bool beforeFirstRead = false;
        bool localOnly = false;
        const bool firstPage = !cursorAt && !cursorId;
        ShownDatasets *shown = state->shown();
        if (firstPage && shown && state->syncing.contains(key) && shown->pages.contains(shownKey(workspaceId, key))) {
            rows = shown->pages.value(shownKey(workspaceId, key)).mid(0, std::max(0, limit));
            beforeFirstRead = true;
            localOnly = true;
            state->localFirstPages.insert(workspaceId.trimmed().toLower(), key);
            state->shownPages.insert(workspaceId.trimmed().toLower());
        }
        while (!localOnly && !state->disposed && state->syncing.contains(key)) {
            rows = pageAfter(state->engine->window(key), workspaceId, cursorAt, cursorId, limit);
            if (rows.size() >= limit) {
                beforeFirstRead = true;
                break;
            }
            if (firstPage && !rows.isEmpty() && state->engine->localRestoreSettled(key)) {
                beforeFirstRead = true;
                localOnly = true;
                state->localFirstPages.insert(workspaceId.trimmed().toLower(), key);
                break;
            }
            Task<void> change = nextEngineChange(state, state->pageWaitMicros);
            co_await std::move(change);
        }
        const qint64 deadline = state->clock.monotonicMicros() + state->pageWaitMicros;
        while (!state->disposed && !localOnly) {
            rows = pageAfter(state->engine->window(key), workspaceId, cursorAt, cursorId, limit);
            if (rows.size() >= limit || !state->engine->isBusy(key)) break;
            const qint64 remaining = deadline - state->clock.monotonicMicros();
            if (remaining <= 0) break;
            Task<void> change = nextEngineChange(state, remaining);
            co_await std::move(change);
        }
        if (state->disposed) co_return QList<KavelinWorkspaceInboxItem>{};
        const std::optional<message::SupportSyncStatus> status = state->engine->status(key);
        const bool failed = !status || status->phase == message::SupportSyncStatus::Phase::error;
        // Nothing yet while the engine still reads, or a failed engine: the plain read answers.
        if (rows.isEmpty() && (failed || state->engine->isBusy(key))) fromEngine = false;
        if (fromEngine) {
            ++state->engineReads;
            debuglog::write(kEngineDataTag, QStringLiteral("list page from the engine"),
                            {{QStringLiteral("key"), key},
                             {QStringLiteral("rows"), QString::number(rows.size())},
                             {QStringLiteral("before_first_read"), beforeFirstRead ? QStringLiteral("true") : QStringLiteral("false")}});
        }
    }
    if (!fromEngine) {
        Task<QList<KavelinWorkspaceInboxItem>> read =
            inner->listWindow(std::move(workspaceId), std::move(query), std::move(cursorAt), std::move(cursorId), limit, refresh);
        rows = co_await std::move(read);
    }
    // The first page the screen is given is what it shows of the workspace, until the screen
    // says what it showed when it went.
    if (args && !cursorAt && !cursorId && !state->disposed && !state->shownRemembered)
        if (ShownDatasets *shown = state->shown())
            shown->pages.insert(shownKey(workspaceId, state->engine->windowKeyFor(*args)), rows);
    co_return rows;
}

Task<QList<KavelinWorkspaceInboxItem>> KavelinMatureEngineInboxData::searchInbox(QString workspaceId, QString text,
                                                                                 bool refresh) {
    return _inner->searchInbox(std::move(workspaceId), std::move(text), refresh);
}

Task<std::optional<KavelinWorkspaceInboxItem>> KavelinMatureEngineInboxData::getInboxItem(QString workspaceId,
                                                                                          QString conversationId,
                                                                                          bool forceRefresh) {
    return _inner->getInboxItem(std::move(workspaceId), std::move(conversationId), forceRefresh);
}

Task<KavelinWorkspaceInboxCounts> KavelinMatureEngineInboxData::counts(QString workspaceId, KavelinWorkspaceInboxQuery query,
                                                                       bool refresh) {
    const std::shared_ptr<State> state = _state;
    const QString key = shownKey(workspaceId, query.cacheKey());
    // While the screen shows the rows shown before (until the backend answered its list), the
    // counts shown with them answer the reads that may be answered from memory.
    ShownDatasets *shown = state->shown();
    if (shown && !refresh && !state->counted.contains(key) && state->shownPages.contains(workspaceId.trimmed().toLower()) &&
        shown->counts.contains(key))
        co_return shown->counts.value(key);
    Task<KavelinWorkspaceInboxCounts> read = _inner->counts(std::move(workspaceId), std::move(query), refresh);
    KavelinWorkspaceInboxCounts counts = co_await std::move(read);
    state->counted.insert(key);
    if (ShownDatasets *now = state->shown(); now && !state->disposed && !state->shownRemembered) now->counts.insert(key, counts);
    co_return counts;
}

void KavelinMatureEngineInboxData::clearWorkspace(const QString &workspaceId) {
    // A purge drops the engine's windows and window cache too (the shared one included, so no
    // later screen paints what was purged): the next read starts afresh.
    if (ShownDatasets *shown = _state->shown()) {
        shown->pages.clear();
        shown->counts.clear();
    }
    if (_state->sharedWindowCache) message::InboxSyncWindowCaches::shared().drop();
    _state->startEngine(_state);
    _state->wake();
    _inner->clearWorkspace(workspaceId);
}

void KavelinMatureEngineInboxData::clearWorkspaceReads(const QString &workspaceId) { _inner->clearWorkspaceReads(workspaceId); }

void KavelinMatureEngineInboxData::clearWorkspaceRetainingVisibleProjections(const QString &workspaceId,
                                                                             const QList<KavelinWorkspaceInboxItem> &items) {
    _inner->clearWorkspaceRetainingVisibleProjections(workspaceId, items);
}

QString KavelinMatureEngineInboxData::inboxCacheRevision(const QString &workspaceId) const {
    return _inner->inboxCacheRevision(workspaceId);
}

QString KavelinMatureEngineInboxData::sessionKey() const { return _inner->sessionKey(); }

KavelinWorkspaceInboxRepository &KavelinMatureEngineInboxData::repository() { return _inner->repository(); }

Task<bool> KavelinMatureEngineInboxData::localFirstPageReadEnded(QString workspaceId) {
    // Only the state from here on: the source may go while this waits (its end completes the wait).
    const std::shared_ptr<State> state = _state;
    const QString key = state->localFirstPages.take(workspaceId.trimmed().toLower());
    if (key.isEmpty() || state->disposed || !state->firstReads.contains(key)) co_return false;
    const int epoch = state->engineEpoch;
    SharedCompletion<void> read = state->firstReads.value(key);
    co_await read;
    co_return !state->disposed && state->engineEpoch == epoch;
}

void KavelinMatureEngineInboxData::rememberShown(const QString &workspaceId, const KavelinWorkspaceInboxQuery &query,
                                                 const QList<KavelinWorkspaceInboxItem> &items,
                                                 const std::optional<KavelinWorkspaceInboxCounts> &counts) {
    const std::optional<InboxSyncService::SyncArgs> args = engineArgsFor(query);
    ShownDatasets *shown = _state->shown();
    if (!args || !shown || _state->disposed || items.isEmpty()) return;
    _state->shownRemembered = true;
    // The rows as the screen showed them: its identities and labels read in, its own patches.
    shown->pages.insert(shownKey(workspaceId, _state->engine->windowKeyFor(*args)), items);
    if (counts) shown->counts.insert(shownKey(workspaceId, query.cacheKey()), *counts);
}

InboxSyncService &KavelinMatureEngineInboxData::engine() { return *_state->engine; }

int KavelinMatureEngineInboxData::engineReads() const { return _state->engineReads; }

std::shared_ptr<KavelinMatureInboxData> makeKavelinMatureEngineInboxData(Clock &clock) {
    KavelinMatureEngineInboxData::Options options;
    options.clock = &clock;
    options.sharedWindowCache = true;
    return std::make_shared<KavelinMatureEngineInboxData>(makeKavelinMatureInboxData(nullptr, clock), options);
}

} // namespace kavelin::mature_workspace
