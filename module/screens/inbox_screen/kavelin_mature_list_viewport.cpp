/*
 * Works out where a conversation list should scroll so that the reader's place survives changed
 * rows or a changed list key. A committed, laid-out frame with no restore waiting is stored as the
 * snapshot of its key; a changed id digest, a new key or a detach turns the stored snapshot into a
 * pending restore. That restore waits for stable frames, is planned around a surviving row,
 * answered as `apply` and checked on a later frame before it is confirmed. No timer runs here, so
 * the caller must scroll as told and keep sending frames. A user scroll, the time window or
 * disposal ends it.
 */
#include "inbox_screen/kavelin_mature_list_viewport.h"

#include <QSet>
#include <algorithm>
#include <cmath>

namespace kavelin::mature_workspace {

using Status = KavelinMatureListRestoreStatus;
using Failure = KavelinMatureListRestoreFailureCode;
using Source = KavelinMatureListRestoreSource;

namespace list_viewport {

KavelinMatureListRestoreResult withStatus(Status status, Failure failure) {
    KavelinMatureListRestoreResult result;
    result.status = status;
    result.failure = failure;
    return result;
}

KavelinMatureListRestorePlan planOf(KavelinMatureListRestoreResult result) {
    return KavelinMatureListRestorePlan{std::move(result), std::nullopt};
}

// An empty id means the remembered offset is reused with no row to aim at, which happens when no
// target resolves but the digest is unchanged.
struct Target {
    std::optional<QString> id;
    Source source = Source::visibleAnchor;
};

// Picks the row to restore to: the old first visible row, then the selected one, then the nearest
// survivor in the old order. With old ids A, B, C, D and anchor B, losing B and C gives D; losing
// D as well gives A, provided the selection is gone too.
std::optional<Target> resolveTarget(const KavelinMatureListViewportSnapshot &snapshot, const QStringList &ids) {
    const QSet<QString> present(ids.begin(), ids.end());
    if (snapshot.anchorId && present.contains(*snapshot.anchorId)) return Target{snapshot.anchorId, Source::visibleAnchor};
    if (snapshot.selectedId && present.contains(*snapshot.selectedId))
        return Target{snapshot.selectedId, Source::selectedConversation};
    // Both remembered rows are gone or were never set, so the search starts from the old position
    // of the anchor, or of the selection when the anchor has none. Without either position there
    // is nothing to measure "nearest" from.
    qsizetype at = snapshot.anchorId ? snapshot.orderedIds.indexOf(*snapshot.anchorId) : -1;
    if (at < 0 && snapshot.selectedId) at = snapshot.orderedIds.indexOf(*snapshot.selectedId);
    if (at < 0) return std::nullopt;
    // Successors go first because the row after a removed one moves up into its place.
    for (qsizetype i = at + 1; i < snapshot.orderedIds.size(); ++i)
        if (present.contains(snapshot.orderedIds[i])) return Target{snapshot.orderedIds[i], Source::nearestSuccessor};
    for (qsizetype i = at - 1; i >= 0; --i)
        if (present.contains(snapshot.orderedIds[i])) return Target{snapshot.orderedIds[i], Source::nearestPredecessor};
    return std::nullopt;
}

// Guesses the scroll offset for a target that is not laid out, from heights measured earlier. The
// result may be negative or past the end; `apply` handles both.
double estimateTargetPixels(const QStringList &ids, const QHash<QString, double> &extents,
                            const KavelinMatureListViewportSnapshot &snapshot, const QString &targetId) {
    QHash<QString, double> known = snapshot.extents;
    // Heights passed in replace those in the snapshot, so the latest measurement of a row wins.
    for (auto it = extents.cbegin(); it != extents.cend(); ++it) known.insert(it.key(), it.value());
    double sum = 0;
    int count = 0;
    for (const double height : std::as_const(known))
        if (height > KavelinMatureListViewportCoordinator::kSmallestExtent) {
            sum += height;
            ++count;
        }
    // Rows never measured count as the average known height, or as the default height when nothing
    // has been measured.
    const double average = count > 0 ? sum / count : KavelinMatureListViewportCoordinator::kDefaultRowHeight;
    const auto heightOf = [&known, average](const QString &id) {
        const double height = known.value(id, 0);
        return height > KavelinMatureListViewportCoordinator::kSmallestExtent ? height : average;
    };
    const qsizetype b = snapshot.orderedIds.indexOf(targetId);
    const qsizetype c = ids.indexOf(targetId);
    // For the old anchor, the remembered offset is corrected by what changed above it, which also
    // keeps how far the anchor was scrolled under the top edge. From 500, one new unmeasured row
    // above it with an average of 72 gives 572; a removed row of 80 above it then gives 492.
    if (snapshot.anchorId == targetId && b >= 0 && c >= 0) {
        const QSet<QString> before(snapshot.orderedIds.begin(), snapshot.orderedIds.begin() + b);
        const QSet<QString> now(ids.begin(), ids.begin() + c);
        double pixels = snapshot.pixels;
        for (qsizetype i = 0; i < c; ++i)
            if (!before.contains(ids[i])) pixels += heightOf(ids[i]);
        // A row that moved from above the target to below it is subtracted here too, since only
        // membership in the part before the target counts.
        for (qsizetype i = 0; i < b; ++i)
            if (!now.contains(snapshot.orderedIds[i])) pixels -= heightOf(snapshot.orderedIds[i]);
        return pixels;
    }
    if (c < 0) return snapshot.pixels;
    // The remembered offset belongs to another row, so the target's index is all there is to go
    // on: index 10 with an average of 72 gives 720.
    return double(c) * average;
}

// Turns an offset into an `apply` plan, or into a pending one when the content is still too short
// to reach it. The snapshot's anchor offset travels with the plan because `verifyApplied` needs it
// to check the row's position.
KavelinMatureListRestorePlan apply(const KavelinMatureListViewportFrame &frame, bool estimated,
                                   const KavelinMatureListViewportSnapshot &snapshot, const Target &target, double offset) {
    if (offset < 0) offset = 0;
    // An overshoot within the tolerance is clamped, a larger one waits for the list to grow. With
    // a maximum of 1000, 1001.5 becomes 1000, while 1003 stays pending.
    if (offset > frame.maxScrollExtent + KavelinMatureListViewportCoordinator::kTolerance)
        return planOf(withStatus(Status::pending, Failure::extentInsufficient));
    KavelinMatureListRestoreResult result = withStatus(Status::apply, Failure::none);
    result.targetOffset = std::clamp(offset, 0.0, std::max(0.0, frame.maxScrollExtent));
    result.source = target.source;
    result.anchorId = target.id;
    // The selection is asked for only while its row still exists; otherwise `verifyApplied` would
    // wait for a selection the list can't show.
    if (snapshot.selectedId && frame.orderedIds.contains(*snapshot.selectedId)) result.selectedId = snapshot.selectedId;
    result.estimated = estimated;
    return KavelinMatureListRestorePlan{std::move(result), snapshot.anchorOffset};
}

// Null when the row is not laid out, even if its id is in the list. The pointer leads into
// `frame.rows` and lasts only as long as that list is unchanged.
const KavelinMatureVisibleRow *rowOf(const KavelinMatureListViewportFrame &frame, const QString &id) {
    for (const KavelinMatureVisibleRow &row : frame.rows)
        if (row.conversationId == id) return &row;
    return nullptr;
}

} // namespace list_viewport

// With no default case, compilers that check enum switches can warn about a new status without a
// name. A value outside the enum gives a null string.
QString kavelinMatureListRestoreStatusName(KavelinMatureListRestoreStatus status) {
    switch (status) {
    case Status::idle: return QStringLiteral("idle");
    case Status::pending: return QStringLiteral("pending");
    case Status::apply: return QStringLiteral("apply");
    case Status::confirmed: return QStringLiteral("confirmed");
    case Status::failed: return QStringLiteral("failed");
    }
    return QString();
}

QString kavelinMatureListRestoreFailureText(KavelinMatureListRestoreFailureCode code) {
    switch (code) {
    case Failure::none: return QStringLiteral("none");
    case Failure::listIdentityPending: return QStringLiteral("list_identity_pending");
    case Failure::staleListIdentity: return QStringLiteral("stale_list_identity");
    case Failure::controllerNotAttached: return QStringLiteral("controller_not_attached");
    case Failure::datasetUnstable: return QStringLiteral("dataset_unstable");
    case Failure::anchorPending: return QStringLiteral("anchor_pending");
    case Failure::extentInsufficient: return QStringLiteral("extent_insufficient");
    case Failure::newerUserScroll: return QStringLiteral("newer_user_scroll");
    case Failure::timeout: return QStringLiteral("restoration_timeout");
    case Failure::verificationFailed: return QStringLiteral("verification_failed");
    case Failure::disposed: return QStringLiteral("disposed");
    }
    return QString();
}

// `apply` does not count as restored: the scroll has been asked for but not yet checked.
QString KavelinMatureListRestoreResult::semanticsValue() const {
    const bool restored = status == Status::idle || status == Status::confirmed;
    return QStringLiteral("restored=") + (restored ? QStringLiteral("true") : QStringLiteral("false")) +
           QStringLiteral("|status=") + kavelinMatureListRestoreStatusName(status) + QStringLiteral("|failure=") +
           kavelinMatureListRestoreFailureText(failure);
}

// A 31-bit rolling hash over the UTF-16 units of the ids, so it depends on their order. Equal
// digests make equal lists likely but don't prove it.
QString kavelinMatureOrderedConversationDigest(const QStringList &ids) {
    quint32 h = 0x1F3D5B79u;
    const auto step = [&h](quint32 unit) { h = ((h * 31u) ^ unit) & 0x7FFFFFFFu; };
    for (const QString &id : ids) {
        for (const QChar c : id) step(c.unicode());
        // The zero closes each id; without it "ab", "c" and "a", "bc" would feed the same units
        // and share a digest.
        step(0);
    }
    return QStringLiteral("%1").arg(h, 8, 16, QLatin1Char('0'));
}

// Finds the topmost row that overlaps the viewport, whatever the order of `rows`. A row that only
// touches an edge doesn't count: at offset 144, a row from 72 to 144 is skipped and the one
// starting at 144 is taken. Empty when no row overlaps.
std::optional<KavelinMatureVisibleRow> firstKavelinMatureVisibleRow(const KavelinMatureListViewportFrame &frame) {
    const KavelinMatureVisibleRow *best = nullptr;
    for (const KavelinMatureVisibleRow &row : frame.rows) {
        if (row.top + row.extent <= frame.pixels || row.top >= frame.pixels + frame.viewportDimension) continue;
        if (!best || row.top < best->top) best = &row;
    }
    if (!best) return std::nullopt;
    return *best;
}

// Heights at or below the smallest extent are skipped, so a collapsed row neither replaces a real
// height nor pulls down the average used for estimates.
void rememberKavelinMatureVisibleExtents(QHash<QString, double> &extents, const QList<KavelinMatureVisibleRow> &rows) {
    for (const KavelinMatureVisibleRow &row : rows)
        if (row.extent > KavelinMatureListViewportCoordinator::kSmallestExtent) extents.insert(row.conversationId, row.extent);
}

// Plans one scroll without changing any state, going from exact to rough: a laid-out target gives
// its measured position, an unchanged digest gives the old offset, and anything else is estimated.
// Plans marked as estimated are worked out again on the next frame, when the rows near the guess
// may be laid out.
KavelinMatureListRestorePlan planKavelinMatureListRestore(const KavelinMatureListViewportFrame &frame,
                                                          const QHash<QString, double> &extents,
                                                          const KavelinMatureListViewportSnapshot &snapshot) {
    using namespace list_viewport;
    // Offsets and ids mean nothing in a list with another key, so this fails at once instead of
    // waiting.
    if (snapshot.listKey != frame.listKey) return planOf(withStatus(Status::failed, Failure::staleListIdentity));
    const std::optional<Target> target = resolveTarget(snapshot, frame.orderedIds);
    const bool digestUnchanged = snapshot.orderedDigest == kavelinMatureOrderedConversationDigest(frame.orderedIds);
    if (!target) {
        if (digestUnchanged)
            return apply(frame, false, snapshot, Target{std::nullopt, Source::unchangedDigestOffset}, snapshot.pixels);
        return planOf(withStatus(Status::pending, Failure::anchorPending));
    }
    if (const KavelinMatureVisibleRow *row = rowOf(frame, *target->id))
        return apply(frame, false, snapshot, *target, row->top + snapshot.anchorOffset);
    if (digestUnchanged)
        return apply(frame, true, snapshot, Target{target->id, Source::unchangedDigestOffset}, snapshot.pixels);
    return apply(frame, true, snapshot, *target, estimateTargetPixels(frame.orderedIds, extents, snapshot, *target->id));
}

// Stores the frame's place under its list key, replacing the earlier one. A frame without layout
// is ignored, because its zero offset would wipe out a real position.
void KavelinMatureListViewportCoordinator::capture(const KavelinMatureListViewportFrame &frame,
                                                   const std::optional<QString> &selectedId) {
    if (_disposed || !frame.hasLayout) return;
    rememberKavelinMatureVisibleExtents(_extents, frame.rows);
    KavelinMatureListViewportSnapshot snapshot;
    snapshot.listKey = frame.listKey;
    snapshot.selectedId = selectedId;
    if (const std::optional<KavelinMatureVisibleRow> anchor = firstKavelinMatureVisibleRow(frame)) {
        snapshot.anchorId = anchor->conversationId;
        // How far the anchor's top has gone above the viewport's top edge: offset 150 with a row
        // at 144 gives 6. A row starting below the edge gives 0.
        snapshot.anchorOffset = std::clamp(frame.pixels - anchor->top, 0.0, std::max(0.0, anchor->extent));
    }
    snapshot.pixels = frame.pixels;
    snapshot.orderedDigest = digestOf(frame.orderedIds);
    snapshot.orderedIds = frame.orderedIds;
    snapshot.extents = _extents;
    rememberSnapshot(snapshot);
}

void KavelinMatureListViewportCoordinator::rememberSnapshot(const KavelinMatureListViewportSnapshot &snapshot) {
    if (_disposed) return;
    _snapshots.insert(snapshot.listKey, snapshot);
    // Adds the heights of a snapshot handed in from outside; for one made by `capture` they are
    // already there.
    for (auto it = snapshot.extents.cbegin(); it != snapshot.extents.cend(); ++it) _extents.insert(it.key(), it.value());
}

// Saves the place and at once queues it as a restore. Setting the dataset key and digest here lets
// the next frame with the same ids count as stable, instead of looking like a new list.
void KavelinMatureListViewportCoordinator::detach(const std::optional<KavelinMatureListViewportFrame> &frame,
                                                  const std::optional<QString> &selectedId) {
    if (_disposed || !frame) return;
    capture(*frame, selectedId);
    _datasetKey = frame->listKey;
    _datasetDigest = digestOf(frame->orderedIds);
    scheduleRestore(snapshotFor(frame->listKey), frame->capturedAtMicros);
}

std::optional<KavelinMatureListViewportSnapshot> KavelinMatureListViewportCoordinator::snapshotFor(const QString &listKey) const {
    const auto it = _snapshots.constFind(listKey);
    if (it == _snapshots.cend()) return std::nullopt;
    return *it;
}

// Replaces whatever restore was waiting and starts its window and stability count afresh. An empty
// snapshot leaves nothing pending.
void KavelinMatureListViewportCoordinator::scheduleRestore(std::optional<KavelinMatureListViewportSnapshot> snapshot,
                                                           qint64 since) {
    _pendingPlan.reset();
    _stableFrames = 0;
    _pendingSince = snapshot ? std::optional<qint64>(since) : std::nullopt;
    _pendingSnapshot = std::move(snapshot);
    // Kept so that `evaluateCommitted` can tell a scroll made after this point from one made
    // before it.
    _generationAtScheduling = _generation;
}

void KavelinMatureListViewportCoordinator::dropPending() {
    _pendingSnapshot.reset();
    _pendingPlan.reset();
}

// The user's own scroll wins over a waiting restore. The generation goes up even when nothing is
// pending, so a frame measured afterwards differs from one measured before.
void KavelinMatureListViewportCoordinator::noteTrustedUserScroll() {
    if (_disposed) return;
    ++_generation;
    if (_pendingSnapshot) {
        dropPending();
        _lastResult = list_viewport::withStatus(Status::failed, Failure::newerUserScroll);
    }
}

// Final: later captures, detaches and scroll notes do nothing, and `evaluate` keeps answering
// `disposed`.
void KavelinMatureListViewportCoordinator::dispose() {
    if (_disposed) return;
    _disposed = true;
    dropPending();
    _lastResult = list_viewport::withStatus(Status::failed, Failure::disposed);
}

QString KavelinMatureListViewportCoordinator::digestOf(const QStringList &ids) {
    if (ids.constData() == _digestIds.constData() && ids.size() == _digestIds.size()) return _digest;
    // A list rebuilt with the same ids (rows refreshed in place) keeps its digest: comparing the
    // ids is far cheaper than the digest's one long chain of steps.
    if (ids != _digestIds) _digest = kavelinMatureOrderedConversationDigest(ids);
    // Stored even when the ids were equal, so that the next frame sharing this list's storage
    // takes the pointer shortcut above.
    _digestIds = ids;
    return _digest;
}

// Compares the frame with the last known key and digest. The same key and digest add a stable
// frame; new ids or a new key schedule a restore from that key's snapshot, which also resets the
// count.
bool KavelinMatureListViewportCoordinator::synchronizeDataset(const KavelinMatureListViewportFrame &frame) {
    const QString digest = digestOf(frame.orderedIds);
    if (_datasetKey == frame.listKey) {
        if (_datasetDigest == digest) {
            ++_stableFrames;
        } else {
            _datasetDigest = digest;
            scheduleRestore(snapshotFor(frame.listKey), frame.capturedAtMicros);
        }
        return false;
    }
    const bool hadKey = _datasetKey.has_value();
    const std::optional<KavelinMatureListViewportSnapshot> snapshot = snapshotFor(frame.listKey);
    _datasetKey = frame.listKey;
    _datasetDigest = digest;
    scheduleRestore(snapshot, frame.capturedAtMicros);
    // The very first list gives false and stays where it is; only a switch from another key to one
    // without a snapshot asks for the top.
    return hadKey && !snapshot;
}

// Entry point for each measured frame. An uncommitted list key only waits, up to the restore
// window, while a committed one goes on to `evaluateCommitted`. The answer is also kept as the
// last result.
KavelinMatureListRestoreResult KavelinMatureListViewportCoordinator::evaluate(const KavelinMatureListViewportFrame &frame,
                                                                             const std::optional<QString> &selectedId) {
    if (_disposed) {
        _lastResult = list_viewport::withStatus(Status::failed, Failure::disposed);
        return _lastResult;
    }
    // Taken over before any restore is scheduled, so that one scheduled by this very frame carries
    // the same generation and isn't mistaken for older than a user scroll.
    _generation = frame.generation;
    rememberKavelinMatureVisibleExtents(_extents, frame.rows);
    if (_timedOutKey && *_timedOutKey != frame.listKey) _timedOutKey.reset();
    KavelinMatureListRestoreResult result;
    if (!frame.committed) {
        // The wait is counted from the first uncommitted frame of this key; a different key starts
        // its own.
        if (_uncommittedKey != frame.listKey) {
            _uncommittedKey = frame.listKey;
            _uncommittedSince = frame.capturedAtMicros;
        }
        result = list_viewport::withStatus(Status::failed, Failure::timeout);
        if (_timedOutKey != frame.listKey) {
            if (frame.capturedAtMicros - *_uncommittedSince <= kRestoreWindowMicros) {
                result = list_viewport::withStatus(Status::pending, Failure::listIdentityPending);
            } else {
                // Once timed out, the key keeps failing until it is committed or another key
                // arrives. Seen first at 1,000,000, it is still pending at 9,000,000 and fails at
                // 9,000,001.
                _timedOutKey = frame.listKey;
                dropPending();
            }
        }
    } else {
        result = evaluateCommitted(frame, selectedId);
    }
    _lastResult = result;
    return result;
}

KavelinMatureListRestoreResult KavelinMatureListViewportCoordinator::evaluateCommitted(const KavelinMatureListViewportFrame &frame,
                                                                                      const std::optional<QString> &selectedId) {
    using namespace list_viewport;
    _uncommittedKey.reset();
    _uncommittedSince.reset();
    _timedOutKey.reset();
    if (!_pendingSnapshot) _pendingSince.reset();
    // Both values must be read before `synchronizeDataset`, which overwrites the key and digest
    // they are compared with.
    const bool sameList = _datasetKey == frame.listKey;
    const std::optional<QString> digestBefore = _datasetDigest;
    // This has to run before `capture` below: the stored snapshot still describes the old rows,
    // and capturing first would replace it with the place after the change.
    if (synchronizeDataset(frame)) {
        KavelinMatureListRestoreResult top = withStatus(Status::apply, Failure::none);
        top.targetOffset = 0.0;
        return top;
    }
    // The rows of the same list changed: a conversation selected since the snapshot was taken
    // (in the same turn, as a Queue Form conversation put first and selected) is the newer
    // choice; the restore keeps it instead of bringing the remembered one back.
    if (sameList && _datasetDigest != digestBefore && _pendingSnapshot && selectedId)
        _pendingSnapshot->selectedId = selectedId;
    if (!_pendingSnapshot) {
        // Each quiet frame refreshes the snapshot, so a later change of rows restores from the
        // latest place. A confirmed result is repeated here so that the reported state doesn't
        // fall back to idle.
        capture(frame, selectedId);
        if (_lastResult.status == Status::confirmed) return _lastResult;
        return withStatus(Status::idle, Failure::none);
    }
    // The window covers the whole restore, including replanning after failed checks, so a target
    // that is never reached can't keep the list retrying for ever.
    if (!_pendingSince || std::llabs(frame.capturedAtMicros - *_pendingSince) > kRestoreWindowMicros) {
        dropPending();
        return withStatus(Status::failed, Failure::timeout);
    }
    if (frame.generation != _generationAtScheduling) {
        dropPending();
        return withStatus(Status::failed, Failure::newerUserScroll);
    }
    if (!frame.hasLayout) return withStatus(Status::pending, Failure::controllerNotAttached);
    // The frame that changed the ids counts as zero, so planning starts on the third unchanged
    // frame after it.
    if (_stableFrames < kStableFrames) return withStatus(Status::pending, Failure::datasetUnstable);
    if (_pendingPlan && !_pendingPlan->result.estimated) {
        // A copy is needed: `verifyApplied` resets `_pendingPlan` and would go on reading a plan
        // that no longer exists.
        const KavelinMatureListRestorePlan plan = *_pendingPlan;
        return verifyApplied(frame, plan, selectedId);
    }
    _pendingPlan.reset();
    // There is no plan yet, or the last one was an estimate, so this frame's rows are used to plan
    // anew. A pending outcome stores no plan and is tried again next frame.
    KavelinMatureListRestorePlan plan = planKavelinMatureListRestore(frame, _extents, *_pendingSnapshot);
    if (plan.result.status == Status::failed) dropPending();
    else if (plan.result.status != Status::pending) _pendingPlan = plan;
    return plan.result;
}

// Checks that the scroll asked for really happened. A miss drops only the plan and keeps the
// snapshot, so the next frame plans again within the same window.
KavelinMatureListRestoreResult KavelinMatureListViewportCoordinator::verifyApplied(const KavelinMatureListViewportFrame &frame,
                                                                                  const KavelinMatureListRestorePlan &plan,
                                                                                  const std::optional<QString> &selectedId) {
    using namespace list_viewport;
    const KavelinMatureListRestoreResult &applied = plan.result;
    bool landed = applied.targetOffset && std::abs(frame.pixels - *applied.targetOffset) <= kTolerance;
    // The right offset is not enough, since rows above may have changed height after planning: the
    // target row must also sit at its remembered distance from the top edge. A restore by
    // unchanged digest aimed at an offset, not a row, and skips this.
    if (landed && applied.anchorId && applied.source != Source::unchangedDigestOffset) {
        const KavelinMatureVisibleRow *row = rowOf(frame, *applied.anchorId);
        landed = row && std::abs(frame.pixels - row->top - plan.anchorOffset.value_or(0)) <= kTolerance;
    }
    // The selection must have been taken over too, so a caller that ignores it never gets a
    // confirmation.
    if (landed && applied.selectedId) landed = selectedId == applied.selectedId;
    if (!landed) {
        _pendingPlan.reset();
        return withStatus(Status::pending, Failure::verificationFailed);
    }
    dropPending();
    // The confirmed place becomes the new snapshot, with the offset actually reached instead of
    // the planned one.
    capture(frame, selectedId);
    KavelinMatureListRestoreResult confirmed = withStatus(Status::confirmed, Failure::none);
    confirmed.targetOffset = frame.pixels;
    confirmed.source = applied.source;
    confirmed.anchorId = applied.anchorId;
    confirmed.selectedId = applied.selectedId;
    return confirmed;
}

} // namespace kavelin::mature_workspace
