#include "supabase/storage_client.h"

#include "supabase/errors.h"
#include "supabase/service_context.h"

namespace supabase {

namespace {

StorageException storageError(const HttpResponse &response) {
    const Json body = json::parse(response.body).value_or(Json::object());
    QString message = json::string(json::member(body, "message"));
    if (message.isEmpty()) message = response.reasonPhrase;
    QString error = json::string(json::member(body, "error"));
    if (error.isEmpty()) error = response.reasonPhrase;
    return StorageException(message, error, response.status);
}

Task<HttpResponse> storageCall(std::shared_ptr<const ServiceContext> context, HttpRequest request) {
    HttpResponse response = co_await sendAuthorized(context, request);
    if (!response.ok()) throw storageError(response);
    co_return response;
}

Json jsonBody(const HttpResponse &response) {
    return json::parse(response.body).value_or(Json());
}

// The service answers "/object/sign/<bucket>/<path>?token=…", relative to /storage/v1.
QString absoluteSigned(const ServiceContext &context, const QString &relative) {
    if (relative.isEmpty()) return {};
    if (relative.startsWith(QLatin1String("http://")) || relative.startsWith(QLatin1String("https://"))) return relative;
    const QString slash = relative.startsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/");
    return context.baseUrl + QStringLiteral("/storage/v1") + slash + relative;
}

Task<QString> signOne(std::shared_ptr<const ServiceContext> context, HttpRequest request) {
    const HttpResponse response = co_await storageCall(context, request);
    const Json body = jsonBody(response);
    QString relative = json::string(json::member(body, "signedURL"));
    if (relative.isEmpty()) relative = json::string(json::member(body, "signedUrl"));
    if (relative.isEmpty()) throw StorageException(QStringLiteral("No signed URL in the answer"), QStringLiteral("invalid_answer"), response.status);
    co_return absoluteSigned(*context, relative);
}

Task<QList<SignedUrl>> signMany(std::shared_ptr<const ServiceContext> context, HttpRequest request) {
    const HttpResponse response = co_await storageCall(context, request);
    const Json body = jsonBody(response);
    QList<SignedUrl> urls;
    if (!body.is_array()) co_return urls;
    for (const auto &item : body) {
        SignedUrl url;
        url.path = json::string(json::member(item, "path"));
        QString relative = json::string(json::member(item, "signedURL"));
        if (relative.isEmpty()) relative = json::string(json::member(item, "signedUrl"));
        url.signedUrl = absoluteSigned(*context, relative);
        const Json &error = json::member(item, "error");
        url.error = error.is_null() ? QString() : (error.is_string() ? json::string(error) : QString::fromUtf8(json::dump(error)));
        urls.append(url);
    }
    co_return urls;
}

Task<Json> jsonCall(std::shared_ptr<const ServiceContext> context, HttpRequest request) {
    const HttpResponse response = co_await storageCall(context, request);
    co_return jsonBody(response);
}

Task<QByteArray> bytesCall(std::shared_ptr<const ServiceContext> context, HttpRequest request) {
    const HttpResponse response = co_await storageCall(context, request);
    co_return response.body;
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

} // namespace

StorageBucket::StorageBucket(std::shared_ptr<const ServiceContext> context, QString bucket)
    : _context(std::move(context)), _bucket(std::move(bucket)) {}

Task<Json> StorageBucket::upload(const QString &path, const QByteArray &bytes, UploadOptions options) const {
    HttpRequest request;
    request.method = "POST";
    request.url = _context->endpoint(QStringLiteral("/storage/v1/object/") + encodePathSegment(_bucket) +
                                     QLatin1Char('/') + encodeObjectPath(path));
    request.body = bytes;
    request.setHeader("Content-Type", options.contentType.toUtf8());
    request.setHeader("x-upsert", options.upsert ? "true" : "false");
    request.setHeader("cache-control", "max-age=" + options.cacheControl.toUtf8());
    request.timeoutMicros = options.timeoutMicros;
    request.operation = QStringLiteral("storage:upload");
    return jsonCall(_context, std::move(request));
}

Task<QByteArray> StorageBucket::download(const QString &path, qint64 timeoutMicros) const {
    HttpRequest request;
    request.url = _context->endpoint(QStringLiteral("/storage/v1/object/") + encodePathSegment(_bucket) +
                                     QLatin1Char('/') + encodeObjectPath(path));
    request.timeoutMicros = timeoutMicros;
    request.operation = QStringLiteral("storage:download");
    return bytesCall(_context, std::move(request));
}

Task<Json> StorageBucket::remove(const QStringList &paths, qint64 timeoutMicros) const {
    Json body = Json::object();
    body["prefixes"] = Json::array();
    for (const auto &path : paths)
        body["prefixes"].push_back(path);
    return jsonCall(_context, jsonRequest("DELETE",
                                          _context->endpoint(QStringLiteral("/storage/v1/object/") + encodePathSegment(_bucket)),
                                          body, timeoutMicros, QStringLiteral("storage:remove")));
}

Task<QString> StorageBucket::createSignedUrl(const QString &path, qint64 expiresInSeconds, qint64 timeoutMicros) const {
    const QUrl url = _context->endpoint(QStringLiteral("/storage/v1/object/sign/") + encodePathSegment(_bucket) +
                                        QLatin1Char('/') + encodeObjectPath(path));
    return signOne(_context, jsonRequest("POST", url, Json{{"expiresIn", expiresInSeconds}}, timeoutMicros,
                                         QStringLiteral("storage:sign")));
}

Task<QList<SignedUrl>> StorageBucket::createSignedUrls(const QStringList &paths, qint64 expiresInSeconds,
                                                       qint64 timeoutMicros) const {
    Json body = Json::object();
    body["expiresIn"] = expiresInSeconds;
    body["paths"] = Json::array();
    for (const auto &path : paths)
        body["paths"].push_back(path);
    const QUrl url = _context->endpoint(QStringLiteral("/storage/v1/object/sign/") + encodePathSegment(_bucket));
    return signMany(_context, jsonRequest("POST", url, body, timeoutMicros, QStringLiteral("storage:sign")));
}

QString StorageBucket::getPublicUrl(const QString &path) const {
    return _context->baseUrl + QStringLiteral("/storage/v1/object/public/") + encodePathSegment(_bucket) +
           QLatin1Char('/') + encodeObjectPath(path);
}

StorageClient::StorageClient(std::shared_ptr<const ServiceContext> context) : _context(std::move(context)) {}

StorageBucket StorageClient::from(const QString &bucket) const {
    return StorageBucket(_context, bucket);
}

} // namespace supabase
