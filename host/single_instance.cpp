#include "single_instance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QWidget>

#include <algorithm>

#ifdef Q_OS_WIN
#include <QStandardPaths>
#else
#include <unistd.h>
#endif

namespace {

// A line of the hand-off: the link, or nothing, then "\n".
QByteArray handOffLine(const std::optional<QString> &link) {
    QByteArray line = link ? link->toUtf8() : QByteArray();
    line.replace('\n', ' ').replace('\r', ' ');
    return line + '\n';
}

QString currentUserTag() {
#ifdef Q_OS_WIN
    // Windows: the user's profile folder names the user.
    return QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
#else
    return QString::number(::getuid());
#endif
}

// The lock lives beside the socket: in the temporary folder, or next to a name given as a path.
QString singleInstanceLockPath(const QString &key) {
    const QString base = QDir::isAbsolutePath(key) ? key : QDir::temp().filePath(key);
    return base + QStringLiteral(".lock");
}

int singleInstanceRemainingMs(const QDeadlineTimer &deadline) {
    return static_cast<int>(std::max<qint64>(0, deadline.remainingTime()));
}

} // namespace

QString SingleInstance::defaultKey() {
    const QString overridden = qEnvironmentVariable("KAVELIN_INSTANCE_KEY");
    if (!overridden.isEmpty()) return overridden;
    const QByteArray user = QCryptographicHash::hash(currentUserTag().toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("kavelin-instance-") + QString::fromLatin1(user);
}

SingleInstance::SingleInstance(QString key, QObject *parent) : QObject(parent), _key(std::move(key)) {}

SingleInstance::~SingleInstance() {
    // The socket goes before the lock, so that whoever takes the lock next finds the name free.
    if (_server) _server->close();
}

SingleInstance::Start SingleInstance::start(const std::optional<QString> &link, int boundMs) {
    const QDeadlineTimer deadline(boundMs);
    for (;;) {
        switch (offer(link, singleInstanceRemainingMs(deadline))) {
        case Offer::Delivered:
            return Start::HandedOver;
        case Offer::Busy:
            // The link waits in the running instance's queue; a second main window would be worse
            // than a link that arrives late.
            qInfo("[HOST] running instance did not confirm the hand-off; this start ends");
            return Start::FirstBusy;
        case Offer::NobodyListens:
            break;
        }
        auto lock = std::make_unique<QLockFile>(singleInstanceLockPath(_key));
        lock->setStaleLockTime(0); // a live holder is never stale; a dead one's lock is taken over
        if (lock->tryLock(0)) {
            _lock = std::move(lock);
            claimName();
            return Start::Main;
        }
        if (lock->error() != QLockFile::LockFailedError) {
            // No lock can be written here (temporary folder unusable): the socket alone decides,
            // and nobody listens on it.
            claimName();
            return Start::Main;
        }
        // Another start holds the lock and is about to listen: ask it again shortly.
        if (deadline.hasExpired()) {
            qInfo("[HOST] another instance is starting; this start ends");
            return Start::FirstBusy;
        }
        QThread::msleep(static_cast<unsigned long>(std::min(50, singleInstanceRemainingMs(deadline))));
    }
}

SingleInstance::Offer SingleInstance::offer(const std::optional<QString> &link, int boundMs) {
    const QDeadlineTimer deadline(boundMs);
    QLocalSocket socket;
    socket.connectToServer(_key);
    if (!socket.waitForConnected(singleInstanceRemainingMs(deadline))) {
        // A time-out means someone listens but is too busy to accept. A refused connection is a
        // socket left by a crash; a missing name or one this user may not open is no instance of
        // ours either.
        return socket.error() == QLocalSocket::SocketTimeoutError ? Offer::Busy : Offer::NobodyListens;
    }
    // From here on an instance is alive: whatever happens next, this start does not take over.
    socket.write(handOffLine(link));
    if (socket.bytesToWrite() > 0 && !socket.waitForBytesWritten(singleInstanceRemainingMs(deadline))) return Offer::Busy;
    // The running instance answers once it took the line, so the link is not lost when this
    // process ends at once.
    if (!socket.waitForReadyRead(singleInstanceRemainingMs(deadline))) return Offer::Busy;
    return socket.readAll().startsWith("ok") ? Offer::Delivered : Offer::Busy;
}

void SingleInstance::claimName() {
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    // Once the event loop ends nobody would answer: a start during the teardown finds no socket
    // and waits for the lock instead of handing its link to an instance that is going away.
    if (QCoreApplication *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, _server, &QLocalServer::close);
    if (_server->listen(_key)) return;
    // Only a socket left by a crash can stand in the way: nobody answered on it and no live
    // instance holds the lock.
    QLocalServer::removeServer(_key);
    _server->listen(_key);
}

bool SingleInstance::listen(QWidget *window, std::function<void(const QString &)> onLink) {
    if (!_server || !_server->isListening()) return false;
    _window = window;
    _onLink = std::move(onLink);
    connect(_server, &QLocalServer::newConnection, this, &SingleInstance::receive, Qt::UniqueConnection);
    // Starts that came while this one was still setting up wait in the queue.
    if (_server->hasPendingConnections()) QMetaObject::invokeMethod(this, &SingleInstance::receive, Qt::QueuedConnection);
    return true;
}

void SingleInstance::receive() {
    while (QLocalSocket *socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket]() {
            if (socket->bytesAvailable() > maxLinkBytes && !socket->canReadLine()) {
                socket->abort();
                return;
            }
            if (!socket->canReadLine()) return;
            const QString link = QString::fromUtf8(socket->readLine(maxLinkBytes + 1)).trimmed();
            socket->write("ok\n");
            socket->flush();
            socket->disconnectFromServer();
            bringWindowToFront(_window);
            if (!link.isEmpty() && _onLink) _onLink(link);
        });
    }
}

void bringWindowToFront(QWidget *window) {
    if (!window) return;
    if (window->isMinimized()) window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}
