/*
 * Sends a chat reply to Messenger through an edge function and works out what became of it.
 * `sendMessage` splits the reply into units with repeatable ids and passes them in order to
 * `sendUnit`, which invokes the function, asks again in recovery mode while the outcome is open,
 * and turns the final reply into a result or an exception. `completeUnit` serves a unit that may
 * already have been sent: it asks first and sends only if the function has no trace of it. An
 * unclear outcome is reported as not definitive, so that it is not taken for a refusal.
 */
#include "outbox/messenger_outbox_sender.h"

#include "outbox_records/send_outcome.h"
#include "chat_values/json_values.h"
#include "runtime/async/timeout.h"
#include "runtime/ids/uuid.h"
#include "supabase/errors.h"
#include "supabase/supabase_client.h"

namespace kavelin::message {

namespace {

// Counted in UTF-16 code units, as `QString::size` does, so a character outside the basic plane
// takes two.
constexpr qsizetype kMessengerChunkUnits = 1900;
// Part of the input of every derived unit id. With another value, a repeated message would carry
// different ids for all units after its first.
const char *const kMessengerUnitNamespace = "6ba7b811-9dad-11d1-80b4-00c04fd430c8";

bool msNotBlank(json::View value) {
    return !value.isNull() && !json_values::text(value).trimmed().isEmpty();
}

// A version 2 reply must also refuse a resend. One that lacks the false `may_resend` is judged by
// the older rules, on status, `ok` and external id.
bool msCurrentContract(json::View data) {
    const json::View version = json::member(data, "contract_version");
    return version.isNumber() && version.number() == 2.0 && json_values::isFalseFlag(json::member(data, "may_resend"));
}

// Null becomes nothing, while an empty text stays a present, empty value.
std::optional<QString> msTextOrNull(json::View value) {
    if (value.isNull()) return std::nullopt;
    return json_values::text(value);
}

Task<supabase::FunctionResponse> msInvokeOnce(supabase::SupabaseClient *client, Json request, qint64 timeoutMicros,
                                              AbortSignal signal) {
    supabase::FunctionInvokeOptions options;
    options.body = std::move(request);
    options.timeoutMicros = timeoutMicros; // 0: the client's default
    // The signal is a by-value parameter, so it lives in this coroutine's frame and the pointer
    // stays valid until the awaited call ends.
    options.abort = &signal;
    co_return co_await client->functions().invoke(QStringLiteral("meta-messenger-send"), options);
}

Task<MessengerEdgeReply> msInvokeBounded(supabase::SupabaseClient *client, Clock *clock, Json request,
                                         qint64 timeoutMicros) {
    // Without a positive limit the call runs under the client's own default and a signal that
    // nothing here triggers. Negative limits are passed on as 0.
    if (timeoutMicros <= 0) {
        MessengerEdgeCall call = [client, request]() { return msInvokeOnce(client, request, 0, AbortSignal()); };
        co_return co_await invokeMessengerEdgeResponse(call);
    }
    auto work = [client, request, timeoutMicros](AbortSignal signal) {
        return msInvokeOnce(client, request, timeoutMicros, signal);
    };
    // A positive limit applies twice: the client receives it as an option, and `withTimeout`
    // measures it on the given clock and supplies the abort signal.
    MessengerEdgeCall call = [clock, timeoutMicros, work]() {
        return withTimeout<supabase::FunctionResponse>(*clock, timeoutMicros, work, QStringLiteral("meta-messenger-send"));
    };
    co_return co_await invokeMessengerEdgeResponse(call);
}

} // namespace

MessengerOutboxSendException::MessengerOutboxSendException(QString code_, std::optional<QString> message_,
                                                           bool definitive_)
    : std::runtime_error(code_.toStdString()), code(std::move(code_)), message(std::move(message_)),
      definitive(definitive_) {}

// With a message the form is "code: message"; without one it is the bare code, such as
// "messenger_send_failed".
QString MessengerOutboxSendException::textForm() const {
    return message ? code + QStringLiteral(": ") + *message : code;
}

QString messengerDeliveryStateName(MessengerDeliveryState state) {
    switch (state) {
    case MessengerDeliveryState::accepted: return QStringLiteral("MessengerDeliveryState.accepted");
    case MessengerDeliveryState::synchronizing: return QStringLiteral("MessengerDeliveryState.synchronizing");
    case MessengerDeliveryState::uncertain: return QStringLiteral("MessengerDeliveryState.uncertain");
    case MessengerDeliveryState::rejected: return QStringLiteral("MessengerDeliveryState.rejected");
    }
    // Reached only by a value outside the enum, which is named as uncertain, the state that claims
    // neither success nor refusal.
    return QStringLiteral("MessengerDeliveryState.uncertain");
}

// Derives the state from status and body, strongest evidence first: the provider's acceptance,
// then a declared uncertainty, then the bare status. The order matters because a later rule would
// call some of the earlier cases rejected and so make a message that may have gone out look
// unsent.
MessengerDeliveryState messengerDeliveryState(int status, json::View data) {
    using json_values::isFalseFlag;
    using json_values::isTrueFlag;
    if (!data.isObject()) return MessengerDeliveryState::rejected;
    const bool hasExternal = msNotBlank(json::member(data, "external_message_id"));
    const bool hasId = msNotBlank(json::member(data, "message_id"));
    const bool current = msCurrentContract(data);
    if (current && isTrueFlag(json::member(data, "provider_accepted"))) {
        if (status == 202 && isTrueFlag(json::member(data, "persistence_pending")) && hasExternal && hasId)
            return MessengerDeliveryState::synchronizing;
        // The provider has accepted the message, so incomplete evidence gives uncertain, not
        // rejected. A 202 without `message_id`, for example, ends here.
        if (status != 200) return MessengerDeliveryState::uncertain;
        if (isTrueFlag(json::member(data, "ok")) && hasExternal && hasId) return MessengerDeliveryState::accepted;
        return MessengerDeliveryState::uncertain;
    }
    // Checked before the status, so a 500 whose body declares the dispatch uncertain is not read
    // as a refusal.
    if (current && json::string(json::member(data, "dispatch_state")) == QLatin1String("uncertain"))
        return MessengerDeliveryState::uncertain;
    if (status >= 300) return MessengerDeliveryState::rejected;
    // Here `ok` need not be true, it must just not be a false flag, but an external id is
    // required: a 200 without one is rejected.
    if (!isFalseFlag(json::member(data, "ok")) && hasExternal) return MessengerDeliveryState::accepted;
    return MessengerDeliveryState::rejected;
}

// Holds only when all the evidence agrees: a 4xx status, contract version 2, three false flags, a
// rejected dispatch and no external id. The same body with status 502 is not definitive, and
// neither is a 4xx without the contract version.
bool isDefinitiveMessengerRejection(int status, json::View data) {
    using json_values::isFalseFlag;
    if (status < 400 || status > 499 || !data.isObject()) return false;
    const json::View version = json::member(data, "contract_version");
    if (!version.isNumber() || version.number() != 2.0) return false;
    return isFalseFlag(json::member(data, "may_resend")) && isFalseFlag(json::member(data, "ok")) &&
           isFalseFlag(json::member(data, "provider_accepted")) &&
           json::string(json::member(data, "dispatch_state")) == QLatin1String("rejected") &&
           !msNotBlank(json::member(data, "external_message_id"));
}

bool MessengerEdgeReply::recoverable() const {
    if (!data().isObject() || !msCurrentContract(data())) return false;
    const MessengerDeliveryState current = state();
    return current == MessengerDeliveryState::synchronizing || current == MessengerDeliveryState::uncertain;
}

// An error status that the client throws as `FunctionException` becomes an ordinary reply, so its
// body can be judged like any other. Other exceptions, such as a failed connection, pass to the
// caller.
Task<MessengerEdgeReply> invokeMessengerEdgeResponse(MessengerEdgeCall call) {
    try {
        const supabase::FunctionResponse response = co_await call();
        co_return MessengerEdgeReply{response.status, response.answer};
    } catch (const supabase::FunctionException &error) {
        co_return MessengerEdgeReply{error.status, error.answer};
    }
}

// Sends once, then asks at most twice in recovery mode, after waits of 1 s and 3 s, while the best
// reply so far is recoverable. An exception from the first call passes through, since there is no
// reply to fall back on.
Task<MessengerEdgeReply> invokeMessengerWithReceiptRecovery(MessengerInvoke invoke, Clock &clock) {
    MessengerEdgeReply reply = co_await invoke(false);
    for (const qint64 delay : {seconds(1), seconds(3)}) {
        if (!reply.recoverable()) co_return reply;
        co_await clock.sleep(delay);
        MessengerEdgeReply candidate;
        try {
            candidate = co_await invoke(true);
        } catch (...) {
            // A failed question says nothing about the message, so the earlier reply stands and
            // the next delay is tried.
            continue;
        }
        const MessengerDeliveryState state = candidate.state();
        if (state == MessengerDeliveryState::accepted) co_return candidate;
        // A refusal can settle an uncertain reply but not a synchronizing one, which already shows
        // the provider's acceptance. If the replies are uncertain, synchronizing, then refused,
        // the synchronizing one is returned.
        if (reply.state() == MessengerDeliveryState::uncertain &&
            isDefinitiveMessengerRejection(candidate.status, candidate.data()))
            co_return candidate;
        // Other candidates are dropped, so the kept reply can move from uncertain to synchronizing
        // but not back.
        if (state == MessengerDeliveryState::synchronizing) reply = candidate;
    }
    co_return reply;
}

// Gives each medium a unit of its own, followed by the trimmed text in chunks. Two media and 4000
// plain characters give five units, the last three holding 1900, 1900 and 200. No media and blank
// text give an empty list.
QList<MessengerMessageUnit> messengerMessageUnits(const QList<Json> &media, const QString &clientMessageId,
                                                  const QString &text) {
    QList<MessengerMessageUnit> units;
    for (const Json &medium : media) units.append(MessengerMessageUnit{QString(), QString(), {medium}});
    const QString trimmed = text.trimmed();
    QString chunk;
    for (qsizetype i = 0; i < trimmed.size();) {
        // A surrogate pair is one code point; an unpaired surrogate counts alone.
        const qsizetype width =
            trimmed.at(i).isHighSurrogate() && i + 1 < trimmed.size() && trimmed.at(i + 1).isLowSurrogate() ? 2 : 1;
        // The chunk is closed before a pair that would not fit: at 1899 units a two-unit character
        // starts the next chunk, so no pair is split.
        if (chunk.size() + width > kMessengerChunkUnits) {
            units.append(MessengerMessageUnit{QString(), chunk, {}});
            chunk.clear();
        }
        chunk.append(trimmed.mid(i, width));
        i += width;
    }
    if (!chunk.isEmpty()) units.append(MessengerMessageUnit{QString(), chunk, {}});
    for (qsizetype index = 0; index < units.size(); ++index) {
        // The first unit keeps the message's id and the others derive theirs from that id and
        // their position. The same content in the same order therefore gives the same ids on every
        // attempt, while adding or moving a medium shifts them.
        units[index].clientMessageId =
            index == 0 ? clientMessageId
                       : uuid::v5(QString::fromLatin1(kMessengerUnitNamespace),
                                  QStringLiteral("kavelin:messenger:%1:%2").arg(clientMessageId).arg(index));
    }
    return units;
}

// Sends the units one after another and stops at the first failure. The answer carries the ids of
// the first unit, and is pending if any unit is.
Task<MessengerOutboxSendResult> MessengerOutboxSender::sendMessage(QString clientMessageId, QString conversationId,
                                                                   QList<Json> media, QString text,
                                                                   std::optional<QString> workspaceId) {
    if (clientMessageId.trimmed().isEmpty())
        throw MessengerOutboxSendException(QStringLiteral("MESSENGER_IDENTITY_REQUIRED"), std::nullopt, false);
    const QList<MessengerMessageUnit> units = messengerMessageUnits(media, clientMessageId, text);
    if (units.isEmpty())
        throw MessengerOutboxSendException(QStringLiteral("conversation_and_text_required"), std::nullopt, false);
    std::optional<MessengerOutboxSendResult> first;
    bool pending = false;
    for (const MessengerMessageUnit &unit : units) {
        MessengerOutboxSendResult result;
        try {
            result = co_await sendUnit(unit.clientMessageId, conversationId, unit.media, unit.text, workspaceId);
        } catch (...) {
            // While nothing has been sent, the unit's own exception, with its `definitive` flag,
            // reaches the caller unchanged. After a success, even a definitive refusal of a later
            // unit becomes a partial batch that is not definitive.
            if (!first) throw;
            // Units already sent stay sent: the whole reply must not be sent again.
            throw MessengerOutboxSendException(
                QStringLiteral("MESSENGER_PARTIAL_BATCH"),
                QStringLiteral("Envoi partiellement confirmé. Ne renvoyez pas la réponse complète."), false);
        }
        if (!first) first = result;
        pending = pending || result.pending;
    }
    MessengerOutboxSendResult answer = *first;
    answer.pending = pending;
    co_return answer;
}

namespace {

Json msUnitRequest(const QString &unitClientMessageId, const QString &conversationId, const QList<Json> &media,
                   const QString &text, const std::optional<QString> &workspaceId) {
    const QString conversation = conversationId.trimmed();
    const QString body = text.trimmed();
    // One of text and media is enough, but the conversation is required. This throws before any
    // call is made.
    if (conversation.isEmpty() || (body.isEmpty() && media.isEmpty()))
        throw MessengerOutboxSendException(QStringLiteral("conversation_and_text_required"), std::nullopt, false);
    Json request{{"conversation_id", conversation}, {"text", body}};
    if (!media.isEmpty()) {
        Json list = Json::array();
        for (const Json &medium : media) list.push_back(medium);
        request["media"] = list;
    }
    if (workspaceId) request["workspace_id"] = *workspaceId;
    const QString unitId = unitClientMessageId.trimmed();
    if (!unitId.isEmpty()) request["client_message_id"] = unitId;
    return request;
}

MessengerOutboxSendResult msResultOf(const MessengerEdgeReply &reply) {
    const json::View data = reply.data();
    MessengerOutboxSendResult result;
    result.messageId = msTextOrNull(json::member(data, "message_id"));
    result.externalMessageId = msTextOrNull(json::member(data, "external_message_id"));
    // Synchronizing counts as sent: the provider has the message and only its storing is
    // outstanding.
    result.pending = reply.state() == MessengerDeliveryState::synchronizing;
    return result;
}

} // namespace

// A bare 404 is not enough, as it could come from something other than the function's own lookup.
// The body must follow the current contract, state `not_found` and carry no external id.
bool MessengerOutboxSender::isNeverReceived(const MessengerEdgeReply &reply) {
    const json::View data = reply.data();
    return reply.status == 404 && data.isObject() && msCurrentContract(data) &&
           json::string(json::member(data, "dispatch_state")) == QLatin1String("not_found") &&
           !msNotBlank(json::member(data, "external_message_id"));
}

// The unit must carry the id it was first sent with, since the recovery question identifies it by
// that id. The question is asked once, without the delayed repeats of `sendUnit`.
Task<MessengerOutboxSendResult> MessengerOutboxSender::completeUnit(MessengerMessageUnit unit, QString conversationId,
                                                                    std::optional<QString> workspaceId) {
    Json request = msUnitRequest(unit.clientMessageId, conversationId, unit.media, unit.text, workspaceId);
    request["recovery_only"] = true;
    const MessengerEdgeReply asked = co_await msInvokeBounded(_client, _clock, std::move(request), _callTimeoutMicros);
    const MessengerDeliveryState state = asked.state();
    if (state == MessengerDeliveryState::accepted || state == MessengerDeliveryState::synchronizing)
        co_return msResultOf(asked);
    // Anything short of a proven absence, a rejected state included, stops here, because sending
    // again could deliver the message twice.
    if (!isNeverReceived(asked))
        throw MessengerOutboxSendException(QStringLiteral("KAVELIN_PROVIDER_RECONCILIATION_REQUIRED"), std::nullopt, false);
    co_return co_await sendUnit(unit.clientMessageId, conversationId, unit.media, unit.text, workspaceId);
}

Task<MessengerOutboxSendResult> MessengerOutboxSender::sendUnit(QString unitClientMessageId, QString conversationId,
                                                                QList<Json> media, QString text,
                                                                std::optional<QString> workspaceId) {
    const Json request = msUnitRequest(unitClientMessageId, conversationId, media, text, workspaceId);

    supabase::SupabaseClient *client = _client;
    Clock *clock = _clock;
    const qint64 timeoutMicros = _callTimeoutMicros;
    MessengerInvoke invoke = [client, clock, request, timeoutMicros](bool recoveryOnly) {
        // Each call works on its own copy, so the recovery flag does not leak into the shared
        // request.
        Json call = request;
        if (recoveryOnly) call["recovery_only"] = true;
        return msInvokeBounded(client, clock, std::move(call), timeoutMicros);
    };
    const MessengerEdgeReply reply = co_await invokeMessengerWithReceiptRecovery(invoke, *clock);
    const json::View data = reply.data();
    switch (reply.state()) {
    case MessengerDeliveryState::accepted:
    case MessengerDeliveryState::synchronizing: co_return msResultOf(reply);
    // Still uncertain after the recovery questions: the exception asks for reconciliation, and its
    // text tells the agent not to send the message again.
    case MessengerDeliveryState::uncertain:
        throw MessengerOutboxSendException(QStringLiteral("KAVELIN_PROVIDER_RECONCILIATION_REQUIRED"),
                                           QStringLiteral("Confirmation de l’envoi en attente. Ne renvoyez pas ce message."),
                                           false);
    case MessengerDeliveryState::rejected: break;
    }
    const QString code = json::member(data, "error").isNull() ? QStringLiteral("messenger_send_failed")
                                                               : json_values::text(data["error"]);
    // The one path that throws with `definitive` true. It also requires the refusal to name this
    // unit's id, compared without regard to case.
    if (isDefinitiveMessengerRejection(reply.status, reply.data())) {
        // A refusal that does not name this unit proves nothing about it.
        if (json_values::text(json::member(data, "message_id")).toLower() != unitClientMessageId.toLower())
            throw MessengerOutboxSendException(QStringLiteral("KAVELIN_PROVIDER_RECONCILIATION_REQUIRED"), std::nullopt,
                                               false);
        throw MessengerOutboxSendException(code, messengerProviderRejectionLabel(safeProviderRejectionCode(code)), true);
    }
    std::optional<QString> message;
    if (code == QLatin1String("MESSENGER_WINDOW_EXPIRED")) {
        message = QStringLiteral("La fenêtre Messenger de 24h est expirée. Demandez au client de vous réécrire sur "
                                 "Messenger ou utilisez un canal autorisé.");
    } else {
        const QString replyMessage = json_values::text(json::member(data, "message")).trimmed();
        if (!json::member(data, "message").isNull() && !replyMessage.isEmpty()) message = replyMessage;
    }
    // Rejected, but without the full proof of a refusal, so the exception is not definitive. The
    // message is the fixed text for an expired window, else the reply's own text, or nothing when
    // that is blank.
    throw MessengerOutboxSendException(code, message, false);
}

} // namespace kavelin::message
