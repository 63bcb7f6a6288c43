/*
 * Turns the provider's answer to a send into a machine code and a French label for the agent. The
 * provider state picks both; for a rejection the label is looked up from the code, so the two
 * agree. Codes from outside are reduced to a strict form, with one fixed code for whatever does
 * not fit. Labels fall back from a code's own text to a general one, so an unknown code still gets
 * a readable message.
 */
#include "outbox_records/send_outcome.h"

#include "chat_values/json_values.h"

#include <QRegularExpression>
#include <QStringList>

namespace kavelin::message {

QString SendOutcome::receiptCode() const {
    switch (providerState) {
    case OutboxProviderState::rejected:
        // An absent or empty code still has to give the entry an error, hence the fixed one.
        return providerCode && !providerCode->isEmpty() ? *providerCode : QStringLiteral("KAVELIN_PROVIDER_REJECTED");
    case OutboxProviderState::partial: return QStringLiteral("KAVELIN_PROVIDER_PARTIALLY_ACCEPTED");
    case OutboxProviderState::synchronizing: return QStringLiteral("KAVELIN_PROVIDER_ACCEPTED_PENDING");
    // Takes in `uncertain` and also `accepted`, so a code is returned whatever the state.
    default: return QStringLiteral("KAVELIN_PROVIDER_RECONCILIATION_REQUIRED");
    }
}

QString SendOutcome::receiptLabel() const {
    switch (providerState) {
    // Goes through `receiptCode` so that a missing provider code is replaced before the label is
    // chosen.
    case OutboxProviderState::rejected: return providerRejectionLabel(receiptCode());
    case OutboxProviderState::partial:
        return QStringLiteral("Envoi partiel. Certaines pièces jointes sont confirmées. Ne renvoyez pas ce lot.");
    case OutboxProviderState::synchronizing: return QStringLiteral("Envoi confirmé. Synchronisation en cours.");
    // Tells the agent not to send again, since the message may already have reached the customer.
    default: return QStringLiteral("Confirmation de l’envoi en attente. Ne renvoyez pas ce message.");
    }
}

QString providerRejectionLabel(const QString &code) {
    // Codes listed here are passed on to `messengerProviderRejectionLabel`. One that has no text
    // of its own there, such as "MESSENGER_PERMISSION_DENIED", gets that function's general
    // Messenger label.
    static const QStringList messengerCodes{
        QStringLiteral("MESSENGER_PERMISSION_REVIEW_REQUIRED"), QStringLiteral("MESSENGER_PERMISSION_DENIED"),
        QStringLiteral("MESSENGER_APP_NOT_LIVE"), QStringLiteral("MESSENGER_PAGE_TOKEN_INVALID"),
        QStringLiteral("MESSENGER_RECIPIENT_UNAVAILABLE"), QStringLiteral("MESSENGER_MEDIA_REJECTED")};
    if (messengerCodes.contains(code)) return messengerProviderRejectionLabel(code);
    // The expired window is answered here for both channels with one text; the Messenger text
    // naming 24 h appears only when the Messenger function is called directly.
    if (code == QLatin1String("MESSENGER_WINDOW_EXPIRED") || code == QLatin1String("WHATSAPP_WINDOW_EXPIRED"))
        return QStringLiteral("La fenêtre de réponse est expirée. Attendez un nouveau message du client.");
    if (code == QLatin1String("UNAUTHORIZED") || code == QLatin1String("FORBIDDEN"))
        return QStringLiteral("Envoi refusé. Vérifiez vos droits dans ce workspace.");
    return QStringLiteral("Envoi refusé. Vérifiez le canal, vos droits et les limites du workspace.");
}

QString messengerProviderRejectionLabel(const QString &code) {
    if (code == QLatin1String("MESSENGER_PERMISSION_REVIEW_REQUIRED"))
        return QStringLiteral("Envoi refusé par Meta : vérification de pages_messaging et du mode En production requise.");
    if (code == QLatin1String("MESSENGER_APP_NOT_LIVE"))
        return QStringLiteral("Envoi refusé par Meta : vérifiez le mode En production de l’application.");
    if (code == QLatin1String("MESSENGER_PAGE_TOKEN_INVALID"))
        return QStringLiteral("Envoi refusé par Meta : la connexion de la Page doit être vérifiée.");
    if (code == QLatin1String("MESSENGER_RECIPIENT_UNAVAILABLE"))
        return QStringLiteral("Messenger indique que ce destinataire est indisponible.");
    if (code == QLatin1String("MESSENGER_MEDIA_REJECTED"))
        return QStringLiteral("La pièce jointe a été refusée par Messenger.");
    if (code == QLatin1String("MESSENGER_WINDOW_EXPIRED"))
        return QStringLiteral("La fenêtre Messenger de 24 h est expirée. Attendez un nouveau message du client.");
    return QStringLiteral("Envoi refusé par Messenger. Consultez le diagnostic du canal avant un nouvel envoi.");
}

QString safeProviderRejectionCode(const QString &value) {
    // One capital plus 1 to 79 further characters makes codes of 2 to 80 characters.
    static const QRegularExpression pattern(QStringLiteral("^[A-Z][A-Z0-9_]{1,79}$"));
    // Trimming and upper-casing come before the match, so " rate_limit " passes as "RATE_LIMIT",
    // while "rate limit" fails on its inner blank.
    const QString code = value.trimmed().toUpper();
    // toUpper may map letters outside ASCII; the pattern keeps only the ASCII machine form.
    if (pattern.match(code).hasMatch()) return code;
    return QStringLiteral("KAVELIN_PROVIDER_REJECTED");
}

QString safeProviderRejectionCode(json::View value) {
    // Null becomes an empty text, which fails the pattern and so gives the fixed code.
    return safeProviderRejectionCode(value.isNull() ? QString() : json_values::text(value));
}

QString outboxProviderStateName(OutboxProviderState state) {
    switch (state) {
    case OutboxProviderState::accepted: return QStringLiteral("accepted");
    case OutboxProviderState::partial: return QStringLiteral("partial");
    case OutboxProviderState::synchronizing: return QStringLiteral("synchronizing");
    case OutboxProviderState::uncertain: return QStringLiteral("uncertain");
    case OutboxProviderState::rejected: return QStringLiteral("rejected");
    }
    // A value outside the enumeration is named as not known, never as accepted.
    return QStringLiteral("uncertain");
}

} // namespace kavelin::message
