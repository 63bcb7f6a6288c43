#include "supabase/http_transport.h"

#include "runtime/async/timeout.h"
#include "runtime/clock/clock.h"
#include "runtime/diagnostics/debug_log.h"
#include "supabase/errors.h"

#include <QCoro/QCoroSignal>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace supabase {

namespace {

struct DeleteLater {
    void operator()(QNetworkReply *reply) const {
        if (reply) reply->deleteLater();
    }
};

QString errorName(QNetworkReply::NetworkError error) {
    const QMetaEnum meta = QMetaEnum::fromType<QNetworkReply::NetworkError>();
    const char *name = meta.valueToKey(error);
    return name ? QString::fromLatin1(name) : QStringLiteral("UnknownNetworkError");
}

Task<HttpResponse> perform(std::shared_ptr<QNetworkAccessManager> network, std::shared_ptr<const HttpRequest> shared,
                           AbortSignal timeoutSignal) {
    const HttpRequest &request = *shared;
    QNetworkRequest netRequest(request.url);
    for (const auto &[name, value] : request.headers)
        netRequest.setRawHeader(name, value);
    // Our own clock decides the time-out; Qt's transfer time-out stays off.
    netRequest.setTransferTimeout(0);

    std::unique_ptr<QNetworkReply, DeleteLater> reply(
        request.body.isEmpty() && (request.method == "GET" || request.method == "HEAD")
            ? network->sendCustomRequest(netRequest, request.method)
            : network->sendCustomRequest(netRequest, request.method, request.body));
    QPointer<QNetworkReply> guard = reply.get();
    const auto abortReply = [guard]() {
        if (guard && guard->isRunning()) guard->abort();
    };
    const int timeoutId = timeoutSignal.onAbort(abortReply);
    std::optional<AbortSignal> callerSignal;
    int callerId = -1;
    if (request.abort) {
        callerSignal = *request.abort;
        callerId = callerSignal->onAbort(abortReply);
    }

    if (!reply->isFinished()) co_await qCoro(reply.get(), &QNetworkReply::finished);

    timeoutSignal.remove(timeoutId);
    if (callerSignal) callerSignal->remove(callerId);

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid()) {
        const auto error = reply->error();
        if (error == QNetworkReply::OperationCanceledError) throw TransportException(QStringLiteral("request aborted"));
        debuglog::write(QStringLiteral("[Supabase]"), QStringLiteral("no answer"),
                        {{QStringLiteral("op"), request.operation}, {QStringLiteral("error"), errorName(error)}});
        throw TransportException(errorName(error));
    }

    HttpResponse response;
    response.status = statusAttribute.toInt();
    response.reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    for (const auto &pair : reply->rawHeaderPairs())
        response.headers.insert(pair.first.toLower(), pair.second);
    response.body = reply->readAll();
    co_return response;
}

} // namespace

void HttpRequest::setHeader(const QByteArray &name, const QByteArray &value) {
    for (auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header.second = value;
            return;
        }
    }
    headers.append({name, value});
}

HttpTransport::HttpTransport(Clock &clock, qint64 defaultTimeoutMicros)
    : _clock(&clock), _defaultTimeoutMicros(defaultTimeoutMicros),
      _network(std::make_shared<QNetworkAccessManager>()) {
    // A redirect would carry the key and the bearer token to wherever it points; the backend
    // never redirects its API, so a 3xx reaches the caller as it is.
    _network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HttpTransport::~HttpTransport() = default;

Task<HttpResponse> HttpTransport::send(HttpRequest request) {
    const qint64 micros = request.timeoutMicros > 0 ? request.timeoutMicros : _defaultTimeoutMicros;
    const QString operation = request.operation;
    auto network = _network;
    auto shared = std::make_shared<const HttpRequest>(std::move(request));
    // Named, not written inside the co_await: GCC 12 destroys a lambda temporary that is an
    // argument of an awaited coroutine twice.
    auto work = [network, shared](AbortSignal signal) { return perform(network, shared, signal); };
    try {
        co_return co_await withTimeout<HttpResponse>(*_clock, micros, work, operation);
    } catch (const TimeoutError &) {
        debuglog::write(QStringLiteral("[Supabase]"), QStringLiteral("request timed out"),
                        {{QStringLiteral("op"), operation}, {QStringLiteral("ms"), QString::number(micros / 1000)}});
        throw;
    }
}

} // namespace supabase
