#pragma once

#include "engine/engine_context.h"

#include <memory>

// What the host handed the module, for the module's services to reach the plug-ins,
// the method channels and the launch arguments. Tests install their own.
class ModuleContext {
public:
    static void install(const EngineContext &context);
    static void reset();

    // The registered plug-ins; an empty registry of the module's own until the host installs one.
    static PluginRegistry &plugins();
    static MethodMessenger &messenger();
    static const QStringList &arguments();
    static const QString &dataDir();

    template<typename Interface>
    static std::shared_ptr<Interface> plugin() {
        return plugins().get<Interface>();
    }
};
