#pragma once

#include "engine/method_messenger.h"
#include "plugin_api/plugin_registry.h"

#include <QStringList>

class QWidget;

// What the host hands the application module when it starts it.
struct EngineContext {
    QStringList arguments;             // the program's arguments, without the program name
    QString dataDir;                   // the program's data folder (the module and its assets)
    QWidget *view = nullptr;           // the main window's area that the module draws in
    PluginRegistry *plugins = nullptr; // the native plug-ins the host registered
    MethodMessenger *messenger = nullptr;
};

// The module's one exported entry: 0 when it started.
extern "C" {
typedef int (*KavelinModuleEntry)(EngineContext *context);
}
inline constexpr const char *kModuleEntrySymbol = "kavelin_module_start";
// The module's library base name inside the data folder.
inline constexpr const char *kModuleLibraryName = "app";
