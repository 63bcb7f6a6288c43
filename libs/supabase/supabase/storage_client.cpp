/*
 * Turns operations on stored objects into HTTP requests, and the answers into values or
 * exceptions. The `StorageBucket` methods that send check the names first, build the request and
 * hand it to a coroutine helper, which goes through `storageCall` to `sendAuthorized`.
 * `storageCall` throws for an answer that is not ok, so the helpers read only successful ones.
 * Signed addresses are not passed on as answered but rebuilt by `signedObjectUrl`. Client and
 * buckets share one context through a shared pointer.
 */
#include "supabase/storage_client.h"

#include "supabase/errors.h"
#include "supabase/service_context.h"

#include "runtime/json/json_document.h"

#include <algorithm>

namespace supabase {

namespace {

constexpr qint64 kMaxStorageErrorBytes = 64 * 1024;

// A field that comes out empty falls back to the reason phrase, cut to 200 characters, or to the
// status when there is no phrase: a bare 503 gives "HTTP 503" as both message and error.
StorageException storageError(const HttpResponse &response) {
    const json::DocumentResult read = json::readDocument(response.body, json::ParseLimits::ofSize(kMaxStorageErrorBytes));
    const json::View body = read.root();
    const QString reason = response.reasonPhrase.isEmpty() ? QStringLiteral("HTTP %1").arg(response.status)
                                                           : response.reasonPhrase.left(200);
    QString message = body["message"].string();
    if (message.isEmpty()) message = reason;
    QString error = body["error"].string();
    if (error.isEmpty()) error = reason;
    return StorageException(message, error, response.status);
}

Task<HttpResponse> storageCall(std::shared_ptr<const ServiceContext> context, HttpRequest request) {
    HttpResponse response = co_await sendAuthorized(context, request);
    if (!response.ok()) throw storageError(response);
    co_return response;
}

// A 2xx JSON answer (an empty body reads as null); a body that is not JSON (or nests too deeply)
// is a broken answer.
json::Document jsonBody(const HttpResponse &response) {
    // The limit is the body's own size, so size alone never fails a body here. The minimum of 4
    // makes room for the "null" that stands in for an empty or blank body.
    json::DocumentResult read = json::readDocument(response.body.trimmed().isEmpty() ? QByteArrayLiteral("null") : response.body,
                                                   json::ParseLimits::ofSize(std::max<qsizetype>(response.body.size(), 4)));
    // The status was a success, so this is reported as a transport failure and not as an error of
    // the storage service.
    if (!read)
        throw TransportException(QStringLiteral("answer is not readable JSON (%1)")
                                     .arg(QString::fromLatin1(json::parseFailureName(read.failure))),
                                 TransportException::Kind::invalidAnswer);
    return std::move(*read.document);
}

// Bucket and path are taken by value: the `StorageBucket` may be a temporary from
// `StorageClient::from`, gone before the answer arrives.
Task<QString> signOne(std::shared_ptr<const ServiceContext> context, HttpRequest request, QString bucket, QString path) {
    const HttpResponse response = co_await storageCall(context, request);
    const json::Document answer = jsonBody(response);
    const json::View body = answer.root();
    // The answer may spell the field either way; the second spelling is read only when the first
    // gives nothing.
    QString relative = body["signedURL"].string();
    if (relative.isEmpty()) relative = body["signedUrl"].string();
    const QString url = signedObjectUrl(*context, bucket, path, relative);
    // Also reached when the answer has a URL but `signedObjectUrl` refuses its path or bucket.
    if (url.isEmpty()) throw StorageException(QStringLiteral("No signed URL in the answer"), QStringLiteral("invalid_answer"), response.status);
    co_return url;
}

Task<QList<SignedUrl>> signMany(std::shared_ptr<const ServiceContext> context, HttpRequest request, QString bucket) {
    const HttpResponse response = co_await storageCall(context, request);
    const json::Document answer = jsonBody(response);
    const json::View body = answer.root();
    QList<SignedUrl> urls;
    // An answer that is JSON but not an array gives an empty list, not an error.
    if (!body.isArray()) co_return urls;
    for (const json::View item : body.items()) {
        // Each item gives one entry, failed ones included, so one bad path does not lose the
        // others. An item without a URL gets an empty `signedUrl`.
        SignedUrl url;
        url.path = item["path"].string();
        QString relative = item["signedURL"].string();
        if (relative.isEmpty()) relative = item["signedUrl"].string();
        url.signedUrl = signedObjectUrl(*context, bucket, url.path, relative);
        const json::View error = item["error"];
        // A null error becomes an empty string, a string is taken as it is, and any other value is
        // kept as its JSON text, so {"code":1} stays readable.
        url.error = error.isNull() ? QString() : (error.isString() ? error.string() : QString::fromUtf8(json::dump(error.toJson())));
        urls.append(url);
    }
    co_return urls;
}

Task<Json> jsonCall(std::shared_ptr<const ServiceContext> context, HttpRequest request) {
    const HttpResponse response = co_await storageCall(context, request);
    // `toJson` makes its own value while the temporary document still exists; a view kept past
    // this statement would outlive the document.
    co_return jsonBody(response).root().toJson();
}

Task<QByteArray> bytesCall(std::shared_ptr<const ServiceContext> context, HttpRequest request) {
    const HttpResponse response = co_await storageCall(context, request);
    const QByteArray body = response.body;
    co_return body;
}

// A storage call with a JSON body.
HttpRequest jsonRequest(QByteArray method, QUrl url, const Json &body, qint64 timeoutMicros, QString operation) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.body = json::dump(body);
    request.setHeader("Content-Type", "application/json");
    request.timeoutMicros = timeoutMicros;
    request.operation = std::move(operation);
    return request;
}

// A name with a "." or ".." segment could reach past its bucket once the server resolves it.
StorageException pathRefused() {
    return StorageException(QStringLiteral("Chemin de fichier refusé"), QStringLiteral("invalid_path"), 0);
}

// An empty bucket is refused, but an empty path is accepted, which the overload for lists relies
// on.
bool contained(const QString &bucket, const QString &path) {
    return !bucket.isEmpty() && isContainedPath(bucket) && isContainedPath(path);
}

bool contained(const QString &bucket, const QStringList &paths) {
    for (const QString &path : paths)
        if (!contained(bucket, path)) return false;
    // Checks the bucket even when the list is empty, as the loop then checks nothing.
    return contained(bucket, QString());
}

// Thrown where the caller awaits, as every other failure of a call.
template<typename T>
Task<T> refusedCall() {
    throw pathRefused();
    // Never reached, but it makes the function a coroutine. Without it the exception would leave
    // at the call itself instead of through the task.
    co_return T{};
}

} // namespace

