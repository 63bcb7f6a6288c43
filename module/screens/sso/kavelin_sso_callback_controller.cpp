/*
 * Carries a sign-on callback from captured link to installed session. run() takes the material,
 * exchanges it for a payload, prepares a session from it and then either installs it or stops in
 * the confirming phase until confirm() or cancel() is called. install() is the shared last step
 * and ends by announcing the route to open. Failures and cancellation go through fail(), which
 * moves the generation on so that work still waiting cannot complete the sign-in. After an await,
 * the coroutines check a QPointer before touching members, because the controller may have been
 * destroyed meanwhile.
 */
#include "sso/kavelin_sso_callback_controller.h"

#include "runtime/async/timeout.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/json/json.h"
#include "sso/kavelin_sso_contract.h"
#include "sso/kavelin_sso_return_route.h"
#include "sso/kavelin_sso_session_preparation.h"
#include "supabase/supabase_client.h"

#include <QPointer>

namespace kavelin::sso {

namespace {

const QString ssoCallbackTag = QStringLiteral("[SSO]");

// The exchange with its own client, limited by the caller's time-out.
Task<KavelinSsoSessionPayload> runSsoExchange(QUrl endpoint, Clock *clock, QString code, QString state,
                                              std::optional<QString> verifier, qint64 timeoutMicros, AbortSignal signal) {
    // The client lives in this coroutine's frame, so it lasts as long as the exchange. Its own
    // limit is one second longer than the caller's (21 s against the default 20 s), so the outer
    // time-out fires first and decides the message.
    KavelinSsoExchangeClient client(endpoint, *clock);
    co_return co_await client.exchange(code, state, verifier, signal, timeoutMicros + seconds(1));
}

} // namespace

KavelinSsoCallbackController::KavelinSsoCallbackController(Options options, QObject *parent)
    : QObject(parent), _options(std::move(options)), _message(checkingText()) {
    // run() dereferences the capture without a check, so a null one is replaced by the empty
    // capture, which ends in the incomplete-link message.
    if (!_options.capture) _options.capture = KavelinInitialLocationCapture::nonWeb();
    if (auto *client = supabase::SupabaseClient::shared()) {
        // Each option is filled separately: a caller may set its own origin, for example, and
        // still get the shared client's key and auth part.
        if (_options.apiOrigin.isEmpty()) _options.apiOrigin = QUrl(client->options().url);
        if (_options.apiKey.isEmpty()) _options.apiKey = client->options().publishableKey;
        if (!_options.auth) _options.auth = &client->auth();
    }
}

KavelinSsoCallbackController::~KavelinSsoCallbackController() {
    _generation.invalidate();
    clearMaterial();
    _prepared.reset();
}

Clock &KavelinSsoCallbackController::clock() const {
    return _options.clock ? *_options.clock : Clock::shared();
}

QString KavelinSsoCallbackController::checkingText() {
    return QStringLiteral("Vérification de la connexion Kavelin…");
}
QString KavelinSsoCallbackController::unauthorisedDataText() {
    return QStringLiteral("Ce lien contient des données de connexion non autorisées. Revenez dans l’application source "
                          "et ouvrez de nouveau la cible.");
}
QString KavelinSsoCallbackController::incompleteLinkText() {
    return QStringLiteral("Ce lien de connexion est incomplet ou non valide. Revenez dans l’application source et "
                          "ouvrez de nouveau la cible.");
}
QString KavelinSsoCallbackController::loginRequiredText() {
    return QStringLiteral("Connectez-vous sur Norvane pour continuer vers Kavelin.");
}
QString KavelinSsoCallbackController::unavailableText() {
    return QStringLiteral("La connexion sécurisée est momentanément indisponible. Revenez dans l’application source "
                          "et ouvrez de nouveau la cible.");
}
QString KavelinSsoCallbackController::tooSlowText() {
    return QStringLiteral("La connexion prend trop de temps. Réessayez.");
}
QString KavelinSsoCallbackController::unfinishedText() {
    return QStringLiteral("La connexion sécurisée n’a pas pu être terminée. Revenez dans l’application source et "
                          "ouvrez de nouveau la cible.");
}
QString KavelinSsoCallbackController::cancelledText() {
    return QStringLiteral("Connexion annulée. Aucune session n’a été remplacée.");
}

// Wipes both places the code and state can be: the copy taken by run() and whatever the shared
// capture still holds. The capture's flags survive, and repeated calls are harmless.
void KavelinSsoCallbackController::clearMaterial() {
    if (_consumed) _consumed->clear();
    _consumed.reset();
    if (_options.capture) _options.capture->clearMaterial();
}

// Leaves the code and state alone, so run() clears them before calling this. Dropping _prepared
// ensures that a refused or cancelled session cannot be installed later.
void KavelinSsoCallbackController::fail(const QString &text) {
    _generation.invalidate();
    _prepared.reset();
    _phase = Phase::failed;
    _message = text;
    emit changed();
}

// The page calls this each time it is shown; the flag, never reset, keeps the material from being
// asked for twice.
void KavelinSsoCallbackController::start() {
    if (_started) return;
    _started = true;
    const quint64 generation = _generation.next();
    run(generation);
}

Task<void> KavelinSsoCallbackController::run(quint64 generation) {
    QPointer<KavelinSsoCallbackController> self = this;
    auto &capture = *_options.capture;
    if (capture.forbiddenTokenPresent) {
        clearMaterial();
        fail(unauthorisedDataText());
        co_return;
    }
    // Kept in a member rather than a local so that clearMaterial() and the destructor can wipe it.
    _consumed = capture.consumeMaterial();
    if (!_consumed) {
        const bool ssoError = bool(capture.ssoError);
        clearMaterial();
        fail(ssoError ? loginRequiredText() : incompleteLinkText());
        co_return;
    }
    // Only a state this client issued is taken straight; with a flow of ours waiting, any other
    // state is a link we did not ask for.
    const std::optional<KavelinSsoStartedFlow> flow = KavelinSsoStartedFlows::take(_consumed->state());
    // A matching flow brings its verifier and may go straight through. Without one the exchange
    // runs with no verifier, and the session then always waits for confirmation.
    const bool handOff = !flow;
    if (handOff && KavelinSsoStartedFlows::anyPending()) {
        clearMaterial();
        fail(incompleteLinkText());
        co_return;
    }
    if (!_options.bootstrap.ready) {
        clearMaterial();
        fail(unavailableText());
        co_return;
    }
    try {
        const QUrl endpoint = KavelinSsoContract::exchangeEndpoint(_options.apiOrigin.toString(QUrl::RemovePath));
        // Everything the exchange needs is copied to locals, because the controller and its
        // members may be gone while it is pending.
        Clock *clockPointer = &clock();
        const QString code = _consumed->code();
        const QString state = _consumed->state();
        const std::optional<QString> verifier = flow ? std::optional<QString>(flow->codeVerifier) : std::nullopt;
        const qint64 exchangeTimeout = _options.exchangeTimeoutMicros;
        // A plain lambda that passes its captures on by value: the coroutine keeps its own copies
        // in its frame and does not depend on the lambda's lifetime.
        auto exchangeWork = [endpoint, clockPointer, code, state, verifier, exchangeTimeout](AbortSignal signal) {
            return runSsoExchange(endpoint, clockPointer, code, state, verifier, exchangeTimeout, signal);
        };
        const KavelinSsoSessionPayload payload = co_await withTimeout<KavelinSsoSessionPayload>(
            *clockPointer, exchangeTimeout, exchangeWork, QStringLiteral("sso:exchange"));
        if (!self) co_return;
        // The code and state have served their purpose, so they are dropped before the session
        // work and are already gone while a confirmation is on screen.
        clearMaterial();
        KavelinSsoSessionPreparation preparation(_options.apiKey, _options.apiOrigin, *clockPointer);
        const supabase::Session session = co_await preparation.prepare(payload, _options.sessionTimeoutMicros);
        if (!self || !_generation.isCurrent(generation)) co_return;
        preparation.requireFreshSession(session);
        _prepared = session;
        _target = payload.target;
        const auto current = _options.auth ? _options.auth->currentSession() : std::nullopt;
        // No current session, or one of the same user, replaces nobody. Signed in as user A with a
        // session for user B, even a flow started here has to be confirmed.
        const bool replacesAnother = current && current->userId() != session.userId();
        if (handOff || replacesAnother) {
            const QString email = json::string(json::member(session.user, "email"));
            _pendingAccount = email.isEmpty() ? session.userId() : email;
            _phase = Phase::confirming;
            emit changed();
            // The run ends here with the session in _prepared and the generation unchanged;
            // confirm() picks both up.
            co_return;
        }
        co_await install(generation);
    } catch (const KavelinSsoExchangeException &error) {
        if (self) {
            debuglog::write(ssoCallbackTag, QStringLiteral("sign-on refused"), {{QStringLiteral("code"), error.code}});
            clearMaterial();
            fail(kavelinFriendlyExchangeError(error.code));
        }
    } catch (const TimeoutError &) {
        if (self) {
            clearMaterial();
            fail(tooSlowText());
        }
    } catch (const std::exception &) {
        if (self) {
            clearMaterial();
            fail(unfinishedText());
        }
    }
}

Task<void> KavelinSsoCallbackController::install(quint64 generation) {
    QPointer<KavelinSsoCallbackController> self = this;
    if (!_prepared) co_return;
    // A copy, since _prepared can be reset or the controller destroyed while the installation is
    // awaited.
    const supabase::Session session = *_prepared;
    KavelinSsoSessionPreparation preparation(_options.apiKey, _options.apiOrigin, clock());
    co_await preparation.installFreshSession(_options.auth, session);
    if (!self) co_return;
    _prepared.reset();
    clearMaterial();
    if (!_generation.isCurrent(generation)) co_return;
    KavelinSsoContract::clearExplicitLogout();
    // Called even when a target exists and wins. The order is target, then remembered route, then
    // "/".
    const std::optional<QString> remembered = consumeSsoReturnRoute();
    QString destination = QStringLiteral("/");
    if (_target) destination = _target->route();
    else if (remembered) destination = *remembered;
    _destination = destination;
    _phase = Phase::done;
    emit changed();
    // Phase and destination are set before either signal so that listeners can read them. This one
    // comes last because its listener may replace the page that owns the controller; no member is
    // used afterwards.
    emit finished(destination);
}

void KavelinSsoCallbackController::confirm() {
    // Leaving the confirming phase at once makes a second click, or a late cancel, do nothing.
    if (_phase != Phase::confirming) return;
    _phase = Phase::checking;
    _message = checkingText();
    emit changed();
    const quint64 generation = _generation.current();
    // The lambda captures nothing and takes its values as parameters: parameters are copied into
    // the coroutine frame, whereas captures would die with the temporary lambda at the first
    // suspension. Nobody awaits the task, so errors have to be turned into messages here.
    [](QPointer<KavelinSsoCallbackController> self, quint64 generation) -> Task<void> {
        try {
            if (self) co_await self->install(generation);
        } catch (const KavelinSsoExchangeException &error) {
            if (self) self->fail(kavelinFriendlyExchangeError(error.code));
        } catch (const TimeoutError &) {
            if (self) self->fail(tooSlowText());
        } catch (const std::exception &) {
            if (self) self->fail(unfinishedText());
        }
    }(this, generation);
}

// Ends in the failed phase with its own sentence; the session already signed in is not touched.
void KavelinSsoCallbackController::cancel() {
    if (_phase != Phase::confirming) return;
    fail(cancelledText());
}

} // namespace kavelin::sso
