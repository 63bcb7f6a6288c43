/*
 * Turns a captured exception into a French sentence for the screen by rethrowing it and sorting it
 * by type. Time-outs, transport failures and authentication failures get fixed texts. Database and
 * storage messages pass through the sanitiser first, and the caller's fallback covers whatever
 * leaves no usable text.
 */
#include "app_services/shown_failure.h"

#include "app_services/safe_supabase_failure.h"
#include "errors/error_sanitizer.h"
#include "runtime/async/timeout.h"
#include "supabase/errors.h"

namespace kavelin::services {

namespace shown_failure_detail {

QString transportSentence(supabase::TransportException::Kind kind) {
    using Kind = supabase::TransportException::Kind;
    switch (kind) {
    case Kind::noAnswer: return QStringLiteral("Serveur injoignable. Vérifiez votre connexion puis réessayez.");
    case Kind::aborted: return QStringLiteral("La demande a été interrompue. Réessayez.");
    case Kind::incomplete: return QStringLiteral("La réponse du serveur a été interrompue. Réessayez.");
    case Kind::tooLarge: return QStringLiteral("La réponse du serveur est trop volumineuse pour être lue.");
    case Kind::invalidAnswer: return QStringLiteral("La réponse du serveur est illisible.");
    case Kind::invalidRequest: return QStringLiteral("La demande n’a pas pu être envoyée.");
    }
    // The switch has no default label, so a compiler can warn when a new kind lacks a sentence; a
    // value outside the cases ends up here.
    return QStringLiteral("Serveur injoignable. Vérifiez votre connexion puis réessayez.");
}

// Emptiness is tested after sanitising, so a message that the sanitiser reduces to nothing also
// gives the fallback.
QString cleanOr(const QString &text, const QString &fallback) {
    const QString clean = core::ErrorSanitizer::sanitize(text);
    return clean.isEmpty() ? fallback : clean;
}

} // namespace shown_failure_detail

QString shownFailureText(const std::exception_ptr &failure, const QString &fallback) {
    namespace d = shown_failure_detail;
    // Must come first: rethrowing a null exception_ptr is undefined behaviour.
    if (!failure) return fallback;
    try {
        // Rethrowing is how the type inside an exception_ptr is recovered. Handlers are tried from
        // top to bottom, so a handler for a derived type has to stand above one for its base.
        std::rethrow_exception(failure);
    } catch (const TimeoutError &) {
        return QStringLiteral("Le serveur met trop de temps à répondre. Réessayez.");
    } catch (const ServerUnavailableError &) {
        return QStringLiteral("Serveur indisponible");
    } catch (const supabase::TransportException &e) {
        return d::transportSentence(e.kind);
    } catch (const supabase::PostgrestException &e) {
        return d::cleanOr(e.message, fallback);
    } catch (const supabase::StorageException &e) {
        return d::cleanOr(e.message, fallback);
    } catch (const supabase::AuthException &) {
        return QStringLiteral("Session invalide. Reconnectez-vous.");
    } catch (...) {
    }
    // Reached for a type that has no handler of its own above.
    return fallback;
}

} // namespace kavelin::services
