/*
 * Sends the calling requests of a conversation to one server function and returns their checked
 * answers. Most operations go through scoped(), which finds the conversation's workspace, builds
 * the body and passes it to invoke(); reading a call's answer goes to invoke() directly. The user
 * is noted before each wait and compared after it, so a result obtained under one user is not
 * delivered under another. The coroutines share a State with the workspace bindings and the
 * server's clock offset, which lets them outlive the repository object.
 */
#include "calls/whatsapp_calling_repository.h"

#include "runtime/async/abort_signal.h"
#include "runtime/async/timeout.h"
#include "runtime/clock/clock_guard.h"
#include "supabase/errors.h"
#include "supabase/functions_client.h"
#include "supabase/query_builder.h"
#include "supabase/supabase_client.h"

#include <QDateTime>
#include <QHash>
#include <QRandomGenerator>
#include <cstring>

namespace kavelin::message {

// The tasks hold this by shared pointer. The client is held by QPointer instead, which turns null
// when the client is destroyed, so it has to be tested before use.
struct WhatsAppCallingRepository::State {
    QPointer<supabase::SupabaseClient> client;
    std::optional<QString> expectedWorkspaceId;
    ClockGuard clock;
    // Bindings found for cacheUserId only; bindWorkspace empties them when it sees another user.
    QHash<QString, QString> workspaceByConversation;
    std::optional<QString> cacheUserId;
    // Server time minus local time, none until a response with a readable date has come in.
    std::optional<qint64> serverOffsetMicros;

