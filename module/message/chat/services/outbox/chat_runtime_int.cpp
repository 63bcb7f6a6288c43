/*
 * Reads a JSON value as an integer, with the caller's fallback when it yields none.
 */
#include "message/chat/services/outbox/chat_runtime_int.h"

#include "runtime/json/json_lenient.h"

namespace chatoutbox {

qint64 asInt(const Json &value, qint64 fallback) {
    return json::lenient::truncatedNumberOrIntegerText(value).value_or(fallback);
}

} // namespace chatoutbox
