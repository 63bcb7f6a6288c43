#pragma once

#include <QString>
#include <optional>

namespace kavelin::message {

// An object inside a storage bucket; neither part is empty, the path has no leading slash.
struct ChatMediaStorageRef {
    QString bucket;
    QString path;
    bool operator==(const ChatMediaStorageRef &) const = default;
};

// The pure text rules that turn the many ways messages name their media (bare object paths,
// bucket-prefixed paths, storage URLs, other URLs, local paths) into storage references, clean
// paths, MIME types and file names. No network.
class ChatMediaUrlNormalizer final {
public:
    // A URL or local reference (http(s), file:, content:, blob:, data:, "/…", "C:\…"), not a
    // storage path.
    static bool isDirectReference(const QString &text);
    // Direct references come back trimmed; storage paths lose query, fragment, storage URL
    // prefixes, leading and doubled slashes and repeated "chat/" prefixes.
    static QString normalizeRawPath(const QString &text);
    static std::optional<ChatMediaStorageRef> tryExtractStorageRef(const QString &text,
                                                                   const std::optional<QString> &hintBucket = std::nullopt);
    // The explicit type lower-cased, else the type of the name's or the path's extension, else
    // "application/octet-stream".
    static QString inferMimeType(const std::optional<QString> &explicitMime, const std::optional<QString> &fileName,
                                 const std::optional<QString> &path);
    static QString inferFileName(const std::optional<QString> &name, const QString &fallback,
                                 const std::optional<QString> &path);
    static bool looksLikePdf(const std::optional<QString> &fileName, const std::optional<QString> &mime,
                             const std::optional<QString> &path);

    // The bucket-name test of the normaliser (accepts "chat" and "visitor" alone).
    static bool looksLikeBucketName(const QString &text);
    // Trimmed, leading slashes removed; nothing when that leaves nothing.
    static std::optional<QString> cleanBucket(const std::optional<QString> &text);
    // Version 1 to 5 UUIDs with their variant, any case, on the trimmed text.
    static bool isUuid(const QString &text);

private:
    ChatMediaUrlNormalizer() = delete;
};

} // namespace kavelin::message
