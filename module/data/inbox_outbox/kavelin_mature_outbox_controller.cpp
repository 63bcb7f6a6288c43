/*
 * Turns composer drafts into optimistic entries and carries them to the backend. `enqueue` claims
 * and persists an entry, `add` puts it into the map, the order and both ledgers, and `schedule`
 * places it on its conversation's chain, where `runEntry` sends it, retries passing failures and
 * settles the disk record. `reconcileServer` takes the entry out once its server row arrives;
 * `attachStore` feeds unsent records into the same path. `_claimed`, `_inFlight` and `_ended` tell
 * who may send an id and what may still be written for it. The coroutines hold a `QPointer` and
 * must test it again after an await.
 */
#include "inbox_outbox/kavelin_mature_outbox_controller.h"

#include "inbox_outbox/kavelin_mature_outbox_store.h"
#include "inbox_outbox/kavelin_voice_outbox_draft.h"
#include "voice_playback/voice_draft_store.h"
#include "outbox/outbox_queue_retry_policy.h"
#include "outbox_worker/outbox_guard_handler.h"
#include "outbox_worker/outbox_send_failure_texts.h"
#include "voice_playback/voice_outbox_files.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/ids/uuid.h"
#include "app_services/supabase_ready.h"
#include "supabase/supabase_client.h"

#include <QSet>

