#include "app/module_context.h"

namespace {

struct State {
    EngineContext context;
    PluginRegistry ownPlugins;
    LocalMethodMessenger ownMessenger;
};

State &state() {
    static State instance;
    return instance;
}

} // namespace

void ModuleContext::install(const EngineContext &context) {
    state().context = context;
}

void ModuleContext::reset() {
    state().context = EngineContext{};
    state().ownPlugins = PluginRegistry{};
}

PluginRegistry &ModuleContext::plugins() {
    auto &s = state();
    return s.context.plugins ? *s.context.plugins : s.ownPlugins;
}

MethodMessenger &ModuleContext::messenger() {
    auto &s = state();
    return s.context.messenger ? *s.context.messenger : s.ownMessenger;
}

const QStringList &ModuleContext::arguments() {
    return state().context.arguments;
}

const QString &ModuleContext::dataDir() {
    return state().context.dataDir;
}
