/*
 * Builds the exceptions the client throws and the summary each one returns from what(). Every
 * constructor composes that summary for the base class from fixed words, a status or a kind name;
 * only the Postgrest one adds text from the answer, and that goes through safeCode() first. Server
 * messages, details and hints stay in the fields, so logging what() does not print them.
 */
#include "supabase/errors.h"

namespace supabase {

namespace {

// withStatus("storage error", 404) gives "storage error (status 404)".
std::string withStatus(const char *prefix, int status) {
    return std::string(prefix) + " (status " + std::to_string(status) + ")";
}

// Error codes are short identifiers; anything else stays out of what().
std::string safeCode(const QString &code) {
    // Characters outside the set are dropped, not replaced, and the cap counts kept ones: "PGRST
    // 116!" becomes "PGRST116", and an empty code stays empty.
    std::string out;
    for (QChar c : code) {
        if (out.size() >= 40) break;
        // isLetterOrNumber() also accepts non-ASCII letters; the bound of 128 keeps the cast to
        // char lossless.
        if (c.isLetterOrNumber() && c.unicode() < 128) out.push_back(char(c.unicode()));
        else if (c == u'_' || c == u'-' || c == u'.') out.push_back(char(c.unicode()));
    }
    return out;
}

} // namespace

// The base is initialised before the members, so safeCode() reads code_ before it is moved from.
PostgrestException::PostgrestException(QString code_, QString message_, QString details_, QString hint_, int status_)
    : SupabaseError(withStatus(("postgrest error " + safeCode(code_)).c_str(), status_)), code(std::move(code_)),
      message(std::move(message_)), details(std::move(details_)), hint(std::move(hint_)), status(status_) {}

AuthException::AuthException(Kind kind_, QString code_, QString message_, int status_)
    : SupabaseError(withStatus((std::string("auth error ") + authKindName(kind_)).c_str(), status_)), kind(kind_),
      code(std::move(code_)), message(std::move(message_)), status(status_) {}

FunctionException::FunctionException(int status_, Answer body_, QString reasonPhrase_)
    : SupabaseError(withStatus("function error", status_)), status(status_), answer(std::move(body_)),
      reasonPhrase(std::move(reasonPhrase_)) {}

// Dumps the value and parses it again, so that body() views a document the exception itself owns.
FunctionException::FunctionException(int status_, const Json &body_, QString reasonPhrase_)
    : FunctionException(status_, Answer(json::readDocumentOrThrow(json::dump(body_))), std::move(reasonPhrase_)) {}

StorageException::StorageException(QString message_, QString error_, int status_)
    : SupabaseError(withStatus("storage error", status_)), message(std::move(message_)), error(std::move(error_)),
      status(status_) {}

// There is no status to report here; the summary names the kind, and the message stays in its
// field.
TransportException::TransportException(QString message_, Kind kind_)
    : SupabaseError(std::string("transport error ") + transportKindName(kind_)), message(std::move(message_)),
      kind(kind_) {}

const char *transportKindName(TransportException::Kind kind) {
    using Kind = TransportException::Kind;
    switch (kind) {
    case Kind::noAnswer: return "noAnswer";
    case Kind::aborted: return "aborted";
    case Kind::incomplete: return "incomplete";
    case Kind::tooLarge: return "tooLarge";
    case Kind::invalidAnswer: return "invalidAnswer";
    case Kind::invalidRequest: return "invalidRequest";
    }
    // Reached only by a value outside the enumerators; it falls back to the constructor's default
    // kind.
    return "noAnswer";
}

const char *authKindName(AuthException::Kind kind) {
    using Kind = AuthException::Kind;
    switch (kind) {
    case Kind::invalidCredentials: return "invalidCredentials";
    case Kind::sessionMissing: return "sessionMissing";
    case Kind::sessionExpired: return "sessionExpired";
    case Kind::refreshFailed: return "refreshFailed";
    case Kind::otpInvalid: return "otpInvalid";
    case Kind::pkceInvalid: return "pkceInvalid";
    case Kind::weakPassword: return "weakPassword";
    case Kind::userNotFound: return "userNotFound";
    case Kind::rateLimited: return "rateLimited";
    case Kind::network: return "network";
    // Shares the return below with values outside the enumerators.
    case Kind::unknown: break;
    }
    return "unknown";
}

} // namespace supabase
