#pragma once

#include "runtime/json/json_document.h"

namespace kavelin::message {

// The integer reader of the chat runtime settings: an integer as it is, another number
// truncated, anything else read as text (none as "") and parsed as a decimal integer with
// surrounding white space allowed; `fallback` when that fails.
namespace chat_outbox {

qint64 asInt(json::View value, qint64 fallback);

} // namespace chat_outbox

} // namespace kavelin::message
