/*
 * Loads, switches and saves one masking flag per account, and mirrors the current account's flag
 * under a single shared key that isMasked() reads. ensureLoaded() picks the account's key and runs
 * one shared load for it; setEnabled() waits for that load, applies the value in memory, then
 * queues the write. The generation number, raised at each new load, lets a load outlived by an
 * account change stop without applying its result.
 */
#include "privacy/kavelin_privacy_masking_controller.h"

#include "runtime/composition/composition_slot.h"
#include "app_services/session_user_source.h"

#include <stdexcept>

namespace kavelin::privacy {

namespace {

std::shared_ptr<PreferencesStore> openStore(const std::function<std::shared_ptr<PreferencesStore>()> &open) {
    auto store = open ? open() : nullptr;
    if (!store) throw std::runtime_error("preferences store unavailable");
    return store;
}

} // namespace

bool tutorialMaskingActive() {
    return KavelinPrivacyMaskingController::instance().enabled();
}

KavelinPrivacyMaskingController::KavelinPrivacyMaskingController(Dependencies dependencies)
    : _deps(std::move(dependencies)) {
    // currentAccount() dereferences the source without a test, so a controller must not exist
    // without one.
    if (!_deps.users) qFatal("KavelinPrivacyMaskingController needs a session user source");
}

KavelinPrivacyMaskingController &KavelinPrivacyMaskingController::instance() {
    return CompositionSlot<KavelinPrivacyMaskingController>::get();
}

Subscription KavelinPrivacyMaskingController::onChanged(std::function<void(bool)> listener) {
    return _listeners.listen(std::move(listener));
}

void KavelinPrivacyMaskingController::notify() {
    _listeners.notify(_enabled);
}

// Does not tell the listeners: callers run notify() themselves, in load() only after the
// notification steps are done.
void KavelinPrivacyMaskingController::setMode(bool value) {
    _enabled = value;
}

QString KavelinPrivacyMaskingController::currentAccount() const {
    try {
        SessionUserSource &users = *_deps.users;
        const auto id = users.currentUserId();
        if (id && !id->trimmed().isEmpty()) return *id;
    } catch (...) {
        // No backend client yet: the anonymous account decides.
    }
    return QStringLiteral("anonymous");
}

Task<void> KavelinPrivacyMaskingController::revoke() {
    if (_deps.revokeBrowserNotifications) co_await _deps.revokeBrowserNotifications();
}

Task<void> KavelinPrivacyMaskingController::clearPlatform() {
    if (_deps.clearPlatformNotifications) co_await _deps.clearPlatformNotifications();
}

Task<void> KavelinPrivacyMaskingController::ensureLoaded() {
    const QString key = QString::fromLatin1(accountKeyPrefix) + currentAccount();
    if (_storageKey == key && _loaded) co_return;
    // A running load for the same key is joined; a changed account, or a load no longer running,
    // starts a new one.
    if (_storageKey != key || !_load.isRunning()) {
        _storageKey = key;
        _loaded = false;
        _generation.next();
        // A new flight: callers for this account never join the load of the previous one.
        _load = SingleFlight<void>();
    }
    const quint64 generation = _generation.current();
    // Named first: g++ 12 destroys a capturing lambda written inside co_await twice.
    auto start = [this, key, generation]() { return load(key, generation); };
    co_await _load.join(start);
}

Task<void> KavelinPrivacyMaskingController::savesQueuedSoFar() {
    // The empty job ends only after the saves queued ahead of it, since the queue runs one job at
    // a time in call order.
    return _saves.run<void>([]() -> Task<void> { co_return; });
}

Task<void> KavelinPrivacyMaskingController::load(QString key, quint64 generation) {
    // A save still queued would otherwise land after this read and contradict it.
    co_await savesQueuedSoFar();
    bool failed = false;
    try {
        auto store = openStore(_deps.preferences);
        const bool value = store->getBool(key).value_or(false);
        // The account may have changed during the wait above; the mirror is shared by all
        // accounts, so an outdated load must not write it.
        if (!_generation.isCurrent(generation)) co_return;
        if (!store->setBool(QString::fromLatin1(mirrorKey), value))
            throw std::runtime_error("mirror not stored");
        if (!_generation.isCurrent(generation)) co_return;
        setMode(value);
        // A throw from these steps also lands in the catch below and turns masking on, even if the
        // stored value was off.
        co_await revoke();
        if (value) co_await clearPlatform();
    } catch (...) {
        failed = true;
    }
    // A load of an account left meanwhile never marks the current one as loaded.
    if (!_generation.isCurrent(generation)) co_return;
    // Fails closed: a store that cannot be read masks the data.
    if (failed) setMode(true);
    // Set after a failure too, so ensureLoaded() does not read again for this account and masking
    // stays on until the mode is switched or the account changes.
    _loaded = true;
    notify();
}

Task<void> KavelinPrivacyMaskingController::save(QString key, bool value) {
    auto store = openStore(_deps.preferences);
    if (!store->setBool(key, value)) throw std::runtime_error("Préférence locale non enregistrée");
    // The account may have been left while this save waited in the queue: its own value is kept,
    // but the mirror now belongs to another account.
    if (_storageKey != key) co_return;
    co_await revoke();
    if (value) co_await clearPlatform();
    if (!store->setBool(QString::fromLatin1(mirrorKey), value))
        throw std::runtime_error("Préférence des notifications non enregistrée");
}

Task<void> KavelinPrivacyMaskingController::setEnabled(bool value) {
    co_await ensureLoaded();
    const std::optional<QString> key = _storageKey;
    // Applied before the save, so listeners see the switch without waiting for the store.
    setMode(value);
    notify();
    // Named first: g++ 12 destroys a capturing lambda written inside co_await twice.
    auto job = [this, key = key.value_or(QString()), value]() { return save(key, value); };
    Task<void> saved = _saves.run<void>(job);
    try {
        co_await std::move(saved);
    } catch (...) {
        // Masking is forced on even when the failed save was switching it off, but only while the
        // same account is current; the caller gets the error either way.
        if (_storageKey == key) {
            setMode(true);
            notify();
        }
        throw;
    }
}

namespace KavelinTutorialNotificationPreference {

Task<bool> isMasked(std::shared_ptr<PreferencesStore> store) {
    try {
        if (!store) co_return true;
        store->reload();
        // The mode in memory wins when it is on; otherwise the mirror decides, and a missing
        // mirror reads as not masked.
        if (tutorialMaskingActive()) co_return true;
        co_return store->getBool(QString::fromLatin1(KavelinPrivacyMaskingController::mirrorKey)).value_or(false);
    } catch (...) {
        co_return true;
    }
}

} // namespace KavelinTutorialNotificationPreference

} // namespace kavelin::privacy
