/*
 * Finds the first usable media URL of a message row, and separately the first media type named in
 * a value. The row's candidate columns are tried in a fixed order, each searched depth first
 * through maps, lists and JSON text until something resolves. A text found on the way is kept when
 * it is already an absolute URL, or else read as a storage reference and built into a public
 * object URL. The type search walks values in a similar way, with the same depth limit and the
 * same skipped keys. Nothing is kept between calls but constant key sets and patterns, built on
 * first use.
 */
#include "workspace_inbox/kavelin_workspace_media_url.h"

#include "build_settings/build_settings.h"
#include "chat_values/json_values.h"
#include "app_widgets/app_asset_storage.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QUrl>

namespace kavelin::workspace_inbox {

using namespace kavelin::app;
using namespace kavelin::message;
using namespace kavelin::widgets;

namespace {

// Depth 6 is still read and 7 is not. The URL search starts its candidates at 1, the type search
// at 0 unless told otherwise; every list item, map member and decoded JSON text goes one deeper.
constexpr int kMaxMediaUrlDepth = 6;

// Made by cleanMediaStorageRef: neither part is empty, and the path has no empty, "." or ".."
// segment.
struct MediaStorageRef {
    QString bucket;
    QString path;
};

// Keys are matched exactly, hence both spellings of each. The set gives no priority: when a map
// holds several of these keys, the order of the map's own members decides.
const QSet<QString> &mediaUrlKeys() {
    static const QSet<QString> keys{
        QStringLiteral("media_url"),    QStringLiteral("mediaUrl"),      QStringLiteral("image_url"),
        QStringLiteral("imageUrl"),     QStringLiteral("video_url"),     QStringLiteral("videoUrl"),
        QStringLiteral("audio_url"),    QStringLiteral("audioUrl"),      QStringLiteral("voice_url"),
        QStringLiteral("voiceUrl"),     QStringLiteral("document_url"),  QStringLiteral("documentUrl"),
        QStringLiteral("safe_url"),     QStringLiteral("safeUrl"),       QStringLiteral("signed_url"),
        QStringLiteral("signedUrl"),    QStringLiteral("url"),           QStringLiteral("source_url"),
        QStringLiteral("sourceUrl"),    QStringLiteral("download_url"),  QStringLiteral("downloadUrl"),
        QStringLiteral("preview_url"),  QStringLiteral("previewUrl"),    QStringLiteral("attachment_url"),
        QStringLiteral("attachmentUrl"), QStringLiteral("file_url"),     QStringLiteral("fileUrl"),
        QStringLiteral("public_url"),   QStringLiteral("publicUrl"),     QStringLiteral("secure_url"),
        QStringLiteral("secureUrl")};
    return keys;
}

const QSet<QString> &mediaBucketKeys() {
    static const QSet<QString> keys{QStringLiteral("bucket"),        QStringLiteral("bucket_id"),
                                    QStringLiteral("bucketId"),      QStringLiteral("media_bucket"),
                                    QStringLiteral("mediaBucket"),   QStringLiteral("storage_bucket"),
                                    QStringLiteral("storageBucket")};
    return keys;
}

const QSet<QString> &mediaPathKeys() {
    static const QSet<QString> keys{QStringLiteral("path"),        QStringLiteral("file_path"),
                                    QStringLiteral("filePath"),    QStringLiteral("media_path"),
                                    QStringLiteral("mediaPath"),   QStringLiteral("object_path"),
                                    QStringLiteral("objectPath"),  QStringLiteral("remote_path"),
                                    QStringLiteral("remotePath"),  QStringLiteral("storage_path"),
                                    QStringLiteral("storagePath")};
    return keys;
}

const QSet<QString> &mediaTypeKeys() {
    static const QSet<QString> keys{QStringLiteral("content_type"), QStringLiteral("contentType"),
                                    QStringLiteral("media_type"),   QStringLiteral("mediaType"),
                                    QStringLiteral("mime_type"),    QStringLiteral("mimeType"),
                                    QStringLiteral("type"),         QStringLiteral("wa_message_type")};
    return keys;
}

// Keys not descended into when their value is a map or list. The skip applies only to the last
// pass over a map, so "type" and "mime_type", which are also type keys, are still read by the pass
// before it.
const QSet<QString> &mediaSkippedKeys() {
    static const QSet<QString> keys{QStringLiteral("body"),       QStringLiteral("caption"),
                                    QStringLiteral("created_at"), QStringLiteral("direction"),
                                    QStringLiteral("id"),         QStringLiteral("mime_type"),
                                    QStringLiteral("name"),       QStringLiteral("normalized_text"),
                                    QStringLiteral("sender_kind"), QStringLiteral("status"),
                                    QStringLiteral("text"),       QStringLiteral("type"),
                                    QStringLiteral("wa_message_type")};
    return keys;
}

// Compared trimmed and in any case, so " PTT " counts. It decides whether the row's general "url"
// and "payload" are searched at all.
bool isMediaMessageType(const QString &type) {
    static const QSet<QString> types{QStringLiteral("audio"),      QStringLiteral("document"),
                                     QStringLiteral("file"),       QStringLiteral("image"),
                                     QStringLiteral("photo"),      QStringLiteral("ptt"),
                                     QStringLiteral("sticker"),    QStringLiteral("video"),
                                     QStringLiteral("voice"),      QStringLiteral("voice-note"),
                                     QStringLiteral("voice_note")};
    return types.contains(type.trimmed().toLower());
}

// Leaves the same characters bare as JavaScript's encodeURIComponent. A slash becomes "%2F", so a
// path has to be encoded segment by segment.
QString encodeMediaUriComponent(const QString &text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!~*'()")));
}

// Drops empty segments and joins the rest: "/a//b\c.jpg" becomes "a/b/c.jpg". Only a whole segment
// of one or two dots refuses the path, so "a..b.jpg" passes.
std::optional<MediaStorageRef> cleanMediaStorageRef(const QString &bucket, const QString &path) {
    const QString trimmedBucket = bucket.trimmed();
    QString trimmedPath = path.trimmed();
    trimmedPath.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (trimmedBucket.isEmpty() || trimmedPath.isEmpty()) return std::nullopt;
    const QStringList segments = trimmedPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.isEmpty()) return std::nullopt;
    for (const QString &segment : segments)
        if (segment == QLatin1String(".") || segment == QLatin1String("..")) return std::nullopt;
    return MediaStorageRef{trimmedBucket, segments.join(QLatin1Char('/'))};
}

// A dot and 2 to 8 letters or digits at the end: "photo.jpeg" matches, "hello" and "a.b" do not.
bool looksLikeMediaFileName(const QString &text) {
    static const QRegularExpression fileName(QStringLiteral("\\.[A-Za-z0-9]{2,8}$"));
    return fileName.match(text).hasMatch();
}

// Reads a bucket and path out of a text, trying in turn a storage URL path, a path that starts
// with "chat_media", and a bare path or file name. `bucket` serves only the last of these, as the
// first two name their own.
std::optional<MediaStorageRef> storageRefFromValue(const QString &value, const QString &bucket) {
    QString text = value.trimmed();
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A text with a line break is taken for prose, not for a reference.
    if (text.isEmpty() || text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'))) return std::nullopt;
    const QUrl uri(text, QUrl::StrictMode);
    if (uri.isValid() && !uri.scheme().isEmpty()) {
        const QString scheme = uri.scheme().toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
        // Host and query are left behind. QUrl gives the path decoded, so encoding it later does
        // not turn "%20" into "%2520".
        text = uri.path();
    }
    // Needed for texts that were not parsed as URLs: "a/b.jpg?x=1" becomes "a/b.jpg".
    text = text.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('#'), 0, 0);
    while (text.startsWith(QLatin1Char('/'))) text.remove(0, 1);
    const QLatin1String marker("storage/v1/object/");
    // The marker may stand anywhere in the text. From "storage/v1/object/sign/chat_media/a/b.jpg"
    // the access word "sign" is dropped, "chat_media" is the bucket and "a/b.jpg" the path.
    const qsizetype at = text.indexOf(marker);
    if (at >= 0) {
        QStringList segments = text.mid(at + marker.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        static const QStringList accessWords{QStringLiteral("public"), QStringLiteral("sign"),
                                             QStringLiteral("authenticated")};
        if (!segments.isEmpty() && accessWords.contains(segments.first())) segments.removeFirst();
        // A bucket without an object path refers to nothing.
        if (segments.size() < 2) return std::nullopt;
        const QString first = segments.takeFirst();
        return cleanMediaStorageRef(first, segments.join(QLatin1Char('/')));
    }
    QStringList segments = text.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The leading bucket name is taken off the path; left on, it would appear twice in the URL
    // built from it.
    if (segments.size() >= 2 && segments.first() == QLatin1String("chat_media")) {
        segments.removeFirst();
        return cleanMediaStorageRef(QStringLiteral("chat_media"), segments.join(QLatin1Char('/')));
    }
    const QString chosenBucket = bucket.trimmed().isEmpty() ? QStringLiteral("chat_media") : bucket.trimmed();
    // Without a slash or a file ending, a word such as "hello" is not taken for a path;
    // "voice/123" and "note.ogg" are.
    if (text.contains(QLatin1Char('/')) || looksLikeMediaFileName(text)) return cleanMediaStorageRef(chosenBucket, text);
    return std::nullopt;
}

// The recursive search, holding only the origin that public URLs are built on. resolveValue sends
// each value to the reader for its kind, and the readers call it back one level deeper, so its
// depth check bounds the whole walk.
struct MediaUrlResolver {
    QString apiOrigin;

    // An absolute http, https, blob or data URL is the answer once normalized. Otherwise the
    // original text, not the normalized one, is read as a storage reference, so "a/1.jpg" without
    // a bucket gives the public URL of that path in "chat_media".
    std::optional<QString> normalizeReference(const QString &value, const QString &bucket = QString()) const {
        const QString text = value.trimmed();
        if (text.isEmpty()) return std::nullopt;
        const QString normalized = AppAssetStorage::normalizeSupabaseStorageUrl(text, apiOrigin);
        const QUrl uri(normalized, QUrl::StrictMode);
        if (uri.isValid()) {
            const QString scheme = uri.scheme().toLower();
            if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("blob")
                || scheme == QLatin1String("data"))
                return normalized;
        }
        const auto ref = storageRefFromValue(text, bucket);
        if (!ref) return std::nullopt;
        return kavelinPublicStorageUrl(apiOrigin, ref->bucket, ref->path);
    }

    // Numbers and booleans give nothing. In a list the first element that resolves wins, and the
    // elements after it are not read.
    std::optional<QString> resolveValue(json::View value, int depth) const {
        if (value.isNull() || depth > kMaxMediaUrlDepth) return std::nullopt;
        if (value.isString()) return resolveString(json::string(value), depth);
        if (value.isArray()) {
            for (const json::View element : value.items())
                if (auto url = resolveValue(element, depth + 1)) return url;
            return std::nullopt;
        }
        if (value.isObject()) return resolveMap(value, depth);
        return std::nullopt;
    }

    std::optional<QString> resolveString(const QString &raw, int depth) const {
        const QString text = raw.trimmed();
        if (text.isEmpty()) return std::nullopt;
        if (text.startsWith(QLatin1Char('{')) || text.startsWith(QLatin1Char('['))) {
            // Once the text decodes, the result of the decoded value is final, even when it is
            // nothing. Only text that does not decode is tried as a plain reference.
            if (const json::DocumentResult decoded = json::readDocument(text.toUtf8())) return resolveValue(decoded.root(), depth + 1);
        }
        return normalizeReference(text);
    }

    // The bucket is looked up in a walk of its own because the path may come before it in the map.
    // Path members are then tried in map order until one resolves, each with that bucket.
    std::optional<QString> resolveStorageReference(json::View map) const {
        QString bucket;
        for (const auto &entry : map.members()) {
            if (!mediaBucketKeys().contains(QString::fromUtf8(entry.key.data(), qsizetype(entry.key.size())))) continue;
            const QString text = json_values::text(entry.value).trimmed();
            if (text.isEmpty()) continue;
            bucket = text;
            break;
        }
        for (const auto &entry : map.members()) {
            if (!mediaPathKeys().contains(QString::fromUtf8(entry.key.data(), qsizetype(entry.key.size())))) continue;
            const QString text = json_values::text(entry.value).trimmed();
            if (text.isEmpty()) continue;
            if (auto url = normalizeReference(text, bucket)) return url;
        }
        return std::nullopt;
    }

    // Three passes, from the surest to the loosest: members with a URL key, then a bucket and path
    // pair, then nested maps and lists. A URL deep in a nested map is thus used only when the
    // map's own members gave none.
    std::optional<QString> resolveMap(json::View map, int depth) const {
        if (depth > kMaxMediaUrlDepth) return std::nullopt;
        for (const auto &entry : map.members())
            if (mediaUrlKeys().contains(QString::fromUtf8(entry.key.data(), qsizetype(entry.key.size()))))
                if (auto url = resolveValue(entry.value, depth + 1)) return url;
        if (auto url = resolveStorageReference(map)) return url;
        for (const auto &entry : map.members()) {
            // A string under a key that is neither a URL nor a path key is not read here: a note
            // such as "notes/plan" would otherwise become a storage URL.
            if (!entry.value.isStructured() || mediaSkippedKeys().contains(QString::fromUtf8(entry.key.data(), qsizetype(entry.key.size())))) continue;
            if (auto url = resolveValue(entry.value, depth + 1)) return url;
        }
        return std::nullopt;
    }
};

} // namespace

