#pragma once

#include "runtime/async/abort_signal.h"
#include "runtime/async/task.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "runtime/json/json_list_bound.h"
#include "supabase/query_builder.h"

#include <QString>
#include <memory>

namespace supabase {

struct ServiceContext;

struct RpcOptions {
    QString schema;               // empty: the default schema
    qint64 timeoutMicros = 0;     // 0: the client's default
    using Rows = RowsMode;
    Rows rows = Rows::all;
    AbortSignal *abort = nullptr; // the caller's own signal, optional
};

// The REST layer: database functions and reads and writes of tables and views.
class PostgrestClient final {
public:
    explicit PostgrestClient(std::shared_ptr<const ServiceContext> context);

    // POST /rest/v1/rpc/<name> with the parameters as a JSON object; the answer read in place,
    // shaped by options.rows (see rowsOf).
    Task<Answer> rpcAnswer(const QString &name, const Json &params = Json::object(), RpcOptions options = {}) const;
    // The same call, its answer as sent read in place (options.rows is not applied).
    Task<json::Document> rpcDocument(const QString &name, const Json &params = Json::object(), RpcOptions options = {}) const;
    // The same, the lists of `bounds` read no further than their items (their counts given back).
    Task<json::BoundedDocument> rpcBoundedDocument(const QString &name, const Json &params, RpcOptions options,
                                                   std::vector<json::ListBound> bounds) const;
    QueryBuilder from(const QString &table) const;

    static HttpRequest rpcRequest(const ServiceContext &context, const QString &name, const Json &params,
                                  const RpcOptions &options);

private:
    std::shared_ptr<const ServiceContext> _context;
};

} // namespace supabase
