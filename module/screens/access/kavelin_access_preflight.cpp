/*
 * Reads the access context over one RPC and shares the result between callers with the same
 * session and requested workspace. A call computes a key, returns the stored completion if the key
 * matches, and otherwise stores a new completion and lets check() fill it. Auth events drop the
 * stored read, so the next call asks the backend again. Beside it, the workspace last asked for is
 * kept together with the user it belongs to.
 */
#include "access/kavelin_access_preflight.h"

#include "runtime/composition/composition_slot.h"
#include "supabase/supabase_client.h"

#include <QHash>

namespace kavelin::access {

KavelinAccessPreflight::KavelinAccessPreflight(ClientSource client) : _client(std::move(client)) {}

KavelinAccessPreflight::~KavelinAccessPreflight() = default;

KavelinAccessPreflight &KavelinAccessPreflight::instance() { return CompositionSlot<KavelinAccessPreflight>::get(); }

supabase::SupabaseClient *KavelinAccessPreflight::client() const {
    return _client ? _client() : supabase::SupabaseClient::shared();
}

quint64 KavelinAccessPreflight::sessionFingerprint(const supabase::SupabaseClient *client) {
    if (!client) return 0;
    const auto session = const_cast<supabase::SupabaseClient *>(client)->auth().currentSession();
    if (!session) return 0;
    const size_t refresh = session->refreshToken.isEmpty() ? 0 : qHash(session->refreshToken);
    // Setting the lowest bit keeps 0 free for "no session": a hash of 42 becomes 43. A renewed
    // token changes the hash for the same user too, so the old memo key stops matching.
    return quint64(qHashMulti(0, session->userId(), qHash(session->accessToken), refresh)) | 1u; // never 0
}

void KavelinAccessPreflight::ensureAuthResetListener(supabase::SupabaseClient *client) {
    // The guarded pointer becomes null when its client is destroyed, so a later client is
    // subscribed to even if it has the same address.
    if (!client || _listenedClient == client) return;
    _listenedClient = client;
    _authReset = client->auth().onAuthStateChange(
        [this](supabase::AuthChangeEvent event, const std::optional<supabase::Session> &) {
            // The replay of the state at subscription is no change; every real event is.
            if (event != supabase::AuthChangeEvent::initialSession) clearMemo();
            // Only a sign-out forgets the workspace; a token refresh drops the memo but keeps the
            // user's choice.
            if (event == supabase::AuthChangeEvent::signedOut) rememberWorkspaceId(std::nullopt);
        });
}

SharedCompletion<KavelinAccessContext> KavelinAccessPreflight::start(const std::optional<QString> &requestedWorkspaceId) {
    supabase::SupabaseClient *current = client();
    ensureAuthResetListener(current);
    // With fingerprint 43 and workspace "w1" the key is "43:w1"; without a session it is "0:w1".
    const QString key = QString::number(sessionFingerprint(current)) + QLatin1Char(':') +
                        requestedWorkspaceId.value_or(QString());
    if (_memo && _memoKey == key) return *_memo;
    SharedCompletion<KavelinAccessContext> read;
    _memoKey = key;
    // Stored before the read starts, so that a caller arriving while it runs gets the same
    // completion. A failed read stays stored as well, until clearMemo() or a call with another
    // key.
    _memo = read;
    check(current, requestedWorkspaceId, read);
    return read;
}

Task<KavelinAccessContext> KavelinAccessPreflight::run(std::optional<QString> requestedWorkspaceId) {
    const SharedCompletion<KavelinAccessContext> read = start(requestedWorkspaceId);
    co_return co_await read;
}

SharedCompletion<KavelinAccessContext> KavelinAccessPreflight::restart(const std::optional<QString> &requestedWorkspaceId) {
    // Callers waiting on the earlier read hold their own handle and still get its result; later
    // calls share the new one.
    clearMemo();
    return start(requestedWorkspaceId);
}

Task<KavelinAccessContext> KavelinAccessPreflight::retry(std::optional<QString> requestedWorkspaceId) {
    const SharedCompletion<KavelinAccessContext> read = restart(requestedWorkspaceId);
    co_return co_await read;
}

namespace {

QString signedInUserId(supabase::SupabaseClient *client) {
    if (!client) return QString();
    const auto session = client->auth().currentSession();
    return session ? session->userId() : QString();
}

} // namespace

std::optional<QString> KavelinAccessPreflight::rememberedWorkspaceId() {
    supabase::SupabaseClient *current = client();
    // Subscribes here as well, because this can be called before any read has started.
    ensureAuthResetListener(current);
    const QString user = signedInUserId(current);
    // A workspace remembered for another user is not handed out, even if no sign-out was seen in
    // between.
    if (user.isEmpty() || user != _rememberedFor) return std::nullopt;
    return _rememberedWorkspaceId;
}

void KavelinAccessPreflight::rememberWorkspaceId(const std::optional<QString> &workspaceId) {
    const QString user = workspaceId ? signedInUserId(client()) : QString();
    // Without a workspace the user is left empty, so the test stops before it dereferences
    // workspaceId. A blank id, or nobody signed in, clears the pair together.
    if (user.isEmpty() || workspaceId->trimmed().isEmpty()) {
        _rememberedWorkspaceId.reset();
        _rememberedFor.clear();
        return;
    }
    _rememberedWorkspaceId = workspaceId->trimmed();
    _rememberedFor = user;
}

void KavelinAccessPreflight::clearMemo() {
    _memoKey.reset();
    _memo.reset();
}

// Completes `into` on each path, since callers wait on it without a time-out of their own. It is
// static and takes its arguments by value, so it needs nothing from the memo once it has started.
Task<void> KavelinAccessPreflight::check(supabase::SupabaseClient *client, std::optional<QString> requestedWorkspaceId,
                                         SharedCompletion<KavelinAccessContext> into) {
    if (!client) {
        into.complete(KavelinAccessContext::fail(QStringLiteral("backend_unavailable")));
        co_return;
    }
    try {
        supabase::RpcOptions options;
        options.timeoutMicros = timeoutMicros;
        // g++ 12 rejects a braced JSON literal inside a coroutine.
        Json params = Json::object();
        // No requested workspace is sent as an explicit JSON null, not left out.
        params["p_requested_workspace_id"] = requestedWorkspaceId ? Json(*requestedWorkspaceId) : Json();
        const supabase::Answer answer = co_await client->rpcAnswer(QStringLiteral("kavelin_current_access_context_v1"), params, options);
        into.complete(KavelinAccessContext::fromRpc(answer.value));
    } catch (...) {
        into.complete(KavelinAccessContext::fail(QStringLiteral("backend_unavailable")));
    }
}

} // namespace kavelin::access
