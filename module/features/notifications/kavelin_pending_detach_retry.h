#pragma once

#include "notifications/kavelin_push_endpoint_mutations.h"
#include "plugin_api/connectivity.h"
#include "plugin_api/subscription.h"
#include "runtime/clock/clock.h"

#include <memory>

namespace kavelin::notifications {

// Flushes a detach that could not reach the backend: once at start, again whenever the
// network comes back, and on demand after a sign-out. Each flush makes at most three attempts,
// 1 s then 2 s apart; a flush of this instance already running is not doubled.
class KavelinPendingDetachRetry final {
public:
    KavelinPendingDetachRetry(SecureStorage &storage, Connectivity *connectivity, Clock &clock,
                              KavelinPushEndpointRemoteMutations remote = KavelinPushEndpointRemoteMutations());
    // Over the host's secure storage and connectivity (kept alive by the retry) and the root's clock.
    static std::shared_ptr<KavelinPendingDetachRetry> forHost();
    ~KavelinPendingDetachRetry();

    void start();
    Task<void> flushBounded();
    void dispose();

    bool isFlushing() const { return _state->flushing; }

private:
    // Shared with a running flush, which outlives a disposed retry.
    struct State {
        State(SecureStorage &storage, KavelinPushEndpointRemoteMutations remote, Clock &clock)
            : mutations(storage, std::move(remote)), clock(clock) {}
        KavelinPushEndpointMutations mutations;
        std::shared_ptr<SecureStorage> heldStorage; // the storage of `forHost`, alive while a flush runs
        Clock &clock;
        bool flushing = false;
    };
    static Task<void> flush(std::shared_ptr<State> state);

    std::shared_ptr<Connectivity> _heldConnectivity;
    Connectivity *_connectivity;
    std::optional<Subscription> _subscription;
    std::shared_ptr<State> _state;
};

} // namespace kavelin::notifications
