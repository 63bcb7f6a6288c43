/*
 * Listens on loopback and speaks HTTP/1 to its clients, passing parsed requests to a handler and
 * WebSocket upgrades to a Qt WebSocket server. A Connection owns one socket and steps through its
 * states: head, then a sized or chunked body, then waiting while the answer is made, then head
 * again or closed. Bytes read too far stay in _buffer for the next request. An upgraded socket
 * leaves its Connection unread, and its request is kept in _pendingUpgrades by client port until
 * the handshake is done. Everything runs on signals and timers of the event loop, so a step that
 * lacks bytes returns and is resumed by the next readyRead.
 */
#include "standin/http_front.h"

#include "runtime/clock/clock.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

namespace standin {
namespace {

// A status not listed still yields a complete status line, such as 418 Status.
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

// Compares whole list items without regard to case: "keep-alive, Upgrade" has the token upgrade,
// while "upgraded" does not.
bool headerHasToken(const QByteArray &value, const QByteArray &token) {
    for (const QByteArray &part : value.split(','))
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// One client connection: parses requests in order and answers one at a time.
class Connection final : public QObject {
public:
    // The front owns the connection and the connection owns the socket, so deleting either takes
    // down what is below it. Deletion is deferred because the signal may arrive while one of its
    // own methods is running.
    Connection(HttpFront &front, QTcpSocket *socket) : QObject(&front), _front(front), _socket(socket) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this]() { process(); });
        connect(socket, &QTcpSocket::disconnected, this, [this]() { deleteLater(); });
    }

private:
    // In waiting no input is parsed, which keeps answers in request order; closed is final.
    enum class State { head, body, chunkSize, chunkData, chunkTrailer, waiting, closed };

    // One readyRead can bring several steps or requests, so this loops. A step returns true when
    // it is finished, and false when it needs more bytes or the connection is done.
    void process() {
        while (_state != State::waiting && _state != State::closed) {
            if (_state == State::head) {
                if (!readHead()) return;
            } else if (_state == State::body) {
                if (!readBody()) return;
            } else if (!readChunked()) {
                return;
            }
        }
    }

