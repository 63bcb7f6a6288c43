/*
 * Keeps the outbox's private copies of attachments on disk. cacheLocalFile checks the ids,
 * resolves the source, builds a folder per message and runs copyDurably off the calling thread.
 * removeUnreferencedCopies later compares that folder tree with the stored entries and deletes the
 * rest. It must therefore receive every entry whose copies are still needed: a copy whose entry is
 * not in the list is removed.
 */
#include "outbox/outbox_attachment_reader.h"

#include "runtime/async/off_thread.h"
#include "runtime/ids/uuid.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QUrl>

namespace kavelin::message {

namespace {

const QString kMissingFile = QStringLiteral("Fichier introuvable pour la pièce jointe.");
const QString kBadConversation = QStringLiteral("Conversation invalide pour la pièce jointe.");
const QString kCopyFailed = QStringLiteral("Copie de la pièce jointe impossible.");

} // namespace

// QSaveFile writes to a temporary file and gives it the target's name on commit, so a reader never
// meets a half-written target and an existing target stays intact until then.
bool OutboxAttachmentReader::copyDurably(const QString &source, const QString &target) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return false;
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) return false;
    QByteArray chunk;
    // 1 << 20 is 1048576 bytes, so a file of 2.5 MiB is copied in two full chunks and one half
    // chunk.
    constexpr qint64 kChunk = 1 << 20;
    while (!in.atEnd()) {
        chunk = in.read(kChunk);
        // An empty read alone is not a failure; it counts as one only when the file also reports
        // an error.
        if (chunk.isEmpty() && in.error() != QFile::NoError) {
            out.cancelWriting();
            return false;
        }
        // A short write, as on a full disk, is treated as a failure, so a truncated copy is never
        // committed.
        if (out.write(chunk) != chunk.size()) {
            out.cancelWriting();
            return false;
        }
    }
    return out.commit();
}

namespace {

// A plain path or a file: URL naming a regular file on this machine; nothing else is read.
std::optional<QString> localSource(const QString &path) {
    if (path.isEmpty()) return std::nullopt;
    QString local = path;
    const QUrl url(path);
    if (url.isValid() && url.scheme().size() > 1) { // "C:" is a drive, not a scheme
        if (url.scheme() != QLatin1String("file")) return std::nullopt;
        local = url.toLocalFile();
    }
    const QFileInfo info(local);
    // Folders are refused as well as missing paths.
    if (!info.exists() || !info.isFile()) return std::nullopt;
    return info.absoluteFilePath();
}

} // namespace

QString OutboxAttachmentReader::outboxFolder() const {
    return QDir(_supportFolder).filePath(QStringLiteral("chat_outbox"));
}

Task<QString> OutboxAttachmentReader::cacheLocalFile(OutboxAttachmentDraft draft, QString conversationId, int index,
                                                     QString localId) const {
    // Returns before the id checks, since no folder is made for a draft that is already remote.
    if (draft.isRemoteReusable()) co_return draft.remoteUrl.value_or(draft.remotePath.value_or(QString()));
    // Both names become folders: only ids of a known form may.
    if (!conversationId.isEmpty() && !uuid::isUuid(conversationId)) throw OutboxAttachmentError(kBadConversation);
    // The local id may never be empty, while an empty conversation id is accepted and filed under
    // "pending". A free text such as ".." would otherwise change the folder.
    if (!uuid::isUuid(localId)) throw OutboxAttachmentError(kBadConversation);
    const std::optional<QString> source = localSource(draft.path);
    if (!source) throw OutboxAttachmentError(kMissingFile);
    // Lower case makes one UUID written in two ways lead to the same folder.
    const QString dir = QDir(outboxFolder())
                            .filePath((conversationId.isEmpty() ? QStringLiteral("pending") : conversationId.toLower()) +
                                      QLatin1Char('/') + localId.toLower());
    if (!QDir().mkpath(dir)) throw OutboxAttachmentError(kCopyFailed);
    QString extension = extensionFromDraft(draft);
    // The extension becomes part of a path of ours: no separator may come with it.
    if (extension.contains(QLatin1Char('/')) || extension.contains(QLatin1Char('\\')) || extension.contains(QLatin1Char(':')))
        extension = extFromMime(draft.mimeType);
    // The index separates the attachments of one message: the second one, a PNG, becomes "1.png".
    // Repeating the same index and extension replaces the earlier copy.
    const QString target = QDir(dir).filePath(QString::number(index) + extension);
    const QString from = *source;
    // The callable owns copies of both paths and calls a static method, so the worker does not
    // touch this object.
    OffThread<bool> copy([from, target]() { return copyDurably(from, target); });
    if (!co_await std::move(copy)) throw OutboxAttachmentError(kCopyFailed);
    co_return target;
}

