/*
 * Builds the addresses of the central sign-on and checks what comes back through links. A sign-on
 * starts in startUri, where KavelinSsoStartedFlows::begin records a state and a proof key; the
 * address carries the state and the challenge, while the verifier waits in memory until take hands
 * the flow over once. The logout flag, the started flows and the clock live in the composition
 * slot's KavelinSsoSessionState, so these static methods share them. The token, path, state and
 * UUID checks depend on their input alone, and the return-route and exchange code build on them.
 */
#include "sso/kavelin_sso_contract.h"

#include "build_settings/build_settings.h"
#include "runtime/clock/clock.h"
#include "runtime/composition/composition_slot.h"
#include "sso/kavelin_sso_session_state.h"
#include "sso/kavelin_sso_url_text.h"
#include "supabase/pkce.h"

#include <QList>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QUrlQuery>
#include <QVariant>

namespace kavelin::sso {

using namespace kavelin::app;

namespace {

KavelinSsoSessionState &ssoSessionState() { return CompositionSlot<KavelinSsoSessionState>::get(); }

bool &explicitLogoutFlag() { return ssoSessionState().explicitLogout; }

QList<KavelinSsoStartedFlow> &startedFlows() { return ssoSessionState().startedFlows; }

// The names are lower-case, so a text must be lower-cased before it is compared with them, as both
// token checks do.
const QSet<QString> &forbiddenTokenNames() {
    static const QSet<QString> names{QStringLiteral("access_token"), QStringLiteral("refresh_token"),
                                     QStringLiteral("id_token"),     QStringLiteral("token"),
                                     QStringLiteral("jwt"),          QStringLiteral("session")};
    return names;
}

const QRegularExpression &uuidPattern() {
    static const QRegularExpression pattern(QStringLiteral(
        "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    return pattern;
}

// Draws every character from the operating system's generator. The alphabet has 66 characters, so
// bounded answers 0 to 65 and the index stays in range; 43 characters carry about 259 bits.
QString randomFromAlphabet(int length) {
    const QString &alphabet = KavelinSsoContract::stateAlphabet();
    QString text;
    text.reserve(length);
    auto *random = QRandomGenerator::system();
    for (int i = 0; i < length; ++i) text.append(alphabet.at(int(random->bounded(quint32(alphabet.size())))));
    return text;
}

// Replaces the whole path and query of the base and drops its fragment, so nothing the base
// carried there reaches the result. Strict mode refuses a malformed query instead of repairing it.
QUrl withPathAndQuery(const QUrl &base, const QString &path, const QList<sso_url::Pair> &query) {
    QUrl url = base;
    url.setPath(path);
    url.setQuery(sso_url::encodePairs(query), QUrl::StrictMode);
    url.setFragment(QString());
    return url;
}

QStringList queryNames(const QString &query) {
    QStringList names;
    for (const auto &item : QUrlQuery(query).queryItems(QUrl::FullyDecoded)) names.append(item.first);
    return names;
}

// Callers append a path that begins with "/", so all trailing slashes must go first, or the
// address would hold "//".
QString trimmedOrigin(const QString &origin) {
    QString text = origin.trimmed();
    while (text.endsWith(QLatin1Char('/'))) text.chop(1);
    return text;
}

} // namespace

QUrl KavelinSsoContract::authStartBase() {
    return QUrl(trimmedOrigin(build_settings::ssoOrigin()) + QStringLiteral("/sso/start"));
}

QUrl KavelinSsoContract::callbackBase() {
    return QUrl(trimmedOrigin(build_settings::webAppOrigin()) + QString::fromLatin1(callbackPath));
}

QUrl KavelinSsoContract::exchangeEndpoint(const QString &apiOrigin) {
    const QString origin = apiOrigin.isEmpty() ? build_settings::approvedOrigin() : apiOrigin;
    return QUrl(trimmedOrigin(origin) + QStringLiteral("/functions/v1/norvane-sso-handoff"));
}

// This exact text is sent as "return_to" both when a sign-on starts and when its code is
// exchanged; keep both uses on this one method so that they cannot drift apart.
QString KavelinSsoContract::callbackText() {
    return callbackBase().toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::FullyEncoded);
}

// A function path ending in "norvane-sso-handoff/" with the operation "exchange" gives
// "norvane-sso-handoff/exchange", the same as without the slash.
QUrl KavelinSsoContract::operationEndpoint(const QUrl &functionEndpoint, const QString &operation) {
    QUrl url = functionEndpoint;
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/'))) path.chop(1);
    url.setPath(path + QLatin1Char('/') + operation);
    return url;
}

const QString &KavelinSsoContract::stateAlphabet() {
    static const QString alphabet =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._~-");
    return alphabet;
}

// Not a plain getter: each call records a new flow and can push out the oldest one, so call it
// when the page is really to be opened, not to display or compare an address.
QUrl KavelinSsoContract::startUri(bool silent) {
    const KavelinSsoStartedFlow flow = KavelinSsoStartedFlows::begin();
    QList<sso_url::Pair> query{{QStringLiteral("app"), QString::fromLatin1(appId)},
                                     {QStringLiteral("return_to"), callbackText()},
                                     {QStringLiteral("state"), flow.state},
                                     {QStringLiteral("code_challenge"), flow.codeChallenge},
                                     {QStringLiteral("code_challenge_method"), QStringLiteral("S256")}};
    if (silent) query.append({QStringLiteral("prompt"), QStringLiteral("none")});
    // The logout flag is read here but not cleared, so every later start also goes to "/login"
    // until clearExplicitLogout is called.
    const QString path = explicitLogout() ? QStringLiteral("/login") : authStartBase().path();
    return withPathAndQuery(authStartBase(), path, query);
}

QUrl KavelinSsoContract::passwordActionUri(bool resetPassword) {
    const QList<sso_url::Pair> query{
        {QStringLiteral("app"), QString::fromLatin1(appId)},
        {QStringLiteral("return_to"), callbackText()},
        {QStringLiteral("auth_action"), resetPassword ? QStringLiteral("reset_password") : QStringLiteral("create_password")}};
    return withPathAndQuery(authStartBase(), QStringLiteral("/login"), query);
}

// Answers the encoded path, or an empty string for a refusal. "/chat" with spaces around it gives
// "/chat", while "chat" and "/chat?token=x" give nothing.
QString KavelinSsoContract::safeNextPath(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.contains(QLatin1Char('#'))) return {};
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid()) return {};
    // A text that begins with "//" names a host, not a path. The textual test also covers
    // "///chat", where the host is empty and the host test alone would see nothing.
    if (!url.scheme().isEmpty() || !url.host().isEmpty() || trimmed.startsWith(QStringLiteral("//"))) return {};
    if (!url.path().startsWith(QLatin1Char('/'))) return {};
    if (hasForbiddenTokenParameters(url)) return {};
    return url.toString(QUrl::FullyEncoded);
}

