#pragma once

#include "runtime/async/abort_signal.h"
#include "runtime/async/task.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>
#include <memory>
#include <utility>

class Clock;
class QNetworkAccessManager;

namespace supabase {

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

// Sends one HTTP request with a time-out on the client's clock that covers every phase
// (connecting, the headers, the body). On expiry the caller gets TimeoutError and the reply is
// aborted, which closes its connection. An answer with any HTTP status is returned whole;
// anything less throws TransportException: no answer (refused, DNS, TLS), aborted, a body cut
// short (before its Content-Length or its last chunk), a Content-Length that is no length or
// more than the cap, a body past the cap, which is enforced while reading and aborts the reply,
// or one sent compressed although asked for as it is (compression would hide a cut body and let
// a small answer expand past any cap). A header name or value that would change the request
// (a control character) throws invalidRequest before anything is sent.
//
// A request goes out once. Only GET and HEAD may be sent a second time, by the network layer
// itself, when a kept-alive connection closes before any answer; every other method fails then
// with noAnswer, and its caller decides whether to try again (a send the server may already
// have taken must not be repeated behind its back). A send none of whose body has left yet
// (its connection closed before it was written) is moved to another connection.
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
    std::shared_ptr<QNetworkAccessManager> _network; // shared with requests still running
};

} // namespace supabase
