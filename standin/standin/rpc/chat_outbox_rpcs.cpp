#include "standin/rpc/chat_outbox_rpcs.h"

#include "standin/memory_tables.h"
#include "standin/standin_server.h"
#include "standin/storage_service.h"

#include "runtime/ids/uuid.h"

#include <QStringList>
#include <memory>

namespace standin {

// Named, not anonymous: the stand-in builds its files together.
namespace chatoutboxrpcs {

// The messages table lives in this schema even for the functions registered under "webvisitor";
// only the schema they are called through differs.
const QString kOutboxChatSchema = QStringLiteral("chat");
const QString kOutboxMessagesTable = QStringLiteral("messages");

// Reads leniently: a missing key, a value that is no string, or a body that is no object gives an
// empty string, so a number sent as an id looks the same to callers as an absent one.
QString outboxTextOf(const Json &object, const char *key) {
    if (!object.is_object()) return {};
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return {};
    return QString::fromStdString(found->get<std::string>());
}

// PostgREST picks a function by its parameter names, so one unexpected name means no such
// function: 404 with PGRST202. A body that did not parse arrives as null and is refused with 400.
// Parameters left out are not reported here; each handler deals with those. Empty means the call
// may go on.
std::optional<Response> outboxRefuseUnknownParams(const Json &params, const QStringList &allowed) {
    if (!params.is_object())
        return Response::postgrestError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
    for (auto entry = params.begin(); entry != params.end(); ++entry)
        if (!allowed.contains(QString::fromStdString(entry.key())))
            return Response::postgrestError(404, QStringLiteral("PGRST202"),
                                            QStringLiteral("Could not find the function with parameter %1")
                                                .arg(QString::fromStdString(entry.key())));
    return std::nullopt;
}

// One instance is shared by the handlers through a shared_ptr, so the options outlive the install
// call. The server is not owned and must outlive its handlers.
struct OutboxRpcState {
    StandinServer *server = nullptr;
    ChatOutboxRpcsOptions options;
};

// The row a client message id already wrote, if any.
std::optional<Json> outboxRowOf(StandinServer &server, const QString &clientMessageId) {
    // The scan covers the whole table without regard to conversation or sender, so a client
    // message id is shared between the member and visitor send functions.
    for (const Json &row : server.tables().view(kOutboxChatSchema, kOutboxMessagesTable))
        if (outboxTextOf(row, "client_message_id") == clientMessageId) return row;
    return std::nullopt;
}

// Runs store at most once. The lookup comes before the script, so a resend of a stored message
// gets the first row's id and does not consult the script: after commitLoseAnswer, the second
// attempt with the same client id finds the row and is answered normally, with no duplicate.
Response outboxScripted(OutboxRpcState &state, const QString &rpc, const Json &params, const QString &clientMessageId,
                  const std::function<Json()> &store, const std::function<Response(const Json &row)> &answer) {
    if (auto existing = outboxRowOf(*state.server, clientMessageId)) return answer(*existing);
    const OutboxSendScript script = state.options.script ? state.options.script(rpc, params) : OutboxSendScript{};
    switch (script.kind) {
    // Nothing is stored, so a resend with the same client id is treated as new and asks the script
    // again.
    case OutboxSendScript::Kind::dropRequest:
        return Response::dropped();
    case OutboxSendScript::Kind::chosen:
        return script.response;
    // The row is written but its id is never sent, which leaves the client unable to tell whether
    // the send succeeded.
    case OutboxSendScript::Kind::commitLoseAnswer:
        store();
        return Response::held();
    // The row is stored at once and only the response is delayed, so a resend during the wait
    // already finds it.
    case OutboxSendScript::Kind::delay: {
        Response response = answer(store());
        return response.withDelay(script.delayMicros);
    }
    case OutboxSendScript::Kind::answer:
        break;
    }
    return answer(store());
}

// The parts of a multipart/form-data body: field name → its bytes, and the file's name and type.
struct OutboxFormPart {
    QByteArray bytes;
    QString fileName;
    QByteArray contentType;
};

// Walks from delimiter to delimiter and keeps the parts that have a name; a repeated name keeps
// the last part. No boundary in the content type gives an empty hash, and a part without a header
// end or a following delimiter ends the walk with what was gathered so far.
QHash<QString, OutboxFormPart> outboxParseForm(const Request &request) {
    QHash<QString, OutboxFormPart> parts;
    const QByteArray type = request.header("content-type");
    const qsizetype at = type.indexOf("boundary=");
    if (at < 0) return parts;
    // In the body, each delimiter is the header's boundary value with two more hyphens in front.
    const QByteArray boundary = "--" + type.mid(at + 9).trimmed();
    const QByteArray &body = request.body;
    qsizetype from = body.indexOf(boundary);
    while (from >= 0) {
        from += boundary.size();
        // Two hyphens right after a delimiter mark the closing one.
        if (body.mid(from, 2) == "--") break;
        from += 2; // CRLF
        const qsizetype headersEnd = body.indexOf("\r\n\r\n", from);
        const qsizetype next = body.indexOf(boundary, from);
        if (headersEnd < 0 || next < 0) break;
        const QByteArray headers = body.mid(from, headersEnd - from);
        OutboxFormPart part;
        // The content starts after the four bytes of the blank line and stops before the CRLF that
        // belongs to the next delimiter. With headersEnd at 100 and next at 112, it starts at 104
        // and is 112 - 104 - 2 = 6 bytes long.
        part.bytes = body.mid(headersEnd + 4, next - (headersEnd + 4) - 2);
        QString name;
        for (const QByteArray &line : headers.split('\n')) {
            const QByteArray l = line.trimmed();
            if (l.toLower().startsWith("content-type:")) part.contentType = l.mid(13).trimmed();
            // The text filename=" also contains name=", so the first match is the field's name
            // only when name is written before filename.
            const qsizetype n = l.indexOf("name=\"");
            if (l.toLower().startsWith("content-disposition:") && n >= 0) {
                const qsizetype end = l.indexOf('"', n + 6);
                name = QString::fromUtf8(l.mid(n + 6, end - (n + 6)));
                const qsizetype f = l.indexOf("filename=\"");
                if (f >= 0) part.fileName = QString::fromUtf8(l.mid(f + 10, l.indexOf('"', f + 10) - (f + 10)));
            }
        }
        if (!name.isEmpty()) parts.insert(name, part);
        from = next;
    }
    return parts;
}

// Multipart requests are uploads; anything else must be JSON with the action "sign". In both, the
// media script runs before the session check, so a chosen response also replaces what would have
// been a refusal, and an empty result lets the normal path go on.
Response outboxMediaGateway(OutboxRpcState &state, const Request &request) {
    StandinServer &server = *state.server;
    const auto refuse = [](int status, const char *error) {
        return Response::json(Json{{"ok", false}, {"error", error}}, status);
    };
    if (request.header("content-type").startsWith("multipart/form-data")) {
        const QHash<QString, OutboxFormPart> form = outboxParseForm(request);
        Json fields = Json::object();
        // The script sees the text fields only; the file's bytes stay in the form.
        for (auto part = form.constBegin(); part != form.constEnd(); ++part)
            if (part.key() != QLatin1String("file")) fields[part.key().toStdString()] = QString::fromUtf8(part->bytes);
        if (state.options.mediaScript)
            if (auto chosen = state.options.mediaScript(QStringLiteral("upload"), fields)) return *chosen;
        const QString token = outboxTextOf(fields, "session_token");
        if (token.isEmpty() || !state.options.visitorSessions.contains(token)) return refuse(401, "INVALID_SESSION");
        const QString conversation = outboxTextOf(fields, "conversation_id");
        const QString bucket = outboxTextOf(fields, "bucket");
        const QString path = outboxTextOf(fields, "path");
        // Uploads must lie under their conversation: for conversation C the path has to begin with
        // "C/".
        if (!uuid::isUuid(conversation) || !path.startsWith(conversation + QLatin1Char('/')) || bucket.isEmpty() ||
            !form.contains(QStringLiteral("file")))
            return refuse(400, "INVALID_REQUEST");
        const OutboxFormPart &file = form.value(QStringLiteral("file"));
        const QByteArray mime = file.contentType.isEmpty() ? QByteArray("application/octet-stream") : file.contentType;
        server.storage().putObject(bucket, path, file.bytes, mime);
        const QString url = server.url() + QStringLiteral("/storage/v1/object/sign/") + bucket + QLatin1Char('/') + path +
                            QStringLiteral("?token=visitor-") + uuid::v4();
        return Response::json(Json{{"ok", true}, {"path", path}, {"signed_url", url}, {"mime", QString::fromUtf8(mime)},
                                   {"size", qint64(file.bytes.size())}});
    }
    const Json body = request.json().value_or(Json());
    if (outboxTextOf(body, "action") != QLatin1String("sign")) return refuse(400, "UNKNOWN_ACTION");
    if (state.options.mediaScript)
        if (auto chosen = state.options.mediaScript(QStringLiteral("sign"), body)) return *chosen;
    const QString token = outboxTextOf(body, "session_token");
    if (token.isEmpty() || !state.options.visitorSessions.contains(token)) return refuse(401, "INVALID_SESSION");
    const QString path = outboxTextOf(body, "path");
    // Signing checks the path prefix but does not look the object up, so a URL is returned even
    // for a path never uploaded. The bucket is fixed here, whereas an upload names its own.
    if (!path.startsWith(outboxTextOf(body, "conversation_id") + QLatin1Char('/'))) return refuse(400, "INVALID_REQUEST");
    return Response::json(Json{{"signed_url", server.url() + QStringLiteral("/storage/v1/object/sign/chat_media/") + path +
                                                  QStringLiteral("?token=visitor-") + uuid::v4()}});
}

} // namespace chatoutboxrpcs

void installChatOutboxRpcs(StandinServer &server, ChatOutboxRpcsOptions options) {
    using namespace chatoutboxrpcs;
    auto state = std::make_shared<OutboxRpcState>();
    state->server = &server;
    state->options = std::move(options);
    // An existing table is left alone, so rows seeded before the install survive.
    if (!server.tables().has(kOutboxChatSchema, kOutboxMessagesTable)) server.setTable(kOutboxMessagesTable, Json::array(), kOutboxChatSchema);

    server.onRpc(
        QStringLiteral("send_message_v1"),
        [state](const Request &request) {
            const Json params = request.json().value_or(Json());
            if (auto refused = outboxRefuseUnknownParams(
                    params, {QStringLiteral("p_conversation_id"), QStringLiteral("p_body"), QStringLiteral("p_media"),
                             QStringLiteral("p_type"), QStringLiteral("p_message_id"),
                             QStringLiteral("p_client_enqueue_order"), QStringLiteral("p_client_queued_at")}))
                return *refused;
            Json claims;
            if (!state->server->verifyAccessToken(request.bearerToken(), &claims))
                return Response::postgrestError(401, QStringLiteral("42501"), QStringLiteral("permission denied"));
            const QString clientId = outboxTextOf(params, "p_message_id");
            // Besides the format, this proves that p_conversation_id is present, which the const
            // operator[] in store relies on.
            if (!uuid::isUuid(clientId) || !uuid::isUuid(outboxTextOf(params, "p_conversation_id")))
                return Response::postgrestError(400, QStringLiteral("22P02"), QStringLiteral("invalid input syntax for type uuid"));
            // The row gets a fresh id, separate from the client's, and that id is what the answer
            // returns. Defaults fill absent keys only: without p_type the type is "text", but an
            // explicit null is stored as null. If insertRow gives no row back, the one built here
            // is answered.
            const auto store = [state, params, clientId, claims] {
                Json row{{"id", uuid::v4()},
                         {"conversation_id", params["p_conversation_id"]},
                         {"body", params.value("p_body", Json(""))},
                         {"type", params.value("p_type", Json("text"))},
                         {"media", params.value("p_media", Json::array())},
                         {"client_message_id", clientId},
                         {"client_enqueue_order", params.value("p_client_enqueue_order", Json())},
                         {"client_queued_at", params.value("p_client_queued_at", Json())},
                         {"sender_user_id", claims.value("sub", Json())},
                         {"sender_context", "member"},
                         {"status", "sent"}};
                return state->server->insertRow(kOutboxMessagesTable, row, kOutboxChatSchema).value_or(row);
            };
            return outboxScripted(*state, QStringLiteral("send_message_v1"), params, clientId, store,
                            [](const Json &row) { return Response::json(Json{{"message_id", row["id"]}}); });
        },
        kOutboxChatSchema);

    server.onRpc(
        QStringLiteral("rpc_chat_send_message_v2"),
        [state](const Request &request) {
            const Json params = request.json().value_or(Json());
            if (auto refused = outboxRefuseUnknownParams(
                    params, {QStringLiteral("p_session_token"), QStringLiteral("p_body"), QStringLiteral("p_type"),
                             QStringLiteral("p_media"), QStringLiteral("p_owner_member_id"),
                             QStringLiteral("p_client_message_id"), QStringLiteral("p_client_enqueue_order"),
                             QStringLiteral("p_client_queued_at")}))
                return *refused;
            const QString token = outboxTextOf(params, "p_session_token");
            const auto owner = state->options.visitorSessions.constFind(token);
            // The end check must stay ahead of the dereference. The token alone is not enough: the
            // owner member sent has to be the one the options map it to.
            if (token.isEmpty() || owner == state->options.visitorSessions.constEnd() ||
                *owner != outboxTextOf(params, "p_owner_member_id"))
                return Response::postgrestError(400, QStringLiteral("P0001"), QStringLiteral("INVALID_SESSION"));
            const QString clientId = outboxTextOf(params, "p_client_message_id");
            // Unlike a member's row, this one carries owner_member_id and no conversation_id or
            // sender_user_id.
            const auto store = [state, params, clientId] {
                Json row{{"id", uuid::v4()},
                         {"body", params.value("p_body", Json(""))},
                         {"type", params.value("p_type", Json("text"))},
                         {"media", params.value("p_media", Json::array())},
                         {"client_message_id", clientId},
                         {"owner_member_id", params["p_owner_member_id"]},
                         {"client_enqueue_order", params.value("p_client_enqueue_order", Json())},
                         {"client_queued_at", params.value("p_client_queued_at", Json())},
                         {"sender_context", "visitor"},
                         {"status", "sent"}};
                return state->server->insertRow(kOutboxMessagesTable, row, kOutboxChatSchema).value_or(row);
            };
            return outboxScripted(*state, QStringLiteral("rpc_chat_send_message_v2"), params, clientId, store,
                            [](const Json &row) { return Response::json(Json{{"id", row["id"]}, {"message_id", row["id"]}}); });
        },
        QStringLiteral("webvisitor"));

    server.onRpc(
        QStringLiteral("apply_client_enqueue_meta_v1"),
        [state](const Request &request) {
            const Json params = request.json().value_or(Json());
            if (auto refused = outboxRefuseUnknownParams(params, {QStringLiteral("p_message_id"),
                                                            QStringLiteral("p_client_enqueue_order"),
                                                            QStringLiteral("p_client_queued_at")}))
                return *refused;
            const QString id = outboxTextOf(params, "p_message_id");
            // Here p_message_id is matched against the row's own id, the one the send functions
            // return, whereas send_message_v1 uses the same parameter name for the client's id.
            // Both fields are overwritten together, and a parameter left out writes null over the
            // stored value.
            const Json changed = state->server->updateRows(
                kOutboxMessagesTable, [id](const Json &row) { return outboxTextOf(row, "id") == id; },
                Json{{"client_enqueue_order", params.value("p_client_enqueue_order", Json())},
                     {"client_queued_at", params.value("p_client_queued_at", Json())}},
                kOutboxChatSchema);
            // The answer is a bare JSON boolean: true when a row was changed, false when the id
            // matched none.
            return Response::json(Json(changed.is_array() && !changed.empty()));
        },
        QStringLiteral("webvisitor"));

    server.onFunction(QStringLiteral("webvisitor-media"),
                      [state](const Request &request) { return outboxMediaGateway(*state, request); });
}

} // namespace standin
