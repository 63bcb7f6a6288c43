#pragma once

#include "updates/kavelin_native_release.h"
#include "runtime/async/single_flight.h"
#include "runtime/async/task.h"

#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class MethodMessenger;

namespace kavelin::native_updates {

// The steps of self-update as the footer and the page use them: the host's "info" and
// "closeForUpdate" over "kavelin.windows_updates", the signed catalog, the save of a verified
// installer and, where an installer can be started (Windows), its installation.
class KavelinNativeUpdateService {
public:
    struct Dependencies {
        MethodMessenger *messenger = nullptr; // none: the host channel is missing
        Clock *clock = nullptr;
        std::optional<KavelinReleaseOrigin> origin;
        QByteArray publicKey; // empty: every catalog is refused
        // The save dialog: the chosen path, or empty when the user cancels.
        std::function<QString(const QString &suggestedName)> chooseSaveFile;
        // The detached start of an installer; none where no installer is ever started.
        std::function<bool(const QString &program, const QStringList &arguments)> startDetached;
        QString temporaryRoot;
    };

    static constexpr const char *channel = "kavelin.windows_updates";

    explicit KavelinNativeUpdateService(Dependencies dependencies);
    // The product's: the composition root's host channel, the build's origin and key, the
    // system save dialog; the installer's start only on Windows.
    static std::shared_ptr<KavelinNativeUpdateService> configured();

    Task<QVariantMap> info() const;
    Task<QList<KavelinNativeRelease>> load() const;
    // "download_saved" or "download_cancelled"; throws on any failure.
    Task<QString> download(KavelinNativeRelease release) const;
    // "installer_opened" once the host was asked to close.
    Task<QString> install(KavelinNativeRelease release) const;
    bool canInstall() const { return bool(_dependencies.startDetached); }

private:
    Task<void> closeForUpdate() const;
    Dependencies _dependencies;
    std::shared_ptr<supabase::HttpTransport> _transport;
};

// What the footer and the page show: the installed build and the published releases.
class KavelinNativeUpdateController final : public QObject {
    Q_OBJECT
public:
    explicit KavelinNativeUpdateController(std::shared_ptr<KavelinNativeUpdateService> service, QObject *parent = nullptr);

    const QList<KavelinNativeRelease> &releases() const { return _releases; }
    std::optional<qint64> installedBuild() const { return _installedBuild; }
    QString installedVersion() const { return _installedVersion; }
    bool loading() const { return _loading; }
    bool failed() const { return _failed; }
    bool disposed() const { return _disposed; }
    // The newest release newer than the installed build; none without an installed build.
    std::optional<KavelinNativeRelease> available() const;
    const std::shared_ptr<KavelinNativeUpdateService> &service() const { return _service; }

    // Starts a refresh unless one runs; every caller meanwhile shares the running one.
    Task<void> refresh();
    void dispose();

signals:
    void changed();

private:
    Task<void> run();
    void notify();

    std::shared_ptr<KavelinNativeUpdateService> _service;
    QList<KavelinNativeRelease> _releases;
    std::optional<qint64> _installedBuild;
    QString _installedVersion;
    bool _loading = false;
    bool _failed = false;
    bool _disposed = false;
    SingleFlight<void> _flight;
};

} // namespace kavelin::native_updates
