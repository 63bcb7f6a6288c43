/*
 * Reduces a thrown error or a bare text to a few facts, sorts them into one failure class with
 * fixed French texts for sending and loading, and builds the diagnostic record of a chat step.
 * Whatever the source, the facts pass through one ordered chain of rules in which the first match
 * wins. The friendly texts, the screen filter and the record's error fields all draw on that
 * chain, so a changed rule moves both what the user reads and what the log says. Nothing here
 * keeps state between calls.
 */
#include "chat_services/chat_backend_failure.h"

#include "runtime/async/timeout.h"
#include "supabase/errors.h"

#include <QStringList>
#include <initializer_list>

namespace kavelin::message {

namespace {

// The send and load variants are shared by the server_error and unknown classes and by the screen
// filter when its text is blank.
const QString kSendGeneric = QStringLiteral("Envoi impossible pour le moment. Reessayez dans quelques instants.");
const QString kLoadGeneric = QStringLiteral("Chargement impossible pour le moment. Reessayez dans quelques instants.");

// What the rules know of an error. A failure known only by its text fills `search` alone, which is
// why each rule that tests a flag or a code has text needles beside it.
struct Facts {
    QString search;       // lower-cased, the texts joined by " | "
    QString postgrestCode; // upper-cased
    bool postgrest = false;
    bool auth = false;
    bool timeout = false;
    bool socket = false;
};

// The comparison is case-sensitive, so needles must be written in lower case to match the
// lower-cased texts. They are decoded as UTF-8, which the accented ones need.
bool containsAny(const QString &text, std::initializer_list<const char *> needles) {
    for (const char *needle : needles)
        if (text.contains(QString::fromUtf8(needle))) return true;
    return false;
}

// Blank parts are dropped so that an empty detail or hint leaves no stray separator: "Boom", ""
// and "JWT expired" give "boom | jwt expired". The separator also stops a needle from matching
// across the seam of two parts.
QString joined(std::initializer_list<QString> parts) {
    QStringList kept;
    for (const QString &part : parts)
        if (!part.trimmed().isEmpty()) kept.append(part);
    return kept.join(QStringLiteral(" | ")).toLower();
}

// The order of the rules is part of the result. Business refusals come first because they can
// arrive inside a PostgREST error: one whose message holds "recipient_blocked" must become
// blocked_conversation, not the general server_error tested near the end.
ChatBackendFailure classify(const Facts &f) {
    const QString &s = f.search;
    if (containsAny(s, {"whatsapp_window_expired", "fenetre whatsapp", "fenetre whatsapp expiree", "window expired"}))
        return {QStringLiteral("whatsapp_window_expired"), QStringLiteral("business_window_expired"),
                QStringLiteral("Fenetre WhatsApp expiree : impossible d'envoyer un message pour le moment."),
                QStringLiteral("La conversation WhatsApp ne peut pas etre rechargee completement pour le moment.")};
    // Accents are not folded in the search, so the French sentence is listed both with and without
    // them.
    if (containsAny(s, {"duplicate_consecutive_message_blocked", "vous ne pouvez pas renvoyer le meme message",
                        "vous ne pouvez pas renvoyer le même message"})) {
        // One text serves both sending and loading in this class.
        const QString text = QStringLiteral("Vous ne pouvez pas renvoyer le même message à ce client tant qu’il n’a pas répondu.");
        return {QStringLiteral("duplicate_consecutive_message_blocked"), QStringLiteral("business_duplicate_consecutive"),
                text, text};
    }
    if (containsAny(s, {"conversation bloquee", "recipient_blocked", "member_blocked", "visitor_blocked",
                        "you_blocked_this_member", "blocked_by_other_member"}))
        return {QStringLiteral("blocked_conversation"), QStringLiteral("business_blocked"),
                QStringLiteral("Conversation bloquee. Envoi impossible."), QStringLiteral("Conversation bloquee.")};
    // An auth exception ends here unless a business needle matched before. "session invalid"
    // belongs to this rule and asks for a new sign-in, while "invalid session" falls to the next
    // one, which asks to reopen the chat.
    if (f.auth || containsAny(s, {"auth_required", "unauthorized", "jwt", "invalid refresh token", "session invalid"}))
        return {QStringLiteral("auth_session_invalid"), QStringLiteral("auth_invalid"),
                QStringLiteral("Session expiree. Reconnectez-vous puis reessayez."),
                QStringLiteral("Session expiree. Reconnectez-vous puis rechargez.")};
    // Reached only when no sign-in needle matched: "JWT: session expired" stops at the rule above
    // because of "jwt", a plain "session expired" lands here.
    if (containsAny(s, {"invalid_session", "visitor_session_missing", "session expiree", "session expired",
                        "invalid session"}))
        return {QStringLiteral("invalid_session"), QStringLiteral("session_missing_or_expired"),
                QStringLiteral("Session expiree. Rouvrez le chat puis reessayez."),
                QStringLiteral("Session expiree. Rouvrez le chat puis rechargez.")};
    // The code is compared apart because the code field itself is not joined into `search`. A text
    // naming the schema cache lands here whatever its code.
    if (f.postgrestCode == QLatin1String("PGRST002")
        || containsAny(s, {"pgrst002", "schema cache", "could not query the database for the schema cache"}))
        return {QStringLiteral("schema_cache_unavailable"), QStringLiteral("schema_cache_refresh"),
                QStringLiteral("Envoi temporairement indisponible. Le service de messagerie se reconnecte. Reessayez dans quelques instants."),
                QStringLiteral("Chargement temporairement indisponible. Le service se reconnecte. Reessayez dans quelques instants.")};
    if (f.postgrestCode == QLatin1String("57P03")
        || containsAny(s, {"57p03", "recovery mode", "database system is in recovery mode"}))
        return {QStringLiteral("backend_recovery_mode"), QStringLiteral("database_recovery"),
                QStringLiteral("Envoi temporairement indisponible. Le service redemarre. Reessayez dans quelques instants."),
                QStringLiteral("Chargement temporairement indisponible. Le service redemarre. Reessayez dans quelques instants.")};
    // Tested before the network rule, so a text with both "timed out" and "connection reset"
    // counts as a time-out.
    if (f.timeout || containsAny(s, {"timeout", "timed out", "deadline exceeded", "took too long"}))
        return {QStringLiteral("timeout"), QStringLiteral("request_timeout"),
                QStringLiteral("Envoi trop long. Verifiez votre connexion, puis reessayez."),
                QStringLiteral("Le chargement prend trop de temps. Verifiez votre connexion, puis reessayez.")};
    if (f.socket || containsAny(s, {"socketexception", "network exception", "networkerror", "network request failed",
                                    "failed to fetch", "clientexception", "handshakeexception", "connection closed",
                                    "connection reset", "network is unreachable", "failed host lookup"}))
        return {QStringLiteral("network"), QStringLiteral("network_unavailable"),
                QStringLiteral("Envoi impossible pour le moment. Verifiez votre connexion, puis reessayez."),
                QStringLiteral("Chargement impossible pour le moment. Verifiez votre connexion, puis reessayez.")};
    // The PostgREST flag is tested this late so that it catches only the errors no narrower rule
    // has named.
    if (f.postgrest || s.contains(QLatin1String("postgrestexception")))
        return {QStringLiteral("server_error"), QStringLiteral("backend_error"), kSendGeneric, kLoadGeneric};
    // Empty facts, from a null error or an exception without a known base, also end here.
    return {QStringLiteral("unknown"), QStringLiteral("unknown"), kSendGeneric, kLoadGeneric};
}

} // namespace

// Each handler records what the type proves and gathers its texts. The specific types stand before
// std::exception because the first fitting handler is taken.
ChatBackendFailure classifyChatBackendFailure(std::exception_ptr error) {
    Facts facts;
    // std::rethrow_exception requires a non-null pointer, so a null error must leave before the
    // try.
    if (!error) return classify(facts);
    try {
        std::rethrow_exception(error);
    } catch (const supabase::PostgrestException &e) {
        facts.postgrest = true;
        // Trimmed and upper-cased to match the spelling of the codes in the rules, so " pgrst002 "
        // still equals "PGRST002".
        facts.postgrestCode = e.code.trimmed().toUpper();
        facts.search = joined({QString::fromUtf8(e.what()), e.message, e.details, e.hint});
    } catch (const supabase::AuthException &e) {
        facts.auth = true;
        facts.search = joined({QString::fromUtf8(e.what()), e.message});
    } catch (const TimeoutError &e) {
        facts.timeout = true;
        facts.search = joined({QString::fromUtf8(e.what())});
    } catch (const supabase::TransportException &e) {
        // An aborted request is the time-out that cut it; every other kind is the network's.
        if (e.kind == supabase::TransportException::Kind::aborted) facts.timeout = true;
        else facts.socket = true;
        facts.search = joined({QString::fromUtf8(e.what()), e.message});
    } catch (const std::exception &e) {
        // No flag is set here, so the text alone decides: "Connection reset by peer" becomes
        // network.
        facts.search = joined({QString::fromUtf8(e.what())});
    } catch (...) {
    }
    return classify(facts);
}

// Without a type or a code only the needles can match; "PGRST002" still finds its class through
// the lower-case needle "pgrst002".
ChatBackendFailure classifyChatBackendFailureText(const QString &text) {
    Facts facts;
    facts.search = joined({text});
    return classify(facts);
}

QString friendlyChatLoadFailureMessage(std::exception_ptr error) {
    return classifyChatBackendFailure(error).loadFailureText;
}

QString friendlyChatSendFailureMessage(std::exception_ptr error) {
    return classifyChatBackendFailure(error).sendFailureText;
}

// Runs three steps in order: blank text becomes the generic one, known French texts pass, and
// texts with a backend marker are replaced. What matches no marker is returned trimmed.
QString sanitizeChatUiMessage(const QString &text, bool forSend) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return forSend ? kSendGeneric : kLoadGeneric;
    const QString lower = trimmed.toLower();
    // Must come before the marker test, or a French sentence that also mentions "timeout" would be
    // replaced. The test reads the lower-cased copy, but the text keeps its own capitals.
    if (containsAny(lower, {"conversation bloquee", "fenetre whatsapp", "session expiree",
                            "vous ne pouvez pas renvoyer le même message"}))
        return trimmed;
    // These markers only decide that the text is replaced; the classifier picks the replacement.
    // "PGRST301" matches "pgrst" here but no rule there, so the generic text is shown.
    if (containsAny(lower, {"postgrestexception", "pgrst", "schema cache", "recovery mode",
                            "database system is in recovery mode", "socketexception", "timeout", "failed to fetch"})) {
        const ChatBackendFailure failure = classifyChatBackendFailureText(trimmed);
        return forSend ? failure.sendFailureText : failure.loadFailureText;
    }
    return trimmed;
}

