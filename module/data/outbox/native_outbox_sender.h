#pragma once

#include "outbox_records/outbox_message.h"
#include "outbox_records/send_outcome.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json.h"

#include <QList>
#include <QString>
#include <functional>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::services {
template<typename T>
class Result;
}

namespace kavelin::message {

// Member conversations and web-visitor chats: one RPC whose answer confirms the send (the
// server deduplicates on the client message id, so a resend after a lost answer writes no
// second row). Errors and time-outs reach the caller.
class NativeOutboxSender final {
public:
    explicit NativeOutboxSender(supabase::SupabaseClient &client) : _client(&client) {}

    Task<SendOutcome> send(OutboxMessage message, QList<Json> media, QString type, qint64 timeoutMicros);

    // The message id an answer names: a text as it is; a map's `message_id` then `id` for a
    // member send, `id` then `message_id` for a visitor send; else nothing.
    static std::optional<QString> messageIdOfAnswer(json::View answer, bool visitor);

private:
    supabase::SupabaseClient *_client;
};

// The time-outs a channel send takes, as the settings give them now.
struct OutboxSendTimeouts {
    std::function<Task<qint64>()> visitor; // the web-visitor chat settings' send time-out
    std::function<Task<qint64>()> whatsapp;
    std::function<Task<qint64>()> member; // Messenger and member conversations
};

// Picks the channel of a message, its time-out, and runs the send inside the backend call
// wrapper: a failure of a member or visitor send comes back as the wrapper's failure; WhatsApp
// and Messenger problems after the call started come back as outcomes (uncertain or rejected),
// never as failures, since the provider may have delivered the message.
Task<services::Result<SendOutcome>> sendOutboxRemote(supabase::SupabaseClient &client, Clock &clock,
                                                     OutboxSendTimeouts timeouts, OutboxMessage message,
                                                     QList<Json> media, QString type);

} // namespace kavelin::message
