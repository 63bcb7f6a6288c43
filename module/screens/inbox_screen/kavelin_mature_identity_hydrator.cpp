/*
 * Collects inbox rows whose identity is still incomplete, re-reads them in small batches and folds
 * the answers back into the controller's list. Control runs from schedule through a timer to
 * drain, which awaits the read callback and hands the result to onHydrated; the factory at the end
 * binds those callbacks to the controller's repository and to the merge functions. _pending and
 * _pendingOrder hold the same ids and must change together, the second giving the order of
 * service. One batch is out at a time, and an answer whose generation has passed is dropped.
 */
#include "inbox_screen/kavelin_mature_identity_hydrator.h"

#include "inbox_screen/kavelin_mature_inbox_coordinator.h"
#include "inbox_screen/kavelin_mature_inbox_data.h"
#include "inbox_screen/kavelin_mature_workspace_controller.h"
#include "runtime/ids/uuid.h"
#include "workspace_inbox/kavelin_workspace_identity_merge.h"
#include "workspace_inbox/kavelin_workspace_inbox_repository.h"
#include "workspace_inbox/kavelin_workspace_sender_profile_seed.h"

#include <QRegularExpression>

namespace kavelin::mature_workspace {

namespace identity_hydrator {

// Only version 1 to 5 UUIDs of the RFC variant are ever sent.
bool isHydratableId(const QString &id) {
    // The third group must begin with 1 to 5 and the fourth with 8, 9, a or b, so
    // 123e4567-e89b-12d3-a456-426614174000 passes while a version 7 id is refused. Being static,
    // the pattern is built once.
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(id.trimmed()).hasMatch();
}

} // namespace identity_hydrator

// The cell behind _self holds this object's address. The timer and running batches copy the cell,
// not the object, so they can learn that the hydrator is gone without keeping it alive.
KavelinMatureIdentityHydrator::KavelinMatureIdentityHydrator(Inputs inputs)
    : _inputs(std::move(inputs)), _self(std::make_shared<KavelinMatureIdentityHydrator *>(this)) {
    // A null clock falls back to the shared one, so later uses of _inputs.clock need no check.
    if (!_inputs.clock) _inputs.clock = &Clock::shared();
}

// A batch may still be waiting for its answer here. Emptying the cell makes it return on resuming,
// before it touches any member.
KavelinMatureIdentityHydrator::~KavelinMatureIdentityHydrator() {
    dispose();
    *_self = nullptr;
}

bool KavelinMatureIdentityHydrator::wanted(const KavelinWorkspaceInboxItem &row, Instant now) const {
    const QString id = row.conversation->id.trimmed();
    if (!identity_hydrator::isHydratableId(id) || !kavelinInboxIdentityNeedsHydration(row) || _inFlight.contains(id))
        return false;
    // A failure stores the time of the next try and a success stores its own time: after 10:00 a
    // failed id is wanted again from 10:02, a completed one from 10:30.
    if (const auto retry = _retryAt.constFind(id); retry != _retryAt.cend() && now < *retry) return false;
    if (const auto at = _hydratedAt.constFind(id); at != _hydratedAt.cend() && now.microsSince(*at) < kTimeToLiveMicros)
        return false;
    return true;
}

void KavelinMatureIdentityHydrator::schedule(const QList<KavelinWorkspaceInboxItem> &rows, qint64 generation) {
    if (_disposed) return;
    // _retryAt survives a new generation, so ids that failed stay held back. _draining is kept
    // too: a batch of the old generation must return before the next one starts.
    if (generation != _generation) {
        _generation = generation;
        _pending.clear();
        _pendingOrder.clear();
        _inFlight.clear();
        _hydratedAt.clear();
    }
    const Instant now = _inputs.clock->now();
    for (const KavelinWorkspaceInboxItem &row : rows) {
        if (!wanted(row, now)) continue;
        const QString id = row.conversation->id.trimmed();
        // A conversation already waiting keeps its place in the queue, and only its row is
        // replaced.
        if (!_pending.contains(id)) _pendingOrder.append(id);
        _pending.insert(id, row); // a newer row of the same conversation replaces the older
    }
    // While a batch is out nothing is armed, because drain arms the next one itself. Otherwise
    // each call that leaves rows waiting restarts the delay: calls at 0 and 100 ms give one batch
    // at 280 ms.
    if (_pending.isEmpty() || _draining) return;
    arm(kGatherMicros);
}

void KavelinMatureIdentityHydrator::arm(qint64 micros) {
    _timer.cancel();
    std::shared_ptr<KavelinMatureIdentityHydrator *> self = _self;
    _timer = _inputs.clock->singleShot(micros, [self]() {
        Task<void> running = drain(self);
        Q_UNUSED(running);
    });
}

// Static and working through the cell, because the hydrator can be destroyed during the wait.
// Every use of h after a wait or a callback must first read the cell again.
Task<void> KavelinMatureIdentityHydrator::drain(std::shared_ptr<KavelinMatureIdentityHydrator *> self) {
    KavelinMatureIdentityHydrator *h = *self;
    if (!h || h->_disposed || h->_draining || h->_pending.isEmpty()) co_return;
    const qint64 generation = h->_generation;
    QList<KavelinWorkspaceInboxItem> batch;
    QStringList ids;
    // With 20 rows queued, successive batches take 8, 8 and 4.
    while (!h->_pendingOrder.isEmpty() && batch.size() < kBatchSize) {
        const QString id = h->_pendingOrder.takeFirst();
        batch.append(h->_pending.take(id));
        ids.append(id);
        h->_inFlight.insert(id);
    }
    h->_draining = true;
    const QString workspaceId = h->_inputs.workspaceId;
    // The callback is copied into the coroutine so that it outlives the hydrator if that goes away
    // during the read.
    const auto read = h->_inputs.read;
    std::optional<KavelinWorkspaceIdentityHydrationResult> result;
    std::exception_ptr error;
    try {
        Task<KavelinWorkspaceIdentityHydrationResult> reading = read(workspaceId, batch);
        result = co_await std::move(reading);
    } catch (...) {
        error = std::current_exception();
    }
    h = *self;
    if (!h) co_return;
    // A batch is also stale when schedule has seen no newer generation yet but the owner has
    // already moved on, which isCurrent reports.
    const bool current = !h->_disposed && h->_generation == generation &&
                         (!h->_inputs.isCurrent || h->_inputs.isCurrent(generation));
    if (current && result) {
        const Instant now = h->_inputs.clock->now();
        QList<KavelinWorkspaceInboxItem> requested;
        for (const KavelinWorkspaceInboxItem &row : batch)
            if (result->completedIds.contains(row.conversation->id.trimmed()) || result->completedIds.contains(row.conversation->id))
                requested.append(row);
        // An id in neither set gets no time stamp, so the next schedule may queue it again at
        // once.
        for (const QString &id : ids) {
            if (result->completedIds.contains(id)) {
                h->_hydratedAt.insert(id, now);
                h->_retryAt.remove(id);
            } else if (result->failedIds.contains(id)) {
                h->_retryAt.insert(id, now.plusMicros(kRetryMicros));
            }
        }
        // Both callbacks are copied first, since onHydrated may destroy the hydrator and with it
        // _inputs.
        const auto onHydrated = h->_inputs.onHydrated;
        const auto onError = h->_inputs.onError;
        const int failed = int(result->failedIds.size());
        if (onHydrated) onHydrated(result->items, requested);
        if (failed > 0 && onError) onError(std::make_exception_ptr(KavelinWorkspaceIdentityHydrationFailure(failed)));
    } else if (current && error && h->_inputs.onError) {
        const auto onError = h->_inputs.onError;
        onError(error);
    }
    h = *self;
    if (!h) co_return;
    // This runs for stale and failed batches too. If _draining stayed set, schedule would never
    // arm again, and rows queued during the wait would remain there.
    for (const QString &id : ids) h->_inFlight.remove(id);
    h->_draining = false;
    if (!h->_disposed && !h->_pending.isEmpty()) h->arm(kSpacingMicros);
}

void KavelinMatureIdentityHydrator::dispose() {
    _disposed = true;
    _timer.cancel();
    _pending.clear();
    _pendingOrder.clear();
    _inFlight.clear();
    _hydratedAt.clear();
    _retryAt.clear();
}

// With A, B and C listed, A and B requested and only A answered, A is merged in place, B is
// dropped and C stays as it is.
QList<KavelinWorkspaceInboxItem> acceptKavelinMatureHydration(const QList<KavelinWorkspaceInboxItem> &current,
                                                              const QList<KavelinWorkspaceInboxItem> &hydrated,
                                                              const QList<KavelinWorkspaceInboxItem> &requested) {
    // These maps point into the argument lists, which must stay unchanged until the function
    // returns.
    QHash<QString, const KavelinWorkspaceInboxItem *> currentById;
    for (const KavelinWorkspaceInboxItem &row : current) currentById.insert(row.conversation->id, &row);
    QHash<QString, const KavelinWorkspaceInboxItem *> requestedById;
    for (const KavelinWorkspaceInboxItem &row : requested) requestedById.insert(row.conversation->id, &row);
    QList<KavelinWorkspaceInboxItem> accepted;
    QSet<QString> answered;
    for (const KavelinWorkspaceInboxItem &row : hydrated) {
        const QString &id = row.conversation->id;
        // Recorded before the acceptance test, so a row whose answer is turned down still counts
        // as answered and stays listed.
        answered.insert(id);
        const KavelinWorkspaceInboxItem *now = currentById.value(id);
        const KavelinWorkspaceInboxItem *asked = requestedById.value(id);
        if (!now || !asked) continue;
        // A row that changed while it was read keeps its newer identity.
        if (row.conversation.isConfidential() ||
            kavelinInboxIdentityFingerprint(*now) == kavelinInboxIdentityFingerprint(*asked) ||
            kavelinInboxIdentityNeedsHydration(*now))
            accepted.append(row);
    }
    QList<KavelinWorkspaceInboxItem> kept;
    kept.reserve(current.size());
    for (const KavelinWorkspaceInboxItem &row : current) {
        // Its re-read completed without a row: the agent no longer sees that conversation.
        if (requestedById.contains(row.conversation->id) && !answered.contains(row.conversation->id)) continue;
        kept.append(row);
    }
    // Built after the removal, because dropping rows shifts the positions.
    QHash<QString, qsizetype> index;
    for (qsizetype i = 0; i < kept.size(); ++i) index.insert(kept[i].conversation->id, i);
    for (const KavelinWorkspaceInboxItem &row : accepted)
        if (const auto at = index.constFind(row.conversation->id); at != index.cend())
            kept[*at] = mergeKavelinWorkspaceInboxIdentity(kept[*at], row, true);
    return kept;
}

void acceptKavelinMatureHydratedItems(KavelinMatureWorkspaceController &controller,
                                      const QList<KavelinWorkspaceInboxItem> &hydrated,
                                      std::function<bool(const QString &conversationId)> keepSelection,
                                      const QList<KavelinWorkspaceInboxItem> &requested) {
    const std::optional<QString> selected = controller.selectedConversationId;
    bool survives = false;
    if (selected && keepSelection) {
        // keepSelection is consulted only for a selection this batch did not ask about. If it was
        // asked for and is no longer listed after the merge, the selection is cleared.
        bool askedFor = false;
        for (const KavelinWorkspaceInboxItem &row : requested) askedFor = askedFor || row.conversation->id == *selected;
        survives = !askedFor && keepSelection(*selected);
    }
    controller.items = acceptKavelinMatureHydration(controller.items, hydrated, requested);
    seedKavelinWorkspaceSenderProfiles(controller.workspaceId(), controller.items);
    // No initial id is passed, so a pending initial conversation is never selected from here.
    const std::optional<QString> kept = retainKavelinMatureSelection(selected, std::nullopt, controller.items);
    controller.selectedConversationId = kept ? kept : (survives ? selected : std::nullopt);
    controller.publish();
}

std::unique_ptr<KavelinMatureIdentityHydrator> createKavelinMatureIdentityHydrator(
    std::function<bool(qint64 generation)> isCurrent, KavelinMatureWorkspaceController &controller,
    std::function<bool(const QString &conversationId)> keepSelection) {
    KavelinMatureIdentityHydrator::Inputs inputs;
    inputs.workspaceId = controller.workspaceId();
    inputs.clock = &controller.clock();
    QPointer<KavelinMatureWorkspaceController> owner = &controller;
    inputs.read = [owner](QString workspaceId, QList<KavelinWorkspaceInboxItem> rows) {
        // drain calls this inside its try block, so the exception becomes an ordinary batch error.
        if (!owner) throw std::runtime_error("controller gone");
        return owner->repository().repository().hydrateIdentities(std::move(workspaceId), std::move(rows));
    };
    inputs.isCurrent = std::move(isCurrent);
    inputs.onHydrated = [owner, keepSelection](QList<KavelinWorkspaceInboxItem> hydrated,
                                               QList<KavelinWorkspaceInboxItem> requested) {
        if (owner && !owner->disposed) acceptKavelinMatureHydratedItems(*owner, hydrated, keepSelection, requested);
    };
    inputs.onError = [owner](std::exception_ptr) {
        if (owner && !owner->disposed) owner->publish();
    };
    return std::make_unique<KavelinMatureIdentityHydrator>(std::move(inputs));
}

} // namespace kavelin::mature_workspace
