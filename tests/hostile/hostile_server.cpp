/*
 * Plays the server side of HTTP and WebSocket on loopback, in two ways. On Qt's event loop, Server
 * wraps each accepted socket in a Connection, which buffers bytes until a request is whole, has it
 * recorded, then runs the first script whose path prefix matches; the script answers through that
 * Connection, at once, in streamed blocks or as frames. On plain sockets, FloodServer takes one
 * connection and runs its script on a thread of its own, with blocking calls through FloodPeer.
 * Either must be listening before its url() is of use. The free functions build payloads for the
 * scripts.
 */
#include "hostile_server.h"

#include <QCryptographicHash>
#include <csignal>
#include <zlib.h>

namespace hostile {

namespace {

// pump() asks for another block only while fewer bytes than this wait in the socket, so a long
// stream is held at about this much plus one block, not whole.
constexpr qint64 kLowMark = 64 * 1024;

QByteArray statusLine(int status, const QByteArray &reason) {
    QByteArray line = "HTTP/1.1 " + QByteArray::number(status);
    // An empty reason keeps the space the grammar asks for.
    line += ' ' + reason + "\r\n";
    return line;
}

} // namespace

Connection::Connection(QTcpSocket *socket, QObject *parent) : QObject(parent), _socket(socket) {
    // The socket came as a child of the QTcpServer; from here it lives and dies with this
    // connection.
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, &Connection::readable);
    connect(socket, &QTcpSocket::bytesWritten, this, &Connection::pump);
    connect(socket, &QTcpSocket::disconnected, this, [this]() {
        // Dropped before gone() is emitted, so no later pump() asks a script for blocks nobody can
        // receive.
        _more = nullptr;
        emit gone();
    });
}

bool Connection::isOpen() const {
    return _socket && _socket->state() == QAbstractSocket::ConnectedState;
}

void Connection::write(const QByteArray &bytes) {
    if (isOpen()) _socket->write(bytes);
}

// disconnectFromHost() still sends what was already written, so respond() may call this straight
// after its body. Clearing _more first keeps pump() from adding blocks while the socket drains.
void Connection::close() {
    _more = nullptr;
    if (_socket) _socket->disconnectFromHost();
}

// Unlike close(), this throws away unsent bytes, so the peer may see an answer cut short.
void Connection::abort() {
    _more = nullptr;
    if (_socket) _socket->abort();
}

// Headers go out just as given: no length is worked out or checked here, so a script may announce
// one that its body does not match.
void Connection::writeHead(int status, const QByteArray &reason, const QList<std::pair<QByteArray, QByteArray>> &headers) {
    QByteArray head = statusLine(status, reason);
    for (const auto &[name, value] : headers) head += name + ": " + value + "\r\n";
    head += "Connection: close\r\n\r\n";
    write(head);
}

void Connection::respond(int status, const QByteArray &body, const QByteArray &contentType, const QByteArray &reason,
                         const QList<std::pair<QByteArray, QByteArray>> &extra) {
    QList<std::pair<QByteArray, QByteArray>> headers{{"Content-Type", contentType},
                                                     {"Content-Length", QByteArray::number(body.size())}};
    // Appended, not merged: an extra header with the name of one above is sent as a second line.
    headers.append(extra);
    writeHead(status, reason, headers);
    write(body);
    close();
}

void Connection::respondAndKeep(int status, const QByteArray &body, const QByteArray &contentType) {
    write(statusLine(status, "OK") + "Content-Type: " + contentType + "\r\nContent-Length: " +
          QByteArray::number(body.size()) + "\r\n\r\n" + body);
    // Opens the gate that readRequests() shut when it took this request. The next read is queued
    // rather than called, because a script normally runs inside readRequests() and would otherwise
    // recurse into it once for each request already buffered.
    _requestDone = false;
    QMetaObject::invokeMethod(this, &Connection::readRequests, Qt::QueuedConnection); // one already waiting
}

