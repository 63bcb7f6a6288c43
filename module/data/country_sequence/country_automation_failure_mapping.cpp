/*
 * Turns a failed country sequence into one record with a code, a French message for the agent and
 * technical details for the trace. Thrown errors and failed outbox entries have separate entry
 * points, but both filter the message for the screen and then finish in the same enrichment step,
 * which fills unset fields from the diagnostic text or the transport. The first matching test
 * decides the code, so the order of the branches is part of the behaviour. No state is kept
 * between calls.
 */
#include "country_sequence/country_automation_failure_mapping.h"

#include "errors/error_sanitizer.h"
#include "app_services/shown_failure.h"
#include "country_sequence/country_automation_records.h"
#include "chat_services/chat_backend_failure.h"
#include "support_guard_rules/support_guard_formatter.h"
#include "supabase/errors.h"

#include <QRegularExpression>
#include <QStringList>

namespace kavelin::message {

namespace country_failure_detail {

const QString kWindowExpired = QStringLiteral("Fenêtre WhatsApp 24 h expirée : le client n'a pas écrit depuis plus de 24 h.");

QString unsupported(const QString &name, const QString &iso) {
    return QStringLiteral("Pays non supporté par Galbern : %1 (%2).").arg(name, iso);
}

QString sharedPlan(const QString &name, const QString &iso) {
    return QStringLiteral("Le plan partage Galbern est indisponible pour %1 (%2).").arg(name, iso);
}

// Trimming only decides whether there is text; the value itself is returned untrimmed.
std::optional<QString> nonEmpty(const QString &text) {
    if (text.trimmed().isEmpty()) return std::nullopt;
    return text;
}

// The screen's text: the system's own texts pass, backend internals do not.
QString screenText(const QString &text) { return sanitizeChatUiMessage(text, true); }

// The value of one key in a diagnostic text, in the three spellings the backend uses.
std::optional<QString> valueOf(const QString &text, const QString &key) {
    const QString k = QRegularExpression::escape(key);
    // Tried in this order: double-quoted key and value, single-quoted ones, then a bare key
    // followed by = or :. The bare form stops at "|" because the enrichment joins its texts with "
    // | ", and a value must not run into the next text.
    const QString patterns[] = {
        QStringLiteral("\"%1\"\\s*:\\s*\"([^\"]*)\"").arg(k),
        QStringLiteral("'%1'\\s*:\\s*'([^']*)'").arg(k),
        QStringLiteral("\\b%1\\s*[=:]\\s*([^|\\n]*)").arg(k),
    };
    for (const QString &pattern : patterns) {
        const QRegularExpressionMatch match =
            QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption).match(text);
        if (!match.hasMatch()) continue;
        // The bare form can carry quotes and brackets along. For the key hint, the text hint:
        // "retry"} | x captures "retry"} with its quotes, and the two loops reduce it to retry.
        QString value = match.captured(1).trimmed();
        while (value.startsWith(QLatin1Char('"')) || value.startsWith(QLatin1Char('\''))) value.remove(0, 1);
        while (!value.isEmpty() && QStringLiteral("\"',}]").contains(value.back())) value.chop(1);
        value = value.trimmed();
        // An empty or null value counts as absent, and the next spelling is tried.
        if (value.isEmpty() || value.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0) continue;
        return value;
    }
    return std::nullopt;
}

// Keys are tried in the order given, so an earlier key wins even if a later one stands first in
// the text.
std::optional<QString> found(const QString &text, std::initializer_list<const char *> keys) {
    for (const char *key : keys)
        if (std::optional<QString> value = valueOf(text, QString::fromLatin1(key))) return value;
    return std::nullopt;
}

} // namespace country_failure_detail

// The visitor test comes first, so a visitor's message keeps its own transport even on the
// whatsapp channel. The results are the names enrichCountryAutomationFailure() recognises.
QString countryAutomationTransport(const QString &channel, const QString &senderContext) {
    if (senderContext == QLatin1String("visitor")) return QStringLiteral("rpc_chat_send_message_v2");
    if (channel.toLower() == QLatin1String("whatsapp")) return QStringLiteral("wa-send");
    return QStringLiteral("send_message_v1");
}

