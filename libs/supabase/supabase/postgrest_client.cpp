/*
 * Turns a call of a database function into one POST and its answer into JSON. The rpc methods
 * build the request at once with rpcRequest, then hand it to a coroutine that sends it with
 * sendAuthorized and decodes the response; the three differ only in the decoder. Table access
 * starts at from(), which gives the same shared context to a QueryBuilder.
 */
#include "supabase/postgrest_client.h"

#include "supabase/service_context.h"

namespace supabase {

namespace {

// A free function, not a member: its frame holds its own share of the context and the request by
// value, so it needs nothing of the PostgrestClient while it waits.
Task<Answer> runRpcAnswer(std::shared_ptr<const ServiceContext> context, HttpRequest request, RowsMode rows) {
    HttpResponse response = co_await sendAuthorized(context, request);
    co_return co_await decodeAnswerAsync(std::move(response), rows);
}

Task<json::Document> runRpcDocument(std::shared_ptr<const ServiceContext> context, HttpRequest request) {
    const HttpResponse response = co_await sendAuthorized(context, request);
    json::Document document = co_await decodeDocumentAsync(response);
    co_return document;
}

Task<json::BoundedDocument> runRpcBoundedDocument(std::shared_ptr<const ServiceContext> context, HttpRequest request,
                                                  std::vector<json::ListBound> bounds) {
    // Not const, so that the body can be moved into the decoder instead of copied.
    HttpResponse response = co_await sendAuthorized(context, request);
    co_return co_await decodeBoundedDocumentAsync(std::move(response), std::move(bounds));
}

} // namespace

PostgrestClient::PostgrestClient(std::shared_ptr<const ServiceContext> context) : _context(std::move(context)) {}

HttpRequest PostgrestClient::rpcRequest(const ServiceContext &context, const QString &name, const Json &params,
                                        const RpcOptions &options) {
    HttpRequest request;
    request.method = "POST";
    request.url = context.endpoint(QStringLiteral("/rest/v1/rpc/") + encodePathSegment(name));
    // Null parameters go out as {}, so the body is never a bare null.
    request.body = json::dump(params.is_null() ? Json::object() : params);
    request.setHeader("Content-Type", "application/json");
    request.setHeader("Accept", "application/json");
    // The REST layer takes the schema of a POST from Content-Profile; Accept-Profile counts only
    // for GET and HEAD.
    if (!options.schema.isEmpty()) request.setHeader("Content-Profile", options.schema.toUtf8());
    request.timeoutMicros = options.timeoutMicros;
    // Only the pointer is copied here; the signal stays the caller's.
    request.abort = options.abort;
    request.operation = QStringLiteral("rpc:") + name;
    return request;
}

Task<Answer> PostgrestClient::rpcAnswer(const QString &name, const Json &params, RpcOptions options) const {
    return runRpcAnswer(_context, rpcRequest(*_context, name, params, options), options.rows);
}

Task<json::Document> PostgrestClient::rpcDocument(const QString &name, const Json &params, RpcOptions options) const {
    return runRpcDocument(_context, rpcRequest(*_context, name, params, options));
}

Task<json::BoundedDocument> PostgrestClient::rpcBoundedDocument(const QString &name, const Json &params, RpcOptions options,
                                                                std::vector<json::ListBound> bounds) const {
    return runRpcBoundedDocument(_context, rpcRequest(*_context, name, params, options), std::move(bounds));
}

QueryBuilder PostgrestClient::from(const QString &table) const {
    return QueryBuilder(_context, table);
}

} // namespace supabase
