/*
 * Builds the prefix that ties cached data to the current role, user and, on request, session.
 * Nothing is remembered between calls, so a change of role or user shows up in the next key.
 */
#include "cache/actor_cache_key.h"

#include "app_services/actor_service.h"
#include "app_services/supabase_ready.h"
#include "supabase/supabase_client.h"

#include <QCryptographicHash>

namespace kavelin::cache {

using namespace kavelin::services;

namespace {

// Only compared within one run, never stored; a digest prefix keeps the token itself out of keys.
QString tokenHash(const QString &token) {
    const QByteArray digest = QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256);
    // Eight digest bytes become sixteen hex digits.
    return QString::fromLatin1(digest.left(8).toHex());
}

} // namespace

QString ActorCacheKey::resolve(bool includeSessionToken) {
    QString role = ActorService::instance().role().trimmed();
    if (role.isEmpty()) role = ActorService::instance().role();

    QString userId;
    QString sessionPart;
    // Reads the flag without probing, so a client that is not yet marked ready gives the same
    // "anon" scope as nobody being signed in.
    if (SupabaseReady::isReady()) {
        if (supabase::SupabaseClient *client = supabase::SupabaseClient::shared()) {
            if (const auto session = client->auth().currentSession()) {
                userId = session->userId();
                if (includeSessionToken && !session->accessToken.isEmpty()) sessionPart = tokenHash(session->accessToken);
            }
        }
    }

    QString key = userId.isEmpty() ? QStringLiteral("anon") : QStringLiteral("uid:") + userId;
    key += QStringLiteral("|role:") + role;
    // For role "agent", user "42" and no session part, the key ends as "uid:42|role:agent".
    if (!sessionPart.isEmpty()) key += QStringLiteral("|sess:") + sessionPart;
    return key;
}

} // namespace kavelin::cache