namespace kavelin::mature_workspace {

using namespace kavelin::message;
using namespace kavelin::services;

namespace {

// The name of a voice file as the voice draft store wrote it: after the last backslash for a
// picked or dropped file, the file's own name otherwise.
QString kmocVoiceName(const PendingAttachmentFile &file) {
    if (file.kind == PendingAttachmentFile::Kind::other) return file.ownName();
    // The later of the two separators wins: for `D:\in/abc.ogg` they stand at 2 and 5, so
    // `abc.ogg` is left. With neither, both searches give -1 and the whole path is the name.
    const qsizetype slash = std::max(file.path.lastIndexOf(QLatin1Char('\\')), file.path.lastIndexOf(QLatin1Char('/')));
    return slash >= 0 ? file.path.mid(slash + 1) : file.path;
}

// The parameters are taken by value because the coroutine frame must own them while the pre-flight
// is awaited. A draft without a pre-flight counts as allowed, and a controller that is gone
// answers no.
Task<bool> kmocStillQueued(KavelinMatureOutboxPreflight preflight, QPointer<KavelinMatureOutboxController> owner,
                           QString clientMessageId) {
    const bool allowed = preflight ? co_await preflight() : true;
    // Revoked while the check ran: nothing more goes out for that conversation.
    co_return allowed && owner && owner->entry(clientMessageId).has_value();
}

// A send that threw for a passing reason (network, 5xx, a backend that is not ready): by the
// chat outbox's own classification. The backend keys a send on its client message id, so the
// same message sent again after a lost answer is still one message.
bool kmocPassingFailure(const KavelinMatureComposerSendReport &report) {
    // Other results are verdicts about the message itself, so they are not repeated, whatever text
    // comes with them.
    if (report.result != KavelinMatureComposerSendResult::failed) return false;
    if (report.unanswered) return true;
    // Without a text there is nothing to classify, so the failure counts as lasting even when a
    // status code is present.
    if (report.failureText.trimmed().isEmpty()) return false;
    return outbox_failure::isTransientFailure(report.failureText, report.httpStatus, false,
                                              ChatBackendSendFailureTexts::instance());
}

// The dialog runs on its own: the conversation's next send does not wait for the agent.
Task<void> kmocShowDetached(Task<void> dialog) {
    // The caller drops the returned task, so nobody is there to receive an exception from the
    // dialog.
    try {
        co_await std::move(dialog);
    } catch (...) {
    }
}

} // namespace

// Works on a copy, so the stored entry keeps its own pre-flight. `runEntry` calls this again
// before each try, and wrapping the entry itself would nest one more check every time.
KavelinMatureOutboxDraft KavelinMatureOutboxController::runnableDraft(const KavelinMatureOutboxEntry &entry) {
    KavelinMatureOutboxDraft draft = entry.draft;
    const KavelinMatureOutboxPreflight preflight = draft.preflight;
    const QPointer<KavelinMatureOutboxController> self(this);
    const QString id = entry.clientMessageId;
    // The weak pointer lets the draft outlive the screen: the check then answers no instead of
    // touching a destroyed controller.
    draft.preflight = [preflight, self, id]() { return kmocStillQueued(preflight, self, id); };
    // A take step that came with the draft wins. The outbox's own is copied into the closure
    // together with the ids, so it does not read `_inputs` when it finally runs.
    if (!draft.takeConversation && _inputs.takeConversation) {
        const auto take = _inputs.takeConversation;
        const QString workspaceId = draft.workspaceId;
        const QString conversationId = draft.conversationId;
        draft.takeConversation = [take, workspaceId, conversationId]() { return take(workspaceId, conversationId); };
    }
    return draft;
}

// The clock is read from the member, since the parameter is already moved from. This relies on
// `_inputs` being declared before `_clock` in the class.
KavelinMatureOutboxController::KavelinMatureOutboxController(Inputs inputs, QObject *parent)
    : QObject(parent), _inputs(std::move(inputs)), _clock(_inputs.clock ? _inputs.clock : &Clock::shared()) {}

KavelinMatureOutboxController::KavelinMatureOutboxController(QObject *parent)
    : KavelinMatureOutboxController(Inputs{}, parent) {}

// Entries still waiting for their turn or for a retry must be released here. A turn that starts
// after this finds no controller, and `runEntry` then skips its own release.
KavelinMatureOutboxController::~KavelinMatureOutboxController() {
    // A send still running keeps its claim until it ends (its coroutine lets it go).
    for (const QString &id : std::as_const(_claimed))
        if (!_inFlight.contains(id)) KavelinMatureOutboxStore::release(id, _claimToken);
}

KavelinOutboxActorSnapshot KavelinMatureOutboxController::currentActor() const {
    if (_inputs.actorSnapshot) return _inputs.actorSnapshot();
    return KavelinOutboxActorSnapshot::authenticated();
}

// When the callback is set its answer is final: an empty one means no user and does not fall back
// to the actor.
std::optional<QString> KavelinMatureOutboxController::currentUser() const {
    if (_inputs.currentUserId) return _inputs.currentUserId();
    return currentActor().userId;
}

void KavelinMatureOutboxController::notify() {
    if (!_disposed) emit changed();
}

// A voice note takes its id from its file name, so the same note enqueued twice meets its first
// entry. Other drafts, and voice names without an id, get a fresh UUID.
QString KavelinMatureOutboxController::enqueue(KavelinMatureOutboxDraft draft, KavelinMatureOutboxResultCallback onResult) {
    std::optional<QString> id;
    if (draft.voiceFile) id = VoiceDraftStore::idFromName(kmocVoiceName(*draft.voiceFile));
    const QString clientMessageId = id ? id->toLower() : uuid::v4();
    // Leaves before anything is claimed or written. The callback of this second call is dropped;
    // the first one still gets the result.
    if (_entries.contains(clientMessageId)) return clientMessageId;

    KavelinMatureOutboxEntry entry;
    entry.clientMessageId = clientMessageId;
    entry.draft = std::move(draft);
    entry.queuedAt = _clock->now();
    entry.status = DeliveryStatus::queued;
    // The actor is fixed at this moment: `runEntry` asks this snapshot, not the current actor,
    // whether it may send.
    entry.actor = currentActor();
    entry.enqueueOrder = ++_enqueueCounter;
    // Claimed before it is written, so another screen that loads the record finds it taken and
    // passes over it in `attachStore`.
    if (KavelinMatureOutboxStore::claim(clientMessageId, _claimToken)) _claimed.insert(clientMessageId);
    // On disk before anyone sees it: a bubble the agent saw is never lost to a crash.
    persist(entry);
    return add(std::move(entry), std::move(onResult));
}

void KavelinMatureOutboxController::persist(const KavelinMatureOutboxEntry &entry) {
    // Records are loaded by user id, so an entry without one could not be given back to anybody
    // and stays in memory only.
    if (!_store || !entry.actor.userId) return;
    // A failed write is only logged. The message is still sent, but it would not survive a
    // restart.
    if (!_store->save(entry))
        debuglog::write(QStringLiteral("[WorkspaceOutbox]"), QStringLiteral("entry not kept on disk"),
                        {{QStringLiteral("id"), entry.clientMessageId}});
}

void KavelinMatureOutboxController::forget(const QString &clientMessageId) {
    // Marked even without a store: `unsentCount` then leaves the id out, and a store attached
    // later does not get a record of a finished send.
    _ended.insert(clientMessageId);
    if (_store && _store->contains(clientMessageId)) _store->remove(clientMessageId);
}

void KavelinMatureOutboxController::keepFailed(const QString &clientMessageId, bool nothingLeft) {
    _ended.insert(clientMessageId);
    // Only an existing record is marked; an entry that was not written, or was revoked meanwhile,
    // gets no new one.
    if (_store && _store->contains(clientMessageId) && !_store->recordFailed(clientMessageId, nothingLeft))
        debuglog::write(QStringLiteral("[WorkspaceOutbox]"), QStringLiteral("failure not kept on disk"),
                        {{QStringLiteral("id"), clientMessageId}});
}

// The entry must be in `_entries` before `schedule` runs, which looks it up there for its chain
// key. With `send` false the entry is only shown and `onResult` is dropped.
QString KavelinMatureOutboxController::add(KavelinMatureOutboxEntry entry, KavelinMatureOutboxResultCallback onResult,
                                          bool send) {
    const QString clientMessageId = entry.clientMessageId;
    _entries.insert(clientMessageId, entry);
    _order.append(clientMessageId);
    _presentation.remember(entry);
    _inbox.remember(entry);
    notify();
    // A listener of `changed()` may have removed the entry by now; `schedule` then finds nothing
    // and does not start a send.
    if (send) schedule(clientMessageId, std::move(onResult));
    return clientMessageId;
}

void KavelinMatureOutboxController::schedule(const QString &clientMessageId, KavelinMatureOutboxResultCallback onResult) {
    const auto found = _entries.constFind(clientMessageId);
    if (found == _entries.cend()) return;
    ++_running;
    QPointer<KavelinMatureOutboxController> self(this);
    // Only the id travels to the chain, not the entry, so the turn works with the entry as it is
    // then, or finds it revoked.
    _chains.run<void>(found->draft.chainKey(), [self, clientMessageId, onResult = std::move(onResult)]() {
        return runEntry(self, clientMessageId, onResult);
    });
}

// Static, with parameters by value, so that the coroutine can finish its bookkeeping after the
// controller is destroyed. `self` may turn null at any `co_await`, which is why the store, the
// claim token and the run function are copied out first.
Task<void> KavelinMatureOutboxController::runEntry(QPointer<KavelinMatureOutboxController> self,
                                                   QString clientMessageId, KavelinMatureOutboxResultCallback onResult) {
    // These start values stand when the entry was revoked before its turn. The steps below ask for
    // `entry`, so nothing is settled and the callback is not called.
    KavelinMatureComposerSendResult result = KavelinMatureComposerSendResult::failed;
    bool nothingLeft = false;
    std::optional<SupportGuardInfo> guard;
    bool ended = true; // false: the screen went while the send waited for its retry
    // A copy, still usable after the controller or the entry in the map has gone. Later changes,
    // such as the retry count, go to the map's entry and not to this one.
    std::optional<KavelinMatureOutboxEntry> entry = self ? self->entry(clientMessageId) : std::nullopt;
    // The record goes once the send ended for good, even when the screen is gone by then.
    const std::shared_ptr<KavelinMatureOutboxStore> store = self ? self->_store : nullptr;
    const void *owner = self ? self->_claimToken : nullptr;
    if (self && entry) {
        self->setStatus(clientMessageId, DeliveryStatus::sending, std::nullopt);
        if (!entry->actor.canSend()) {
            // A sender whose role in the workspace is not known sends nothing.
            result = KavelinMatureComposerSendResult::workspaceDenied;
            // No provider was reached, which is what `canRetryVoice` asks for.
            nothingLeft = true;
        } else {
            auto run = self->_inputs.runDraft;
            const OutboxQueueRetryPolicy *policy = self->_inputs.retryPolicy;
            Clock *clock = self->_clock;
            // A message taken up again after a restart goes on with the tries it already spent.
            for (qint64 retries = entry->failedAttempts;; ++retries) {
                KavelinMatureComposerSendReport report;
                const KavelinMatureOutboxDraft draft = self->runnableDraft(*entry);
                // On the wire: the claim outlives this screen until the answer is in.
                self->_inFlight.insert(clientMessageId);
                try {
                    // The task in a named local: g++ 12 miscompiles an await inside ?:.
                    Task<KavelinMatureComposerSendReport> sending =
                        run ? run(draft, clientMessageId) : runKavelinVoiceOutboxDraftReporting(draft, clientMessageId);
                    report = co_await std::move(sending);
                } catch (...) {
                    report.result = KavelinMatureComposerSendResult::failed;
                }
                // Copied out of the loop's report, so that after the last try its outcome alone
                // decides what follows.
                result = report.result;
                nothingLeft = report.nothingLeft;
                guard = report.guard;
                // Taken out before the retry wait, not after it: a screen closed during the wait
                // then lets the claim go in its destructor, and another screen can take the
                // message up.
                if (self) self->_inFlight.remove(clientMessageId);
                // `self` is tested first because the send may have outlived the screen. Leaving
                // here keeps `ended` true, so the result is settled even then.
                if (!self || !policy || !kmocPassingFailure(report) || retries >= policy->maxAutoRetries()) break;
                if (const auto kept = self->_entries.find(clientMessageId); kept != self->_entries.end())
                    kept->failedAttempts = int(retries + 1);
                // Written before the wait, so that a crash during the delay does not give the
                // message its tries back.
                if (self->_store && !self->_store->recordFailedAttempts(clientMessageId, int(retries + 1)))
                    debuglog::write(QStringLiteral("[WorkspaceOutbox]"), QStringLiteral("retry count not kept on disk"),
                                    {{QStringLiteral("id"), clientMessageId}});
                // Waits on this conversation's chain: what was written after it goes after it.
                self->setStatus(clientMessageId, DeliveryStatus::queued, std::nullopt);
                co_await clock->sleep(policy->retryDelayFor(retries + 1));
                // Disposed, destroyed, or without its entry, the send is cut short: the record is
                // not settled, and the callback is not called.
                if (!self || self->_disposed || !self->entry(clientMessageId)) {
                    ended = false;
                    break;
                }
                self->setStatus(clientMessageId, DeliveryStatus::sending, std::nullopt);
            }
        }
    }
    using R = KavelinMatureComposerSendResult;
    // A pending acceptance counts as accepted, since the provider has the message. Partial and
    // uncertain sends are neither accepted nor refused: their record is removed, because a later
    // screen would otherwise send it again and could deliver it twice.
    const bool accepted = result == R::accepted || result == R::providerAcceptedPending;
    const bool partial = result == R::providerPartiallyAccepted;
    // Refused for good: its record stays, marked, for the failure box of the screens after this one.
    const bool refused = !accepted && !partial && result != R::providerUncertain;
    if (result == R::withdrawn) {
        // The agent declined taking the conversation: nothing went out and nothing stays, here
        // or on disk; the text goes back to whoever enqueued it.
        if (store) store->remove(clientMessageId);
        // Must be done here, because `withdraw` only drops the id from `_claimed` and does not
        // release the claim itself.
        if (entry) KavelinMatureOutboxStore::release(clientMessageId, owner);
        if (self && entry) self->withdraw(clientMessageId);
        // Called even when the screen is gone, unlike for the other results, so that the text can
        // still be given back.
        if (entry && onResult) {
            try {
                onResult(result);
            } catch (...) {
            }
        }
        if (self) --self->_running;
        co_return;
    }
    if (!self) {
        // The screen went: a send that ended is forgotten on disk (kept as failed when it was
        // refused), one cut short is left there for the next screen of this user and workspace.
        if (entry && ended && store) {
            if (refused) store->recordFailed(clientMessageId, nothingLeft);
            else store->remove(clientMessageId);
        }
        if (entry) KavelinMatureOutboxStore::release(clientMessageId, owner);
        co_return;
    }
    // Letting the claim go allows another screen to take the record up while this controller still
    // exists.
    if (entry && !ended) {
        KavelinMatureOutboxStore::release(clientMessageId, owner);
        self->_claimed.remove(clientMessageId);
    }
    if (entry && ended) {
        // Settled on disk before the awaits below, so a crash while the voice draft is being
        // marked cannot send the message again. The claim is not released here:
        // `revokeConversation` or the destructor does that, and `retryVoice` claims again with the
        // same token.
        if (refused) self->keepFailed(clientMessageId, nothingLeft);
        else self->forget(clientMessageId);
        if (accepted && entry->actor.userId && entry->draft.voiceFile) {
            // User `u1`, channel `sms` and conversation `c9` give `u1/sms/c9`.
            const QString scope = *entry->actor.userId + QLatin1Char('/') + entry->draft.channel + QLatin1Char('/') +
                                  entry->draft.conversationId;
            // A local copy, because the controller and its `_inputs` may go while the call is
            // awaited. An error is ignored: the message is delivered all the same.
            auto mark = self->_inputs.markVoiceSent;
            try {
                if (mark) co_await mark(scope, clientMessageId);
                else co_await VoiceDraftStore::instance().markSent(scope, clientMessageId);
            } catch (...) {
            }
        }
        // Delivered: the file written for the upload is no longer needed (the draft store keeps
        // its own copy until it is marked sent). A failed note keeps it for its retry.
        if (self && accepted && entry->draft.voiceFile && entry->draft.voiceFile->kind == PendingAttachmentFile::Kind::disk)
            removeDeliveredVoiceFile(entry->draft.voiceFile->path,
                                     self->_inputs.voiceOutboxFolder.isEmpty() ? voiceOutboxFolder() : self->_inputs.voiceOutboxFolder);
        if (self) {
            // Sent is not the end: the entry stays until `reconcileServer` sees its row. If that
            // page came first, the entry is gone and `setStatus` does nothing.
            if (accepted) self->setStatus(clientMessageId, DeliveryStatus::sent, std::nullopt);
            else if (partial) self->setStatus(clientMessageId, DeliveryStatus::sending, QStringLiteral("Envoi partiel"));
            else if (result == R::providerUncertain)
                self->setStatus(clientMessageId, DeliveryStatus::sending, QStringLiteral("Confirmation en attente"));
            else {
                // Only a send that certainly reached no provider may go again (voice retry).
                if (nothingLeft) self->_nothingLeft.insert(clientMessageId);
                else self->_nothingLeft.remove(clientMessageId);
                self->setStatus(clientMessageId, DeliveryStatus::failed, QStringLiteral("Échec de l'envoi"));
                // Only a refusal reaches this branch. The dialog gets the conversation that
                // blocks, when the guard names one, and the conversation that was refused.
                if (guard && OutboxGuardHandler::asksForOlderPendingFirst(guard->code) && self->_inputs.showOlderPendingDialog)
                    kmocShowDetached(self->_inputs.showOlderPendingDialog(guard->blockerConversationId, std::nullopt,
                                                                          entry->draft.conversationId));
            }
        }
        if (self && (accepted || partial)) self->refreshAfterAccepted(entry->draft.workspaceId, entry->draft.conversationId);
        // Comes after the status and the record, so the callback sees the settled entry. What it
        // throws is dropped and does not disturb the chain.
        if (onResult) {
            try {
                onResult(result);
            } catch (...) {
            }
        }
    }
    if (self) --self->_running;
}

void KavelinMatureOutboxController::refreshAfterAccepted(const QString &workspaceId, const QString &conversationId) {
    if (_disposed || !_inputs.onAccepted) return;
    const QString key = workspaceId + QLatin1Char('|') + conversationId;
    const auto running = _refreshes.find(key);
    // A refresh that is running may have read the server before this send, so one more is due.
    // Three sends accepted during one refresh set the same flag and cause one further refresh, not
    // three.
    if (running != _refreshes.end()) {
        *running = true;
        return;
    }
    // Entered before the coroutine starts, since that may finish and remove the key within the
    // call. A key entered afterwards would stay and hold back later refreshes of the conversation.
    _refreshes.insert(key, false);
    Task<void> refreshing = runRefreshes(this, workspaceId, conversationId);
    Q_UNUSED(refreshing);
}

Task<void> KavelinMatureOutboxController::runRefreshes(QPointer<KavelinMatureOutboxController> self, QString workspaceId,
                                                       QString conversationId) {
    const QString key = workspaceId + QLatin1Char('|') + conversationId;
    for (;;) {
        if (!self || self->_disposed) co_return;
        // Copied so that the function lives through its own await even when the controller goes.
        auto onAccepted = self->_inputs.onAccepted;
        try {
            co_await onAccepted(workspaceId, conversationId);
        } catch (...) {
        }
        if (!self) co_return;
        const auto due = self->_refreshes.find(key);
        // Nothing new was accepted during the run, so the key goes and the next accepted send
        // starts afresh. Otherwise the flag is cleared before the next run, so that a send
        // accepted during that run is noticed too.
        if (due == self->_refreshes.end() || !*due || self->_disposed) {
            self->_refreshes.remove(key);
            co_return;
        }
        *due = false;
    }
}

// Only the inbox ledger is told of the change: `mergeWithServer` hands the presentation ledger the
// current entries on each call.
void KavelinMatureOutboxController::setStatus(const QString &clientMessageId, DeliveryStatus status,
                                              std::optional<QString> failureLabel) {
    auto found = _entries.find(clientMessageId);
    if (found == _entries.end()) return;
    *found = found->copyWith(std::move(failureLabel), status);
    _inbox.remember(*found);
    notify();
}

std::optional<KavelinMatureOutboxEntry> KavelinMatureOutboxController::entry(const QString &clientMessageId) const {
    const auto found = _entries.constFind(clientMessageId);
    if (found == _entries.cend()) return std::nullopt;
    return *found;
}

QList<KavelinMatureOutboxEntry> KavelinMatureOutboxController::entries() const {
    QList<KavelinMatureOutboxEntry> result;
    result.reserve(_order.size());
    // Relies on `_order` and `_entries` changing together, as in `add`, `withdraw`,
    // `revokeConversation` and `reconcileServer`. An id without its entry would yield a default
    // one here.
    for (const QString &id : _order) result.append(_entries.value(id));
    return result;
}

QList<KavelinMatureOutboxEntry> KavelinMatureOutboxController::entriesFor(const QString &conversationId) const {
    QList<KavelinMatureOutboxEntry> result;
    for (const QString &id : _order) {
        const auto found = _entries.constFind(id);
        if (found != _entries.cend() && found->draft.conversationId == conversationId) result.append(*found);
    }
    return result;
}

bool KavelinMatureOutboxController::canRetryVoice(const QString &clientMessageId) const {
    const auto found = _entries.constFind(clientMessageId);
    if (found == _entries.cend() || !found->draft.voiceFile || found->status != DeliveryStatus::failed) return false;
    if (!_nothingLeft.contains(clientMessageId)) return false;
    // The first test matters: two missing user ids would compare equal and let an entry without an
    // owner be retried.
    return found->actor.userId && found->actor.userId == currentActor().userId;
}

void KavelinMatureOutboxController::retryVoice(const QString &clientMessageId) {
    if (!canRetryVoice(clientMessageId)) return;
    // The send is open again, so it counts in `unsentCount` and is written when a store is
    // attached later.
    _ended.remove(clientMessageId);
    // Needed for entries restored as failed, which `attachStore` shows without claiming them.
    if (KavelinMatureOutboxStore::claim(clientMessageId, _claimToken)) _claimed.insert(clientMessageId);
    // The agent asked for it: the retry limit starts again.
    if (const auto found = _entries.find(clientMessageId); found != _entries.end()) {
        found->failedAttempts = 0;
        // A record kept as failed is turned back into a queued one; without a record the entry is
        // written anew.
        if (_store && _store->contains(clientMessageId)) _store->recordRetried(clientMessageId);
        else persist(*found);
    }
    // With the status no longer failed, `canRetryVoice` refuses a second tap, so the note is not
    // scheduled twice.
    setStatus(clientMessageId, DeliveryStatus::queued, std::nullopt);
    schedule(clientMessageId, {});
}

void KavelinMatureOutboxController::withdraw(const QString &clientMessageId) {
    const auto found = _entries.constFind(clientMessageId);
    if (found == _entries.cend()) return;
    // The inbox ledger needs the entry itself, and `found` points into `_entries`, so this comes
    // before the removal below.
    _inbox.withdraw(*found);
    _presentation.withdraw(clientMessageId);
    _ended.insert(clientMessageId);
    _claimed.remove(clientMessageId);
    _entries.remove(clientMessageId);
    _nothingLeft.remove(clientMessageId);
    _order.removeAll(clientMessageId);
    notify();
}

// Sends waiting on the chain are not taken off it: when their turn comes, `runEntry` finds no
// entry and ends. One in its pre-flight is stopped by `kmocStillQueued`. Workspace ids are
// compared trimmed and in lower case, conversation ids exactly.
void KavelinMatureOutboxController::revokeConversation(const QString &workspaceId, const QString &conversationId) {
    const QString workspace = workspaceId.trimmed().toLower();
    _presentation.revoke(workspace, conversationId);
    _inbox.revoke(workspace, conversationId);
    bool removed = false;
    // Backwards, so that `removeAt` does not shift an id that is still to be looked at.
    for (qsizetype i = _order.size() - 1; i >= 0; --i) {
        const auto found = _entries.constFind(_order.at(i));
        if (found == _entries.cend()) continue;
        if (found->draft.workspaceId.trimmed().toLower() == workspace && found->draft.conversationId == conversationId) {
            // Nothing more goes out for that conversation, now or after a restart.
            forget(_order.at(i));
            // A voice note enqueued again gets the same id, and an id left in `_ended` would be
            // missing from `unsentCount`.
            _ended.remove(_order.at(i));
            // For a send on the wire the first test fails, so both its place in `_claimed` and its
            // claim stay.
            if (!_inFlight.contains(_order.at(i)) && _claimed.remove(_order.at(i)))
                KavelinMatureOutboxStore::release(_order.at(i), _claimToken);
            _entries.remove(_order.at(i));
            _nothingLeft.remove(_order.at(i));
            // Last, because the lines above read the id from this place in the list.
            _order.removeAt(i);
            removed = true;
        }
    }
    if (removed) notify();
}

bool KavelinMatureOutboxController::reconcileServer(const QString &conversationId,
                                                    const QList<KavelinWorkspaceMessage> &serverMessages) {
    const bool ledgerChanged = _inbox.acceptServer(conversationId, serverMessages);
    // A quick first filter. A row with id `s7` and client id `a1` adds both, so an entry `a1` is
    // found whichever of the two the server filled with it.
    QSet<QString> keys;
    for (const KavelinWorkspaceMessage &message : serverMessages) {
        keys.insert(message.id);
        if (const QString client = message.clientMessageId().value_or(QString()).trimmed(); !client.isEmpty())
            keys.insert(client);
    }
    QStringList removedIds;
    for (qsizetype i = _order.size() - 1; i >= 0; --i) {
        const QString id = _order.at(i);
        const auto found = _entries.constFind(id);
        if (found == _entries.cend() || found->draft.conversationId != conversationId || !keys.contains(id)) continue;
        const QString workspace = found->draft.workspaceId.trimmed().toLower();
        // The id alone is not enough: the row must belong to the same conversation and, when it
        // names a workspace, to the same one. A row without a workspace is accepted.
        const bool returned = std::any_of(serverMessages.cbegin(), serverMessages.cend(), [&](const KavelinWorkspaceMessage &m) {
            return (m.clientMessageId().value_or(QString()) == id || m.id == id) && m.conversationId == conversationId &&
                   (!m.workspaceId || m.workspaceId->trimmed().toLower() == workspace);
        });
        if (!returned) continue;
        const KavelinMatureOutboxEntry entry = *found;
        for (const KavelinWorkspaceMessage &message : serverMessages) _inbox.accept(entry, message);
        // The server holds it: nothing is left to send (a running send forgets it as it ends).
        if (!_inFlight.contains(id)) forget(id);
        _entries.remove(id);
        _nothingLeft.remove(id);
        _order.removeAt(i);
        removedIds.append(id);
    }
    _presentation.acknowledge(removedIds);
    // The ledger may have changed for rows this outbox holds no entry for, so listeners are told
    // in that case too.
    if (!removedIds.isEmpty() || ledgerChanged) notify();
    return !removedIds.isEmpty() || ledgerChanged;
}

QList<KavelinWorkspaceMessage> KavelinMatureOutboxController::mergeWithServer(const QString &conversationId,
                                                                            const QList<KavelinWorkspaceMessage> &serverMessages,
                                                                            bool inScope) const {
    if (!inScope) return serverMessages;
    return _presentation.merge(conversationId, serverMessages, entriesFor(conversationId), currentUser());
}

bool KavelinMatureOutboxController::hasAcceptedAwaitingServer(const QString &conversationId) const {
    for (const auto &entry : _entries) {
        // Turns false once `reconcileServer` removes the entry. Partial and uncertain sends stay
        // at `sending` and do not count.
        if (entry.draft.conversationId == conversationId && entry.status == DeliveryStatus::sent) return true;
    }
    return false;
}

std::optional<KavelinOutboxInboxPreview> KavelinMatureOutboxController::inboxPreviewFor(
    const QString &workspaceId, const KavelinWorkspaceInboxItem &conversation) {
    return _inbox.previewFor(workspaceId, conversation, currentActor().userId);
}

bool KavelinMatureOutboxController::isChainBusy(const QString &workspaceId, const QString &conversationId) const {
    // The key must equal what `chainKey()` gives in `schedule`; otherwise a busy chain would look
    // idle.
    return _chains.isBusy(workspaceId + QLatin1Char('|') + conversationId);
}

Task<void> KavelinMatureOutboxController::whenIdle() const {
    return _chains.whenIdle();
}

KavelinMatureChatOutboxHooks KavelinMatureOutboxController::chatHooks() {
    // The hooks may outlive this controller. They then give the server rows unchanged, report
    // nothing waiting, and ignore the rest.
    QPointer<KavelinMatureOutboxController> self(this);
    KavelinMatureChatOutboxHooks hooks;
    hooks.mergeWithServer = [self](const QString &conversationId, const QList<KavelinWorkspaceMessage> &rows, bool inScope) {
        return self ? self->mergeWithServer(conversationId, rows, inScope) : rows;
    };
    hooks.reconcileServer = [self](const QString &conversationId, const QList<KavelinWorkspaceMessage> &rows) {
        if (self) self->reconcileServer(conversationId, rows);
    };
    hooks.hasAcceptedAwaitingServer = [self](const QString &conversationId) {
        return self && self->hasAcceptedAwaitingServer(conversationId);
    };
    hooks.revokeConversation = [self](const QString &workspaceId, const QString &conversationId) {
        if (self) self->revokeConversation(workspaceId, conversationId);
    };
    return hooks;
}

int KavelinMatureOutboxController::attachStore(std::shared_ptr<KavelinMatureOutboxStore> store, const QString &workspaceId) {
    // A store is attached once; a later call changes nothing and gives 0.
    if (!store || !store->isOpen() || _store) return 0;
    _store = std::move(store);
    for (const QString &id : std::as_const(_order)) {
        const KavelinMatureOutboxEntry &entry = _entries[id];
        // Writes only what this controller still has to send: a finished send must not come back
        // after a restart.
        if (!_ended.contains(id) && _claimed.contains(id)) persist(entry);
    }
    const std::optional<QString> user = currentActor().userId;
    // Without a user the store stays attached for new entries, but nothing is read from it.
    if (!user) return 0;
    // A stored entry as the user now is in this workspace: a role taken away since sends nothing.
    const auto restored = [this](KavelinMatureOutboxStore::Stored &stored, DeliveryStatus status) {
        KavelinMatureOutboxEntry entry;
        entry.clientMessageId = stored.clientMessageId;
        entry.draft = std::move(stored.draft);
        if (_inputs.completeRestored) _inputs.completeRestored(entry.draft);
        entry.queuedAt = stored.queuedAt;
        entry.failedAttempts = stored.failedAttempts;
        entry.status = status;
        entry.actor = currentActor();
        // Goes on from the same counter, so restored entries come after those already here.
        entry.enqueueOrder = ++_enqueueCounter;
        return entry;
    };
    int taken = 0;
    for (KavelinMatureOutboxStore::Stored &stored : _store->load(*user, workspaceId)) {
        // The entries written just above come back from `load` as well; they are already here and
        // must not be sent twice.
        if (_entries.contains(stored.clientMessageId)) continue;
        if (stored.failed) {
            // Refused for good before: shown failed with its box again, never sent.
            KavelinMatureOutboxEntry entry = restored(stored, DeliveryStatus::failed);
            entry.failureLabel = QStringLiteral("Échec de l'envoi");
            _ended.insert(entry.clientMessageId);
            if (stored.nothingLeft) _nothingLeft.insert(entry.clientMessageId);
            add(std::move(entry), {}, false);
            continue;
        }
        // Another screen in this process is sending it, so it is left alone.
        if (!KavelinMatureOutboxStore::claim(stored.clientMessageId, _claimToken)) continue;
        _claimed.insert(stored.clientMessageId);
        add(restored(stored, DeliveryStatus::queued), {});
        ++taken;
    }
    // Failed records are not counted: two queued ones, one of them claimed elsewhere, and one
    // failed give 1.
    return taken;
}

int KavelinMatureOutboxController::unsentCount() const {
    int count = 0;
    // `_ended` is needed next to the status, because partial and uncertain sends have ended but
    // still show `sending`.
    for (auto it = _entries.cbegin(); it != _entries.cend(); ++it)
        if (!_ended.contains(it.key()) && it->status != DeliveryStatus::failed && it->status != DeliveryStatus::sent) ++count;
    return count;
}

void KavelinMatureOutboxController::dispose() {
    // Only the flag changes. `notify` falls silent and refreshes stop. Entries waiting on a chain
    // still get their first try, but a retry that is waiting is given up and its record left for a
    // later screen.
    _disposed = true;
}

} // namespace kavelin::mature_workspace
