/*
 * Sends one stored outbox message to the backend and reports what became of it. sendOutboxRemote
 * picks the route from the sender context and the chat context, awaits the matching time-out, then
 * hands a single action to the backend call wrapper. Visitor and member messages go through
 * NativeOutboxSender, whose exceptions leave the action, while Messenger exceptions are turned
 * into a rejected or uncertain outcome because the message may already have gone out. The
 * message's local id travels with every route and stands in as the message id when the server
 * names none.
 */
#include "outbox/native_outbox_sender.h"

#include "outbox_records/outbox_delivery_type.h"
#include "outbox/messenger_outbox_sender.h"
#include "outbox/whatsapp_outbox_sender.h"
#include "runtime/async/timeout.h"
#include "runtime/time/instant.h"
#include "app_services/result.h"
#include "app_services/safe_supabase.h"
#include "supabase/supabase_client.h"

#include <QDateTime>
#include <array>
#include <stdexcept>

namespace kavelin::message {

namespace {

// The Z-suffixed UTC form keeps the text independent of the machine's time zone: 0 gives
// "1970-01-01T00:00:00.000Z".
QString queuedAtText(qint64 createdAtMs) {
    return QDateTime::fromMSecsSinceEpoch(createdAtMs, Qt::UTC).toString(Qt::ISODateWithMs);
}

// Starting from an explicit array makes an empty list travel as [] and not as null.
Json nativeSendMediaArray(const QList<Json> &media) {
    Json out = Json::array();
    for (const Json &item : media)
        out.push_back(item);
    return out;
}

// Whole numbers become decimal digits, so 42 gives "42". A value that is neither text nor a whole
// number gives empty text, which messageIdOfAnswer reads as no id when it looks through a map.
QString nativeSendTextOf(json::View value) {
    if (value.isString()) return value.string();
    if (const std::optional<std::int64_t> whole = value.integer()) return QString::number(*whole);
    if (const std::optional<std::uint64_t> whole = value.unsignedInteger()) return QString::number(qint64(*whole));
    return {};
}

// Built outside the coroutines: g++ 12 cannot keep a braced JSON list across a suspension.
Json orderMetadataParams(const QString &messageId, qint64 order, const QString &queuedAt) {
    return Json{{"p_message_id", messageId}, {"p_client_enqueue_order", order}, {"p_client_queued_at", queuedAt}};
}

// The parameters carry no conversation id; the session token and the owner identify the sender's
// side. Both were checked by send before this runs, so their empty fallbacks are not reached from
// there. The local id goes out as p_client_message_id.
Json visitorSendParams(const OutboxMessage &message, const QString &type, const QList<Json> &media, qint64 order,
                       const QString &queuedAt) {
    return Json{{"p_session_token", message.visitorSessionToken.value_or(QString())},
                {"p_body", message.bodyText.value_or(QString())},
                {"p_type", type},
                {"p_media", nativeSendMediaArray(media)},
                {"p_owner_member_id", message.ownerMemberId.value_or(QString())},
                {"p_client_message_id", message.localId},
                {"p_client_enqueue_order", order},
                {"p_client_queued_at", queuedAt}};
}

// Unlike the visitor call, this one names the conversation and passes the local id as
// p_message_id. An absent body is sent as empty text.
Json memberSendParams(const OutboxMessage &message, const QString &type, const QList<Json> &media, qint64 order,
                      const QString &queuedAt) {
    return Json{{"p_conversation_id", message.conversationId},
                {"p_body", message.bodyText.value_or(QString())},
                {"p_media", nativeSendMediaArray(media)},
                {"p_type", type},
                {"p_message_id", message.localId},
                {"p_client_enqueue_order", order},
                {"p_client_queued_at", queuedAt}};
}

// The order metadata of a visitor's message, told after the send; its failure changes nothing.
Task<void> applyClientOrderMetadata(supabase::SupabaseClient *client, QString messageId, qint64 order,
                                    QString queuedAt) {
    try {
        // No time-out is set here, so the one given to send does not apply to this follow-up call.
        supabase::RpcOptions options;
        options.schema = QStringLiteral("webvisitor");
        const Json params = orderMetadataParams(messageId, order, queuedAt);
        co_await client->rpcAnswer(QStringLiteral("apply_client_enqueue_meta_v1"), params, options);
    } catch (...) {
    }
}

// Looks at the "path" entry alone, and the prefixes are case-sensitive. "blob:abc" gives true; a
// medium that is no map, or has no path, gives false.
bool isDataOrBlob(const Json &media) {
    if (!media.is_object()) return false;
    auto path = media.find("path");
    if (path == media.end()) return false;
    const QString text = nativeSendTextOf(*path);
    return text.startsWith(QLatin1String("data:")) || text.startsWith(QLatin1String("blob:"));
}

// The same time-out works at two levels: the sender applies it to each function call, and
// withTimeout applies it to the whole series of units and re-asks. A reply of several units
// therefore has no more time in total than a single call.
Task<MessengerOutboxSendResult> messengerBounded(supabase::SupabaseClient *client, Clock *clock, OutboxMessage message,
                                                 QList<Json> media, qint64 timeoutMicros) {
    auto sender = std::make_shared<MessengerOutboxSender>(*client, *clock, timeoutMicros);
    // sendMessage works through the sender's own fields, so the callable shares ownership of the
    // sender to keep it alive for as long as a copy of the callable exists.
    auto work = [sender, message, media](AbortSignal) {
        return sender->sendMessage(message.localId, message.conversationId, media, message.bodyText.value_or(QString()));
    };
    co_return co_await withTimeout<MessengerOutboxSendResult>(*clock, timeoutMicros, work,
                                                              QStringLiteral("meta-messenger-send"));
}

// Converts the result or the exception of a Messenger send into an outcome, so the wrapper sees a
// normal return even when the provider refused. The local id is set first and stays in place for
// both failure branches.
Task<SendOutcome> messengerOutcome(supabase::SupabaseClient *client, Clock *clock, OutboxMessage message,
                                   QList<Json> media, qint64 timeoutMicros) {
    SendOutcome outcome;
    outcome.messageId = message.localId;
    try {
        const MessengerOutboxSendResult result = co_await messengerBounded(client, clock, message, media, timeoutMicros);
        outcome.messageId = result.messageId.value_or(message.localId);
        outcome.externalMessageId = result.externalMessageId;
        // Pending means a unit was accepted before the server finished storing it, so the outcome
        // must not yet claim plain acceptance.
        outcome.providerState = result.pending ? OutboxProviderState::synchronizing : OutboxProviderState::accepted;
    } catch (const MessengerOutboxSendException &error) {
        outcome.providerCode = safeProviderRejectionCode(error.code);
        // These codes count as a refusal even when the exception is not marked definitive. The
        // comparison uses the code as safeProviderRejectionCode returned it: FORBIDDEN with
        // definitive false gives rejected, while a code outside the list gives uncertain.
        static const QStringList final{QStringLiteral("MESSENGER_WINDOW_EXPIRED"), QStringLiteral("UNAUTHORIZED"),
                                       QStringLiteral("FORBIDDEN"), QStringLiteral("CONVERSATION_AND_TEXT_REQUIRED")};
        outcome.providerState = error.definitive || final.contains(*outcome.providerCode) ? OutboxProviderState::rejected
                                                                                          : OutboxProviderState::uncertain;
    } catch (...) {
        outcome.providerState = OutboxProviderState::uncertain; // the time-out too: it may have left
    }
    co_return outcome;
}

} // namespace

// In a map, a key whose value yields empty text is passed over and the next key is tried. For a
// visitor, {"id": null, "message_id": "m1"} gives "m1".
std::optional<QString> NativeOutboxSender::messageIdOfAnswer(json::View answer, bool visitor) {
    if (answer.isString()) return nativeSendTextOf(answer);
    if (!answer.isObject()) return std::nullopt;
    // Named arrays: the lists of a conditional expression die before the loop reads them.
    static constexpr std::array<const char *, 2> visitorKeys{"id", "message_id"};
    static constexpr std::array<const char *, 2> memberKeys{"message_id", "id"};
    for (const char *key : visitor ? visitorKeys : memberKeys) {
        const json::View found = answer[key];
        if (!found.exists()) continue;
        const QString text = nativeSendTextOf(found);
        if (!text.isEmpty()) return text;
    }
    return std::nullopt;
}

// Awaits one RPC, chosen by the sender context. A failed call leaves by its exception, so a
// returned outcome means that the RPC answered.
Task<SendOutcome> NativeOutboxSender::send(OutboxMessage message, QList<Json> media, QString type,
                                           qint64 timeoutMicros) {
    const qint64 order = message.enqueueOrder;
    const QString queuedAt = queuedAtText(message.createdAtMs);
    const bool visitor = message.senderContext == QLatin1String("visitor");
    supabase::RpcOptions options;
    options.timeoutMicros = timeoutMicros;
    SendOutcome outcome;
    // Can be set up front because an exception skips co_return, and the caller then never sees
    // this value.
    outcome.providerState = OutboxProviderState::accepted;
    if (visitor) {
        // Both visitor checks come before the RPC, so a message lacking either value fails with
        // nothing sent.
        if (!message.visitorSessionToken || message.visitorSessionToken->isEmpty())
            throw std::runtime_error("Session visiteur manquante pour l'envoi.");
        if (!message.ownerMemberId || message.ownerMemberId->isEmpty())
            throw std::runtime_error("ownerMemberId manquant pour l'envoi visiteur.");
        options.schema = QStringLiteral("webvisitor");
        const Json params = visitorSendParams(message, type, media, order, queuedAt);
        const supabase::Answer answer = co_await _client->rpcAnswer(QStringLiteral("rpc_chat_send_message_v2"), params, options);
        // For a visitor an id is read from a map alone; an answer of another shape falls back to
        // the local id.
        outcome.messageId = answer.value.isObject() ? messageIdOfAnswer(answer.value, true).value_or(message.localId)
                                                    : message.localId;
        // Must follow the reading of the answer, since it needs the id the server chose. Its texts
        // are passed by value because this coroutine can return while that call is still running.
        applyClientOrderMetadata(_client, outcome.messageId, order, queuedAt); // not awaited
        co_return outcome;
    }
    options.schema = QStringLiteral("chat");
    const Json params = memberSendParams(message, type, media, order, queuedAt);
    const supabase::Answer answer = co_await _client->rpcAnswer(QStringLiteral("send_message_v1"), params, options);
    outcome.messageId = messageIdOfAnswer(answer.value, false).value_or(message.localId);
    co_return outcome;
}

// The visitor test takes precedence over the channel: a visitor's message whose chat context is
// "whatsapp" still takes the visitor RPC, time-out and schema. The time-out is awaited before the
// wrapper starts, so a failure to read it leaves this coroutine as an exception and not as a
// failed Result.
Task<services::Result<SendOutcome>> sendOutboxRemote(supabase::SupabaseClient &client, Clock &clock,
                                                     OutboxSendTimeouts timeouts, OutboxMessage message,
                                                     QList<Json> media, QString type) {
    type = type.toLower();
    const bool visitor = message.senderContext == QLatin1String("visitor");
    const bool provider = !visitor && isOutboxProviderChannel(message.chatContext);
    const bool whatsapp = message.chatContext.toLower() == QLatin1String("whatsapp");
    const qint64 timeout = visitor    ? co_await timeouts.visitor()
                           : whatsapp ? co_await timeouts.whatsapp()
                                      : co_await timeouts.member();
    const QString op = visitor    ? QStringLiteral("rpc_chat_send_message_v2")
                       : provider ? (whatsapp ? QStringLiteral("wa-send") : QStringLiteral("meta-messenger-send"))
                                  : QStringLiteral("send_message_v1");
    services::SafeSupabaseOptions<SendOutcome> options;
    options.schema = visitor ? QStringLiteral("webvisitor") : provider ? QStringLiteral("edge") : QStringLiteral("chat");
    // One call sends one message, so the count is fixed at 1.
    options.countExtractor = [](const SendOutcome &) { return std::optional<qint64>(1); };
    options.clock = &clock;
    supabase::SupabaseClient *c = &client;
    Clock *k = &clock;
    // A coroutine lambda reads its captures from the closure object, not from its own frame, so
    // the closure has to outlive the running task; it is moved into the wrapper for that. The
    // values are copied and the client and clock are held by pointer, so those two must outlast
    // the send.
    auto action = [c, k, message, media, type, provider, whatsapp, timeout]() -> Task<SendOutcome> {
        // Thrown inside the action so that it comes back as the wrapper's failure. It applies to
        // visitors too, although their RPC does not carry the conversation id.
        if (message.conversationId.isEmpty()) throw std::runtime_error("CONVERSATION_REQUIRED");
        // The temporary sender lives until the end of the full expression, and so through the
        // whole co_await.
        if (!provider) co_return co_await NativeOutboxSender(*c).send(message, media, type, timeout);
        // Runs before the provider is called, so this failure is certain to have sent nothing. One
        // "data:" or "blob:" path stops the whole message; member and visitor sends are not
        // checked this way.
        for (const Json &item : media)
            if (isDataOrBlob(item)) throw std::runtime_error("MEDIA_NOT_UPLOADED");
        if (whatsapp) co_return co_await WhatsappOutboxSender(*c, *k).send(message, media, type, timeout);
        co_return co_await messengerOutcome(c, k, message, media, timeout);
    };
    co_return co_await services::SafeSupabase::run<SendOutcome>(op, std::move(action), message.chatContext, options);
}

} // namespace kavelin::message
