#pragma once

#include "standin/http_message.h"

#include <QHash>
#include <QObject>
#include <functional>
#include <optional>

class Clock;
class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace standin {

// HTTP/1.1 on a loopback QTcpServer (keep-alive, Content-Length and chunked bodies, size
// limits), with WebSocket upgrades handed to a QWebSocketServer on the same port.
class HttpFront final : public QObject {
public:
    struct Limits {
        int maxHeaderBytes = 32 * 1024;
        int maxHeaderLines = 100;
        // A message may carry 80 MiB of attachments; one upload of that size must pass.
        qint64 maxBodyBytes = 96LL * 1024 * 1024;
    };
    // Answers one request; delays, holds and drops in the answer are applied here.
    using RequestHandler = std::function<Response(const Request &)>;
    // Nothing to accept the upgrade, or the answer that refuses it.
    using UpgradeCheck = std::function<std::optional<Response>(const Request &)>;
    using UpgradeHandler = std::function<void(QWebSocket *socket, const Request &upgrade)>;

    HttpFront(Clock &clock, RequestHandler onRequest, UpgradeCheck checkUpgrade, UpgradeHandler onUpgraded,
              QObject *parent = nullptr);
    ~HttpFront() override;

    bool listen(quint16 port);
    // Stops listening and cuts every open connection, as a stopped server does; listen() again
    // takes the port back.
    void stop();
    quint16 port() const;
    const Limits &limits() const { return _limits; }
    Clock &clock() const { return _clock; }

    // Used by the connections.
    Response dispatch(const Request &request) const { return _onRequest(request); }
    std::optional<Response> checkUpgrade(const Request &request) const { return _checkUpgrade(request); }
    void handOver(QTcpSocket *socket, const Request &upgrade);

private:
    void acceptConnections();
    void acceptWebSockets();

    Clock &_clock;
    RequestHandler _onRequest;
    UpgradeCheck _checkUpgrade;
    UpgradeHandler _onUpgraded;
    Limits _limits;
    QTcpServer *_tcp = nullptr;
    QWebSocketServer *_webSockets = nullptr;
    QHash<quint16, Request> _pendingUpgrades; // by the client's port, until the handshake completes
};

} // namespace standin
