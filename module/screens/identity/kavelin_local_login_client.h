#pragma once

#include "runtime/async/task.h"

#include <QString>
#include <stdexcept>

namespace kavelin::identity {

enum class KavelinLoginMethod { otp, password };

// A sign-in failure with the French text to show.
class KavelinLocalLoginException : public std::runtime_error {
public:
    explicit KavelinLocalLoginException(QString message, bool invalidCredentials = false)
        : std::runtime_error("local_login_failed"), message(std::move(message)), invalidCredentials(invalidCredentials) {}
    QString message;
    bool invalidCredentials = false;
};

// Password and e-mail-code sign-in against the backend's authentication, through the
// process-wide backend client (used only once the bootstrap is ready). The session itself is
// installed by the client library; the runtime gate reacts to it.
class KavelinLocalLoginClient {
public:
    virtual ~KavelinLocalLoginClient() = default;

    virtual Task<void> signInWithPassword(QString email, QString password) const;
    virtual Task<void> verifyEmailCode(QString email, QString code) const;
    virtual Task<void> sendEmailCode(QString email) const;

    static QString normalizeEmail(const QString &email) { return email.trimmed().toLower(); }
    static constexpr const char *emailFunction = "kavelin-auth-email";
    static constexpr const char *emailContract = "kavelin_auth_email_v1";
};

} // namespace kavelin::identity
