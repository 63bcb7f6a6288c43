/*
 * Sends one outbox message through the wa-send function and reduces the answer to an outcome the
 * outbox can act on. The request body is built once, each invocation is bounded by a time limit,
 * and an unsettled answer is asked about again with a recovery flag before the best reply is
 * translated. Classification depends on the status and body together and leans towards
 * "uncertain", since a wrong "rejected" could lead to a message being sent twice. Exceptions on
 * the way also end as an uncertain outcome.
 */
#include "outbox/whatsapp_outbox_sender.h"

#include "outbox_records/outbox_state_error.h"
#include "chat_values/json_values.h"
#include "runtime/async/timeout.h"
#include "supabase/errors.h"
#include "supabase/supabase_client.h"

namespace kavelin::message {

namespace {

bool waNotBlank(json::View value) {
    return !value.isNull() && !json_values::text(value).trimmed().isEmpty();
}

// The version has to be a JSON number equal to 2; the string "2" does not count and sends the
// answer down the older rules.
bool waCurrentContract(json::View data) {
    const json::View version = json::member(data, "contract_version");
    return version.isNumber() && version.number() == 2.0;
}

// Instant takes microseconds, hence the factor: 1500 ms becomes 1500000.
QString waIso(qint64 millis) {
    return Instant::fromMicros(millis * 1000).toIsoUtc();
}

} // namespace

QString whatsappDeliveryStateName(WhatsappDeliveryState state) {
    switch (state) {
    case WhatsappDeliveryState::accepted: return QStringLiteral("WhatsappDeliveryState.accepted");
    case WhatsappDeliveryState::partial: return QStringLiteral("WhatsappDeliveryState.partial");
    case WhatsappDeliveryState::synchronizing: return QStringLiteral("WhatsappDeliveryState.synchronizing");
    case WhatsappDeliveryState::uncertain: return QStringLiteral("WhatsappDeliveryState.uncertain");
    case WhatsappDeliveryState::rejected: return QStringLiteral("WhatsappDeliveryState.rejected");
    }
    // Reached only for a value outside the enumerators; it reads as uncertain, which claims
    // neither success nor refusal.
    return QStringLiteral("WhatsappDeliveryState.uncertain");
}

// Two rule sets share this function. Contract 2 answers are judged by their accepted units and
// flags; older ones need a 2xx status, no sign of refusal and a message id as proof. A body that
// is not an object is rejected here, and outcomeOf then decides from the status whether that
// refusal is final.
WhatsappDeliveryState whatsappDeliveryState(int status, json::View data) {
    using json_values::isFalseFlag;
    using json_values::isTrueFlag;
    if (!data.isObject()) return WhatsappDeliveryState::rejected;
    if (waCurrentContract(data)) {
        // Without an explicit false the answer does not follow the contract's promise, so nothing
        // else in it is used.
        if (!isFalseFlag(json::member(data, "may_resend"))) return WhatsappDeliveryState::uncertain;
        const std::optional<WhatsappBatchAcceptance> batch = WhatsappBatchAcceptance::parse(data);
        if (batch && batch->acceptedUnitCount() > 0) {
            // Tested before the status, so accepted units count even in an error answer: 2 of 3
            // units with status 500 is still partial.
            if (batch->acceptedUnitCount() < batch->unitCount) return WhatsappDeliveryState::partial;
            // From here all units are accepted. Full acceptance also needs status 200, a true "ok"
            // and a "persistence_pending" that is explicitly false; if one is missing, the answer
            // is synchronizing and can be asked about again.
            if (status != 200) return WhatsappDeliveryState::synchronizing;
            if (!isTrueFlag(json::member(data, "ok"))) return WhatsappDeliveryState::synchronizing;
            return isFalseFlag(json::member(data, "persistence_pending")) ? WhatsappDeliveryState::accepted
                                                                           : WhatsappDeliveryState::synchronizing;
        }
        // The provider is said to have accepted, yet no accepted unit could be read, so the answer
        // supports neither acceptance nor refusal.
        if (isTrueFlag(json::member(data, "provider_accepted"))) return WhatsappDeliveryState::uncertain;
        const bool dispatchUncertain = json::string(json::member(data, "dispatch_state")) == QLatin1String("uncertain");
        // A refusal needs all three conditions: status 422 without a true "ok" is rejected, while
        // 503, or a dispatch state of "uncertain", falls through to uncertain.
        if (!isTrueFlag(json::member(data, "ok")) && !dispatchUncertain && status < 500)
            return WhatsappDeliveryState::rejected;
        return WhatsappDeliveryState::uncertain;
    }
    if (status < 200 || status > 299) return WhatsappDeliveryState::rejected;
    if (isFalseFlag(json::member(data, "ok")) || isTrueFlag(json::member(data, "blocked")) ||
        isTrueFlag(json::member(data, "noSendGuardEnabled")) || isTrueFlag(json::member(data, "no_send_guard_enabled")))
        return WhatsappDeliveryState::rejected;
    // "error_code" is consulted only when the body has no "error" key.
    const json::View error = data.contains("error") ? data["error"] : json::member(data, "error_code");
    if (waNotBlank(error)) return WhatsappDeliveryState::rejected;
    if (json_values::text(json::member(data, "code")).trimmed().toUpper() == QLatin1String("WA_SEND_NO_SEND_GUARD"))
        return WhatsappDeliveryState::rejected;
    // Under the older rules one non-blank id is the proof of acceptance; it may stand at the top
    // level, in the id list or inside the message patch.
    for (const char *key : {"external_message_id", "wa_message_id", "provider_message_id"})
        if (waNotBlank(json::member(data, key))) return WhatsappDeliveryState::accepted;
    const json::View ids = json::member(data, "wa_message_ids");
    if (ids.isArray())
        for (const json::View id : ids.items())
            if (waNotBlank(id)) return WhatsappDeliveryState::accepted;
    const json::View patch = json::member(data, "message_patch");
    if (patch.isObject())
        for (const char *key : {"external_message_id", "wa_message_id", "provider_message_id"})
            if (waNotBlank(json::member(patch, key))) return WhatsappDeliveryState::accepted;
    // A 2xx answer without any id ends here. As the status is not 4xx, outcomeOf reports it as
    // uncertain and not as a final refusal.
    return WhatsappDeliveryState::rejected;
}

bool WhatsappEdgeReply::recoverable() const {
    if (!data().isObject() || !waCurrentContract(data()) || !json_values::isFalseFlag(json::member(data(), "may_resend")))
        return false;
    const WhatsappDeliveryState current = state();
    return current == WhatsappDeliveryState::synchronizing || current == WhatsappDeliveryState::partial ||
           current == WhatsappDeliveryState::uncertain;
}

// Guards against a later answer that forgets or changes a receipt. If unit 0 was accepted before,
// the new answer must hold unit 0 with the same id; additional units are welcome.
bool WhatsappEdgeReply::preserves(const WhatsappEdgeReply &earlier) const {
    const std::optional<WhatsappBatchAcceptance> before = earlier.batch();
    // With no earlier batch there is nothing that could be lost.
    if (!before) return true;
    const std::optional<WhatsappBatchAcceptance> now = batch();
    if (!now) return false;
    // A different message or unit count makes the units incomparable, so their ids are not looked
    // at.
    if (now->messageId != before->messageId || now->unitCount != before->unitCount) return false;
    for (auto unit = before->acceptedUnits.cbegin(); unit != before->acceptedUnits.cend(); ++unit) {
        const auto kept = now->acceptedUnits.constFind(unit.key());
        if (kept == now->acceptedUnits.cend() || kept.value() != unit.value()) return false;
    }
    return true;
}

// FunctionException carries the status and body of an error answer, so it is classified like any
// other reply.
Task<WhatsappEdgeReply> invokeWhatsappEdgeResponse(WhatsappEdgeCall call) {
    try {
        const supabase::FunctionResponse response = co_await call();
        co_return WhatsappEdgeReply{response.status, response.answer};
    } catch (const supabase::FunctionException &error) {
        co_return WhatsappEdgeReply{error.status, error.answer};
    }
}

Task<WhatsappEdgeReply> invokeWhatsappWithReceiptRecovery(WhatsappInvoke invoke, Clock &clock) {
    WhatsappEdgeReply best;
    try {
        best = co_await invoke(false);
    } catch (...) {
        throw OutboxStateError(QStringLiteral("KAVELIN_PROVIDER_RECONCILIATION_REQUIRED"));
    }
    // The waits add up: the second re-ask starts at least 4 s after the first answer. With a limit
    // of 10 s for each call, the whole exchange takes about 10 + 1 + 10 + 3 + 10 = 34 s at most.
    for (const qint64 delay : {seconds(1), seconds(3)}) {
        // Checked on each pass because the best answer may have been replaced in the previous one.
        if (!best.recoverable()) break;
        co_await clock.sleep(delay);
        WhatsappEdgeReply candidate;
        try {
            // True marks the call as a recovery request, which send() turns into the
            // "recovery_only" field.
            candidate = co_await invoke(true);
        } catch (...) {
            continue; // a failed re-ask proves nothing either way
        }
        // An answer that drops a known receipt is ignored, and the earlier one stays the best.
        if (!candidate.preserves(best)) continue;
        const WhatsappDeliveryState state = candidate.state();
        if (state == WhatsappDeliveryState::accepted) co_return candidate;
        // An uncertain or rejected re-ask does not replace the best answer, so a later refusal
        // cannot erase an earlier partial acceptance.
        if (state == WhatsappDeliveryState::synchronizing || state == WhatsappDeliveryState::partial) best = candidate;
    }
    co_return best;
}

// Builds the fields common to the first call and the re-asks. The local id travels as
// "client_message_id", and outcomeOf later compares the batch's message id with it.
Json WhatsappOutboxSender::requestBody(const OutboxMessage &message, const QList<Json> &media, const QString &type) {
    Json mediaList = Json::array();
    for (const Json &entry : media) mediaList.push_back(entry);
    Json body{{"conversation_id", message.conversationId},
              {"client_message_id", message.localId},
              {"type", type.toLower()},
              {"body", message.bodyText.value_or(QString())},
              {"media", mediaList},
              {"client_enqueue_order", message.enqueueOrder},
              {"client_queued_at", waIso(message.createdAtMs)}};
    // The optional fields are left out when unset, not sent as null; for the two sender fields an
    // empty string counts as unset.
    if (message.senderProfileCode && !message.senderProfileCode->isEmpty())
        body["sender_profile_code"] = *message.senderProfileCode;
    if (message.senderPhoneNumberId && !message.senderPhoneNumberId->isEmpty())
        body["sender_phone_number_id"] = *message.senderPhoneNumberId;
    if (message.whatsappLastCustomerAtMs)
        body["client_last_customer_message_at"] = waIso(*message.whatsappLastCustomerAtMs);
    return body;
}

SendOutcome WhatsappOutboxSender::outcomeOf(const WhatsappEdgeReply &reply, const QString &localId) {
    SendOutcome outcome;
    outcome.messageId = localId;
    // Starts as uncertain so that the early return below already holds a complete, cautious
    // outcome.
    outcome.providerState = OutboxProviderState::uncertain;
    const json::View data = reply.data();
    const std::optional<WhatsappBatchAcceptance> batch = reply.batch();
    // An acceptance of another message proves nothing about this one.
    if (batch && batch->messageId != localId) return outcome;
    switch (reply.state()) {
    case WhatsappDeliveryState::accepted: outcome.providerState = OutboxProviderState::accepted; break;
    case WhatsappDeliveryState::partial: outcome.providerState = OutboxProviderState::partial; break;
    case WhatsappDeliveryState::synchronizing: outcome.providerState = OutboxProviderState::synchronizing; break;
    case WhatsappDeliveryState::rejected:
        // Only a 4xx refusal is final: any other refused answer may still have reached the provider.
        outcome.providerState = reply.status >= 400 && reply.status <= 499 ? OutboxProviderState::rejected
                                                                           : OutboxProviderState::uncertain;
        break;
    case WhatsappDeliveryState::uncertain: outcome.providerState = OutboxProviderState::uncertain; break;
    }
    // A batch that got this far carries the local id. Without one, the answer's own "message_id"
    // or "id" replaces it when not blank.
    if (batch) outcome.messageId = batch->messageId;
    else if (waNotBlank(json::member(data, "message_id"))) outcome.messageId = json_values::text(data["message_id"]);
    else if (waNotBlank(json::member(data, "id"))) outcome.messageId = json_values::text(data["id"]);
    // Unit 0 supplies the external id for the whole message. If the batch lacks that unit, the id
    // fields of the answer are searched instead.
    if (batch && batch->acceptedUnits.contains(0)) {
        outcome.externalMessageId = batch->acceptedUnits.value(0);
    } else {
        for (const char *key : {"external_message_id", "wa_message_id", "provider_message_id"}) {
            if (!json::member(data, key).isNull()) {
                outcome.externalMessageId = json_values::text(data[key]);
                break;
            }
        }
        // The patch is a fallback, used when none of the three top-level fields held a value.
        const json::View patch = json::member(data, "message_patch");
        if (!outcome.externalMessageId && !json::member(patch, "external_message_id").isNull())
            outcome.externalMessageId = json_values::text(patch["external_message_id"]);
    }
    const json::View patch = json::member(data, "message_patch");
    // The patch is passed on for a full acceptance only; a partial or synchronizing answer keeps
    // it out of the outcome.
    if (outcome.providerState == OutboxProviderState::accepted && patch.isObject()) outcome.messagePatch = patch.toJson();
    if (outcome.providerState == OutboxProviderState::rejected) {
        // A null "error_code" is treated as absent, so "error" can still supply the code.
        const json::View code = data.contains("error_code") && !data["error_code"].isNull() ? data["error_code"]
                                                                                          : json::member(data, "error");
        outcome.providerCode = safeProviderRejectionCode(code);
    }
    return outcome;
}

namespace {

// Free coroutines with by-value parameters: nothing they read lives in a lambda that a time-out
// may destroy while the call still runs.
Task<supabase::FunctionResponse> waInvokeOnce(supabase::SupabaseClient *client, Json request, qint64 timeoutMicros,
                                              AbortSignal signal) {
    supabase::FunctionInvokeOptions options;
    options.body = std::move(request);
    options.timeoutMicros = timeoutMicros; // the client's own default must not cut the call shorter
    // The pointer refers to this coroutine's own parameter, which lives in the frame until the
    // awaited invocation has ended.
    options.abort = &signal;
    co_return co_await client->functions().invoke(QStringLiteral("wa-send"), options);
}

// Joins the time limit to the reply conversion: an error status comes back as a reply, while a
// time-out leaves as an exception for the recovery loop to handle.
Task<WhatsappEdgeReply> waInvokeBounded(supabase::SupabaseClient *client, Clock *clock, Json request,
                                        qint64 timeoutMicros) {
    auto work = [client, request, timeoutMicros](AbortSignal signal) {
        return waInvokeOnce(client, request, timeoutMicros, signal);
    };
    // Captures the work by copy, and the call itself is passed on by value, so starting it does
    // not depend on locals of another frame.
    WhatsappEdgeCall call = [clock, timeoutMicros, work]() {
        return withTimeout<supabase::FunctionResponse>(*clock, timeoutMicros, work, QStringLiteral("wa-send"));
    };
    co_return co_await invokeWhatsappEdgeResponse(call);
}

} // namespace

Task<SendOutcome> WhatsappOutboxSender::send(OutboxMessage message, QList<Json> media, QString type,
                                              qint64 timeoutMicros) {
    // Taken before the try block so that the handler below can still name the entry.
    const QString localId = message.localId;
    try {
        const Json body = requestBody(message, media, type);
        supabase::SupabaseClient *client = _client;
        Clock *clock = _clock;
        WhatsappInvoke invoke = [client, clock, body, timeoutMicros](bool recoveryOnly) {
            // Each invocation changes its own copy, so "recovery_only" appears in the re-asks and
            // not in the shared body.
            Json request = body;
            if (recoveryOnly) request["recovery_only"] = true;
            return waInvokeBounded(client, clock, std::move(request), timeoutMicros);
        };
        const WhatsappEdgeReply reply = co_await invokeWhatsappWithReceiptRecovery(invoke, *clock);
        co_return outcomeOf(reply, localId);
    } catch (...) {
        // Also receives the reconciliation error raised when the first call fails. The message may
        // have left by then, so the outcome is uncertain and not rejected.
        SendOutcome outcome;
        outcome.messageId = localId;
        outcome.providerState = OutboxProviderState::uncertain;
        co_return outcome;
    }
}

} // namespace kavelin::message
