/*
 * Signs in by password or e-mail code, and asks the backend to send such a code. Each call looks
 * up the shared client, sends the normalized address and turns a refusal into a
 * KavelinLocalLoginException whose text can be shown. The two sign-in calls let network failures
 * through unchanged, so the caller can tell a lost connection from a refusal. Success is simply a
 * normal return.
 */
#include "identity/kavelin_local_login_client.h"

#include "supabase/errors.h"
#include "supabase/supabase_client.h"

namespace kavelin::identity {

namespace {

// Called outside the callers' try blocks: a missing client leaves as a plain runtime_error, not as
// a refused login.
supabase::SupabaseClient &loginBackend() {
    auto *client = supabase::SupabaseClient::shared();
    if (!client) throw std::runtime_error("backend_not_initialised");
    return *client;
}

const QString &unfinishedText() {
    static const QString text = QStringLiteral("La connexion n’a pas pu être terminée.");
    return text;
}

const QString &codeNotSentText() {
    static const QString text = QStringLiteral("Le code ne peut pas être envoyé. Réessayez dans un instant.");
    return text;
}

} // namespace

Task<void> KavelinLocalLoginClient::signInWithPassword(QString email, QString password) const {
    auto &client = loginBackend();
    supabase::Session session;
    try {
        session = co_await client.auth().signInWithPassword(normalizeEmail(email), password);
    } catch (const supabase::AuthException &error) {
        if (error.kind == supabase::AuthException::Kind::network) throw;
        // The error code decides when there is one; the message is consulted only if the code is
        // empty. The form controller uses this flag to go on to the full login.
        const bool invalid = error.code == QStringLiteral("invalid_credentials") ||
                             (error.code.isEmpty() && error.message.toLower() == QStringLiteral("invalid login credentials"));
        throw KavelinLocalLoginException(QStringLiteral("Connexion refusée. Vérifiez votre e-mail et votre mot de passe."),
                                         invalid);
    }
    // An answer without an access token counts as a failure, even though nothing was thrown.
    if (session.accessToken.isEmpty()) throw KavelinLocalLoginException(unfinishedText());
}

Task<void> KavelinLocalLoginClient::verifyEmailCode(QString email, QString code) const {
    auto &client = loginBackend();
    supabase::Session session;
    try {
        session = co_await client.auth().verifyOtp(normalizeEmail(email), code.trimmed(), QStringLiteral("email"));
    } catch (const supabase::AuthException &error) {
        if (error.kind == supabase::AuthException::Kind::network) throw;
        throw KavelinLocalLoginException(QStringLiteral("Code incorrect ou expiré. Demandez un nouveau code."));
    }
    if (session.accessToken.isEmpty()) throw KavelinLocalLoginException(unfinishedText());
}

Task<void> KavelinLocalLoginClient::sendEmailCode(QString email) const {
    auto &client = loginBackend();
    supabase::FunctionInvokeOptions options;
    options.body = Json{{"email", normalizeEmail(email).toStdString()}};
    supabase::FunctionResponse answer;
    try {
        answer = co_await client.functions().invoke(QString::fromLatin1(emailFunction), options);
    } catch (const supabase::AuthException &) {
        // Network failures are not set apart here, unlike in the sign-in calls: an AuthException
        // of either sort gets the same text.
        throw KavelinLocalLoginException(codeNotSentText());
    }
    const json::View data = answer.data();
    // Status 200 is not enough: the body must also say `ok` and name the contract this client
    // knows.
    const bool accepted = answer.status == 200 && data["ok"].boolean() &&
                          data["contract_version"].string() == QString::fromLatin1(emailContract);
    if (!accepted) throw KavelinLocalLoginException(codeNotSentText());
}

} // namespace kavelin::identity
