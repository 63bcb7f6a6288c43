/*
 * Answers the WhatsApp calling function, the permission watch and the member call RPCs from one
 * CallingRpcsState held in memory. Installing gives the first WhatsApp conversations of one
 * workspace a permission stage each, then registers handlers that share that state with the caller
 * who receives it. A function request passes the token check, then the check that the caller is an
 * agent of the workspace, and only then reads or changes permissions and commands. A connect
 * stores a ringing command, and the callbacks of its media answerer later fill in the answer and
 * move the command to connected. Due grants are applied at the start of a read rather than by a
 * timer, so permissions change only when a request arrives.
 */
#include "standin/rpc/calling_rpcs.h"

#include "runtime/ids/uuid.h"
#include "standin/call_answerer.h"
#include "standin/seed_workspace.h"
#include "standin/standin_server.h"

#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <iterator>

namespace standin {
namespace calling_function {

const QString kChat = QStringLiteral("chat");
constexpr qint64 kDayMillis = 24LL * 3600 * 1000;
// The contract named in an answer depends on the mode: capabilities and permission use the read
// one, request_permission its own, and the call modes, call_answer included, the control one.
constexpr const char *kReadContract = "whatsapp_calling_read_v1";
constexpr const char *kPermissionContract = "whatsapp_calling_permission_v1";
constexpr const char *kControlContract = "whatsapp_calling_control_v1";
// The position is the assignment: stage i belongs to the i-th WhatsApp conversation that
// doualaWhatsapp returns, so kPending at index 2 goes to the third. Reordering this list moves
// every affected stage to another conversation, and stages beyond the number of conversations are
// left out.
const char *const kStages[] = {calling_seed::kReady,   calling_seed::kUnrequested, calling_seed::kPending,
                               calling_seed::kOnce,    calling_seed::kRepeated,    calling_seed::kExpired,
                               calling_seed::kPaused,  calling_seed::kOpenCall,    calling_seed::kUnknown,
                               calling_seed::kRefused};

QString text(const Json &row, const char *key) { return json::string(json::member(row, key)); }

// The anchored pattern must match the whole string, and only lowercase hex digits pass, so the
// same id written with capitals is refused as INVALID_REQUEST. Ids are later compared as plain
// text, which makes a single spelling matter.
bool lowerUuid(const QString &value) {
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}")));
    return pattern.match(value).hasMatch();
}

// The WhatsApp conversations of Boutique Douala, in the table's order: the ones the stages go to.
QStringList doualaWhatsapp(const StandinServer &server) {
    QStringList ids;
    const Json rows = server.tableRows(QStringLiteral("conversations"), kChat);
    if (rows.is_array())
        for (const Json &row : rows)
            if (text(row, "workspace_id") == QLatin1StringView(seed_workspace::kBoutiqueDouala) &&
                text(row, "channel") == QLatin1StringView("whatsapp"))
                ids.append(text(row, "id"));
    return ids;
}

// A missing time is written as an explicit null, so the key is present either way.
Json activity(const char *requestState, int calls, std::optional<qint64> lastRequestedAt) {
    return Json{{"requestState", requestState},
                {"callCount", calls},
                {"lastRequestedAt", lastRequestedAt ? Json(*lastRequestedAt) : Json()}};
}

// The value is stored as it goes over the wire; applyGrants and request_permission later edit the
// same JSON instead of building it from a separate record. An expiresAt of null means that no end
// is set.
Json permission(const char *status, bool allowsStart, bool allowsRequest, std::optional<qint64> expiresAt,
                Json activityValue) {
    return Json{{"status", status},
                {"providerAllowsStart", allowsStart},
                {"providerAllowsRequest", allowsRequest},
                {"expiresAt", expiresAt ? Json(*expiresAt) : Json()},
                {"activity", std::move(activityValue)}};
}

// Times are worked out from nowMillis, so a stage keeps its relative age whenever it is seeded.
// Callers also pass an empty stage to get the permission of a conversation that has none stored.
Json seededPermission(const QString &stage, qint64 nowMillis) {
    using namespace calling_seed;
    const qint64 day = kDayMillis;
    if (stage == QLatin1StringView(kReady)) return permission("permanent", true, false, {}, activity("never", 0, {}));
    // The request is dated 7,200,000 ms back, two hours, and its "sent" state is what makes
    // capabilitiesOf report it as pending.
    if (stage == QLatin1StringView(kPending))
        return permission("no_permission", false, true, {}, activity("sent", 0, nowMillis - 2 * 3600 * 1000));
    if (stage == QLatin1StringView(kOnce))
        return permission("temporary", true, false, nowMillis + 5 * day, activity("never", 1, nowMillis - 2 * day));
    if (stage == QLatin1StringView(kRepeated)) return permission("permanent", true, false, {}, activity("never", 3, {}));
    // The status still reads "temporary", but the expiry lies one day back, so capabilitiesOf does
    // not count it as granted. With providerAllowsRequest true and no request under way, a new
    // request is offered.
    if (stage == QLatin1StringView(kExpired))
        return permission("temporary", true, true, nowMillis - day, activity("never", 1, nowMillis - 9 * day));
    // The permission is permanent while the provider allows neither a start nor a request.
    // capabilitiesOf counts it as granted, so no request is offered either.
    if (stage == QLatin1StringView(kPaused)) return permission("permanent", false, false, {}, activity("never", 0, {}));
    if (stage == QLatin1StringView(kOpenCall)) return permission("permanent", true, false, {}, activity("never", 1, {}));
    // The activity is null here instead of an object. Code that edits or keeps an activity
    // therefore tests is_object first.
    if (stage == QLatin1StringView(kUnknown)) return permission("unknown", false, false, {}, Json());
    if (stage == QLatin1StringView(kRefused))
        return permission("no_permission", false, true, {}, activity("rejected", 0, nowMillis - 3 * day));
    // kUnrequested has no branch of its own and ends here: no permission yet, and a request is
    // allowed.
    return permission("no_permission", false, true, {}, activity("never", 0, {}));
}

// A command without a session, such as one cancelled before its connect, is answered with its
// state and a null session_id only. Version and times are added once a session exists, with null
// for a time that has not been reached.
Json callStateWire(const CallingRpcsState::Command &command) {
    Json wire = Json{{"state", command.state.toStdString()}};
    if (command.sessionId.isEmpty()) {
        wire["session_id"] = Json();
        return wire;
    }
    wire["session_id"] = command.sessionId.toStdString();
    wire["version"] = command.version;
    wire["termination_pending"] = command.terminationPending;
    wire["media_readiness"] = "client_managed";
    wire["connected_at"] = command.connectedAt.isEmpty() ? Json() : Json(command.connectedAt.toStdString());
    wire["ended_at"] = command.endedAt.isEmpty() ? Json() : Json(command.endedAt.toStdString());
    return wire;
}

// These states are final: cancel_command leaves such a command unchanged, and a conversation whose
// last command is in one of them is free for a new call. The entry in activeByConversation is not
// removed when a call ends, so its readers must ask this first.
bool terminalState(const QString &state) {
    return state == QLatin1StringView("ended") || state == QLatin1StringView("rejected") ||
           state == QLatin1StringView("cancelled");
}

Response failure(int status, const char *code) { return Response::json(Json{{"ok", false}, {"error", code}}, status); }

// Whether the caller is an active agent of the workspace.
bool activeAgent(const StandinServer &server, const QString &userId, const QString &workspaceId) {
    // Only an explicit false in "active" shuts an agent out; a row with another value there still
    // counts. The table is read on each call, so a change to an agent takes effect at the next
    // request.
    const Json agents = server.tableRows(QStringLiteral("agents"), kChat);
    if (agents.is_array())
        for (const Json &agent : agents)
            if (text(agent, "user_id") == userId && text(agent, "workspace_id") == workspaceId &&
                json::member(agent, "active") != Json(false))
                return true;
    return false;
}

bool conversationOf(const StandinServer &server, const QString &conversationId, const QString &workspaceId) {
    const Json rows = server.tableRows(QStringLiteral("conversations"), kChat);
    // The first row with the id decides. A conversation of another workspace and an unknown id
    // both give false, and the caller gets the same ACCESS_DENIED for either.
    if (rows.is_array())
        for (const Json &row : rows)
            if (text(row, "id") == conversationId) return text(row, "workspace_id") == workspaceId;
    return false;
}

QString workspaceOf(const StandinServer &server, const QString &conversationId) {
    const Json rows = server.tableRows(QStringLiteral("conversations"), kChat);
    if (rows.is_array())
        for (const Json &row : rows)
            if (text(row, "id") == conversationId) return text(row, "workspace_id");
    return {};
}

// Builds the answer from the stored permission and the current time, without changing the state.
// canStartCall is a fixed true here and does not follow the permission, which the "permission"
// mode reports separately.
Json capabilitiesOf(const CallingRpcsState &state, const QString &conversationId, qint64 nowMillis) {
    const Json permissionValue = state.permissionByConversation.value(conversationId, seededPermission({}, nowMillis));
    const QString status = text(permissionValue, "status");
    // A temporary permission counts only while its expiry is a number strictly greater than now;
    // at the very millisecond of expiry it is already over.
    const bool granted = status == QLatin1StringView("permanent") ||
                         (status == QLatin1StringView("temporary") &&
                          json::member(permissionValue, "expiresAt").is_number() &&
                          json::member(permissionValue, "expiresAt").get<qint64>() > nowMillis);
    const QString requestState = text(json::member(permissionValue, "activity"), "requestState");
    const bool asked = requestState == QLatin1StringView("sent") || requestState == QLatin1StringView("pending");
    // A request is offered only when there is no grant, none is waiting and the provider allows
    // one. A refused request has the state "rejected", which is not waiting, so it becomes
    // "available" again; a sent one gives "pending", and a permanent permission gives "not_ready".
    const bool offerable = !granted && !asked && json::member(permissionValue, "providerAllowsRequest") == Json(true);
    Json request = Json{{"availability", offerable ? "available" : asked ? "pending" : "not_ready"},
                        {"bodyText", offerable ? "Pouvons-nous vous appeler sur WhatsApp au sujet de votre demande ?" : ""},
                        {"requestMode", "interactive"},
                        {"requestId", Json()},
                        {"state", asked ? Json("pending") : Json()}};
    Json result = Json{{"configurationStatus", "enabled"},
                       {"transport", "graph_webrtc"},
                       {"media", "dtls_srtp"},
                       {"observedAt", nowMillis},
                       {"integrationStatus", "ready"},
                       {"canStartCall", true},
                       {"canRequestPermission", offerable},
                       {"permissionRequest", request},
                       {"audio", true},
                       {"video", false}};
    // Overrides are laid over the finished result key by key, and each replaces the whole value.
    // Overriding permissionRequest, for example, leaves canRequestPermission as computed above.
    const auto overrides = state.capabilitiesByConversation.constFind(conversationId);
    if (overrides != state.capabilitiesByConversation.constEnd())
        for (auto it = overrides->begin(); it != overrides->end(); ++it) result[it.key()] = it.value();
    return result;
}

QString iso(Instant at) { return at.toIsoUtc(); }

// A customer who allowed calls since the last read: the permission turns permanent.
void applyGrants(CallingRpcsState &state, qint64 nowMillis) {
    // Entries due at or before now are used once and erased. The iterator moves on by itself only
    // for entries not yet due; otherwise it continues from what erase returns, because the erased
    // position may no longer be used.
    for (auto it = state.grantAtMillis.begin(); it != state.grantAtMillis.end();) {
        if (it.value() > nowMillis) {
            ++it;
            continue;
        }
        Json granted = permission("permanent", true, false, {}, activity("never", 0, {}));
        // The earlier activity is kept so that the call count and the time of the last request
        // survive the grant. Only requestState goes back to "never", which ends the pending
        // request. Without an activity object, the fresh one with zero calls stays.
        const Json before = state.permissionByConversation.value(it.key());
        if (json::member(before, "activity").is_object()) {
            Json kept = json::member(before, "activity");
            kept["requestState"] = "never";
            granted["activity"] = kept;
        }
        state.permissionByConversation.insert(it.key(), granted);
        it = state.grantAtMillis.erase(it);
    }
}

QString contactName(const StandinServer &server, const QString &conversationId) {
    const Json rows = server.tableRows(QStringLiteral("conversations"), kChat);
    if (rows.is_array())
        for (const Json &row : rows)
            if (text(row, "id") == conversationId) return text(row, "contact_name");
    return {};
}

QByteArray httpDate(Instant at) {
    // The C locale keeps day and month names in English whatever the system language is. GMT is
    // literal text in the format, not a conversion, so the date time passed in has to be in UTC
    // already.
    return QLocale::c().toString(at.toDateTime(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1();
}

// WhatsApp's media end answers the session's offer; the call is connected once its link is up.
void answerWithMedia(StandinServer &server, const std::shared_ptr<CallingRpcsState> &state, const QString &sessionId,
                     const QString &offer) {
    // The callbacks hold the server and the state weakly. The state stores the answerer, so a
    // strong reference from its callbacks back to the state could keep both alive for ever, and a
    // late event after either is gone must do nothing.
    const QPointer<StandinServer> self(&server);
    const std::weak_ptr<CallingRpcsState> weak = state;
    CallAnswerer::Events events;
    events.answered = [self, weak, sessionId](const QString &sdp) {
        const std::shared_ptr<CallingRpcsState> shared = weak.lock();
        // The first answer for a session stands; a repeated event neither replaces it nor extends
        // its expiry, which lies 60,000,000 microseconds, or one minute, after the answer on the
        // skewed clock.
        if (!shared || !self || shared->answerBySession.contains(sessionId)) return;
        const Instant now = self->clock().now().plusMicros(shared->clockSkewMicros);
        shared->answerBySession.insert(sessionId, Json{{"status", "ready"},
                                                       {"answer", sdp.toStdString()},
                                                       {"expires_at", iso(now.plusMicros(60'000'000)).toStdString()}});
    };
    events.connected = [self, weak, sessionId]() {
        const std::shared_ptr<CallingRpcsState> shared = weak.lock();
        if (!shared || !self) return;
        // The command is looked up again by session at the time of the event instead of being
        // captured, since the table may have changed. Only a ringing command moves to connected,
        // so a link that comes up after a hang-up does not reopen an ended call.
        for (CallingRpcsState::Command &command : shared->commands)
            if (command.sessionId == sessionId && command.state == QLatin1StringView("ringing")) {
                command.state = QStringLiteral("connected");
                command.connectedAt = iso(self->clock().now().plusMicros(shared->clockSkewMicros));
                ++command.version;
            }
    };
    events.heard = [weak, sessionId](double rmsDb) {
        const std::shared_ptr<CallingRpcsState> shared = weak.lock();
        if (shared && shared->heard) shared->heard(sessionId, rmsDb);
    };
    // A null answerer is not stored. The call then stays ringing and call_answer keeps saying
    // "waiting" until something else changes the state.
    if (const std::shared_ptr<CallAnswerer> answerer = CallAnswerer::answer(offer, std::move(events)))
        state->answerers.insert(sessionId, answerer);
}

void hangUpMedia(CallingRpcsState &state, const QString &sessionId) {
    // Taking the answerer out before closing it makes a second hang-up harmless: the lookup then
    // gives a null pointer and nothing is closed. The same holds for a call that never had media.
    if (const std::shared_ptr<CallAnswerer> answerer = state.answerers.take(sessionId)) answerer->close();
}

} // namespace calling_function

QString callingSeedConversation(const StandinServer &server, const QString &stage) {
    // The table is read anew, so the result agrees with the seeding only while the WhatsApp rows
    // keep their order. A stage without a conversation gives an empty string: with two such rows,
    // asking for kPending at index 2 finds nothing.
    const QStringList ids = calling_function::doualaWhatsapp(server);
    for (int i = 0; i < int(std::size(calling_function::kStages)) && i < ids.size(); ++i)
        if (stage == QLatin1StringView(calling_function::kStages[i])) return ids.at(i);
    return {};
}

// The conversations must be in the table before this runs, because the stages are handed out once,
// here. The handlers keep a plain pointer to the server and must not be called after it is gone.
std::shared_ptr<CallingRpcsState> installCallingRpcs(StandinServer &server) {
    using namespace calling_function;
    const auto state = std::make_shared<CallingRpcsState>();
    StandinServer *self = &server;
    // One reading of the clock serves all stages, so their relative times agree. It is taken
    // without clockSkewMicros, whereas requests compare against the skewed time.
    const qint64 seededAt = server.clock().now().millis();
    const QStringList ids = doualaWhatsapp(server);
    for (int i = 0; i < int(std::size(kStages)) && i < ids.size(); ++i) {
        const QString stage = QString::fromLatin1(kStages[i]);
        state->permissionByConversation.insert(ids.at(i), seededPermission(stage, seededAt));
        if (stage == QLatin1StringView(calling_seed::kPending)) {
            // Every agent of the workspace watches the request; its customer allows calls later.
            const Json agents = server.tableRows(QStringLiteral("agents"), kChat);
            // Agents without a user id are skipped, since the watch finds entries by user.
            // Inactive ones are added as well, but the watch RPC filters them out when it is read.
            // The user id is part of the hashed name, so each user gets a distinct request id for
            // the same conversation.
            if (agents.is_array())
                for (const Json &agent : agents)
                    if (text(agent, "workspace_id") == QLatin1StringView(seed_workspace::kBoutiqueDouala) &&
                        !text(agent, "user_id").isEmpty())
                        state->watched.append({uuid::v5(ids.at(i), QStringLiteral("permission-request/") + text(agent, "user_id")),
                                               text(agent, "user_id"), QString::fromLatin1(seed_workspace::kBoutiqueDouala),
                                               ids.at(i)});
            // The grant falls due 90,000 ms after seeding and is carried out by the first later
            // request that calls applyGrants. A skew of 90 seconds forward makes it due at once.
            state->grantAtMillis.insert(ids.at(i), seededAt + 90 * 1000);
        }
        if (stage == QLatin1StringView(calling_seed::kOpenCall)) {
            // A call the agent's last dialog left open: still connected on the server.
            CallingRpcsState::Command open;
            open.conversationId = ids.at(i);
            open.state = QStringLiteral("connected");
            // Name-based ids come out the same on every run, so the open call can be found again
            // under a known session and command.
            open.sessionId = uuid::v5(QString::fromLatin1(seed_workspace::kBoutiqueDouala), QStringLiteral("call-session/open"));
            open.version = 3;
            // The call has been connected for 240,000,000 microseconds, or four minutes. It gets
            // no answerer, so ending it only changes the command.
            open.connectedAt = iso(server.clock().now().plusMicros(-4 * 60 * 1000 * 1000LL));
            const QString commandId = uuid::v5(QString::fromLatin1(seed_workspace::kBoutiqueDouala), QStringLiteral("call-command/open"));
            state->commands.insert(commandId, open);
            // Without this entry active_call would not find the call, and connect would not refuse
            // a second one.
            state->activeByConversation.insert(ids.at(i), commandId);
        }
    }

    server.onFunction(QStringLiteral("kavelin-whatsapp-calling"), [self, state](const Request &request) {
        // The hold comes before the token check, so while it is set every request waits, whatever
        // its mode or token.
        if (state->hang) return Response::held();
        Json claims;
        if (!self->verifyAccessToken(request.bearerToken(), &claims)) return failure(401, "AUTH_REQUIRED");
        const QString userId = text(claims, "sub");
        // A body that cannot be parsed becomes an empty object. Its mode and ids are then empty,
        // and the id check below refuses it with 400.
        const Json body = request.json().value_or(Json::object());
        const QString mode = text(body, "mode");
        // The server's own clock, which a test may set apart from the client's.
        const Instant now = self->clock().now().plusMicros(state->clockSkewMicros);
        const qint64 nowMillis = now.millis();
        // Every successful answer goes through here. answerMode and answerContract, when set,
        // replace what the caller would expect, and the Date header carries the skewed time so
        // that it agrees with the times in the result.
        const auto envelope = [&](const char *contract, Json result) {
            Response response = Response::json(
                Json{{"ok", true},
                     {"mode", state->answerMode.value_or(mode).toStdString()},
                     {"contract_version", state->answerContract.value_or(QString::fromLatin1(contract)).toStdString()},
                     {"result", std::move(result)}});
            response.headers.insert(QByteArrayLiteral("Date"), httpDate(now));
            return response;
        };
        // The forced failure comes after authentication: a bad token still gets 401, and other
        // requests get this code with 503.
        if (state->failWith) return failure(503, state->failWith->toUtf8().constData());
        // This mode sends only a session id, so it is handled before the workspace and
        // conversation are required. The workspace comes from the command that owns the session,
        // and an unknown session gets the same refusal as one the caller may not see.
        if (mode == QLatin1StringView("call_answer")) {
            const QString sessionId = text(body, "session_id");
            if (!lowerUuid(sessionId)) return failure(400, "INVALID_REQUEST");
            const CallingRpcsState::Command *owner = nullptr;
            for (const CallingRpcsState::Command &command : std::as_const(state->commands))
                if (command.sessionId == sessionId) owner = &command;
            if (!owner || !activeAgent(*self, userId, workspaceOf(*self, owner->conversationId)))
                return failure(403, "ACCESS_DENIED");
            return envelope(kControlContract, state->answerBySession.value(sessionId, Json{{"status", "waiting"}}));
        }

        // Grants must be applied before any permission is read, or a request just past the due
        // time would still see the old state.
        applyGrants(*state, nowMillis);
        const QString workspaceId = text(body, "workspace_id");
        const QString conversationId = text(body, "conversation_id");
        if (!lowerUuid(workspaceId) || !lowerUuid(conversationId)) return failure(400, "INVALID_REQUEST");
        if (!activeAgent(*self, userId, workspaceId) || !conversationOf(*self, conversationId, workspaceId))
            return failure(403, "ACCESS_DENIED");

        if (mode == QLatin1StringView("capabilities"))
            return envelope(kReadContract, capabilitiesOf(*state, conversationId, nowMillis));
        if (mode == QLatin1StringView("permission")) {
            // This is a copy, so observedAt goes into the answer but not into the stored
            // permission.
            Json result = state->permissionByConversation.value(conversationId, seededPermission({}, nowMillis));
            result["observedAt"] = nowMillis;
            return envelope(kReadContract, result);
        }
        if (mode == QLatin1StringView("active_call")) {
            // A missing command and a finished one both read as no call; the index may still point
            // to a command that has ended.
            const QString commandId = state->activeByConversation.value(conversationId);
            const auto found = state->commands.constFind(commandId);
            if (commandId.isEmpty() || found == state->commands.constEnd() || terminalState(found->state))
                return envelope(kControlContract, Json{{"found", false}, {"state", "none"}});
            Json result = callStateWire(*found);
            result["found"] = true;
            result["command_id"] = commandId.toStdString();
            return envelope(kControlContract, result);
        }

        // The modes below need a command id, and the check comes before the mode is known. An
        // unknown mode with a valid id therefore gets UNSUPPORTED_MODE, and without one
        // INVALID_REQUEST.
        const QString commandId = text(body, "command_id");
        if (!lowerUuid(commandId)) return failure(400, "INVALID_REQUEST");
        if (mode == QLatin1StringView("request_permission")) {
            // The command id makes the request repeatable: a second send returns the first request
            // id with "replayed" true and neither adds a watch entry nor moves lastRequestedAt.
            const bool replayed = state->requestIdByCommand.contains(commandId);
            if (!replayed) {
                state->requestIdByCommand.insert(commandId, uuid::v5(commandId, QStringLiteral("permission-request")));
                state->watched.append({state->requestIdByCommand.value(commandId), userId, workspaceId, conversationId});
                Json stored = state->permissionByConversation.value(conversationId, seededPermission({}, nowMillis));
                // A stored activity keeps its call count; a null one, as in the unknown stage, is
                // replaced by an empty activity so that the two fields below have an object to go
                // into.
                Json activityValue = json::member(stored, "activity").is_object() ? json::member(stored, "activity")
                                                                                    : activity("never", 0, {});
                activityValue["requestState"] = "sent";
                activityValue["lastRequestedAt"] = nowMillis;
                stored["activity"] = activityValue;
                state->permissionByConversation.insert(conversationId, stored);
            }
            // The answer says "pending" while the stored activity says "sent"; capabilitiesOf
            // treats both as a request under way. No grant time is set here, so the request stays
            // open until one is added to the state or the permission is replaced.
            return envelope(kPermissionContract, Json{{"requestId", state->requestIdByCommand.value(commandId).toStdString()},
                                                      {"state", "pending"},
                                                      {"replayed", replayed}});
        }
        // A command belongs to the conversation it was first used with. The check stands before
        // the call modes so that connect, command_read and cancel_command cannot reach a command
        // through another conversation.
        const auto existing = state->commands.find(commandId);
        if (existing != state->commands.end() && existing->conversationId != conversationId)
            return failure(409, "COMMAND_CONVERSATION_MISMATCH");
        if (mode == QLatin1StringView("connect")) {
            // A repeated connect reports the command as it is now and starts nothing. This also
            // covers a command that was cancelled first: its late connect reads "cancelled" and
            // never rings.
            if (existing != state->commands.end()) return envelope(kControlContract, callStateWire(*existing));
            // One conversation holds one live call. An index entry that points to a finished
            // command does not block, and the new command overwrites it.
            const QString open = state->activeByConversation.value(conversationId);
            if (!open.isEmpty() && !terminalState(state->commands.value(open).state))
                return failure(409, "CALL_ALREADY_ACTIVE");
            CallingRpcsState::Command command;
            command.conversationId = conversationId;
            command.state = QStringLiteral("ringing");
            command.sessionId = uuid::v5(commandId, QStringLiteral("call-session"));
            // The command is stored before the media starts, because the connected callback looks
            // for it by session and would change nothing if it were missing. The answer is built
            // from the local copy and so says "ringing".
            state->commands.insert(commandId, command);
            state->activeByConversation.insert(conversationId, commandId);
            if (state->answerMedia) answerWithMedia(*self, state, command.sessionId, text(body, "offer"));
            return envelope(kControlContract, callStateWire(command));
        }
        if (mode == QLatin1StringView("command_read")) {
            // An unknown command is a normal answer here, not an HTTP error, so the caller can
            // tell it from a failed request.
            if (existing == state->commands.end())
                return envelope(kControlContract, Json{{"state", "not_found"}, {"session_id", Json()}});
            return envelope(kControlContract, callStateWire(*existing));
        }
        if (mode == QLatin1StringView("cancel_command")) {
            if (existing == state->commands.end()) {
                // A cancel that overtook its connect: the command is closed before it starts.
                CallingRpcsState::Command closed;
                closed.conversationId = conversationId;
                closed.state = QStringLiteral("cancelled");
                state->commands.insert(commandId, closed);
                return envelope(kControlContract, callStateWire(closed));
            }
            // Only the first cancel sets the end time and raises the version: the seeded open call
            // goes from 3 to 4 and stays at 4 when the cancel is repeated. The state becomes
            // "ended" before the media closes, so a connected event can no longer match it.
            if (!terminalState(existing->state)) {
                existing->state = QStringLiteral("ended");
                existing->terminationPending = false;
                existing->endedAt = iso(now);
                ++existing->version;
            }
            hangUpMedia(*state, existing->sessionId);
            return envelope(kControlContract, callStateWire(*existing));
        }
        return failure(400, "UNSUPPORTED_MODE");
    });

    // The requests the caller sent, that the caller's screens watch.
    server.onRpc(QStringLiteral("kavelin_whatsapp_call_permission_watch_v1"), [self, state](const Request &request) {
        Json claims;
        if (!self->verifyAccessToken(request.bearerToken(), &claims))
            return Response::postgrestError(401, QStringLiteral("PGRST301"), QStringLiteral("JWT required"));
        const QString userId = text(claims, "sub");
        // The watch applies due grants too, so polling it alone is enough to turn a permission
        // permanent.
        applyGrants(*state, self->clock().now().plusMicros(state->clockSkewMicros).millis());
        Json rows = Json::array();
        // Membership is checked again on each read, so an agent who has been deactivated or moved
        // stops seeing old entries. At most 50 rows are returned, the earliest added first, and a
        // granted request stays in the list.
        for (const CallingRpcsState::Watched &entry : std::as_const(state->watched))
            if (entry.userId == userId && activeAgent(*self, userId, entry.workspaceId) && rows.size() < 50)
                rows.push_back(Json{{"request_id", entry.requestId.toStdString()},
                                    {"workspace_id", entry.workspaceId.toStdString()},
                                    {"conversation_id", entry.conversationId.toStdString()},
                                    {"name", contactName(*self, entry.conversationId).toStdString()}});
        return Response::json(rows);
    });

    // Member calls: only the call's two members join it, end it or hear its channel.
    const auto memberOf = [state](const QString &callId, const QString &userId) {
        const auto call = state->memberCalls.constFind(callId);
        return call != state->memberCalls.constEnd() && !userId.isEmpty() &&
               (call->callerId == userId || call->calleeId == userId);
    };
    // The prefix "call:" is five characters long, so mid(5) leaves the call id that memberCalls is
    // keyed by. An unknown call is refused just like a stranger.
    server.guardPrivateChannels(QStringLiteral("call:"), [memberOf](const QString &topic, const QString &userId) {
        return memberOf(topic.mid(5), userId);
    });
    // Builds both handlers so that joining and ending share the same checks in the same order:
    // token, id form, membership. The flag is fixed at registration and does not come from the
    // request.
    const auto memberCallRpc = [self, state, memberOf](bool ending) {
        return [self, state, memberOf, ending](const Request &request) {
            Json claims;
            if (!self->verifyAccessToken(request.bearerToken(), &claims))
                return Response::postgrestError(401, QStringLiteral("PGRST301"), QStringLiteral("JWT required"));
            const Json body = request.json().value_or(Json::object());
            const QString callId = text(body, "p_call_id");
            if (!lowerUuid(callId))
                return Response::postgrestError(400, QStringLiteral("22P02"), QStringLiteral("invalid input syntax for type uuid"));
            if (!memberOf(callId, text(claims, "sub")))
                return Response::postgrestError(403, QStringLiteral("42501"), QStringLiteral("not a member of this call"));
            // memberOf has just found this key, so the index operator does not create an empty
            // call. It is a reference, so the status set below is stored.
            CallingRpcsState::MemberCall &call = state->memberCalls[callId];
            if (ending) {
                // Ending accepts two states only and overwrites whatever status the call had, so
                // the last valid one stands. Joining changes nothing and just reports the call.
                const QString status = text(body, "p_status");
                if (status != QLatin1StringView("ended") && status != QLatin1StringView("rejected"))
                    return Response::postgrestError(400, QStringLiteral("22023"), QStringLiteral("invalid call status"));
                call.status = status;
            }
            return Response::json(Json{{"call_id", callId.toStdString()},
                                       {"caller_id", call.callerId.toStdString()},
                                       {"callee_id", call.calleeId.toStdString()},
                                       {"status", call.status.toStdString()}});
        };
    };
    server.onRpc(QStringLiteral("join_call_v1"), memberCallRpc(false), kChat);
    server.onRpc(QStringLiteral("end_call_v1"), memberCallRpc(true), kChat);
    // The handlers hold the same object, so switches the caller sets on it later, such as hang or
    // failWith, apply from the next request on.
    return state;
}

} // namespace standin
