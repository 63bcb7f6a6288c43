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

// What the reply's body has delivered so far, read as it arrives so that no more than the cap
// is ever held, by us or by Qt's buffer.
struct BodyReader {
    QByteArray body;
    qint64 cap = 0;
    bool tooLarge = false;

    void drain(QNetworkReply *reply) {
        if (tooLarge) return;
        const qint64 available = reply->bytesAvailable();
        if (available <= 0) return;
        if (qint64(body.size()) + available > cap) {
            refuse(reply);
            return;
        }
        body += reply->read(available);
    }
    void checkAnnouncedLength(QNetworkReply *reply) {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > cap)
            refuse(reply);
    }
    void refuse(QNetworkReply *reply) {
        tooLarge = true;
        body.clear();
        if (reply->isRunning()) reply->abort();
    }
};

// Errors Qt raises for an HTTP status of 4xx or 5xx, whose body is then the server's answer.
bool isStatusError(QNetworkReply::NetworkError error) {
    const int code = int(error);
    return (code >= 201 && code <= 299) || code == QNetworkReply::ProtocolInvalidOperationError
           || (code >= 401 && code <= 499);
}

// Qt's read buffer stays this small: the socket is read only as fast as we take the body.
constexpr qint64 kReadBufferBytes = 256 * 1024;

Task<HttpResponse> perform(std::shared_ptr<QNetworkAccessManager> network, std::shared_ptr<const HttpRequest> shared,
                           qint64 maxBytes, AbortSignal timeoutSignal) {
    const HttpRequest &request = *shared;
    QNetworkRequest netRequest(request.url);
    for (const auto &[name, value] : request.headers)
        netRequest.setRawHeader(name, value);
    // Our own clock decides the time-out; Qt's transfer time-out stays off.
    netRequest.setTransferTimeout(0);
    // Bodies come as they are: a compressed one could not be checked against its
    // Content-Length once decoded, and could expand far past the cap before we read it.
    netRequest.setRawHeader("Accept-Encoding", "identity");

    // HEAD goes through head(): sent as a custom verb, Qt would wait for the body its
    // Content-Length announces, which a HEAD answer never carries.
    std::unique_ptr<QNetworkReply, DeleteLater> reply(
        request.method == "HEAD" ? network->head(netRequest)
        : request.body.isEmpty() && request.method == "GET"
            ? network->sendCustomRequest(netRequest, request.method)
            : network->sendCustomRequest(netRequest, request.method, request.body));
    reply->setReadBufferSize(kReadBufferBytes);
    QPointer<QNetworkReply> guard = reply.get();
    auto reader = std::make_shared<BodyReader>();
    reader->cap = maxBytes;
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [guard, reader]() {
        if (guard) reader->checkAnnouncedLength(guard);
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [guard, reader]() {
        if (guard) reader->drain(guard);
    });
    auto aborted = std::make_shared<bool>(false);
    const auto abortReply = [guard, aborted]() {
        *aborted = true;
        if (guard && guard->isRunning()) guard->abort();
    };
    const int timeoutId = timeoutSignal.onAbort(abortReply);
    std::optional<AbortSignal> callerSignal;
    int callerId = -1;
    if (request.abort) {
        callerSignal = *request.abort;
        callerId = callerSignal->onAbort(abortReply); // at once when it already fired
    }

    if (!reply->isFinished()) co_await qCoro(reply.get(), &QNetworkReply::finished);

    timeoutSignal.remove(timeoutId);
    if (callerSignal) callerSignal->remove(callerId);
    reader->drain(reply.get());

    const QString op = request.operation;
    const auto fail = [op](const QString &what, TransportException::Kind kind, const QString &detail) {
        debuglog::write(QStringLiteral("[Supabase]"), what,
                        {{QStringLiteral("op"), op}, {QStringLiteral("error"), detail}});
        return TransportException(detail, kind);
    };
    if (reader->tooLarge) {
        throw fail(QStringLiteral("answer too large, aborted"), TransportException::Kind::tooLarge,
                   QStringLiteral("answer larger than %1 bytes").arg(maxBytes));
    }
    const auto error = reply->error();
    if (*aborted || error == QNetworkReply::OperationCanceledError)
        throw TransportException(QStringLiteral("request aborted"), TransportException::Kind::aborted);

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid())
        throw fail(QStringLiteral("no answer"), TransportException::Kind::noAnswer, errorName(error));

    HttpResponse response;
    response.status = statusAttribute.toInt();
    response.reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    for (const auto &pair : reply->rawHeaderPairs())
        response.headers.insert(pair.first.toLower(), pair.second);
    // A status came, then the connection failed: the body is not the whole answer.
    if (error != QNetworkReply::NoError && !isStatusError(error))
        throw fail(QStringLiteral("answer cut short"), TransportException::Kind::incomplete, errorName(error));
    if (error != QNetworkReply::NoError && response.status < 400)
        throw fail(QStringLiteral("answer cut short"), TransportException::Kind::incomplete, errorName(error));
    // What Qt may let through: fewer bytes than announced.
    const QByteArray announced = response.header("content-length");
    if (!announced.isEmpty() && request.method != "HEAD") {
        bool ok = false;
        const qint64 length = announced.trimmed().toLongLong(&ok);
        if (ok && length != qint64(reader->body.size()))
            throw fail(QStringLiteral("answer cut short"), TransportException::Kind::incomplete,
                       QStringLiteral("body shorter than its Content-Length"));
    }
    // Asked for as it is, a body sent encoded anyway is not the answer we can read.
    const QByteArray encoding = response.header("content-encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity")
        throw fail(QStringLiteral("encoded answer refused"), TransportException::Kind::invalidAnswer,
                   QStringLiteral("answer sent with an encoding that was not asked for"));
    response.body = std::move(reader->body);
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

HttpTransport::HttpTransport(Clock &clock, qint64 defaultTimeoutMicros, qint64 defaultMaxResponseBytes)
    : _clock(&clock), _defaultTimeoutMicros(defaultTimeoutMicros), _defaultMaxResponseBytes(defaultMaxResponseBytes),
      _network(new QNetworkAccessManager, [](QNetworkAccessManager *m) {
          // A request finishing inside one of its reply's signals may hold the last reference.
          m->deleteLater();
      }) {
    // A redirect would carry the key and the bearer token to wherever it points; the backend
    // never redirects its API, so a 3xx reaches the caller as it is.
    _network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HttpTransport::~HttpTransport() = default;

Task<HttpResponse> HttpTransport::send(HttpRequest request) {
    const qint64 micros = request.timeoutMicros > 0 ? request.timeoutMicros : _defaultTimeoutMicros;
    const qint64 maxBytes = request.maxResponseBytes > 0 ? request.maxResponseBytes : _defaultMaxResponseBytes;
    const QString operation = request.operation;
    auto network = _network;
    auto shared = std::make_shared<const HttpRequest>(std::move(request));
    // Named, not written inside the co_await: GCC 12 destroys a lambda temporary that is an
    // argument of an awaited coroutine twice.
    auto work = [network, shared, maxBytes](AbortSignal signal) { return perform(network, shared, maxBytes, signal); };
    try {
        co_return co_await withTimeout<HttpResponse>(*_clock, micros, work, operation);
    } catch (const TimeoutError &) {
        debuglog::write(QStringLiteral("[Supabase]"), QStringLiteral("request timed out"),
                        {{QStringLiteral("op"), operation}, {QStringLiteral("ms"), QString::number(micros / 1000)}});
        throw;
    }
}

} // namespace supabase
