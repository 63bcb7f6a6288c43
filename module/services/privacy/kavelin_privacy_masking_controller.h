#pragma once

#include "plugin_api/preferences_store.h"
#include "plugin_api/subscription.h"
#include "runtime/async/generation.h"
#include "runtime/async/serial_queue.h"
#include "runtime/async/single_flight.h"
#include "runtime/async/task.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace kavelin::services {
class SessionUserSource;
}

namespace kavelin::privacy {

using namespace kavelin::services;

// The switch of the privacy ("tutoriel") mode of the signed-in account. It fails closed: when the
// stored value cannot be read or saved, masking is on.
class KavelinPrivacyMaskingController final {
public:
    struct Dependencies {
        // The preferences store; none (or a throw) counts as a failure to open it.
        std::function<std::shared_ptr<PreferencesStore>()> preferences;
        SessionUserSource *users = nullptr; // required: whose mode it is
        // Notification-side steps (run on every load and save; the second when the mode is on).
        std::function<Task<void>()> revokeBrowserNotifications;
        std::function<Task<void>()> clearPlatformNotifications;
    };

    explicit KavelinPrivacyMaskingController(Dependencies dependencies);
    // The composition root's controller, over the host's preferences store (asked at every read
    // and save; without one the mode fails closed).
    static KavelinPrivacyMaskingController &instance();

    bool enabled() const { return _enabled; }
    bool isLoaded() const { return _loaded; }
    std::optional<QString> storageKey() const { return _storageKey; }

    // Makes sure the mode of the current account is loaded; never fails.
    Task<void> ensureLoaded();
    // Switches and saves the mode of the current account; fails with the save error (and
    // masking forced on) when the store does not keep it.
    Task<void> setEnabled(bool value);

    // Listeners are told after every load of the current generation and every switch.
    Subscription onChanged(std::function<void(bool enabled)> listener);

    static constexpr const char *accountKeyPrefix = "kavelin.tutorial.v1.";
    static constexpr const char *mirrorKey = "kavelin.tutorial.active.v1";

private:
    QString currentAccount() const;
    Task<void> load(QString key, quint64 generation);
    Task<void> save(QString key, bool value);
    Task<void> savesQueuedSoFar();
    void setMode(bool value);
    void notify();
    Task<void> revoke();
    Task<void> clearPlatform();

    Dependencies _deps;
    bool _enabled = false;
    bool _loaded = false;
    std::optional<QString> _storageKey;
    SingleFlight<void> _load;   // the load of the current account
    SerialQueue _saves;         // one save at a time, in call order
    Generation _generation;     // a load of an earlier account applies nothing
    Listeners<bool> _listeners;
};

// The composition root's mode as it stands (`instance().enabled()`), for code that must answer
// without waiting (the notification side, painting).
bool tutorialMaskingActive();

namespace KavelinTutorialNotificationPreference {
// Whether notification previews must be hidden; true on any failure.
Task<bool> isMasked(std::shared_ptr<PreferencesStore> store);
} // namespace KavelinTutorialNotificationPreference

} // namespace kavelin::privacy
