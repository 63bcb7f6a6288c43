#pragma once

#include "runtime/json/json.h"

namespace kavelin::message {

// The integer reader of the chat runtime settings: an integer as it is, another number
// truncated, anything else read as text (none as "") and parsed as a decimal integer with
// surrounding white space allowed; `fallback` when that fails.
namespace chat_outbox {

qint64 asInt(const Json &value, qint64 fallback);

} // namespace chat_outbox

} // namespace kavelin::message
