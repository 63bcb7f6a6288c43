#pragma once

#include "runtime/async/abort_signal.h"
#include "runtime/async/task.h"
#include "runtime/json/json.h"
#include "runtime/json/json_list_bound.h"
#include "supabase/answer.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrlQuery>
#include <memory>

namespace supabase {

struct HttpRequest;
struct ServiceContext;

struct FunctionInvokeOptions {
    QByteArray method = "POST";
    Json body;                              // null: no body
    QMap<QByteArray, QByteArray> headers;   // over the defaults (a caller's Authorization wins)
    QUrlQuery query;
    qint64 timeoutMicros = 0;               // 0: the client's default
    qint64 maxResponseBytes = 0;            // 0: the client's cap
    AbortSignal *abort = nullptr;
};

struct FunctionResponse {
    int status = 0;
    Answer answer; // the body read in place; a text body as a JSON string; null when empty
    json::View data() const { return answer.value; }
    QByteArray raw;
    QMap<QByteArray, QByteArray> headers; // names in lower case
};

// Edge functions under /functions/v1/. A non-2xx answer throws FunctionException with the
// body read in place (null when it is too deep); no answer, a cut or oversized body or a JSON body nested too deeply throws
// TransportException; a time-out TimeoutError.
class FunctionsClient final {
public:
    explicit FunctionsClient(std::shared_ptr<const ServiceContext> context);
    // `name` may hold sub-paths ("sso-handoff/create"); each segment is encoded.
    Task<FunctionResponse> invoke(const QString &name, FunctionInvokeOptions options = {}) const;
    // The same call, a 2xx body read in place into a document as an RPC's bounded read reads it:
    // each bound's list no further than its items (json::leaveItemsUnread), the bounds given back
    // with what the answer held. A body that opens as an object or a list and is not readable JSON
    // throws TransportException (invalidAnswer); a text or scalar body reads as invoke() reads it.
    Task<json::BoundedDocument> invokeBoundedDocument(const QString &name, FunctionInvokeOptions options,
                                                      std::vector<json::ListBound> bounds) const;

private:
    HttpRequest invokeRequest(const QString &name, const FunctionInvokeOptions &options) const;
    std::shared_ptr<const ServiceContext> _context;
};

} // namespace supabase
