/*
 * Turns a caught failure, held as an exception_ptr, into a class for the logs, a French sentence
 * for the agent and cleaned technical details. The exception is rethrown inside small helpers to
 * learn its type, and its text is searched for known words and codes. Both rule chains test the
 * timeout type first and the schema exposure second, ahead of the looser text matches, so moving a
 * rule changes the answer for an error that fits several. No state is kept between calls.
 */
#include "queue_delay/queue_delay_form_errors.h"

#include "errors/error_sanitizer.h"
#include "queue_delay/relances_repository.h"
#include "runtime/async/timeout.h"
#include "supabase/errors.h"

#include <cxxabi.h>
#include <cstdlib>
#include <typeinfo>

namespace kavelin::relance {

namespace form_errors {

// Rethrows the stored exception to test its type, since an exception_ptr cannot be inspected
// directly. An empty pointer or another type gives null, so callers can use it as a condition.
template <typename E>
const E *as(const std::exception_ptr &error) {
    if (!error) return nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const E &typed) {
        return &typed; // the exception object lives as long as `error` holds it
    } catch (...) {
        return nullptr;
    }
}

// Handlers are tried from top to bottom: the two named types stand before std::exception so that
// they keep their fixed labels.
QString typeName(const std::exception_ptr &error) {
    if (!error) return QStringLiteral("unknown");
    try {
        std::rethrow_exception(error);
    } catch (const RelanceStateError &) {
        return QStringLiteral("StateError");
    } catch (const supabase::TransportException &) {
        return QStringLiteral("TransportException");
    } catch (const std::exception &e) {
        // The plain class name, without its namespaces.
        int status = 0;
        // Given no buffer, __cxa_demangle allocates its result with malloc, hence the free below,
        // which also accepts the null of a failed call. typeid on the reference names the class
        // really thrown, not std::exception.
        char *demangled = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
        QString name = QString::fromLatin1(status == 0 && demangled ? demangled : typeid(e).name());
        std::free(demangled);
        // `a::b::SomeError` becomes `SomeError`; a name without `::` stays whole.
        return name.section(QStringLiteral("::"), -1);
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

} // namespace form_errors

// The words are in lower case and the search is case-sensitive, so `Connection refused` matches
// only once the caller has lowered it.
bool queueDelayIsNetworkMessage(const QString &lowerText) {
    for (const char *word : {"socketexception", "clientexception", "failed host lookup", "connection refused", "xmlhttprequest",
                             "network", "transportexception"})
        if (lowerText.contains(QLatin1String(word))) return true;
    return false;
}

bool QueueDelayFormErrorSupport::isSchemaExposureError(const std::exception_ptr &error) {
    if (const auto *backend = form_errors::as<supabase::PostgrestException>(error)) {
        // PostgREST's own code for a schema it does not expose; it settles the question whatever
        // the wording.
        if (backend->code == QLatin1String("PGRST106")) return true;
        // The three texts are joined with spaces so that one call sees a phrase in whichever part
        // holds it.
        if (relanceIsSchemaExposureMessage(backend->message + QLatin1Char(' ') + backend->details + QLatin1Char(' ') + backend->hint))
            return true;
    }
    // Other exception types, and backend errors not recognised above, are judged by their general
    // text.
    return relanceIsSchemaExposureMessage(relanceErrorText(error));
}

// The order decides for errors that fit several rules: a refusal that also mentions the network is
// logged as `permission`. A backend error left over gives its code, as in `postgrest:23505`, or
// `postgrest:null` without one.
QString QueueDelayFormErrorSupport::errorClass(const std::exception_ptr &error) {
    const QString lower = relanceErrorText(error).toLower();
    if (form_errors::as<TimeoutError>(error)) return QStringLiteral("timeout");
    if (isSchemaExposureError(error)) return QStringLiteral("schema_exposure");
    if (lower.contains(QLatin1String("permission denied")) || lower.contains(QLatin1String("not authorized"))) return QStringLiteral("permission");
    if (queueDelayIsNetworkMessage(lower)) return QStringLiteral("network");
    if (const auto *backend = form_errors::as<supabase::PostgrestException>(error))
        return QStringLiteral("postgrest:") + (backend->code.isEmpty() ? QStringLiteral("null") : backend->code);
    return form_errors::typeName(error);
}

std::optional<QString> QueueDelayFormErrorSupport::technicalErrorDetails(const std::exception_ptr &error) {
    // Cleaned of hosts, paths and secrets before the renames.
    QString text = core::ErrorSanitizer::sanitize(relanceErrorText(error)).trimmed();
    if (text.isEmpty() || isSchemaExposureError(error)) return std::nullopt;
    text.replace(QStringLiteral("Supabase"), QStringLiteral("serveur"), Qt::CaseInsensitive);
    // Must run before the next replacement: the search ignores case, so `PostgREST` would also
    // match the start of `PostgrestException` and leave `serveurException`.
    text.replace(QStringLiteral("PostgrestException"), QStringLiteral("Erreur serveur"), Qt::CaseInsensitive);
    text.replace(QStringLiteral("PostgREST"), QStringLiteral("serveur"), Qt::CaseInsensitive);
    return text;
}

QString QueueDelayFormErrorSupport::friendlyErrorMessage(const std::exception_ptr &error, const QString &fallback, bool isManualEntry) {
    const QString text = relanceErrorText(error);
    const QString lower = text.toLower();
    // Server codes are matched in capitals on the untouched text, while the English phrases are
    // looked for in the lowered copy.
    const auto has = [&text](const char *word) { return text.contains(QLatin1String(word)); };
    if (form_errors::as<TimeoutError>(error)) return QStringLiteral("Le serveur met plus de temps que prévu. Réessayez.");
    if (isSchemaExposureError(error)) return QStringLiteral("Le module Relance n’est pas encore disponible côté serveur.");
    if (queueDelayIsNetworkMessage(lower)) return QStringLiteral("Connexion indisponible");
    if (has("PHONE_REQUIRED"))
        return isManualEntry ? QStringLiteral("Veuillez saisir le numéro de téléphone du prospect.")
                             : QStringLiteral("Téléphone introuvable pour cette conversation.");
    if (has("COUNTRY_REQUIRED") || lower.contains(QLatin1String("missing country"))) return QStringLiteral("Pays manquant pour Galbern.");
    if (has("PRODUCT_REQUIRED") || lower.contains(QLatin1String("missing product")))
        return QStringLiteral("Aucun produit configuré pour cette workspace.");
    if (has("WORKSPACE_PRODUCT_NOT_CONFIGURED")) return QStringLiteral("Ce produit n’est pas configuré pour cette workspace.");
    if (has("GALBERN_CONFIG") || has("GALBERN_PRICE_NOT_FOUND"))
        return QStringLiteral("Configuration Galbern introuvable pour ce pays ou produit.");
    if (has("GALBERN_SNAPSHOT_REQUIRED")) return QStringLiteral("Le snapshot Galbern est requis avant la sauvegarde.");
    if (has("GALBERN_REFRESH_REQUIRED"))
        return QStringLiteral("Le prix doit être rafraîchi après le changement de pays ou de produit.");
    if (has("GALBERN_SNAPSHOT_BYPASS_FORBIDDEN"))
        return QStringLiteral("Seul le propriétaire peut confirmer une sauvegarde sans snapshot Galbern.");
    if (has("CONVERSATION_NOT_FOUND")) return QStringLiteral("Conversation introuvable pour Queue Delay.");
    if (has("KAVELIN_QDL_SAVE_UNCONFIRMED"))
        return QStringLiteral("Queue Delay n'a pas été confirmé par le serveur. Aucune réussite n'est affichée.");
    if (has("RELANCE_QDL_WORKSPACE_MISMATCH") || has("QDL_WORKSPACE_MISMATCH") || has("QUEUE_DELAY_WORKSPACE_EVIDENCE"))
        return QStringLiteral("Cette conversation ne correspond pas au workspace actif.");
    if (has("QUEUE_DELAY_LABEL_UNAVAILABLE") || has("QUEUE_DELAY_LABEL_MISSING"))
        return QStringLiteral("Étiquette Queue Delay introuvable côté serveur.");
    const auto *backend = form_errors::as<supabase::PostgrestException>(error);
    // The caller's fallback serves failures that did not come from the backend; an unrecognised
    // backend error ends in the permission or the general server message instead.
    if (!backend) return fallback;
    if (backend->code.startsWith(QLatin1String("425")) || lower.contains(QLatin1String("permission denied")) ||
        lower.contains(QLatin1String("not authorized")))
        return QStringLiteral("Permission serveur insuffisante pour charger ces informations.");
    return QStringLiteral("Erreur serveur.");
}

} // namespace kavelin::relance
