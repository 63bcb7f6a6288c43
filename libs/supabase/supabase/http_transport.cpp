/*
 * Sends an HTTP request over the pooled connections and turns its outcome into a response or a
 * TransportException. send() checks the headers and settles the limits, sendWithin() puts the time
 * limit around the work, and perform() writes the request head, submits an exchange to the pool
 * and awaits its completion. An abort, from the time limit or from the caller, reaches the
 * exchange through the cancel hook of whoever holds it at that moment, and the exchange then
 * settles like any other.
 */
#include "supabase/http_transport.h"

#include "runtime/async/timeout.h"
#include "runtime/clock/clock.h"
#include "runtime/diagnostics/debug_log.h"
#include "supabase/errors.h"

#include "supabase/http_connection_pool.h"
#include "supabase/http_exchange.h"

#include <QLocale>

namespace supabase {

namespace {

// These are dropped from the caller's headers without an error, whatever their letter case.
bool isOwnHeader(const QByteArray &name) {
    // Framing and the connection are the transport's own; a caller's copy would contradict them.
    for (const char *own : {"host", "content-length", "transfer-encoding", "connection", "accept-encoding", "keep-alive",
                            "upgrade", "te", "trailer"})
        if (name.compare(own, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// Compares without regard to case, so a caller's "USER-AGENT" also keeps the default from being
// added beside it.
bool hasHeader(const HttpRequest &request, QByteArrayView name) {
    for (const auto &header : request.headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// The language the system prefers, as the network layer of the toolkit has always told it.
const QByteArray &acceptLanguage() {
    // Worked out once and kept for the life of the process. A system locale of de_DE gives
    // "de-DE,en,*", en_US gives "en-US,*" and C gives "en,*".
    static const QByteArray value = []() {
        const QString locale = QLocale::system().name().replace(QLatin1Char('_'), QLatin1Char('-'));
        if (locale == QLatin1String("C")) return QByteArray("en,*");
        if (locale.startsWith(QLatin1String("en-"))) return (locale + QLatin1String(",*")).toLatin1();
        return (locale + QLatin1String(",en,*")).toLatin1();
    }();
    return value;
}

QByteArray hostHeader(const QUrl &url) {
    // The fully encoded host is plain ASCII, so toLatin1() loses nothing. QUrl gives an IPv6 host
    // without its brackets, and they are put back so that its colons are not read as the start of
    // a port.
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) host = '[' + host + ']';
    const bool tls = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const int port = url.port();
    // The port is named only when it differs from the scheme's default: 8443 on https is written,
    // 443 is not.
    if (port != -1 && port != (tls ? 443 : 80)) host += ':' + QByteArray::number(port);
    return host;
}

// The request line and the headers: the caller's, then the transport's own. Bodies come as
// they are: a compressed one could not be checked against its Content-Length, and could
// expand far past the cap.
QByteArray requestHead(const HttpRequest &request) {
    // Leaves the path and the query; the fragment is never sent to a server.
    QByteArray target = request.url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (target.isEmpty()) target = "/";
    QByteArray head;
    head.reserve(512 + target.size());
    head += request.method + ' ' + target + " HTTP/1.1\r\nHost: " + hostHeader(request.url) + "\r\n";
    for (const auto &[name, value] : request.headers) {
        if (isOwnHeader(name)) continue;
        head += name + ": " + value + "\r\n";
    }
    head += "Accept-Encoding: identity\r\nConnection: keep-alive\r\n";
    if (!hasHeader(request, "user-agent")) head += "User-Agent: Mozilla/5.0\r\n";
    if (!hasHeader(request, "accept-language")) head += "Accept-Language: " + acceptLanguage() + "\r\n";
    // A POST with an empty body still says "Content-Length: 0", so the server knows that none
    // follows. A GET or HEAD without a body sends no length.
    if (!request.body.isEmpty() || (request.method != "GET" && request.method != "HEAD"))
        head += "Content-Length: " + QByteArray::number(request.body.size()) + "\r\n";
    head += "\r\n";
    return head;
}

bool isWebScheme(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

// Holds its own references to the pool and the request, so both last until the exchange has
// settled, even if the transport goes first.
Task<HttpResponse> perform(std::shared_ptr<HttpConnectionPool> pool, std::shared_ptr<const HttpRequest> shared,
                           qint64 maxBytes, AbortSignal timeoutSignal) {
    const HttpRequest &request = *shared;
    const QString op = request.operation;
    // Logs and returns the exception without throwing it; each caller throws the result.
    const auto fail = [op](const QString &what, TransportException::Kind kind, const QString &detail) {
        debuglog::write(QStringLiteral("[Supabase]"), what,
                        {{QStringLiteral("op"), op}, {QStringLiteral("error"), detail}});
        return TransportException(detail, kind);
    };
    if (!isWebScheme(request.url))
        throw fail(QStringLiteral("no answer"), TransportException::Kind::noAnswer, QStringLiteral("ProtocolUnknownError"));

    // Submitted before the abort hooks are registered: a signal that has already fired runs its
    // hook at once, and by then the pool or a connection has set the cancel hook it needs.
    auto exchange = std::make_shared<HttpExchange>(request.url, request.method, requestHead(request), request.body, maxBytes);
    pool->submit(exchange);
    const auto abortExchange = [weak = std::weak_ptr<HttpExchange>(exchange)]() {
        const auto held = weak.lock();
        // An abort that comes after the exchange settled changes nothing, so an answer already
        // complete is still returned.
        if (!held || held->settled) return;
        held->aborted = true;
        // Taken out first: the holder clears its own hook while it runs.
        const std::function<void()> cancel = std::exchange(held->cancel, nullptr);
        if (cancel) cancel();
    };
    const int timeoutId = timeoutSignal.onAbort(abortExchange);
    std::optional<AbortSignal> callerSignal;
    int callerId = -1;
    if (request.abort) {
        callerSignal = *request.abort;
        callerId = callerSignal->onAbort(abortExchange); // at once when it already fired
    }

    co_await exchange->done;

    // The caller's signal may outlive this request, so the hooks are taken off as soon as they
    // have no more use.
    timeoutSignal.remove(timeoutId);
    if (callerSignal) callerSignal->remove(callerId);

    HttpAnswerReader &reader = exchange->reader;
    // Checked before the reader's state: an abort can leave the reader in the middle of a head or
    // a body, not failed, and a partial answer would otherwise be returned as a response.
    if (exchange->aborted)
        throw TransportException(QStringLiteral("request aborted"), TransportException::Kind::aborted);
    if (reader.state() == HttpAnswerReader::State::failed) {
        switch (reader.failure()) {
        case TransportException::Kind::tooLarge:
            throw fail(QStringLiteral("answer too large, aborted"), TransportException::Kind::tooLarge,
                       QStringLiteral("answer larger than %1 bytes").arg(maxBytes));
        case TransportException::Kind::invalidAnswer:
            throw fail(QStringLiteral("answer refused"), TransportException::Kind::invalidAnswer, reader.failureDetail());
        case TransportException::Kind::incomplete:
            throw fail(QStringLiteral("answer cut short"), TransportException::Kind::incomplete, reader.failureDetail());
        // The socket's error name says more about why nothing came, so it is preferred to the
        // reader's detail when there is one.
        default:
            throw fail(QStringLiteral("no answer"), TransportException::Kind::noAnswer,
                       exchange->socketError.isEmpty() ? reader.failureDetail() : exchange->socketError);
        }
    }

    HttpResponse response;
    response.status = reader.status();
    response.reasonPhrase = reader.reasonPhrase();
    response.headers = reader.headers();
    // Asked for as it is, a body sent encoded anyway is not the answer we can read.
    const QByteArray encoding = response.header("content-encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity")
        throw fail(QStringLiteral("encoded answer refused"), TransportException::Kind::invalidAnswer,
                   QStringLiteral("answer sent with an encoding that was not asked for"));
    response.body = reader.takeBody();
    co_return response;
}

} // namespace

// Refuses control characters except tab. CR and LF are among them, so a value cannot end its line
// and start another header. The cast matters where char is signed: byte 0xE9 would be negative
// there and be taken for a control character. An empty value passes.
bool isSendableHeaderValue(QByteArrayView value) {
    for (const char c : value) {
        const auto byte = quint8(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
    }
    return true;
}

// Accepts visible ASCII only, 0x21 to 0x7E, so a space is refused too. Empty text passes; a caller
// that needs some text must check for it separately.
bool isCredentialText(QStringView text) {
    for (const QChar c : text)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F) return false;
    return true;
}

// Replaces the value of the first header with this name in any letter case, keeping its place and
// spelling, or appends a new one.
void HttpRequest::setHeader(const QByteArray &name, const QByteArray &value) {
    for (auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header.second = value;
            return;
        }
    }
    headers.append({name, value});
}

// The clock is kept as a pointer and not owned, so it must outlive the transport.
HttpTransport::HttpTransport(Clock &clock, qint64 defaultTimeoutMicros, qint64 defaultMaxResponseBytes)
    : _clock(&clock), _defaultTimeoutMicros(defaultTimeoutMicros), _defaultMaxResponseBytes(defaultMaxResponseBytes),
      _pool(new HttpConnectionPool, [](HttpConnectionPool *pool) {
          // A request settling inside one of its socket's signals may hold the last reference.
          pool->deleteLater();
      }) {}

HttpTransport::~HttpTransport() = default;

namespace {

// A header name is a token: letters, digits and a few marks, nothing that ends the line.
bool isHeaderName(const QByteArray &name) {
    // An empty name would write a line that begins with its colon.
    if (name.isEmpty()) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                        || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
        if (!ok) return false;
    }
    return true;
}

} // namespace

// One bad header refuses the whole request before anything reaches the pool.
Task<HttpResponse> HttpTransport::send(HttpRequest request) {
    for (const auto &[name, value] : request.headers) {
        if (isHeaderName(name) && isSendableHeaderValue(value)) continue;
        // The name is logged only when it is one; a value never is.
        debuglog::write(QStringLiteral("[Supabase]"), QStringLiteral("request refused: header with a control character"),
                        {{QStringLiteral("op"), request.operation},
                         {QStringLiteral("header"), isHeaderName(name) ? QString::fromLatin1(name) : QStringLiteral("?")}});
        throw TransportException(QStringLiteral("request header refused"), TransportException::Kind::invalidRequest);
    }
    // Zero or a negative value means the transport's default, for the time limit and the size cap
    // alike.
    const qint64 micros = request.timeoutMicros > 0 ? request.timeoutMicros : _defaultTimeoutMicros;
    const qint64 maxBytes = request.maxResponseBytes > 0 ? request.maxResponseBytes : _defaultMaxResponseBytes;
    // Copied now, because the request is moved from just below.
    const QString operation = request.operation;
    auto pool = _pool;
    // Shared because std::function needs a callable it can copy: copies of the work then share one
    // request instead of duplicating its body.
    auto shared = std::make_shared<const HttpRequest>(std::move(request));
    // Named, not written inside the co_await: GCC 12 destroys a lambda temporary that is an
    // argument of an awaited coroutine twice.
    std::function<Task<HttpResponse>(AbortSignal)> work = [pool, shared, maxBytes](AbortSignal signal) {
        return perform(pool, shared, maxBytes, signal);
    };
    auto sending = sendWithin(*_clock, micros, std::move(work), operation);
    co_return co_await std::move(sending);
}

Task<HttpResponse> sendWithin(Clock &clock, qint64 micros, std::function<Task<HttpResponse>(AbortSignal)> work,
                              QString operation) {
    try {
        // Failures other than a timeout pass through without being logged here.
        co_return co_await withTimeout<HttpResponse>(clock, micros, work, operation);
    } catch (const TimeoutError &) {
        // The limit is logged in whole milliseconds, rounded down: 2500 microseconds shows as 2.
        debuglog::write(QStringLiteral("[Supabase]"), QStringLiteral("request timed out"),
                        {{QStringLiteral("op"), operation}, {QStringLiteral("ms"), QString::number(micros / 1000)}});
        throw;
    }
}

} // namespace supabase
