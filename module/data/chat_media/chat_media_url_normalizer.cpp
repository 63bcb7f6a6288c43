/*
 * Works out by text rules alone which storage object, file name and MIME type a media reference
 * stands for. Extraction tries the most telling form first: a storage URL marker anywhere in the
 * text, then the parsed path of a web URL, and last a bare object path cleaned by
 * normalizeRawPath. The direct-reference test is the gate between the two worlds, since whatever
 * passes it is left as it is and never becomes a bare object path. No state is kept besides
 * constant tables and compiled patterns.
 */
#include "chat_media/chat_media_url_normalizer.h"

#include <QMimeDatabase>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace kavelin::message {

namespace chat_media_normalizer {
namespace {

// The order matters, as the first marker that yields a bucket and a path wins. If
// "storage/v1/object/" came first, "storage/v1/object/public/chat_media/a.jpg" would give the
// bucket "public".
const QStringList &storageUrlMarkers() {
    static const QStringList markers{
        QStringLiteral("storage/v1/object/public/"), QStringLiteral("storage/v1/object/sign/"),
        QStringLiteral("storage/v1/object/authenticated/"), QStringLiteral("storage/v1/object/"),
        QStringLiteral("object/public/"), QStringLiteral("object/sign/"), QStringLiteral("object/authenticated/"),
        QStringLiteral("object/")};
    return markers;
}

const QStringList &pathPrefixes() {
    static const QStringList prefixes{
        QStringLiteral("/storage/v1/object/public/"), QStringLiteral("/storage/v1/object/sign/"),
        QStringLiteral("/storage/v1/object/authenticated/"), QStringLiteral("storage/v1/object/public/"),
        QStringLiteral("storage/v1/object/sign/"), QStringLiteral("storage/v1/object/authenticated/")};
    return prefixes;
}

QString withoutLeadingSlashes(QString text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == QLatin1Char('/')) ++i;
    return i ? text.mid(i) : text;
}

QStringList nonEmptyParts(const QString &text) { return text.split(QLatin1Char('/'), Qt::SkipEmptyParts); }

// Cuts at the first "#" or "?", whichever comes first.
QString withoutQueryOrFragment(const QString &text) {
    qsizetype cut = text.size();
    const qsizetype hash = text.indexOf(QLatin1Char('#'));
    const qsizetype question = text.indexOf(QLatin1Char('?'));
    if (hash >= 0) cut = std::min(cut, hash);
    if (question >= 0) cut = std::min(cut, question);
    return text.left(cut);
}

// Finds a marker in any letter case, while bucket and path keep their own case.
// "/storage/v1/object/sign/chat_media/a%20b.jpg?token=x" loses its query, matches the sign marker
// and, with `decode`, gives bucket "chat_media" and path "a b.jpg". The hint only stands in for a
// blank bucket segment; it does not override one found in the text.
std::optional<ChatMediaStorageRef> embeddedStorageRef(const QString &input, const std::optional<QString> &hint,
                                                      bool decode) {
    QString text = input.trimmed();
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    text = withoutQueryOrFragment(text);
    const QString lower = text.toLower();
    for (const QString &marker : storageUrlMarkers()) {
        const qsizetype at = lower.indexOf(marker);
        if (at < 0) continue;
        const QStringList parts = nonEmptyParts(withoutLeadingSlashes(text.mid(at + marker.size())));
        if (parts.size() < 2) continue;
        // The bucket is split off before the path is decoded, so an encoded slash in an object
        // name cannot shift the boundary between the two.
        std::optional<QString> bucket = ChatMediaUrlNormalizer::cleanBucket(parts.first());
        if (!bucket) bucket = hint;
        QString path = parts.mid(1).join(QLatin1Char('/')).trimmed();
        // A URL names its object percent-encoded; storage is asked by the object's own name.
        if (decode) path = QUrl::fromPercentEncoding(path.toUtf8());
        if (bucket && !bucket->isEmpty() && !path.isEmpty()) return ChatMediaStorageRef{*bucket, path};
    }
    return std::nullopt;
}

} // namespace
} // namespace chat_media_normalizer

bool ChatMediaUrlNormalizer::isUuid(const QString &text) {
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(text.trimmed()).hasMatch();
}

