#include "host_window.h"
#include "module_loader.h"
#include "windows_updates_channel.h"

#include "engine/engine_context.h"
#include "plugin_api/plugin_registry.h"
#include "plugins/default_plugins.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>

int main(int argc, char *argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kavelin"));
    QApplication::setOrganizationName(QStringLiteral("Kavelin"));

    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();

    QString profileDir = qEnvironmentVariable("KAVELIN_PROFILE_DIR");
    if (profileDir.isEmpty()) profileDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(profileDir);

    HostWindow window;
    PluginRegistry plugins;
    registerDefaultPlugins(plugins, arguments, profileDir);
    LocalMethodMessenger messenger;
    serveWindowsUpdatesChannel(messenger, &window);

    const QString dataDir = QDir(QApplication::applicationDirPath()).filePath(QStringLiteral("data"));
    EngineContext context{arguments, dataDir, window.view(), &plugins, &messenger};
    ModuleLoader loader(dataDir);
    if (!loader.start(context)) {
        qWarning("[HOST] module failed to start: %s", qPrintable(loader.error()));
        window.showStartFailure();
    }
    window.show();
    return application.exec();
}