// The markers are upper-case and matched anywhere in the upper-cased text, so a marker inside a
// longer message counts.
bool isCountrySharedPlanFailure(const QString &text) {
    const QString upper = text.toUpper();
    for (const char *marker : {"PLAN DISTANT INDISPONIBLE", "COUNTRY_SEQUENCE_MANIFEST_NOT_FOUND", "GALBERN_PROMO_TEXT_NOT_FOUND",
                               "COUNTRY_SEQUENCE_VOICE_SOURCE_MISSING", "ASSETS DISTANTS INCOMPLETS", "AUCUNE PREUVE",
                               "MANIFESTE ACTIF"})
        if (upper.contains(QLatin1String(marker))) return true;
    return false;
}

// Rethrows the stored exception to sort it by type, so `error` must hold one. The specific
// handlers must stay ahead of the std::exception one, which would otherwise catch any of them
// derived from it. The given stage, function and RPC names are kept as they are.
CountryAutomationFailure mapCountryAutomationException(const QString &iso, const QString &name, std::exception_ptr error,
                                                       const QString &stage, const QString &transport,
                                                       const std::optional<QString> &edgeFunction,
                                                       const std::optional<QString> &rpcName) {
    namespace d = country_failure_detail;
    CountryAutomationFailure failure;
    failure.stage = stage;
    failure.edgeFunction = edgeFunction;
    failure.rpcName = rpcName;
    try {
        std::rethrow_exception(error);
    } catch (const supabase::PostgrestException &e) {
        // The marker may stand in any of the four fields, so they are searched as one upper-cased
        // text.
        const QString t = QStringList{e.message, e.code, e.details, e.hint}.join(QLatin1Char(' ')).toUpper();
        // Tested first because a guard names the blocking conversation, which the general codes
        // below would lose. It is parsed from the message as received, not from the upper-cased
        // text.
        if (const std::optional<SupportGuardInfo> guard = SupportGuardFormatter::parseGuardInfo(e.message)) {
            failure.code = guard->code;
            failure.userMessage = SupportGuardFormatter::guardUserMessage(guard->code, guard->blockerConversationId);
        } else if (t.contains(QLatin1String("UNSUPPORTED_COUNTRY"))) {
            failure.code = QStringLiteral("UNSUPPORTED_COUNTRY");
            failure.userMessage = d::unsupported(name, iso);
        } else if (t.contains(QLatin1String("WHATSAPP_WINDOW_EXPIRED"))) {
            failure.code = QStringLiteral("WHATSAPP_WINDOW_EXPIRED");
            failure.userMessage = d::kWindowExpired;
        } else if (isCountrySharedPlanFailure(t)) {
            failure.code = QStringLiteral("SHARED_PLAN_BUILD_FAILED");
            failure.userMessage = d::sharedPlan(name, iso);
        } else {
            // The agent gets a general sentence here; the backend's own words go to the cause and
            // the postgrest fields below.
            failure.code = QStringLiteral("POSTGREST_ERROR");
            failure.userMessage = QStringLiteral("Échec backend pendant la séquence pays. Consultez la trace détaillée.");
        }
        // Set whichever branch was taken: the enrichment searches the raw message for names and
        // codes.
        failure.cause = e.message;
        failure.postgrestCode = d::nonEmpty(e.code);
        failure.postgrestDetails = d::nonEmpty(e.details);
        failure.postgrestHint = d::nonEmpty(e.hint);
    } catch (const CountryAutomationException &e) {
        const QString m = e.message().toUpper();
        if (m.contains(QLatin1String("UNSUPPORTED_COUNTRY"))) {
            failure.code = QStringLiteral("UNSUPPORTED_COUNTRY");
            failure.userMessage = d::unsupported(name, iso);
        } else if (m.contains(QLatin1String("ASSET DISTANT MANQUANT"))) {
            // Tested ahead of the shared plan markers, so a message holding both gets the more
            // specific code and its repair advice.
            failure.code = QStringLiteral("REMOTE_ASSET_MISSING");
            failure.userMessage = QStringLiteral("Assets distants manquants pour la séquence pays. Lancez un refresh/repair du manifeste.");
        } else if (isCountrySharedPlanFailure(m)) {
            failure.code = QStringLiteral("SHARED_PLAN_BUILD_FAILED");
            failure.userMessage = d::sharedPlan(name, iso);
        } else {
            failure.code = QStringLiteral("COUNTRY_AUTOMATION_EXCEPTION");
            // The exception's own words are shown when no marker matches, after the screen filter
            // at the end.
            failure.userMessage = e.message();
        }
        failure.cause = e.message();
    } catch (const std::exception &e) {
        const QString text = QString::fromUtf8(e.what());
        failure.code = QStringLiteral("UNKNOWN_COUNTRY_AUTOMATION_FAILURE");
        // Only this wording changes the code. The other two branches keep the unknown code set
        // above and differ only in how much of the error's text reaches the agent.
        if (text.toUpper().contains(QLatin1String("OUTBOX UNAVAILABLE"))) {
            failure.code = QStringLiteral("OUTBOX_UNAVAILABLE");
            failure.userMessage = QStringLiteral("File d'envoi indisponible sur cet appareil. Réessayez après redémarrage.");
        } else if (dynamic_cast<const CountryStateError *>(&e) ||
                   classifyChatBackendFailure(error).code == QLatin1String("duplicate_consecutive_message_blocked")) {
            // Our own refusals, written in French for the agent.
            failure.userMessage = QStringLiteral("Sequence impossible : ") + core::ErrorSanitizer::sanitize(text);
        } else {
            // Any other error's words are for the trace (the cause), never the screen.
            failure.userMessage = QStringLiteral("Sequence impossible : ") +
                                  services::shownFailureText(std::current_exception(), QStringLiteral("erreur inattendue"));
        }
        failure.cause = text;
    } catch (...) {
        failure.code = QStringLiteral("UNKNOWN_COUNTRY_AUTOMATION_FAILURE");
        failure.userMessage = QStringLiteral("Sequence impossible : erreur inconnue");
        failure.cause = QStringLiteral("unknown");
    }
    // Applied after all branches, so texts taken from an exception pass the same filter as the
    // fixed ones.
    failure.userMessage = d::screenText(failure.userMessage);
    return enrichCountryAutomationFailure(std::move(failure), transport);
}

