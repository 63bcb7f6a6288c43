/*
 * Reads a JSON value as a 64-bit integer, giving the caller's fallback when that fails.
 */
#include "outbox/chat_runtime_int.h"

#include "runtime/json/json_lenient.h"

namespace kavelin::message {

namespace chat_outbox {

qint64 asInt(json::View value, qint64 fallback) {
    return json::lenient::truncatedNumberOrIntegerText(value).value_or(fallback);
}

} // namespace chat_outbox

} // namespace kavelin::message
