#include "support/test_services.h"

#include "support/test_registry.h"

TestServices::TestServices(Options options) {
    if (!options.clock) {
        _fakeClock = std::make_unique<FakeClock>();
        options.clock = _fakeClock.get();
    }
    if (options.plugins == Plugins::memory) {
        _preferences = std::make_shared<MemoryPreferencesStore>();
        _secureStorage = std::make_shared<MemorySecureStorage>();
        _plugins.add<PreferencesStore>(_preferences);
        _plugins.add<SecureStorage>(_secureStorage);
    }
    KavelinServices::Setup setup;
    setup.context.plugins = &_plugins;
    setup.context.messenger = &_messenger;
    setup.clock = options.clock;
    setup.users = std::move(options.users);
    setup.clipboard = std::move(options.clipboard);
    setup.voicePlayer = std::move(options.voicePlayer);
    setup.adjustBootstrap = std::move(options.adjustBootstrap);
    _services = std::make_unique<KavelinServices>(std::move(setup));
}

TestServices::~TestServices() = default;

namespace {

// The executable's root, for the tests that build none: the system clock and no plug-ins, as
// the program has before the host registers any. It ends before the application does.
[[maybe_unused]] const bool executableRootRegistered = testregistry::addEnvironment([]() -> std::shared_ptr<void> {
    return std::make_shared<KavelinServices>(KavelinServices::Setup{});
});

} // namespace
