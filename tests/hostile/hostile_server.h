#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

// A deliberately misbehaving backend on loopback: raw HTTP/1.1 and WebSocket, scripted per
// case, byte by byte. It reads one request per connection and hands it, with the connection,
// to the script of the first route whose path prefix matches; the script answers however the
// case wants (cut, hung, endless, compressed, garbled). Time never matters to it: it reacts to
// what the client sends and to its own writes draining.
namespace hostile {

struct Request {
    QByteArray method;
    QByteArray target; // path and query, as sent
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    QByteArray path() const { return target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')); }
    QByteArray header(const QByteArray &lowerName) const { return headers.value(lowerName); }
};

// One client frame of a WebSocket (unmasked).
struct WsFrame {
    int opcode = 0;
    QByteArray payload;
};

class Connection final : public QObject {
    Q_OBJECT
public:
    explicit Connection(QTcpSocket *socket, QObject *parent = nullptr);

    void write(const QByteArray &bytes);
    // Writes everything still queued, then closes (FIN).
    void close();
    // Resets the connection (RST) at once.
    void abort();
    bool isOpen() const;

    // "HTTP/1.1 <status> <reason>" and the headers, "Connection: close" added.
    void writeHead(int status, const QByteArray &reason, const QList<std::pair<QByteArray, QByteArray>> &headers);
    // A whole answer with its Content-Length, then close.
    void respond(int status, const QByteArray &body, const QByteArray &contentType = "application/json",
                 const QByteArray &reason = "OK", const QList<std::pair<QByteArray, QByteArray>> &extra = {});
    // A whole answer with its Content-Length that keeps the connection: the next request on it
    // is read and routed as the first was.
    void respondAndKeep(int status, const QByteArray &body, const QByteArray &contentType = "application/json");
    // Calls `more` whenever the queued bytes drained below a low mark, until the peer is gone
    // or `more` answers an empty block (then the connection stays as it is).
    void stream(std::function<QByteArray()> more);

    // WebSocket: the upgrade's answer, then server frames (unmasked).
    void acceptUpgrade(const Request &request);
    void writeFrame(int opcode, const QByteArray &payload, bool fin = true);
    void writeText(const QByteArray &payload) { writeFrame(0x1, payload); }
    // A frame header that announces `length` bytes, without them.
    void writeFrameHeader(int opcode, quint64 length);
    std::function<void(const WsFrame &)> onFrame;

signals:
    void gone();

private:
    friend class Server;
    void readable();
    void readRequests();
    void parseFrames();
    void pump();

    QPointer<QTcpSocket> _socket;
    QByteArray _buffer;
    bool _requestDone = false;
    bool _webSocket = false;
    std::function<QByteArray()> _more;
    std::function<void(Connection &, const Request &)> _script;
    std::function<void(const Request &)> _record;
    std::function<std::function<void(Connection &, const Request &)>(const Request &)> _route;
};

class Server final : public QObject {
    Q_OBJECT
public:
    using Script = std::function<void(Connection &, const Request &)>;

    Server();
    ~Server() override;
    bool listen();
    QString url() const; // "http://127.0.0.1:<port>"
    quint16 port() const { return _tcp.serverPort(); }

    // The first route whose prefix begins the request's path answers; others get a 404.
    void on(const QByteArray &pathPrefix, Script script);

    const QList<Request> &requests() const { return _requests; }
    int requestsTo(const QByteArray &pathPrefix) const;
    int connections() const { return _connections; }
    // The connection each request came on (0 for the first accepted), in the order of requests().
    const QList<int> &requestConnections() const { return _requestConnections; }
    int openConnections() const;
    QList<QPointer<Connection>> live() const { return _live; }

private:
    void accept();

    QTcpServer _tcp;
    QList<std::pair<QByteArray, Script>> _routes;
    QList<Request> _requests;
    QList<int> _requestConnections;
    QList<QPointer<Connection>> _live;
    int _connections = 0;
};

// Bodies the cases send.
QByteArray nested(int depth, char open = '[', char close = ']');
QByteArray gzipOfZeros(qint64 decodedBytes);
// "header.payload.signature" with the payload's JSON text as given (the signature is not checked).
QString jwtWithPayload(const QByteArray &payloadJson);
// A session answer of the auth service around `accessToken`.
QByteArray sessionAnswer(const QString &accessToken, const QString &refreshToken = QStringLiteral("refresh-next"));

} // namespace hostile

namespace hostile {

// A peer of FloodServer: blocking reads and writes on its thread.
class FloodPeer {
public:
    explicit FloodPeer(int fd, std::atomic<qint64> &pushed) : _fd(fd), _pushed(pushed) {}
    // Reads until `end` came (included); empty when the peer is gone.
    QByteArray readUntil(const QByteArray &end);
    // One client frame of a WebSocket, unmasked; empty when the peer is gone.
    QByteArray readFrame();
    // Writes all of `bytes`, counted in pushed(); false once the peer is gone.
    bool write(const QByteArray &bytes);

private:
    QByteArray readSome();
    int _fd;
    std::atomic<qint64> &_pushed;
    QByteArray _buffer;
};

// A server on a thread of its own that pushes as fast as the kernel takes the bytes, as a
// server in another process would, however busy the client's thread is. It takes one
// connection and runs `script` on it; pushed() counts what the kernel took.
class FloodServer {
public:
    explicit FloodServer(std::function<void(FloodPeer &)> script);
    ~FloodServer();
    FloodServer(const FloodServer &) = delete;
    FloodServer &operator=(const FloodServer &) = delete;

    QString url() const;
    qint64 pushed() const { return _pushed.load(); }
    // Ends the connection and waits for the script to return.
    void finish();
    bool listening() const { return _listenFd >= 0; }

private:
    int _listenFd = -1;
    std::atomic<int> _peerFd{-1};
    quint16 _port = 0;
    std::atomic<qint64> _pushed{0};
    std::thread _thread;
};

// The upgrade's answer to a WebSocket request head as FloodPeer read it.
QByteArray upgradeAnswer(const QByteArray &requestHead);
// A server text frame (unmasked).
QByteArray textFrame(const QByteArray &payload);

} // namespace hostile
