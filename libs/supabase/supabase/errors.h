#pragma once

#include "runtime/json/json.h"
#include "supabase/answer.h"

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
    // The body read in place (null when there is none or it is refused).
    FunctionException(int status, Answer body, QString reasonPhrase);
    // A body given as a value (written, then read as an answer's body is).
    FunctionException(int status, const Json &body, QString reasonPhrase);
    int status = 0;
    Answer answer;
    json::View body() const { return answer.value; }
    QString reasonPhrase;
};

class StorageException : public SupabaseError {
public:
    StorageException(QString message, QString error, int status);
    QString message;
    QString error;
    int status = 0;
};

// No usable answer: connection refused, DNS, TLS, a dropped socket, a body cut short or
// larger than the cap of its use, an answer that is not what the protocol sends; or a request
// the transport would not send at all.
class TransportException : public SupabaseError {
public:
    enum class Kind {
        noAnswer,   // refused, DNS, TLS, dropped before the status line
        aborted,    // the caller (or the time-out) cancelled the request
        incomplete, // the connection ended before the whole body (Content-Length, chunks, gzip)
        tooLarge,   // the body passed the cap of its use; the reply was aborted there
        invalidAnswer, // a 2xx answer whose body the protocol cannot read (not JSON, too deep)
        invalidRequest, // refused before it left: a header name or value that would change the request
    };
    explicit TransportException(QString message, Kind kind = Kind::noAnswer);
    QString message;
    Kind kind = Kind::noAnswer;
};
const char *transportKindName(TransportException::Kind kind);

const char *authKindName(AuthException::Kind kind);

} // namespace supabase
