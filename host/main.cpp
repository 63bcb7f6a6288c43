/*
 * Starts the program: it first settles whether this process is the main instance, then builds the
 * window, plugins and messenger, and passes them to the module through one context. Launch links
 * from later starts go through the single instance to the plugin's link object. The event loop
 * runs last, whether or not the module started.
 */
#include "host_window.h"
#include "module_loader.h"
#include "single_instance.h"
#include "windows_updates_channel.h"

#include "engine/engine_context.h"
#include "plugin_api/plugin_registry.h"
#include "plugins/default_plugins.h"
#include "plugins/system_streams.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QUrl>

int main(int argc, char *argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kavelin"));
    QApplication::setOrganizationName(QStringLiteral("Kavelin"));
    QApplication::setApplicationVersion(installedReleaseVersionText());

    QStringList arguments = QApplication::arguments();
    // Drops the program's own path, which comes first.
    arguments.removeFirst();

    // A second start hands its launch link to the running window and ends.
    SingleInstance instance;
    const std::optional<QString> launchLink = ArgumentLaunchLinks::findLink(arguments);
    if (instance.start(launchLink) != SingleInstance::Start::Main) return 0;

    QString profileDir = qEnvironmentVariable("KAVELIN_PROFILE_DIR");
    if (profileDir.isEmpty()) profileDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(profileDir);

    // Locals are destroyed in reverse order, so the loader goes first and the window, plugins and
    // messenger outlive it.
    HostWindow window;
    PluginRegistry plugins;
    registerDefaultPlugins(plugins, arguments, profileDir);
    // The cast is unchecked: it relies on the registered LaunchLinks being an ArgumentLaunchLinks.
    const auto links = std::static_pointer_cast<ArgumentLaunchLinks>(plugins.get<LaunchLinks>());
    const bool listening = instance.listen(&window, [links](const QString &link) {
        // The path only: a link's query may carry a one-time sign-on code.
        qInfo("[HOST] launch link received path=%s", qPrintable(QUrl(link).path()));
        if (links) links->deliver(link);
    });
    qInfo(listening ? "[HOST] single instance ready" : "[HOST] single instance unavailable");

    LocalMethodMessenger messenger;
    serveWindowsUpdatesChannel(messenger, &window);

    const QString dataDir = QDir(QApplication::applicationDirPath()).filePath(QStringLiteral("data"));
    EngineContext context{arguments, dataDir, window.view(), &plugins, &messenger};
    ModuleLoader loader(dataDir);
    if (!loader.start(context)) {
        qWarning("[HOST] module failed to start: %s", qPrintable(loader.error()));
        // The event loop still runs after this, so the message stays up until the window is
        // closed.
        window.showStartFailure();
    }
    window.show();
    return application.exec();
}