    State(supabase::SupabaseClient *c, std::optional<QString> expected, Clock &k)
        : client(c), expectedWorkspaceId(std::move(expected)), clock(k) {}
};

namespace calling_repository {

using State = WhatsAppCallingRepository::State;

// An answer must name the contract its request was made for, or invoke() refuses it.
constexpr const char *kReadContract = "whatsapp_calling_read_v1";
constexpr const char *kPermissionContract = "whatsapp_calling_permission_v1";
constexpr const char *kControlContract = "whatsapp_calling_control_v1";

[[noreturn]] void fail(const char *code) { throw WhatsAppCallingError(QString::fromLatin1(code)); }

// A destroyed client, a missing session and an empty user id all count as nobody signed in.
std::optional<QString> sessionUser(const State &state) {
    if (!state.client) return std::nullopt;
    const auto session = state.client->auth().currentSession();
    if (!session) return std::nullopt;
    const QString id = session->userId();
    if (id.isEmpty()) return std::nullopt;
    return id;
}

// Gives the workspace a conversation belongs to, from memory or by one query. Failures are not
// remembered, so the next request asks again.
Task<QString> bindWorkspace(std::shared_ptr<State> state, QString conversationId) {
    const std::optional<QString> user = sessionUser(*state);
    if (!user) fail("AUTH_REQUIRED");
    // Another user may not have access to the same conversations, so bindings found earlier do not
    // carry over.
    if (state->cacheUserId != user) {
        state->workspaceByConversation.clear();
        state->cacheUserId = user;
    }
    const auto known = state->workspaceByConversation.constFind(conversationId);
    if (known != state->workspaceByConversation.constEnd()) {
        const QString workspaceId = *known;
        co_return workspaceId;
    }
    supabase::QueryBuilder query = state->client->from(QStringLiteral("conversations"));
    query.schema(QStringLiteral("chat"))
        .select(QStringLiteral("workspace_id"))
        .eq(QStringLiteral("id"), Json(conversationId.toStdString()))
        .limit(1)
        .timeout(WhatsAppCallingRepository::kBindingTimeoutMicros);
    const supabase::QueryAnswer result = co_await query.executeAnswer();
    const json::View rows = result.rows.value;
    // Takes the first row of a list, or the value itself when it is a single row.
    const json::View row = rows.isArray() && !rows.empty() ? *rows.items().begin() : rows;
    const QString workspaceId = row["workspace_id"].string();
    if (workspaceId.isEmpty()) fail("ACCESS_OR_BINDING_UNAVAILABLE");
    // Checked before the binding is stored, so a workspace other than the expected one never
    // enters the map.
    if (state->expectedWorkspaceId && *state->expectedWorkspaceId != workspaceId) fail("CALLING_WORKSPACE_MISMATCH");
    // The query has waited; without this comparison a row read under the former user could be
    // stored and used for the new one.
    if (sessionUser(*state) != user) fail("AUTH_CHANGED");
    state->workspaceByConversation.insert(conversationId, workspaceId);
    co_return workspaceId;
}

// What a call answer's body may hold: its session description, each byte escaped as JSON writes a
// line end or a quote (two bytes), and the envelope around it. Past it the answer is refused while
// it is read, never decoded.
constexpr qint64 kAnswerMaxBytes = 2 * kWhatsAppSdpMaxBytes + 16 * 1024;

// `signal` is taken by value because the options hold its address: the copy lives in this
// coroutine's frame until the invocation is over.
Task<supabase::FunctionResponse> invokeOnce(QPointer<supabase::SupabaseClient> client, Json body, AbortSignal signal,
                                            qint64 maxResponseBytes) {
    // The client may be gone by the time the work starts, even though invoke() found a session on
    // it.
    if (!client) fail("AUTH_REQUIRED");
    supabase::FunctionInvokeOptions options;
    options.body = std::move(body);
    options.timeoutMicros = WhatsAppCallingRepository::kFunctionTimeoutMicros;
    options.abort = &signal;
    options.maxResponseBytes = maxResponseBytes;
    co_return co_await client->functions().invoke(QString::fromLatin1(WhatsAppCallingRepository::kFunction), options);
}

// Learns the clock difference from the response's Date header. If the server says 10:00:05 while
// the local clock shows 10:00:00, the offset is 5,000,000 µs. The header counts whole seconds, so
// the result is only about that precise.
void noteServerTime(State &state, const supabase::FunctionResponse &response) {
    QString date = QString::fromLatin1(response.headers.value(QByteArrayLiteral("date"))).trimmed();
    // An HTTP date names its zone "GMT"; the RFC 2822 reader wants the offset.
    if (date.endsWith(QLatin1StringView(" GMT"))) date = date.chopped(4) + QLatin1StringView(" +0000");
    const QDateTime at = QDateTime::fromString(date, Qt::RFC2822Date);
    // A missing or unreadable date leaves the earlier offset in place.
    if (!at.isValid()) return;
    state.serverOffsetMicros = Instant::fromDateTime(at).microsSince(state.clock.now());
}

// Sends one request and hands back its checked "result" (read in place, within its answer).
// `maxResponseBytes` 0: the client's cap.
Task<supabase::Answer> invoke(std::shared_ptr<State> state, Json body, const char *contract, qint64 maxResponseBytes = 0) {
    const std::optional<QString> user = sessionUser(*state);
    if (!user) fail("AUTH_REQUIRED");
    // Kept aside to compare with the mode the answer repeats.
    const QString mode = json::string(json::member(body, "mode"));
    const QPointer<supabase::SupabaseClient> client = state->client;
    // The closure owns copies of all it needs and so does not refer to this coroutine's frame.
    auto work = [client, body, maxResponseBytes](AbortSignal signal) {
        return invokeOnce(client, body, signal, maxResponseBytes);
    };
    // The time limit is set here around the whole work and also in the function client's own
    // options, with the same length.
    const supabase::FunctionResponse response = co_await withTimeout<supabase::FunctionResponse>(
        state->clock, WhatsAppCallingRepository::kFunctionTimeoutMicros, work,
        QString::fromLatin1(WhatsAppCallingRepository::kFunction));
    // Comes before anything is taken from the response, its date included.
    if (sessionUser(*state) != user) fail("AUTH_CHANGED");
    noteServerTime(*state, response);
    const json::View answer = response.data();
    // The answer must report success, repeat the mode, name the contract and hold an object as
    // result. Any one of these missing gives the same code, since the result could then belong to
    // another operation or format.
    if (!answer["ok"].boolean() || answer["mode"].string() != mode ||
        answer["contract_version"].string() != QLatin1StringView(contract) || !answer["result"].isObject())
        fail("CALLING_READ_UNAVAILABLE");
    // The result is a view into the document, so the document is handed on with it; the view alone
    // would dangle.
    co_return supabase::Answer(response.answer.document, answer["result"]);
}

using Fields = QList<std::pair<QString, QString>>;

// "mode", then the workspace and conversation, then the operation's own fields in their order.
Task<supabase::Answer> scoped(std::shared_ptr<State> state, const char *mode, QString conversationId,
                  Fields fields, const char *contract) {
    // The binding comes first: if it fails, no request is sent to the function.
    const QString workspaceId = co_await bindWorkspace(state, conversationId);
    Json body = Json::object();
    body["mode"] = mode;
    body["workspace_id"] = workspaceId.toStdString();
    body["conversation_id"] = conversationId.toStdString();
    for (const auto &[key, value] : fields) body[key.toStdString()] = value.toStdString();
    co_return co_await invoke(state, std::move(body), contract);
}

// Falls back to the local clock, an offset of 0, until a response has been dated.
Instant serverNowOf(const State &state) {
    return state.clock.now().plusMicros(state.serverOffsetMicros.value_or(0));
}

// Like the readers below, makes the record while `result` is still alive, as the view it reads
// points into it.
Task<WhatsAppCallingStatus> readCapabilities(std::shared_ptr<State> state, QString conversationId) {
    const supabase::Answer result = co_await scoped(state, "capabilities", conversationId, Fields(), kReadContract);
    co_return WhatsAppCallingStatus::fromMap(result.value);
}

Task<WhatsAppCallPermission> readPermission(std::shared_ptr<State> state, QString conversationId) {
    const supabase::Answer result = co_await scoped(state, "permission", conversationId, Fields(), kReadContract);
    co_return WhatsAppCallPermission::fromMap(result.value);
}

// The command id comes from the caller and is not made here, so a caller may repeat a request
// under the same id.
Task<WhatsAppPermissionRequestResult> sendPermissionRequest(std::shared_ptr<State> state, QString conversationId,
                                                            QString commandId) {
    Fields fields{{QStringLiteral("command_id"), commandId}};
    const supabase::Answer result = co_await scoped(state, "request_permission", conversationId, std::move(fields), kPermissionContract);
    co_return WhatsAppPermissionRequestResult::fromMap(result.value);
}

Task<std::optional<WhatsAppActiveCall>> readActive(std::shared_ptr<State> state, QString conversationId) {
    const supabase::Answer result = co_await scoped(state, "active_call", conversationId, Fields(), kControlContract);
    co_return WhatsAppActiveCall::fromMap(result.value);
}

// The common path of connect, lookup and cancelCommand, which differ in mode and fields but all
// answer with a call state.
Task<WhatsAppCallState> command(std::shared_ptr<State> state, const char *mode, QString conversationId, Fields fields) {
    const supabase::Answer result = co_await scoped(state, mode, conversationId, std::move(fields), kControlContract);
    co_return WhatsAppCallState::fromMap(result.value);
}

// Names the call by its session id alone, so no workspace is looked up and the conversation is not
// part of the body.
Task<WhatsAppCallAnswer> readAnswer(std::shared_ptr<State> state, QString sessionId) {
    Json body = Json::object();
    body["mode"] = "call_answer";
    body["session_id"] = sessionId.toStdString();
    bool tooLong = false;
    supabase::Answer result;
    try {
        // The cap comes to 2 * 65,536 + 16,384 = 147,456 bytes. The record applies the exact limit
        // to the description itself later.
        result = co_await invoke(state, std::move(body), kControlContract, kAnswerMaxBytes);
    } catch (const supabase::TransportException &error) {
        // Only the size case is translated; other transport errors go on to the caller unchanged.
        if (error.kind != supabase::TransportException::Kind::tooLarge) throw;
        tooLong = true;
    }
    // An answer too long to hold a session description fails as applying it would.
    if (tooLong) fail("INVALID_AUDIO_SESSION");
    // invoke() has just updated the offset from this very response, so the expiry is judged by the
    // server's clock even when the local one is wrong.
    co_return WhatsAppCallAnswer::fromMap(result.value, serverNowOf(*state));
}

} // namespace calling_repository

using namespace calling_repository;

// Without a clock of its own the repository uses the shared one.
WhatsAppCallingRepository::WhatsAppCallingRepository(supabase::SupabaseClient *client,
                                                     std::optional<QString> expectedWorkspaceId, Clock *clock)
    : _state(std::make_shared<State>(client, std::move(expectedWorkspaceId), clock ? *clock : Clock::shared())) {}

// Null once the client has been destroyed; the repository does not own it.
supabase::SupabaseClient *WhatsAppCallingRepository::client() const { return _state->client.data(); }

const std::optional<QString> &WhatsAppCallingRepository::expectedWorkspaceId() const {
    return _state->expectedWorkspaceId;
}

// This method and those below are not coroutines themselves: they pass a copy of the state pointer
// on, so the returned task does not depend on this object staying alive.
Task<WhatsAppCallingStatus> WhatsAppCallingRepository::capabilities(QString conversationId) const {
    return readCapabilities(_state, std::move(conversationId));
}

Task<WhatsAppCallPermission> WhatsAppCallingRepository::permission(QString conversationId) const {
    return readPermission(_state, std::move(conversationId));
}

Task<WhatsAppPermissionRequestResult> WhatsAppCallingRepository::requestPermission(QString conversationId,
                                                                                   QString commandId) const {
    return sendPermissionRequest(_state, std::move(conversationId), std::move(commandId));
}

Task<std::optional<WhatsAppActiveCall>> WhatsAppCallingRepository::active(QString conversationId) const {
    return readActive(_state, std::move(conversationId));
}

Task<WhatsAppCallState> WhatsAppCallingRepository::connect(QString conversationId, QString commandId,
                                                           QString offer) const {
    // The fields follow mode, workspace and conversation in the body in this order.
    Fields fields{{QStringLiteral("command_id"), commandId}, {QStringLiteral("offer"), offer}};
    return command(_state, "connect", std::move(conversationId), std::move(fields));
}

Task<WhatsAppCallState> WhatsAppCallingRepository::lookup(QString conversationId, QString commandId) const {
    Fields fields{{QStringLiteral("command_id"), commandId}};
    return command(_state, "command_read", std::move(conversationId), std::move(fields));
}

Task<WhatsAppCallState> WhatsAppCallingRepository::cancelCommand(QString conversationId, QString commandId) const {
    Fields fields{{QStringLiteral("command_id"), commandId}};
    return command(_state, "cancel_command", std::move(conversationId), std::move(fields));
}

Task<WhatsAppCallAnswer> WhatsAppCallingRepository::answer(QString sessionId) const {
    return readAnswer(_state, std::move(sessionId));
}

// An estimate that shifts as further responses arrive, so two calls need not differ by exactly the
// time between them.
Instant WhatsAppCallingRepository::serverNow() const { return serverNowOf(*_state); }

// Makes a random version 4 UUID in lower case, 36 characters long, from the system's random
// source.
QString newWhatsAppCallCommandId() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words, 4);
    quint8 bytes[16];
    std::memcpy(bytes, words, sizeof bytes);
    // Sets the version in the upper half of byte 6: 0xAB becomes 0x4B, so the third group starts
    // with 4.
    bytes[6] = quint8((bytes[6] & 0x0F) | 0x40);
    // Sets the top two bits of byte 8 to the variant 10: 0xFF becomes 0xBF. The fourth group
    // therefore starts with 8, 9, a or b.
    bytes[8] = quint8((bytes[8] & 0x3F) | 0x80);
    const QString hex = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), 16).toHex());
    return hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) + QLatin1Char('-') +
           hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20, 12);
}

