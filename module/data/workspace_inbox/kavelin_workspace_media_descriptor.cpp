/*
 * Turns the media of one message row into a list of descriptors. The nested columns and the flat
 * ones, recast as a single map, go through the same recursive reader, which gathers raw
 * descriptors from maps, lists, JSON text and plain strings. URLs and paths are filtered while
 * they are read, and duplicates are merged only once everything is gathered. Nested columns are
 * read before flat ones, and that order decides which copy of a repeated medium is kept.
 */
#include "workspace_inbox/kavelin_workspace_media_descriptor.h"

#include "chat_values/json_values.h"

#include <QHash>
#include <QUrl>
#include <vector>

namespace kavelin::workspace_inbox {

using namespace kavelin::message;

namespace {

// Values at depths 0 to 5 are read. Decoding JSON text costs a level as well, so JSON wrapped in
// strings inside JSON ends too.
constexpr int kMaxDescriptorDepth = 6;

// Makes a relative path with forward slashes: "\a\b.jpg" becomes "a/b.jpg". Two dots in a row
// refuse the text wherever they stand, so "a..b.jpg" is refused like "../b.jpg".
std::optional<QString> safeDescriptorPath(const QString &text) {
    QString path = text.trimmed();
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (path.isEmpty() || path.contains(QLatin1String(".."))) return std::nullopt;
    while (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
    // A text of slashes alone has nothing left here.
    if (path.isEmpty()) return std::nullopt;
    return path;
}

// The order of `keys` is their priority: the first one with a non-blank text wins, and blank texts
// are passed over.
std::optional<QString> descriptorTextFrom(json::View map, std::initializer_list<const char *> keys) {
    for (const char *key : keys) {
        const QString text = json_values::text(json::member(map, key)).trimmed();
        if (!text.isEmpty()) return text;
    }
    return std::nullopt;
}

// Only the first non-blank text is parsed. When it is no whole number the answer is nothing, and
// the later keys are not tried.
std::optional<qint64> descriptorIntFrom(json::View map, std::initializer_list<const char *> keys) {
    const auto text = descriptorTextFrom(map, keys);
    if (!text) return std::nullopt;
    bool ok = false;
    const qint64 value = text->toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Each field takes its first non-blank key, and the URL and path filters run after that choice. A
// refused text leaves its field empty rather than moving on to the next key.
KavelinWorkspaceMediaDescriptor descriptorFromMap(json::View map) {
    KavelinWorkspaceMediaDescriptor d;
    d.bucket = descriptorTextFrom(map, {"bucket", "bucket_id", "bucketId", "media_bucket", "mediaBucket", "storage_bucket",
                              "storageBucket"});
    if (auto path = descriptorTextFrom(map, {"path", "file_path", "filePath", "object_path", "objectPath", "remote_path",
                                   "remotePath", "storage_path", "storagePath", "media_path", "mediaPath"}))
        d.storagePath = safeDescriptorPath(*path);
    if (auto url = descriptorTextFrom(map, {"url", "media_url", "file_url", "safe_url", "public_url"}))
        d.url = kavelinSafeMediaUrl(*url);
    if (auto url = descriptorTextFrom(map, {"signed_url", "signedUrl", "private_url"})) d.signedUrl = kavelinSafeMediaUrl(*url);
    d.mimeType = descriptorTextFrom(map, {"mime", "mime_type", "content_type"});
    d.fileName = descriptorTextFrom(map, {"name", "filename", "file_name"});
    d.mediaType = descriptorTextFrom(map, {"type", "media_type", "wa_message_type"});
    d.size = descriptorIntFrom(map, {"size", "size_bytes", "file_size"});
    d.durationMs = descriptorIntFrom(map, {"duration_ms", "duration"});
    return d;
}

// Appends what `value` holds in reading order, a map before the maps nested in it. Numbers and
// booleans add nothing.
void appendDescriptors(json::View value, int depth, std::vector<KavelinWorkspaceMediaDescriptor> &out) {
    if (value.isNull() || depth >= kMaxDescriptorDepth) return;
    if (value.isString()) {
        const QString text = json::string(value).trimmed();
        if (text.isEmpty()) return;
        // Text that opens like JSON but does not decode falls through and is read as a plain URL
        // or path, so a file named "[1] plan.pdf" is still found.
        if (text.startsWith(QLatin1Char('{')) || text.startsWith(QLatin1Char('['))) {
            if (const json::DocumentResult decoded = json::readDocument(text.toUtf8())) {
                appendDescriptors(decoded.root(), depth + 1, out);
                return;
            }
        }
        // A plain string is a web URL or else a storage path. "../a.jpg" is neither; its empty
        // descriptor is still appended here, and fromRow drops it.
        KavelinWorkspaceMediaDescriptor d;
        d.url = kavelinSafeMediaUrl(text);
        if (!d.url) d.storagePath = safeDescriptorPath(text);
        out.push_back(std::move(d));
        return;
    }
    if (value.isArray()) {
        for (const json::View element : value.items())
            appendDescriptors(element, depth + 1, out);
        return;
    }
    if (!value.isObject()) return;
    KavelinWorkspaceMediaDescriptor d = descriptorFromMap(value);
    // A map counts as a medium only with a displayable URL or a path; a bucket, type or size alone
    // is not enough.
    if (d.displayUrl() || d.storagePath) out.push_back(std::move(d));
    // Nested maps and lists are walked even when the map itself gave a medium. Plain strings are
    // left out, since a caption or a name would otherwise be read as a storage path.
    for (const json::View nested : value.values())
        if (nested.isStructured()) appendDescriptors(nested, depth + 1, out);
}

// Recasts the flat columns under entry names that descriptorFromMap reads. For each entry the
// first non-null column is taken; an entry without one is not written, so a row with none of these
// columns gives an empty map.
Json flatDescriptor(json::View row) {
    Json flat = Json::object();
    const auto put = [&row, &flat](const char *entry, std::initializer_list<const char *> columns) {
        for (const char *column : columns) {
            const json::View value = json::member(row, column);
            if (value.isNull()) continue;
            flat[entry] = value.toJson();
            return;
        }
    };
    put("bucket", {"media_bucket", "storage_bucket"});
    put("path", {"media_path", "storage_path", "object_path"});
    put("url", {"media_url", "attachment_url", "file_url"});
    put("signed_url", {"signed_url"});
    put("mime", {"mime_type"});
    put("name", {"media_name", "file_name"});
    put("type", {"media_type", "wa_message_type"});
    put("size", {"media_size", "file_size"});
    put("duration_ms", {"duration_ms"});
    return flat;
}

// Only what locates the medium is part of the key: "chat_media|a.jpg||" for a bucket and path
// without URLs. Copies that differ in name, type or size alone therefore count as one medium.
QString descriptorDedupKey(const KavelinWorkspaceMediaDescriptor &d) {
    return d.bucket.value_or(QString()) + QLatin1Char('|') + d.storagePath.value_or(QString()) + QLatin1Char('|')
           + d.signedUrl.value_or(QString()) + QLatin1Char('|') + d.url.value_or(QString());
}

} // namespace

// A scheme is required, so a relative "a/b.jpg" is refused even though it parses as a URL. The
// text is returned trimmed but otherwise as written, not re-encoded.
std::optional<QString> kavelinSafeMediaUrl(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http") && scheme != QLatin1String("blob"))
        return std::nullopt;
    return trimmed;
}

// The fields are public and may be set without the filters of fromRow, so both are checked again
// here. A refused signed URL falls back on the plain one.
std::optional<QString> KavelinWorkspaceMediaDescriptor::displayUrl() const {
    if (signedUrl) {
        if (auto safe = kavelinSafeMediaUrl(*signedUrl)) return safe;
    }
    if (url) return kavelinSafeMediaUrl(*url);
    return std::nullopt;
}

QList<KavelinWorkspaceMediaDescriptor> KavelinWorkspaceMediaDescriptor::fromRow(json::View row) {
    std::vector<KavelinWorkspaceMediaDescriptor> collected;
    for (const char *key : {"media", "attachments", "attachment", "file", "document", "image", "video", "audio", "voice"})
        appendDescriptors(json::member(row, key), 0, collected);
    // A row without media columns adds nothing.
    if (row.isObject())
        if (const Json flat = flatDescriptor(row); !flat.empty()) appendDescriptors(flat, 0, collected);

    QList<KavelinWorkspaceMediaDescriptor> result;
    // Maps each key to its index in `result`, which only grows, so the indexes stay valid. A
    // repeated medium is replaced whole, not merged field by field.
    QHash<QString, qsizetype> positions;
    // The key of a descriptor with no bucket, path or URL: the three separators alone.
    const QString emptyKey = QStringLiteral("|||");
    for (KavelinWorkspaceMediaDescriptor &d : collected) {
        const QString key = descriptorDedupKey(d);
        if (key == emptyKey) continue;
        const auto found = positions.constFind(key);
        if (found != positions.constEnd()) {
            result[*found] = std::move(d); // the later copy wins, in the earlier place
            continue;
        }
        // Done before the append, while the size is still the index the new item will take.
        positions.insert(key, result.size());
        result.append(std::move(d));
    }
    return result;
}

} // namespace kavelin::workspace_inbox
