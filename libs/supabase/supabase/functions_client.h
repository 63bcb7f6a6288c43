#pragma once

#include "runtime/async/abort_signal.h"
#include "runtime/async/task.h"
#include "runtime/json/json.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrlQuery>
#include <memory>

namespace supabase {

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
    Json data; // the decoded JSON body; a text body as a JSON string; null when empty
    QByteArray raw;
    QMap<QByteArray, QByteArray> headers; // names in lower case
};

// Edge functions under /functions/v1/. A non-2xx answer throws FunctionException with the
// decoded body; no answer, a cut or oversized body or a JSON body nested too deeply throws
// TransportException; a time-out TimeoutError.
class FunctionsClient final {
public:
    explicit FunctionsClient(std::shared_ptr<const ServiceContext> context);
    // `name` may hold sub-paths ("sso-handoff/create"); each segment is encoded.
    Task<FunctionResponse> invoke(const QString &name, FunctionInvokeOptions options = {}) const;

private:
    std::shared_ptr<const ServiceContext> _context;
};

} // namespace supabase