bool ChatMediaUrlNormalizer::isDirectReference(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return false;
    const QString lower = trimmed.toLower();
    for (const char *scheme : {"http://", "https://", "file:", "content:", "blob:", "data:"})
        if (lower.startsWith(QLatin1String(scheme))) return true;
    // A leading slash counts as a local path here, so normalizeRawPath returns such text unchanged
    // apart from trimming.
    if (trimmed.startsWith(QLatin1Char('/'))) return true;
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:[\\\\/]"));
    return drive.match(trimmed).hasMatch();
}

QString ChatMediaUrlNormalizer::normalizeRawPath(const QString &text) {
    QString value = text.trimmed();
    if (value.isEmpty()) return {};
    if (isDirectReference(value)) return value;
    // Drive paths such as "C:\a.png" have already returned above, so the backslashes turned here
    // belong to relative paths. This has to precede the prefix search, which knows forward slashes
    // only.
    value.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const qsizetype hash = value.indexOf(QLatin1Char('#'));
    if (hash >= 0) value.truncate(hash);
    const qsizetype question = value.indexOf(QLatin1Char('?'));
    if (question >= 0) value.truncate(question);
    // Text before the prefix goes too: "host/storage/v1/object/public/chat_media/a.jpg" becomes
    // "chat_media/a.jpg". The bucket stays as the first segment, and tryExtractStorageRef splits
    // it off.
    for (const QString &prefix : chat_media_normalizer::pathPrefixes()) {
        const qsizetype at = value.indexOf(prefix);
        if (at >= 0) {
            value = value.mid(at + prefix.size());
            break;
        }
    }
    value = chat_media_normalizer::withoutLeadingSlashes(value);
    // Doubled slashes go first because the loop after it compares literal text: "chat//chat/a.jpg"
    // becomes "chat/chat/a.jpg" and then "chat/a.jpg". Each round drops five characters, and one
    // "chat/" is kept.
    static const QRegularExpression slashes(QStringLiteral("/{2,}"));
    value.replace(slashes, QStringLiteral("/"));
    while (value.startsWith(QLatin1String("chat/chat/"))) value.remove(0, 5);
    return value.trimmed();
}

std::optional<QString> ChatMediaUrlNormalizer::cleanBucket(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    const QString cleaned = chat_media_normalizer::withoutLeadingSlashes(text->trimmed());
    if (cleaned.isEmpty()) return std::nullopt;
    return cleaned;
}

bool ChatMediaUrlNormalizer::looksLikeBucketName(const QString &text) {
    const QString lower = text.trimmed().toLower();
    // A dot suggests a file name. UUIDs must be refused before the list below, because their
    // hyphens would match "-" and a folder named by an id would pass for a bucket.
    if (lower.isEmpty() || lower.contains(QLatin1Char('.')) || isUuid(lower)) return false;
    if (lower == QLatin1String("chat_media")) return true;
    for (const char *part : {"-", "_", "chat", "media", "visitor", "asset", "quickrepl"})
        if (lower.contains(QLatin1String(part))) return true;
    return false;
}

