#pragma once

#include "composition_root/kavelin_services.h"
#include "plugin_api/memory/memory_preferences_store.h"
#include "plugin_api/memory/memory_secure_storage.h"
#include "runtime/clock/fake_clock.h"

#include <memory>

using namespace kavelin::app;

// A composition root of a test: the module's services made fresh, on a FakeClock the test drives
// (or the clock it hands in), over memory plug-ins the test may add to. While it lives it stands
// in for the executable's root (whose services run on the system clock with no plug-ins), so a
// test never resets process-wide state: it builds its own root and lets it end.
class TestServices final {
public:
    // Which plug-ins the root's registry starts with: the memory ones, or none (as the
    // executable's root, and the program before the host registers any).
    enum class Plugins { memory, none };

    struct Options {
        Clock *clock = nullptr;  // nullptr: the root's own FakeClock
        Plugins plugins = Plugins::memory; // memory: a MemoryPreferencesStore and a MemorySecureStorage
        std::shared_ptr<SessionUserSource> users; // nullptr: the backend client's session
        std::shared_ptr<ChatClipboardImages> clipboard;
        std::function<std::unique_ptr<VoicePlaybackPlayer>()> voicePlayer;
        std::function<void(KavelinBootstrapOptions &)> adjustBootstrap;
    };

    TestServices() : TestServices(Options{}) {}
    explicit TestServices(Clock &clock, Plugins plugins = Plugins::memory) : TestServices(on(clock, plugins)) {}
    explicit TestServices(Options options);
    ~TestServices();
    TestServices(const TestServices &) = delete;
    TestServices &operator=(const TestServices &) = delete;

    // The root's own FakeClock; only when it was not handed a clock.
    FakeClock &fakeClock() { return *_fakeClock; }
    Clock &clock() { return _services->clock(); }
    PluginRegistry &plugins() { return _plugins; }
    KavelinServices &services() { return *_services; }
    std::shared_ptr<MemoryPreferencesStore> preferences() const { return _preferences; }
    std::shared_ptr<MemorySecureStorage> secureStorage() const { return _secureStorage; }

private:
    static Options on(Clock &clock, Plugins plugins) {
        Options options;
        options.clock = &clock;
        options.plugins = plugins;
        return options;
    }

    std::unique_ptr<FakeClock> _fakeClock;
    PluginRegistry _plugins;
    LocalMethodMessenger _messenger;
    std::shared_ptr<MemoryPreferencesStore> _preferences;
    std::shared_ptr<MemorySecureStorage> _secureStorage;
    std::unique_ptr<KavelinServices> _services;
};
