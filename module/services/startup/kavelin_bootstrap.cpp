/*
 * Brings up the backend client in one guarded sequence: check the address, obtain a publishable
 * key, initialise the client, publish readiness. start returns a kept success or joins the running
 * attempt through _attempt. attempt turns the outcome into a result, and initialisation runs the
 * initialiser a single time and remembers how it ended. A blocked address or missing key is not
 * remembered, so a later start checks again.
 */
#include "startup/kavelin_bootstrap.h"

#include "build_settings/build_settings.h"
#include "plugin_api/secure_storage.h"
#include "runtime/composition/composition_slot.h"
#include "app_services/session_keychain.h"
#include "app_services/supabase_ready.h"
#include "supabase/supabase_client.h"

#include <QHostAddress>
#include <QUrl>

namespace kavelin::startup {

using namespace kavelin::app;
using namespace kavelin::services;

namespace {

// The texts are taken by value so that the coroutine owns them. An exception from the client's
// set-up leaves through the task and reaches initialisation.
Task<void> initializeSupabase(QString url, QString key, Clock *clock, std::shared_ptr<SecureStorage> storage,
                              QString storageKey) {
    supabase::ClientOptions options;
    options.url = url;
    options.publishableKey = key;
    options.autoRefreshToken = true;
    options.pkceFlow = true;
    options.detectSessionInUrl = false;
    options.clock = clock;
    options.sessionStorage = SessionKeychain::over(std::move(storage));
    options.sessionStorageKey = storageKey;
    supabase::SupabaseClient::initialize(std::move(options));
    co_return;
}

} // namespace

// Even a lone "/" counts as a path and is refused, so callers strip a trailing slash first, as
// attempt does with normalizeUrl.
bool isAcceptableBackendOrigin(const QString &origin) {
    const QUrl url(origin, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || !url.path().isEmpty()
        || url.hasQuery() || url.hasFragment())
        return false;
    if (url.scheme() == QStringLiteral("https")) return true;
    if (url.scheme() != QStringLiteral("http")) return false;
    if (url.host() == QStringLiteral("localhost")) return true;
    // A host that is not a literal IP address gives a null QHostAddress; no name is resolved, so
    // "localhost" is the one name accepted over http.
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

KavelinBootstrapOptions KavelinBootstrapOptions::fromBuildSettings(std::shared_ptr<SecureStorage> sessionStorage,
                                                                   Clock &clock) {
    KavelinBootstrapOptions options;
    options.approvedOrigin = build_settings::approvedOrigin();
    options.backendUrl = build_settings::backendUrl();
    options.publishableKey = build_settings::publishableKey();
    options.sessionStorage = std::move(sessionStorage);
    // Only the address is kept: the clock must outlive the options and the bootstrap built from
    // them.
    options.clock = &clock;
    return options;
}

KavelinBootstrap &KavelinBootstrap::shared() { return CompositionSlot<KavelinBootstrap>::get(); }

namespace {
// Runs inside the constructor's initialiser list, so a missing clock ends the process before the
// loader is built with it.
Clock &bootstrapClock(const KavelinBootstrapOptions &options) {
    if (!options.clock) qFatal("KavelinBootstrap needs a clock");
    return *options.clock;
}
} // namespace

// _loader reads from _options, not from the moved-from parameter. This relies on _options being
// declared before _loader in the class.
KavelinBootstrap::KavelinBootstrap(KavelinBootstrapOptions options)
    : _options(std::move(options)), _loader(_options.approvedOrigin, bootstrapClock(_options), _options.runtimeConfigTimeoutMicros) {}

Task<KavelinBootstrapResult> KavelinBootstrap::start() {
    if (_success) {
        KavelinBootstrapResult again = *_success; // the kept result stays for the next caller
        co_return again;
    }
    // Named first: g++ 12 destroys a capturing lambda written inside co_await twice.
    auto start = [this]() { return attemptAndKeepSuccess(); };
    co_return co_await _attempt.join(start);
}

Task<KavelinBootstrapResult> KavelinBootstrap::attemptAndKeepSuccess() {
    const KavelinBootstrapResult result = co_await attempt();
    // Only a ready result is kept; keeping another one would stop a later start from fetching the
    // key again.
    if (result.ready) _success = result;
    co_return result;
}

// Each return after the start mark sets the finish mark first; a new early return must do the
// same, or the bootstrap would still count as running.
Task<KavelinBootstrapResult> KavelinBootstrap::attempt() {
    SupabaseReady::markBootstrapStarted(*_options.clock);
    const QString address = _loader.normalizeUrl(_options.backendUrl);
    // Both tests are needed: the first ties the address to the approved origin, the second refuses
    // an approved origin that is itself malformed or plain http off loopback. The approved origin
    // is compared as given, so it must carry no trailing slash.
    if (address != _options.approvedOrigin || !isAcceptableBackendOrigin(address)) {
        SupabaseReady::markBootstrapFinished(*_options.clock);
        co_return KavelinBootstrapResult::blockedUnapprovedUrl();
    }

    QString key = _options.publishableKey.trimmed();
    // A configured key wins and spares the request. The loader reports its problems as an empty
    // key, which ends in keyNotConfigured below.
    if (key.isEmpty()) key = co_await _loader.load(address);
    if (key.isEmpty()) {
        SupabaseReady::markBootstrapFinished(*_options.clock);
        co_return KavelinBootstrapResult::keyNotConfigured();
    }

    bool initialised = false;
    try {
        co_await initialisation(address, key);
        initialised = true;
    } catch (...) {
        // Neither shown nor logged: the reason says enough and the text may carry the address.
    }
    if (initialised) SupabaseReady::setReady(true);
    SupabaseReady::markBootstrapFinished(*_options.clock);
    co_return initialised ? KavelinBootstrapResult::supabaseReady() : KavelinBootstrapResult::initFailed();
}

Task<void> KavelinBootstrap::initialisation(QString url, QString key) {
    if (!_initialisation) {
        SharedCompletion<void> once;
        // Stored before the first suspension, so a second caller arriving meanwhile waits for this
        // run instead of starting another.
        _initialisation = once;
        try {
            if (_options.initializer) {
                co_await _options.initializer(url, key);
            } else {
                co_await initializeSupabase(url, key, _options.clock, _options.sessionStorage, _options.sessionStorageKey);
            }
            once.complete();
        } catch (...) {
            // The failure is kept as well: each later call rethrows it below without running the
            // initialiser, and its url and key are ignored.
            once.fail(std::current_exception());
        }
    }
    SharedCompletion<void> once = *_initialisation;
    co_await once;
}

Task<KavelinBootstrapResult> initializeKavelin() { co_return co_await KavelinBootstrap::shared().start(); }

} // namespace kavelin::startup