std::optional<ChatMediaStorageRef> ChatMediaUrlNormalizer::tryExtractStorageRef(const QString &input,
                                                                                const std::optional<QString> &hintBucket) {
    const QString text = input.trimmed();
    if (text.isEmpty()) return std::nullopt;
    const std::optional<QString> hint = cleanBucket(hintBucket);
    // Percent-decoding is tied to this flag: in a bare path a "%20" is taken as part of the
    // object's name and stays.
    const bool isWebUrl = text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"));
    if (auto found = chat_media_normalizer::embeddedStorageRef(text, hint, isWebUrl)) return found;
    if (isWebUrl) {
        const QUrl url(text, QUrl::StrictMode);
        if (url.isValid()) {
            const QString encodedPath = url.path(QUrl::FullyEncoded);
            if (auto found = chat_media_normalizer::embeddedStorageRef(encodedPath, hint, true)) return found;
            const QStringList segments = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'));
            const qsizetype object = segments.indexOf(QStringLiteral("object"));
            // The subtraction counts the segments after "object". Three are needed: one that is
            // skipped, the bucket, and at least one for the path. The segments are already
            // decoded, so the path is not decoded again.
            if (object >= 0 && segments.size() - object - 1 >= 3) {
                std::optional<QString> bucket = cleanBucket(segments.at(object + 2));
                if (!bucket) bucket = hint;
                const QString path = segments.mid(object + 3).join(QLatin1Char('/')).trimmed();
                if (bucket && !path.isEmpty()) return ChatMediaStorageRef{*bucket, path};
            }
        }
    }
    const QString normalized = normalizeRawPath(text);
    // Web URLs that matched nothing above end here, as do local paths and "data:" text, since
    // normalizeRawPath hands them back unchanged.
    if (normalized.isEmpty() || isDirectReference(normalized)) return std::nullopt;
    const QStringList parts = chat_media_normalizer::nonEmptyParts(normalized);
    if (parts.isEmpty()) return std::nullopt;
    // A leading bucket name beats the hint: "chat_media/a.jpg" gives path "a.jpg" whatever the
    // hint says. "2024/a.jpg" does not pass the test, so it keeps its folder in the path and takes
    // the hinted bucket, or "chat_media" without a hint.
    if (parts.size() >= 2 && looksLikeBucketName(parts.first())) {
        if (const auto bucket = cleanBucket(parts.first()))
            return ChatMediaStorageRef{*bucket, parts.mid(1).join(QLatin1Char('/'))};
    }
    return ChatMediaStorageRef{hint.value_or(QStringLiteral("chat_media")), normalized};
}

QString ChatMediaUrlNormalizer::inferMimeType(const std::optional<QString> &explicitMime,
                                              const std::optional<QString> &fileName,
                                              const std::optional<QString> &path) {
    if (explicitMime) {
        const QString mime = explicitMime->trimmed().toLower();
        if (!mime.isEmpty()) return mime;
    }
    static const QMimeDatabase database;
    for (const auto &candidate : {fileName, path}) {
        if (!candidate) continue;
        const QString trimmed = candidate->trimmed();
        if (trimmed.isEmpty()) continue;
        // Matching by extension needs no file on disk, so object paths work as well. An unknown
        // extension gives Qt's default type, which is skipped to let the path be tried after the
        // name.
        const QMimeType type = database.mimeTypeForFile(trimmed, QMimeDatabase::MatchExtension);
        if (type.isValid() && !type.isDefault()) return type.name().toLower();
    }
    return QStringLiteral("application/octet-stream");
}

QString ChatMediaUrlNormalizer::inferFileName(const std::optional<QString> &name, const QString &fallback,
                                              const std::optional<QString> &path) {
    if (name) {
        const QString trimmed = name->trimmed();
        if (!trimmed.isEmpty()) return trimmed;
    }
    const QString value = path ? path->trimmed() : QString();
    if (value.isEmpty()) return fallback;
    // Parsing as a URL drops query and fragment and decodes the name: "chat/a%20b.jpg?x=1" gives
    // "a b.jpg". For "chat/dir/" the last part is empty both here and after normalising, so the
    // fallback is returned.
    const QUrl url(value, QUrl::TolerantMode);
    if (url.isValid() && !url.path().isEmpty()) {
        // Windows paths arrive with backslashes; their last part is the name as well.
        const QString decoded = url.path(QUrl::FullyDecoded);
        const QString last = decoded.split(QRegularExpression(QStringLiteral("[/\\\\]"))).last().trimmed();
        if (!last.isEmpty()) return last;
    }
    const QString normalized = normalizeRawPath(value);
    if (normalized.isEmpty()) return fallback;
    const QString last = normalized.split(QLatin1Char('/')).last().trimmed();
    return last.isEmpty() ? fallback : last;
}

bool ChatMediaUrlNormalizer::looksLikePdf(const std::optional<QString> &fileName, const std::optional<QString> &mime,
                                          const std::optional<QString> &path) {
    if (mime && mime->toLower().contains(QLatin1String("pdf"))) return true;
    // The path counts only when the name is missing or blank. The empty fallback makes a reference
    // with neither name nor path answer false.
    return inferFileName(fileName, QString(), path).toLower().endsWith(QLatin1String(".pdf"));
}

} // namespace kavelin::message
