#include "loopback_client.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QUrl>

LoopbackClient::LoopbackClient(QString baseUrl, QString apiKey) : _baseUrl(std::move(baseUrl)), _apiKey(std::move(apiKey)) {}

QNetworkReply *LoopbackClient::start(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body,
                                     const QList<QPair<QByteArray, QByteArray>> &headers) {
    QNetworkRequest request(QUrl(_baseUrl + pathAndQuery));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!_apiKey.isEmpty()) request.setRawHeader("apikey", _apiKey.toUtf8());
    for (const auto &[name, value] : headers) request.setRawHeader(name, value);
    return _manager.sendCustomRequest(request, method, body);
}

Reply LoopbackClient::finish(QNetworkReply *reply) {
    spinUntil([reply]() { return reply->isFinished(); });
    Reply out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->isOpen()) out.body = reply->readAll();
    out.error = reply->error();
    for (const auto &[name, value] : reply->rawHeaderPairs()) out.headers.insert(name.toLower(), value);
    reply->deleteLater();
    return out;
}

Reply LoopbackClient::send(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body,
                           const QList<QPair<QByteArray, QByteArray>> &headers) {
    return finish(start(method, pathAndQuery, body, headers));
}

Reply LoopbackClient::sendJson(const QByteArray &method, const QString &pathAndQuery, const Json &body,
                               QList<QPair<QByteArray, QByteArray>> headers) {
    headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return send(method, pathAndQuery, json::dump(body), headers);
}

QByteArray LoopbackClient::raw(const QByteArray &bytes, int pieces) {
    QTcpSocket socket;
    const QUrl url(_baseUrl);
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(url.port()));
    spinUntil([&]() { return socket.state() == QAbstractSocket::ConnectedState; });
    const qsizetype step = std::max<qsizetype>(1, (bytes.size() + pieces - 1) / std::max(1, pieces));
    for (qsizetype offset = 0; offset < bytes.size(); offset += step) {
        socket.write(bytes.mid(offset, step));
        socket.flush();
        spinUntil([&]() { return socket.bytesToWrite() == 0; });
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    QByteArray received;
    spinUntil([&]() {
        received += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    });
    received += socket.readAll();
    return received;
}
