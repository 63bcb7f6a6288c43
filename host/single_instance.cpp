#include "single_instance.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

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

} // namespace

QString SingleInstance::defaultKey() {
    const QString overridden = qEnvironmentVariable("KAVELIN_INSTANCE_KEY");
    if (!overridden.isEmpty()) return overridden;
    const QByteArray user = QCryptographicHash::hash(currentUserTag().toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("kavelin-instance-") + QString::fromLatin1(user);
}

SingleInstance::SingleInstance(QString key, QObject *parent) : QObject(parent), _key(std::move(key)) {}

SingleInstance::~SingleInstance() {
    if (_server) _server->close();
}

bool SingleInstance::handOff(const std::optional<QString> &link, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(_key);
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(handOffLine(link));
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    // The running instance answers once it took the line, so the link is not lost when this
    // process ends at once.
    if (!socket.waitForReadyRead(timeoutMs)) return false;
    return socket.readAll().startsWith("ok");
}

bool SingleInstance::listen(QWidget *window, std::function<void(const QString &)> onLink) {
    _window = window;
    _onLink = std::move(onLink);
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!_server->listen(_key)) {
        // A name left by a process that crashed: nobody answers on it any more.
        QLocalServer::removeServer(_key);
        if (!_server->listen(_key)) return false;
    }
    connect(_server, &QLocalServer::newConnection, this, &SingleInstance::receive);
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
