/*
 * Backs the notification settings page: it maps sound choices to ids, texts and stored keys,
 * converts stored preferences to the page's view model and back, and drives the page through a
 * controller. `initialize` loads the preferences into the view model, and setters are ignored
 * until that has succeeded. Each setter then edits a copy of the view model and hands it to
 * `replace`, which shows it, signals `changed` and queues the write. Loads, writes and permission
 * requests can end after the member has changed or the controller is gone, so each rechecks this
 * before it touches the controller.
 */
#include "notifications/kavelin_notification_settings.h"

#include "notifications/kavelin_notification_coordinator.h"
#include "notifications/kavelin_notification_platform.h"
#include "runtime/diagnostics/debug_log.h"

namespace kavelin::notifications {

namespace KavelinNotificationSounds {

// `fromId` and `fromPreferenceKey` search this list, so a sound missing from it would be read back
// as the system default.
QList<KavelinNotificationSoundId> all() {
    return {KavelinNotificationSoundId::systemDefault, KavelinNotificationSoundId::discret, KavelinNotificationSoundId::dynamique};
}

// These ids are separate from the stored keys of `preferenceKey`: the same sound is "discret" here
// and "kavelin_discreet" in the preferences. The two must not be mixed.
QString id(KavelinNotificationSoundId sound) {
    switch (sound) {
    case KavelinNotificationSoundId::discret:
        return QStringLiteral("discret");
    case KavelinNotificationSoundId::dynamique:
        return QStringLiteral("dynamique");
    case KavelinNotificationSoundId::systemDefault:
        break;
    }
    return QStringLiteral("default");
}

QString label(KavelinNotificationSoundId sound) {
    switch (sound) {
    case KavelinNotificationSoundId::discret:
        return QStringLiteral("Discret");
    case KavelinNotificationSoundId::dynamique:
        return QStringLiteral("Dynamique");
    case KavelinNotificationSoundId::systemDefault:
        break;
    }
    return QStringLiteral("Par défaut");
}

QString description(KavelinNotificationSoundId sound) {
    switch (sound) {
    case KavelinNotificationSoundId::discret:
        return QStringLiteral("Une alerte courte pour rester concentré.");
    case KavelinNotificationSoundId::dynamique:
        return QStringLiteral("Une alerte plus présente pour les messages urgents.");
    case KavelinNotificationSoundId::systemDefault:
        break;
    }
    return QStringLiteral("Le son standard de Kavelin.");
}

// The strings have to be ones that `KavelinNotificationSound::normalize` accepts; any other would
// be turned into the system default when the preferences are written.
QString preferenceKey(KavelinNotificationSoundId sound) {
    switch (sound) {
    case KavelinNotificationSoundId::discret:
        return QString::fromLatin1(KavelinNotificationSound::discreet);
    case KavelinNotificationSoundId::dynamique:
        return QString::fromLatin1(KavelinNotificationSound::dynamic);
    case KavelinNotificationSoundId::systemDefault:
        break;
    }
    return QString::fromLatin1(KavelinNotificationSound::systemDefault);
}

// The match is exact, with no trimming or case folding: "Discret" gives the system default.
KavelinNotificationSoundId fromId(const QString &value) {
    for (const KavelinNotificationSoundId sound : all())
        if (id(sound) == value) return sound;
    return KavelinNotificationSoundId::systemDefault;
}

KavelinNotificationSoundId fromPreferenceKey(const QString &key) {
    for (const KavelinNotificationSoundId sound : all())
        if (preferenceKey(sound) == key) return sound;
    return KavelinNotificationSoundId::systemDefault;
}

} // namespace KavelinNotificationSounds

// Gives only the reason to show. `setSoundId` does not consult it, so a caller that wants to block
// a choice has to ask here first.
std::optional<QString> kavelinNotificationSoundUnavailableReason(KavelinNotificationSoundId sound) {
    if (sound == KavelinNotificationSoundId::systemDefault) return std::nullopt;
#ifdef Q_OS_WIN
    return std::nullopt;
#else
    return QStringLiteral("Indisponible sur cette plateforme : utilisez le son système.");
#endif
}

// Has to cover the same fields as `toPreferences`. A field left out of either one would fall back
// to its default the next time the page saves.
KavelinNotificationSettingsViewModel KavelinNotificationSettingsViewModel::fromPreferences(
    const KavelinNotificationPreferences &preferences) {
    KavelinNotificationSettingsViewModel model;
    model.masterEnabled = preferences.enabled;
    model.incomingMessagesEnabled = preferences.incomingMessages;
    model.systemNotificationsEnabled = preferences.systemNotifications;
    model.inAppNotificationsEnabled = preferences.inAppNotifications;
    model.soundEnabled = preferences.soundEnabled;
    model.soundId = KavelinNotificationSounds::fromPreferenceKey(preferences.soundId);
    model.previewEnabled = preferences.showMessagePreview;
    model.vibrationEnabled = preferences.vibrationEnabled;
    return model;
}

// Builds a complete set and not a patch, so each save replaces all eight values, including those
// the member did not touch.
KavelinNotificationPreferences KavelinNotificationSettingsViewModel::toPreferences() const {
    KavelinNotificationPreferences preferences;
    preferences.enabled = masterEnabled;
    preferences.incomingMessages = incomingMessagesEnabled;
    preferences.systemNotifications = systemNotificationsEnabled;
    preferences.inAppNotifications = inAppNotificationsEnabled;
    preferences.soundEnabled = soundEnabled;
    preferences.soundId = KavelinNotificationSounds::preferenceKey(soundId);
    preferences.showMessagePreview = previewEnabled;
    preferences.vibrationEnabled = vibrationEnabled;
    return preferences;
}

namespace {

Task<KavelinNotificationPreferences> loadSettingsPreferences(QString workspaceId) {
    // The repository lives in this coroutine's frame because its queued operation points back to
    // it. It is created per load, so it is bound to the user signed in at that moment.
    KavelinNotificationPreferencesRepository repository{KavelinNotificationBackend{}};
    co_return co_await repository.load(workspaceId);
}

Task<void> saveSettingsPreferences(KavelinNotificationPreferences preferences, QString workspaceId) {
    co_await KavelinNotificationCoordinator::instance().updatePreferences(preferences, workspaceId);
}


// The caller drops this task, so a failure is caught and logged here; nobody else would see it.
Task<void> playSettingsPreview(KavelinNotificationPreferences preferences) {
    try {
        co_await KavelinNotificationPlatform::previewSound(preferences);
    } catch (const std::exception &) {
        debuglog::write(QStringLiteral("[NOTIF]"), QStringLiteral("sound preview not shown"));
    }
}

} // namespace

KavelinPersistentNotificationSettingsController::KavelinPersistentNotificationSettingsController(QString workspaceId,
                                                                                               Dependencies dependencies,
                                                                                               QObject *parent)
    : QObject(parent), _workspaceId(std::move(workspaceId)), _dependencies(std::move(dependencies)),
      _writes([this, alive = std::weak_ptr<bool>(_alive)](KavelinNotificationSettingsViewModel model) -> Task<void> {
          // Named before the wait: the controller may be gone once it ends.
          if (!alive.lock() || !isCurrent()) return []() -> Task<void> { co_return; }();
          // The queue's loop shares ownership of its state and can call this after the controller
          // is destroyed, hence the test before any member is read. This is a plain function that
          // passes on the task of `save`, so it does not use `this` after a wait.
          return _dependencies.save(model.toPreferences(), _workspaceId);
      }) {
    // The missing dependencies are filled in here, after the write queue was built. That works
    // because the writer looks up `_dependencies.save` only when it runs.
    if (!_dependencies.load) _dependencies.load = [](QString id) { return loadSettingsPreferences(id); };
    if (!_dependencies.save)
        _dependencies.save = [](KavelinNotificationPreferences preferences, QString id) {
            return saveSettingsPreferences(preferences, id);
        };
    // A caller that supplies only `requestPermission` keeps `askPermission` empty, and
    // `requestDevicePermission` then takes the route without an answer.
    if (!_dependencies.requestPermission && !_dependencies.askPermission)
        _dependencies.askPermission = []() { return KavelinNotificationCoordinator::instance().requestPermission(); };
    if (!_dependencies.previewSound)
        _dependencies.previewSound = [](KavelinNotificationPreferences preferences) { playSettingsPreview(preferences); };
    if (!_dependencies.currentActor)
        _dependencies.currentActor = []() { return KavelinNotificationBackend{}.userId(); };
    // Must come after `currentActor` has its default. The member is fixed from here on; if nobody
    // is signed in now, the controller stays not current for its whole life.
    _actor = _dependencies.currentActor();
}

KavelinPersistentNotificationSettingsController::~KavelinPersistentNotificationSettingsController() {
    *_alive = false;
}

bool KavelinPersistentNotificationSettingsController::isCurrent() const {
    return !_disposed && _actor && _dependencies.currentActor() == _actor;
}

void KavelinPersistentNotificationSettingsController::initialize() {
    if (!isCurrent()) return;
    // The raised generation makes an earlier load that is still running drop its answer.
    load(++_generation);
}

Task<void> KavelinPersistentNotificationSettingsController::load(quint64 generation) {
    // Copied into the frame before the wait, because afterwards `this` may no longer be valid to
    // ask.
    std::weak_ptr<bool> alive = _alive;
    KavelinNotificationPreferences preferences;
    try {
        preferences = co_await _dependencies.load(_workspaceId);
    } catch (const std::exception &) {
        co_return; // the repository keeps its copies; the page stays as it is
    }
    // The order matters: `alive` is tested first because the other two read members. After two
    // calls of `initialize`, the answer of generation 1 no longer matches `_generation` 2 and is
    // ignored.
    if (!alive.lock() || !isCurrent() || generation != _generation) co_return;
    _viewModel = KavelinNotificationSettingsViewModel::fromPreferences(preferences);
    _loaded = true;
    emit changed();
}

// The single way a setter changes the page. Before the first successful load the view model holds
// only defaults, and writing those would overwrite the member's stored choices.
void KavelinPersistentNotificationSettingsController::replace(const KavelinNotificationSettingsViewModel &next) {
    if (!isCurrent() || !_loaded) return;
    // Setting a value it already has causes neither a signal nor a write.
    if (next == _viewModel) return;
    // Assigned before the signal, so a slot that reads `viewModel` sees the new value without
    // waiting for the write.
    _viewModel = next;
    emit changed();
    _writes.schedule(next);
}

void KavelinPersistentNotificationSettingsController::setMasterEnabled(bool value) {
    if (!isCurrent()) return;
    KavelinNotificationSettingsViewModel next = _viewModel;
    // The other switches keep their values when the master switch goes off.
    // `systemDeliveryEnabled` combines them, so turning it on again restores the earlier choices.
    next.masterEnabled = value;
    replace(next);
    if (value) _dependencies.requestPermission();
}

// Defines a setter that changes one boolean in a copy of the whole view model. It needs no checks
// of its own, since `replace` ignores the call when the controller is not current or not loaded.
#define KAVELIN_SETTINGS_SETTER(name, field)                                                                            \
    void KavelinPersistentNotificationSettingsController::name(bool value) {                                            \
        KavelinNotificationSettingsViewModel next = _viewModel;                                                         \
        next.field = value;                                                                                             \
        replace(next);                                                                                                  \
    }
KAVELIN_SETTINGS_SETTER(setIncomingMessagesEnabled, incomingMessagesEnabled)
KAVELIN_SETTINGS_SETTER(setSystemNotificationsEnabled, systemNotificationsEnabled)
KAVELIN_SETTINGS_SETTER(setInAppNotificationsEnabled, inAppNotificationsEnabled)
KAVELIN_SETTINGS_SETTER(setPreviewEnabled, previewEnabled)
KAVELIN_SETTINGS_SETTER(setVibrationEnabled, vibrationEnabled)
KAVELIN_SETTINGS_SETTER(setSoundEnabled, soundEnabled)
#undef KAVELIN_SETTINGS_SETTER

void KavelinPersistentNotificationSettingsController::setSoundId(KavelinNotificationSoundId sound) {
    // Follows the same path as the macro's setters, which take only a bool.
    KavelinNotificationSettingsViewModel next = _viewModel;
    next.soundId = sound;
    replace(next);
}

void KavelinPersistentNotificationSettingsController::previewSelectedSound() {
    // A preview needs the master, incoming message and system switches as well as the sound
    // switch, so it plays only where a real notification would be allowed to sound.
    if (!isCurrent() || !_viewModel.systemDeliveryEnabled() || !_viewModel.soundEnabled) return;
    // Uses the values shown now, which may still be waiting to be written.
    _dependencies.previewSound(_viewModel.toPreferences());
}

void KavelinPersistentNotificationSettingsController::requestDevicePermission() {
    if (!isCurrent()) return;
    // This callback returns no answer, so `permissionAnswer` stays as it was.
    if (!_dependencies.askPermission) {
        _dependencies.requestPermission();
        return;
    }
    // One request at a time: further calls are ignored until the system has answered.
    if (_asking) return;
    _asking = true;
    // Nobody awaits this task, so `askDevicePermission` has to deal with failures and a vanished
    // controller itself.
    Task<void> asking = askDevicePermission(this);
    Q_UNUSED(asking);
}

// Static, with a `QPointer` in place of `this`, because the system's question can stay open longer
// than the page.
Task<void> KavelinPersistentNotificationSettingsController::askDevicePermission(
    QPointer<KavelinPersistentNotificationSettingsController> self) {
    // Copied into the frame so that the function and what it captured survive the controller
    // during the wait.
    auto ask = self->_dependencies.askPermission;
    KavelinNotificationPermissionState state = KavelinNotificationPermissionState::unsupported;
    try {
        state = co_await ask();
    } catch (const std::exception &) {
        // A request that fails is shown like a system without notifications.
        state = KavelinNotificationPermissionState::unsupported;
    }
    if (!self) co_return;
    // Cleared before the `isCurrent` check, so an answer that arrives too late to be shown still
    // ends the request.
    self->_asking = false;
    if (!self->isCurrent()) co_return;
    self->_permissionAnswer = state;
    emit self->changed();
}

QString KavelinPersistentNotificationSettingsController::permissionAnswerText(KavelinNotificationPermissionState state) {
    switch (state) {
    case KavelinNotificationPermissionState::granted:
        return QStringLiteral("Le système a autorisé les notifications de Kavelin sur cet appareil.");
    case KavelinNotificationPermissionState::denied:
        return QStringLiteral("Le système a refusé les notifications de Kavelin : autorisez-les dans ses réglages.");
    case KavelinNotificationPermissionState::unsupported: break;
    }
    return QStringLiteral("Ce système ne propose pas de notifications pour Kavelin sur cet appareil.");
}

// Makes `isCurrent` false for good. A load in flight discards its answer and a write already
// started runs on, but a value still waiting in the queue is skipped, since the writer checks
// `isCurrent` first.
void KavelinPersistentNotificationSettingsController::dispose() {
    _disposed = true;
    ++_generation;
}

} // namespace kavelin::notifications
