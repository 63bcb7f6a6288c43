/*
 * Decides whether the answer of an asynchronous workspace read may still be used. Beginning a read
 * gives it a token in a named lane and a snapshot of two generation counters; after the backend
 * answers, the read is compared with the shared state and throws if the user, a generation or the
 * lane's newest token has moved on. Invalidation raises the counters and drops lane entries
 * instead of stopping calls under way. The transport and its reads share one state object, and a
 * successful caller must still settle the read.
 */
#include "workspace_inbox/kavelin_workspace_inbox_rpc_transport.h"

#include "app_services/safe_supabase_failure.h"
#include "supabase/supabase_client.h"
#include "workspace_inbox/kavelin_workspace_inbox_errors.h"

#include <QPointer>

#include <optional>
#include <type_traits>

namespace kavelin::workspace_inbox {

using namespace kavelin::services;

namespace transport {

// Held by shared pointer from the transport and from each read, so a read can outlive the
// transport that began it. It has no lock, so its users must stay on one thread.
struct State {
    // Becomes null when the given client is destroyed. useShared keeps that case apart from "no
    // client given", so such a transport does not switch to the process-wide client.
    QPointer<supabase::SupabaseClient> client;
    bool useShared = true;
    // One counter for all scopes and lanes, so a token is unique within this state; the first is
    // 1.
    qint64 readCounter = 0;
    // Keyed by scope, and a missing entry counts as 0. Entries only grow and are not removed, so
    // an old snapshot cannot match again after an invalidation.
    QHash<QString, qint64> cacheGenerations;
    QHash<QString, qint64> dataGenerations;
    // Keyed by lane. The latest token stays after a read settles, so that read can still pass
    // ensureCurrent; the pending token goes when it settles.
    QHash<QString, qint64> latestLaneTokens;
    QHash<QString, qint64> pendingLaneTokens;
    QHash<QString, QSet<qint64>> openProjectionReads;

    supabase::SupabaseClient *backend() const {
        return useShared ? supabase::SupabaseClient::shared() : client.data();
    }

    // No client, no session and a blank user id all give "session", so signed-out reads share one
    // scope, and signing in moves later calls to another.
    QString sessionKey() const {
        supabase::SupabaseClient *current = backend();
        if (!current) return QStringLiteral("session");
        const auto session = current->auth().currentSession();
        const QString userId = session ? session->userId().trimmed() : QString();
        return userId.isEmpty() ? QStringLiteral("session") : userId;
    }

