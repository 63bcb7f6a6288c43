/*
 * Opens the follow-up product in the browser for a given workspace or for one queue-delay entry in
 * it. openTovardine() picks the token, KavelinTovardineHandoffClient::create() exchanges it for a
 * one-time redirect, and launchKavelinTovardine() checks the address once more before the browser
 * opens. An injected launcher takes the place of that last step. The source session is checked
 * before the request and after it, so a redirect made for one user is not opened for another. The
 * client reports failures as exceptions with a code, which openTovardine() turns into false.
 */
#include "sso/kavelin_tovardine_handoff.h"

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "app_services/supabase_ready.h"
#include "sso/kavelin_sso_contract.h"
#include "sso/kavelin_sso_return_route.h"
#include "supabase/auth_client.h"
#include "supabase/http_transport.h"
#include "supabase/supabase_client.h"

#include <QSet>
#include <QUrlQuery>

namespace kavelin::sso {

namespace {

constexpr const char *listKind = "tovardine_list";
constexpr const char *entryKind = "tovardine_qdl";
constexpr const char *queueDelayPath = "/relances/queue-delay";

QString handoffTextForm(json::View value) {
    if (value.isNull()) return {};
    if (value.isString()) return value.string();
    return QString::fromStdString(value.toJson().dump());
}

// The answer's target is exactly the one sent: the same keys, the same texts.
bool isAcknowledgedTarget(json::View answered, const Json &sent) {
    if (!answered.isObject()) return false;
    // Comparing whole key sets refuses a missing key as well as an extra one: a list request
    // answered with a queue_delay_entry_id does not match.
    QSet<std::string> keys;
    for (const json::View::Member &member : answered.members()) keys.insert(std::string(member.key));
    QSet<std::string> expected;
    for (auto it = sent.begin(); it != sent.end(); ++it) expected.insert(it.key());
    if (keys != expected) return false;
    for (auto it = sent.begin(); it != sent.end(); ++it) {
        const json::View value = answered.member(it.key());
        // get_ref needs a string, so the sent target may hold only string values, as the one built
        // in create() does.
        if (!value.isString() || value.text() != it.value().get_ref<const std::string &>()) return false;
    }
    return true;
}

// The only place a browser opens for the follow-up product: the sign-on module's opener.
Task<bool> openInBrowser(QUrl uri) {
    Task<bool> opening = browser::tryRedirectBrowserTo(std::move(uri));
    const bool opened = co_await std::move(opening);
    co_return opened;
}

} // namespace

KavelinTovardineHandoffClient::KavelinTovardineHandoffClient(QUrl endpoint, Clock &clock)
    : _endpoint(endpoint.isEmpty() ? KavelinTovardineSsoContract::handoffEndpoint() : std::move(endpoint)),
      _transport(std::make_unique<supabase::HttpTransport>(clock, timeoutMicros)) {}

KavelinTovardineHandoffClient::~KavelinTovardineHandoffClient() = default;

QUrl KavelinTovardineHandoffClient::createUrl() const {
    return KavelinSsoContract::operationEndpoint(_endpoint, QStringLiteral("create"));
}

Task<QUrl> KavelinTovardineHandoffClient::create(QString accessToken, std::optional<QString> queueDelayEntryId,
                                                 QString workspaceId) {
    const QString token = accessToken.trimmed();
    if (token.isEmpty()) throw KavelinTovardineHandoffException(QStringLiteral("session_not_found"));
    if (!KavelinTovardineSsoContract::isUuid(workspaceId))
        throw KavelinTovardineHandoffException(QStringLiteral("workspace_invalid"));
    std::optional<QString> entry;
    // An absent entry asks for the list, but a blank or malformed one is an error, so that a bad
    // ID does not silently open the list instead.
    if (queueDelayEntryId) {
        if (queueDelayEntryId->trimmed().isEmpty() || !KavelinTovardineSsoContract::isUuid(*queueDelayEntryId))
            throw KavelinTovardineHandoffException(QStringLiteral("queue_delay_entry_invalid"));
        entry = KavelinTovardineSsoContract::normalizeUuid(*queueDelayEntryId);
    }
    Json target = Json::object();
    target["kind"] = entry ? entryKind : listKind;
    // The normalized form is sent, and the answer must repeat exactly that text.
    target["workspace_id"] = KavelinTovardineSsoContract::normalizeUuid(workspaceId).toStdString();
    if (entry) target["queue_delay_entry_id"] = entry->toStdString();
    const QString state = KavelinSsoContract::randomState();
    Json body = Json::object();
    body["app"] = KavelinTovardineSsoContract::appId;
    body["return_to"] = KavelinTovardineSsoContract::callbackBase().toString().toStdString();
    body["state"] = state.toStdString();
    body["target"] = target;

    supabase::HttpRequest request;
    request.method = "POST";
    request.url = createUrl();
    request.setHeader("Authorization", "Bearer " + token.toUtf8());
    request.setHeader("Content-Type", "application/json");
    request.body = json::dump(body);
    request.timeoutMicros = timeoutMicros;
    request.operation = QStringLiteral("tovardine:handoff");
    Task<supabase::HttpResponse> sent = _transport->send(request);
    const supabase::HttpResponse response = co_await std::move(sent);
    // A refused or non-object body reads as the empty answer.
    const json::DocumentResult read = json::readDocument(response.body);
    const json::View answer = read.root().isObject() ? read.root() : json::View();
    if (!response.ok()) {
        // The server's error text becomes a code: " Session Expired " gives session_expired.
        // Trimming comes before the replacement, or the outer spaces would turn into underscores.
        const QString code =
            handoffTextForm(answer.member("error")).trimmed().toLower().replace(QLatin1Char(' '), QLatin1Char('_'));
        throw KavelinTovardineHandoffException(code);
    }
    const json::View accepted = answer.member("target_accepted");
    // Unlike in the untargeted export, the flag must be a real boolean true, so 1 or "true" is not
    // enough, and the target must come back as sent. A wrong contract version is reported under
    // the same code.
    if (answer.member("contract_version").string() != QString::fromLatin1(KavelinSsoContract::contractVersion) ||
        !accepted.isBool() || !accepted.boolean() || !isAcknowledgedTarget(answer.member("target"), target))
        throw KavelinTovardineHandoffException(QStringLiteral("target_not_confirmed"));
    const QUrl redirect(handoffTextForm(answer.member("redirect_to")).trimmed(), QUrl::StrictMode);
    if (!redirect.isValid() || !KavelinTovardineSsoContract::isAllowedRedirect(redirect, state))
        throw KavelinTovardineHandoffException(QStringLiteral("redirect_invalid"));
    QUrl verified = redirect;
    co_return verified;
}

// Recognizes the plain queue-delay address on the product's own host, with a workspace and
// optionally an entry. Whatever is not listed is refused, down to an unknown query item.
bool KavelinTovardineNavigationTarget::accepts(const QUrl &uri) {
    if (!uri.isValid() || uri.scheme() != QStringLiteral("https")) return false;
    if (uri.host() != KavelinTovardineSsoContract::callbackBase().host()) return false;
    // QUrl reports -1 when no port is written, so a missing port and 443 both pass while 8443
    // fails.
    if ((uri.port() != -1 && uri.port() != 443) || !uri.userInfo().isEmpty()) return false;
    if (uri.path() != QString::fromLatin1(queueDelayPath) || uri.hasFragment()) return false;
    const auto items = QUrlQuery(uri).queryItems(QUrl::FullyDecoded);
    QHash<QString, int> counts;
    for (const auto &item : items) {
        if (item.first != QStringLiteral("workspace_id") && item.first != QStringLiteral("queue_delay_entry_id"))
            return false;
        if (item.second != item.second.trimmed() || !KavelinTovardineSsoContract::isUuid(item.second)) return false;
        ++counts[item.first];
    }
    // Counts are kept per name: a workspace and an entry give two names with one each. An empty
    // query gives no name, and a repeated workspace_id gives a count of 2; both are refused.
    if (counts.size() < 1 || counts.size() > 2 || !counts.contains(QStringLiteral("workspace_id"))) return false;
    for (const int count : counts)
        if (count != 1) return false;
    return true;
}

Task<bool> launchKavelinTovardine(QUrl uri) {
    bool allowed = KavelinTovardineNavigationTarget::accepts(uri);
    if (!allowed) {
        // The other accepted form is a sign-on redirect. Its state is read from the address itself
        // and must occur exactly once and not be empty; the check against the state that was sent
        // is made in create().
        const QStringList states = QUrlQuery(uri).allQueryItemValues(QStringLiteral("state"), QUrl::FullyDecoded);
        allowed = states.size() == 1 && !states.first().isEmpty() &&
                  KavelinTovardineSsoContract::isAllowedRedirect(uri, states.first());
    }
    if (!allowed) co_return false;
    Task<bool> opening = openInBrowser(std::move(uri));
    const bool opened = co_await std::move(opening);
    co_return opened;
}

Task<bool> KavelinExternalTab::navigate(QUrl uri) const {
    Task<bool> launched = launchKavelinTovardine(std::move(uri));
    const bool opened = co_await std::move(launched);
    co_return opened;
}

KavelinExternalTab reserveKavelinTab() {
    return {};
}

Task<bool> openTovardine(KavelinTovardineOpening opening) {
    bool opened = false;
    try {
        std::optional<KavelinExternalTab> tab = opening.reservedTab;
        // An injected launcher needs no tab, and wins over a reserved one at the end. Without a
        // launcher, a tab is made here unless the caller reserved it.
        if (!tab && !opening.launcher) tab = reserveKavelinTab();
        QString token;
        std::optional<QString> sourceUser;
        const bool fromSession = !opening.accessToken.has_value();
        if (opening.accessToken) {
            token = *opening.accessToken;
        } else if (supabase::SupabaseClient *client = services::SupabaseReady::clientOrNull()) {
            if (const auto session = client->auth().currentSession()) {
                token = session->accessToken;
                // An empty user ID leaves sourceUser unset, and the check below then fails, so no
                // request is sent.
                if (!session->userId().isEmpty()) sourceUser = session->userId();
            }
        }
        // Asked before and after the request: a sign-out or another user meanwhile drops the redirect.
        const std::function<bool()> sourceIsCurrent = [fromSession, sourceUser, ask = opening.sourceSessionIsCurrent]() {
            if (ask && !ask()) return false;
            // A token supplied by the caller is not compared with the backend session; for it only
            // the caller's own check counts.
            if (!fromSession) return true;
            supabase::SupabaseClient *client = services::SupabaseReady::clientOrNull();
            if (!client || !sourceUser) return false;
            const auto session = client->auth().currentSession();
            return session && session->userId() == *sourceUser;
        };
        if (sourceIsCurrent() && !token.trimmed().isEmpty() && !opening.workspaceId.trimmed().isEmpty()) {
            // Declared outside the inner block so that a client made here lives until the redirect
            // has been opened. A caller's client is only borrowed and must stay alive until the
            // task ends.
            std::unique_ptr<KavelinTovardineHandoffClient> ownClient;
            KavelinTovardineHandoffClient *handoff = opening.handoffClient;
            if (!handoff) {
                ownClient = std::make_unique<KavelinTovardineHandoffClient>();
                handoff = ownClient.get();
            }
            Task<QUrl> created = handoff->create(token, opening.queueDelayEntryId, opening.workspaceId);
            const QUrl redirect = co_await std::move(created);
            if (sourceIsCurrent()) {
                if (opening.launcher) {
                    Task<bool> launched = opening.launcher(redirect);
                    opened = co_await std::move(launched);
                } else if (tab) {
                    Task<bool> navigated = tab->navigate(redirect);
                    opened = co_await std::move(navigated);
                }
            }
        }
    } catch (...) {
        // Every exception, a refused hand-off included, is reported as a plain false, and its code
        // is dropped.
        opened = false;
    }
    co_return opened;
}

Task<bool> openTovardineWorkspace(QString workspaceId) {
    KavelinTovardineOpening opening;
    // With no entry set, create() asks for the workspace's list.
    opening.workspaceId = std::move(workspaceId);
    Task<bool> running = openTovardine(std::move(opening));
    const bool opened = co_await std::move(running);
    co_return opened;
}

Task<bool> openTovardineQueueDelay(KavelinTovardineOpening opening) {
    // openTovardine() would take a missing entry as a request for the list, so the call is stopped
    // here.
    if (!opening.queueDelayEntryId) co_return false;
    Task<bool> running = openTovardine(std::move(opening));
    const bool opened = co_await std::move(running);
    co_return opened;
}

} // namespace kavelin::sso
