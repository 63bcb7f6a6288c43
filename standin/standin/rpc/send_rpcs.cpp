/*
 * Answers the calls that send a chat message: two edge-function routes, one RPC and a pre-flight
 * RPC that only checks. The three sending roads meet in handleSend, which checks the caller's
 * scope and the content, looks the client message id up among earlier sends, asks the script how
 * this one goes, stores the message row and builds the road's answer. All handlers of one
 * installation share a SendState, whose memory of sends keeps a repeated id from storing a second
 * row. Timers on the server's clock later move the row's status, or store it late when the script
 * leaves it pending.
 */
#include "standin/rpc/send_rpcs.h"

#include "standin/memory_tables.h"
#include "standin/rpc/assignment_rpcs.h"
#include "standin/rpc/message_action_rpcs.h"
#include "standin/standin_server.h"
#include "standin/row_values.h"

#include "runtime/ids/uuid.h"
#include "runtime/time/instant.h"

#include <QHash>
#include <QStringList>
#include <memory>
#include <vector>

namespace standin {
namespace sendrpcs {

// The road's name is passed along as plain text and compared with these constants to choose the
// parameter names, the channel allowed, the provider id's prefix and the form of the answer.
const QString chatSchema = QStringLiteral("chat");
const QString waRoad = QStringLiteral("wa-send");
const QString messengerRoad = QStringLiteral("meta-messenger-send");
const QString rpcRoad = QStringLiteral("kavelin_workspace_message_send_v1");
const QString preflightRpc = QStringLiteral("kavelin_workspace_whatsapp_send_preflight_v1");

QString textOf(const Json &value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    return {};
}

// Gives the same empty text for a non-object, a missing key, null and blanks, so callers need only
// isEmpty. Trimming applies to message bodies too: one of spaces only counts as no body.
QString field(const Json &object, const char *key) {
    if (!object.is_object()) return {};
    const auto found = object.find(key);
    return found == object.end() ? QString() : textOf(*found).trimmed();
}

bool flag(const Json &object, const char *key) {
    if (!object.is_object()) return false;
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

// Compares exactly, so the channel must be in lower case already, as checkScope passes it.
bool isMessengerChannel(const QString &channel) {
    return QStringList{QStringLiteral("messenger"), QStringLiteral("facebook_messenger"), QStringLiteral("fb_messenger"),
                       QStringLiteral("page_messenger")}
        .contains(channel);
}

// One send as the server remembers it, under its road and client message id.
struct SendRecord {
    Response firstAnswer;
    Response settledAnswer; // what a recovery call hears once the row is stored
    // Stays false for refused sends and, for a pending one, until its timer has stored the row.
    bool stored = false;
};

// Shared by the handlers of one installSendRpcs call. The callbacks storeRow leaves on the clock
// hold a plain pointer to it, and their timers are kept in this same object.
struct SendState {
    StandinServer *server = nullptr;
    SendRpcsOptions options;
    QHash<QString, SendRecord> sends;   // "road|client id"
    std::vector<Timer> timers;          // the provider's callbacks still to come
    // Counts over all roads, so units sent on different roads get different numbers.
    quint32 nextProviderId = 1;
};

struct Caller {
    QString userId;
    QString agentId;
    QString agentName;
};

// Most refusals are built from status and code alone, which leaves blocker empty; a filled one
// changes how refusalAnswer and the pre-flight speak.
struct Refusal {
    int status = 0;
    QString code;
    QString blocker; // the conversation to handle first, for the oldest-first guard
};

Json providerReply(const QString &code, const QString &clientId) {
    return Json{{"contract_version", 2},  {"may_resend", false}, {"ok", false},      {"provider_accepted", false},
                {"dispatch_state", "rejected"}, {"error", code}, {"error_code", code}, {"message_id", clientId}};
}

// A guard naming the conversation to handle first says it as PostgREST does (the details) and,
// in an edge function's answer, after the code and a colon.
Response refusalAnswer(const QString &road, const Refusal &refusal, const QString &clientId) {
    if (road == rpcRoad) return Response::postgrestError(refusal.status, refusal.code, refusal.code, refusal.blocker);
    // error_code stays the bare code; only error is extended with the colon and the conversation's
    // id.
    Json answer = providerReply(refusal.code, clientId);
    if (!refusal.blocker.isEmpty()) answer["error"] = refusal.code + QLatin1Char(':') + refusal.blocker;
    return Response::json(answer, refusal.status);
}

// The signed-in caller, an active agent of `workspaceId`; an unknown caller is refused.
std::optional<Caller> callerOf(StandinServer &server, const Request &request, const QString &workspaceId) {
    Json claims;
    if (!server.verifyAccessToken(request.bearerToken(), &claims)) return std::nullopt;
    Caller caller;
    caller.userId = field(claims, "sub");
    // Tested before the rows are read, so a server seeded without agents refuses callers instead
    // of reading a table it lacks.
    if (caller.userId.isEmpty() || !server.tables().has(chatSchema, QStringLiteral("agents"))) return std::nullopt;
    for (const Json &agent : server.tables().view(chatSchema, QStringLiteral("agents"))) {
        if (field(agent, "user_id") != caller.userId) continue;
        // Only the row's side is put in lower case: checkScope passes `owner` already lowered, and
        // another caller has to do the same.
        if (field(agent, "workspace_id").toLower() != workspaceId) continue;
        // An agent row with no value for active counts as active; a value other than true shuts
        // the agent out.
        if (hasValue(agent, "active") && !flag(agent, "active")) continue;
        caller.agentId = field(agent, "id");
        caller.agentName = field(agent, "display_name");
        return caller;
    }
    return std::nullopt;
}

// Returns a copy of the row, so the caller's conversation keeps its state while the table is
// updated later. An id that is no UUID is not found without a scan.
std::optional<Json> conversationOf(StandinServer &server, const QString &conversationId) {
    if (!uuid::isUuid(conversationId)) return std::nullopt;
    for (const Json &row : server.tables().view(chatSchema, QStringLiteral("conversations")))
        if (field(row, "id").toLower() == conversationId.toLower()) return row;
    return std::nullopt;
}

// The conversation in scope of the caller on this road, or why not.
std::optional<Refusal> checkScope(StandinServer &server, const Request &request, const QString &road,
                                  const QString &conversationId, const QString &workspaceId, bool requireAssignment,
                                  Caller &caller, Json &conversation) {
    // The first failing check decides the answer: conversation, workspace, agent, channel,
    // oldest-first rule, then assignment. `conversation` and `caller` are filled on the way, so
    // either may be set after a refusal.
    const std::optional<Json> found = conversationOf(server, conversationId);
    if (!found) return Refusal{404, QStringLiteral("CONVERSATION_NOT_FOUND")};
    conversation = *found;
    const QString owner = field(conversation, "workspace_id").toLower();
    // An empty workspace id passes: the conversation's own workspace is then the scope.
    if (!workspaceId.isEmpty() && workspaceId.toLower() != owner) return Refusal{403, QStringLiteral("FORBIDDEN")};
    const std::optional<Caller> agent = callerOf(server, request, owner);
    if (!agent) {
        // callerOf gives nothing both for a bad token and for a user who is no agent there;
        // verifying the token again tells 401 from 403.
        Json claims;
        return server.verifyAccessToken(request.bearerToken(), &claims) ? Refusal{403, QStringLiteral("FORBIDDEN")}
                                                                        : Refusal{401, QStringLiteral("UNAUTHORIZED")};
    }
    caller = *agent;
    const QString channel = field(conversation, "channel").toLower();
    // The RPC takes each channel the two edge functions do not: "instagram" passes there and is a
    // mismatch on both of them.
    const bool channelFits = road == waRoad ? channel == QLatin1String("whatsapp")
                             : road == messengerRoad ? isMessengerChannel(channel)
                                                     : channel != QLatin1String("whatsapp") && !isMessengerChannel(channel);
    if (!channelFits) return Refusal{400, QStringLiteral("CHANNEL_MISMATCH")};
    // Under the strict oldest-first rule no reply goes out while an older conversation that
    // nobody holds waits for its answer; checked before the assignment, so nothing is taken.
    if (strictFifoWorkspace(server, owner)) {
        const QString blocker = olderPendingUnassigned(server, conversation);
        if (!blocker.isEmpty()) return Refusal{409, QStringLiteral("OLDER_UNASSIGNED_PENDING_FIRST"), blocker};
    }
    // Another agent's conversation is refused in any case; one that nobody holds only when an
    // assignment is required.
    const QString assignedTo = field(conversation, "assigned_agent_id");
    if ((!assignedTo.isEmpty() && assignedTo != caller.agentId) || (assignedTo.isEmpty() && requireAssignment))
        return Refusal{403, QStringLiteral("REPLY_REQUIRES_ASSIGNMENT")};
    return std::nullopt;
}

// Media travel as bucket and path; a signed URL alone is refused.
std::optional<Refusal> checkMedia(const Json &media) {
    // No media at all is fine, as null or as an empty list; handleSend decides whether there is
    // then enough to send. One medium without bucket or path refuses the whole message.
    if (media.is_null()) return std::nullopt;
    if (!media.is_array()) return Refusal{400, QStringLiteral("MEDIA_INVALID")};
    for (const Json &medium : media)
        if (!medium.is_object() || field(medium, "bucket").isEmpty() || field(medium, "path").isEmpty())
            return Refusal{400, QStringLiteral("MEDIA_PATH_REQUIRED")};
    return std::nullopt;
}

QString providerId(SendState &state, const QString &road) {
    const QString prefix = road == waRoad ? QStringLiteral("wamid.") : road == messengerRoad ? QStringLiteral("mid.")
                                                                                           : QStringLiteral("int.");
    // The base makes every number eight hexadecimal digits: as the first id of a state, a WhatsApp
    // unit gets wamid.A0000001.
    return prefix + QString::number(0xA0000000u + state.nextProviderId++, 16).toUpper();
}

void moveStatus(SendState *state, const QString &rowId, const Json &patch) {
    const Json rows = state->server->updateRows(
        QStringLiteral("messages"), [rowId](const Json &row) { return field(row, "id") == rowId; }, patch, chatSchema);
    // The conversation's list row follows its last message.
    for (const Json &row : rows) {
        const QString conversationId = field(row, "conversation_id");
        state->server->updateRows(
            QStringLiteral("conversations"),
            [conversationId, rowId](const Json &conversation) {
                // Only while this message is still the last one: a late "read" must not overwrite
                // the status of a newer message.
                return field(conversation, "id") == conversationId &&
                       field(conversation, "last_message_id") == rowId;
            },
            Json{{"last_message_status", patch.value("status", Json())}}, chatSchema);
    }
}

// Writes the message row and schedules the provider's callbacks on it.
Json storeRow(SendState *state, const QString &road, const Json &conversation, const Caller &caller,
              const QString &clientId, const QString &type, const QString &body, const Json &media,
              const QString &externalId, const SendScript &script, const QString &quotedId = {}) {
    // The row has an id of its own, and the sender's id is kept beside it as client_message_id.
    // Status starts at "sent"; the timers set below move it on.
    StandinServer &server = *state->server;
    const Instant now = server.clock().now();
    const QString rowId = uuid::v4();
    // The first medium fills the row's single-file columns; the whole list goes into metadata and,
    // for a foreign bucket, into media.
    const Json first = media.is_array() && !media.empty() ? media.front() : Json();
    Json mediaList = Json::array();
    // A medium of another bucket than the chat's own (a country sequence's stored asset) is
    // described where it lies, as the message views give such rows: `media` descriptors.
    Json descriptors = Json::array();
    bool elsewhere = false;
    if (media.is_array())
        for (const Json &medium : media) {
            mediaList.push_back(Json{{"bucket", medium.value("bucket", Json())}, {"path", medium.value("path", Json())},
                                     {"mime", medium.value("mime", Json())}, {"name", medium.value("name", Json())}});
            const Json bucket = medium.value("bucket", Json());
            // One medium from another bucket is enough to switch the whole message to descriptors,
            // its chat_media files included.
            if (bucket.is_string() && bucket != Json("chat_media") && bucket != Json("wa_media")) elsewhere = true;
            descriptors.push_back(Json{{"bucket", bucket}, {"path", medium.value("path", Json())},
                                       {"mime_type", medium.value("mime", Json())}, {"file_name", medium.value("name", Json())}});
        }
    Json row{{"id", rowId},
             {"conversation_id", field(conversation, "id")},
             {"direction", "outbound"},
             {"body", body.isEmpty() ? Json() : Json(body)},
             {"created_at", now.toIsoUtc()},
             {"client_message_id", clientId},
             {"workspace_id", field(conversation, "workspace_id")},
             {"channel", field(conversation, "channel")},
             {"type", type.isEmpty() ? QStringLiteral("text") : type},
             {"status", "sent"},
             {"sender_agent_id", caller.agentId},
             {"sender_name", caller.agentName},
             {"external_message_id", externalId},
             {"media_path", first.is_object() ? first.value("path", Json()) : Json()},
             {"mime_type", first.is_object() ? first.value("mime", Json()) : Json()},
             {"file_name", first.is_object() ? first.value("name", Json()) : Json()},
             {"media_size", first.is_object() ? first.value("size", Json()) : Json()},
             {"duration_ms", first.is_object() ? first.value("duration_ms", Json()) : Json()},
             {"delivered_at", nullptr},
             {"read_at", nullptr},
             {"metadata", mediaList.empty() ? Json::object() : Json{{"media", mediaList}}}};
    if (elsewhere) {
        row["media"] = descriptors;
        row["media_path"] = nullptr;
    }
    if (!quotedId.isEmpty()) {
        // A reply: the row keeps the quoted message and its provider id, as the hosted function does.
        row["reply_to_message_id"] = quotedId;
        const Json messages = server.tableRows(QStringLiteral("messages"), chatSchema);
        // If the quoted message is not found, the row still has reply_to_message_id and just lacks
        // the provider's id.
        for (const Json &message : messages)
            if (field(message, "id").toLower() == quotedId.toLower()) {
                row["reply_to_external_message_id"] = message.value("external_message_id", Json());
                break;
            }
    }
    // A WhatsApp send's units are stored at once here: its row says whether the batch is whole.
    if (road == waRoad) row["metadata"]["wa_batch_complete"] = script.kind != SendScript::Kind::acceptPartial;
    // The message goes in first, so that the conversation's last_message_id names a row that
    // exists.
    server.insertRow(QStringLiteral("messages"), row, chatSchema);
    const QString conversationId = field(conversation, "id");
    // Without a body the preview is the type, so a picture without a caption shows "image".
    server.updateRows(
        QStringLiteral("conversations"), [conversationId](const Json &c) { return field(c, "id") == conversationId; },
        Json{{"last_message_id", rowId},
             {"last_message_preview", body.isEmpty() ? Json(type) : Json(body)},
             {"last_message_at", now.toIsoUtc()},
             {"last_message_direction", "outbound"},
             {"last_message_from_customer", false},
             {"last_message_type", type.isEmpty() ? QStringLiteral("text") : type},
             {"last_message_status", "sent"},
             {"updated_at", now.toIsoUtc()}},
        chatSchema);
    Q_UNUSED(road);
    const qint64 delivered = state->options.deliveredAfterMicros;
    const qint64 read = state->options.readAfterMicros;
    // A failing send gets this one callback; the return keeps the delivered and read ones from
    // being scheduled after it.
    if (script.kind == SendScript::Kind::failLater) {
        const QString code = script.code;
        state->timers.push_back(server.clock().singleShot(delivered, [state, rowId, code]() {
            moveStatus(state, rowId,
                       Json{{"status", "failed"},
                            {"metadata", Json{{"error_code", code}, {"error", "Le fournisseur a refusé le message"}}}});
        }));
        return row;
    }
    // Both delays count from the send, not from one another: with a read delay shorter than the
    // delivered one the row would end as delivered.
    state->timers.push_back(server.clock().singleShot(delivered, [state, rowId]() {
        moveStatus(state, rowId, Json{{"status", "delivered"}, {"delivered_at", state->server->clock().now().toIsoUtc()}});
    }));
    state->timers.push_back(server.clock().singleShot(read, [state, rowId]() {
        moveStatus(state, rowId, Json{{"status", "read"}, {"read_at", state->server->clock().now().toIsoUtc()}});
    }));
    return row;
}

// `accepted` of the batch's units went out (all of them when it is 0 or more than there are).
Json waAccepted(const QString &clientId, const Json &row, const QStringList &providerIds, bool pending,
                qsizetype accepted = 0) {
    // For three units, accepted 2 lists units 0 and 1 and says "partial"; 0 or 5 becomes 3 and
    // says "accepted". providerIds must not be empty, since its first entry is the message's
    // external id.
    if (accepted <= 0 || accepted > providerIds.size()) accepted = providerIds.size();
    Json units = Json::array();
    for (qsizetype i = 0; i < accepted; ++i)
        units.push_back(Json{{"unit_index", i}, {"provider_message_id", providerIds[i]}});
    Json answer{{"contract_version", 2},
                {"may_resend", false},
                {"ok", true},
                {"persistence_pending", pending},
                {"provider_accepted", true},
                {"dispatch_state", accepted == providerIds.size() ? "accepted" : "partial"},
                {"message_id", clientId},
                {"unit_count", providerIds.size()},
                {"accepted_unit_count", accepted},
                {"accepted_units", units},
                {"all_units_accepted", accepted == providerIds.size()},
                {"external_message_id", providerIds.first()}};
    // While the send is pending `row` is null, so its columns must not be read.
    if (!pending)
        answer["message_patch"] = Json{{"id", row["id"]},
                                       {"client_message_id", clientId},
                                       {"external_message_id", providerIds.first()},
                                       {"status", "sent"},
                                       {"created_at", row["created_at"]}};
    return answer;
}

// message_id is the stored row's id here, unlike the WhatsApp answer, which gives the client's;
// handleSend puts the client's in while no row exists.
Json messengerAccepted(const Json &rowOrNull, const QString &externalId, bool pending) {
    return Json{{"contract_version", 2},     {"may_resend", false},
                {"ok", true},                {"provider_accepted", true},
                {"persistence_pending", pending}, {"dispatch_state", "accepted"},
                {"message_id", rowOrNull.is_object() ? rowOrNull["id"] : Json()},
                {"external_message_id", externalId}};
}

// The checks come before the lookup, so a repeat from an agent who has since lost the conversation
// is refused instead of hearing the remembered answer. They hold for a recovery call as well,
// which therefore has to carry the body or media again.
Response handleSend(std::shared_ptr<SendState> state, const QString &road, const Request &request, const Json &params) {
    StandinServer &server = *state->server;
    const bool rpc = road == rpcRoad;
    const QString clientId = field(params, rpc ? "p_message_id" : "client_message_id");
    const QString conversationId = field(params, rpc ? "p_conversation_id" : "conversation_id");
    const QString workspaceId = field(params, rpc ? "p_workspace_id" : "workspace_id");
    const QString type = field(params, rpc ? "p_type" : "type").toLower();
    const QString body = field(params, rpc ? "p_body" : road == messengerRoad ? "text" : "body");
    const Json media = params.value(rpc ? "p_media" : "media", Json());
    const bool recovery = flag(params, "recovery_only");

    if (clientId.isEmpty()) return refusalAnswer(road, Refusal{400, QStringLiteral("CLIENT_MESSAGE_ID_REQUIRED")}, clientId);
    Caller caller;
    Json conversation;
    if (auto refusal = checkScope(server, request, road, conversationId, workspaceId,
                                  state->options.replyRequiresAssignment, caller, conversation))
        return refusalAnswer(road, *refusal, clientId);
    if (auto refusal = checkMedia(media)) return refusalAnswer(road, *refusal, clientId);
    if (body.isEmpty() && (!media.is_array() || media.empty()))
        return refusalAnswer(road, Refusal{400, QStringLiteral("CONVERSATION_AND_TEXT_REQUIRED")}, clientId);

    // The same client id on two roads makes two separate sends.
    const QString key = road + QLatin1Char('|') + clientId;
    const auto known = state->sends.find(key);
    // Take a pending WhatsApp send whose row has been stored meanwhile: a plain repeat still hears
    // the first 202, a recovery call the 200 with the message patch. Neither reaches the storing
    // code.
    if (known != state->sends.end()) return known->stored && recovery ? known->settledAnswer : known->firstAnswer;
    if (recovery) {
        // Never received: nothing went out, and nothing is sent now.
        Json answer = providerReply(QStringLiteral("MESSAGE_NOT_FOUND"), clientId);
        answer["dispatch_state"] = "not_found";
        return Response::json(answer, 404);
    }

    // Asked only for a send not remembered from before; without a script function a default
    // SendScript applies.
    const SendScript script = state->options.script ? state->options.script(road, params) : SendScript();
    SendRecord record;
    switch (script.kind) {
    // Nothing is recorded, so a recovery call hears not_found and a repeat starts afresh.
    case SendScript::Kind::dropRequest: return Response::held();
    case SendScript::Kind::reject:
        record.firstAnswer = rpc ? Response::postgrestError(script.status, script.code, script.code)
                                 : Response::json(providerReply(script.code, clientId), script.status);
        record.settledAnswer = record.firstAnswer;
        // A server error leaves nothing behind (its transaction never committed): the same
        // message sent again is a new attempt.
        if (script.status < 500) state->sends.insert(key, record);
        return record.firstAnswer;
    case SendScript::Kind::okFalse: {
        Json answer = providerReply(script.code, clientId);
        if (rpc) answer = Json{{"ok", false}, {"contract_version", 1}, {"error_code", script.code}};
        record.firstAnswer = Response::json(answer, 200);
        record.settledAnswer = record.firstAnswer;
        state->sends.insert(key, record);
        return record.firstAnswer;
    }
    // The remaining kinds go on to take provider ids and differ below in when the row is stored
    // and what is answered.
    default: break;
    }

    // On WhatsApp each medium is a unit with a provider id of its own, and a text alone is one
    // unit: three pictures take three ids. The other roads use one id however many media there
    // are.
    const int units = road == waRoad ? std::max<int>(1, media.is_array() ? int(media.size()) : 0) : 1;
    QStringList providerIds;
    for (int i = 0; i < units; ++i) providerIds.append(providerId(*state, road));
    const bool pending = script.kind == SendScript::Kind::acceptPending;
    Json row;
    if (!pending) {
        const QString quoted = road == waRoad ? field(params, "quoted_message_id") : QString();
        row = storeRow(state.get(), road, conversation, caller, clientId, type, body, media, providerIds.first(), script,
                       quoted);
        record.stored = true;
    }
    // Zero means all units to waAccepted, so a partial send scripted with 0 is raised to 1 instead
    // of being read as everything.
    const qsizetype accepted = script.kind == SendScript::Kind::acceptPartial ? std::max(1, script.acceptedUnits) : 0;
    // 202 while the row is still to be stored, 200 once it is. Used twice below, for the first
    // answer and for the one a recovery call hears.
    const auto answerFor = [&](const Json &storedRow, bool stillPending) -> Response {
        if (road == waRoad)
            return Response::json(waAccepted(clientId, storedRow, providerIds, stillPending, accepted), stillPending ? 202 : 200);
        if (road == messengerRoad) {
            Json answer = messengerAccepted(storedRow, providerIds.first(), stillPending);
            if (stillPending) answer["message_id"] = clientId;
            return Response::json(answer, stillPending ? 202 : 200);
        }
        return Response::json(Json{{"ok", true},
                                   {"contract_version", 1},
                                   {"message_id", storedRow.is_object() ? storedRow["id"] : Json()},
                                   {"client_message_id", clientId},
                                   {"status", "sent"}});
    };
    if (pending && rpc) {
        // The RPC stores as it answers: a pending script there is an ordinary send.
        row = storeRow(state.get(), road, conversation, caller, clientId, type, body, media, providerIds.first(), script);
        record.stored = true;
    }
    record.firstAnswer = answerFor(row, pending && !rpc);
    // For a pending send this is only a placeholder until the timer replaces it.
    record.settledAnswer = record.stored ? answerFor(row, false) : record.firstAnswer;
    // Recorded before the timer is set, since its callback looks the send up by key and completes
    // the record.
    state->sends.insert(key, record);
    if (pending && !rpc) {
        // The state owns this timer; a shared pointer captured in it would make the state keep
        // itself alive.
        std::weak_ptr<SendState> weak = state;
        state->timers.push_back(server.clock().singleShot(
            script.settleAfterMicros,
            [weak, road, conversation, caller, clientId, type, body, media, providerIds, script, key]() {
                const std::shared_ptr<SendState> alive = weak.lock();
                if (!alive) return;
                const Json stored =
                    storeRow(alive.get(), road, conversation, caller, clientId, type, body, media, providerIds.first(), script);
                // Only the settled answer and the flag change; firstAnswer keeps the 202 for plain
                // repeats.
                SendRecord &kept = alive->sends[key];
                kept.stored = true;
                if (road == waRoad) kept.settledAnswer = Response::json(waAccepted(clientId, stored, providerIds, false), 200);
                else kept.settledAnswer = Response::json(messengerAccepted(stored, providerIds.first(), false), 200);
            }));
    }
    // By now the row is stored and the send recorded: only the answer is withheld, and a recovery
    // call will find the message.
    if (script.kind == SendScript::Kind::loseAnswer) return Response::held();
    return record.firstAnswer;
}

} // namespace sendrpcs

void installSendRpcs(StandinServer &server) {
    installSendRpcs(server, SendRpcsOptions());
}

// Each call starts with an empty memory of sends. The handlers registered below hold copies of the
// shared pointer, which keep the state alive after this returns.
void installSendRpcs(StandinServer &server, SendRpcsOptions options) {
    using namespace sendrpcs;
    auto state = std::make_shared<SendState>();
    state->server = &server;
    state->options = std::move(options);
    // The edge functions are served as routes: a recovery call carries the same client message
    // id as the first one and must hear what is known now, not the first answer again.
    for (const QString &road : {waRoad, messengerRoad}) {
        server.onRoute("POST", QStringLiteral("/functions/v1/") + road, [state, road](const Request &request) {
            const std::optional<Json> body = request.json();
            if (!body || !body->is_object())
                return Response::json(providerReply(QStringLiteral("INVALID_BODY"), QString()), 400);
            // A reaction or a typing signal is no send: the message actions answer it.
            if (road == waRoad)
                if (std::optional<Response> signal = answerWhatsappSignal(*state->server, request, *body)) return *signal;
            return handleSend(state, road, request, *body);
        });
    }
    server.onRpc(rpcRoad, [state](const Request &request) {
        const std::optional<Json> params = request.json();
        if (!params || !params->is_object())
            return Response::postgrestError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
        // PostgREST picks a function by its parameter names, so an unknown name means no function:
        // 404 with PGRST202. recovery_only is not among them, so this road has no recovery calls.
        for (auto entry = params->begin(); entry != params->end(); ++entry) {
            static const QStringList allowed{QStringLiteral("p_workspace_id"), QStringLiteral("p_conversation_id"),
                                             QStringLiteral("p_body"),         QStringLiteral("p_media"),
                                             QStringLiteral("p_type"),         QStringLiteral("p_message_id")};
            if (!allowed.contains(QString::fromStdString(entry.key())))
                return Response::postgrestError(404, QStringLiteral("PGRST202"),
                                                QStringLiteral("Could not find the function with parameter %1")
                                                    .arg(QString::fromStdString(entry.key())));
        }
        // This road insists on a workspace id, where the edge functions may leave it out.
        if (!uuid::isUuid(field(*params, "p_workspace_id")))
            return Response::postgrestError(400, QStringLiteral("22P02"), QStringLiteral("invalid input syntax for type uuid"));
        return handleSend(state, rpcRoad, request, *params);
    });
    // The pre-flight re-checks that the conversation is the caller's to answer on WhatsApp now.
    server.onRpc(preflightRpc, [state](const Request &request) {
        // A body that cannot be read becomes an empty object and then fails the UUID test below.
        const Json params = request.json().value_or(Json::object());
        const QString workspaceId = field(params, "p_workspace_id");
        if (!uuid::isUuid(workspaceId))
            return Response::postgrestError(400, QStringLiteral("22P02"), QStringLiteral("invalid input syntax for type uuid"));
        Caller caller;
        Json conversation;
        const std::optional<Refusal> refusal =
            checkScope(*state->server, request, waRoad, field(params, "p_conversation_id"), workspaceId,
                       state->options.replyRequiresAssignment, caller, conversation);
        if (refusal && refusal->status == 401)
            return Response::postgrestError(401, QStringLiteral("42501"), QStringLiteral("permission denied"));
        // The guards that ask for a conversation to be taken first speak as errors.
        if (refusal && refusal->code == QLatin1String("REPLY_REQUIRES_ASSIGNMENT"))
            return Response::postgrestError(403, refusal->code, refusal->code);
        if (refusal && !refusal->blocker.isEmpty())
            return Response::postgrestError(refusal->status, refusal->code, refusal->code, refusal->blocker);
        // The refusals left over, such as an unknown conversation, another workspace or the wrong
        // channel, are answered false instead of as errors.
        return Response::json(Json(!refusal));
    });
}

} // namespace standin
