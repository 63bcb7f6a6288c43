/*
 * Moves a support conversation to the signed-in agent or frees it, and keeps the shown holder in
 * step with the backend's answers. Taking shows the agent as holder first, then waits for the
 * backend and keeps its answer or restores the earlier holder; releasing changes nothing on screen
 * until the backend has answered. Both are coroutines that the page may not outlive, so they hold
 * a QPointer to it and test it after the backend call before touching members. The pin time they
 * set or clear is shared with the reconciler.
 */
#include "chat_page/chat_page_assignment.h"

#include "app_services/shown_failure.h"
#include "errors/error_sanitizer.h"
#include "support_guard_rules/support_guard_formatter.h"
#include "agents/support_agent_repository.h"
#include "assignment/kavelin_optimistic_assignment_controller.h"
#include "runtime/diagnostics/debug_log.h"

#include <QPointer>

namespace kavelin::message {

// Needs a non-null error, because rethrowing it is how its type is found.
QString ChatPageAssignment::supportAgentErrorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const SupportAgentException &e) {
        // A guard whose code is absent or blank has no sentence to look up, so its own message is
        // shown, sanitized.
        if (!e.code || e.code->trimmed().isEmpty()) return core::ErrorSanitizer::sanitize(e.message);
        const QString text = SupportGuardFormatter::guardUserMessage(*e.code, e.blockerConversationId, e.blockerLabel);
        // No French text known for the code: the backend's own message.
        return text == e.code->trimmed().toUpper() ? core::ErrorSanitizer::sanitize(e.message) : text;
    } catch (const std::exception &e) {
        // Any other error's words are for the log; the agent reads a French sentence.
        debuglog::write(QStringLiteral("[Assignment]"), QStringLiteral("refused"),
                        {{QStringLiteral("error"), core::ErrorSanitizer::sanitize(QString::fromUtf8(e.what()))}});
        return services::shownFailureText(error, QStringLiteral("Réessayez dans quelques instants."));
    } catch (...) {
        return QStringLiteral("Erreur inconnue.");
    }
}

