/*
 * Decides whether a user is without a workspace and builds the address of a product's page on the
 * portal. uri() is uriFor() with a fixed product key. uriFor() finds the path in a constant table,
 * then filters language and currency through short lists of accepted values, so nothing else from
 * the base query reaches the address.
 */
#include "access/product_discovery.h"

#include <QHash>
#include <QUrlQuery>
#include <stdexcept>

namespace kavelin::access {

namespace {

// The maker's products and their pages on the portal; this system only ever asks for its own.
const QHash<QString, QString> &productDiscoveryPaths() {
    static const QHash<QString, QString> paths{
        {QStringLiteral("kavelin"), QStringLiteral("/kavelin/")},
        {QStringLiteral("tovardine"), QStringLiteral("/tovardine/")},
        {QStringLiteral("zephyrandel"), QStringLiteral("/zephyrandel/")},
        {QStringLiteral("galbern"), QStringLiteral("/galbern/")},
        {QStringLiteral("ombrevo"), QStringLiteral("/ombrevo/")},
        {QStringLiteral("mirlak"), QStringLiteral("/mirlak/")},
    };
    return paths;
}

} // namespace

namespace ProductDiscovery {

bool missingWorkspace(bool productMatches, const QString &reasonCode, const std::optional<QString> &selectedWorkspaceId,
                      bool noWorkspace) {
    if (!productMatches || !noWorkspace) return false;
    // An id made only of spaces counts as no selection.
    if (selectedWorkspaceId && !selectedWorkspaceId->trimmed().isEmpty()) return false;
    return reasonCode == QLatin1String("no_workspace") || reasonCode == QLatin1String("workspace_required");
}

QString portalOrigin() {
    return QStringLiteral(KAVELIN_PRODUCT_PORTAL_ORIGIN);
}

QUrl uriFor(const QString &product, const QString &languageCode, const QString &baseQuery) {
    const auto path = productDiscoveryPaths().constFind(product);
    if (path == productDiscoveryPaths().constEnd())
        throw std::invalid_argument("product: no page on the product portal");
    const QUrlQuery base(baseQuery);
    QString lang = base.hasQueryItem(QStringLiteral("lang")) ? base.queryItemValue(QStringLiteral("lang")) : languageCode;
    // Checked after the choice, so a bad lang in the query does not fall back to languageCode:
    // lang=de with languageCode "en" gives "fr".
    if (lang != QLatin1String("fr") && lang != QLatin1String("en")) lang = QStringLiteral("fr");
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("lang"), lang);
    if (base.hasQueryItem(QStringLiteral("currency"))) {
        static const QStringList currencies{QStringLiteral("aed"), QStringLiteral("usd"), QStringLiteral("eur"),
                                            QStringLiteral("xaf"), QStringLiteral("xof"), QStringLiteral("cad"),
                                            QStringLiteral("gbp")};
        // Lowercased before the lookup, so EUR is passed on as eur; a currency outside the list,
        // such as JPY, is left out without an error.
        const QString currency = base.queryItemValue(QStringLiteral("currency"), QUrl::FullyDecoded).toLower();
        if (currencies.contains(currency)) query.addQueryItem(QStringLiteral("currency"), currency);
    }
    const QUrl origin(portalOrigin());
    QUrl url;
    // Only host and port come from the configured origin; the scheme is https whatever it says,
    // and its path and query are dropped.
    url.setScheme(QStringLiteral("https"));
    url.setHost(origin.host());
    if (origin.port() != -1) url.setPort(origin.port());
    url.setPath(*path);
    url.setQuery(query);
    return url;
}

QUrl uri(const QString &languageCode, const QString &baseQuery) {
    return uriFor(QStringLiteral("kavelin"), languageCode, baseQuery);
}

} // namespace ProductDiscovery

} // namespace kavelin::access
