/*
 * Checks a composed message, picks one of three backend roads by its channel, and reports the
 * result as an outcome or an exception that says whether the message may have left.
 * sendWithOutcome settles what it can locally, then runs the road through
 * invokeKavelinWorkspaceUncertain, which treats failures from there on as possibly sent. The roads
 * turn timeouts and most lost connections into one state code and refusals into machine codes,
 * which stay readable in the exception's text. Attachments come first: uploadMedia stores a file
 * and returns the map to put in the request, and cleanupMedia later recognises such maps by their
 * ids and path prefix.
 */
#include "inbox_outbox/kavelin_mature_composer_transport.h"

#include "chat_media/chat_media_upload_file.h"

#include "outbox_records/outbox_state_error.h"
#include "outbox/messenger_outbox_sender.h"
#include "outbox/whatsapp_outbox_sender.h"
#include "chat_values/json_values.h"
#include "runtime/async/timeout.h"
#include "runtime/ids/uuid.h"
#include "app_services/supabase_ready.h"
#include "supabase/errors.h"
#include "supabase/function_under_signal.h"
#include "supabase/supabase_client.h"

#include <QBuffer>
#include <array>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QRegularExpression>
#include <QStringList>

namespace kavelin::mature_workspace {

using namespace kavelin::message;
using namespace kavelin::services;

namespace {

// Shared by the cut-off calls and by WhatsApp's own uncertain state, so a send of unknown fate
// carries the same code whichever way it was found out.
const QString kReconciliationRequired = QStringLiteral("KAVELIN_PROVIDER_RECONCILIATION_REQUIRED");
const QString kMediaBucket = QStringLiteral("chat_media");

// The pattern is anchored and does not trim, so callers pass a trimmed value. The version digit
// must be 1 to 5, which means a version-7 id is refused.
bool kwtIsUuid(const QString &value) {
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(value).hasMatch();
}

// Use the returned value, not the argument: the lower-case form is what object paths are built
// from and compared with. The error quotes the value as it was given.
QString kwtRequiredUuid(const QString &value, const char *label) {
    const QString normalized = value.trimmed().toLower();
    if (!kwtIsUuid(normalized))
        throw std::invalid_argument(QStringLiteral("A UUID is required. %1: %2").arg(QLatin1String(label), value).toStdString());
    return normalized;
}

// An exact comparison, which relies on sendWithOutcome having trimmed and lower-cased the channel.
// A name missing from this list ends on the RPC road.
bool kwtIsMessengerChannel(const QString &channel) {
    return QStringList{QStringLiteral("messenger"), QStringLiteral("facebook_messenger"), QStringLiteral("fb_messenger"),
                       QStringLiteral("page_messenger")}
        .contains(channel);
}

// The values of "code", "error_code", "error" and "message", then those of a nested "details"
// map, joined, trimmed and upper-cased.
QString kwtEdgeDiagnostic(json::View map, int depth = 0) {
    // For example, an "error" of "send failed" with a "code" of "131053" inside "details" gives
    // "SEND FAILED 131053". The upper case matters because kavelinWorkspaceWhatsappEdgeSucceeded
    // searches this text for upper-case codes.
    QStringList parts;
    for (const char *key : {"code", "error_code", "error", "message"}) {
        const json::View value = map[key];
        if (!value.isNull()) parts.append(json_values::text(value));
    }
    const json::View details = map["details"];
    // The depth limit bounds the recursion on an answer that comes from the network: the outer map
    // and at most eight nested ones are read.
    if (details.isObject() && depth < 8) parts.append(kwtEdgeDiagnostic(details, depth + 1));
    return parts.join(QLatin1Char(' ')).trimmed().toUpper();
}

// A failure of a bounded call on a send road: the limit or a lost connection proves nothing
// about the provider, so it reads as an unsettled send.
std::exception_ptr kwtUnsettledWhenUnknown(std::exception_ptr error) {
    // An exception_ptr can only be examined by rethrowing it. The result is returned, not thrown,
    // so the caller has to rethrow it; errors of other types come back unchanged and keep their
    // own text.
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutError &) {
        return std::make_exception_ptr(OutboxStateError(kReconciliationRequired));
    } catch (const supabase::TransportException &) {
        return std::make_exception_ptr(OutboxStateError(kReconciliationRequired));
    } catch (...) {
        return error;
    }
}

// The limit is given both to the function call and to the timeout around it, and the timeout's
// signal is passed down to the call. `call` is a callable, not a started task, so
// invokeWhatsappEdgeResponse decides when the request begins.
Task<WhatsappEdgeReply> kwtBoundedWaSend(supabase::SupabaseClient *client, Clock *clock, Json body, qint64 timeoutMicros) {
    auto work = [client, body, timeoutMicros](AbortSignal signal) {
        return supabase::invokeUnderSignal(client, QStringLiteral("wa-send"), body, timeoutMicros, signal);
    };
    WhatsappEdgeCall call = [clock, timeoutMicros, work]() {
        return withTimeout<supabase::FunctionResponse>(*clock, timeoutMicros, work, QStringLiteral("wa-send"));
    };
    co_return co_await invokeWhatsappEdgeResponse(call);
}

Task<bool> kwtWhatsappRoad(supabase::SupabaseClient *client, Clock *clock, Json body, qint64 timeoutMicros) {
    WhatsappInvoke invoke = [client, clock, body, timeoutMicros](bool recoveryOnly) {
        // Each attempt starts from a fresh copy, so the recovery flag of one never shows up in
        // another, while the message id and queue time stay the same in all of them.
        Json request = body;
        if (recoveryOnly) request["recovery_only"] = true;
        return kwtBoundedWaSend(client, clock, std::move(request), timeoutMicros);
    };
    // Only the reply that the recovery settles on is judged. The judgement may itself throw, for a
    // partial, pending or uncertain delivery or for a known refusal code.
    const WhatsappEdgeReply reply = co_await invokeWhatsappWithReceiptRecovery(invoke, *clock);
    co_return kavelinWorkspaceWhatsappEdgeSucceeded(reply.status, reply.data());
}

Task<bool> kwtMessengerRoad(supabase::SupabaseClient *client, Clock *clock, qint64 timeoutMicros,
                            KavelinWorkspaceSendRequest request, QString clientMessageId) {
    // The sender is a local of this coroutine, so it stays alive across the await below.
    MessengerOutboxSender sender(*client, *clock, timeoutMicros);
    MessengerOutboxSendResult result;
    try {
        result = co_await sender.sendMessage(clientMessageId, request.conversationId, request.media, request.text,
                                             request.workspaceId);
    } catch (...) {
        std::rethrow_exception(kwtUnsettledWhenUnknown(std::current_exception()));
    }
    // Thrown and not returned as false, because a plain "no" would lose the fact that the provider
    // already has the message.
    if (result.pending) throw OutboxStateError(QStringLiteral("KAVELIN_PROVIDER_ACCEPTED_PENDING"));
    co_return true;
}

Task<bool> kwtRpcRoad(supabase::SupabaseClient *client, qint64 timeoutMicros, Json params) {
    supabase::Answer reply;
    try {
        supabase::RpcOptions options;
        options.timeoutMicros = timeoutMicros;
        reply = co_await client->rpcAnswer(QStringLiteral("kavelin_workspace_message_send_v1"), params, options);
    } catch (const supabase::TransportException &transport) {
        // No answer at all (nothing listening, the connection refused or dropped before the
        // status line): the error goes on as it is, so the outbox retries the send. The backend
        // keys the send on its message id, so a send that did arrive is not stored twice.
        if (transport.kind == supabase::TransportException::Kind::noAnswer) throw;
        // Any other transport failure may have followed a stored message, so it is reported as
        // unsettled.
        std::rethrow_exception(kwtUnsettledWhenUnknown(std::current_exception()));
    } catch (...) {
        // A timeout becomes the unsettled code here, while a refusal raised by the backend passes
        // through with its own code and message.
        std::rethrow_exception(kwtUnsettledWhenUnknown(std::current_exception()));
    }
    // Accepted only on `ok` true with the stored message's id; `{ok:false}` is a refusal.
    const json::View answer = reply.value;
    if (!answer.isObject() || !json_values::isTrueFlag(answer["ok"])) {
        const json::View code = answer.contains("error_code") ? answer["error_code"] : answer["error"];
        const QString text = code.isNull() ? QString() : json_values::text(code).trimmed().toUpper();
        // Only text shaped like a code, 2 to 80 characters long, is passed on.
        // "conversation_closed" is thrown as "CONVERSATION_CLOSED", but "not allowed" contains a
        // space and becomes the general refusal code, so prose never reaches the notices as a
        // code.
        static const QRegularExpression machine(QStringLiteral("^[A-Z][A-Z0-9_]{1,79}$"));
        throw OutboxStateError(machine.match(text).hasMatch() ? text : QStringLiteral("KAVELIN_WORKSPACE_SEND_REFUSED"));
    }
    const QString id = json_values::text(answer.contains("message_id") ? answer["message_id"] : answer["id"]);
    // An `ok` without any id is not an acceptance, yet it does not throw either: the caller gets
    // an outcome with both accepted and definitelyNotSent false.
    if (answer["message_id"].isNull() && answer["id"].isNull()) co_return false;
    co_return !id.trimmed().isEmpty();
}

// The uploader's map, before the signed URL and the ids are added.
Json kwtUploadedMediaMap(const QString &path, const QString &name, const QString &mimeType, const QByteArray &bytes,
                         std::optional<qint64> durationMs) {
    Json media{{"bucket", kMediaBucket}, {"path", path}, {"name", name}, {"mime", mimeType}, {"size", qint64(bytes.size())}};
    // The duration is written under two spellings with the same number; keep them in step.
    if (durationMs) {
        media["durationMs"] = *durationMs;
        media["duration_ms"] = *durationMs;
    }
    // The reader opens the buffer itself and asks for the image's size without decoding the
    // pixels. When it cannot tell the size, width and height are left out instead of being sent as
    // zero or negative values.
    if (mimeType.toLower().startsWith(QLatin1String("image/"))) {
        QBuffer buffer;
        buffer.setData(bytes);
        QImageReader reader(&buffer);
        const QSize size = reader.size();
        if (size.isValid()) {
            media["width"] = size.width();
            media["height"] = size.height();
        }
    }
    return media;
}

// The pre-flight asks about the conversation alone, so its answer cannot depend on the text or the
// media.
Json kwtPreflightParams(const KavelinWorkspaceSendRequest &request) {
    return Json{{"p_workspace_id", request.workspaceId}, {"p_conversation_id", request.conversationId}};
}

Json kwtWaSendBody(const KavelinWorkspaceSendRequest &request, const QString &clientMessageId, const Json &media,
                   const std::optional<QString> &quoted, Instant now) {
    Json body{{"workspace_id", request.workspaceId}, {"conversation_id", request.conversationId},
              {"client_message_id", clientMessageId}, {"type", request.type},
              {"body", request.text},                {"media", media}};
    // Without a quote the key is absent, not null.
    if (quoted) body["quoted_message_id"] = *quoted;
    // Both fields come from one instant, so they cannot disagree. The body is built once per send,
    // before any attempt, and a recovery attempt therefore keeps the original place in the queue.
    body["client_enqueue_order"] = now.micros();
    body["client_queued_at"] = now.toIsoUtc();
    return body;
}

// No quoted message appears here because sendWithOutcome refuses a quote on any channel but
// WhatsApp. `p_message_id` carries the client's id, the key that keeps a repeated send from being
// stored twice.
Json kwtSendParams(const KavelinWorkspaceSendRequest &request, const QString &clientMessageId, const Json &media) {
    return Json{{"p_workspace_id", request.workspaceId}, {"p_conversation_id", request.conversationId},
                {"p_body", request.text},               {"p_media", media},
                {"p_type", request.type},               {"p_message_id", clientMessageId}};
}

// Arguments are taken by value since the coroutine outlives the caller's expression. Swallowing
// errors at this level lets cleanupMedia go through its buckets without a try of its own.
Task<void> kwtRemoveBucket(supabase::SupabaseClient *client, QString bucket, QStringList paths, qint64 timeoutMicros) {
    try {
        co_await client->storage().from(bucket).remove(paths, timeoutMicros);
    } catch (...) {
        // One bucket's failure does not keep the others.
    }
}

} // namespace

