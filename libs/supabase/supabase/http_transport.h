#pragma once

#include "runtime/async/abort_signal.h"
#include "runtime/async/task.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <utility>

class Clock;

namespace supabase {

class HttpConnectionPool;

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    qint64 timeoutMicros = 0;     // 0: the transport's default
    qint64 maxResponseBytes = 0;  // the body's cap for this use (decoded size); 0: the transport's default
    AbortSignal *abort = nullptr; // the caller's own signal, optional
    QString operation;            // names the request in TimeoutError and the log; never a secret

    void setHeader(const QByteArray &name, const QByteArray &value);
};

struct HttpResponse {
    int status = 0;
    QByteArray body;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QString reasonPhrase;

    bool ok() const { return status >= 200 && status < 300; }
    QByteArray header(const QByteArray &lowerName) const { return headers.value(lowerName); }
};

// Whether `value` can go out as a header value as it is: no control character but the tab
// (a CR or LF would end the header there and begin one the caller never wrote).
bool isSendableHeaderValue(QByteArrayView value);
// Whether `text` can stand as a key or token: visible ASCII only (no blank, no control).
bool isCredentialText(QStringView text);

// Awaits `work` (one request of a transport) at most `micros` on `clock`: on expiry its signal
// fires, the time-out is logged under `operation` and thrown as TimeoutError.
Task<HttpResponse> sendWithin(Clock &clock, qint64 micros, std::function<Task<HttpResponse>(AbortSignal)> work,
                              QString operation);

// Sends one HTTP/1.1 request with a time-out on the client's clock that covers every phase
// (waiting for a connection, connecting, the headers, the body). On expiry the caller gets
// TimeoutError and the connection is closed. An answer with any HTTP status is returned whole
// (a redirect is not followed: it would carry the key and the bearer token wherever it points);
// anything less throws TransportException: no answer (refused, DNS, TLS), aborted, a body cut
// short (before its Content-Length or its last chunk), a Content-Length that is no length, a
// Content-Length or a chunk that announces more than the cap, bytes past the cap (counted as
// they arrive: the connection is closed at once, so no more than the cap and one read block is
// ever held), or a body sent compressed although asked for as it is (compression would hide a
// cut body and let a small answer expand past any cap). A header name or value that would
// change the request (a control character) throws invalidRequest before anything is sent.
//
// Connections are our own (HttpConnectionPool): kept alive per origin, a few in use at once,
// TLS checked against the system's authorities, through the proxy the system names. A request
// goes out once. Only GET and HEAD are sent a second time, on a new connection, when a
// kept-alive one closes before any of their answer; every other method fails then with
// noAnswer, and its caller decides whether to try again (a send the server may already have
// taken must not be repeated behind its back). A request none of which has left yet (its kept
// connection closed before it was written) is moved to another connection.
//
// A transport, its connections and its calls belong to the thread that made it.
class HttpTransport final {
public:
    static constexpr qint64 kDefaultMaxResponseBytes = 16 * 1024 * 1024;

    HttpTransport(Clock &clock, qint64 defaultTimeoutMicros, qint64 defaultMaxResponseBytes = kDefaultMaxResponseBytes);
    ~HttpTransport();
    HttpTransport(const HttpTransport &) = delete;
    HttpTransport &operator=(const HttpTransport &) = delete;

    Task<HttpResponse> send(HttpRequest request);

    Clock &clock() const { return *_clock; }
    qint64 defaultTimeoutMicros() const { return _defaultTimeoutMicros; }
    qint64 defaultMaxResponseBytes() const { return _defaultMaxResponseBytes; }

private:
    Clock *_clock;
    qint64 _defaultTimeoutMicros;
    qint64 _defaultMaxResponseBytes;
    std::shared_ptr<HttpConnectionPool> _pool; // shared with requests still running
};

} // namespace supabase
