/*
 * Sends requests with the client's credentials and builds the encoded paths and queries they use.
 * `sendAuthorized` settles the bearer, awaits the transport and reports a refused session bearer,
 * but still returns the answer to its caller. Encoding and `isContainedPath` complement each
 * other: percent-encoding leaves dots as they are, so ".." has to be checked for separately.
 */
#include "supabase/service_context.h"

#include <QStringList>

namespace supabase {

QUrl ServiceContext::endpoint(const QString &path) const {
    // Strict mode does not repair bad characters, so `path` must arrive already encoded.
    return QUrl(baseUrl + path, QUrl::StrictMode);
}

bool refusesBearer(const HttpResponse &response) {
    if (response.status != 401) return false;
    // Only the head of the body: an error answer names its code first.
    const QByteArray head = response.body.left(2048).toLower();
    return head.contains("pgrst30") || head.contains("jwt");
}

// Both parameters are taken by value, so they live in the coroutine's frame across its
// suspensions.
Task<HttpResponse> sendAuthorized(std::shared_ptr<const ServiceContext> context, HttpRequest request) {
    bool hasAuthorization = false;
    for (const auto &header : request.headers)
        hasAuthorization = hasAuthorization || header.first.compare("authorization", Qt::CaseInsensitive) == 0;
    QString bearer = context->apiKey;
    if (!hasAuthorization) {
        if (context->bearerToken) bearer = co_await context->bearerToken();
        request.setHeader("Authorization", "Bearer " + bearer.toUtf8());
    }
    request.setHeader("apikey", context->apiKey.toUtf8());
    HttpResponse response = co_await context->transport->send(request);
    // A bearer the request brought itself, or the plain key, is not reported.
    if (!hasAuthorization && bearer != context->apiKey && context->bearerRefused && refusesBearer(response))
        context->bearerRefused(bearer);
    co_return response;
}

QString encodePathSegment(const QString &segment) {
    return QString::fromLatin1(QUrl::toPercentEncoding(segment));
}

QString encodeObjectPath(const QString &path) {
    // Empty parts are kept, so leading and doubled slashes survive the round trip.
    QStringList parts = path.split(QLatin1Char('/'));
    for (auto &part : parts)
        part = encodePathSegment(part);
    return parts.join(QLatin1Char('/'));
}

// Empty segments pass, so an empty path counts as contained.
bool isContainedPath(const QString &path) {
    for (const QString &part : path.split(QLatin1Char('/'))) {
        // Decoded first: "%2e%2E" is ".." to a server that resolves it.
        const QString decoded = QUrl::fromPercentEncoding(part.toUtf8());
        if (decoded == QLatin1String(".") || decoded == QLatin1String("..")) return false;
    }
    return true;
}

QString encodeQuery(const QList<std::pair<QString, QString>> &items) {
    QStringList pairs;
    for (const auto &[key, value] : items)
        pairs.append(encodePathSegment(key) + QLatin1Char('=') + encodePathSegment(value));
    return pairs.join(QLatin1Char('&'));
}

} // namespace supabase
