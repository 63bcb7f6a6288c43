/*
 * Reduces start addresses to route names and reads ids back out of them. resolve() splits the
 * address, normalises its path and rebuilds the query from the keys that path may carry. The
 * route_query readers split a route name the same way, but without following a fragment, and check
 * the value's format before returning it.
 */
#include "product/kavelin_initial_route.h"

#include "runtime/ids/uuid.h"
#include "sso/kavelin_sso_url_text.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

namespace kavelin::shell {

using namespace kavelin::sso;

namespace {

struct RouteParts {
    QString path;
    QString query;
};

// Path and raw query of a route name or start address, with a route carried after "#" taking
// the place of the address.
RouteParts routePartsOf(const QString &uri, bool followFragment) {
    const QUrl url(uri.trimmed());
    if (followFragment) {
        const QString fragment = url.fragment(QUrl::FullyDecoded).trimmed();
        // "/index.html#/inbox?id=5" yields path "/inbox" and query "id=5". The inner call passes
        // false, so a fragment is followed once at most.
        if (fragment.startsWith(QLatin1Char('/'))) return routePartsOf(fragment, false);
    }
    // The query stays encoded so that an escaped "&" inside a value is not taken for a separator
    // before the pairs are split.
    return {url.path(QUrl::FullyDecoded), url.query(QUrl::FullyEncoded)};
}

std::optional<QString> lastQueryValue(const QString &routeName, const QString &key) {
    const RouteParts parts = routePartsOf(routeName, false);
    const auto pairs = sso_url::decodePairs(parts.query);
    // An undecodable query reads the same as a missing key.
    if (!pairs) return std::nullopt;
    std::optional<QString> value;
    for (const auto &pair : *pairs)
        if (pair.first == key) value = pair.second;
    return value;
}

} // namespace

QString KavelinInitialRoute::normalizePath(const QString &path) {
    QString text = path.trimmed();
    if (text.isEmpty() || text == QStringLiteral("/index.html")) return QStringLiteral("/");
    if (!text.startsWith(QLatin1Char('/'))) text.prepend(QLatin1Char('/'));
    return text;
}

QString KavelinInitialRoute::resolve(const QString &uri) {
    const RouteParts parts = routePartsOf(uri, true);
    const QString path = normalizePath(parts.path);
    QStringList allowed;
    if (path == QStringLiteral("/invitations/accept")) {
        allowed = {QStringLiteral("invitation_id")};
    } else if (path == QStringLiteral("/auth/sso/callback")) {
        // Returns before the query is looked at, so none of it can enter the route name.
        return path;
    } else {
        allowed = {QStringLiteral("conversation_id"), QStringLiteral("conversationId"), QStringLiteral("convId"),
                   QStringLiteral("id"), QStringLiteral("channel"), QStringLiteral("workspace_id")};
    }
    const auto pairs = sso_url::decodePairs(parts.query);
    if (!pairs) return path;
    if (path == QStringLiteral("/invitations/accept")) {
        static const QRegularExpression invitation(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
        int count = 0;
        for (const auto &pair : *pairs) {
            if (pair.first != QStringLiteral("invitation_id")) continue;
            ++count;
            // A repeated or malformed invitation id drops the whole query rather than choosing
            // one. The match is made on the untrimmed value and accepts lower-case hex only.
            if (count > 1 || !invitation.match(pair.second).hasMatch()) return path;
        }
    }
    // Keeps order and repeats: "/inbox?channel=&foo=1&id=5" becomes "/inbox?id=5", since channel
    // is blank and foo is not allowed.
    QList<sso_url::Pair> kept;
    for (const auto &pair : *pairs) {
        if (!allowed.contains(pair.first)) continue;
        const QString value = pair.second.trimmed();
        if (!value.isEmpty()) kept.append({pair.first, value});
    }
    if (kept.isEmpty()) return path;
    return path + QLatin1Char('?') + sso_url::encodePairs(kept);
}

namespace route_query {

std::optional<QString> conversationId(const QString &routeName) {
    // The order of this list decides, not the order in the query: a conversation_id wins over an
    // id written before it.
    for (const char *key : {"conversation_id", "conversationId", "convId", "id"}) {
        const auto value = lastQueryValue(routeName, QString::fromLatin1(key));
        if (!value || value->trimmed().isEmpty()) continue;
        const QString trimmed = value->trimmed();
        // A non-blank value that is not a UUID ends the search, so a valid id under a later key is
        // not used instead.
        if (!uuid::isUuid(trimmed)) return std::nullopt;
        return trimmed.toLower();
    }
    return std::nullopt;
}

std::optional<QString> workspaceId(const QString &routeName) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    const auto value = lastQueryValue(routeName, QStringLiteral("workspace_id"));
    if (!value) return std::nullopt;
    // Trimmed before the match, so outer spaces are forgiven while inner ones fail; unlike
    // conversation ids, the case is kept.
    const QString trimmed = value->trimmed();
    if (!pattern.match(trimmed).hasMatch()) return std::nullopt;
    return trimmed;
}

} // namespace route_query

} // namespace kavelin::shell
