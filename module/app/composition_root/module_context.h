#pragma once

#include "engine/engine_context.h"

#include <memory>

namespace kavelin::app {

// What the host handed the module (the plug-ins, the method channels, the launch arguments), as
// the composition root (`KavelinServices`) keeps it; code that is not handed a plug-in reaches
// it here. Tests build their own root.
class ModuleContext {
public:
    // The registered plug-ins; an empty registry of the root's own when the host gave none.
    static PluginRegistry &plugins();
    static MethodMessenger &messenger();
    static const QStringList &arguments();
    static const QString &dataDir();

    template<typename Interface>
    static std::shared_ptr<Interface> plugin() {
        return plugins().get<Interface>();
    }
};

} // namespace kavelin::app
