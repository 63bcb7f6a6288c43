/*
 * Decides from the bucket and the form of a URL whether it can be fetched as it stands or has to
 * be signed first. Both URL checks extract the bucket through ChatMediaUrlNormalizer and pass it
 * to requiresSignedUrl, which ignores case and outer blanks.
 */
#include "chat_media/chat_media_storage_access_policy.h"

#include "chat_media/chat_media_url_normalizer.h"

#include <QUrl>
#include <QUrlQuery>

namespace kavelin::message {

const QStringList &ChatMediaStorageAccessPolicy::privateBuckets() {
    static const QStringList buckets{QStringLiteral("chat_media"), QStringLiteral("wa_media"),
                                     QStringLiteral("mirlak-template-draft-media"),
                                     QStringLiteral("quendo-kavelin-media")};
    return buckets;
}

bool ChatMediaStorageAccessPolicy::requiresSignedUrl(const std::optional<QString> &bucket) {
    return bucket && privateBuckets().contains(bucket->trimmed().toLower());
}

// Judges the form only; whether the token has expired shows when the URL is fetched.
bool ChatMediaStorageAccessPolicy::isValidSignedUrl(const QString &url, const std::optional<QString> &bucketId) {
    if (url.trimmed().isEmpty() || !ChatMediaUrlNormalizer::isDirectReference(url)) return false;
    const auto ref = ChatMediaUrlNormalizer::tryExtractStorageRef(url, bucketId);
    if (!ref || !requiresSignedUrl(ref->bucket)) return false;
    const QString trimmed = url.trimmed();
    const QUrl parsed(trimmed, QUrl::StrictMode);
    const QString path = (parsed.isValid() ? parsed.path() : trimmed).toLower();
    if (!path.contains(QLatin1String("/storage/v1/object/sign/")) && !path.contains(QLatin1String("/object/sign/")))
        return false;
    if (!parsed.isValid()) return false;
    // The token is decoded before the blank test, so "?token=%20" is rejected like an empty one.
    return !QUrlQuery(parsed).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).trimmed().isEmpty();
}

// False for references that are not direct and for URLs without a recognised storage bucket, so
// these are not held back here.
bool ChatMediaStorageAccessPolicy::mustResolveBeforeDirectProbe(const QString &url, const std::optional<QString> &bucketId) {
    if (url.trimmed().isEmpty() || !ChatMediaUrlNormalizer::isDirectReference(url)) return false;
    const auto ref = ChatMediaUrlNormalizer::tryExtractStorageRef(url, bucketId);
    return ref && requiresSignedUrl(ref->bucket) && !isValidSignedUrl(url, bucketId);
}

} // namespace kavelin::message
