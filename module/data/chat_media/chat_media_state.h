#pragma once

namespace kavelin::message {

// Empties every process-wide cache, memo, shared run and counter of the media layer and drops
// its HTTP client, so that a test starts from the state of a fresh process.
void resetChatMediaStateForTests();

} // namespace kavelin::message
