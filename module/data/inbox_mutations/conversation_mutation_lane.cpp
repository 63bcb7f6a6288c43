/*
 * Hands out the single mutation lane that belongs to the current composition scope.
 */
#include "inbox_mutations/conversation_mutation_lane.h"

#include "runtime/composition/composition_scope.h"

namespace kavelin::message {

ConversationMutationLane &ConversationMutationLane::instance() {
    return compositionScoped<ConversationMutationLane>();
}

} // namespace kavelin::message