// Sends the first blocks at once; after that the socket's bytesWritten signal calls pump() as the
// peer takes bytes. The callback returns an empty block to end the stream, which leaves the
// connection open.
void Connection::stream(std::function<QByteArray()> more) {
    _more = std::move(more);
    pump();
}

void Connection::pump() {
    while (_more && isOpen() && _socket->bytesToWrite() < kLowMark) {
        const QByteArray block = _more();
        if (block.isEmpty()) {
            _more = nullptr;
            return;
        }
        _socket->write(block);
    }
}

// The accept value is the client's key with WebSocket's fixed GUID appended, hashed with SHA-1 and
// put in base64; a client checks it before it speaks frames.
void Connection::acceptUpgrade(const Request &request) {
    const QByteArray accept = QCryptographicHash::hash(request.header("sec-websocket-key") +
                                                           "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                                       QCryptographicHash::Sha1)
                                  .toBase64();
    write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
          accept + "\r\n\r\n");
    // From here readable() hands bytes to parseFrames() and readRequests() returns at once.
    _webSocket = true;
    parseFrames(); // bytes that came with the upgrade
}

// Writes the header alone, with the final bit set and no mask, so a script can announce a length
// and send a different amount. Lengths take the shortest form: 5 is one byte, 300 is 126 then 01
// 2C, and 70000 is 127 then eight bytes ending 01 11 70.
void Connection::writeFrameHeader(int opcode, quint64 length) {
    QByteArray header;
    header.append(char(0x80 | (opcode & 0x0F)));
    if (length < 126) {
        header.append(char(length));
    } else if (length <= 0xFFFF) {
        header.append(char(126));
        header.append(char((length >> 8) & 0xFF));
        header.append(char(length & 0xFF));
    } else {
        header.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8) header.append(char((length >> shift) & 0xFF));
    }
    write(header);
}

void Connection::writeFrame(int opcode, const QByteArray &payload, bool fin) {
    if (fin) {
        writeFrameHeader(opcode, quint64(payload.size()));
    } else {
        QByteArray header;
        // The top bit stays clear, which tells the peer that more frames of this message follow.
        header.append(char(opcode & 0x0F));
        header.append(char(payload.size() < 126 ? payload.size() : 0));
        write(header);
    }
    write(payload);
}

void Connection::readable() {
    if (!_socket) return;
    _buffer += _socket->readAll();
    if (_webSocket) {
        parseFrames();
        return;
    }
    readRequests();
}

// Takes at most one request from the buffer. Later ones wait there until respondAndKeep() clears
// _requestDone, so answers keep the order of the requests.
void Connection::readRequests() {
    if (_requestDone || _webSocket) return;
    const qsizetype headEnd = _buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) return;
    // Lines are cut at the line feed alone; the trims below remove the carriage return left on
    // each.
    const QList<QByteArray> lines = _buffer.left(headEnd).split('\n');
    Request request;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Names are stored in lower case because lookups here use lower case. A line with no
        // colon, or with one at its start, is skipped.
        if (colon > 0) request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const qsizetype length = request.header("content-length").toLongLong();
    // Nothing has been removed yet, so an unfinished body just means parsing the head again on the
    // next read. With the blank line at 100 and a length of 20, it waits for 124 bytes.
    if (_buffer.size() < headEnd + 4 + length) return;
    request.body = _buffer.mid(headEnd + 4, length);
    _buffer.remove(0, headEnd + 4 + length);
    // Set before the script runs, since respondAndKeep() inside the script must be able to clear
    // it again.
    _requestDone = true;
    // Recorded before routing, so requestsTo() also counts requests that end in the 404 below.
    if (_record) _record(request);
    const Server::Script script = _route ? _route(request) : Server::Script();
    if (script)
        script(*this, request);
    else
        respond(404, R"({"message":"no route"})", "application/json", "Not Found");
}

