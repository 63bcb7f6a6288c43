#include "privacy/kavelin_privacy_masking_controller.h"

#include "runtime/composition/composition_slot.h"
#include "services/session_user_source.h"

#include <stdexcept>

namespace {

bool maskingActive = false;

std::shared_ptr<PreferencesStore> openStore(const std::function<std::shared_ptr<PreferencesStore>()> &open) {
    auto store = open ? open() : nullptr;
    if (!store) throw std::runtime_error("preferences store unavailable");
    return store;
}

} // namespace

bool tutorialMaskingActive() {
    return maskingActive;
}

KavelinPrivacyMaskingController::KavelinPrivacyMaskingController(Dependencies dependencies)
    : _deps(std::move(dependencies)) {
    _writeChain.complete();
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

void KavelinPrivacyMaskingController::setMode(bool value) {
    _enabled = value;
    maskingActive = value;
}

QString KavelinPrivacyMaskingController::currentAccount() const {
    try {
        SessionUserSource &users = _deps.users ? *_deps.users : SessionUserSource::shared();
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
    if (_storageKey == key && _loading) {
        auto running = *_loading;
        co_await running;
        co_return;
    }
    _storageKey = key;
    _loaded = false;
    const quint64 generation = ++_generation;
    SharedCompletion<void> done;
    _loading = done;
    settle<void>(load(key, generation), done);
    co_await done;
}

Task<void> KavelinPrivacyMaskingController::load(QString key, quint64 generation) {
    auto chain = _writeChain;
    co_await chain;
    bool failed = false;
    try {
        auto store = openStore(_deps.preferences);
        const bool value = store->getBool(key).value_or(false);
        if (generation != _generation) co_return;
        if (!store->setBool(QString::fromLatin1(mirrorKey), value))
            throw std::runtime_error("mirror not stored");
        if (generation != _generation) co_return;
        setMode(value);
        co_await revoke();
        if (value) co_await clearPlatform();
        _loaded = true;
    } catch (...) {
        failed = true;
    }
    if (generation != _generation) co_return;
    if (failed) {
        // Fails closed: a store that cannot be read masks the data.
        setMode(true);
        _loaded = true;
    }
    _loading.reset();
    notify();
}

Task<void> KavelinPrivacyMaskingController::save(QString key, bool value) {
    auto store = openStore(_deps.preferences);
    if (!store->setBool(key, value)) throw std::runtime_error("Préférence locale non enregistrée");
    if (_storageKey != key) co_return;
    co_await revoke();
    if (value) co_await clearPlatform();
    if (!store->setBool(QString::fromLatin1(mirrorKey), value))
        throw std::runtime_error("Préférence des notifications non enregistrée");
}

Task<void> KavelinPrivacyMaskingController::setEnabled(bool value) {
    co_await ensureLoaded();
    const std::optional<QString> key = _storageKey;
    setMode(value);
    notify();
    // Saves run one at a time in call order; the stored tail swallows errors so a failed
    // save never blocks later ones.
    auto previous = _writeChain;
    SharedCompletion<void> mine;
    SharedCompletion<void> tail;
    _writeChain = tail;
    auto run = [](KavelinPrivacyMaskingController *self, SharedCompletion<void> previous, QString key, bool value,
                  SharedCompletion<void> mine, SharedCompletion<void> tail) -> Task<void> {
        co_await previous;
        try {
            co_await self->save(key, value);
            mine.complete();
        } catch (...) {
            mine.fail(std::current_exception());
        }
        tail.complete();
    };
    run(this, previous, key.value_or(QString()), value, mine, tail);
    try {
        co_await mine;
    } catch (...) {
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
        if (tutorialMaskingActive()) co_return true;
        co_return store->getBool(QString::fromLatin1(KavelinPrivacyMaskingController::mirrorKey)).value_or(false);
    } catch (...) {
        co_return true;
    }
}

} // namespace KavelinTutorialNotificationPreference