// `cause` is copied, not moved, because textOf reads it again for `_text` after `_cause` has been
// set. The text is kept twice: as UTF-8 for what() and as a QString for text().
KavelinWorkspaceSendException::KavelinWorkspaceSendException(std::exception_ptr cause, bool definitelyNotSent)
    : std::runtime_error(textOf(cause).toStdString()), _cause(cause), _definitelyNotSent(definitelyNotSent),
      _text(textOf(cause)) {}

QString KavelinWorkspaceSendException::textOf(std::exception_ptr error) {
    if (!error) return {};
    try {
        // The handlers run from particular to general. KavelinWorkspaceSendException is itself a
        // std::runtime_error, so the std::exception handler has to come after it. A send exception
        // wrapped in another yields the text of the innermost cause.
        std::rethrow_exception(error);
    } catch (const KavelinWorkspaceSendException &send) {
        return send.text();
    } catch (const OutboxStateError &state) {
        return state.message();
    } catch (const MessengerOutboxSendException &messenger) {
        return messenger.textForm();
    } catch (const supabase::PostgrestException &rest) {
        // Code "P0001" with message "RECIPIENT_BLOCKED" reads "P0001: RECIPIENT_BLOCKED", so a
        // machine code has to be searched for within the text, not compared with the whole of it.
        return rest.code.isEmpty() ? rest.message : rest.code + QStringLiteral(": ") + rest.message;
    } catch (const std::exception &other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

// Looked up anew on each call, so a transport built before the backend was ready finds the client
// once it is. The result may be null and callers check it.
supabase::SupabaseClient *KavelinWorkspaceComposerTransport::client() const {
    return _client ? _client : SupabaseReady::clientOrNull();
}

// Any channel with a name qualifies, as all three roads carry the media list.
bool KavelinWorkspaceComposerTransport::supportsMedia(const QString &channel) {
    return !channel.trimmed().isEmpty();
}

Task<KavelinWorkspaceSendOutcome> KavelinWorkspaceComposerTransport::sendWithOutcome(KavelinWorkspaceSendRequest request) const {
    // The guard comes before validation and network, and throws a bare state error instead of a
    // send exception.
    throwWhenKavelinWorkspaceBlocked(request.guardCode);
    request.workspaceId = request.workspaceId.trimmed();
    request.conversationId = request.conversationId.trimmed();
    request.text = request.text.trimmed();
    const QString channel = request.channel.trimmed().toLower();
    std::optional<QString> quoted;
    if (request.quotedMessageId) {
        // A quote that cannot be honoured stops the send instead of being dropped, so a reply
        // never goes out without its context. A quoted id that is present but blank is refused
        // too.
        quoted = kavelinCanonicalMessageId(request.quotedMessageId);
        if (!quoted || channel != QLatin1String("whatsapp")) throw OutboxStateError(QStringLiteral("KAVELIN_REPLY_SOURCE_INVALID"));
    }
    // Text or media is enough, so a picture without a caption passes. The outcome says
    // definitelyNotSent, since no call has been made yet.
    if (request.workspaceId.isEmpty() || request.conversationId.isEmpty() || (request.text.isEmpty() && request.media.isEmpty()))
        co_return KavelinWorkspaceSendOutcome{false, true, KavelinWorkspaceSendPhase::localValidation};
    // Settled once, before a road is chosen, so every attempt inside it uses the same id. A
    // generated id is not returned in the outcome: a caller who may want to send the message again
    // has to supply its own.
    const QString clientMessageId = resolveKavelinWorkspaceClientMessageId(request.clientMessageId);
    supabase::SupabaseClient *backend = client();
    if (!backend)
        throw KavelinWorkspaceSendException(std::make_exception_ptr(OutboxStateError(QStringLiteral("client_unavailable"))), true);
    // Starts as an explicit array, so a message without attachments carries an empty list and not
    // null.
    Json mediaList = Json::array();
    for (const Json &medium : request.media) mediaList.push_back(medium);
    // Local copies let the callables below capture plain values instead of `this`.
    Clock *clock = _clock;
    const Limits limits = _limits;

    if (channel == QLatin1String("whatsapp")) {
        supabase::Answer preflight;
        try {
            supabase::RpcOptions options;
            options.timeoutMicros = limits.rpcMicros;
            const Json preflightParams = kwtPreflightParams(request);
            preflight = co_await backend->rpcAnswer(QStringLiteral("kavelin_workspace_whatsapp_send_preflight_v1"), preflightParams,
                                                    options);
        } catch (...) {
            // Even a timeout counts as not sent here, because the pre-flight carries no message.
            // That is the opposite of the rule once a road has started.
            throw KavelinWorkspaceSendException(std::current_exception(), true);
        }
        // Anything but a true flag is a refusal, returned as an outcome and not thrown.
        if (!json_values::isTrueFlag(preflight.value))
            co_return KavelinWorkspaceSendOutcome{false, true, KavelinWorkspaceSendPhase::whatsappPreflight};
        const Json body = kwtWaSendBody(request, clientMessageId, mediaList, quoted, clock->now());
        KavelinWorkspaceUncertainCall call = [backend, clock, body, limits]() {
            return kwtWhatsappRoad(backend, clock, body, limits.whatsappCallMicros);
        };
        co_return co_await invokeKavelinWorkspaceUncertain(call, KavelinWorkspaceSendPhase::edgeInvocation);
    }
    if (kwtIsMessengerChannel(channel)) {
        KavelinWorkspaceUncertainCall call = [backend, clock, limits, request, clientMessageId]() {
            return kwtMessengerRoad(backend, clock, limits.messengerCallMicros, request, clientMessageId);
        };
        co_return co_await invokeKavelinWorkspaceUncertain(call, KavelinWorkspaceSendPhase::edgeInvocation);
    }
    // Every remaining channel comes here, an empty one included.
    const Json params = kwtSendParams(request, clientMessageId, mediaList);
    KavelinWorkspaceUncertainCall call = [backend, limits, params]() { return kwtRpcRoad(backend, limits.rpcMicros, params); };
    co_return co_await invokeKavelinWorkspaceUncertain(call, KavelinWorkspaceSendPhase::backendInvocation);
}

Task<KavelinWorkspaceSendOutcome> invokeKavelinWorkspaceUncertain(KavelinWorkspaceUncertainCall call,
                                                                  KavelinWorkspaceSendPhase phase) {
    // `call` is held by value in this coroutine, which keeps what it captured alive until the
    // awaited road ends.
    bool accepted = false;
    try {
        accepted = co_await call();
    } catch (...) {
        // Once a road has started, a failure never proves that nothing left.
        throw KavelinWorkspaceSendException(std::current_exception(), false);
    }
    // definitelyNotSent stays false even when the road answered no, so uploaded media are not
    // taken for removable on that answer alone.
    co_return KavelinWorkspaceSendOutcome{accepted, false, phase};
}

Task<Json> KavelinWorkspaceComposerTransport::uploadMedia(QString conversationId, QString filePath,
                                                          std::optional<QString> guardCode, QString mimeType,
                                                          QString workspaceId, std::optional<qint64> durationMs,
                                                          QString fileName) const {
    // The guard, the ids, the session and the file are checked in that order, all before the
    // upload, so a failure up to there leaves nothing in storage.
    throwWhenKavelinWorkspaceBlocked(guardCode);
    if (workspaceId.trimmed().isEmpty() || conversationId.trimmed().isEmpty())
        throw std::invalid_argument(std::string("Workspace and conversation ids are required."));
    // These lower-case forms go into both the object path and the returned map.
    // isKavelinWorkspaceMediaPayload compares the two with case, so using the raw arguments in one
    // of them would make cleanup skip the object.
    const QString workspace = kwtRequiredUuid(workspaceId, "workspaceId");
    const QString conversation = kwtRequiredUuid(conversationId, "conversationId");
    supabase::SupabaseClient *backend = client();
    if (!backend || !backend->auth().currentSession())
        throw OutboxStateError(QStringLiteral("KAVELIN_AUTHENTICATED_MEDIA_SESSION_REQUIRED"));
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) throw OutboxStateError(QStringLiteral("KAVELIN_MEDIA_FILE_UNREADABLE"));
    // The whole file is held in memory; the stored object, its size and its image dimensions all
    // come from these same bytes.
    const QByteArray bytes = file.readAll();
    file.close();
    // Only the last part of the picked name is kept: "photos/cat.png" gives "cat.png". A blank
    // name falls back to the file's own, and then to one made from the current time.
    QString name = QFileInfo(fileName.trimmed()).fileName();
    if (name.trimmed().isEmpty()) name = QFileInfo(filePath).fileName();
    if (name.trimmed().isEmpty()) name = QStringLiteral("file_%1").arg(_clock->now().millis());
    // The object's name follows the chat media rule every upload of the program shares.
    const QString cleaned = message::sanitizeChatMediaFilename(name);
    // The fresh UUID keeps two files of the same name apart: "cat.png" is stored as
    // "<conversation>/<workspace>/<uuid>_cat.png". The map keeps the name as it was before
    // cleaning.
    const QString path = kavelinWorkspaceMediaObjectPrefix(conversation, workspace) + QLatin1Char('/') + uuid::v4() +
                         QLatin1Char('_') + cleaned;
    supabase::UploadOptions options;
    options.contentType = mimeType;
    options.cacheControl = QStringLiteral("86400");
    // An object already at this path makes the upload fail instead of being overwritten.
    options.upsert = false;
    options.timeoutMicros = _limits.uploadMicros;
    co_await backend->storage().from(kMediaBucket).upload(path, bytes, options);

    // Bucket and path only: a signed link would travel to the provider and into the message
    // row, a working bearer link to a private object for its hour. Readers sign on demand.
    Json media = kwtUploadedMediaMap(path, name, mimeType, bytes, durationMs);
    // Without these two ids isKavelinWorkspaceMediaPayload rejects the map, and cleanupMedia would
    // leave the object in place.
    media["workspace_id"] = workspace;
    media["conversation_id"] = conversation;
    co_return media;
}

Task<void> KavelinWorkspaceComposerTransport::cleanupMedia(QList<Json> maps) const {
    supabase::SupabaseClient *backend = client();
    if (!backend) co_return;
    // QHash has no fixed order, so `order` remembers the buckets as first met. Maps in buckets A,
    // B, A lead to two calls: A with two paths, then B with one.
    QHash<QString, QStringList> byBucket;
    QStringList order;
    for (const Json &map : maps) {
        // Media that does not carry the uploader's ids and prefix is passed over, so an attachment
        // taken from elsewhere is not deleted with a failed send.
        if (!isKavelinWorkspaceMediaPayload(map)) continue;
        const QString bucket = json_values::text(json::member(map, "bucket")).trimmed();
        QString path = json_values::text(json::member(map, "path")).trimmed();
        if (path.isEmpty()) path = json_values::text(json::member(map, "object_path")).trimmed();
        if (bucket.isEmpty() || path.isEmpty()) continue;
        if (!byBucket.contains(bucket)) order.append(bucket);
        byBucket[bucket].append(path);
    }
    // Buckets are handled one after another, each with its own time limit, so the total wait grows
    // with their number.
    for (const QString &bucket : order) co_await kwtRemoveBucket(backend, bucket, byBucket.value(bucket), _limits.rpcMicros);
}

void throwWhenKavelinWorkspaceBlocked(const std::optional<QString> &guardCode) {
    // A guard code made only of spaces counts as no guard.
    const QString code = guardCode.value_or(QString()).trimmed();
    if (!code.isEmpty()) throw OutboxStateError(code);
}

// A given id is trimmed but not checked to be a UUID; whatever the caller chose is what the
// backend receives.
QString resolveKavelinWorkspaceClientMessageId(const QString &value) {
    const QString trimmed = value.trimmed();
    return trimmed.isEmpty() ? uuid::v4() : trimmed;
}

bool kavelinWorkspaceWhatsappEdgeSucceeded(int status, json::View body) {
    // The three unsettled states throw before the body is searched, so a refusal code in the same
    // answer cannot hide that the provider may have the message.
    const WhatsappDeliveryState state = whatsappDeliveryState(status, body);
    if (state == WhatsappDeliveryState::partial) throw OutboxStateError(QStringLiteral("KAVELIN_PROVIDER_PARTIALLY_ACCEPTED"));
    if (state == WhatsappDeliveryState::synchronizing) throw OutboxStateError(QStringLiteral("KAVELIN_PROVIDER_ACCEPTED_PENDING"));
    if (state == WhatsappDeliveryState::uncertain) throw OutboxStateError(kReconciliationRequired);
    const bool accepted = state == WhatsappDeliveryState::accepted;
    if (!body.isObject()) return accepted;
    const QString diagnostic = kwtEdgeDiagnostic(body);
    // Each entry pairs the texts to look for with the code to throw, and the first match in list
    // order wins. "WORKSPACE_REPLY_AGENT_NOT_FOUND", for one, is thrown as
    // "WORKSPACE_REPLY_DENIED".
    static const QList<std::pair<QStringList, QString>> codes{
        {{QStringLiteral("WHATSAPP_WINDOW_EXPIRED")}, QStringLiteral("WHATSAPP_WINDOW_EXPIRED")},
        {{QStringLiteral("OUTBOUND_SUPPRESSED_SOFT_STOP")}, QStringLiteral("OUTBOUND_SUPPRESSED_SOFT_STOP")},
        {{QStringLiteral("RECIPIENT_BLOCKED")}, QStringLiteral("RECIPIENT_BLOCKED")},
        {{QStringLiteral("131053")}, QStringLiteral("WHATSAPP_MEDIA_REJECTED")},
        {{QStringLiteral("WA_SEND_PREVIOUS_PROVIDER_FAILURE")}, QStringLiteral("WHATSAPP_MEDIA_REJECTED")},
        {{QStringLiteral("WORKSPACE_REPLY_DENIED"), QStringLiteral("WORKSPACE_CONVERSATION_REPLY_DENIED"),
          QStringLiteral("WORKSPACE_REPLY_AGENT_NOT_FOUND"), QStringLiteral("WORKSPACE_REPLY_AUTO_ASSIGN_FAILED")},
         QStringLiteral("WORKSPACE_REPLY_DENIED")},
    };
    // The search also runs when the state is accepted, so a known refusal code in the body
    // overrides it. An unknown code throws nothing and leaves the state's own yes or no.
    for (const auto &[contained, thrown] : codes)
        for (const QString &text : contained)
            if (diagnostic.contains(text)) throw OutboxStateError(thrown);
    return accepted;
}

bool isKavelinWorkspaceMediaPayload(const Json &map) {
    if (!map.is_object()) return false;
    const QString workspace = json_values::text(json::member(map, "workspace_id")).trimmed();
    const QString conversation = json_values::text(json::member(map, "conversation_id")).trimmed();
    if (!kwtIsUuid(workspace) || !kwtIsUuid(conversation)) return false;
    QString path = json_values::text(json::member(map, "path")).trimmed();
    if (json::member(map, "path").is_null()) path = json_values::text(json::member(map, "object_path")).trimmed();
    // The ids come from the map itself, so this shows that the map agrees with its own path, not
    // that it belongs to a given conversation. The closing slash requires an object name below the
    // workspace folder.
    return path.startsWith(conversation + QLatin1Char('/') + workspace + QLatin1Char('/'));
}

// The conversation comes first, then the workspace; isKavelinWorkspaceMediaPayload spells out the
// same order and has to change together with this.
QString kavelinWorkspaceMediaObjectPrefix(const QString &conversationId, const QString &workspaceId) {
    return conversationId.trimmed().toLower() + QLatin1Char('/') + workspaceId.trimmed().toLower();
}

QString kavelinRuntimeOpaqueToken(const QString &text) {
    quint32 hash = 0x811C9DC5u;
    for (const QChar unit : text) {
        hash ^= unit.unicode();
        // Masking in every round gives the same low 31 bits as masking once at the end, since the
        // higher bit never flows down in a multiplication. "a" hashes to e40c292c, which the mask
        // turns into "640c292c".
        hash = (hash * 16777619u) & 0x7FFFFFFFu;
    }
    return QStringLiteral("%1").arg(hash, 8, 16, QLatin1Char('0'));
}

// An absent id and a malformed one both give nothing; a caller that must tell them apart checks
// its own optional first, as sendWithOutcome does.
std::optional<QString> kavelinCanonicalMessageId(const std::optional<QString> &value) {
    if (!value) return std::nullopt;
    const QString id = value->trimmed().toLower();
    if (!kwtIsUuid(id)) return std::nullopt;
    return id;
}

} // namespace kavelin::mature_workspace
