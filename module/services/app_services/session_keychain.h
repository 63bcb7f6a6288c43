#pragma once

#include "plugin_api/secure_storage.h"
#include "runtime/async/serial_queue.h"

#include <memory>

namespace kavelin::services {

// The system keychain as one run of the program uses it. A write the keychain refused (its
// prompt cancelled, no collection, a locked store) is not asked again in this run: later writes
// answer false at once, so the user meets at most one prompt and what was to be kept stays in
// memory for the run. Writes go one at a time, so a second prompt never stacks on a first.
class SessionKeychain final : public SecureStorage {
public:
    explicit SessionKeychain(std::shared_ptr<SecureStorage> platform);

    // The one wrapper of `platform` in the current root, made on first use: every reader of
    // the keychain shares what a refusal taught. Nothing for nothing.
    static std::shared_ptr<SecureStorage> over(std::shared_ptr<SecureStorage> platform);

    Task<std::optional<QString>> read(const QString &key) override;
    Task<bool> write(const QString &key, const QString &value) override;
    Task<bool> remove(const QString &key) override;

    bool refusedThisRun() const { return _state->refused; }

private:
    struct State {
        std::shared_ptr<SecureStorage> platform;
        SerialQueue writes;
        bool refused = false;
    };
    static Task<bool> writeOnce(std::shared_ptr<State> state, QString key, QString value);

    std::shared_ptr<State> _state;
};

} // namespace kavelin::services