// Trailing slashes of the origin are cut so that none is doubled. With bucket "chat_media", the
// path "a//b c.jpg" ends the URL as "chat_media/a/b%20c.jpg". An empty path is not refused here;
// the resolver passes only cleaned references.
QString kavelinPublicStorageUrl(const QString &apiOrigin, const QString &bucket, const QString &path) {
    QString origin = apiOrigin;
    while (origin.endsWith(QLatin1Char('/'))) origin.chop(1);
    QStringList encoded;
    for (const QString &segment : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        encoded.append(encodeMediaUriComponent(segment));
    return origin + QStringLiteral("/storage/v1/object/public/") + encodeMediaUriComponent(bucket) + QLatin1Char('/')
           + encoded.join(QLatin1Char('/'));
}

// The order of the keys is the priority: direct URL columns, then path columns, then nested media.
// The first candidate that resolves ends the search.
std::optional<QString> resolveKavelinWorkspaceMediaUrl(json::View row, const QString &messageType,
                                                       const QString &apiOrigin) {
    // The candidates in order, each read as an item of one list of them.
    std::vector<json::View> candidates;
    // Fifteen columns, and two more for media messages.
    candidates.reserve(17);
    for (const char *key : {"media_url", "attachment_url", "file_url", "media_path", "storage_path", "object_path",
                            "media", "attachment", "attachments", "file", "document", "image", "video", "audio",
                            "voice"})
        candidates.push_back(json::member(row, key));
    // In a message of another type, "url" or "payload" may hold a link that is no medium, so they
    // are searched only for media types and only after the media columns.
    if (isMediaMessageType(messageType)) {
        candidates.push_back(json::member(row, "url"));
        candidates.push_back(json::member(row, "payload"));
    }
    const MediaUrlResolver resolver{apiOrigin};
    for (const json::View candidate : candidates)
        if (auto url = resolver.resolveValue(candidate, 1)) return url;
    return std::nullopt;
}

// The same search, with public URLs built on the origin set in the build settings.
std::optional<QString> resolveKavelinWorkspaceMediaUrl(json::View row, const QString &messageType) {
    return resolveKavelinWorkspaceMediaUrl(row, messageType, build_settings::approvedOrigin());
}

// Any non-blank text reached is the answer, trimmed but not checked to be a type, so what the
// caller passes in matters. A map such as {"file": {"mime_type": "image/png"}} gives "image/png"
// through its nested map.
std::optional<QString> resolveKavelinWorkspaceMediaType(json::View value, int depth) {
    if (value.isNull() || depth > kMaxMediaUrlDepth) return std::nullopt;
    if (value.isString()) {
        const QString text = json::string(value).trimmed();
        if (text.isEmpty()) return std::nullopt;
        if (text.startsWith(QLatin1Char('{')) || text.startsWith(QLatin1Char('['))) {
            // Text that opens like JSON but does not decode is returned as it stands.
            if (const json::DocumentResult decoded = json::readDocument(text.toUtf8()))
                return resolveKavelinWorkspaceMediaType(decoded.root(), depth + 1);
        }
        return text;
    }
    if (value.isArray()) {
        for (const json::View element : value.items())
            if (auto type = resolveKavelinWorkspaceMediaType(element, depth + 1)) return type;
        return std::nullopt;
    }
    if (!value.isObject()) return std::nullopt;
    // The map's own type members come before anything nested, in the order the map holds them. A
    // type member may itself be a list or map and is then searched in turn.
    for (const auto &entry : value.members())
        if (mediaTypeKeys().contains(QString::fromUtf8(entry.key.data(), qsizetype(entry.key.size()))))
            if (auto type = resolveKavelinWorkspaceMediaType(entry.value, depth + 1)) return type;
    // Only maps and lists are entered here, because a plain string under any other key would be
    // returned as if it were a type.
    for (const auto &entry : value.members()) {
        if (!entry.value.isStructured() || mediaSkippedKeys().contains(QString::fromUtf8(entry.key.data(), qsizetype(entry.key.size())))) continue;
        if (auto type = resolveKavelinWorkspaceMediaType(entry.value, depth + 1)) return type;
    }
    return std::nullopt;
}

} // namespace kavelin::workspace_inbox
