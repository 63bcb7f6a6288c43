#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>

class QTcpSocket;

namespace supabase {

struct HttpExchange;

// One HTTP/1.1 connection to one origin, plain or TLS (system CAs, the peer's name checked),
// through the proxy the system names for it. It carries one exchange at a time and reads the
// answer on this thread as the bytes arrive, at most one read buffer at a time, so the
// answer's cap holds byte for byte. Kept alive when the answer allows it.
class HttpConnection final : public QObject {
    Q_OBJECT
public:
    enum class End { kept, closed };
    // Told once each exchange it carried has settled: whether the connection can carry another,
    // and the exchange to send again on a new connection (a GET whose kept connection closed
    // before any answer), or null.
    using Ended = std::function<void(HttpConnection *, End, std::shared_ptr<HttpExchange> resend)>;

    HttpConnection(const QUrl &origin, Ended ended, QObject *parent);
    ~HttpConnection() override;

    void run(std::shared_ptr<HttpExchange> exchange);
    // Whether an idle connection can take a request now: still open, nothing unread, not idle
    // for so long that the server is likely to close it under the request.
    bool isReusable() const;
    // Closes at once; an exchange it carries settles as aborted.
    void close();

private:
    void open();
    void writeRequest();
    void writeBody();
    void readable();
    void peerGone(const QString &error);
    void settle(bool keep);
    void dropSocket();
    void report(End end, std::shared_ptr<HttpExchange> resend);

    QUrl _origin;
    Ended _ended;
    QTcpSocket *_socket = nullptr;
    bool _ready = false; // connected, and encrypted where TLS
    bool _gone = false;  // told the pool it closed
    int _served = 0;
    qsizetype _bodyAt = 0; // how much of the exchange's body went to the socket
    QElapsedTimer _idleSince;
    std::shared_ptr<HttpExchange> _exchange;
};

} // namespace supabase
