/*
 * Turns a thrown error into a code, a message fit to show and, for some kinds, a status. from()
 * rethrows the stored exception to learn its type, and classify() picks the first case that
 * matches, so the order of its tests decides the outcome. Messages taken from the error pass
 * through the sanitizer, with a fixed text when nothing is left.
 */
#include "app_services/safe_supabase_failure.h"

#include "errors/error_sanitizer.h"
#include "runtime/async/timeout.h"
#include "supabase/errors.h"

namespace kavelin::services {

using namespace kavelin::core;

namespace {

QString sanitizedOr(const QString &text, const QString &fallback) {
    const QString clean = ErrorSanitizer::sanitize(text);
    return clean.isEmpty() ? fallback : clean;
}

// The error's text as a person would read it: the message the service sent where there is one.
QString textOf(const std::exception &error) {
    if (auto *e = dynamic_cast<const supabase::PostgrestException *>(&error)) return e->message;
    if (auto *e = dynamic_cast<const supabase::AuthException *>(&error)) return e->message;
    if (auto *e = dynamic_cast<const supabase::StorageException *>(&error)) return e->message;
    if (auto *e = dynamic_cast<const supabase::TransportException *>(&error)) return e->message;
    return QString::fromUtf8(error.what());
}

bool mentionsUnavailable(const QString &text) {
    const QString lower = text.toLower();
    return lower.contains(QStringLiteral("serveur indisponible")) || lower.contains(QStringLiteral("server unavailable"));
}

// Accepts only text that is entirely a number: "404" gives 404, while " 404" and "PGRST116" give
// none.
std::optional<int> wholeNumber(const QString &text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || text.trimmed() != text) return std::nullopt;
    return value;
}

SafeSupabaseFailure classify(const std::exception &error) {
    const QString text = textOf(error);
    // Tested before the types, because the wording outranks them: a storage error whose message
    // says "Server unavailable" becomes client_unavailable and carries no status.
    // ServerUnavailableError is recognised here too, by its text.
    if (mentionsUnavailable(text)) return {QStringLiteral("client_unavailable"), QStringLiteral("Serveur indisponible"), {}, {}};
    if (dynamic_cast<const TimeoutError *>(&error))
        return {QStringLiteral("timeout"), QStringLiteral("Operation timed out"), {}, {}};
    if (auto *e = dynamic_cast<const supabase::StorageException *>(&error)) {
        std::optional<int> status;
        // Zero or a negative status counts as no status.
        if (e->status > 0) status = e->status;
        return {QStringLiteral("storage"), sanitizedOr(e->message, QStringLiteral("Erreur de stockage serveur")), status, {}};
    }
    if (auto *e = dynamic_cast<const supabase::PostgrestException *>(&error))
        return {QStringLiteral("postgrest"), sanitizedOr(e->message, QStringLiteral("Erreur serveur")), wholeNumber(e->code), {}};
    if (auto *e = dynamic_cast<const supabase::AuthException *>(&error))
        return {QStringLiteral("auth"), sanitizedOr(e->message, QStringLiteral("Session invalide")), {}, {}};
    // A TransportException ends here as well: it has no case of its own, but textOf() has already
    // taken its message.
    return {QStringLiteral("unknown"), sanitizedOr(text, QStringLiteral("Erreur serveur")), {}, {}};
}

} // namespace

SafeSupabaseFailure SafeSupabaseFailure::from(std::exception_ptr error) {
    // These values stand when the pointer is null or when what was thrown does not derive from
    // std::exception.
    SafeSupabaseFailure failure{QStringLiteral("unknown"), QStringLiteral("Erreur serveur"), {}, {}};
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception &e) {
        failure = classify(e);
    } catch (...) {
    }
    // Set last, since classify() replaces the whole struct and leaves this field empty.
    failure.error = error;
    return failure;
}

bool SafeSupabaseFailure::isClientAvailabilityBlocked() const {
    // The message is checked as well, so a failure built elsewhere with another code still counts
    // if its text says so.
    return code == QStringLiteral("client_unavailable") || mentionsUnavailable(message);
}

} // namespace kavelin::services
