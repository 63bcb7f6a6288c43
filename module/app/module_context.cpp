/*
 * Keeps one process-wide copy of the host's context and answers the accessors from it, with the
 * module's own registry or messenger standing in for a null pointer. Installing also connects the
 * foreground state and the privacy preferences to the plug-ins.
 */
#include "app/module_context.h"

#include "plugin_api/app_lifecycle.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "ui/foreground_state.h"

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
    // Stored first, since the AppLifecycle lookup below searches the registry named here.
    state().context = context;
    ForegroundState::installShared(plugin<AppLifecycle>());
    // Hands over a lookup, not a result: the registry is searched when the lambda runs.
    KavelinPrivacyMaskingController::installSharedPreferences([] { return plugin<PreferencesStore>(); });
}

void ModuleContext::reset() {
    state().context = EngineContext{};
    state().ownPlugins = PluginRegistry{};
    ForegroundState::installShared(nullptr);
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
