#pragma once

#include "chat_models/whatsapp_batch_acceptance.h"
#include "outbox_records/outbox_message.h"
#include "outbox_records/send_outcome.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json.h"
#include "supabase/answer.h"

#include <QList>
#include <functional>

namespace supabase {
class SupabaseClient;
struct FunctionResponse;
}

namespace kavelin::message {

// What the WhatsApp send function said about one message.
enum class WhatsappDeliveryState { accepted, partial, synchronizing, uncertain, rejected };
QString whatsappDeliveryStateName(WhatsappDeliveryState state); // "WhatsappDeliveryState.accepted"…

WhatsappDeliveryState whatsappDeliveryState(int status, json::View data);

// One answer of `wa-send`: its HTTP status and decoded body (an error status is an answer too).
struct WhatsappEdgeReply {
    int status = 0;
    supabase::Answer answer; // the body read in place
    json::View data() const { return answer.value; }

    std::optional<WhatsappBatchAcceptance> batch() const { return WhatsappBatchAcceptance::parse(data()); }
    WhatsappDeliveryState state() const { return whatsappDeliveryState(status, data()); }
    // Current contract, no new send allowed, and an outcome still to settle by asking again.
    bool recoverable() const;
    // This (newer) answer keeps every unit the earlier one had accepted.
    bool preserves(const WhatsappEdgeReply &earlier) const;
};

// One edge-function invocation, as the caller builds it.
using WhatsappEdgeCall = std::function<Task<supabase::FunctionResponse>()>;
// Awaits the call; an error status of the function becomes a reply with that status and body,
// every other failure (time-out, network) reaches the caller.
Task<WhatsappEdgeReply> invokeWhatsappEdgeResponse(WhatsappEdgeCall call);

// One call with or without `recovery_only`.
using WhatsappInvoke = std::function<Task<WhatsappEdgeReply>(bool recoveryOnly)>;
// The first call, then, while the best answer is still recoverable, a re-ask after 1 s and
// after 3 s on `clock`. Fails with OutboxStateError "KAVELIN_PROVIDER_RECONCILIATION_REQUIRED"
// when the first call fails: the message may have left, and must not be sent again.
Task<WhatsappEdgeReply> invokeWhatsappWithReceiptRecovery(WhatsappInvoke invoke, Clock &clock);

// Sends one outbox message through `wa-send`. Never fails once started: every problem after
// the start ends as an uncertain outcome, held until its receipt is settled.
class WhatsappOutboxSender final {
public:
    explicit WhatsappOutboxSender(supabase::SupabaseClient &client, Clock &clock = Clock::shared())
        : _client(&client), _clock(&clock) {}

    // `timeoutMicros` bounds each invocation of the function.
    Task<SendOutcome> send(OutboxMessage message, QList<Json> media, QString type, qint64 timeoutMicros);

    // The request body (without `recovery_only`).
    static Json requestBody(const OutboxMessage &message, const QList<Json> &media, const QString &type);
    // The outcome of the final answer for the entry with `localId`.
    static SendOutcome outcomeOf(const WhatsappEdgeReply &reply, const QString &localId);

private:
    supabase::SupabaseClient *_client;
    Clock *_clock;
};

} // namespace kavelin::message
