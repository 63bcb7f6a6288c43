#pragma once

#include "runtime/async/task.h"
#include "runtime/json/json.h"
#include "supabase/auth_client.h"
#include "supabase/client_options.h"
#include "supabase/functions_client.h"
#include "supabase/postgrest_client.h"
#include "supabase/realtime_client.h"
#include "supabase/storage_client.h"

#include <QObject>
#include <memory>

namespace supabase {

struct ServiceContext;
class SupabaseClientHome;

// The one client of the backend service in a process: REST, auth, edge functions and storage
// over one transport, and the realtime socket. Every request carries `apikey` and the bearer of the current session.
class SupabaseClient final : public QObject {
    Q_OBJECT
public:
    explicit SupabaseClient(ClientOptions options, QObject *parent = nullptr); // tests make their own
    ~SupabaseClient() override;

    // The client in the home of the composition root in charge; nullptr until initialize() (or
    // without a root).
    static SupabaseClient *shared();
    // Makes the client in that home, once per home; later calls return the first client and
    // ignore their options. A client deleted by hand leaves its own home empty.
    static SupabaseClient &initialize(ClientOptions options);

    const ClientOptions &options() const { return _options; }
    PostgrestClient &rest() { return *_rest; }
    AuthClient &auth() { return *_auth; }
    FunctionsClient &functions() { return *_functions; }
    StorageClient &storage() { return *_storage; }
    RealtimeClient &realtime() { return *_realtime; }

    Task<Answer> rpcAnswer(const QString &name, const Json &params = Json::object(), RpcOptions options = {});
    Task<json::Document> rpcDocument(const QString &name, const Json &params = Json::object(), RpcOptions options = {});
    Task<json::BoundedDocument> rpcBoundedDocument(const QString &name, const Json &params, RpcOptions options,
                                                   std::vector<json::ListBound> bounds);
    QueryBuilder from(const QString &table); // the default schema; .schema("chat") for another

    // "https://x.example/" -> "https://x.example".
    static QString normalizeUrl(const QString &url);

private:
    ClientOptions _options;
    std::shared_ptr<ServiceContext> _context;
    std::unique_ptr<AuthClient> _auth;
    std::unique_ptr<PostgrestClient> _rest;
    std::unique_ptr<FunctionsClient> _functions;
    std::unique_ptr<StorageClient> _storage;
    std::unique_ptr<RealtimeClient> _realtime;
    Subscription _authForRealtime; // the access token follows sign-in, refresh and sign-out
    SupabaseClientHome *_home = nullptr; // where initialize() put it; none for a client of its own
};

// One call of a database function under the caller's abort signal, held by the call itself so
// that it outlives the caller's frame (the options only point at it); the answer read in place.
Task<Answer> rpcAnswerUnderSignal(SupabaseClient *client, QString schema, QString name, Json params, qint64 timeoutMicros,
                                  AbortSignal signal);

// Where the process's one client lives: the composition root owns a home, `initialize()` makes
// the client in the home of the root in charge, and the client ends with its home.
class SupabaseClientHome final {
public:
    SupabaseClientHome() = default;
    ~SupabaseClientHome();
    SupabaseClientHome(const SupabaseClientHome &) = delete;
    SupabaseClientHome &operator=(const SupabaseClientHome &) = delete;

    SupabaseClient *client() const { return _client.get(); }

private:
    friend class SupabaseClient;
    std::unique_ptr<SupabaseClient> _client;
};

} // namespace supabase