// For bucket "b", path "a b.txt" and an answer ending in "?token=t", the result is the base URL
// followed by "/storage/v1/object/sign/b/a%20b.txt?token=t".
QString signedObjectUrl(const ServiceContext &context, const QString &bucket, const QString &path,
                        const QString &relative) {
    if (relative.isEmpty()) return {};
    // The service answers "/object/sign/<bucket>/<path>?token=…" with the path as it is stored
    // (older versions encoded it): the token is what the answer adds, and the path is encoded
    // here once, from the name we asked for.
    const qsizetype question = relative.lastIndexOf(QLatin1Char('?'));
    // Cut at the last "?", because an unencoded stored name may hold one itself:
    // "/object/sign/b/a?b.txt?token=t" gives the query "token=t".
    const QString query = question < 0 ? QString() : relative.mid(question + 1);
    QString objectPath = path;
    if (objectPath.isEmpty()) {
        // No name to go by: the answer's own path, taken as stored.
        const QString answered = question < 0 ? relative : relative.left(question);
        const QString prefix = QStringLiteral("/object/sign/") + bucket + QLatin1Char('/');
        // The prefix may stand anywhere in the answer; what comes before it is dropped. The bucket
        // is compared unencoded, and without a match there is no address.
        const qsizetype at = answered.indexOf(prefix);
        if (at < 0) return {};
        objectPath = answered.mid(at + prefix.size());
    }
    // Checked here too, since the path may come from the answer and not from a name the caller has
    // already checked.
    if (!contained(bucket, objectPath)) return {};
    QList<std::pair<QString, QString>> items;
    for (const QString &item : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        // Only the first "=" separates, so "token=ab==" keeps the value "ab==". An item without
        // "=" becomes a key with an empty value.
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        const QString key = equals < 0 ? item : item.left(equals);
        const QString value = equals < 0 ? QString() : item.mid(equals + 1);
        // Decoded here because `encodeQuery` encodes again: "a%2Bb" becomes "a+b" and then
        // "a%2Bb", where encoding it directly would give "a%252Bb".
        items.append({QUrl::fromPercentEncoding(key.toUtf8()), QUrl::fromPercentEncoding(value.toUtf8())});
    }
    QString url = context.baseUrl + QStringLiteral("/storage/v1/object/sign/") + encodePathSegment(bucket) +
                  QLatin1Char('/') + encodeObjectPath(objectPath);
    if (!items.isEmpty()) url += QLatin1Char('?') + encodeQuery(items);
    return url;
}

StorageBucket::StorageBucket(std::shared_ptr<const ServiceContext> context, QString bucket)
    : _context(std::move(context)), _bucket(std::move(bucket)) {}

