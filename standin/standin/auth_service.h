#pragma once

#include "standin/http_message.h"

#include <QHash>
#include <QString>
#include <functional>
#include <variant>

class Clock;

namespace standin {

// GoTrue's endpoints over in-memory users and sessions, with HS256 access tokens signed by a
// random per-process secret.
class AuthService final {
public:
    explicit AuthService(Clock &clock);
    ~AuthService();

    void setIssuer(const QString &issuer) { _issuer = issuer; }
    // `id`: the user's id (a seeded account keeps its id from run to run); none: a new random one.
    QString addUser(const QString &email, const QString &password, Json userMetadata, const QString &id = QString());
    void setAccessTokenLifetime(qint64 seconds) { _accessTokenLifetime = seconds; }
    // How long the token a refresh replaced still answers with the session it led to (a client
    // that lost the answer retries); reuse later, or of an older token, ends the session.
    void setRefreshTokenReuseInterval(qint64 seconds) { _reuseIntervalSeconds = seconds; }
    // Told of every e-mail code sent (the local program shows it, as a mail would).
    void setOtpObserver(std::function<void(const QString &email, const QString &code)> observer) {
        _otpObserver = std::move(observer);
    }
    QString lastOtpFor(const QString &email) const;
    void setAuthorizeUser(const QString &email) { _authorizeUser = email.toLower(); }
    bool verifyAccessToken(const QString &jwt, Json *claims = nullptr) const;
    // Signed by this server but past its expiry.
    bool isExpiredButGenuine(const QString &jwt) const;

    // Tests only: a new signing secret mid-run, so that every token signed so far is refused as a
    // forged one. `endSessions`: the sessions go too, as when the service restarts (their refresh
    // tokens are then unknown); otherwise a refresh still brings a token under the new secret.
    void drawNewSecret(bool endSessions);

    // Signs and checks other short-lived tokens with the same secret (signed storage URLs).
    QString sign(const Json &claims) const;
    std::optional<Json> verifySignature(const QString &jwt) const;

    Response handle(const Request &request, const QString &path);

private:
    struct User {
        QString id;
        QString email;
        QString password;
        Json userMetadata;
        qint64 createdAt = 0; // seconds
        qint64 lastSignInAt = 0;
    };
    struct Session {
        QString id;
        QString userId;
        QString refreshToken; // the one valid refresh token
        QString parentToken;  // the one it replaced
        qint64 rotatedAtMicros = 0;
        QString method;       // password, otp, pkce
    };
    struct Otp {
        QString code;
        qint64 expiresAtMicros = 0;
        qint64 sentAtMicros = 0;
    };
    struct FlowState {
        QString userId;
        QString challenge;
        QString method; // s256 or plain
        QString provider;
        qint64 expiresAtMicros = 0;
    };

    Response token(const Request &request);
    Response passwordGrant(const Json &body);
    Response refreshGrant(const Json &body);
    Response pkceGrant(const Json &body);
    Response otp(const Request &request);
    Response verify(const Request &request);
    Response logout(const Request &request);
    Response user(const Request &request);
    Response authorize(const Request &request);

    // A new session, or the next tokens of `sessionId` (rotating its refresh token unless `keepRefreshToken`).
    Response issueSession(const User &user, const QString &method, const QString &sessionId = {},
                          bool keepRefreshToken = false);
    void revokeSession(const QString &sessionId);
    Json userJson(const User &user) const;
    User *findUserByEmail(const QString &email);
    // The session behind a bearer access token, or an error answer.
    std::variant<Session *, Response> sessionOf(const Request &request);
    qint64 nowSeconds() const;

    Clock &_clock;
    QByteArray _secret;
    QString _issuer;
    qint64 _accessTokenLifetime = 3600;
    qint64 _reuseIntervalSeconds = 10;
    std::function<void(const QString &, const QString &)> _otpObserver;
    QString _authorizeUser;
    QList<User> _users;
    QHash<QString, Session> _sessions;           // by session id
    QHash<QString, QString> _usedRefreshTokens;  // rotated-away token -> session id
    QHash<QString, QString> _refreshTokenSession;
    QHash<QString, Otp> _otps;                   // by lower-case e-mail
    QHash<QString, FlowState> _flows;            // by auth code
};

} // namespace standin
