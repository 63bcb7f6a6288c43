/*
 * Takes hold of a conversation for the signed-in agent ahead of an action on it, and turns
 * triggers, intents and decisions into their enum or text forms. The preflight reads the
 * assignment, picks noop, claim or takeover from it, carries that out through the repository and
 * hands the resulting state to the callback before returning it. A claim lost to another agent
 * turns into a takeover.
 */
#include "assignment/conversation_ownership_preflight.h"

#include "agents/support_agent_repository.h"

namespace kavelin::message {

namespace ownership_detail {

struct IntentRow {
    ConversationOwnershipIntent intent;
    const char *name;
    const char *trigger; // none: never from a trigger
};

// An intent without a row here would be named composerTap, and no trigger would lead to it.
constexpr IntentRow kIntents[] = {
    {ConversationOwnershipIntent::composerTap, "composerTap", "composer_tap"},
    {ConversationOwnershipIntent::textEdit, "textEdit", "text_edit"},
    {ConversationOwnershipIntent::voiceNoteStart, "voiceNoteStart", "voice_note_start"},
    {ConversationOwnershipIntent::automationGesture, "automationGesture", "automation_gesture"},
    {ConversationOwnershipIntent::sendMessage, "sendMessage", "send_message"},
    {ConversationOwnershipIntent::sendVoiceInline, "sendVoiceInline", "send_voice_inline"},
    {ConversationOwnershipIntent::countryAutomation, "countryAutomation", "country_automation"},
    {ConversationOwnershipIntent::takeOwnershipAction, "takeOwnershipAction", nullptr},
};

// Held by someone else: not free, with a holder, and not me.
bool heldByAnother(const ConversationAssignment &state) {
    return !state.isUnassigned && state.assigneeId && !state.isAssignedToMe;
}

} // namespace ownership_detail

QString conversationOwnershipIntentName(ConversationOwnershipIntent intent) {
    for (const auto &row : ownership_detail::kIntents)
        if (row.intent == intent) return QString::fromLatin1(row.name);
    return QStringLiteral("composerTap");
}

QString conversationOwnershipIntentText(ConversationOwnershipIntent intent) {
    return QStringLiteral("ConversationOwnershipIntent.") + conversationOwnershipIntentName(intent);
}

QString conversationOwnershipDecisionName(ConversationOwnershipDecision decision) {
    switch (decision) {
    case ConversationOwnershipDecision::noop: return QStringLiteral("noop");
    case ConversationOwnershipDecision::claim: return QStringLiteral("claim");
    case ConversationOwnershipDecision::takeover: return QStringLiteral("takeover");
    }
    return QStringLiteral("noop");
}

QString conversationOwnershipDecisionText(ConversationOwnershipDecision decision) {
    return QStringLiteral("ConversationOwnershipDecision.") + conversationOwnershipDecisionName(decision);
}

ConversationOwnershipIntent conversationOwnershipIntentForTrigger(const QString &trigger) {
    // Brought to the table's spelling, so " Text_Edit " finds textEdit.
    const QString key = trigger.trimmed().toLower();
    // The null test matters: a null trigger makes an empty QLatin1String, so a blank key would
    // otherwise match takeOwnershipAction.
    for (const auto &row : ownership_detail::kIntents)
        if (row.trigger && key == QLatin1String(row.trigger)) return row.intent;
    return ConversationOwnershipIntent::composerTap;
}

// The repository is held by reference across several awaits, so the caller must keep it alive
// until the task ends.
Task<ConversationOwnershipPreflightResult>
ensureConversationOwnershipForIntent(SupportAgentRepo &repository, QString conversationId, ConversationOwnershipIntent,
                                     std::function<Task<void>(ConversationAssignment)> onAssignment) {
    const QString id = conversationId.trimmed();
    if (id.isEmpty()) throw SupportAgentException::conversationNotFound();

    const std::optional<ConversationAssignment> state = co_await repository.fetchAssignment(id);
    ConversationOwnershipDecision decision = ConversationOwnershipDecision::takeover;
    if (!state || state->isUnassigned || !state->assigneeId) decision = ConversationOwnershipDecision::claim;
    else if (state->isAssignedToMe) decision = ConversationOwnershipDecision::noop;

    std::optional<ConversationAssignment> result;
    switch (decision) {
    case ConversationOwnershipDecision::noop: result = state; break;
    case ConversationOwnershipDecision::takeover: result = co_await repository.takeoverConversation(id); break;
    case ConversationOwnershipDecision::claim:
        result = co_await repository.claimConversation(id);
        // Another agent claimed it first: take it over in the same preflight.
        if (result && ownership_detail::heldByAnother(*result)) {
            result = co_await repository.takeoverConversation(id);
            // Changed along with the request, so the result reports the takeover and not the lost
            // claim.
            decision = ConversationOwnershipDecision::takeover;
        }
        break;
    }
    // One last read when the request gave no state; a second miss throws. The noop branch never
    // gets here empty, as its state was already read.
    if (!result) result = co_await repository.fetchAssignment(id);
    if (!result) throw SupportAgentException::assignmentNotConfirmed();

    // Awaited before returning, so the callback has finished when the caller gets the result; an
    // exception from it reaches the caller instead of the result.
    if (onAssignment) co_await onAssignment(*result);
    co_return ConversationOwnershipPreflightResult{*result, decision};
}

} // namespace kavelin::message
