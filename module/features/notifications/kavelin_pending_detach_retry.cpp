/*
 * Retries pending detaches of the push endpoint, at start() and whenever connectivity reports
 * being online again. The work runs on a shared State that the coroutine holds itself, so a flush
 * under way survives dispose() and the destructor, which only end the subscription.
 */
#include "notifications/kavelin_pending_detach_retry.h"

#include "notifications/kavelin_push_delivery_scope.h"
#include "app_services/host_plugins.h"

#include <functional>

namespace kavelin::notifications {

KavelinPendingDetachRetry::KavelinPendingDetachRetry(SecureStorage &storage, Connectivity *connectivity, Clock &clock,
                                                     KavelinPushEndpointRemoteMutations remote)
    : _connectivity(connectivity), _state(std::make_shared<State>(storage, std::move(remote), clock)) {}

std::shared_ptr<KavelinPendingDetachRetry> KavelinPendingDetachRetry::forHost() {
    std::shared_ptr<SecureStorage> storage = kavelinPushSecureStorage();
    std::shared_ptr<Connectivity> connectivity = services::host_plugins::get<Connectivity>();
    auto retry = std::make_shared<KavelinPendingDetachRetry>(*storage, connectivity.get(), Clock::shared());
    // The constructor received plain references, so the owners are kept here. The storage goes
    // into the State because a flush can outlive this object.
    retry->_state->heldStorage = std::move(storage);
    retry->_heldConnectivity = std::move(connectivity);
    return retry;
}

KavelinPendingDetachRetry::~KavelinPendingDetachRetry() {
    dispose();
}

void KavelinPendingDetachRetry::start() {
    if (!_subscription && _connectivity) {
        // A weak reference, so the subscription doesn't keep the State alive.
        std::weak_ptr<State> weak = _state;
        _subscription = _connectivity->onChanged([weak](bool online) {
            if (!online) return;
            if (auto state = weak.lock()) flush(state);
        });
    }
    flush(_state);
}

Task<void> KavelinPendingDetachRetry::flushBounded() {
    co_await flush(_state);
}

void KavelinPendingDetachRetry::dispose() {
    _subscription.reset();
}

Task<void> KavelinPendingDetachRetry::flush(std::shared_ptr<State> state) {
    // One flush at a time per State: a second caller returns at once, without waiting for the
    // first.
    if (state->flushing) co_return;
    state->flushing = true;
    // Clears the flag on every way out, exceptions included; otherwise later flushes would be
    // turned away.
    struct Clear {
        State &state;
        ~Clear() { state.flushing = false; }
    } clear{*state};
    static constexpr qint64 delaysMicros[] = {1'000'000, 2'000'000};
    // Three attempts with two waits: try, 1'000'000, try, 2'000'000, try. After that the detach is
    // left for the next trigger.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::function<Task<KavelinEndpointSyncStatus>()> attemptFlush = [state]() {
            return state->mutations.flushPendingDetach(true);
        };
        const KavelinEndpointSyncStatus status = co_await KavelinPushMutationSerializer::run(std::move(attemptFlush));
        if (status == KavelinEndpointSyncStatus::detached || status == KavelinEndpointSyncStatus::superseded ||
            status == KavelinEndpointSyncStatus::unsupported)
            co_return;
        if (attempt < 2) {
            const qint64 delay = delaysMicros[attempt];
            co_await state->clock.sleep(delay);
        }
    }
}

} // namespace kavelin::notifications
