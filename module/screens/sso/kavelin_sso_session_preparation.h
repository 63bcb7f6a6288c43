#pragma once

#include "runtime/async/task.h"
#include "sso/kavelin_sso_exchange_client.h"
#include "supabase/session.h"

#include <QString>
#include <QUrl>

class Clock;
namespace supabase {
class AuthClient;
}

namespace kavelin::sso {

// Turns the exchanged tokens into a session of the backend client: asks the auth service whose
// access token it is (directly over HTTP: the client has no session yet), refuses a session
// that expires within a minute, and installs it.
class KavelinSsoSessionPreparation final {
public:
    KavelinSsoSessionPreparation(QString apiKey, QUrl apiOrigin, Clock &clock);

    static constexpr qint64 minimumLifetimeMicros = 60LL * 1000 * 1000;

    Task<supabase::Session> prepare(KavelinSsoSessionPayload payload, qint64 timeoutMicros);
    void requireFreshSession(const supabase::Session &session) const;
    Task<void> installFreshSession(supabase::AuthClient *authClient, supabase::Session session);

    QUrl userEndpoint() const { return _userEndpoint; }

private:
    QString _apiKey;
    QUrl _userEndpoint;
    Clock &_clock;
};

} // namespace kavelin::sso
