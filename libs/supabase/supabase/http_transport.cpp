#include "supabase/http_transport.h"

#include "runtime/async/timeout.h"
#include "runtime/clock/clock.h"
#include "runtime/diagnostics/debug_log.h"
#include "supabase/errors.h"

#include <QIODevice>
#include <QCoro/QCoroSignal>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <cstring>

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

// A Content-Length as the answer gave it: digits only. Qt joins repeated headers with ", ",
// which is no length either.
enum class AnnouncedLength { none, valid, invalid, beyondAnyCap };

AnnouncedLength readAnnouncedLength(const QByteArray &raw, qint64 &length) {
    const QByteArray text = raw.trimmed();
    if (raw.isNull()) return AnnouncedLength::none;
    if (text.isEmpty()) return AnnouncedLength::invalid;
    for (const char c : text)
        if (c < '0' || c > '9') return AnnouncedLength::invalid;
    // Eighteen digits always fit a qint64; more is past any cap this client has.
    qsizetype first = 0;
    while (first + 1 < text.size() && text[first] == '0') ++first;
    if (text.size() - first > 18) return AnnouncedLength::beyondAnyCap;
    length = text.mid(first).toLongLong();
    return AnnouncedLength::valid;
}

// What the reply's body has delivered so far, read as it arrives so that no more than the cap
// is ever held, by us or by Qt's buffer.
struct BodyReader {
    QByteArray body;
    qint64 cap = 0;
    bool tooLarge = false;
    bool badLength = false;

    void drain(QNetworkReply *reply) {
        if (tooLarge || badLength) return;
        const qint64 available = reply->bytesAvailable();
        if (available <= 0) return;
        if (qint64(body.size()) + available > cap) {
            refuse(reply);
            return;
        }
        // Read in place: no block of the answer is held twice, and the body never moves while
        // it grows (its room was taken once, at the cap or at the announced length).
        if (body.capacity() == 0) body.reserve(qsizetype(cap));
        const qsizetype at = body.size();
        body.resize(at + qsizetype(available));
        const qint64 read = reply->read(body.data() + at, available);
        body.resize(at + qsizetype(std::max<qint64>(0, read)));
    }
    // The answer as the caller keeps it: no more room than its bytes.
    QByteArray take() {
        body.squeeze();
        return std::move(body);
    }
    void checkAnnouncedLength(QNetworkReply *reply) {
        qint64 length = 0;
        switch (readAnnouncedLength(reply->rawHeader("Content-Length"), length)) {
        case AnnouncedLength::none: return;
        case AnnouncedLength::valid:
            if (length > cap) refuse(reply);
            else if (body.isEmpty()) body.reserve(qsizetype(length));
            return;
        case AnnouncedLength::beyondAnyCap: refuse(reply); return;
        case AnnouncedLength::invalid:
            badLength = true;
            body.clear();
            if (reply->isRunning()) reply->abort();
            return;
        }
    }
    void refuse(QNetworkReply *reply) {
        tooLarge = true;
        body.clear();
        if (reply->isRunning()) reply->abort();
    }
};

