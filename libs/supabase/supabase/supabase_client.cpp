#include "supabase/supabase_client.h"

#include "runtime/diagnostics/debug_log.h"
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
    _context->transport =
        std::make_shared<HttpTransport>(clock, _options.defaultTimeoutMicros, _options.maxResponseBytes);
    _context->baseUrl = normalizeUrl(_options.url);
    _context->apiKey = _options.publishableKey;
    // A server may echo the key back (in an error text, say); the log scrubs it wherever it shows.
    debuglog::rememberSecret(_options.publishableKey);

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
    _realtime = std::make_unique<RealtimeClient>(_context->baseUrl, _options.publishableKey, clock);
    _realtime->setMaxFrameBytes(_options.maxRealtimeFrameBytes);
    _authForRealtime = _auth->onAuthStateChange([realtime = _realtime.get()](AuthChangeEvent, std::optional<Session> session) {
        // Without a session the channels go on with the key alone.
        realtime->setAccessToken(session ? session->accessToken : QString());
    });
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
