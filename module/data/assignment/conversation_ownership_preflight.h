#pragma once

#include "inbox_rules/conversation_assignment.h"
#include "runtime/async/task.h"

#include <QString>
#include <functional>

namespace kavelin::message {

class SupportAgentRepo;

// The action that needs the agent to hold the conversation before it runs.
enum class ConversationOwnershipIntent {
    composerTap,
    textEdit,
    voiceNoteStart,
    automationGesture,
    sendMessage,
    sendVoiceInline,
    countryAutomation,
    takeOwnershipAction,
};

// What the preflight did: nothing (already mine), a claim of a free conversation, or a takeover.
enum class ConversationOwnershipDecision { noop, claim, takeover };

struct ConversationOwnershipPreflightResult {
    ConversationAssignment assignment;
    ConversationOwnershipDecision decision = ConversationOwnershipDecision::noop;
};

// The bare name ("sendMessage"), as the reasons callers log use it.
QString conversationOwnershipIntentName(ConversationOwnershipIntent intent);
// "ConversationOwnershipIntent.sendMessage".
QString conversationOwnershipIntentText(ConversationOwnershipIntent intent);
QString conversationOwnershipDecisionName(ConversationOwnershipDecision decision);
QString conversationOwnershipDecisionText(ConversationOwnershipDecision decision);

// "send_message" (any case, blanks around) and the other triggers of the composer; anything
// else is a tap on the composer. The explicit take action never comes from a trigger.
ConversationOwnershipIntent conversationOwnershipIntentForTrigger(const QString &trigger);

// Makes sure the signed-in agent holds the conversation: claims a free one, takes over one that
// another agent holds (also when a claim loses the race), does nothing when it is already theirs.
// The intent does not change the decision. `onAssignment` receives the final record and is
// awaited before the result returns; it is not called when any step fails. Errors are the
// repository's `SupportAgentException` values, "Conversation introuvable." for a blank id and
// "Assignation non confirmee. Reessayez ou rafraichissez." when nothing confirms the holder.
Task<ConversationOwnershipPreflightResult>
ensureConversationOwnershipForIntent(SupportAgentRepo &repository, QString conversationId,
                                     ConversationOwnershipIntent intent,
                                     std::function<Task<void>(ConversationAssignment)> onAssignment = {});

} // namespace kavelin::message