// Takes out each whole frame and leaves a partial one for the next read. The final bit is not
// looked at, so fragments reach onFrame one by one, not joined.
void Connection::parseFrames() {
    while (true) {
        if (_buffer.size() < 2) return;
        const auto byte0 = quint8(_buffer[0]);
        const auto byte1 = quint8(_buffer[1]);
        quint64 length = byte1 & 0x7F;
        qsizetype offset = 2;
        if (length == 126) {
            if (_buffer.size() < 4) return;
            length = (quint64(quint8(_buffer[2])) << 8) | quint8(_buffer[3]);
            offset = 4;
        } else if (length == 127) {
            if (_buffer.size() < 10) return;
            length = 0;
            for (int i = 0; i < 8; ++i) length = (length << 8) | quint8(_buffer[2 + i]);
            offset = 10;
        }
        const bool masked = byte1 & 0x80;
        const qsizetype maskAt = offset;
        if (masked) offset += 4;
        // The header is parsed afresh each time until the payload is there: a masked frame of 5
        // bytes needs 2 + 4 + 5 = 11.
        if (quint64(_buffer.size()) < quint64(offset) + length) return;
        WsFrame frame;
        frame.opcode = byte0 & 0x0F;
        frame.payload = _buffer.mid(offset, qsizetype(length));
        if (masked)
            for (qsizetype i = 0; i < frame.payload.size(); ++i) frame.payload[i] = char(frame.payload[i] ^ _buffer[maskAt + (i % 4)]);
        // Must follow the unmasking, which reads the four mask bytes from this buffer.
        _buffer.remove(0, offset + qsizetype(length));
        if (frame.opcode == 0x8) { // the client closes: answer and go
            // Echoes the two-byte status code, if the client sent one. onFrame is not told of a
            // close.
            writeFrame(0x8, frame.payload.left(2));
            close();
            return;
        }
        if (onFrame) onFrame(frame);
    }
}

Server::Server() {
    // A write to a peer that just reset ends in EPIPE, as the program has it (Qt ignores SIGPIPE
    // on its first socket write); the test runner's crash handler would take the signal instead.
    std::signal(SIGPIPE, SIG_IGN);
    connect(&_tcp, &QTcpServer::newConnection, this, &Server::accept);
}

Server::~Server() {
    // The list keeps its entries after a connection has gone, hence the null test.
    for (const auto &connection : std::as_const(_live))
        if (connection) connection->abort();
}

bool Server::listen() {
    // With no port given the system picks a free one, which url() reads back; call this first.
    return _tcp.listen(QHostAddress::LocalHost);
}

QString Server::url() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(_tcp.serverPort());
}

// Routes are tried in the order they were added and the first matching prefix wins, so add "/a/b"
// before "/a" or it is never reached.
void Server::on(const QByteArray &pathPrefix, Script script) {
    _routes.append({pathPrefix, std::move(script)});
}

int Server::requestsTo(const QByteArray &pathPrefix) const {
    int count = 0;
    for (const auto &request : _requests)
        if (request.path().startsWith(pathPrefix)) ++count;
    return count;
}

int Server::openConnections() const {
    int open = 0;
    for (const auto &connection : _live)
        if (connection && connection->isOpen()) ++open;
    return open;
}

void Server::accept() {
    while (QTcpSocket *socket = _tcp.nextPendingConnection()) {
        const int number = _connections++;
        auto *connection = new Connection(socket, this);
        connection->_record = [this, number](const Request &request) {
            // The two lists grow together: the same index gives a request and the number of the
            // connection it came on, counted from 0.
            _requests.append(request);
            _requestConnections.append(number);
        };
        connection->_route = [this](const Request &request) -> Script {
            for (const auto &[prefix, script] : _routes)
                if (request.path().startsWith(prefix)) return script;
            return {};
        };
        _live.append(connection);
        // Deleted later, not here, because gone() is emitted from within the connection's own
        // socket signal.
        connect(connection, &Connection::gone, this, [connection]() { connection->deleteLater(); });
    }
}

