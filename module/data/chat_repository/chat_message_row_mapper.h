#pragma once

#include "local_rows/chat_message_local.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json_document.h"

namespace kavelin::message {

// Reads the rows of the backend's message view and window RPCs into local message rows: canonical
// metadata, an id and a client message id always, the sender role inferred, MIME types looked up
// by extension, and missing creation and update times filled with now. No state beyond its clock.
class ChatMessageRowMapper final {
public:
    explicit ChatMessageRowMapper(Clock &clock = Clock::shared()) : _clock(&clock) {}

    // What a row is read with where its own key is null or absent (a realtime row comes bare),
    // so that the caller need not copy the row to fill it in.
    struct RowDefaults {
        std::optional<QString> conversationId;  // for "conversation_id"
        std::optional<QString> clientMessageId; // for "client_message_id"
    };

    // Nothing when a present value has a kind its field cannot take. Reads the row in place: an
    // ordered value or a document's (a realtime frame's record is never copied out).
    std::optional<ChatMessageLocal> map(json::View row) const { return map(row, RowDefaults{}); }
    std::optional<ChatMessageLocal> map(json::View row, const RowDefaults &defaults) const;

private:
    Clock *_clock;
};

} // namespace kavelin::message
