#include "supabase/supabase_client.h"

#include "supabase/service_context.h"

#include <QPointer>

namespace supabase {

namespace {

SupabaseClient *&sharedClient() {
    static SupabaseClient *client = nullptr;
    return client;
}

} // namespace

QString SupabaseClient::normalizeUrl(const QString &url) {
    QString out = url.trimmed();
    while (out.endsWith(QLatin1Char('/')))
        out.chop(1);
    return out;
}

SupabaseClient::SupabaseClient(ClientOptions options, QObject *parent) : QObject(parent), _options(std::move(options)) {
    Clock &clock = _options.clock ? *_options.clock : Clock::shared();
    _context = std::make_shared<ServiceContext>();
    _context->transport = std::make_shared<HttpTransport>(clock, _options.defaultTimeoutMicros);
    _context->baseUrl = normalizeUrl(_options.url);
    _context->apiKey = _options.publishableKey;

    AuthOptions auth;
    auth.autoRefreshToken = _options.autoRefreshToken;
    auth.pkceFlow = _options.pkceFlow;
    auth.detectSessionInUrl = _options.detectSessionInUrl;
    auth.sessionStorage = _options.sessionStorage;
    auth.sessionStorageKey = _options.sessionStorageKey;
    _auth = std::make_unique<AuthClient>(_context, auth);

    // Requests still running when the client is gone fall back to the key.
    QPointer<AuthClient> authPointer = _auth.get();
    const QString key = _options.publishableKey;
    _context->bearerToken = [authPointer, key]() -> Task<QString> {
        if (!authPointer) return []( QString k) -> Task<QString> { co_return k; }(key);
        return authPointer->bearerToken();
    };

    _rest = std::make_unique<PostgrestClient>(_context);
    _functions = std::make_unique<FunctionsClient>(_context);
    _storage = std::make_unique<StorageClient>(_context);
}

SupabaseClient::~SupabaseClient() {
    if (sharedClient() == this) sharedClient() = nullptr;
}

SupabaseClient *SupabaseClient::shared() {
    return sharedClient();
}

SupabaseClient &SupabaseClient::initialize(ClientOptions options) {
    if (!sharedClient()) sharedClient() = new SupabaseClient(std::move(options));
    return *sharedClient();
}

void SupabaseClient::resetSharedForTests() {
    delete sharedClient();
    sharedClient() = nullptr;
}

Task<Json> SupabaseClient::rpc(const QString &name, const Json &params, RpcOptions options) {
    return _rest->rpc(name, params, std::move(options));
}

QueryBuilder SupabaseClient::from(const QString &table) {
    return _rest->from(table);
}

} // namespace supabase
