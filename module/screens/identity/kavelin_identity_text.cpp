/*
 * Turns identity statuses and failures into the French texts shown to the user. Failures arrive as
 * exception pointers and are first reduced to an optional SQLSTATE, which both the sentence lookup
 * and the duplicate test then use.
 */
#include "identity/kavelin_identity_text.h"

#include "supabase/errors.h"

#include <QHash>

namespace kavelin::identity {

namespace {

// The SQLSTATE of a backend query error, or nothing for any other failure.
std::optional<QString> queryErrorCode(const std::exception_ptr &error) {
    // Rethrowing a null exception pointer is undefined behaviour, so it is answered first as a
    // failure without a code.
    if (!error) return std::nullopt;
    try {
        // Rethrowing is how the type behind the pointer is reached; both handlers return, so
        // nothing escapes to the caller.
        std::rethrow_exception(error);
    } catch (const supabase::PostgrestException &refused) {
        return refused.code;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

QString identityStatus(const QString &status) {
    static const QHash<QString, QString> labels{
        {QStringLiteral("active"), QStringLiteral("Attribution active")},
        {QStringLiteral("pending"), QStringLiteral("En attente d’acceptation")},
        {QStringLiteral("accepted"), QStringLiteral("Acceptée")},
        {QStringLiteral("revoked"), QStringLiteral("Révoqué")},
        {QStringLiteral("expired"), QStringLiteral("Expiré")},
    };
    return labels.value(status, status);
}

QString identityError(const std::exception_ptr &error) {
    const std::optional<QString> code = queryErrorCode(error);
    // Without a code the backend's verdict is unknown, as when the connection drops, so the
    // sentence speaks of an unconfirmed answer and not of a refusal.
    if (!code) return QStringLiteral("La réponse n’a pas pu être confirmée. Réessayez la même intention ou actualisez son état.");
    static const QHash<QString, QString> texts{
        {QStringLiteral("42501"), QStringLiteral("Ce compte ne dispose pas des droits nécessaires.")},
        {QStringLiteral("P0002"), QStringLiteral("Invitation absente ou inaccessible à ce compte.")},
        {QStringLiteral("23505"), QStringLiteral("Une invitation ou une intention existe déjà. Actualisez la liste.")},
        {QStringLiteral("55000"), QStringLiteral("Cet accès a changé ou a expiré. Actualisez avant de continuer.")},
        {QStringLiteral("22023"), QStringLiteral("Vérifiez les champs de cette demande.")},
        {QStringLiteral("40001"), QStringLiteral("Les droits ont été modifiés entre-temps. Actualisez puis vérifiez votre "
                                                 "modification avant de la soumettre à nouveau.")},
    };
    // Reached only with a code that the table lacks, for example "42P01".
    return texts.value(*code, QStringLiteral("Le service des accès est indisponible. Aucun accès local n’est activé."));
}

bool isIdentityInvitationAlreadyPending(const std::exception_ptr &error) {
    // An empty optional equals no string, so a failure without a code gives false.
    return queryErrorCode(error) == QStringLiteral("23505");
}

} // namespace kavelin::identity
