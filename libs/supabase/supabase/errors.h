#pragma once

#include "runtime/json/json.h"

#include <QString>
#include <exception>
#include <string>

// Failures of the backend client. what() is a plain ASCII summary that never
// carries a token, key, code or password.
namespace supabase {

class SupabaseError : public std::exception {
public:
    const char *what() const noexcept override { return _summary.c_str(); }

protected:
    explicit SupabaseError(std::string summary) : _summary(std::move(summary)) {}

private:
    std::string _summary;
};

// The REST layer answered with an error body {code, message, details, hint}.
class PostgrestException : public SupabaseError {
public:
    PostgrestException(QString code, QString message, QString details, QString hint, int status);
    QString code;
    QString message;
    QString details;
    QString hint;
    int status = 0;
};

class AuthException : public SupabaseError {
public:
    enum class Kind {
        invalidCredentials,
        sessionMissing,
        sessionExpired,
        refreshFailed,
        otpInvalid,
        pkceInvalid,
        weakPassword,
        userNotFound,
        rateLimited,
        network,
        unknown
    };
    AuthException(Kind kind, QString code, QString message, int status);
    Kind kind = Kind::unknown;
    QString code;
    QString message;
    int status = 0;
};

// An edge function answered with a status outside 2xx.
class FunctionException : public SupabaseError {
public:
    FunctionException(int status, Json body, QString reasonPhrase);
    int status = 0;
    Json body;
    QString reasonPhrase;
};

class StorageException : public SupabaseError {
public:
    StorageException(QString message, QString error, int status);
    QString message;
    QString error;
    int status = 0;
};

// No answer at all: connection refused, DNS, TLS, dropped socket.
class TransportException : public SupabaseError {
public:
    explicit TransportException(QString message);
    QString message;
};

const char *authKindName(AuthException::Kind kind);

} // namespace supabase