// Fills the whole length with the opening character, then overwrites the second half: depth 3 with
// '[' and ']' gives "[[[]]]".
QByteArray nested(int depth, char open, char close) {
    QByteArray out(qsizetype(depth) * 2, open);
    for (qsizetype i = depth; i < out.size(); ++i) out[i] = close;
    return out;
}

// Compresses from one reused 1 MiB block, so memory follows the small output and not decodedBytes.
// For 2.5 MiB it feeds 1, 1 and then 0.5 MiB, the last with Z_FINISH; for 0 it finishes at once
// with an empty stream.
QByteArray gzipOfZeros(qint64 decodedBytes) {
    z_stream stream{};
    // 16 + MAX_WBITS: a gzip wrapper rather than zlib's own.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    const QByteArray zeros(1024 * 1024, '\0');
    QByteArray out;
    char chunk[64 * 1024];
    qint64 left = decodedBytes;
    while (true) {
        const qint64 take = std::min<qint64>(left, zeros.size());
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.constData()));
        stream.avail_in = uInt(take);
        left -= take;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = reinterpret_cast<Bytef *>(chunk);
            stream.avail_out = sizeof chunk;
            deflate(&stream, flush);
            out.append(chunk, qsizetype(sizeof chunk - stream.avail_out));
        } while (stream.avail_out == 0);
        // The inner loop repeats while the chunk comes back full, as zlib may then hold more
        // output; leaving earlier would lose the tail.
        if (flush == Z_FINISH) break;
    }
    deflateEnd(&stream);
    return out;
}

QString jwtWithPayload(const QByteArray &payloadJson) {
    const auto part = [](const QByteArray &bytes) {
        return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    // The third part is fixed text, not computed from the other two, so the token only suits a
    // reader that does not verify signatures.
    return QString::fromLatin1(part(R"({"alg":"HS256","typ":"JWT"})") + '.' + part(payloadJson) + ".c2lnbmF0dXJl");
}

// Both tokens are pasted into the JSON unescaped, so they must hold no quotes or backslashes.
QByteArray sessionAnswer(const QString &accessToken, const QString &refreshToken) {
    return "{\"access_token\":\"" + accessToken.toLatin1() + R"(","token_type":"bearer","expires_in":3600,)" +
           R"("refresh_token":")" + refreshToken.toLatin1() + "\",\"user\":{\"id\":\"u-1\",\"email\":\"ana@example.com\"}}";
}

} // namespace hostile

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hostile {

QByteArray FloodPeer::readSome() {
    char chunk[16 * 1024];
    const ssize_t got = ::recv(_fd, chunk, sizeof chunk, 0);
    // The peer's orderly end and an error both give an empty result, which callers take as the
    // end.
    return got > 0 ? QByteArray(chunk, qsizetype(got)) : QByteArray();
}

// Returns the bytes up to and including `end`, or nothing if the connection ends first. What came
// after it stays buffered for the next readUntil() or readFrame().
QByteArray FloodPeer::readUntil(const QByteArray &end) {
    while (_buffer.indexOf(end) < 0) {
        const QByteArray more = readSome();
        if (more.isEmpty()) return {};
        _buffer += more;
    }
    const qsizetype at = _buffer.indexOf(end) + end.size();
    const QByteArray head = _buffer.left(at);
    _buffer.remove(0, at);
    return head;
}

QByteArray FloodPeer::readFrame() {
    while (true) {
        if (_buffer.size() >= 2) {
            quint64 length = quint8(_buffer[1]) & 0x7F;
            qsizetype offset = 2;
            // With only two or three bytes here, length stays 126 and the size check below fails,
            // so the loop reads on until the extended length has come.
            if (length == 126 && _buffer.size() >= 4) {
                length = (quint64(quint8(_buffer[2])) << 8) | quint8(_buffer[3]);
                offset = 4;
            }
            const bool masked = quint8(_buffer[1]) & 0x80;
            const qsizetype maskAt = offset;
            if (masked) offset += 4;
            if (length < 127 * 1024 && quint64(_buffer.size()) >= quint64(offset) + length) {
                QByteArray payload = _buffer.mid(offset, qsizetype(length));
                if (masked)
                    for (qsizetype i = 0; i < payload.size(); ++i) payload[i] = char(payload[i] ^ _buffer[maskAt + (i % 4)]);
                _buffer.remove(0, offset + qsizetype(length));
                // An empty frame returns the same as an ended connection, and the opcode is not
                // reported.
                return payload;
            }
        }
        const QByteArray more = readSome();
        if (more.isEmpty()) return {};
        _buffer += more;
    }
}

bool FloodPeer::write(const QByteArray &bytes) {
    qsizetype at = 0;
    while (at < bytes.size()) {
        // May take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
        // peer into an error return instead of a SIGPIPE.
        const ssize_t sent = ::send(_fd, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        at += sent;
        // Counts what the kernel accepted, not what the peer read; the count stands even when a
        // later send fails.
        _pushed += sent;
    }
    return true;
}

FloodServer::FloodServer(std::function<void(FloodPeer &)> script) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port was left at 0, so the system chooses one and getsockname() reports which.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        if (fd >= 0) ::close(fd);
        return;
    }
    _listenFd = fd;
    _port = ntohs(address.sin_port);
    // Started last, since the thread uses _listenFd. It serves a single connection.
    _thread = std::thread([this, script = std::move(script)]() {
        const int peer = ::accept(_listenFd, nullptr, nullptr);
        if (peer < 0) return;
        // Published so that finish(), on another thread, can shut the socket down under a blocked
        // script. The thread never closes it; the destructor does, after the join, so the number
        // cannot be reused meanwhile.
        _peerFd = peer;
        FloodPeer flood(peer, _pushed);
        script(flood);
        ::shutdown(peer, SHUT_RDWR);
    });
}