// An existing empty file gives 0, not the fallback; the fallback serves an empty path, a missing
// file or a folder.
qint64 OutboxAttachmentReader::computeLength(const QString &path, std::optional<qint64> fallbackLength) {
    if (!path.isEmpty()) {
        const QFileInfo info(path);
        if (info.exists() && info.isFile()) return info.size();
    }
    return fallbackLength.value_or(0);
}

int OutboxAttachmentReader::removeUnreferencedCopies(const QList<OutboxEntry> &entries) const {
    QSet<QString> referenced;
    for (const OutboxEntry &entry : entries)
        for (const OutboxAttachment &attachment : entry.attachments)
            if (!attachment.localPath.isEmpty()) referenced.insert(QFileInfo(attachment.localPath).absoluteFilePath());
    const QString root = outboxFolder();
    int removed = 0;
    // Hidden files are listed too; left out, they would stay and keep their folder from being
    // removed.
    QDirIterator files(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = QFileInfo(files.next()).absoluteFilePath();
        // Counts successful removals alone; a file that cannot be deleted stays, and its folder
        // with it.
        if (!referenced.contains(path) && QFile::remove(path)) ++removed;
    }
    // Deepest first, so a parent is empty once its children went.
    QStringList dirs;
    QDirIterator folders(root, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (folders.hasNext())
        dirs.append(folders.next());
    // A folder's path is always longer than its parent's, which it begins with, so sorting by
    // length is enough. The outbox folder itself is not in the list and stays.
    std::sort(dirs.begin(), dirs.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &dir : dirs)
        QDir().rmdir(dir); // only when empty
    return removed;
}

QString OutboxAttachmentReader::extensionOfName(const QString &fileName) {
    const QString base = QFileInfo(fileName).fileName();
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    // Covers both no point (-1) and a leading point (0): ".jpg" gives nothing, "archive.tar.gz"
    // gives ".gz". The case of the name is kept.
    if (dot <= 0) return {};
    return base.mid(dot);
}

// The first table word found anywhere in the MIME type decides: "audio/mpeg" gives ".mp3", and a
// type with none of the words, such as "application/pdf", gives ".bin".
QString OutboxAttachmentReader::extFromMime(const QString &mime) {
    static const std::pair<const char *, const char *> table[] = {
        {"mpeg", ".mp3"}, {"mp3", ".mp3"},       {"aac", ".aac"},  {"ogg", ".ogg"},  {"wav", ".wav"},
        {"webm", ".webm"}, {"mp4", ".mp4"},      {"quicktime", ".mov"}, {"mov", ".mov"}, {"png", ".png"},
        {"gif", ".gif"},   {"webp", ".webp"},    {"jpeg", ".jpg"}, {"jpg", ".jpg"}};
    for (const auto &[word, extension] : table)
        if (mime.contains(QLatin1String(word))) return QString::fromLatin1(extension);
    return QStringLiteral(".bin");
}

QString OutboxAttachmentReader::extensionFromDraft(const OutboxAttachmentDraft &draft) {
    const QString ext = extensionOfName(draft.fileName);
    return ext.isEmpty() ? extFromMime(draft.mimeType) : ext;
}

// Same rule as for a draft, so a stored attachment with the same name and MIME type resolves to
// the same extension.
QString OutboxAttachmentReader::resolveExtension(const OutboxAttachment &attachment) {
    const QString ext = extensionOfName(attachment.fileName);
    return ext.isEmpty() ? extFromMime(attachment.mimeType) : ext;
}

} // namespace kavelin::message
