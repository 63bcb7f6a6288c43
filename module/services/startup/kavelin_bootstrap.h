#pragma once

#include "runtime/async/shared_completion.h"
#include "runtime/async/single_flight.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "startup/kavelin_bootstrap_result.h"
#include "startup/kavelin_runtime_config_loader.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class SecureStorage;

namespace kavelin::startup {

// Where the signed-in session is kept in secure storage. Sessions stored by earlier versions
// are found under this text: it never changes.
inline QString kavelinSessionStorageKey() { return QStringLiteral("kavelin.auth.session"); }

struct KavelinBootstrapOptions {
    QString approvedOrigin;  // the only backend origin accepted: https, or http on loopback
    QString backendUrl;      // the configured backend address; empty means the approved origin
    QString publishableKey;  // empty: fetched from the runtime configuration
    Clock *clock = nullptr;  // required: the runtime configuration's time-out and the readiness marks
    qint64 runtimeConfigTimeoutMicros = seconds(45);
    std::shared_ptr<SecureStorage> sessionStorage; // where the client keeps the session
    QString sessionStorageKey = kavelinSessionStorageKey();
    // Initialises the backend client; by default the process-wide client of the library.
    std::function<Task<void>(QString url, QString key)> initializer;

    // The build settings, the host's secure storage and the composition root's clock.
    static KavelinBootstrapOptions fromBuildSettings(std::shared_ptr<SecureStorage> sessionStorage, Clock &clock);
};

// Decides once per composition root whether the backend client can be initialised. Concurrent callers
// join the running attempt; a success is kept for the process; an initialisation that failed
// is not repeated.
class KavelinBootstrap final {
public:
    // The composition root's bootstrap.
    static KavelinBootstrap &shared();
    explicit KavelinBootstrap(KavelinBootstrapOptions options);

    Task<KavelinBootstrapResult> start();

    const KavelinRuntimeConfigLoader &loader() const { return _loader; }

private:
    Task<KavelinBootstrapResult> attempt();
    Task<KavelinBootstrapResult> attemptAndKeepSuccess();
    Task<void> initialisation(QString url, QString key);

    KavelinBootstrapOptions _options;
    KavelinRuntimeConfigLoader _loader;
    SingleFlight<KavelinBootstrapResult> _attempt;
    std::optional<SharedCompletion<void>> _initialisation; // one per process
    std::optional<KavelinBootstrapResult> _success;
};

// The initialiser the entry routine hands to the start-up view.
Task<KavelinBootstrapResult> initializeKavelin();

// An origin the client may talk to: https with a host, or http on a loopback host only; no
// path, query, fragment or user information.
bool isAcceptableBackendOrigin(const QString &origin);

} // namespace kavelin::startup