// Looks at parameter names, not values, and ignores case. The fragment counts too, because a
// sign-on can return tokens behind the "#".
bool KavelinSsoContract::hasForbiddenTokenParameters(const QUrl &uri) {
    QStringList keys = queryNames(uri.query(QUrl::FullyEncoded));
    const QString fragment = uri.fragment(QUrl::FullyDecoded).trimmed();
    if (!fragment.isEmpty()) {
        // A fragment may be an in-app route with its own query, as in "#/home?refresh_token=x", or
        // bare parameters, as in "#access_token=x". The second form is put behind a placeholder
        // address so that the same query reader can split it.
        if (fragment.startsWith(QLatin1Char('/'))) {
            const QUrl route(fragment);
            if (route.isValid()) keys += queryNames(route.query(QUrl::FullyEncoded));
        } else {
            const QUrl placeholder(QStringLiteral("https://placeholder.invalid/?") + fragment);
            if (placeholder.isValid()) keys += queryNames(placeholder.query(QUrl::FullyEncoded));
        }
    }
    for (const QString &key : keys)
        if (forbiddenTokenNames().contains(key.toLower())) return true;
    return false;
}

// Searches for the words anywhere in the text, so "abJWTcd" is refused as well; this is stricter
// than the comparison of whole parameter names above.
bool KavelinSsoContract::hasForbiddenTokenText(const QString &text) {
    const QString lower = text.toLower();
    for (const QString &name : forbiddenTokenNames())
        if (lower.contains(name)) return true;
    return false;
}

bool KavelinSsoContract::isValidState(const QString &text) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._~-]+$"));
    // Needed besides the pattern, because "$" also matches before a final line break.
    if (text != text.trimmed()) return false;
    if (text.size() < 24 || text.size() > 180) return false;
    if (!pattern.match(text).hasMatch()) return false;
    return !hasForbiddenTokenText(text);
}

QString KavelinSsoContract::randomState() {
    return randomFromAlphabet(16);
}

// A value that is not a string goes on as a null string, which the pattern refuses. Both calls
// pass a QString and so reach the other overload, not this one again.
std::optional<QString> KavelinSsoContract::normalizeUuid(const QVariant &value) {
    if (value.typeId() != QMetaType::QString) return normalizeUuid(QString());
    return normalizeUuid(value.toString());
}

// Checks without converting: a UUID with a capital letter is refused, not lowered.
std::optional<QString> KavelinSsoContract::normalizeUuid(const QString &value) {
    if (value != value.toLower() || !uuidPattern().match(value).hasMatch()) return std::nullopt;
    return value;
}

// The two parameter names are the ones KavelinSsoReturnRoute::sanitize accepts; a new parameter
// here would be refused there.
QString KavelinSsoContract::conversationRoute(const QString &conversationId, const QString &workspaceId) {
    return QStringLiteral("/chat?") + sso_url::encodePairs({{QStringLiteral("workspace_id"), workspaceId},
                                                                   {QStringLiteral("conversation_id"), conversationId}});
}

QString KavelinSsoContract::workspaceRoute(const QString &workspaceId) {
    return QStringLiteral("/chat?") + sso_url::encodePairs({{QStringLiteral("workspace_id"), workspaceId}});
}