    QString scopeOf(const QString &workspaceId) const {
        return kavelinConfidentialProjectionScope(sessionKey(), workspaceId);
    }
};

} // namespace transport

namespace {

using transport::State;

// Removes the pending entry only if it still holds this token: when read 5 settles after read 7
// has taken the lane, 7 stays pending. Settling twice does no harm.
void settleScopedRead(State &state, const QString &laneKey, const QString &scope, qint64 token, bool projection) {
    const auto pending = state.pendingLaneTokens.constFind(laneKey);
    if (pending != state.pendingLaneTokens.constEnd() && *pending == token) state.pendingLaneTokens.remove(laneKey);
    if (!projection) return;
    const auto open = state.openProjectionReads.find(scope);
    if (open == state.openProjectionReads.end()) return;
    open->remove(token);
    if (open->isEmpty()) state.openProjectionReads.erase(open);
}

// The prefix must end in "::"; without it, scope "u1::ab" would also match the lanes of "u1::abc".
bool laneInScope(const QString &laneKey, const QString &prefix) { return laneKey.startsWith(prefix); }

} // namespace

// Trimming and lower-casing make " WS1 " and "ws1" one workspace, so user u1 gets "u1::ws1" for
// both.
QString kavelinConfidentialProjectionScope(const QString &sessionKey, const QString &workspaceId) {
    return sessionKey + QStringLiteral("::") + workspaceId.trimmed().toLower();
}

supabase::SupabaseClient *KavelinWorkspaceInboxRpcTransport::client() const {
    return _state->useShared ? nullptr : _state->client.data();
}

KavelinWorkspaceInboxRpcTransport::KavelinWorkspaceInboxRpcTransport(supabase::SupabaseClient *client)
    : _state(std::make_shared<State>()) {
    _state->client = client;
    _state->useShared = client == nullptr;
}

QString KavelinWorkspaceInboxRpcTransport::sessionKey() const { return _state->sessionKey(); }

QString KavelinWorkspaceInboxRpcTransport::projectionScope(const QString &workspaceId) const {
    return _state->scopeOf(workspaceId);
}

QString KavelinWorkspaceInboxRpcTransport::cacheKey(const QString &workspaceId, const QString &kind,
                                                    const QString &key) const {
    return projectionScope(workspaceId) + QStringLiteral("::") + kind + QStringLiteral("::") + key;
}

// For user u1 and workspace ws1, one invalidateWorkspace followed by one invalidateDataReads turns
// "u1::ws1:0:0" into "u1::ws1:1:2", as the first raises both counters and the second only the data
// one.
QString KavelinWorkspaceInboxRpcTransport::cacheRevision(const QString &workspaceId) const {
    const QString scope = projectionScope(workspaceId);
    return scope + QLatin1Char(':') + QString::number(_state->cacheGenerations.value(scope)) + QLatin1Char(':')
           + QString::number(_state->dataGenerations.value(scope));
}

KavelinWorkspaceScopedRead KavelinWorkspaceInboxRpcTransport::beginRead(const QString &workspaceId,
                                                                         const QString &lane) {
    return begin(workspaceId, lane, false);
}

KavelinWorkspaceScopedRead KavelinWorkspaceInboxRpcTransport::beginProjectionRead(const QString &workspaceId,
                                                                                   const QString &lane) {
    return begin(workspaceId, lane, true);
}

KavelinWorkspaceScopedRead KavelinWorkspaceInboxRpcTransport::begin(const QString &workspaceId, const QString &lane,
                                                                     bool projection) {
    State &state = *_state;
    KavelinWorkspaceScopedRead read;
    read._state = _state;
    read._workspaceId = workspaceId;
    read._scope = state.scopeOf(workspaceId);
    read._laneKey = read._scope + QStringLiteral("::") + lane;
    read._token = ++state.readCounter;
    read._projection = projection;
    read._cacheGeneration = state.cacheGenerations.value(read._scope);
    read._dataGeneration = state.dataGenerations.value(read._scope);
    if (projection) {
        // The older read of the lane is superseded anyway; it loses its protection.
        const auto older = state.latestLaneTokens.constFind(read._laneKey);
        if (older != state.latestLaneTokens.constEnd()) {
            const auto open = state.openProjectionReads.find(read._scope);
            if (open != state.openProjectionReads.end()) open->remove(*older);
        }
    }
    // Overwriting both entries is what supersedes an older read in the lane: its next
    // ensureCurrent finds a different token and throws.
    state.latestLaneTokens.insert(read._laneKey, read._token);
    state.pendingLaneTokens.insert(read._laneKey, read._token);
    if (projection) state.openProjectionReads[read._scope].insert(read._token);
    return read;
}

// Throws while the lane's newest read is unsettled. Settling or abandoning that read, or an
// invalidation that drops its entry, lets the check pass again.
void KavelinWorkspaceInboxRpcTransport::ensureLaneStable(const QString &workspaceId, const QString &lane) const {
    const QString laneKey = projectionScope(workspaceId) + QStringLiteral("::") + lane;
    if (_state->pendingLaneTokens.contains(laneKey))
        throw KavelinWorkspaceStateError(workspace_codes::readPending);
}

void KavelinWorkspaceInboxRpcTransport::invalidateWorkspace(const QString &workspaceId) {
    State &state = *_state;
    const QString scope = projectionScope(workspaceId);
    const QString prefix = scope + QStringLiteral("::");
    // Raising the cache generation ends projection reads too. Dropping the pending entries as well
    // frees the lanes at once, even while old calls are still running.
    ++state.cacheGenerations[scope];
    ++state.dataGenerations[scope];
    for (auto *lanes : {&state.latestLaneTokens, &state.pendingLaneTokens})
        lanes->removeIf([&prefix](const auto &entry) { return laneInScope(entry.key(), prefix); });
    state.openProjectionReads.remove(scope);
}

// Leaves open projection reads valid. With projection read 4 and plain read 5 open in different
// lanes, 4 keeps its entries and still passes ensureCurrent, while 5 fails on the data generation.
void KavelinWorkspaceInboxRpcTransport::invalidateDataReads(const QString &workspaceId) {
    State &state = *_state;
    const QString scope = projectionScope(workspaceId);
    const QString prefix = scope + QStringLiteral("::");
    ++state.dataGenerations[scope];
    const QSet<qint64> open = state.openProjectionReads.value(scope);
    for (auto *lanes : {&state.latestLaneTokens, &state.pendingLaneTokens})
        lanes->removeIf([&prefix, &open](const auto &entry) {
            return laneInScope(entry.key(), prefix) && !open.contains(entry.value());
        });
}

void KavelinWorkspaceScopedRead::ensureCurrent() const {
    // The order of the checks decides which code the caller sees: invalidateWorkspace also raises
    // the data generation and drops the lane entries, but is reported as cacheInvalidated.
    const State &state = *_state;
    // A read begun for one user never answers for another: the session changed under it.
    if (state.scopeOf(_workspaceId) != _scope
        || state.cacheGenerations.value(_scope) != _cacheGeneration)
        throw KavelinWorkspaceStateError(workspace_codes::cacheInvalidated);
    if (!_projection && state.dataGenerations.value(_scope) != _dataGeneration)
        throw KavelinWorkspaceStateError(workspace_codes::dataInvalidated);
    // A missing entry counts as superseded, which is how an abandoned read is refused.
    const auto latest = state.latestLaneTokens.constFind(_laneKey);
    if (latest == state.latestLaneTokens.constEnd() || *latest != _token)
        throw KavelinWorkspaceStateError(workspace_codes::readSuperseded);
}

// If the check throws, the read is not settled here, so the caller has to settle it or clear the
// workspace.
void KavelinWorkspaceScopedRead::markCommitted() const {
    ensureCurrent();
    markSettled();
}

void KavelinWorkspaceScopedRead::markSettled() const {
    settleScopedRead(*_state, _laneKey, _scope, _token, _projection);
}

// Drops the latest token as well, so this read cannot pass ensureCurrent again; a newer read's
// token is left in place.
void KavelinWorkspaceScopedRead::markAbandoned() const {
    State &state = *_state;
    const auto latest = state.latestLaneTokens.constFind(_laneKey);
    if (latest != state.latestLaneTokens.constEnd() && *latest == _token) state.latestLaneTokens.remove(_laneKey);
    markSettled();
}

namespace {

// The backend's call for each kind of answer (plain functions: the coroutine awaits one call).
Task<supabase::Answer> backendCall(supabase::SupabaseClient *client, const QString &rpcName, const Json &params,
                                   supabase::RpcOptions options, std::type_identity<supabase::Answer>) {
    return client->rpcAnswer(rpcName, params, std::move(options));
}
Task<json::Document> backendCall(supabase::SupabaseClient *client, const QString &rpcName, const Json &params,
                                 supabase::RpcOptions options, std::type_identity<json::Document>) {
    return client->rpcDocument(rpcName, params, std::move(options));
}

} // namespace

Task<supabase::Answer> KavelinWorkspaceScopedRead::invoke(QString rpcName, Json params, supabase::RpcOptions options) const {
    return invokeRead<supabase::Answer>(*this, std::move(rpcName), std::move(params), std::move(options));
}

Task<json::Document> KavelinWorkspaceScopedRead::invokeDocument(QString rpcName, Json params,
                                                                supabase::RpcOptions options) const {
    return invokeRead<json::Document>(*this, std::move(rpcName), std::move(params), std::move(options));
}

// Works on its own copy of the read, so the task does not depend on the object that invoke was
// called on.
template<typename Answer>
Task<Answer> KavelinWorkspaceScopedRead::invokeRead(KavelinWorkspaceScopedRead read, QString rpcName, Json params,
                                                    supabase::RpcOptions options) {
    std::exception_ptr failure;
    std::optional<Answer> answer;
    try {
        const State &state = *read._state;
        const QString scopeBefore = state.scopeOf(read._workspaceId);
        const qint64 generationBefore = state.cacheGenerations.value(scopeBefore);
        supabase::SupabaseClient *client = state.backend();
        if (!client) throw ServerUnavailableError();
        // Set after the caller's options arrive, so a schema given there is overridden.
        options.schema = QStringLiteral("chat");
        // The type_identity argument carries no data; it only selects the backendCall overload for
        // the wanted answer type.
        answer.emplace(co_await backendCall(client, rpcName, params, options, std::type_identity<Answer>{}));
        const QString scopeAfter = read._state->scopeOf(read._workspaceId);
        // Covers changes during the call itself; ensureCurrent then compares with the moment the
        // read began, which may be earlier.
        if (scopeAfter != scopeBefore || read._state->cacheGenerations.value(scopeAfter) != generationBefore)
            throw KavelinWorkspaceStateError(workspace_codes::cacheInvalidated);
        read.ensureCurrent();
    } catch (...) {
        failure = std::current_exception();
    }
    // A successful read is still pending here; the caller settles it once the answer has been put
    // to use.
    if (!failure) co_return std::move(*answer);
    // Frees the lane after a failure, so ensureLaneStable does not keep reporting a read that has
    // ended.
    read.markSettled();
    std::rethrow_exception(failure);
}

} // namespace kavelin::workspace_inbox