Task<void> ChatPageAssignment::takeOwnership() {
    QPointer<ChatPageAssignment> self(this);
    const QString id = _conversationId;
    const bool owner = _deps.isOwner && _deps.isOwner();
    debuglog::writeLine(QStringLiteral("[ASSIGN][takeOwnership] pressed convId=") + id + QStringLiteral(" owner=") +
                        (owner ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(" kind=") + _kind);
    if (id.isEmpty() || !_memberId) {
        debuglog::writeLine(QStringLiteral("[ASSIGN][takeOwnership] aborted: convId/me missing (owner=") +
                            (owner ? QStringLiteral("true") : QStringLiteral("false")) + QLatin1Char(')'));
        if (_deps.notice) _deps.notice(QStringLiteral("Impossible: conversationId or user missing."), {}, {});
        co_return;
    }
    // A second press during the wait is dropped. Otherwise it would record the optimistic holder
    // as the previous one, and a refusal would restore the wrong state.
    if (_taking) co_return;
    _taking = true;
    KavelinOptimisticAssignmentController *register_ =
        _deps.optimistic ? _deps.optimistic : &KavelinOptimisticAssignmentController::instance();
    const QString me = *_memberId;
    // Copied before anything changes, since the refusal path puts exactly this back.
    const ConversationAssignment previous = _assignment;
    ConversationAssignment optimistic = register_->applyPendingMine(id, previous, previous.assigneeName);
    // Set over whatever the register returned, so that id and flags agree on the agent as holder.
    optimistic.assigneeId = me;
    optimistic.isAssignedToMe = true;
    optimistic.isUnassigned = false;
    applyAssignment(optimistic);
    _pinnedUntil = _clock->now().plusMicros(pinMicros);
    constexpr ConversationOwnershipIntent intent = ConversationOwnershipIntent::takeOwnershipAction;
    // The backend has decided nothing yet, hence noop; the real decision goes through the same
    // callback after the answer.
    if (_deps.resolved) _deps.resolved(optimistic, intent, ConversationOwnershipDecision::noop);

    // This copy of the shared pointer keeps the repository alive through the call even if the page
    // is destroyed meanwhile.
    const std::shared_ptr<SupportAgentRepo> repo = _repo;
    std::exception_ptr failure;
    std::optional<SupportAgentException> guard;
    try {
        Task<ConversationOwnershipPreflightResult> ensuring = ensureConversationOwnershipForIntent(*repo, id, intent);
        const ConversationOwnershipPreflightResult result = co_await std::move(ensuring);
        if (!self) co_return;
        const ConversationAssignment &a = result.assignment;
        // Either sign is enough: with the flag false, an assignee id of " m1 " still counts as
        // mine when the member id is "m1".
        const bool mine = a.isAssignedToMe || a.assigneeId.value_or(QString()).trimmed() == me;
        // What the backend answered is shown; the pin holds only while it names the agent.
        self->applyAssignment(a);
        if (mine) self->_pinnedUntil = self->_clock->now().plusMicros(pinMicros);
        else self->_pinnedUntil.reset();
        if (self->_deps.resolved) self->_deps.resolved(a, intent, result.decision);
        const bool changed = result.decision != ConversationOwnershipDecision::noop;
        // An answer that names nobody or someone else is not an exception: it stays on screen with
        // a notice, and the register is not confirmed.
        if (!a.assigneeId || !mine) {
            if (self->_deps.notice)
                self->_deps.notice(QStringLiteral("Assignation non confirmee. Reessayez ou rafraichissez."), {}, {});
        } else if (changed) {
            register_->confirm(a);
            if (self->_deps.notice) self->_deps.notice(QStringLiteral("Conversation prise en charge."), {}, {});
            emit self->taken();
        } else {
            // Nothing had to change on the backend, so the register is settled without a notice or
            // taken().
            register_->confirm(a);
        }
    } catch (const SupportAgentException &e) {
        // Kept for later, because C++ does not allow co_await inside a catch handler and the
        // dialog below has to be awaited.
        guard = e;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // Reset on success and on failure alike, or later presses would be ignored.
    self->_taking = false;
    if (!failure) co_return;
    const QString reason = supportAgentErrorText(failure);
    register_->fail(id, reason);
    // The pin protected the optimistic holder, so it goes before the earlier holder is restored.
    self->_pinnedUntil.reset();
    self->applyAssignment(previous);
    debuglog::writeLine(QStringLiteral("[ASSIGN][takeOwnership] ERROR ") + SupportAgentRepo::describeSupabaseError(failure));
    if (guard && guard->code && guard->code->trimmed().toUpper() == QLatin1String("OLDER_PENDING_CONVERSATION_FIRST")) {
        // This refusal gets the dialog that names the blocking conversation, in place of the
        // general notice.
        if (self->_deps.showOlderPending) {
            Task<void> dialog = self->_deps.showOlderPending(guard->blockerConversationId, guard->blockerLabel, id);
            co_await std::move(dialog);
        }
        co_return;
    }
    if (self->_deps.notice) self->_deps.notice(QStringLiteral("Assignation impossible : ") + reason, {}, {});
}

Task<void> ChatPageAssignment::release() {
    QPointer<ChatPageAssignment> self(this);
    const QString id = _conversationId;
    if (id.isEmpty()) co_return;
    const std::shared_ptr<SupportAgentRepo> repo = _repo;
    try {
        // No assignee means the conversation is freed.
        Task<std::optional<ConversationAssignment>> releasing = repo->assignConversation(std::nullopt, id);
        const std::optional<ConversationAssignment> released = co_await std::move(releasing);
        if (!self) co_return;
        // An answer without an assignment becomes an empty one that carries this conversation's id
        // and is marked unassigned below.
        ConversationAssignment next = released.value_or(ConversationAssignment());
        if (next.conversationId.trimmed().isEmpty()) next.conversationId = id;
        if (!released) {
            next.isUnassigned = true;
            next.assigneeId.reset();
            self->_pinnedUntil.reset();
        } else {
            // A reconcile read in flight cannot bring the previous holder back.
            self->_pinnedUntil = self->_clock->now().plusMicros(pinMicros);
        }
        self->applyAssignment(next);
        // Listeners hear only of an assignment the backend actually returned, not of one filled in
        // here.
        if (released && self->_deps.resolved)
            self->_deps.resolved(next, ConversationOwnershipIntent::takeOwnershipAction, ConversationOwnershipDecision::noop);
        if (self->_deps.notice) self->_deps.notice(QStringLiteral("Conversation liberee."), {}, {});
    } catch (...) {
        QString reason;
        try {
            // Rethrown to sort by type: a guard gives its own message here, and other errors share
            // the wording used for a take.
            throw;
        } catch (const SupportAgentException &e) {
            reason = core::ErrorSanitizer::sanitize(e.message);
        } catch (...) {
            reason = supportAgentErrorText(std::current_exception());
        }
        if (self && self->_deps.notice) self->_deps.notice(QStringLiteral("Impossible de liberer : ") + reason, {}, {});
    }
}

} // namespace kavelin::message
