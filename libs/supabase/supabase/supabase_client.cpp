#include "supabase/supabase_client.h"

#include "runtime/composition/composition_slot.h"
#include "runtime/diagnostics/debug_log.h"
#include "supabase/service_context.h"

#include <QPointer>

namespace supabase {

namespace {

SupabaseClientHome *currentHome() { return CompositionSlot<SupabaseClientHome>::getOrNull(); }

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
    // A refused token is handled once the refused call has returned to its caller.
    auto refused = [authPointer](const QString &token) {
        if (!authPointer) return;
        QMetaObject::invokeMethod(
            authPointer.data(), [authPointer, token]() { if (authPointer) authPointer->accessTokenRefused(token); },
            Qt::QueuedConnection);
    };
    _context->bearerRefused = refused;
    _realtime->setAccessTokenRefusedHandler(refused);
    _authForRealtime = _auth->onAuthStateChange([realtime = _realtime.get(), authPointer](AuthChangeEvent event,
                                                                                          std::optional<Session> session) {
        // Without a session the channels go on with the key alone; a session the service ended
        // stops them all (their joins would only be refused again), the next sign-in's screens
        // make their own.
        realtime->setAccessToken(session ? session->accessToken : QString());
        if (event == AuthChangeEvent::signedOut && authPointer && authPointer->sessionEndedByService())
            (void)realtime->removeAllChannels();
    });
}

SupabaseClient::~SupabaseClient() {
    // Deleted by hand rather than by its home: its home forgets it, whichever root is in charge.
    if (_home && _home->_client.get() == this) (void)_home->_client.release();
}

SupabaseClientHome::~SupabaseClientHome() {
    _client.reset(); // the home is empty before the client ends
}

SupabaseClient *SupabaseClient::shared() {
    SupabaseClientHome *home = currentHome();
    return home ? home->client() : nullptr;
}

SupabaseClient &SupabaseClient::initialize(ClientOptions options) {
    SupabaseClientHome &home = CompositionSlot<SupabaseClientHome>::get();
    if (!home._client) {
        home._client = std::make_unique<SupabaseClient>(std::move(options));
        home._client->_home = &home;
    }
    return *home._client;
}

Task<Answer> SupabaseClient::rpcAnswer(const QString &name, const Json &params, RpcOptions options) {
    return _rest->rpcAnswer(name, params, std::move(options));
}

Task<json::Document> SupabaseClient::rpcDocument(const QString &name, const Json &params, RpcOptions options) {
    return _rest->rpcDocument(name, params, std::move(options));
}

Task<json::BoundedDocument> SupabaseClient::rpcBoundedDocument(const QString &name, const Json &params, RpcOptions options,
                                                               std::vector<json::ListBound> bounds) {
    return _rest->rpcBoundedDocument(name, params, std::move(options), std::move(bounds));
}

namespace {

// The options of a call under `signal`, which the calling frame holds.
RpcOptions underSignal(const QString &schema, qint64 timeoutMicros, AbortSignal &signal) {
    RpcOptions options;
    options.schema = schema;
    options.timeoutMicros = timeoutMicros;
    options.abort = &signal;
    return options;
}

} // namespace

Task<Answer> rpcAnswerUnderSignal(SupabaseClient *client, QString schema, QString name, Json params, qint64 timeoutMicros,
                                  AbortSignal signal) {
    co_return co_await client->rpcAnswer(name, params, underSignal(schema, timeoutMicros, signal));
}

QueryBuilder SupabaseClient::from(const QString &table) {
    return _rest->from(table);
}

} // namespace supabase
