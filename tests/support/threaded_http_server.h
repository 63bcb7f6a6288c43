#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QSemaphore>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <memory>

// A loopback HTTP server on a thread of its own. It hears and answers while the test's thread is
// held on purpose, so a request that needs the test thread's event loop to leave never arrives
// there. Each request head gets `answer` (written as it is), but a request for a path under
// "/held" is never answered.
class ThreadedHttpServer final {
public:
    explicit ThreadedHttpServer(QByteArray answer) : _answer(std::move(answer)) {
        _thread.start();
        _home.moveToThread(&_thread);
        QMetaObject::invokeMethod(&_home, [this]() { listen(); }, Qt::BlockingQueuedConnection);
    }
    ~ThreadedHttpServer() {
        QMetaObject::invokeMethod(&_home, [this]() { _server.reset(); }, Qt::BlockingQueuedConnection);
        _thread.quit();
        _thread.wait();
    }
    ThreadedHttpServer(const ThreadedHttpServer &) = delete;
    ThreadedHttpServer &operator=(const ThreadedHttpServer &) = delete;

    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(_port).arg(path); }

    // Blocks this thread until a request head has arrived (a connection was closed) or the
    // bound ends; the bound is reached only when the request never comes.
    bool waitForRequest(int boundMs = 30000) { return _heads.tryAcquire(1, boundMs); }
    bool waitForClose(int boundMs = 30000) { return _closes.tryAcquire(1, boundMs); }
    QList<QByteArray> heads() const {
        QMutexLocker lock(&_mutex);
        return _received;
    }

private:
    void listen() {
        _server = std::make_unique<QTcpServer>();
        _server->listen(QHostAddress::LocalHost, 0);
        _port = _server->serverPort();
        QObject::connect(_server.get(), &QTcpServer::newConnection, _server.get(), [this]() {
            while (QTcpSocket *socket = _server->nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer]() {
                    *buffer += socket->readAll();
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0) return;
                    {
                        QMutexLocker lock(&_mutex);
                        _received.append(buffer->left(end));
                    }
                    const bool held = buffer->left(buffer->indexOf("\r\n")).contains(" /held");
                    buffer->remove(0, end + 4);
                    if (!held) socket->write(_answer);
                    _heads.release();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket]() {
                    _closes.release();
                    socket->deleteLater();
                });
            }
        });
    }

    QByteArray _answer;
    QThread _thread;
    QObject _home;
    std::unique_ptr<QTcpServer> _server; // on `_thread`
    quint16 _port = 0;
    mutable QMutex _mutex;
    QList<QByteArray> _received;
    QSemaphore _heads;
    QSemaphore _closes;
};