// An outbox entry has only its last error and label to go by, so the code comes from their text
// and, failing that, from the transport.
CountryAutomationFailure mapCountryAutomationOutboxFailure(const OutboxEntry &entry, const QString &transport) {
    namespace d = country_failure_detail;
    const QString e = entry.message.lastError.value_or(QString()).trimmed();
    const QString l = entry.message.lastErrorLabel.value_or(QString()).trimmed();
    QStringList causes;
    if (!e.isEmpty()) causes.append(e);
    if (!l.isEmpty()) causes.append(l);
    CountryAutomationFailure failure;
    failure.stage = QStringLiteral("send");
    // Error "E1" and label "Refus" give "E1 | Refus"; one alone gives just itself, and two blanks
    // give none.
    failure.cause = d::nonEmpty(causes.join(QStringLiteral(" | ")));
    const QString cause = failure.cause.value_or(QString()).toUpper();
    // The label is parsed only when there is no error text; when it is not empty, it is also
    // handed to the guard's message.
    if (const std::optional<SupportGuardInfo> guard = SupportGuardFormatter::parseGuardInfo(e.isEmpty() ? l : e)) {
        failure.code = guard->code;
        failure.userMessage = SupportGuardFormatter::guardUserMessage(guard->code, guard->blockerConversationId, d::nonEmpty(l));
    } else if (cause.contains(QLatin1String("WHATSAPP_WINDOW_EXPIRED"))) {
        failure.code = QStringLiteral("WHATSAPP_WINDOW_EXPIRED");
        failure.userMessage = d::kWindowExpired;
    } else if (cause.contains(QLatin1String("BLOCKED"))) {
        failure.code = QStringLiteral("RECIPIENT_BLOCKED");
        failure.userMessage = QStringLiteral("Conversation bloquée. Envoi impossible.");
    } else if (cause.contains(QLatin1String("WA_SEND_FAILED")) || transport == QLatin1String("wa-send")) {
        failure.code = QStringLiteral("WA_SEND_FAILED");
        failure.userMessage = QStringLiteral("Échec d'envoi WhatsApp via wa-send. Réessayez.");
    } else {
        failure.code = QStringLiteral("OUTBOX_SEND_FAILED");
        failure.userMessage = l.isEmpty() ? QStringLiteral("Échec d'envoi de la séquence pays.") : l;
    }
    // Set before the enrichment, where a field's own value wins, so a name found in the error text
    // cannot replace the transport's.
    if (transport == QLatin1String("wa-send")) failure.edgeFunction = QStringLiteral("wa-send");
    if (transport == QLatin1String("send_message_v1")) failure.rpcName = QStringLiteral("chat.send_message_v1");
    failure.userMessage = d::screenText(failure.userMessage);
    return enrichCountryAutomationFailure(std::move(failure), transport);
}

