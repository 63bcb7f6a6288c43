#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace kavelin::message {

// Which buckets are private ("chat_media", "wa_media", "mirlak-template-draft-media",
// "quendo-kavelin-media": reachable only through signed URLs) and whether a URL may be
// fetched as it is.
class ChatMediaStorageAccessPolicy final {
public:
    static const QStringList &privateBuckets();
    static bool requiresSignedUrl(const std::optional<QString> &bucket);
    // A signed URL ("…/object/sign/…?token=…") of an object in a private bucket.
    static bool isValidSignedUrl(const QString &url, const std::optional<QString> &bucketId = std::nullopt);
    // A URL of a private object that is not a valid signed URL: it must be signed before
    // anybody fetches it.
    static bool mustResolveBeforeDirectProbe(const QString &url, const std::optional<QString> &bucketId = std::nullopt);

private:
    ChatMediaStorageAccessPolicy() = delete;
};

} // namespace kavelin::message