// Not a coroutine itself: the request is complete before the helper starts, and the helper gets
// its own pointer to the context, so the task needs neither this object nor the arguments.
Task<Json> StorageBucket::upload(const QString &path, const QByteArray &bytes, UploadOptions options) const {
    if (!contained(_bucket, path)) return refusedCall<Json>();
    HttpRequest request;
    request.method = "POST";
    request.url = _context->endpoint(QStringLiteral("/storage/v1/object/") + encodePathSegment(_bucket) +
                                     QLatin1Char('/') + encodeObjectPath(path));
    request.body = bytes;
    request.setHeader("Content-Type", options.contentType.toUtf8());
    request.setHeader("x-upsert", options.upsert ? "true" : "false");
    // `cacheControl` is only the number of seconds; the default gives "max-age=3600".
    request.setHeader("cache-control", "max-age=" + options.cacheControl.toUtf8());
    request.timeoutMicros = options.timeoutMicros;
    request.operation = QStringLiteral("storage:upload");
    return jsonCall(_context, std::move(request));
}

Task<QByteArray> StorageBucket::download(const QString &path, qint64 timeoutMicros, qint64 maxBytes) const {
    if (!contained(_bucket, path)) return refusedCall<QByteArray>();
    HttpRequest request;
    request.url = _context->endpoint(QStringLiteral("/storage/v1/object/") + encodePathSegment(_bucket) +
                                     QLatin1Char('/') + encodeObjectPath(path));
    request.timeoutMicros = timeoutMicros;
    // Zero and negative limits both mean the default of 32 MiB, so no download runs without a
    // limit.
    request.maxResponseBytes = maxBytes > 0 ? maxBytes : kDefaultMaxDownloadBytes;
    request.operation = QStringLiteral("storage:download");
    return bytesCall(_context, std::move(request));
}

// One request removes all the paths, and a single refused path stops the whole call before
// anything is sent.
Task<Json> StorageBucket::remove(const QStringList &paths, qint64 timeoutMicros) const {
    if (!contained(_bucket, paths)) return refusedCall<Json>();
    Json body = Json::object();
    // The paths go into the JSON body as they are; percent-encoding is only for names placed in
    // the URL.
    body["prefixes"] = Json::array();
    for (const auto &path : paths)
        body["prefixes"].push_back(path);
    return jsonCall(_context, jsonRequest("DELETE",
                                          _context->endpoint(QStringLiteral("/storage/v1/object/") + encodePathSegment(_bucket)),
                                          body, timeoutMicros, QStringLiteral("storage:remove")));
}

Task<QString> StorageBucket::createSignedUrl(const QString &path, qint64 expiresInSeconds, qint64 timeoutMicros) const {
    if (!contained(_bucket, path)) return refusedCall<QString>();
    const QUrl url = _context->endpoint(QStringLiteral("/storage/v1/object/sign/") + encodePathSegment(_bucket) +
                                        QLatin1Char('/') + encodeObjectPath(path));
    // The path is encoded in the request's URL but passed on plain, since `signedObjectUrl`
    // encodes it again for the result.
    return signOne(_context, jsonRequest("POST", url, Json{{"expiresIn", expiresInSeconds}}, timeoutMicros,
                                         QStringLiteral("storage:sign")),
                   _bucket, path);
}

Task<QList<SignedUrl>> StorageBucket::createSignedUrls(const QStringList &paths, qint64 expiresInSeconds,
                                                       qint64 timeoutMicros) const {
    if (!contained(_bucket, paths)) return refusedCall<QList<SignedUrl>>();
    Json body = Json::object();
    body["expiresIn"] = expiresInSeconds;
    body["paths"] = Json::array();
    for (const auto &path : paths)
        body["paths"].push_back(path);
    const QUrl url = _context->endpoint(QStringLiteral("/storage/v1/object/sign/") + encodePathSegment(_bucket));
    // The paths are not passed on: `signMany` takes each one from its item in the answer.
    return signMany(_context, jsonRequest("POST", url, body, timeoutMicros, QStringLiteral("storage:sign")), _bucket);
}

// Sends nothing, so an address says neither that the object exists nor that the bucket is public.
QString StorageBucket::getPublicUrl(const QString &path) const {
    if (!contained(_bucket, path)) return {};
    return _context->baseUrl + QStringLiteral("/storage/v1/object/public/") + encodePathSegment(_bucket) +
           QLatin1Char('/') + encodeObjectPath(path);
}

StorageClient::StorageClient(std::shared_ptr<const ServiceContext> context) : _context(std::move(context)) {}

// The name is not checked here; a bad one is refused by the bucket's methods when they are used.
StorageBucket StorageClient::from(const QString &bucket) const {
    return StorageBucket(_context, bucket);
}

} // namespace supabase
