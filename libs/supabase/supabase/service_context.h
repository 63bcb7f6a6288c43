#pragma once

#include "runtime/async/task.h"
#include "supabase/http_transport.h"

#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <functional>
#include <memory>

namespace supabase {

// What every service of the client shares: the transport, the backend address, the publishable
// key and where the current bearer comes from (the access token, or the key without a session).
struct ServiceContext {
    std::shared_ptr<HttpTransport> transport;
    QString baseUrl; // without a trailing "/"
    QString apiKey;
    std::function<Task<QString>()> bearerToken; // empty: the key
    // Told of a bearer other than the key that the service answered 401 for as a JWT it does not
    // accept (a session it stopped honouring); empty: nobody listens.
    std::function<void(const QString &bearer)> bearerRefused;

    QUrl endpoint(const QString &path) const;
};

// Whether an answer refuses the bearer itself: a 401 whose body names the JWT (PostgREST's
// PGRST30x codes, the gateway's "Invalid JWT").
bool refusesBearer(const HttpResponse &response);

// Adds `apikey` and `Authorization: Bearer …` (unless the request set its own) and sends; a
// refused session bearer is reported to `bearerRefused`.
Task<HttpResponse> sendAuthorized(std::shared_ptr<const ServiceContext> context, HttpRequest request);

// One path segment, percent-encoded so that "/", "?" and "#" in a name cannot change the path.
QString encodePathSegment(const QString &segment);
// "a/b c" -> "a/b%20c": each segment encoded, the slashes kept.
QString encodeObjectPath(const QString &path);
// Whether every segment of `path` stays where it is named: no "." or ".." segment (encoded
// or not, a server may resolve it and leave the folder, the bucket or the service).
bool isContainedPath(const QString &path);
// A query string in which every character outside the unreserved set is percent-encoded
// ("+" included, which some servers read as a space).
QString encodeQuery(const QList<std::pair<QString, QString>> &items);

} // namespace supabase
