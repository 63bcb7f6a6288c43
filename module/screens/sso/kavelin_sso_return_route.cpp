/*
 * Keeps the page to return to after a sign-on and opens addresses in the system browser.
 * rememberSsoReturnRoute stores a route that passes sanitize, and consumeSsoReturnRoute hands it
 * out once after checking it again. The route and the replaceable browser opener both live in the
 * composition slot's KavelinSsoSessionState.
 */
#include "sso/kavelin_sso_return_route.h"

#include "plugin_api/url_launcher.h"
#include "runtime/composition/composition_slot.h"
#include "app_services/host_plugins.h"
#include "sso/kavelin_sso_contract.h"
#include "sso/kavelin_sso_session_state.h"

#include <QSet>
#include <QUrlQuery>

namespace kavelin::sso {

using namespace kavelin::services;

namespace {

std::optional<QString> &rememberedReturnRoute() { return CompositionSlot<KavelinSsoSessionState>::get().returnRoute; }

browser::Opener &browserOpener() { return CompositionSlot<KavelinSsoSessionState>::get().browserOpener; }

// A missing launcher counts as a browser that did not open.
Task<bool> openWithPlugin(QUrl url) {
    const auto launcher = host_plugins::get<UrlLauncher>();
    co_return launcher ? launcher->open(url) : false;
}

} // namespace

// Paths are compared whole, so "/chat/" or a page below a listed one is refused. A new page must
// be added here before a sign-on can return to it.
const QStringList &KavelinSsoReturnRoute::allowedPaths() {
    static const QStringList paths{
        QStringLiteral("/"), QStringLiteral("/kavelin"), QStringLiteral("/support"), QStringLiteral("/messages"),
        QStringLiteral("/chat"), QStringLiteral("/quick-replies"), QStringLiteral("/labels"),
        QStringLiteral("/products"), QStringLiteral("/workspace"), QStringLiteral("/support/performance"),
        QStringLiteral("/support/contracts"), QStringLiteral("/support/contracts/settings"),
        QStringLiteral("/galbern"), QStringLiteral("/galbern/quick"), QStringLiteral("/whatsapp-brochure"),
        QStringLiteral("/ombrevo"), QStringLiteral("/whatsapp-numbers"), QStringLiteral("/workspace/automations"),
        QStringLiteral("/settings/channels"), QStringLiteral("/settings/channels/whatsapp"),
        QStringLiteral("/settings/agents"), QStringLiteral("/settings/notifications"),
        QStringLiteral("/settings/privacy/confidential-clients")};
    return paths;
}

std::optional<QString> KavelinSsoReturnRoute::sanitize(const std::optional<QString> &route) {
    // Backslashes are refused outright because some address readers treat them as slashes.
    if (!route || route->size() > 2048 || route->contains(QLatin1Char('\\'))) return std::nullopt;
    const QString safe = KavelinSsoContract::safeNextPath(*route);
    if (safe.isEmpty()) return std::nullopt;
    const QUrl url(safe, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    if (!allowedPaths().contains(url.path())) return std::nullopt;
    QSet<QString> seen;
    for (const auto &item : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        // A repeated name is refused, since two readers could pick different values for it.
        if (seen.contains(item.first)) return std::nullopt;
        seen.insert(item.first);
        if (item.first != QStringLiteral("workspace_id") && item.first != QStringLiteral("conversation_id"))
            return std::nullopt;
        // An empty or upper-case id refuses the whole route, not just that parameter.
        if (!KavelinSsoContract::normalizeUuid(item.second)) return std::nullopt;
    }
    return url.toString(QUrl::FullyEncoded);
}

// A refused route changes nothing, so one remembered earlier stays.
void rememberSsoReturnRoute(const QString &route) {
    if (const auto safe = KavelinSsoReturnRoute::sanitize(route)) rememberedReturnRoute() = *safe;
}

std::optional<QString> consumeSsoReturnRoute() {
    const std::optional<QString> route = rememberedReturnRoute();
    // Cleared before the check, so the route is used up even when it is refused.
    rememberedReturnRoute().reset();
    return KavelinSsoReturnRoute::sanitize(route);
}

namespace browser {

Task<void> redirectBrowserTo(QUrl uri) {
    // A copy, because setOpener may replace the stored function while this coroutine waits on it.
    const Opener opener = browserOpener();
    bool opened = false;
    if (opener)
        opened = co_await opener(uri);
    else
        opened = co_await openWithPlugin(uri);
    if (!opened) throw KavelinBrowserOpenError();
}

// Catches everything, so an opener that throws also answers false.
Task<bool> tryRedirectBrowserTo(QUrl uri) {
    bool opened = true;
    try {
        Task<void> redirect = redirectBrowserTo(std::move(uri));
        co_await std::move(redirect);
    } catch (...) {
        opened = false;
    }
    co_return opened;
}

void setOpener(Opener opener) {
    browserOpener() = std::move(opener);
}

} // namespace browser

} // namespace kavelin::sso
