/*
 * Lets the screen show a conversation as taken before the backend answers, and tracks how that
 * claim ends. A caller stores a pending record first and shows what it gets back, then reports the
 * outcome through confirm or fail, which overwrite the entry under the same trimmed id. The last
 * report for a conversation wins, whatever the order. The session callback shares this state and
 * wipes it when the user changes.
 */
#include "assignment/kavelin_optimistic_assignment_controller.h"

#include "runtime/clock/clock.h"
#include "runtime/composition/composition_scope.h"
#include "runtime/composition/composition_slot.h"
#include "runtime/diagnostics/debug_log.h"
#include "app_services/session_user_source.h"

namespace kavelin::message {

QString kavelinOptimisticAssignmentStatusText(KavelinOptimisticAssignmentStatus status) {
    switch (status) {
    case KavelinOptimisticAssignmentStatus::pending: return QStringLiteral("KavelinOptimisticAssignmentStatus.pending");
    case KavelinOptimisticAssignmentStatus::confirmed: return QStringLiteral("KavelinOptimisticAssignmentStatus.confirmed");
    case KavelinOptimisticAssignmentStatus::failed: return QStringLiteral("KavelinOptimisticAssignmentStatus.failed");
    }
    // Reached only by a value outside the enumerators, which gives an empty text.
    return {};
}

KavelinOptimisticAssignmentController &KavelinOptimisticAssignmentController::instance() {
    auto &controller = compositionScoped<KavelinOptimisticAssignmentController>();
    // Tried again on each call until a follow succeeds, because the session source may not exist
    // yet when the register is first used.
    if (!controller._following)
        if (auto *users = CompositionSlot<services::SessionUserSource>::getOrNull()) controller.followSession(*users);
    return controller;
}

void KavelinOptimisticAssignmentController::followSession(services::SessionUserSource &users) {
    // Until the backend client is made there is no session to follow; a later use tries again.
    try {
        _session = users.onAuthChange([this](const std::optional<QString> &userId) {
            // Two absent users do not count as the same, so a sign-out event always clears. A
            // repeated event for "u1" while "u1" is recorded keeps the states.
            const bool sameUser = userId && _sessionUser && *userId == *_sessionUser;
            _sessionUser = userId;
            if (!sameUser) clear();
        });
        // Sets the starting user, so that a later event for the same user compares equal and does
        // not wipe pending entries.
        _sessionUser = users.currentUserId();
        _following = true;
    } catch (...) {
        // currentUserId() can throw after the subscription was stored, so both fields are reset.
        // _following stays false, which lets instance() try again.
        _session = Subscription();
        _sessionUser = std::nullopt;
    }
}

void KavelinOptimisticAssignmentController::clear() {
    // Done before the early return, so the member id is forgotten even when there are no states to
    // drop and no signal to send.
    _ownerMemberId.reset();
    if (_states.isEmpty()) return;
    _states.clear();
    emit changed();
}

ConversationAssignment KavelinOptimisticAssignmentController::buildMineAssignment(
    const QString &conversationId, const std::optional<ConversationAssignment> &current,
    const std::optional<QString> &assigneeName) const {
    // With a name of "  " and a current holder " Ana ", the blank is skipped and the result is
    // "Ana".
    const auto firstFilled = [](std::initializer_list<std::optional<QString>> values) -> std::optional<QString> {
        for (const auto &value : values)
            if (value && !value->trimmed().isEmpty()) return value->trimmed();
        return std::nullopt;
    };
    const QString name = firstFilled({assigneeName, current ? current->assigneeName : std::nullopt,
                                      current ? current->badgeText : std::nullopt})
                             .value_or(QStringLiteral("Moi"));
    ConversationAssignment record;
    record.conversationId = conversationId.trimmed();
    record.assigneeId = _ownerMemberId;
    record.assigneeName = name;
    // An existing badge is kept even when the name comes from elsewhere: name "Ana" over badge
    // "AL" gives "Ana" with "AL". Without one, the name serves as badge.
    record.badgeText = current && current->badgeText ? current->badgeText : std::optional(name);
    if (current) {
        record.colorHex = current->colorHex;
        record.unreadCount = current->unreadCount;
        record.lastMessageFromCustomer = current->lastMessageFromCustomer;
    }
    record.isAssignedToMe = true;
    record.isUnassigned = false;
    record.assignedAt = Clock::shared().now();
    return record;
}

ConversationAssignment KavelinOptimisticAssignmentController::applyPendingMine(
    const QString &conversationId, const std::optional<ConversationAssignment> &current,
    const std::optional<QString> &assigneeName) {
    ConversationAssignment record = buildMineAssignment(conversationId, current, assigneeName);
    // Replaces an earlier confirmed or failed entry, so a new attempt starts again from pending.
    _states.insert(record.conversationId, KavelinOptimisticAssignmentState{record.assigneeId, record.assigneeName,
                                                                           KavelinOptimisticAssignmentStatus::pending});
    debuglog::writeLine(QStringLiteral("[KavelinAssign] optimistic applied conv=") + record.conversationId);
    emit changed();
    return record;
}

void KavelinOptimisticAssignmentController::confirm(const ConversationAssignment &assignment) {
    const QString id = assignment.conversationId.trimmed();
    if (id.isEmpty()) return;
    // The holder comes from the backend's record, not from the pending entry, so this also works
    // when nothing was applied beforehand.
    _states.insert(id, KavelinOptimisticAssignmentState{assignment.assigneeId, assignment.assigneeName,
                                                        KavelinOptimisticAssignmentStatus::confirmed});
    debuglog::writeLine(QStringLiteral("[KavelinAssign] backend confirmed conv=") + id);
    emit changed();
}

void KavelinOptimisticAssignmentController::fail(const QString &conversationId, const QString &error) {
    const QString id = conversationId.trimmed();
    if (id.isEmpty()) return;
    const auto previous = _states.constFind(id);
    KavelinOptimisticAssignmentState state;
    if (previous != _states.constEnd()) {
        // The holder is copied out before the insert below, which may invalidate the iterator.
        state.assigneeId = previous->assigneeId;
        state.assigneeName = previous->assigneeName;
    }
    state.status = KavelinOptimisticAssignmentStatus::failed;
    _states.insert(id, state);
    // The error text goes to the log alone; the stored state says that the claim failed, not why.
    debuglog::writeLine(QStringLiteral("[KavelinAssign] backend failed conv=") + id + QStringLiteral(" error=") + error);
    emit changed();
}

std::optional<KavelinOptimisticAssignmentState>
KavelinOptimisticAssignmentController::stateFor(const QString &conversationId) const {
    // Trimmed like the keys on insertion, so " c1 " finds the entry of "c1".
    const QString id = conversationId.trimmed();
    if (id.isEmpty()) return std::nullopt;
    const auto found = _states.constFind(id);
    if (found == _states.constEnd()) return std::nullopt;
    return *found;
}

} // namespace kavelin::message
