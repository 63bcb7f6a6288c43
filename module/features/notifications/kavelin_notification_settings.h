#pragma once

#include "notifications/kavelin_notification_platform.h"
#include "notifications/kavelin_notification_preferences.h"
#include "runtime/async/task.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace kavelin::notifications {

enum class KavelinNotificationSoundId { systemDefault, discret, dynamique };

namespace KavelinNotificationSounds {
QList<KavelinNotificationSoundId> all();
QString id(KavelinNotificationSoundId sound);          // "default", "discret", "dynamique"
QString label(KavelinNotificationSoundId sound);       // "Par défaut", …
QString description(KavelinNotificationSoundId sound);
QString preferenceKey(KavelinNotificationSoundId sound); // "system_default", …
KavelinNotificationSoundId fromId(const QString &id);
KavelinNotificationSoundId fromPreferenceKey(const QString &key);
} // namespace KavelinNotificationSounds

// Why `sound` cannot be chosen on this platform, or none: only the system's own sound plays here.
std::optional<QString> kavelinNotificationSoundUnavailableReason(KavelinNotificationSoundId sound);

// What the settings page shows.
struct KavelinNotificationSettingsViewModel {
    bool masterEnabled = true;
    bool incomingMessagesEnabled = true;
    bool systemNotificationsEnabled = true;
    bool inAppNotificationsEnabled = true;
    bool soundEnabled = true;
    KavelinNotificationSoundId soundId = KavelinNotificationSoundId::systemDefault;
    bool previewEnabled = false;
    bool vibrationEnabled = true;

    bool systemDeliveryEnabled() const { return masterEnabled && incomingMessagesEnabled && systemNotificationsEnabled; }
    bool soundConfigurationEnabled() const { return systemDeliveryEnabled() && soundEnabled; }

    static KavelinNotificationSettingsViewModel fromPreferences(const KavelinNotificationPreferences &preferences);
    KavelinNotificationPreferences toPreferences() const;
    bool operator==(const KavelinNotificationSettingsViewModel &) const = default;
};

// Writes one value at a time, the newest last: a value scheduled while a write runs waits, and
// a burst of values collapses to the newest once the running write ends. A failing write is
// ignored; the next value is still written.
template<typename T>
class KavelinLatestPreferenceWriteQueue {
public:
    using Writer = std::function<Task<void>(T value)>;
    explicit KavelinLatestPreferenceWriteQueue(Writer writer) : _state(std::make_shared<State>()) {
        _state->writer = std::move(writer);
    }

    void schedule(T value) {
        _state->pending = std::move(value);
        if (!_state->draining) drain(_state);
    }
    bool isDraining() const { return _state->draining; }

private:
    struct State {
        Writer writer;
        std::optional<T> pending;
        bool draining = false;
    };
    static Task<void> drain(std::shared_ptr<State> state) {
        state->draining = true;
        while (state->pending) {
            T value = std::move(*state->pending);
            state->pending.reset();
            try {
                co_await state->writer(std::move(value));
            } catch (...) {
            }
        }
        state->draining = false;
    }
    std::shared_ptr<State> _state;
};

// The settings of one workspace for the signed-in member: loaded once, every change shown at
// once and written in the background through the coordinator. Once the member signs out or
// another signs in, it is no longer current: it loads, writes and asks nothing more.
class KavelinPersistentNotificationSettingsController final : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        std::function<Task<KavelinNotificationPreferences>(QString workspaceId)> load; // none: the repository's
        std::function<Task<void>(KavelinNotificationPreferences, QString workspaceId)> save; // none: the coordinator's
        std::function<void()> requestPermission;   // none: askPermission
        // The system's answer to the device permission request; none (and no requestPermission):
        // the coordinator's.
        std::function<Task<KavelinNotificationPermissionState>()> askPermission;
        std::function<void(KavelinNotificationPreferences)> previewSound; // none: the platform's
        std::function<std::optional<QString>()> currentActor; // none: the backend session's user
    };

    KavelinPersistentNotificationSettingsController(QString workspaceId, Dependencies dependencies, QObject *parent = nullptr);
    ~KavelinPersistentNotificationSettingsController() override;

    const QString &workspaceId() const { return _workspaceId; }
    const KavelinNotificationSettingsViewModel &viewModel() const { return _viewModel; }
    bool isLoaded() const { return _loaded; }
    bool isCurrent() const;

    void initialize();
    void setMasterEnabled(bool value);
    void setIncomingMessagesEnabled(bool value);
    void setSystemNotificationsEnabled(bool value);
    void setInAppNotificationsEnabled(bool value);
    void setPreviewEnabled(bool value);
    void setVibrationEnabled(bool value);
    void setSoundEnabled(bool value);
    void setSoundId(KavelinNotificationSoundId sound);
    void previewSelectedSound();
    void requestDevicePermission();
    // What the system answered to the last permission request of this page, once it has.
    const std::optional<KavelinNotificationPermissionState> &permissionAnswer() const { return _permissionAnswer; }
    // The French sentence for that answer.
    static QString permissionAnswerText(KavelinNotificationPermissionState state);
    void dispose();

signals:
    void changed();

private:
    void replace(const KavelinNotificationSettingsViewModel &next);
    Task<void> load(quint64 generation);
    static Task<void> askDevicePermission(QPointer<KavelinPersistentNotificationSettingsController> self);

    QString _workspaceId;
    Dependencies _dependencies;
    std::optional<QString> _actor;
    KavelinNotificationSettingsViewModel _viewModel;
    bool _loaded = false;
    bool _disposed = false;
    quint64 _generation = 0;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    std::optional<KavelinNotificationPermissionState> _permissionAnswer;
    bool _asking = false;
    KavelinLatestPreferenceWriteQueue<KavelinNotificationSettingsViewModel> _writes;
};

} // namespace kavelin::notifications
