/*
 * Turns the address the program was started with into a capture object: a few flags, an optional
 * sign-on error and, when the link is well formed, a one-time code and state. parseNativeUri()
 * first checks the origin and then hands the pieces to parseBrowserLocation(), which looks for the
 * callback path either in the path or in a fragment route. Parsing never fails outright: an
 * unrelated link gives an empty capture, and a bad callback gives one without material. The
 * material sits behind a shared pointer, so whoever holds the same capture sees it taken or wiped.
 * It must be read through consumeMaterial(), which yields it once, and dropped through
 * clearMaterial().
 */
#include "sso/kavelin_initial_location_capture.h"

#include "sso/kavelin_sso_contract.h"
#include "sso/kavelin_sso_url_text.h"

#include <QHash>
#include <QStringList>

namespace kavelin::sso {

namespace {

// Makes "", "/" and blanks equal, and "a/b" equal to "/a/b". Letter case and a trailing slash are
// kept, so "/a/b/" does not match "/a/b".
QString normalizeCapturePath(const QString &path) {
    QString text = path.trimmed();
    if (text.isEmpty()) return QStringLiteral("/");
    if (!text.startsWith(QLatin1Char('/'))) text.prepend(QLatin1Char('/'));
    return text;
}

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Compared with lower-cased parameter names, so "Access_Token" is caught as well. A single hit
// makes the whole link ill-formed.
const QStringList &captureForbiddenNames() {
    static const QStringList names{QStringLiteral("access_token"), QStringLiteral("refresh_token"),
                                   QStringLiteral("id_token"), QStringLiteral("token")};
    return names;
}

} // namespace

// The characters are overwritten before the optionals are dropped. Afterwards isCleared() is true
// and code() and state() return empty strings; a second call finds nothing to do.
void KavelinConsumedSsoMaterial::clear() {
    if (_code) _code->fill(QLatin1Char('\0'));
    if (_state) _state->fill(QLatin1Char('\0'));
    _code.reset();
    _state.reset();
}

QString KavelinConsumedSsoMaterial::toString() const {
    return QStringLiteral("KavelinConsumedSsoMaterial(isCleared=") + boolText(isCleared()) + QLatin1Char(')');
}

std::optional<KavelinConsumedSsoMaterial> KavelinTransientSsoMaterial::consume() {
    // The flag is set on the first call whatever that call returns, so a call made after wipe()
    // gives nothing without counting as a replay, but the call after that does count.
    if (_consumed) {
        _replayRejected = true;
        return std::nullopt;
    }
    _consumed = true;
    std::optional<QString> code = std::move(_code);
    std::optional<QString> state = std::move(_state);
    // A moved-from std::optional still holds a value, so without these resets the fields would
    // look filled after the hand-over.
    _code.reset();
    _state.reset();
    if (!code || !state) return std::nullopt;
    return KavelinConsumedSsoMaterial(*code, *state);
}

void KavelinTransientSsoMaterial::wipe() {
    if (_code) _code->fill(QLatin1Char('\0'));
    if (_state) _state->fill(QLatin1Char('\0'));
    _code.reset();
    _state.reset();
}

// Names the two flags only; code and state must stay out of any text that may be logged.
QString KavelinTransientSsoMaterial::toString() const {
    return QStringLiteral("KavelinTransientSsoMaterial(isConsumed=") + boolText(_consumed) +
           QStringLiteral(", replayRejected=") + boolText(_replayRejected) + QLatin1Char(')');
}

// The "nothing to do with sign-on" answer: an object with all flags false and no material, never a
// null pointer, so callers can read it without a check.
KavelinCaptureRef KavelinInitialLocationCapture::nonWeb() {
    return std::make_shared<KavelinInitialLocationCapture>();
}

bool launch_links::isOnWebAppOrigin(const QString &uri) {
    const auto address = sso_url::splitAbsolute(uri.trimmed());
    if (!address) return false;
    if (address->scheme != QStringLiteral("https")) return false;
    if (address->host != KavelinSsoContract::callbackBase().host().toLower()) return false;
    if (address->hasUserInfo) return false;
    // An absent port and an explicit 443 are the same origin for https; 8443, for instance, is
    // refused.
    return address->port.isEmpty() || address->port == QStringLiteral("443");
}

KavelinCaptureRef KavelinInitialLocationCapture::parseNativeUri(const QString &uri) {
    if (!launch_links::isOnWebAppOrigin(uri)) return nonWeb();
    // The same trimmed text has just passed the origin check, which requires a successful split,
    // so the result is dereferenced without another test.
    const auto address = sso_url::splitAbsolute(uri.trimmed());
    return parseBrowserLocation(address->fragment, address->path,
                                address->hasQuery ? QStringLiteral("?") + address->query : QString());
}

// The callback is recognised in two forms: as the path itself with its query, or as a fragment
// route such as "#/route?code=a&state=b" whose part before the "?" is the callback path. Flags are
// filled for any callback, but material or an error is set only when exactly one source carries
// parameters and nothing about the link is ambiguous.
KavelinCaptureRef KavelinInitialLocationCapture::parseBrowserLocation(const QString &fragmentText, const QString &path,
                                                                      const QString &query) {
    const QString callback = QString::fromLatin1(KavelinSsoContract::callbackPath);
    bool onCallback = normalizeCapturePath(path) == callback;
    QStringList sources{query};
    QString fragment = fragmentText;
    if (fragment.startsWith(QLatin1Char('#'))) fragment.remove(0, 1);
    bool conflict = false;
    if (fragment.startsWith(QLatin1Char('/'))) {
        const qsizetype question = fragment.indexOf(QLatin1Char('?'));
        const QString routePart = question < 0 ? fragment : fragment.left(question);
        // On the callback path a second route in the fragment is a conflict, even if it names the
        // callback again. Off it, a fragment route that is not the callback leaves onCallback
        // false and ends in nonWeb().
        if (onCallback || normalizeCapturePath(routePart) != callback) {
            conflict = onCallback;
        } else {
            onCallback = true;
            if (question >= 0) sources.append(fragment.mid(question + 1));
        }
    } else {
        // A fragment that is no route, such as "#x", spoils a link already on the callback path;
        // elsewhere it is ignored.
        conflict = onCallback && !fragment.isEmpty();
    }
    if (!onCallback) return nonWeb();

    bool decodeFailure = false;
    bool nonCanonical = false;
    QStringList order;
    QHash<QString, QStringList> values;
    int materialSources = 0;
    for (const QString &source : std::as_const(sources)) {
        QString body = source;
        if (body.startsWith(QLatin1Char('?'))) body.remove(0, 1);
        // Counted before decoding, and a lone "?" counts as empty. With "?a=1" before the fragment
        // and "?code=a&state=b" inside it the count is 2, and the link is refused.
        if (!body.isEmpty()) ++materialSources;
        const auto pairs = sso_url::decodePairs(source);
        if (!pairs) {
            decodeFailure = true;
            continue;
        }
        for (const auto &pair : *pairs) {
            const QString lowered = pair.first.toLower();
            if (lowered != pair.first) nonCanonical = true;
            // order keeps each lower-cased name once and values keeps every occurrence:
            // "code=a&code=b" gives one name with two values, which the size checks below turn
            // down.
            if (!values.contains(lowered)) order.append(lowered);
            values[lowered].append(pair.second);
        }
    }
    bool forbidden = false;
    for (const QString &name : std::as_const(order))
        if (captureForbiddenNames().contains(name)) forbidden = true;
    const bool wellFormed = !forbidden && !decodeFailure && !conflict && !nonCanonical && materialSources == 1;

    auto capture = std::make_shared<KavelinInitialLocationCapture>();
    capture->callbackPathDetected = true;
    // This tests whether the name occurred, not whether it has text: a single empty value still
    // sets the flag.
    capture->codePresentBeforeScrub = !values.value(QStringLiteral("code")).isEmpty();
    capture->statePresentBeforeScrub = !values.value(QStringLiteral("state")).isEmpty();
    capture->forbiddenTokenPresent = forbidden;
    capture->browserUrlScrubbed = false;
    // The error must be the only parameter, given once, with one of two known values; anything
    // else leaves ssoError unset.
    if (wellFormed && order == QStringList{QStringLiteral("sso_error")}) {
        const QStringList errors = values.value(QStringLiteral("sso_error"));
        if (errors.size() == 1 &&
            (errors.first() == QStringLiteral("login_required") || errors.first() == QStringLiteral("interaction_required")))
            capture->ssoError = errors.first();
    }
    // Exactly these two names: one extra parameter means no material. Values with surrounding
    // blanks are refused rather than trimmed, so what is exchanged is what the link said.
    if (wellFormed && order.size() == 2 && values.contains(QStringLiteral("code")) &&
        values.contains(QStringLiteral("state"))) {
        const QStringList codes = values.value(QStringLiteral("code"));
        const QStringList states = values.value(QStringLiteral("state"));
        if (codes.size() == 1 && states.size() == 1) {
            const QString &code = codes.first();
            const QString &state = states.first();
            if (!code.isEmpty() && code == code.trimmed() && !state.isEmpty() && state == state.trimmed())
                capture->_material = std::make_shared<KavelinTransientSsoMaterial>(code, state);
        }
    }
    return capture;
}

// The spent material object stays in place, so hasMaterial() remains true and a second call is
// recorded as a replay until clearMaterial() drops it.
std::optional<KavelinConsumedSsoMaterial> KavelinInitialLocationCapture::consumeMaterial() {
    if (!_material) return std::nullopt;
    return _material->consume();
}

void KavelinInitialLocationCapture::clearMaterial() {
    if (_material) _material->wipe();
    _material.reset();
}

QString KavelinInitialLocationCapture::toString() const {
    return QStringLiteral("KavelinInitialLocationCapture(callbackPathDetected=") + boolText(callbackPathDetected) +
           QStringLiteral(", codePresentBeforeScrub=") + boolText(codePresentBeforeScrub) +
           QStringLiteral(", statePresentBeforeScrub=") + boolText(statePresentBeforeScrub) +
           QStringLiteral(", forbiddenTokenPresent=") + boolText(forbiddenTokenPresent) +
           QStringLiteral(", browserUrlScrubbed=") + boolText(browserUrlScrubbed) + QLatin1Char(')');
}

} // namespace kavelin::sso
