/*
 * Holds the inbox state of one workspace and orders how it is restored, loaded, refreshed and torn
 * down. initialize() settles the filters and the starting conversation, starts the meta read
 * beside the first list load, and only then lets the poller and the realtime channel run. List
 * loads go through the coordinator, row edits through the mutation state, and panels redraw on the
 * signal sent by publish(). Several coroutines are static and hold a QPointer, rechecked after a
 * wait, because the controller can go while a read runs. dispose() saves the shown rows, then
 * shuts the collaborators down.
 */
#include "inbox_screen/kavelin_mature_workspace_controller.h"

#include "inbox_screen/kavelin_mature_filter_state.h"
#include "inbox_screen/kavelin_mature_inbox_coordinator.h"
#include "inbox_screen/kavelin_mature_inbox_data.h"
#include "inbox_screen/kavelin_mature_inbox_poller.h"
#include "inbox_screen/kavelin_mature_lifecycle_poller.h"
#include "inbox_screen/kavelin_mature_realtime_invalidation.h"
#include "labels/workspace_label_live_sync.h"
#include "workspace_actions/kavelin_workspace_actions_service.h"

#include <exception>

namespace kavelin::mature_workspace {

namespace mature_controller {

// Trims an id and turns a blank one into none, so callers test one absent state: " abc " gives
// "abc", while "   " gives nullopt.
std::optional<QString> normalizedId(const std::optional<QString> &id) {
    if (!id) return std::nullopt;
    const QString trimmed = id->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

} // namespace mature_controller

// The coordinator is built in the body because it takes a reference to this controller, whose
// workspace, repository, filters and clock are set by then. Nothing is loaded here; that waits for
// initialize().
KavelinMatureWorkspaceController::KavelinMatureWorkspaceController(Inputs inputs, QObject *parent)
    : QObject(parent), _workspaceId(std::move(inputs.workspaceId)), _repository(std::move(inputs.repository)),
      _filters(inputs.filters), _meta(std::move(inputs.meta)), _lastConversation(std::move(inputs.lastConversation)),
      _agentNames(std::move(inputs.agentNames)), _clock(inputs.clock ? inputs.clock : &Clock::shared()) {
    initialConversationId = mature_controller::normalizedId(inputs.initialConversationId);
    _coordinator = std::make_unique<KavelinMatureInboxCoordinator>(*this);
    // Recalled at construction, so agentsForNames() has names to give before the first meta read
    // ends.
    if (_agentNames.recall) rememberedAgents = _agentNames.recall(_workspaceId);
    _realtimeClient = inputs.realtimeClient;
    if (inputs.live) makeLive(inputs.lifecycle ? inputs.lifecycle : KavelinMatureLifecyclePoller::hostLifecycle());
}

KavelinMatureWorkspaceController::~KavelinMatureWorkspaceController() { dispose(); }

void KavelinMatureWorkspaceController::makeLive(std::shared_ptr<AppLifecycle> lifecycle) {
    QPointer<KavelinMatureWorkspaceController> self(this);
    // A second owner of the lifecycle: the parameter is moved into the poller below, while the
    // label sync created later still needs it.
    const std::shared_ptr<AppLifecycle> foreground = lifecycle;
    _poller = std::make_unique<KavelinMatureInboxPoller>(
        *this,
        [self](bool refreshCounts) -> Task<void> {
            // The callback must return a task even when the controller is gone, so it hands back
            // one that ends at once. The inner lambda captures nothing, so its coroutine depends
            // on no closure that has already been destroyed.
            if (!self) return []() -> Task<void> { co_return; }();
            // Silent and reconciling: a tick updates the rows already loaded, and the poller
            // decides whether the counters are read too.
            return self->load(true, LoadOptions{.reconcileLoaded = true, .refreshCounts = refreshCounts, .silent = true});
        },
        [self]() -> Task<void> {
            if (!self) return []() -> Task<void> { co_return; }();
            return self->refreshAll();
        },
        std::move(lifecycle), *_clock);
    // The predicate is asked at the time of a reload, and a controller that has gone answers
    // false, so no reload is let through for it.
    _realtime = createKavelinMatureInboxRealtime(*this, [self]() { return self && self->isIdleForRealtime(); });
    // The list's channel brings the label catalog's live sync with it: a catalog change, and each
    // 30 s check in the foreground, refresh the meta before the next reload.
    Clock *clock = _clock;
    // Captures the lifecycle and the clock by value rather than the controller, so the starter
    // does not reach through a controller that may be gone.
    _realtime->setLabelLiveSyncStarter([foreground, clock](supabase::SupabaseClient &client, const QString &workspaceId,
                                                           std::function<void()> onChange) -> std::shared_ptr<void> {
        auto sync = std::make_shared<message::WorkspaceLabelLiveSync>(client, workspaceId, std::move(onChange), foreground, *clock);
        Task<void> started = sync->start();
        Q_UNUSED(started);
        // Returned as shared_ptr<void>: the receiver owns the sync's lifetime without knowing its
        // type.
        return sync;
    });
}

// Without a poller there is no tick to collide with, so the answer is true. Otherwise a single
// busy condition is enough to refuse; with one open mutation the depth is 1 and the result is
// false.
bool KavelinMatureWorkspaceController::isIdleForRealtime() const {
    if (!_poller) return true;
    return _poller->isForeground() && !_poller->isInFlight() && !_poller->isResumeInFlight() &&
           _coordinator->mutationDepth < 1;
}

void KavelinMatureWorkspaceController::publish() {
    if (disposed) return;
    // Slots can run inside this emit and may dispose the controller, which is why the flag is
    // tested again before the realtime channel is told.
    emit changed();
    // A realtime reload refused while the screen was busy gets its chance now.
    if (_realtime && !disposed) _realtime->notifyIdle();
}

void KavelinMatureWorkspaceController::settleUnpublished() {
    if (_realtime && !disposed) _realtime->notifyIdle();
}

// Can be called early by the owner and again by the destructor; the flag makes the second call do
// nothing. The snapshot is taken before the flag is set and before the coordinator is disposed,
// since it reads the pinned conversation and the dataset from it.
void KavelinMatureWorkspaceController::dispose() {
    if (disposed) return;
    // What the list shows now is what a return to this workspace paints first.
    if (_repository && !loading && !inboxError) {
        // Works on a copy, so dropping the pinned conversation from what is remembered does not
        // alter the published rows.
        QList<KavelinWorkspaceInboxItem> shown = items;
        if (const std::optional<QString> &pinned = _coordinator->pinnedConversationId())
            shown.removeIf([&pinned](const KavelinWorkspaceInboxItem &item) { return item.conversation->id == *pinned; });
        try {
            // Counters are remembered only when they are complete and their last read did not
            // fail; otherwise the rows are saved without any, rather than with misleading numbers.
            const bool countsShown = !countsError && _coordinator->dataset().warmCache.countsComplete;
            _repository->rememberShown(_workspaceId, filters().toQuery(), shown,
                                       countsShown ? std::optional<KavelinWorkspaceInboxCounts>(counts) : std::nullopt);
        } catch (...) {
            // Filters that make no query leave nothing to remember.
        }
    }
    // Set before the collaborators are disposed, so a callback they trigger on the way down finds
    // the controller closed and publish() stays silent.
    disposed = true;
    if (_filterObserver) _filterObserver->dispose();
    if (_realtime) _realtime->dispose();
    if (_poller) _poller->dispose();
    _coordinator->dispose();
}

Task<void> KavelinMatureWorkspaceController::initialize() {
    return runInitialize(QPointer<KavelinMatureWorkspaceController>(this));
}

// Order matters throughout: filters, then starting conversation, then coordinator setup, then
// loads, then live updates. The controller may be destroyed at a co_await, so self is tested again
// before it is used after one.
Task<void> KavelinMatureWorkspaceController::runInitialize(QPointer<KavelinMatureWorkspaceController> self) {
    if (!self || self->disposed) co_return;
    // 1–2. The remembered conversation, unless the route names one; a route id focuses the filters.
    std::optional<QString> remembered;
    // A route id makes the remembered one irrelevant, so the store is not even read and
    // `remembered` stays empty for the later forget step as well.
    if (!self->initialConversationId && self->_lastConversation.restore) {
        try {
            remembered = mature_controller::normalizedId(co_await self->_lastConversation.restore(self->_workspaceId));
        } catch (...) {
            // A store that fails counts as having nothing remembered; startup goes on.
            remembered.reset();
        }
        if (!self || self->disposed) co_return;
    }
    // The stored filters, then the focus of a route conversation on "all".
    self->filters().restore();
    // Must follow restore(), which could otherwise overwrite the focus with the stored filters. It
    // also precedes the next line, so a merely remembered conversation becomes the starting one
    // without changing the user's filters.
    if (self->initialConversationId) self->filters().focusConversation();
    if (!self->initialConversationId) self->initialConversationId = remembered;
    // 4–6.
    self->coordinator().configureAfterRestore();
    // A local filter change only redraws; a remote one restarts the poller and reloads 180 ms
    // after the last one.
    if (!self->_filterObserver) {
        // The observer is owned by the controller, so its callbacks hold a weak pointer and do not
        // keep or assume a living owner.
        QPointer<KavelinMatureWorkspaceController> weak = self;
        KavelinMatureFilterObserver::Callbacks callbacks;
        callbacks.publish = [weak]() {
            if (weak) weak->publish();
        };
        callbacks.onRemoteChange = [weak]() {
            if (weak) weak->onRemoteFiltersChanged();
        };
        callbacks.reload = [weak]() {
            if (!weak || weak->disposed) return;
            Task<void> reload = weak->load(true);
            Q_UNUSED(reload);
        };
        self->_filterObserver =
            std::make_unique<KavelinMatureFilterObserver>(*self->_filters, std::move(callbacks), *self->_clock);
        self->_filterObserver->start();
    }
    // Started before the list load and awaited at the end, so slow capabilities, agents or labels
    // do not hold back the first rows.
    Task<void> meta = self->refreshMeta();
    // 7. The first visible load, which may be served from the data layer's page cache.
    co_await self->load(false);
    if (!self || self->disposed) {
        co_await std::move(meta);
        co_return;
    }
    {
        // Not awaited: the wait for the backend read may be long, and the poller and realtime
        // channel should start meanwhile.
        Task<void> reread = rereadLocalFirstPage(self);
        Q_UNUSED(reread);
    }
    // The poller's first wait starts after the first load; the channel opens only with a session.
    if (self->_poller) self->_poller->schedule();
    if (self->_realtime) self->_realtime->start(self->_workspaceId, self->_realtimeClient);
    // 8.
    if (self->selectedConversationId && self->selectedItem()) self->saveLastConversation(*self->selectedConversationId);
    // The remembered conversation did not end up selected, so it is forgotten. For example, with
    // "A" remembered and "B" or nothing selected after the load, the entry for this workspace is
    // dropped instead of being tried again next time.
    if (remembered && self->selectedConversationId != remembered && self->_lastConversation.forget) {
        try {
            co_await self->_lastConversation.forget(self->_workspaceId);
        } catch (...) {
        }
    }
    // 10.
    co_await std::move(meta);
}

Task<void> KavelinMatureWorkspaceController::rereadLocalFirstPage(QPointer<KavelinMatureWorkspaceController> self) {
    if (!self || self->disposed || !self->_repository) co_return;
    // The wait holds no share of the data layer: a screen that goes ends it (answering false).
    Task<bool> reading = self->_repository->localFirstPageReadEnded(self->_workspaceId);
    // The task was obtained before the wait and self is not touched during it, so the controller
    // may go while this is suspended.
    const bool ended = co_await std::move(reading);
    if (!ended || !self || self->disposed) co_return;
    // Reconciles in place and silently, since the user is already looking at the rows of the first
    // load.
    co_await self->load(true, LoadOptions{.reconcileLoaded = true, .silent = true});
}

Task<void> KavelinMatureWorkspaceController::load(bool refresh, LoadOptions options) {
    // The coordinator takes these flags in another order than this method: reconcile comes first,
    // then refresh. They are all plain bools, so a swap would compile without complaint.
    return _coordinator->load(options.reconcileLoaded, refresh, options.refreshCounts, options.silent);
}

// Both reads are started before either is awaited, so they overlap. No member is used after the
// first wait.
Task<void> KavelinMatureWorkspaceController::refreshAll() {
    emit fullRefreshStarted();
    Task<void> list = load(true, LoadOptions{.reconcileLoaded = true});
    Task<void> meta = refreshMeta();
    co_await std::move(list);
    co_await std::move(meta);
}

Task<void> KavelinMatureWorkspaceController::refreshMeta() {
    return runRefreshMeta(QPointer<KavelinMatureWorkspaceController>(this));
}

// One caller starts the read and publishes its result; callers arriving meanwhile only wait for
// it. On failure the old values stay and the controls error is set, so nothing is thrown to the
// caller for a failed read.
Task<void> KavelinMatureWorkspaceController::runRefreshMeta(QPointer<KavelinMatureWorkspaceController> self) {
    if (!self || self->disposed || !self->_meta) co_return;
    if (self->_metaRead.isRunning()) {
        // The caller that started the read applies its answer.
        SingleFlight<KavelinMatureWorkspaceMeta> running = self->_metaRead;
        // An empty loader is enough here, because a read is already running and joining it starts
        // none. Its failure is swallowed since the caller that started it reports it.
        Task<KavelinMatureWorkspaceMeta> joined = running.join({});
        try {
            co_await std::move(joined);
        } catch (...) {
        }
        co_return;
    }
    self->metaLoading = true;
    self->publish();
    // Taken before the wait as the fallback: each part that cannot be read is published again with
    // this value.
    KavelinMatureWorkspaceMeta previous{self->capabilities, self->agents, self->labels, 0};
    KavelinMatureWorkspaceMeta meta = previous;
    try {
        // The loader, workspace id and flight are copied into the coroutine, so the read needs no
        // member of a controller that may be destroyed meanwhile.
        const KavelinMatureMetaLoader loader = self->_meta;
        const QString workspaceId = self->_workspaceId;
        SingleFlight<KavelinMatureWorkspaceMeta> gate = self->_metaRead;
        Task<KavelinMatureWorkspaceMeta> read =
            gate.join([loader, workspaceId, previous]() { return loader(workspaceId, previous); });
        meta = co_await std::move(read);
    } catch (...) {
        meta = previous;
        // The loader failed as a whole, so all three parts (capabilities, agents, labels) count as
        // failed.
        meta.failures = 3;
    }
    if (!self || self->disposed) co_return;
    self->metaLoading = false;
    self->capabilities = meta.capabilities;
    self->agents = meta.agents;
    // A whole read, or a partial one that brought agents, names the assignees from now on.
    if (meta.failures == 0 || !meta.agents.isEmpty()) {
        self->agentsRead = true;
        if (meta.failures == 0 && self->_agentNames.remember) self->_agentNames.remember(self->_workspaceId, meta.agents);
    }
    self->labels = meta.labels;
    // Parts that failed kept their previous value; the controls say the meta is partial.
    if (meta.failures > 0)
        self->controlsError = KavelinMatureInboxError::state(QStringLiteral("KAVELIN_WORKSPACE_CONTROLS_PARTIAL"));
    else
        self->controlsError.reset();
    self->publish();
}

Task<void> KavelinMatureWorkspaceController::retryInbox() {
    return runRetryInbox(QPointer<KavelinMatureWorkspaceController>(this));
}

// The flag admits one retry at a time; a second call returns at once without waiting for the
// first.
Task<void> KavelinMatureWorkspaceController::runRetryInbox(QPointer<KavelinMatureWorkspaceController> self) {
    if (!self || self->disposed || self->retryingInbox) co_return;
    self->retryingInbox = true;
    // Cleared and published before the load, so the panels leave the error state as soon as the
    // retry begins.
    self->inboxError.reset();
    self->publish();
    std::exception_ptr failure;
    try {
        // Reconciling makes sense only with rows on screen; after a failed first load the list is
        // empty and a plain load runs.
        co_await self->load(true, LoadOptions{.reconcileLoaded = !self->items.isEmpty()});
    } catch (...) {
        // Kept rather than thrown here, so the busy flag is cleared, the poller restarted and the
        // panels told before the caller sees the failure.
        failure = std::current_exception();
    }
    if (self) {
        self->retryingInbox = false;
        if (self->_poller) self->_poller->restart();
        self->publish();
    }
    if (failure) std::rethrow_exception(failure);
}

Task<void> KavelinMatureWorkspaceController::loadMore() { return _coordinator->loadMore(); }
Task<void> KavelinMatureWorkspaceController::loadToEnd() { return _coordinator->loadToEnd(); }

// Tells the coordinator at once that the query changed, although the reload itself comes later
// from the observer. Restarting the poller begins its wait anew.
void KavelinMatureWorkspaceController::onRemoteFiltersChanged() {
    if (disposed) return;
    _coordinator->noteFilterChanged();
    if (_poller) _poller->restart();
}

void KavelinMatureWorkspaceController::saveLastConversation(const QString &conversationId) {
    if (_lastConversation.save) _lastConversation.save(_workspaceId, conversationId);
}

// An explicit choice wins over a starting conversation still pending, so that id is dropped first
// and a later load cannot bring it back from here.
void KavelinMatureWorkspaceController::select(const KavelinWorkspaceInboxItem &item) {
    if (disposed) return;
    initialConversationId.reset();
    selectedConversationId = item.conversation->id;
    saveLastConversation(item.conversation->id);
    publish();
}

// Drops the selection and the pending id together, but leaves the stored last conversation alone.
void KavelinMatureWorkspaceController::clearSelection() {
    if (disposed) return;
    initialConversationId.reset();
    _coordinator->clearActiveSelection();
    selectedConversationId.reset();
    publish();
}

// A conversation that is neither selected nor pending changes nothing, so releasing an older one
// cannot close what is open now.
void KavelinMatureWorkspaceController::releaseConversationSelection(const QString &conversationId) {
    if (selectedConversationId == conversationId || initialConversationId == conversationId) clearSelection();
}

Task<void> KavelinMatureWorkspaceController::applyInitialConversationId(std::optional<QString> conversationId) {
    return runApplyInitial(QPointer<KavelinMatureWorkspaceController>(this), std::move(conversationId));
}

Task<void> KavelinMatureWorkspaceController::runApplyInitial(QPointer<KavelinMatureWorkspaceController> self,
                                                             std::optional<QString> id) {
    if (!self || self->disposed) co_return;
    const std::optional<QString> normalized = mature_controller::normalizedId(id);
    // Nothing to open, or it is open already: only the pending id is cleared, without a reload or
    // a filter change.
    if (!normalized || normalized == self->selectedConversationId) {
        self->initialConversationId.reset();
        co_return;
    }
    // The pending id, the focused filters and the empty selection are all in place before the
    // load, which then has to select the conversation itself.
    self->initialConversationId = normalized;
    self->filters().focusConversation();
    self->selectedConversationId.reset();
    self->_coordinator->clearActiveSelection();
    self->publish();
    co_await self->load(true);
    // During the load the user may have picked another row or the id may not have been found; the
    // store is written only if this very conversation is selected and has a row.
    if (self && !self->disposed && self->selectedConversationId == normalized && self->selectedItem())
        self->saveLastConversation(*normalized);
}

// Settles a pending id once. No verdict only clears it, true also saves it as the last
// conversation, and false forgets the stored one. An id that is no longer the pending one is
// ignored, so a late answer cannot affect its successor.
void KavelinMatureWorkspaceController::consumeInitialConversationId(const QString &conversationId,
                                                                     std::optional<bool> accepted) {
    if (initialConversationId != conversationId) return;
    initialConversationId.reset();
    if (!accepted) return;
    if (*accepted) {
        saveLastConversation(conversationId);
    } else if (_lastConversation.forget) {
        Task<void> forget = _lastConversation.forget(_workspaceId);
        Q_UNUSED(forget);
    }
}

void KavelinMatureWorkspaceController::beginMutation() { _coordinator->beginMutation(); }

void KavelinMatureWorkspaceController::endMutation() {
    _coordinator->endMutation();
    // Comes after the coordinator closed the mutation: the idle test reads its depth, so a
    // deferred reload would still be refused if asked earlier.
    if (_realtime && !disposed) _realtime->notifyIdle();
}

std::optional<KavelinWorkspaceInboxItem> KavelinMatureWorkspaceController::updateConversation(
    const QString &conversationId, const KavelinMatureConversationChange &change, bool preserveSelected) {
    if (disposed) return std::nullopt;
    return mutationState.update(*this, conversationId, change, preserveSelected);
}

void KavelinMatureWorkspaceController::restoreConversation(const KavelinWorkspaceInboxItem &item) {
    mutationState.restore(*this, item);
}

// Removes the row and, if it was selected or pending, the selection with it. Panels are told only
// if something changed, so a repeated call for the same id is silent.
void KavelinMatureWorkspaceController::dismissConversation(const QString &conversationId) {
    if (disposed) return;
    const qsizetype before = items.size();
    items.removeIf([&](const KavelinWorkspaceInboxItem &row) { return row.conversation->id == conversationId; });
    bool cleared = false;
    if (selectedConversationId == conversationId || initialConversationId == conversationId) {
        initialConversationId.reset();
        _coordinator->clearActiveSelection();
        selectedConversationId.reset();
        cleared = true;
    }
    if (items.size() != before || cleared) publish();
}

Task<void> KavelinMatureWorkspaceController::refreshAfterMutation() {
    QPointer<KavelinMatureWorkspaceController> self(this);
    // Saved rows and cached reads are dropped before the load starts, so it can neither restore an
    // optimistic row nor be answered from the workspace's old cache.
    mutationState.clear();
    _repository->clearWorkspace(_workspaceId);
    Task<void> list = load(true, LoadOptions{.reconcileLoaded = true});
    Task<void> meta = refreshMeta();
    std::exception_ptr failure;
    try {
        co_await std::move(list);
    } catch (...) {
        // The list failure is held until the meta read has ended, then passed on; the caller
        // therefore resumes only when both reads are over.
        failure = std::current_exception();
    }
    co_await std::move(meta);
    if (failure) std::rethrow_exception(failure);
}

QList<KavelinWorkspaceInboxItem> KavelinMatureWorkspaceController::visibleItems() const {
    // The filters belong to the screen and are held by a QPointer; if they are gone, the rows are
    // returned unfiltered.
    if (!_filters) return items;
    return kavelinMatureProjectLocalFilters(items, *_filters);
}

std::optional<KavelinWorkspaceInboxItem> KavelinMatureWorkspaceController::selectedItem() const {
    return _coordinator->selectedItem();
}

bool KavelinMatureWorkspaceController::listIdentityCommitted() const { return _coordinator->listIdentityCommitted(); }

bool KavelinMatureWorkspaceController::localViewportFilterActive() const {
    return _filters && _filters->localViewportFilterActive();
}

bool KavelinMatureWorkspaceController::hasMoreItems() const { return _coordinator->hasMoreItems(); }

int KavelinMatureWorkspaceController::loadedQueryItemCount() const { return _coordinator->loadedQueryItemCount(); }

// Takes its arguments by value, so the coroutine owns them across its waits. The result starts as
// the previous meta with zero failures, and each successful read overwrites its part. If only the
// agents read fails, the capabilities and labels are new, the agents are the previous ones and
// failures is 1.
Task<KavelinMatureWorkspaceMeta> loadKavelinMatureMeta(KavelinMatureWorkspaceMeta previous,
                                                       std::shared_ptr<KavelinWorkspaceActionsService> actions,
                                                       QString workspaceId) {
    KavelinMatureWorkspaceMeta meta = previous;
    meta.failures = 0;
    if (!actions) {
        meta.failures = 3;
        co_return meta;
    }
    // The three reads run together; each failure keeps its part.
    Task<KavelinActionCapabilities> capabilities = actions->capabilities(workspaceId);
    Task<QList<KavelinSupportAgent>> agents = actions->agentsList(workspaceId);
    Task<QList<KavelinWorkspaceLabel>> labels = actions->labelsList(workspaceId);
    // Each await has its own try block, so one failed read neither skips the others nor discards
    // what they returned.
    try {
        meta.capabilities = co_await std::move(capabilities);
    } catch (...) {
        ++meta.failures;
    }
    try {
        meta.agents = co_await std::move(agents);
    } catch (...) {
        ++meta.failures;
    }
    try {
        meta.labels = co_await std::move(labels);
    } catch (...) {
        ++meta.failures;
    }
    co_return meta;
}

KavelinMatureMetaLoader kavelinMatureActionsMeta(std::shared_ptr<KavelinWorkspaceActionsService> actions) {
    // The lambda shares ownership of the service and passes it on by value, so a read under way
    // keeps it alive even after the loader is destroyed.
    return [actions](QString workspaceId, KavelinMatureWorkspaceMeta previous) {
        return loadKavelinMatureMeta(std::move(previous), actions, std::move(workspaceId));
    };
}

} // namespace kavelin::mature_workspace
