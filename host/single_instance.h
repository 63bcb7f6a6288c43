#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class QLocalServer;
class QWidget;

// One running Kavelin per user. A second start hands its launch link to the running one over a
// local socket that only this user may open, and ends; the running one receives the link and
// comes to the front.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString key = defaultKey(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // The socket name of this user (KAVELIN_INSTANCE_KEY replaces it, for tests).
    static QString defaultKey();

    // True when a running instance took the link (this process should then exit with 0).
    bool handOff(const std::optional<QString> &link, int timeoutMs = 1500);
    // Serves later starts; each received link goes to `onLink` and the window is raised.
    bool listen(QWidget *window, std::function<void(const QString &link)> onLink);

    static constexpr int maxLinkBytes = 8192;

private:
    void receive();

    QString _key;
    QLocalServer *_server = nullptr;
    QPointer<QWidget> _window;
    std::function<void(const QString &)> _onLink;
};

// Brings a window to the front, restoring it when minimised and keeping it maximised.
void bringWindowToFront(QWidget *window);
