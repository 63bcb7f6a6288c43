/*
 * Reduces the backend's authentication state to an optional user id, read on demand or pushed to
 * listeners. The backend source looks the client up through SupabaseReady on every call and keeps
 * no copy, so it starts to answer once a client exists. The manual source holds its own user and
 * listener list instead. Both throw the same runtime_error while unavailable, from reading and
 * from subscribing alike.
 */
#include "app_services/session_user_source.h"

#include "runtime/composition/composition_slot.h"
#include "app_services/supabase_ready.h"
#include "supabase/auth_client.h"
#include "supabase/supabase_client.h"

#include <stdexcept>

namespace kavelin::services {

namespace {

// The signed-in user of the process-wide backend client; unavailable until the bootstrap made one.
class BackendSessionSource final : public SessionUserSource {
public:
    std::optional<QString> currentUserId() const override {
        auto *client = SupabaseReady::clientOrNull();
        if (!client) throw std::runtime_error("backend client not initialised");
        const auto session = client->auth().currentSession();
        // A session without a user id counts as signed out, so a caller never receives an engaged
        // optional that holds an empty string.
        if (!session || session->userId().isEmpty()) return std::nullopt;
        return session->userId();
    }

    Subscription onAuthChange(std::function<void(const std::optional<QString> &)> listener) override {
        auto *client = SupabaseReady::clientOrNull();
        if (!client) throw std::runtime_error("backend client not initialised");
        return client->auth().onAuthStateChange(
            [listener](supabase::AuthChangeEvent, std::optional<supabase::Session> session) {
                std::optional<QString> user;
                // Applies the same rule as currentUserId(); the listener is called in either case,
                // with none when no user remains.
                if (session && !session->userId().isEmpty()) user = session->userId();
                listener(user);
            });
    }
};

} // namespace

SessionUserSource &SessionUserSource::shared() { return CompositionSlot<SessionUserSource>::get(); }

std::shared_ptr<SessionUserSource> SessionUserSource::backend() { return std::make_shared<BackendSessionSource>(); }

std::optional<QString> ManualSessionUserSource::currentUserId() const {
    if (_unavailable) throw std::runtime_error("backend client not initialised");
    return _user;
}

Subscription ManualSessionUserSource::onAuthChange(std::function<void(const std::optional<QString> &)> listener) {
    if (_unavailable) throw std::runtime_error("backend client not initialised");
    return _listeners.listen(std::move(listener));
}

void ManualSessionUserSource::setUser(const std::optional<QString> &userId) {
    // Stored before notifying, so a listener that asks currentUserId() from inside its callback
    // reads the new user and not the previous one.
    _user = userId;
    _listeners.notify(userId);
}

} // namespace kavelin::services
