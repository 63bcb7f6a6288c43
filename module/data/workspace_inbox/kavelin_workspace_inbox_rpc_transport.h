#pragma once

#include "runtime/async/task.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "supabase/answer.h"
#include "supabase/postgrest_client.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <exception>
#include <functional>
#include <memory>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::workspace_inbox {

// The session key, "::" and the workspace id trimmed and lower-cased: the prefix of every cache
// key and read lane of the workspace inbox.
QString kavelinConfidentialProjectionScope(const QString &sessionKey, const QString &workspaceId);

class KavelinWorkspaceInboxRpcTransport;

namespace transport {
struct State;
}

// One read of the workspace inbox, handed out by the transport. Its answer is refused when,
// while it was in flight, the workspace's caches were cleared, its data reads invalidated (data
// reads only), a newer read of the same lane began, or the signed-in user changed.
class KavelinWorkspaceScopedRead final {
public:
    qint64 token() const { return _token; }
    bool isProjectionRead() const { return _projection; }

    // Calls one RPC of schema "chat" with `params` as they are (callers pass p_workspace_id) and
    // checks the answer as it arrives; on any failure the read is settled and the error passed on.
    // The answer is read in place (shaped by options.rows).
    Task<supabase::Answer> invoke(QString rpcName, Json params, supabase::RpcOptions options = {}) const;
    // The same, the whole answer as a document.
    Task<json::Document> invokeDocument(QString rpcName, Json params, supabase::RpcOptions options = {}) const;
    // Throws KavelinWorkspaceStateError when the read went stale.
    void ensureCurrent() const;
    void markCommitted() const; // ensureCurrent, then settles
    void markSettled() const;
    void markAbandoned() const; // no longer the lane's latest read, and settled

    // Runs `action`; when it fails, settles the read and passes the same failure on.
    template<typename T>
    Task<T> protect(std::function<Task<T>()> action) const {
        return protectRead<T>(*this, std::move(action));
    }

private:
    friend class KavelinWorkspaceInboxRpcTransport;
    template<typename T>
    static Task<T> protectRead(KavelinWorkspaceScopedRead read, std::function<Task<T>()> action) {
        std::exception_ptr failure;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await action();
                co_return;
            } else {
                T value = co_await action();
                co_return value;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        read.markSettled();
        std::rethrow_exception(failure);
    }
    template<typename Answer>
    static Task<Answer> invokeRead(KavelinWorkspaceScopedRead read, QString rpcName, Json params,
                                   supabase::RpcOptions options);

    std::shared_ptr<transport::State> _state;
    QString _workspaceId;
    QString _scope;
    QString _laneKey;
    qint64 _token = 0;
    bool _projection = false;
    qint64 _cacheGeneration = 0;
    qint64 _dataGeneration = 0;
};

// The one road of the workspace inbox's reads to the backend: RPCs of schema "chat" through the
// backend client, every read and cache key scoped to (signed-in user, workspace), and answers
// that went stale in flight refused. It caches nothing and keeps only counters in memory.
class KavelinWorkspaceInboxRpcTransport final {
public:
    // Without a client, the process-wide backend client is used at each call.
    explicit KavelinWorkspaceInboxRpcTransport(supabase::SupabaseClient *client = nullptr);

    // The client this transport reads through (nothing: the process-wide one), so the screen's
    // other requests go to the same backend.
    supabase::SupabaseClient *client() const;
    // The signed-in user's id, or "session" without a session.
    QString sessionKey() const;
    QString projectionScope(const QString &workspaceId) const;
    QString cacheKey(const QString &workspaceId, const QString &kind, const QString &key) const;
    // The workspace scope, the cache generation and the data generation, joined by ":".
    QString cacheRevision(const QString &workspaceId) const;

    KavelinWorkspaceScopedRead beginRead(const QString &workspaceId, const QString &lane);
    // Reads whose answers carry confidential projections; they survive a data invalidation.
    KavelinWorkspaceScopedRead beginProjectionRead(const QString &workspaceId, const QString &lane);
    // Throws "KAVELIN_WORKSPACE_READ_PENDING" while a read of the lane has not settled.
    void ensureLaneStable(const QString &workspaceId, const QString &lane) const;
    // Full clear: every read of the workspace in flight is refused.
    void invalidateWorkspace(const QString &workspaceId);
    // Only the data reads (not the projection reads) of the workspace in flight are refused.
    void invalidateDataReads(const QString &workspaceId);

private:
    KavelinWorkspaceScopedRead begin(const QString &workspaceId, const QString &lane, bool projection);
    std::shared_ptr<transport::State> _state;
};

} // namespace kavelin::workspace_inbox