// Both shutdowns come before the join, which could otherwise wait forever on a blocked call. A
// second call is harmless to the thread: it is no longer joinable, as when the destructor follows
// a test's own call.
void FloodServer::finish() {
    if (_listenFd >= 0) ::shutdown(_listenFd, SHUT_RDWR); // ends a pending accept
    if (const int peer = _peerFd.load(); peer >= 0) ::shutdown(peer, SHUT_RDWR); // ends a pending read or write
    if (_thread.joinable()) _thread.join();
}

FloodServer::~FloodServer() {
    finish();
    if (const int peer = _peerFd.load(); peer >= 0) ::close(peer);
    if (_listenFd >= 0) ::close(_listenFd);
}

QString FloodServer::url() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(_port);
}

// The handshake answer for FloodPeer scripts: pass it the head that readUntil() returned. The
// header name is matched in any case, and the trim drops the carriage return.
QByteArray upgradeAnswer(const QByteArray &requestHead) {
    QByteArray key;
    for (const QByteArray &line : requestHead.split('\n'))
        if (line.toLower().startsWith("sec-websocket-key:")) key = line.mid(line.indexOf(':') + 1).trimmed();
    const QByteArray accept =
        QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept +
           "\r\n\r\n";
}

QByteArray textFrame(const QByteArray &payload) {
    QByteArray frame;
    // Final bit plus the text opcode; the frame carries no mask, as a server's must not.
    frame.append(char(0x81));
    if (payload.size() < 126) {
        frame.append(char(payload.size()));
    } else {
        frame.append(char(126));
        // High byte first: a payload of 200 is written as 126, 00, C8.
        frame.append(char((payload.size() >> 8) & 0xFF));
        frame.append(char(payload.size() & 0xFF));
    }
    return frame + payload;
}

} // namespace hostile
