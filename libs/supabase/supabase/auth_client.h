#pragma once

#include "plugin_api/subscription.h"
#include "runtime/async/serial_queue.h"
#include "runtime/async/shared_completion.h"
#include "runtime/async/single_flight.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "supabase/errors.h"
#include "supabase/session.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class SecureStorage;

namespace supabase {

struct ServiceContext;

enum class AuthChangeEvent { initialSession, signedIn, signedOut, tokenRefreshed, userUpdated };
const char *authEventName(AuthChangeEvent event);

struct AuthOptions {
    bool autoRefreshToken = true;
    bool pkceFlow = true;
    bool detectSessionInUrl = false; // the launch link is handled by the application
    std::shared_ptr<SecureStorage> sessionStorage; // nullptr: the session lives in memory only
    QString sessionStorageKey = QStringLiteral("auth.session");
};

// The auth service: sign-in, the current session and its refresh, the state stream. The
// session persists only through SecureStorage; no token, code or password reaches the log.
class AuthClient final : public QObject {
    Q_OBJECT
public:
    using Listener = std::function<void(AuthChangeEvent, std::optional<Session>)>;

    // Refreshes this long before the access token expires.
    static constexpr qint64 refreshMarginMicros = seconds(90);
    // After a refresh that failed without a refusal, or brought a token already due: 5 s,
    // doubling up to a minute; requests meanwhile go out with the current token.
    static constexpr qint64 kFirstRetryDelayMicros = seconds(5);
    static constexpr qint64 kMaxRetryDelayMicros = seconds(60);
    // Refreshes that brought a token are at least this far apart, however short its lifetime.
    static constexpr qint64 kMinRefreshSpacingMicros = seconds(30);

    AuthClient(std::shared_ptr<const ServiceContext> context, AuthOptions options, QObject *parent = nullptr);
    ~AuthClient() override;

    // Done once the stored session was read (and refreshed when due).
    Task<void> initialized();

    Task<Session> signInWithPassword(const QString &email, const QString &password, qint64 timeoutMicros = 0);
    // Sends an e-mail code.
    Task<void> signInWithOtp(const QString &email, bool createUser = true, qint64 timeoutMicros = 0);
    Task<Session> verifyOtp(const QString &email, const QString &token, const QString &type = QStringLiteral("email"),
                            qint64 timeoutMicros = 0);

    // The sign-on page of `provider`; a new code verifier is kept in memory for the exchange.
    QUrl getAuthorizeUrl(const QString &provider, const QString &redirectTo, const QUrlQuery &extra = {});
    Task<Session> exchangeCodeForSession(const QString &authCode, qint64 timeoutMicros = 0);

    Task<Session> refreshSession(qint64 timeoutMicros = 0);
    // Local scope: the session is forgotten here even when the call fails; never throws.
    Task<void> signOut(qint64 timeoutMicros = 0);
    // GET /auth/v1/user with the current access token.
    Task<json::Document> getUser(qint64 timeoutMicros = 0);

    // A refresh token, or a serialised session (which recoverSession installs).
    Task<Session> setSession(const QString &refreshTokenOrSerialised, qint64 timeoutMicros = 0);
    Task<Session> recoverSession(const QString &serialised, qint64 timeoutMicros = 0);

    std::optional<Session> currentSession() const { return _session; }
    bool refreshInFlight() const { return _refresh.isRunning(); }
    std::optional<Json> currentUser() const;
    Subscription onAuthStateChange(Listener listener);

    // The bearer for the other services: the access token (refreshed first when it is about
    // to expire), or the publishable key without a session.
    Task<QString> bearerToken();

    // The service refused `accessToken` as a JWT it does not accept (it signs with a new secret,
    // the session was revoked). The current token gets one refresh; a refused refresh, or the
    // token that refresh brought refused in turn, ends the session. An older token, a refusal
    // while that refresh runs or while refreshes back off, asks for nothing more.
    void accessTokenRefused(const QString &accessToken);
    // Whether the last sign-out was the service ending the session rather than the user.
    bool sessionEndedByService() const { return _endedByService; }

private:
    Task<void> initialize();
    Task<Session> tokenGrant(QString grantType, Json body, qint64 timeoutMicros, AuthException::Kind fallback);
    Task<Session> refreshWith(QString refreshToken, qint64 timeoutMicros, AuthChangeEvent event);
    Task<Session> refreshOnce(QString refreshToken, qint64 timeoutMicros, AuthChangeEvent event);
    Task<void> install(Session session, AuthChangeEvent event);
    Task<void> forget(bool endedByService = false);
    Task<void> recoverRefusedToken(QString accessToken);
    void persist(std::optional<QString> serialised); // started, never awaited
    void notify(AuthChangeEvent event);
    void scheduleRefresh(qint64 delayMicros);
    void backOff(qint64 floorMicros = 0);
    Task<void> autoRefresh();

    std::shared_ptr<const ServiceContext> _context;
    AuthOptions _options;
    Clock &_clock;
    std::optional<Session> _session;
    quint64 _generation = 0;           // every install or removal; stale refreshes are dropped
    std::optional<QString> _codeVerifier; // PKCE, memory only
    SingleFlight<Session> _refresh; // one refresh at a time: later callers join it
    SharedCompletion<void> _ready;
    SerialQueue _storageQueue;          // writes reach the storage in order
    Timer _refreshTimer;
    qint64 _retryDelayMicros = 0;
    bool _endedByService = false;
    bool _recoveringRefusal = false;
    QString _refusalRefreshedToken; // what the last refusal's refresh brought
    std::map<int, Listener> _listeners;
    int _nextListener = 0;
};

} // namespace supabase