namespace {
// Absent becomes null, which keeps it distinct from a value that is present but empty.
Json flowText(const std::optional<QString> &value) { return value ? Json(value->toStdString()) : Json(); }
} // namespace

Json chatFlowContext(const ChatFlowStep &step) {
    Json record = Json::object();
    record["flow"] = step.flow.toStdString();
    record["state_class"] = step.stateClass.toStdString();
    record["send_path"] = step.sendPath.toStdString();
    record["channel"] = step.channel.toStdString();
    record["conversation_id"] = step.conversationId.toStdString();
    record["is_webvisitor_session"] = step.webVisitorSession;
    record["owner_member_id"] = flowText(step.ownerMemberId);
    record["sender_context"] = flowText(step.senderContext);
    record["timeout_source"] = flowText(step.timeoutSource);
    record["rpc_name"] = flowText(step.rpcName);
    record["edge_function"] = flowText(step.edgeFunction);
    record["sender_identity_source"] = flowText(step.senderIdentitySource);
    // Three states reach the log: true, false, and null when the step did not say.
    record["sender_identity_cache_hit"] = step.senderIdentityCacheHit ? Json(*step.senderIdentityCacheHit) : Json();
    record["message_type"] = step.messageType.toStdString();
    record["attachment_count"] = step.attachmentCount;
    record["has_media"] = step.hasMedia;
    record["local_client_message_id"] = flowText(step.localClientMessageId);
    // Only the class and the hint are recorded, not the error's own text.
    if (step.error) {
        const ChatBackendFailure failure = classifyChatBackendFailure(step.error);
        record["error_classifier"] = failure.code.toStdString();
        record["backend_state_hint"] = failure.backendStateHint.toStdString();
    }
    return record;
}

} // namespace kavelin::message