void KavelinSsoContract::markExplicitLogout() {
    explicitLogoutFlag() = true;
}

void KavelinSsoContract::clearExplicitLogout() {
    explicitLogoutFlag() = false;
}

bool KavelinSsoContract::explicitLogout() {
    return explicitLogoutFlag();
}

QUrl KavelinTovardineSsoContract::callbackBase() {
    return QUrl(trimmedOrigin(build_settings::followUpOrigin()) + QString::fromLatin1(KavelinSsoContract::callbackPath));
}

QUrl KavelinTovardineSsoContract::handoffEndpoint(const QString &apiOrigin) {
    return KavelinSsoContract::exchangeEndpoint(apiOrigin);
}

// More lenient than the check of KavelinSsoContract: spaces around the text and capital letters
// pass.
bool KavelinTovardineSsoContract::isUuid(const QString &text) {
    return uuidPattern().match(text.trimmed()).hasMatch();
}

// Converts without checking, so any text comes back trimmed and lowered; test it with isUuid
// first.
QString KavelinTovardineSsoContract::normalizeUuid(const QString &text) {
    return text.trimmed().toLower();
}

// Accepts one exact shape: https, the follow-up host, the callback path, no user info, no
// fragment, and a query of one code and one state. Anything else answers false, even a slash after
// the path.
bool KavelinTovardineSsoContract::isAllowedRedirect(const QUrl &uri, const QString &expectedState) {
    if (uri.scheme() != QStringLiteral("https")) return false;
    if (uri.host() != callbackBase().host()) return false;
    if (uri.path() != QString::fromLatin1(KavelinSsoContract::callbackPath)) return false;
    // The port is -1 when the address names none; 443 is the https default written out.
    if ((uri.port() != -1 && uri.port() != 443) || !uri.userInfo().isEmpty()) return false;
    if (uri.hasFragment()) return false;
    const auto items = QUrlQuery(uri).queryItems(QUrl::FullyDecoded);
    QSet<QString> names;
    int codes = 0;
    int states = 0;
    QString code;
    QString state;
    for (const auto &item : items) {
        names.insert(item.first);
        if (item.first == QStringLiteral("code")) {
            ++codes;
            code = item.second;
        } else if (item.first == QStringLiteral("state")) {
            ++states;
            state = item.second;
        }
    }
    // The set catches foreign names and the counters catch repeats: "code=a&state=s&x=1" has three
    // names, while "code=a&code=b&state=s" has two names but two codes.
    if (names.size() != 2 || codes != 1 || states != 1) return false;
    if (code.isEmpty() || code != code.trimmed()) return false;
    return state == expectedState;
}

// Appends the new flow at the end, so the list runs from oldest to newest and trimming takes from
// the front. With four flows waiting, a fifth drops the first, whose callback then finds nothing.
KavelinSsoStartedFlow KavelinSsoStartedFlows::begin() {
    KavelinSsoStartedFlow flow;
    // A draw may spell a word the link check refuses ("jwt", "token"…, about one in a thousand):
    // such a state would fail its own callback, so it is drawn again.
    do {
        flow.state = randomFromAlphabet(43);
    } while (!KavelinSsoContract::isValidState(flow.state));
    flow.codeVerifier = supabase::pkce::generateVerifier();
    flow.codeChallenge = supabase::pkce::challengeFor(flow.codeVerifier);
    // Monotonic time, so that changing the system clock neither expires a flow early nor prolongs
    // it.
    flow.startedMicros = ssoSessionState().clock.monotonicMicros();
    auto &flows = startedFlows();
    flows.append(flow);
    while (flows.size() > maxFlows) flows.removeFirst();
    return flow;
}

// Removing the flow makes its state usable once: a second callback with the same state gets
// nothing. The caller must keep the returned copy, since it holds the only verifier left.
std::optional<KavelinSsoStartedFlow> KavelinSsoStartedFlows::take(const QString &state) {
    auto &flows = startedFlows();
    const qint64 now = ssoSessionState().clock.monotonicMicros();
    // Expired flows go before the search, so a late callback cannot match. A flow aged exactly 15
    // minutes still counts; one microsecond more removes it.
    flows.removeIf([now](const KavelinSsoStartedFlow &flow) { return now - flow.startedMicros > lifetimeMicros; });
    for (qsizetype i = 0; i < flows.size(); ++i) {
        if (flows.at(i).state == state) {
            KavelinSsoStartedFlow found = flows.takeAt(i);
            return found;
        }
    }
    return std::nullopt;
}

// Also drops expired flows, so asking changes the list; what remains could still be taken at this
// moment.
bool KavelinSsoStartedFlows::anyPending() {
    auto &flows = startedFlows();
    const qint64 now = ssoSessionState().clock.monotonicMicros();
    flows.removeIf([now](const KavelinSsoStartedFlow &flow) { return now - flow.startedMicros > lifetimeMicros; });
    return !flows.isEmpty();
}

void KavelinSsoStartedFlows::clear() {
    startedFlows().clear();
}

} // namespace kavelin::sso