// Chooses the sentence shown to the agent. The error is rethrown to learn its type; a timeout and
// a 401 are answered at once, other known failures are reduced to a code and looked up in the
// table. A null error, another type or an unlisted code gives `fallback`.
QString callingReadFailureMessage(std::exception_ptr error, const QString &fallback) {
    QString code;
    try {
        if (error) std::rethrow_exception(error);
    } catch (const TimeoutError &) {
        return QStringLiteral("Vérification temporairement indisponible. Réessayez.");
    } catch (const supabase::FunctionException &failure) {
        // The status decides before the body is read, so a 401 asks for a new sign-in whatever
        // code it carries.
        if (failure.status == 401) return QStringLiteral("Session expirée. Reconnectez-vous.");
        code = failure.body()["error"].string();
    } catch (const WhatsAppCallingError &failure) {
        code = failure.code();
    } catch (...) {
    }
    // A row may list fewer than three codes; the remaining pointers are null and the loop skips
    // them.
    struct Row {
        const char *codes[3];
        const char *text;
    };
    static const Row rows[] = {
        {{"AUTH_REQUIRED", "AUTH_CHANGED"}, "Session expirée. Reconnectez-vous."},
        {{"ACCESS_OR_BINDING_UNAVAILABLE", "ACCESS_DENIED", "CALLING_WORKSPACE_MISMATCH"},
         "Accès ou numéro WhatsApp à vérifier."},
        {{"PROVIDER_NOT_CONFIGURED", "RUNTIME_NOT_CONFIGURED"}, "Connexion WhatsApp à vérifier."},
        {{"PROVIDER_READ_REJECTED", "PROVIDER_READ_UNAVAILABLE", "CALL_PERMISSION_STORE_UNAVAILABLE"},
         "Vérification temporairement indisponible. Réessayez."},
    };
    // The texts hold accented letters, hence the UTF-8 conversion, while the codes are compared as
    // Latin-1.
    for (const Row &row : rows)
        for (const char *known : row.codes)
            if (known && code == QLatin1StringView(known)) return QString::fromUtf8(row.text);
    return fallback;
}

} // namespace kavelin::message
