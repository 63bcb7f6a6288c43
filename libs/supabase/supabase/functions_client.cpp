#include "supabase/functions_client.h"

#include "supabase/errors.h"
#include "supabase/service_context.h"

#include "runtime/json/json_async.h"

namespace supabase {

namespace {

// A function answers JSON or text. A body that looks like JSON but is refused (too deep) is no
// answer of a function; on a 2xx it fails as a broken answer, on an error it is dropped. A large
// body is read on a worker thread, so that the awaiting (UI) thread keeps its frames.
json::Document nullDocument() { return json::readDocumentOrThrow(QByteArrayLiteral("null")); }

Task<std::optional<json::Document>> readFunctionBody(QByteArray body) {
    if (body.isEmpty()) co_return nullDocument();
    const json::ParseLimits limits = json::ParseLimits::ofSize(body.size());
    json::DocumentResult read = co_await json::readDocumentAsync(body, limits);
    if (read) co_return std::move(*read.document);
    if (read.failure == json::ParseFailure::tooDeep) co_return std::nullopt;
    // A text answer: read as the JSON string of its text.
    co_return json::readDocumentOrThrow(json::dump(Json(body.toStdString())));
}

[[noreturn]] void throwFunctionError(const HttpResponse &response, std::optional<json::Document> body) {
    throw FunctionException(response.status, Answer(body ? std::move(*body) : nullDocument()), response.reasonPhrase.left(200));
}

Task<FunctionResponse> runInvoke(std::shared_ptr<const ServiceContext> context, HttpRequest request) {
    const HttpResponse response = co_await sendAuthorized(context, request);
    std::optional<json::Document> body = co_await readFunctionBody(response.body);
    if (!response.ok()) throwFunctionError(response, std::move(body));
    if (!body)
        throw TransportException(QStringLiteral("answer is not readable JSON (tooDeep)"),
                                 TransportException::Kind::invalidAnswer);
    FunctionResponse result;
    result.status = response.status;
    result.answer = Answer(std::move(*body));
    result.raw = response.body;
    result.headers = response.headers;
    co_return result;
}

// A body that opens as an object or a list: the only ones with lists to leave unread.
bool opensStructured(const QByteArray &body) {
    for (const char c : body) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        return c == '{' || c == '[';
    }
    return false;
}

Task<json::BoundedDocument> runInvokeBounded(std::shared_ptr<const ServiceContext> context, HttpRequest request,
                                             std::vector<json::ListBound> bounds) {
    HttpResponse response = co_await sendAuthorized(context, request);
    if (!response.ok() || !opensStructured(response.body)) {
        // An error's body, a text or a scalar: no list in it, read as invoke() reads it.
        std::optional<json::Document> body = co_await readFunctionBody(response.body);
        if (!response.ok()) throwFunctionError(response, std::move(body));
        for (json::ListBound &bound : bounds) bound.sent = 0;
        co_return json::BoundedDocument{body ? std::move(*body) : nullDocument(), std::move(bounds)};
    }
    const json::ParseLimits limits = json::ParseLimits::ofSize(response.body.size());
    // The body moves into the reading: its tail past each bound blanked where it lies, never copied.
    json::BoundedDocumentResult read = co_await json::readBoundedDocumentAsync(std::move(response.body), std::move(bounds), limits);
    if (!read.read)
        throw TransportException(QStringLiteral("answer is not readable JSON (%1)")
                                     .arg(QString::fromLatin1(json::parseFailureName(read.read.failure))),
                                 TransportException::Kind::invalidAnswer);
    co_return json::BoundedDocument{std::move(*read.read.document), std::move(read.bounds)};
}

} // namespace

FunctionsClient::FunctionsClient(std::shared_ptr<const ServiceContext> context) : _context(std::move(context)) {}

HttpRequest FunctionsClient::invokeRequest(const QString &name, const FunctionInvokeOptions &options) const {
    HttpRequest request;
    request.method = options.method;
    QUrl url = _context->endpoint(QStringLiteral("/functions/v1/") + encodeObjectPath(name));
    QList<std::pair<QString, QString>> query;
    for (const auto &[key, value] : options.query.queryItems(QUrl::FullyDecoded))
        query.append({key, value});
    if (!query.isEmpty()) url.setQuery(encodeQuery(query), QUrl::StrictMode);
    request.url = url;
    if (!options.body.is_null()) {
        request.body = json::dump(options.body);
        request.setHeader("Content-Type", "application/json");
    }
    for (auto it = options.headers.cbegin(); it != options.headers.cend(); ++it)
        request.setHeader(it.key(), it.value());
    request.timeoutMicros = options.timeoutMicros;
    request.abort = options.abort;
    request.maxResponseBytes = options.maxResponseBytes;
    request.operation = QStringLiteral("function:") + name;
    return request;
}

Task<FunctionResponse> FunctionsClient::invoke(const QString &name, FunctionInvokeOptions options) const {
    return runInvoke(_context, invokeRequest(name, options));
}

Task<json::BoundedDocument> FunctionsClient::invokeBoundedDocument(const QString &name, FunctionInvokeOptions options,
                                                                   std::vector<json::ListBound> bounds) const {
    return runInvokeBounded(_context, invokeRequest(name, options), std::move(bounds));
}

} // namespace supabase
