/*
 * Drives the data side of one open conversation: it loads the latest messages, pages towards older
 * ones, and turns answers, failures and outbox changes into `changed` signals. A latest load notes
 * the current epoch and a fresh window generation before it waits, and both are checked again when
 * its answer comes, so a late answer can't overwrite a newer one. update() and dispose() give up
 * the running reads; update() also ends the epoch, but only when the conversation, its visibility
 * revision or the workspace differs. The refresh asks through silent loads, which give way to a
 * running latest load and are let in by notifyIdle() when that load ends.
 */
#include "inbox_screen/kavelin_mature_chat_panel_state.h"

#include "inbox_screen/kavelin_mature_workspace_message_adapter.h"

#include <QScrollBar>

namespace kavelin::mature_workspace {

KavelinMatureChatPanelState::KavelinMatureChatPanelState(KavelinWorkspaceInboxItem row,
                                                         KavelinMatureChatPanelServices services, bool canReply,
                                                         QObject *parent)
    : QObject(parent), _row(std::move(row)), _services(std::move(services)), _canReply(canReply) {
    createRefresh();
}

KavelinMatureChatPanelState::~KavelinMatureChatPanelState() { dispose(); }

// The refresh gets two callbacks. The first bars a run while a latest load is in flight; the
// second goes through the retry time left by the last failure and then does a silent load past the
// caches. Both hold a QPointer, since a poll can outlive the panel.
void KavelinMatureChatPanelState::createRefresh() {
    QPointer self = this;
    _refresh = std::make_unique<KavelinMatureChatRefresh>(
        [self]() { return self && !self->_latestInFlight; },
        [self]() -> Task<void> {
            // This lambda is not a coroutine itself, so for a panel that is gone it has to return
            // a task that ends at once.
            if (!self) return []() -> Task<void> { co_return; }();
            return pollKavelinMatureAfterRetry(
                self->_retryAfter,
                [self]() -> Task<void> {
                    if (!self) return []() -> Task<void> { co_return; }();
                    return self->load(true, true);
                },
                *self->_services.clock);
        },
        _services.refresh);
}

void KavelinMatureChatPanelState::start() {
    if (_started || _disposed) return;
    _started = true;
    // The load comes before the refresh starts, so a first poll that arrives while it runs finds
    // `_latestInFlight` set and stays pending.
    load(false);
    _refresh->start(_services.workspaceId);
}

// An exception_ptr can only be read by rethrowing it. An exception not derived from std::exception
// has no text to show, so it gets the fixed code at the end.
QString KavelinMatureChatPanelState::lastErrorCode() const {
    if (!_lastError) return {};
    try {
        std::rethrow_exception(_lastError);
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
    }
    return QStringLiteral("KAVELIN_MESSAGE_LOAD_FAILED");
}

bool KavelinMatureChatPanelState::inScope() const { return _row.conversation->confidentialProjection.workspaceMatches; }

QList<KavelinWorkspaceMessage> KavelinMatureChatPanelState::mergedMessages() const {
    if (_services.outbox.mergeWithServer)
        return _services.outbox.mergeWithServer(conversationId(), _window.messages(), inScope());
    return _window.messages();
}

// Either right is enough, but neither counts out of scope: `_canReply` false with canAssign true
// allows a reply in scope, and both true still refuse one outside it.
bool KavelinMatureChatPanelState::replyAllowed() const {
    const bool mayAssign = _services.canAssign && _services.canAssign();
    return (_canReply || mayAssign) && inScope();
}

QString KavelinMatureChatPanelState::visibilityRevision() const {
    return _row.conversation->confidentialProjection.securityRevision();
}

KavelinMatureMessageFailureHooks KavelinMatureChatPanelState::failureHooks() {
    KavelinMatureMessageFailureHooks hooks;
    hooks.isTransientFailure = _services.messages.isTransientFailure;
    hooks.failClosed = _services.failClosed;
    // The workspace and the revoke hook are copied here, so the failure is applied to the
    // workspace it was built for and the hook needs no pointer to this panel.
    const QString workspace = _services.workspaceId;
    const auto revoke = _services.outbox.revokeConversation;
    hooks.revokeOutbox = [workspace, revoke](const QString &conversation) {
        if (revoke) revoke(workspace, conversation);
    };
    hooks.publish = _services.publish;
    return hooks;
}

// A silent load gives up when another latest load runs. Any other load goes ahead and takes over
// with a new generation, which makes the earlier answer stale.
Task<void> KavelinMatureChatPanelState::load(bool force, bool silent) {
    if (_disposed) co_return;
    if (silent && _latestInFlight) co_return;
    const quint64 epoch = _epoch.current();
    const quint64 generation = _window.beginLatestRequest();
    _latestInFlight = generation;
    if (!silent) {
        _loading = true; // the last error stays until an answer is taken
        emit changed();
    }
    QPointer self = this;
    KavelinMatureVisibleMessageRequest request;
    request.conversationId = conversationId();
    request.workspaceId = _services.workspaceId;
    // Only a load the agent can see, with nothing yet to show, counts as pending a retry; outbox
    // entries in the merged list count as something to show.
    request.retryPending = !silent && mergedMessages().isEmpty();
    request.preferCache = !force;
    request.securityRevision = visibilityRevision();
    request.drainHiddenPages = !silent;
    request.abort = _reads;
    // A revalidated answer or error goes through the same checks as the first one, under the epoch
    // and generation of this load, so it is dropped once either has moved on.
    request.onRevalidated = [self, epoch, generation](KavelinMatureVisibleMessageLoad load) {
        if (self) self->acceptLatestResult(load, epoch, generation);
    };
    request.onRevalidationError = [self, epoch, generation](std::exception_ptr error) {
        if (self) self->acceptLatestError(error, epoch, generation);
    };
    std::optional<KavelinMatureVisibleMessageLoad> load;
    std::exception_ptr failure;
    try {
        load = co_await loadKavelinMatureVisibleMessagePage(request, _services.messages, _services.clock);
    } catch (...) {
        failure = std::current_exception();
    }
    // The panel may have been destroyed during the wait, so no member may be touched before this
    // check; that is why a failure is only stored in the catch block.
    if (!self) co_return;
    if (load)
        acceptLatestResult(*load, epoch, generation);
    else
        acceptLatestError(failure, epoch, generation);
    // Accepting emits `changed`, and a slot may dispose or delete the panel, so both are checked
    // again.
    if (!self || _disposed) co_return;
    // Only the load that still owns the marker clears it. If load 4 was overtaken by load 5, load
    // 4 finds 5 here and leaves it, so the refresh stays barred until 5 ends.
    if (_epoch.isCurrent(epoch) && _latestInFlight == generation) {
        _latestInFlight.reset();
        if (_reloadAfterLatest) {
            // Sends accepted while this read ran: one read after it brings all their rows.
            _reloadAfterLatest = false;
            Task<void> again = self->load(true, false);
            Q_UNUSED(again);
            co_return;
        }
        _refresh->notifyIdle(); // a refresh asked for meanwhile runs now
    }
}

bool KavelinMatureChatPanelState::acceptLatestResult(const KavelinMatureVisibleMessageLoad &load, quint64 epoch,
                                                     quint64 generation) {
    if (_disposed || !_epoch.isCurrent(epoch)) return false;
    // The old view has to be taken before the window accepts the page; afterwards there is nothing
    // left to compare with.
    const QList<KavelinWorkspaceMessage> before = mergedMessages();
    const bool hadOlder = _window.hasOlder();
    if (!acceptKavelinMatureLatestMessageLoad(generation, load, _window)) return false;
    // The outbox is reconciled before the second merge, so the comparison sees the list as it will
    // be shown.
    if (_services.outbox.reconcileServer) _services.outbox.reconcileServer(conversationId(), load.page.messages);
    const bool viewChanged =
        hadOlder != _window.hasOlder() || !sameKavelinMatureMessageProjection(before, mergedMessages());
    _retryAfter.reset();
    // A silent poll that brings the same messages emits nothing and leaves the views alone, unless
    // a loading state or an error still has to be cleared.
    if (viewChanged || _loading || _lastError) {
        _lastError = nullptr;
        _loading = false;
        emit changed();
    }
    if (viewChanged) _tail.settle();
    return true;
}

// The generation is checked here because the failure handling below is given the window but no
// generation, and would otherwise apply a stale error to it.
bool KavelinMatureChatPanelState::acceptLatestError(std::exception_ptr error, quint64 epoch, quint64 generation) {
    if (_disposed || !_epoch.isCurrent(epoch) || !_window.isCurrent(generation)) return false;
    applyKavelinMatureMessageFailure(failureHooks(), conversationId(), error, _window);
    // A failure at 10 s puts the retry time at 12 s; the next accepted page clears it.
    _retryAfter = _services.clock->now().plusMicros(kRetryAfterMicros);
    _lastError = error;
    _loading = false;
    emit changed();
    return true;
}

// Failures of older pages come here. They leave `_loading` and `_retryAfter` as they are, so the
// silent refresh is not held back by them.
void KavelinMatureChatPanelState::failWith(std::exception_ptr error) {
    applyKavelinMatureMessageFailure(failureHooks(), conversationId(), error, _window);
    _lastError = error;
    emit changed();
}

Task<void> KavelinMatureChatPanelState::loadOlder() {
    if (_disposed) co_return;
    QPointer self = this;
    const quint64 epoch = _epoch.current();
    KavelinMatureOlderMessagesRequest request;
    request.conversationId = conversationId();
    request.workspaceId = _services.workspaceId;
    request.loadingOlder = _loadingOlder;
    request.window = &_window;
    request.scrollBar = _scrollBar;
    request.frames = _services.frames;
    request.abort = _reads;
    // The request carries a plain pointer to `_window`, valid only while this panel lives. This
    // check covers a destroyed panel, a disposed one and an ended epoch.
    request.isCurrent = [self, epoch]() { return self && !self->_disposed && self->_epoch.isCurrent(epoch); };
    request.setLoadingOlder = [self](bool loading) {
        if (!self || self->_loadingOlder == loading) return;
        self->_loadingOlder = loading;
        // Only the load-older row follows it: the messages shown are the same.
        emit self->loadingOlderChanged();
    };
    request.beforeTaking = [self]() {
        if (self) emit self->aboutToTakeOlder();
    };
    request.onTaken = [self]() {
        if (!self) return;
        self->_lastError = nullptr;
        self->_retryAfter.reset();
        emit self->changed();
    };
    request.onFailure = [self](std::exception_ptr error) {
        if (self) self->failWith(error);
    };
    co_await loadKavelinMatureOlderMessages(request, _services.messages, _services.clock);
}

void KavelinMatureChatPanelState::scrolled(QScrollBar *scrollBar) {
    if (_disposed || !scrollBar) return;
    // The distance is measured from the top: with a minimum of 0, a value of 160 still loads an
    // older page and 161 does not.
    if (scrollBar->value() - scrollBar->minimum() > kOlderTriggerPixels) return;
    if (!_window.hasOlder() || _loadingOlder) return;
    loadOlder();
}

Task<void> KavelinMatureChatPanelState::retry() { return load(true, false); }

void KavelinMatureChatPanelState::outboxChanged() {
    if (_disposed) return;
    const bool awaiting =
        _services.outbox.hasAcceptedAwaitingServer && _services.outbox.hasAcceptedAwaitingServer(conversationId());
    // Views rebuild on `changed` first, so the tail settles on the new content.
    emit changed();
    _tail.settle();
    if (!awaiting) return;
    // A burst changes the outbox many times a second: a read already running is not replaced
    // (each replacement dropped the answer before it, so none landed); one more follows it.
    if (_latestInFlight) {
        _reloadAfterLatest = true;
        return;
    }
    Task<void> reload = load(true, false);
    Q_UNUSED(reload);
}

// Clock, frames and refresh environment keep their first values, because `_refresh` was built from
// them; the other services are replaced.
void KavelinMatureChatPanelState::update(KavelinWorkspaceInboxItem row, KavelinMatureChatPanelServices services,
                                         bool canReply) {
    if (_disposed) return;
    // These three are read before the row and services are overwritten, as they decide whether
    // this is still the same view.
    const QString oldConversation = conversationId();
    const QString oldRevision = visibilityRevision();
    const QString oldWorkspace = _services.workspaceId;
    _row = std::move(row);
    _services.workspaceId = services.workspaceId;
    _services.messages = std::move(services.messages);
    _services.failClosed = std::move(services.failClosed);
    _services.publish = std::move(services.publish);
    _services.canAssign = std::move(services.canAssign);
    _services.outbox = std::move(services.outbox);
    _canReply = canReply;
    if (oldConversation == conversationId() && oldRevision == visibilityRevision() &&
        oldWorkspace == _services.workspaceId) {
        // The row or the reply right may differ even so, which needs a repaint but no reload.
        emit changed();
        return;
    }
    // The id and workspace are already the new ones here, so it is the newly shown conversation
    // whose outbox entries are revoked.
    if (!inScope() && _services.outbox.revokeConversation)
        _services.outbox.revokeConversation(_services.workspaceId, conversationId());
    // The epoch ends before the reads are aborted, so an error the abort brings back is already
    // stale and can't show up in the new conversation.
    _epoch.invalidate();
    abandonReads();
    _window.reset();
    _lastError = nullptr;
    _loading = true;
    _loadingOlder = false;
    // The old load won't clear its marker any more, since its epoch is over.
    _latestInFlight.reset();
    _reloadAfterLatest = false;
    _retryAfter.reset();
    emit changed();
    load(true, false);
    // Passing an interval makes the poller restart, so the next poll waits a full period after
    // this load.
    _refresh->start(_services.workspaceId, KavelinMatureLifecyclePoller::kIntervalMicros);
}

void KavelinMatureChatPanelState::setCanReply(bool canReply) {
    if (_disposed || _canReply == canReply) return;
    _canReply = canReply;
    emit changed();
}

void KavelinMatureChatPanelState::abandonReads() {
    AbortSignal ended = _reads;
    // The new signal is in place before the old one fires, so a read started from an abort
    // callback is not aborted with the rest.
    _reads = AbortSignal();
    ended.abort();
}

void KavelinMatureChatPanelState::dispose() {
    if (_disposed) return;
    // Set first, so callbacks set off by the abort find the panel disposed; it also makes the
    // later call from the destructor do nothing.
    _disposed = true;
    abandonReads();
    if (_refresh) _refresh->dispose();
    _tail.dispose();
}

} // namespace kavelin::mature_workspace
