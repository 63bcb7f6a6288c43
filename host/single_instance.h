#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QLocalServer;
class QLockFile;
class QWidget;

// One running Kavelin per user. A second start hands its launch link to the running one over a
// local socket that only this user may open, and ends; the running one receives the link and
// comes to the front.
//
// A lock file beside the socket tells who the running instance is: only its holder ever listens
// on the name, so a start never removes a socket that a live instance still serves, however busy
// that instance is. A socket that refuses connections and whose lock nobody holds is what a crash
// leaves behind, and only that is cleared.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    enum class Start {
        Main,       // no other instance: this one serves the name (see `listen`)
        HandedOver, // the running instance took the link
        FirstBusy,  // an instance runs but did not confirm in time: end quietly all the same
    };

    explicit SingleInstance(QString key = defaultKey(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // The socket name of this user (KAVELIN_INSTANCE_KEY replaces it, for tests).
    static QString defaultKey();

    // Hands the link to a running instance, or claims the name when none runs. Blocks at most
    // `boundMs`; only `Main` lets this process go on.
    Start start(const std::optional<QString> &link, int boundMs = 5000);
    // Serves later starts once `start` gave `Main`; each received link goes to `onLink` and the
    // window is raised. False when this instance could not claim the name.
    bool listen(QWidget *window, std::function<void(const QString &link)> onLink);

    static constexpr int maxLinkBytes = 8192;

private:
    enum class Offer { Delivered, Busy, NobodyListens };
    Offer offer(const std::optional<QString> &link, int boundMs);
    void claimName();
    void receive();

    QString _key;
    std::unique_ptr<QLockFile> _lock;
    QLocalServer *_server = nullptr;
    QPointer<QWidget> _window;
    std::function<void(const QString &)> _onLink;
};

// Brings a window to the front, restoring it when minimised and keeping it maximised.
void bringWindowToFront(QWidget *window);
