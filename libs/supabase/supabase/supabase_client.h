#pragma once

#include "runtime/async/task.h"
#include "runtime/json/json.h"
#include "supabase/auth_client.h"
#include "supabase/client_options.h"
#include "supabase/functions_client.h"
#include "supabase/postgrest_client.h"
#include "supabase/storage_client.h"

#include <QObject>
#include <memory>

namespace supabase {

struct ServiceContext;

// The one client of the backend service in a process: REST, auth, edge functions and storage
// over one transport. Every request carries `apikey` and the bearer of the current session.
class SupabaseClient final : public QObject {
    Q_OBJECT
public:
    explicit SupabaseClient(ClientOptions options, QObject *parent = nullptr); // tests make their own
    ~SupabaseClient() override;

    static SupabaseClient *shared(); // nullptr until initialize()
    // Once per process; later calls return the first client and ignore their options.
    static SupabaseClient &initialize(ClientOptions options);
    static void resetSharedForTests();

    const ClientOptions &options() const { return _options; }
    PostgrestClient &rest() { return *_rest; }
    AuthClient &auth() { return *_auth; }
    FunctionsClient &functions() { return *_functions; }
    StorageClient &storage() { return *_storage; }

    Task<Json> rpc(const QString &name, const Json &params = Json::object(), RpcOptions options = {});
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
};

} // namespace supabase