// The body of a request that must not go out twice. The network layer resends a request whose
// kept-alive connection closed before any answer, after rewinding its body; once any of this
// body was handed over it cannot be rewound, so the resend fails (ContentReSendError) and the
// caller hears that no answer came. Before that nothing of the request has left (the layer
// writes the body right after the head, and a head with a length and no body yet is no request
// a server runs): the layer may move it to another connection, which it does when the
// connection it was given closes before the request was written, e.g. right after another
// request on it was aborted. An empty body cannot tell whether its head left, so it never
// rewinds.
class OneShotBody final : public QIODevice {
public:
    explicit OneShotBody(QByteArray bytes, QObject *parent) : QIODevice(parent), _bytes(std::move(bytes)) {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    bool reset() override { return _at == 0 && !_bytes.isEmpty(); }
    qint64 bytesAvailable() const override { return (_bytes.size() - _at) + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return _at >= _bytes.size() && QIODevice::bytesAvailable() == 0; }

protected:
    qint64 readData(char *data, qint64 maxSize) override {
        const qint64 take = std::min<qint64>(maxSize, _bytes.size() - _at);
        if (take <= 0) return -1;
        std::memcpy(data, _bytes.constData() + _at, size_t(take));
        _at += take;
        return take;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray _bytes;
    qint64 _at = 0;
};

bool mayBeResent(const QByteArray &method) {
    return method == "GET" || method == "HEAD";
}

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
    std::unique_ptr<QNetworkReply, DeleteLater> reply;
    if (request.method == "HEAD") {
        reply.reset(network->head(netRequest));
    } else if (mayBeResent(request.method)) {
        reply.reset(request.body.isEmpty() ? network->sendCustomRequest(netRequest, request.method)
                                           : network->sendCustomRequest(netRequest, request.method, request.body));
    } else {
        // Handed over as it is read, never buffered again: Qt could otherwise rewind it.
        netRequest.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        netRequest.setHeader(QNetworkRequest::ContentLengthHeader, qint64(request.body.size()));
        auto *body = new OneShotBody(request.body, nullptr);
        reply.reset(network->sendCustomRequest(netRequest, request.method, body));
        body->setParent(reply.get());
    }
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
    // The network thread's own count of what it took from the socket, told as it reads: it
    // may read far ahead of the bytes handed over here (one large chunk is read whole), so the
    // cap is held against its count too.
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(), [guard, reader](qint64 received, qint64) {
        if (guard && !reader->tooLarge && received > reader->cap) reader->refuse(guard);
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
    if (reader->badLength) {
        throw fail(QStringLiteral("answer refused"), TransportException::Kind::invalidAnswer,
                   QStringLiteral("Content-Length that is no length"));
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
    // Answered 307 or 308, Qt rewinds the request's body to be ready to follow the redirect; a
    // body sent once refuses, and the answer itself is there (its length is checked below).
    const bool redirectAnswered =
        error == QNetworkReply::ContentReSendError && response.status >= 300 && response.status < 400;
    // A status came, then the connection failed: the body is not the whole answer.
    if (error != QNetworkReply::NoError && !redirectAnswered && !isStatusError(error))
        throw fail(QStringLiteral("answer cut short"), TransportException::Kind::incomplete, errorName(error));
    if (error != QNetworkReply::NoError && !redirectAnswered && response.status < 400)
        throw fail(QStringLiteral("answer cut short"), TransportException::Kind::incomplete, errorName(error));
    // What Qt may let through: fewer bytes than announced.
    qint64 length = 0;
    if (request.method != "HEAD"
        && readAnnouncedLength(reply->rawHeader("Content-Length"), length) == AnnouncedLength::valid
        && length != qint64(reader->body.size()))
        throw fail(QStringLiteral("answer cut short"), TransportException::Kind::incomplete,
                   QStringLiteral("body shorter than its Content-Length"));
    // Asked for as it is, a body sent encoded anyway is not the answer we can read.
    const QByteArray encoding = response.header("content-encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity")
        throw fail(QStringLiteral("encoded answer refused"), TransportException::Kind::invalidAnswer,
                   QStringLiteral("answer sent with an encoding that was not asked for"));
    response.body = reader->take();
    co_return response;
}

} // namespace

bool isSendableHeaderValue(QByteArrayView value) {
    for (const char c : value) {
        const auto byte = quint8(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
    }
    return true;
}

bool isCredentialText(QStringView text) {
    for (const QChar c : text)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F) return false;
    return true;
}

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

namespace {

// A header name is a token: letters, digits and a few marks, nothing that ends the line.
bool isHeaderName(const QByteArray &name) {
    if (name.isEmpty()) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                        || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
        if (!ok) return false;
    }
    return true;
}

} // namespace

Task<HttpResponse> HttpTransport::send(HttpRequest request) {
    for (const auto &[name, value] : request.headers) {
        if (isHeaderName(name) && isSendableHeaderValue(value)) continue;
        // The name is logged only when it is one; a value never is.
        debuglog::write(QStringLiteral("[Supabase]"), QStringLiteral("request refused: header with a control character"),
                        {{QStringLiteral("op"), request.operation},
                         {QStringLiteral("header"), isHeaderName(name) ? QString::fromLatin1(name) : QStringLiteral("?")}});
        throw TransportException(QStringLiteral("request header refused"), TransportException::Kind::invalidRequest);
    }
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
