#include "supabase/http_connection.h"

#include "supabase/http_exchange.h"

#include <QHostAddress>
#include <QMetaEnum>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>

namespace supabase {

namespace {

// The socket takes no more than this from the kernel per read: what a flood pushes past it
// waits in the kernel's buffers, and the cap is checked on every block. No more than the
// toolkit's own block, which the socket then keeps and fills again: a larger one is taken
// anew from the allocator for every read, so that a download of N bytes asked it for N bytes
// more (resident at once on a heap that keeps freed blocks a while, as the address sanitizer's).
constexpr qint64 kConnectionReadBuffer = 16 * 1024;
// A connection idle longer than this is not trusted with a request: servers close idle ones
// after a minute or so, and one closing under a send would cost the send.
constexpr qint64 kIdleTrustMillis = 30 * 1000;
constexpr qsizetype kConnectionWriteSlice = 256 * 1024;

QString socketErrorName(QAbstractSocket::SocketError error) {
    const QMetaEnum meta = QMetaEnum::fromType<QAbstractSocket::SocketError>();
    const char *name = meta.valueToKey(error);
    return name ? QString::fromLatin1(name) : QStringLiteral("UnknownSocketError");
}

bool isLoopbackHost(const QString &host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// The proxy the system (or the application) names for this origin, as a socket can use it:
// an HTTP proxy carries the connection through CONNECT. Loopback never goes through one.
QNetworkProxy proxyFor(const QUrl &origin) {
    if (isLoopbackHost(origin.host())) return QNetworkProxy(QNetworkProxy::NoProxy);
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(origin));
    for (QNetworkProxy proxy : proxies) {
        switch (proxy.type()) {
        case QNetworkProxy::NoProxy:
        case QNetworkProxy::DefaultProxy: return QNetworkProxy(QNetworkProxy::NoProxy);
        case QNetworkProxy::HttpCachingProxy: proxy.setType(QNetworkProxy::HttpProxy); return proxy;
        case QNetworkProxy::HttpProxy:
        case QNetworkProxy::Socks5Proxy: return proxy;
        case QNetworkProxy::FtpCachingProxy: break;
        }
    }
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

} // namespace

HttpConnection::HttpConnection(const QUrl &origin, Ended ended, QObject *parent)
    : QObject(parent), _origin(origin), _ended(std::move(ended)) {}

HttpConnection::~HttpConnection() {
    _ended = nullptr; // the pool is going: nothing is told any more
    if (_exchange) {
        _exchange->aborted = true;
        settle(false);
    }
    dropSocket();
}

void HttpConnection::dropSocket() {
    _ready = false;
    if (!_socket) return;
    QTcpSocket *socket = std::exchange(_socket, nullptr);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

bool HttpConnection::isReusable() const {
    return _socket && _ready && !_exchange && _socket->state() == QAbstractSocket::ConnectedState
           && _socket->bytesAvailable() == 0 && _socket->bytesToWrite() == 0 && _idleSince.isValid()
           && !_idleSince.hasExpired(kIdleTrustMillis);
}

void HttpConnection::run(std::shared_ptr<HttpExchange> exchange) {
    _exchange = std::move(exchange);
    QPointer<HttpConnection> self = this;
    _exchange->cancel = [self]() {
        if (self) self->close();
    };
    if (!_socket) {
        open();
        return;
    }
    writeRequest();
}

void HttpConnection::open() {
    const bool tls = _origin.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const quint16 port = quint16(_origin.port(tls ? 443 : 80));
    if (tls && !QSslSocket::supportsSsl()) {
        peerGone(QStringLiteral("SslUnavailable"));
        return;
    }
    QTcpSocket *socket = nullptr;
    if (tls) {
        auto *ssl = new QSslSocket(this);
        // The system's authorities, the peer's name checked against the host: never loosened.
        QSslConfiguration config = ssl->sslConfiguration();
        config.setAllowedNextProtocols({QSslConfiguration::NextProtocolHttp1_1});
        ssl->setSslConfiguration(config);
        connect(ssl, &QSslSocket::encrypted, this, [this]() {
            _ready = true;
            writeRequest();
        });
        socket = ssl;
    } else {
        socket = new QTcpSocket(this);
    }
    _socket = socket;
    socket->setReadBufferSize(kConnectionReadBuffer);
    socket->setProxy(proxyFor(_origin));
    connect(socket, &QAbstractSocket::connected, this, [this, tls]() {
        _socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        if (tls) return;
        _ready = true;
        writeRequest();
    });
    connect(socket, &QIODevice::readyRead, this, &HttpConnection::readable);
    connect(socket, &QIODevice::bytesWritten, this, &HttpConnection::writeBody);
    connect(socket, &QAbstractSocket::disconnected, this,
            [this]() { peerGone(socketErrorName(QAbstractSocket::RemoteHostClosedError)); });
    connect(socket, &QAbstractSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) { peerGone(socketErrorName(error)); });
    if (tls) static_cast<QSslSocket *>(socket)->connectToHostEncrypted(_origin.host(), port);
    else socket->connectToHost(_origin.host(), port);
}

void HttpConnection::writeRequest() {
    if (!_exchange || !_ready || _exchange->written) return;
    if (_socket->state() != QAbstractSocket::ConnectedState) {
        peerGone(socketErrorName(QAbstractSocket::RemoteHostClosedError));
        return;
    }
    _exchange->written = true;
    _bodyAt = 0;
    _socket->write(_exchange->head);
    writeBody();
}

void HttpConnection::writeBody() {
    // The body goes out a slice at a time as the socket drains: the socket's buffer never holds
    // a second copy of a large upload.
    if (!_exchange || !_socket || !_exchange->written) return;
    const QByteArray &body = _exchange->body;
    while (_bodyAt < body.size() && _socket->bytesToWrite() < kConnectionWriteSlice) {
        const qsizetype slice = std::min<qsizetype>(kConnectionWriteSlice, body.size() - _bodyAt);
        const qint64 written = _socket->write(body.constData() + _bodyAt, slice);
        if (written <= 0) return;
        _bodyAt += qsizetype(written);
    }
}

void HttpConnection::readable() {
    if (!_socket) return;
    if (!_exchange) {
        // Bytes no request asked for: the connection is out of step and is not used again.
        if (_socket->bytesAvailable() > 0) {
            dropSocket();
            report(End::closed, nullptr);
        }
        return;
    }
    HttpAnswerReader &reader = _exchange->reader;
    bool leftover = false;
    while (_socket->bytesAvailable() > 0) {
        const auto state = reader.state();
        if (state != HttpAnswerReader::State::head && state != HttpAnswerReader::State::body) break;
        qint64 granted = 0;
        if (char *room = reader.bodyRoom(_socket->bytesAvailable(), granted)) {
            const qint64 read = _socket->read(room, granted);
            reader.commitBody(std::max<qint64>(read, 0));
            if (read <= 0) break;
            continue;
        }
        if (reader.state() == HttpAnswerReader::State::failed) break;
        char block[16 * 1024];
        const qint64 read = _socket->read(block, sizeof block);
        if (read <= 0) break;
        leftover = reader.feed(block, qsizetype(read)) < read;
    }
    switch (reader.state()) {
    case HttpAnswerReader::State::done:
        settle(reader.keepsConnection() && !leftover && _socket->bytesAvailable() == 0 && _socket->bytesToWrite() == 0
               && _bodyAt == _exchange->body.size());
        return;
    case HttpAnswerReader::State::failed: settle(false); return;
    case HttpAnswerReader::State::head:
    case HttpAnswerReader::State::body: return;
    }
}

void HttpConnection::peerGone(const QString &error) {
    if (!_exchange) {
        // An idle connection the server closed: it leaves the pool.
        dropSocket();
        report(End::closed, nullptr);
        return;
    }
    // What arrived before the end is read first: it may be the whole answer.
    if (_socket && _socket->bytesAvailable() > 0) {
        readable();
        if (!_exchange) return;
    }
    std::shared_ptr<HttpExchange> exchange = _exchange;
    const bool reused = _served > 0;
    if (reused && !exchange->reader.sawAnyByte() && (!exchange->written || (exchange->mayBeResent() && !exchange->resent))) {
        // A kept connection closed before the answer began: a request none of which left, or
        // a GET, goes once more on a new connection.
        if (exchange->written) exchange->resent = true;
        exchange->written = false;
        exchange->reader = HttpAnswerReader(exchange->cap, exchange->method == "HEAD");
        exchange->cancel = nullptr;
        _exchange.reset();
        dropSocket();
        report(End::closed, exchange);
        return;
    }
    exchange->socketError = error;
    exchange->reader.peerClosed(error == socketErrorName(QAbstractSocket::RemoteHostClosedError));
    settle(false);
}

void HttpConnection::close() {
    if (_exchange) {
        _exchange->aborted = true;
        settle(false);
        return;
    }
    dropSocket();
    report(End::closed, nullptr);
}

void HttpConnection::settle(bool keep) {
    std::shared_ptr<HttpExchange> exchange = std::move(_exchange);
    _exchange.reset();
    exchange->cancel = nullptr;
    exchange->settled = true;
    if (keep) {
        ++_served;
        _idleSince.start();
    } else {
        dropSocket();
    }
    // The caller resumes from the event loop, never inside this socket's own signal.
    QObject *context = parent() ? parent() : this;
    QMetaObject::invokeMethod(context, [exchange]() { exchange->done.complete(); }, Qt::QueuedConnection);
    report(keep ? End::kept : End::closed, nullptr);
}

void HttpConnection::report(End end, std::shared_ptr<HttpExchange> resend) {
    // Closed is told once: the pool lets the connection go then.
    if (_gone || !_ended) return;
    if (end == End::closed) _gone = true;
    _ended(this, end, std::move(resend));
}

} // namespace supabase