// Fills only what is still unset and never changes the code or the user message. Each field takes
// its own value first, then one found in the diagnostic text, then the transport's default.
CountryAutomationFailure enrichCountryAutomationFailure(CountryAutomationFailure failure, const QString &transport) {
    namespace d = country_failure_detail;
    const QString kind = transport.trimmed().toLower();
    // An unrecognised transport leaves all four unset, so its fields stay none unless the text
    // names them.
    std::optional<QString> rpcDefault, edgeDefault, attemptedNameDefault, attemptedPathDefault;
    if (kind == QLatin1String("wa-send")) {
        edgeDefault = QStringLiteral("wa-send");
        attemptedNameDefault = QStringLiteral("chat.send_message_whatsapp_v1");
        attemptedPathDefault = QStringLiteral("authenticated_whatsapp");
    } else if (kind == QLatin1String("send_message_v1")) {
        rpcDefault = QStringLiteral("chat.send_message_v1");
    } else if (kind == QLatin1String("rpc_chat_send_message_v2")) {
        rpcDefault = QStringLiteral("webvisitor.rpc_chat_send_message_v2");
    }
    QStringList parts;
    for (const std::optional<QString> &part : {failure.cause, failure.postgrestDetails, failure.postgrestHint})
        if (part && !part->trimmed().isEmpty()) parts.append(*part);
    // Built once, before any field is filled, so values found below do not become part of the
    // searched text.
    const QString text = parts.join(QStringLiteral(" | "));
    const auto pick = [](const std::optional<QString> &own, const std::optional<QString> &seen,
                         const std::optional<QString> &fallback) -> std::optional<QString> {
        // With no rpcName set, the transport send_message_v1 and a cause of "rpc_name=chat.x", the
        // result is "chat.x" and not the default "chat.send_message_v1".
        if (own) return own;
        if (seen) return seen;
        return fallback;
    };
    // A text naming only attempted_rpc_name does not match here: the key must start at a word
    // boundary or right after its quote.
    failure.rpcName = pick(failure.rpcName, d::found(text, {"rpcName", "rpc_name"}), rpcDefault);
    failure.edgeFunction = pick(failure.edgeFunction, d::found(text, {"edgeFunction", "edge_function"}), edgeDefault);
    failure.attemptedRpcName =
        pick(failure.attemptedRpcName, d::found(text, {"attemptedRpcName", "attempted_rpc_name"}), attemptedNameDefault);
    failure.attemptedRpcPath =
        pick(failure.attemptedRpcPath, d::found(text, {"attemptedRpcPath", "attempted_rpc_path"}), attemptedPathDefault);
    // The postgrest fields have no default, since the transport says nothing about what the
    // backend answered.
    failure.postgrestCode = pick(failure.postgrestCode, d::found(text, {"postgrestCode", "postgrest_code", "error_code"}), {});
    failure.postgrestDetails =
        pick(failure.postgrestDetails, d::found(text, {"postgrestDetails", "postgrest_details", "details"}), {});
    failure.postgrestHint = pick(failure.postgrestHint, d::found(text, {"postgrestHint", "postgrest_hint", "hint"}), {});
    return failure;
}

} // namespace kavelin::message
