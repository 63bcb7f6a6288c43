/*
 * Wraps a secure storage so that one refused write stops later ones for as long as the wrapper's
 * state lives. Reads and removals pass straight through and ignore the refusal. Writes check the
 * flag, wait their turn in a queue and check it again. The state is shared with the running jobs,
 * so a write in progress does not depend on the wrapper staying alive.
 */
#include "app_services/session_keychain.h"

#include "runtime/composition/composition_scope.h"
#include "runtime/diagnostics/debug_log.h"

#include <vector>

namespace kavelin::services {

namespace {

// The wrappers handed out in this root, by the storage they wrap.
struct SessionKeychains {
    std::vector<std::pair<SecureStorage *, std::weak_ptr<SecureStorage>>> made;
};

} // namespace

SessionKeychain::SessionKeychain(std::shared_ptr<SecureStorage> platform) : _state(std::make_shared<State>()) {
    _state->platform = std::move(platform);
}

std::shared_ptr<SecureStorage> SessionKeychain::over(std::shared_ptr<SecureStorage> platform) {
    if (!platform) return nullptr;
    // Wrapping a wrapper would give a second flag and a second queue over the same storage.
    if (dynamic_cast<SessionKeychain *>(platform.get())) return platform;
    auto &keychains = compositionScoped<SessionKeychains>();
    // Dead entries go first: a new storage may be allocated at a freed one's address and would
    // match its stale pointer.
    std::erase_if(keychains.made, [](const auto &entry) { return entry.second.expired(); });
    for (const auto &[raw, wrapper] : keychains.made)
        if (raw == platform.get()) return wrapper.lock();
    auto wrapper = std::make_shared<SessionKeychain>(platform);
    keychains.made.emplace_back(platform.get(), wrapper);
    return wrapper;
}

Task<std::optional<QString>> SessionKeychain::read(const QString &key) {
    // The local copy keeps the storage alive across the suspension.
    auto platform = _state->platform;
    co_return co_await platform->read(key);
}

Task<bool> SessionKeychain::write(const QString &key, const QString &value) {
    auto state = _state;
    if (state->refused) co_return false;
    std::function<Task<bool>()> job = [state, key, value]() { return writeOnce(state, key, value); };
    co_return co_await state->writes.run<bool>(job);
}

Task<bool> SessionKeychain::writeOnce(std::shared_ptr<State> state, QString key, QString value) {
    // Writes already queued when an earlier one was refused passed the first check, so they are
    // stopped here, before reaching the storage.
    if (state->refused) co_return false;
    bool written = false;
    try {
        written = co_await state->platform->write(key, value);
    } catch (...) {
        // An exception counts as a refusal, exactly like an answer of false.
        written = false;
    }
    if (!written && !state->refused) {
        state->refused = true;
        debuglog::write(QStringLiteral("[KEYCHAIN]"), QStringLiteral("write refused, kept in memory for this run"));
    }
    co_return written;
}

Task<bool> SessionKeychain::remove(const QString &key) {
    auto platform = _state->platform;
    co_return co_await platform->remove(key);
}

} // namespace kavelin::services