    // The head is peeked, not read, so that an upgrade request reaches the WebSocket server whole.
    bool readHead() {
        // Looks at the leftover bytes and the unread socket bytes as one run, as a head may begin
        // in one and end in the other.
        QByteArray data = _buffer.isEmpty() ? _socket->peek(_socket->bytesAvailable())
                                            : _buffer + _socket->peek(_socket->bytesAvailable());
        // Blank lines between requests are allowed.
        qsizetype start = 0;
        while (start + 1 < data.size() && data[start] == '\r' && data[start + 1] == '\n') start += 2;
        const qsizetype end = data.indexOf("\r\n\r\n", start);
        if (end < 0) {
            // The limit also applies before the end of the head has come, so a client that never
            // sends the blank line cannot make the data grow without bound.
            if (data.size() - start > _front.limits().maxHeaderBytes) fail(431, "header too large");
            return false;
        }
        if (end - start > _front.limits().maxHeaderBytes) {
            fail(431, "header too large");
            return false;
        }
        Request request;
        const HeadError error = parseRequestHead(data.mid(start, end - start), _front.limits().maxHeaderLines, request, &_http10);
        if (error.status != 0) {
            fail(error.status, error.message);
            return false;
        }
        // Counted from the start of the data, so skipped blank lines are included. For one blank
        // line and then "GET / HTTP/1.1", start is 2, end is 16 and 20 bytes are consumed.
        const qsizetype headLength = end + 4;

        if (headerHasToken(request.header("connection"), "upgrade") &&
            request.header("upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
            // The WebSocket server reads the handshake from the socket itself. Bytes already moved
            // to _buffer would be lost to it, and bytes after the head would be a second message.
            if (!_buffer.isEmpty() || _socket->bytesAvailable() > headLength) {
                fail(400, "upgrade must be the only request in flight");
                return false;
            }
            if (auto refusal = _front.checkUpgrade(request)) {
                // The peeked head is taken off the socket now, and _request is set because
                // answer() looks at its method to decide about the body.
                _socket->read(headLength);
                _keepAlive = false;
                _request = request;
                answer(*refusal);
                return false;
            }
            _state = State::closed;
            QTcpSocket *socket = _socket;
            // The signals go first, so that later data no longer reaches process() and a
            // disconnect does not delete this object. handOver gives the socket a new parent, so
            // deleting the connection afterwards does not take the socket along.
            socket->disconnect(this);
            _socket = nullptr;
            _front.handOver(socket, request);
            deleteLater();
            return false;
        }

        // Consume the head.
        if (_buffer.size() >= headLength) {
            _buffer.remove(0, headLength);
        } else {
            // With 30 bytes of a 100-byte head in _buffer, the other 70 are still in the socket
            // and are read off here.
            _socket->read(headLength - _buffer.size());
            _buffer.clear();
        }
        _request = std::move(request);
        const QByteArray connection = _request.header("connection");
        // HTTP/1.0 closes unless the client asks for keep-alive; later versions stay open unless
        // it asks for close.
        _keepAlive = _http10 ? headerHasToken(connection, "keep-alive") : !headerHasToken(connection, "close");

        const QByteArray transfer = _request.header("transfer-encoding");
        const QByteArray length = _request.header("content-length");
        if (!transfer.isEmpty()) {
            // A request with both a transfer encoding and a length is refused, since the two could
            // disagree on where the body ends. Chunked is the one encoding understood.
            if (!length.isEmpty() || transfer.trimmed().compare("chunked", Qt::CaseInsensitive) != 0) {
                fail(400, "unsupported transfer encoding");
                return false;
            }
            _state = State::chunkSize;
        } else if (!length.isEmpty()) {
            bool ok = false;
            _bodyRemaining = length.toLongLong(&ok);
            if (!ok || _bodyRemaining < 0) {
                fail(400, "bad content length");
                return false;
            }
            if (_bodyRemaining > _front.limits().maxBodyBytes) {
                fail(413, "body too large");
                return false;
            }
            _state = State::body;
        } else {
            _bodyRemaining = 0;
            _state = State::body;
        }
        // The go-ahead is sent when a body is still to come, and after the length check, so a
        // client announcing too large a body gets the 413 instead.
        if (_state != State::body || _bodyRemaining > 0) {
            if (_request.header("expect").compare("100-continue", Qt::CaseInsensitive) == 0)
                _socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
        return true;
    }

    // Unlike the head, body bytes are really read. This may take in the start of the next request,
    // which is why readHead begins with _buffer.
    void pull() {
        if (_socket->bytesAvailable() > 0) _buffer += _socket->readAll();
    }

    bool readBody() {
        pull();
        // With 100 bytes missing and 130 buffered, 100 are taken and 30 stay for the next request.
        // A length of 0 completes at once.
        const qint64 take = std::min<qint64>(_bodyRemaining, _buffer.size());
        _request.body += _buffer.left(take);
        _buffer.remove(0, take);
        _bodyRemaining -= take;
        if (_bodyRemaining > 0) return false;
        complete();
        return true;
    }

    // For "5", "hello", "0" and an empty line, each ended by CRLF: the size line asks for 5 bytes,
    // the data step waits for 7 to include the CRLF, size 0 moves on to the trailer, and the empty
    // line completes the request.
    bool readChunked() {
        pull();
        while (true) {
            if (_state == State::chunkData) {
                // chunk bytes, then CRLF
                if (_buffer.size() < _bodyRemaining + 2) return false;
                if (_buffer.mid(_bodyRemaining, 2) != "\r\n") {
                    fail(400, "malformed chunk");
                    return false;
                }
                _request.body += _buffer.left(_bodyRemaining);
                _buffer.remove(0, _bodyRemaining + 2);
                _state = State::chunkSize;
                continue;
            }
            const qsizetype lineEnd = _buffer.indexOf("\r\n");
            if (lineEnd < 0) {
                // Bounds a size or trailer line that never ends.
                if (_buffer.size() > _front.limits().maxHeaderBytes) fail(400, "malformed chunk");
                return false;
            }
            const QByteArray line = _buffer.left(lineEnd);
            _buffer.remove(0, lineEnd + 2);
            if (_state == State::chunkTrailer) {
                if (line.isEmpty()) {
                    complete();
                    return true;
                }
                continue; // trailer fields are ignored
            }
            bool ok = false;
            // The size is hexadecimal and anything after a semicolon is dropped, so "1A;x=1" means
            // 26 bytes.
            const qint64 size = line.split(';').first().trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) {
                fail(400, "malformed chunk size");
                return false;
            }
            // Checked against the announced size before the data is awaited, so the limit holds
            // for the sum of all chunks and not just for one.
            if (_request.body.size() + size > _front.limits().maxBodyBytes) {
                fail(413, "body too large");
                return false;
            }
            if (size == 0) {
                _state = State::chunkTrailer;
            } else {
                _bodyRemaining = size;
                _state = State::chunkData;
            }
        }
    }

    void complete() {
        // Set before dispatch, so that data arriving while the handler works does not start a
        // second request.
        _state = State::waiting;
        Response response = _front.dispatch(_request);
        if (response.hold) return; // the client waits until it gives up
        if (response.delayMicros > 0) {
            // The client may disconnect during the delay and the connection be deleted, so the
            // callback checks a guarded pointer. The response is captured by value because the
            // local one is gone by then.
            QPointer<Connection> self(this);
            _delay = _front.clock().singleShot(response.delayMicros, [self, response]() {
                if (self) self->answer(response);
            });
            return;
        }
        answer(response);
    }

    void answer(const Response &response) {
        if (!_socket) return;
        // Aborts without writing a byte, so the client sees a broken connection instead of an HTTP
        // error.
        if (response.drop) {
            _state = State::closed;
            _socket->abort();
            deleteLater();
            return;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
        for (auto it = response.headers.cbegin(); it != response.headers.cend(); ++it) {
            const QByteArray name = it.key().toLower();
            // These three are written below from the actual body and connection state; passing the
            // handler's own on would send them twice, perhaps with different values.
            if (name == "content-length" || name == "connection" || name == "transfer-encoding") continue;
            out += it.key() + ": " + it.value() + "\r\n";
        }
        // A HEAD answer still states the length the body would have, but sends no body. For 204
        // and 304 the length is left out as well.
        const bool noBody = response.status == 204 || response.status == 304 || _request.method == "HEAD";
        if (response.status != 204 && response.status != 304)
            out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        out += _keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
        out += "\r\n";
        // The length above announces the whole body. With 1000 bytes and a hold at 200, the client
        // gets 200 and waits for 800; the state stays waiting, so nothing more is parsed.
        if (!noBody && response.holdAfterBodyBytes >= 0) {
            // The rest of the body never comes: the client's idle limit has to end the transfer.
            out += response.body.left(response.holdAfterBodyBytes);
            _socket->write(out);
            _state = State::waiting;
            return;
        }
        _socket->write(out);
        // The body goes as it is, not appended to the head: an installer's 500 MiB answer is then
        // never copied (nor released in one piece once sent).
        if (!noBody) _socket->write(response.body);
        if (!_keepAlive) {
            _state = State::closed;
            // Closes after the pending writes have gone out, unlike the abort used for a drop.
            _socket->disconnectFromHost();
            return;
        }
        _request = Request();
        _state = State::head;
        // The next request may already be waiting.
        QMetaObject::invokeMethod(this, [this]() { process(); }, Qt::QueuedConnection);
    }

    // After a parse error the start of the next request cannot be known, so all unread input is
    // thrown away and the connection closes. Keep-alive is switched off first because answer()
    // writes the header from it and decides by it whether to close.
    void fail(int status, const char *message) {
        _keepAlive = false;
        Response response = Response::json(Json{{"message", message}}, status);
        _socket->readAll();
        _buffer.clear();
        answer(response);
        _state = State::closed;
    }

    HttpFront &_front;
    QTcpSocket *_socket;
    QByteArray _buffer; // bytes read from the socket but not yet consumed
    State _state = State::head;
    Request _request;
    // The bytes still missing from a sized body, or the size of the current chunk.
    qint64 _bodyRemaining = 0;
    bool _keepAlive = true;
    bool _http10 = false;
    Timer _delay;
};

} // namespace

HttpFront::HttpFront(Clock &clock, RequestHandler onRequest, UpgradeCheck checkUpgrade, UpgradeHandler onUpgraded,
                     QObject *parent)
    : QObject(parent), _clock(clock), _onRequest(std::move(onRequest)), _checkUpgrade(std::move(checkUpgrade)),
      _onUpgraded(std::move(onUpgraded)) {
    _tcp = new QTcpServer(this);
    // This server does not listen itself; it gets its sockets from handOver, after the upgrade
    // check has passed.
    _webSockets = new QWebSocketServer(QStringLiteral("kavelin-standin"), QWebSocketServer::NonSecureMode, this);
    connect(_tcp, &QTcpServer::newConnection, this, [this]() { acceptConnections(); });
    connect(_webSockets, &QWebSocketServer::newConnection, this, [this]() { acceptWebSockets(); });
}

HttpFront::~HttpFront() = default;

// Accepts local clients alone. With port 0 the system picks a free one, which port() then reports.
bool HttpFront::listen(quint16 port) {
    return _tcp->listen(QHostAddress::LocalHost, port);
}

void HttpFront::stop() {
    _tcp->close();
    // The search covers nested children, so it reaches sockets under connections and those in the
    // middle of a handshake. WebSockets already passed to the upgrade handler have no parent here
    // and are left open.
    for (QTcpSocket *socket : findChildren<QTcpSocket *>()) socket->abort();
}

quint16 HttpFront::port() const {
    return _tcp->serverPort();
}

void HttpFront::acceptConnections() {
    while (QTcpSocket *socket = _tcp->nextPendingConnection()) {
        // An answer goes out as two writes (head, then body): with Nagle on, the body waits for
        // the client's delayed ACK of the head, some 40 ms a request on loopback.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        new Connection(*this, socket);
    }
}

void HttpFront::handOver(QTcpSocket *socket, const Request &upgrade) {
    socket->setParent(_webSockets); // the WebSocket takes it over once the handshake completes
    // Stored before the socket is handed on, because acceptWebSockets looks the request up once
    // the handshake completes. Clients all come from loopback, so the port is enough to tell live
    // connections apart.
    _pendingUpgrades.insert(socket->peerPort(), upgrade);
    QPointer<QTcpSocket> guard(socket);
    connect(socket, &QTcpSocket::disconnected, this, [this, port = socket->peerPort(), guard]() {
        // Cleans up when the client leaves before the handshake is done, as the system may give
        // the same port to a later client. Once a WebSocket has taken the socket over its parent
        // differs, and nothing is removed.
        if (guard && guard->parent() == _webSockets) _pendingUpgrades.remove(port);
    });
    // The handshake is still unread in the socket; the WebSocket server reads it from there.
    _webSockets->handleConnection(socket);
}

void HttpFront::acceptWebSockets() {
    while (QWebSocket *socket = _webSockets->nextPendingConnection()) {
        const auto it = _pendingUpgrades.find(socket->peerPort());
        // Without a stored request the handler would have nothing to route by, so the socket is
        // closed.
        if (it == _pendingUpgrades.end()) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
            socket->deleteLater();
            continue;
        }
        const Request upgrade = it.value();
        _pendingUpgrades.erase(it);
        // Ownership passes to the upgrade handler: with no parent and no pointer kept here, it has
        // to see to the deletion.
        socket->setParent(nullptr);
        _onUpgraded(socket, upgrade);
    }
}

} // namespace standin
