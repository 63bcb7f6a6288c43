/*
 * Fills the registry with one implementation for each plug-in interface, each added under its
 * interface type so that callers need not know the concrete class. Two of them get file paths
 * inside the profile folder, one gets the program's arguments, and call audio is added only in
 * builds that define its macro.
 */
#include "plugins/default_plugins.h"

#include "plugin_api/plugin_registry.h"
#include "plugins/dbus_desktop_notifier.h"
#include "plugins/desktop_services.h"
#include "plugins/keychain_secure_storage.h"
#include "plugins/settings_preferences_store.h"
#include "plugins/sqlite_box_store.h"
#include "plugins/system_streams.h"

#ifdef KAVELIN_CALL_MEDIA
#include "plugins/deferred_call_audio_engine.h"
#include "plugins/gstreamer/gst_call_audio_engine.h"
#endif

#include <QDir>

void registerDefaultPlugins(PluginRegistry &registry, const QStringList &arguments, const QString &profileDir) {
    const QDir dir(profileDir);
    // Joined to the folder: a profile at /home/u/k gives /home/u/k/preferences.ini.
    registry.add<PreferencesStore>(std::make_shared<SettingsPreferencesStore>(dir.filePath(QStringLiteral("preferences.ini"))));
    registry.add<BoxStore>(std::make_shared<SqliteBoxStore>(dir.filePath(QStringLiteral("boxes.sqlite"))));
    registry.add<SecureStorage>(std::make_shared<KeychainSecureStorage>(QStringLiteral("Kavelin")));
    registry.add<UrlLauncher>(std::make_shared<DesktopUrlLauncher>());
    registry.add<ClipboardText>(std::make_shared<SystemClipboardText>());
    registry.add<LaunchLinks>(std::make_shared<ArgumentLaunchLinks>(arguments));
    registry.add<Connectivity>(std::make_shared<SystemConnectivity>());
    registry.add<AppLifecycle>(std::make_shared<SystemAppLifecycle>());
    // Made with its default argument, the session bus.
    registry.add<DesktopNotifier>(std::make_shared<DbusDesktopNotifier>());
#ifdef KAVELIN_CALL_MEDIA
    // Without GStreamer's WebRTC elements at run time no call can be placed, and none is offered;
    // GStreamer is opened when the calling screen first asks, not here.
    registry.add<CallAudioEngine>(std::make_shared<DeferredCallAudioEngine>(
        []() -> std::shared_ptr<CallAudioEngine> { return GstCallAudioEngine::create(GstCallAudioEngine::systemDevices()); }));
#endif
}
