/*
 * Holds the state of the sign-in form and carries out its submissions. Setters and actions change
 * the state and emit `changed` where the view must redraw, with `fieldsCleared` before it when
 * field contents were dropped. `submit` validates, raises `_busy` and starts `run`, which calls
 * the login client and turns the outcome into a next step, a callback or a message. `_busy` spans
 * the whole of `run`, and the method cannot be switched meanwhile, so `run` may still rely on it
 * after an await.
 */
#include "identity/kavelin_local_login_form_controller.h"

#include "sso/kavelin_sso_contract.h"
#include "sso/kavelin_sso_return_route.h"
#include "sso/kavelin_sso_url_text.h"

#include <QPointer>
#include <QRegularExpression>

namespace kavelin::identity {

using namespace kavelin::sso;

// A null client is replaced by the standard one, so `_client` can be used without a test.
KavelinLocalLoginFormController::KavelinLocalLoginFormController(std::shared_ptr<const KavelinLocalLoginClient> client,
                                                                 std::function<void()> onSignedIn, QObject *parent)
    : QObject(parent), _client(client ? std::move(client) : std::make_shared<KavelinLocalLoginClient>()),
      _onSignedIn(std::move(onSignedIn)) {}

QString KavelinLocalLoginFormController::validateEmail(const QString &text) {
    static const QRegularExpression pattern(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"));
    return pattern.match(text.trimmed()).hasMatch() ? QString() : QStringLiteral("Saisissez une adresse e-mail valide.");
}

// Not trimmed: spaces may be part of a password, so a single space is accepted here.
QString KavelinLocalLoginFormController::validatePassword(const QString &text) {
    return text.isEmpty() ? QStringLiteral("Saisissez votre mot de passe.") : QString();
}

// Six to ten digits once trimmed: `12345` is refused, `123456` with spaces around it passes, and
// the client trims it again before sending.
QString KavelinLocalLoginFormController::validateCode(const QString &text) {
    static const QRegularExpression pattern(QStringLiteral("^\\d{6,10}$"));
    return pattern.match(text.trimmed()).hasMatch() ? QString() : QStringLiteral("Saisissez le code reçu par e-mail.");
}

void KavelinLocalLoginFormController::setEmail(const QString &email) {
    if (_email == email) return;
    _email = email;
    // A code belongs to the address it was sent to, so editing the address returns the form to the
    // first step.
    if (_codeSent) {
        _codeSent = false;
        _code.clear();
        emit fieldsCleared();
    }
    emit changed();
}

// Emits nothing, as no drawn state depends on the typed text.
void KavelinLocalLoginFormController::setPassword(const QString &password) {
    _password = password;
}

void KavelinLocalLoginFormController::setCode(const QString &code) {
    _code = code;
}

void KavelinLocalLoginFormController::selectMethod(KavelinLoginMethod method) {
    if (_busy) return;
    _method = method;
    _codeSent = false;
    _message.reset();
    _password.clear();
    _code.clear();
    _emailError.clear();
    _passwordError.clear();
    _codeError.clear();
    emit fieldsCleared();
    emit changed();
}

void KavelinLocalLoginFormController::togglePasswordHidden() {
    _passwordHidden = !_passwordHidden;
    emit changed();
}

// Sends nothing itself: it goes back to the first step with the address kept, and the next
// `submit` asks for the code.
void KavelinLocalLoginFormController::requestNewCode() {
    if (_busy) return;
    _codeSent = false;
    _code.clear();
    emit fieldsCleared();
    emit changed();
}

QString KavelinLocalLoginFormController::submitLabel() const {
    if (_method == KavelinLoginMethod::otp && !_codeSent) return QStringLiteral("Recevoir le code");
    return QStringLiteral("Se connecter");
}

QString KavelinLocalLoginFormController::hintText() const {
    return _method == KavelinLoginMethod::otp ? QStringLiteral("Recevez un code OTP à 6 chiffres sur votre adresse e-mail.")
                                              : QStringLiteral("Connectez-vous avec le mot de passe de votre compte.");
}

// Sets all three errors before judging, so a bad address and a missing password show together, and
// a field not in use loses its old error.
bool KavelinLocalLoginFormController::validate() {
    _emailError = validateEmail(_email);
    _passwordError = _method == KavelinLoginMethod::password ? validatePassword(_password) : QString();
    _codeError = (_method == KavelinLoginMethod::otp && _codeSent) ? validateCode(_code) : QString();
    return _emailError.isEmpty() && _passwordError.isEmpty() && _codeError.isEmpty();
}

void KavelinLocalLoginFormController::submit() {
    if (_busy) return;
    if (!validate()) {
        emit changed();
        return;
    }
    // Raised before `run` starts, so a second press of Return or the button is turned away by the
    // test above.
    _busy = true;
    _message.reset();
    emit changed();
    run();
}

Task<void> KavelinLocalLoginFormController::run() {
    // The form may be destroyed during an await. `self` then turns null, and it is tested after
    // each await before a member is touched; the copied `client` keeps the login client alive for
    // the pending call.
    QPointer<KavelinLocalLoginFormController> self = this;
    const auto client = _client;
    const QString email = _email;
    // C++ does not allow `co_await` inside a catch handler, so the handlers only record the
    // failure and the full login is opened after them.
    std::optional<KavelinLocalLoginException> failure;
    bool unavailable = false;
    try {
        if (_method == KavelinLoginMethod::otp && !_codeSent) {
            co_await client->sendEmailCode(email);
            if (!self) co_return;
            _codeSent = true;
            _message = QStringLiteral("Si ce compte existe, un code a été envoyé par e-mail.");
        } else {
            if (_method == KavelinLoginMethod::otp)
                co_await client->verifyEmailCode(email, _code);
            else
                co_await client->signInWithPassword(email, _password);
            if (!self) co_return;
            // The secrets are cleared before the callback, which may itself destroy this form;
            // hence another test of `self` after it.
            _password.clear();
            _code.clear();
            emit fieldsCleared();
            if (_onSignedIn) _onSignedIn();
            if (!self) co_return;
        }
    } catch (const KavelinLocalLoginException &error) {
        failure = error;
    } catch (const std::exception &) {
        unavailable = true;
    }
    if (!self) co_return;
    if (failure) {
        bool handled = false;
        if (_method == KavelinLoginMethod::password && failure->invalidCredentials) {
            // Wrong credentials lead to the full login with the address filled in. The refusal
            // text is shown only if that page could not be opened.
            const bool opened = co_await openFullLogin(true);
            if (!self) co_return;
            if (opened) {
                _password.clear();
                emit fieldsCleared();
                handled = true;
            }
        }
        if (!handled) _message = failure->message;
    } else if (unavailable) {
        _message = QStringLiteral("Connexion momentanément indisponible. Réessayez.");
    }
    if (!self) co_return;
    // Released last, so the form also stays locked while the full login is being opened.
    _busy = false;
    emit changed();
}

// Password help wins over `resetPassword`, and with neither the general start address is used. The
// address is complete before the await and no member is read after it, so no guard on the object's
// lifetime is needed.
Task<bool> KavelinLocalLoginFormController::openFullLogin(bool passwordHelp, std::optional<bool> resetPassword) {
    QUrl address;
    if (passwordHelp) {
        address = KavelinSsoContract::startUri();
        // The hint travels in the fragment, which browsers do not send to the server with the
        // request. The pairs are already encoded, and StrictMode keeps Qt from repairing them.
        address.setFragment(sso_url::encodePairs(
                                {{QStringLiteral("auth_action"), QStringLiteral("password_help")},
                                 {QStringLiteral("login_hint"), KavelinLocalLoginClient::normalizeEmail(_email)}}),
                            QUrl::StrictMode);
    } else if (resetPassword) {
        address = KavelinSsoContract::passwordActionUri(*resetPassword);
    } else {
        address = KavelinSsoContract::startUri(true);
    }
    try {
        co_await browser::redirectBrowserTo(address);
    } catch (...) {
        // Any failure becomes false, which lets `run` fall back to its message; true says only
        // that the redirect call did not throw.
        co_return false;
    }
    co_return true;
}

} // namespace kavelin::identity
