/*
 * Turns a media source string into bytes and stores those bytes as a new file in a folder.
 * loadChatMediaSourceBytes sorts the source by its form (data URI, local file, http or https) and
 * hands problems back as text; saveChatMediaDownloadTarget awaits it, throws that text as a
 * ChatMediaDownloadError, and then searches for a free name. Network loads share one HttpTransport
 * held in the composition scope, built on first use and dropped by the reset function. The folder
 * overrides are function statics, so they outlive that reset.
 */
#include "chat_media/chat_media_download_target.h"

#include "chat_media/chat_media_local_reference_policy.h"
#include "runtime/async/timeout.h"
#include "runtime/composition/composition_scope.h"
#include "supabase/errors.h"
#include "supabase/http_transport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <memory>

namespace kavelin::message {

namespace chat_media_download_target {
namespace {

// The downloads' transport, kept by the composition root.
struct DownloadTransport {
    // Null until transport() fills it, and again after resetChatMediaDownloadTargetForTests.
    std::unique_ptr<supabase::HttpTransport> transport;
};

std::unique_ptr<supabase::HttpTransport> &transportSlot() { return compositionScoped<DownloadTransport>().transport; }

supabase::HttpTransport &transport() {
    auto &slot = transportSlot();
    if (!slot) slot = std::make_unique<supabase::HttpTransport>(Clock::shared(), seconds(120));
    return *slot;
}

// The folder a test chose, for the whole run: a test's own root does not reset it.
std::optional<QString> &folderOverride() {
    static std::optional<QString> folder;
    return folder;
}

// Read only by chatMediaPicturesFolder, so redirecting the downloads leaves the pictures folder as
// it was.
std::optional<QString> &picturesOverride() {
    static std::optional<QString> folder;
    return folder;
}

// Leaves `bytes` unset, which tells a failure from an empty file, whose bytes are set but have
// size 0.
ChatMediaSourceLoad failed(const QString &text) { return {std::nullopt, text}; }

// Accepts "/tmp/a.png", "C:\a.png" and "C:/a.png"; "C:a.png" has no separator after the drive and
// does not match.
bool isAbsoluteLocalPath(const QString &text) {
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:[\\\\/]"));
    return text.startsWith(QLatin1Char('/')) || drive.match(text).hasMatch();
}

ChatMediaSourceLoad readLocalFile(const QString &path, qint64 maxBytes) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists() || !info.isFile()) return failed(QStringLiteral("Fichier local introuvable."));
    if (info.size() > maxBytes) return failed(QStringLiteral("Fichier trop volumineux."));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return failed(QStringLiteral("Fichier local introuvable."));
    // Asks for one byte past the cap, so a file that grew after the size check is refused instead
    // of being cut short: with a cap of 10, reading 11 bytes gives the failure.
    const QByteArray bytes = file.read(maxBytes + 1);
    if (bytes.size() > maxBytes) return failed(QStringLiteral("Fichier trop volumineux."));
    return {bytes, {}};
}

ChatMediaSourceLoad decodeDataUri(const QString &source) {
    const qsizetype comma = source.indexOf(QLatin1Char(','));
    // A comma in last place means there is no payload, so "data:text/plain," is refused as well as
    // a source without a comma.
    if (comma <= 0 || comma == source.size() - 1) return failed(QStringLiteral("URL data invalide."));
    // Only the header is lowered; base64 is case-sensitive, so the payload must keep its case.
    const QString header = source.left(comma).toLower();
    const QString payload = source.mid(comma + 1);
    if (header.contains(QLatin1String(";base64"))) {
        const auto decoded = QByteArray::fromBase64Encoding(payload.trimmed().toLatin1());
        if (!decoded) return failed(QStringLiteral("URL data invalide."));
        return {decoded.decoded, {}};
    }
    return {QUrl::fromPercentEncoding(payload.toUtf8()).toUtf8(), {}};
}

// Other 3xx codes, such as 304, are not followed and go on to the ok() check of the loader.
bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

} // namespace
} // namespace chat_media_download_target

QString avoidReservedDeviceFileName(const QString &name) {
    // Anchored at both ends, so "CON" matches and "CONTRACT" does not.
    static const QRegularExpression reserved(QStringLiteral("^(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9])$"),
                                             QRegularExpression::CaseInsensitiveOption);
    // Windows reserves the device name whatever follows the first dot, so "COM1.tar.gz" is
    // compared as "COM1".
    const QString stem = name.section(QLatin1Char('.'), 0, 0).trimmed();
    return reserved.match(stem).hasMatch() ? QLatin1Char('_') + name : name;
}

// Passing nullopt or an empty string makes chatMediaDownloadFolder ask the platform again.
void setChatMediaDownloadFolderForTests(std::optional<QString> folder) {
    chat_media_download_target::folderOverride() = std::move(folder);
}

void setChatMediaPicturesFolderForTests(std::optional<QString> folder) {
    chat_media_download_target::picturesOverride() = std::move(folder);
}

QString chatMediaPicturesFolder() {
    QString folder = chat_media_download_target::picturesOverride().value_or(QString());
    // There is no second choice here as there is for downloads, so the result can be empty.
    if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!folder.isEmpty()) QDir().mkpath(folder);
    return folder;
}

// Must not run while a load is under way: the loader keeps a reference to the transport across its
// awaits.
void resetChatMediaDownloadTargetForTests() { chat_media_download_target::transportSlot().reset(); }

QString chatMediaDownloadFolder() {
    QString folder = chat_media_download_target::folderOverride().value_or(QString());
    if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The result of mkpath is not looked at; saveChatMediaDownloadTarget tests isDir() itself
    // before it writes.
    if (!folder.isEmpty()) QDir().mkpath(folder);
    return folder;
}

// The parameters are taken by value because the coroutine still needs them after a suspension,
// when the caller's own strings may be gone.
Task<ChatMediaSourceLoad> loadChatMediaSourceBytes(QString source, ChatMediaSourceLoadOptions options) {
    using namespace chat_media_download_target;
    const QString trimmed = source.trimmed();
    if (trimmed.isEmpty()) co_return failed(QStringLiteral("Source de téléchargement introuvable."));
    if (trimmed.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) {
        ChatMediaSourceLoad load = decodeDataUri(trimmed);
        // The cap applies to the decoded bytes, not to the longer base64 text.
        if (load.bytes && load.bytes->size() > options.maxBytes) co_return failed(QStringLiteral("Fichier trop volumineux."));
        co_return load;
    }
    // A host in a file: URI or a UNC path would open a connection to another machine.
    if (ChatMediaLocalReferencePolicy::isAlwaysRefused(trimmed)) co_return failed(QStringLiteral("Fichier local introuvable."));
    if (trimmed.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(trimmed);
        if (!url.isValid()) co_return failed(QStringLiteral("Fichier local introuvable."));
        co_return readLocalFile(url.toLocalFile(), options.maxBytes);
    }
    // Has to come before the URL parsing, which would take the drive letter of "C:/a.png" for a
    // scheme.
    if (isAbsoluteLocalPath(trimmed)) co_return readLocalFile(trimmed, options.maxBytes);

    QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) co_return failed(QStringLiteral("URL de téléchargement invalide."));
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        co_return failed(QStringLiteral("Schéma de téléchargement non supporté: ") + scheme + QLatin1Char('.'));

    supabase::HttpTransport &http = transport();
    // One deadline covers the whole redirect chain: with 120 seconds, a first hop that takes 50
    // leaves 70 for the next. The monotonic clock keeps changes of the system time out of it.
    const qint64 deadline = http.clock().monotonicMicros() + options.timeoutMicros;
    for (int hop = 0;; ++hop) {
        const qint64 left = deadline - http.clock().monotonicMicros();
        if (left <= 0) co_return failed(QStringLiteral("Téléchargement trop long, réessayez."));
        supabase::HttpRequest request;
        request.method = "GET";
        request.url = url;
        request.timeoutMicros = left;
        request.maxResponseBytes = options.maxBytes;
        request.operation = QStringLiteral("media download");
        supabase::HttpResponse response;
        try {
            response = co_await http.send(std::move(request));
        } catch (const TimeoutError &) {
            co_return failed(QStringLiteral("Téléchargement trop long, réessayez."));
        } catch (const supabase::TransportException &error) {
            if (error.kind == supabase::TransportException::Kind::tooLarge)
                co_return failed(QStringLiteral("Fichier trop volumineux."));
            co_return failed(QStringLiteral("Téléchargement impossible, vérifiez la connexion."));
        } catch (...) {
            // Whatever else send throws becomes a failure text too, since callers look at
            // `failure` and expect no exception.
            co_return failed(QStringLiteral("Téléchargement impossible, vérifiez la connexion."));
        }
        if (isRedirect(response.status)) {
            // A Location may be relative and is resolved against the current hop: "b.png" received
            // at "/m/a.png" leads to "/m/b.png" on the same host.
            const QUrl next = url.resolved(QUrl(QString::fromUtf8(response.header("location")).trimmed()));
            const QString nextScheme = next.scheme().toLower();
            // With maxRedirects at 5, hops 0 to 4 may redirect; a redirect in the sixth response
            // is refused.
            const bool allowed = next.isValid() && hop < options.maxRedirects &&
                                 (nextScheme == QLatin1String("https") ||
                                  (nextScheme == QLatin1String("http") && scheme == QLatin1String("http")));
            if (!allowed) co_return failed(QStringLiteral("Téléchargement refusé (") + QString::number(response.status) + QStringLiteral(")."));
            url = next;
            continue;
        }
        if (!response.ok())
            co_return failed(QStringLiteral("Téléchargement refusé (") + QString::number(response.status) + QStringLiteral(")."));
        co_return ChatMediaSourceLoad{response.body, {}};
    }
}

Task<ChatMediaDownloadSavedFile> saveChatMediaDownloadTarget(QString sourceUrl, QString fileName, QString mimeType,
                                                             std::optional<QString> into) {
    (void)mimeType;
    const ChatMediaSourceLoad load = co_await loadChatMediaSourceBytes(sourceUrl);
    if (!load.bytes) throw ChatMediaDownloadError(load.failure);
    // A load can succeed with zero bytes, for example from an empty local file; stopping here
    // leaves no empty file behind.
    if (load.bytes->isEmpty()) throw ChatMediaDownloadError(QStringLiteral("Fichier vide ou illisible."));

    // A folder passed in is not created here, so it must already exist.
    const QString folder = into ? *into : chatMediaDownloadFolder();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        throw ChatMediaDownloadError(QStringLiteral("Dossier de téléchargement introuvable."));
    static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
    // Keeps only what follows the last separator, so "../../a.png" becomes "a.png" and cannot
    // leave the folder.
    QString name = fileName.trimmed().split(separators).last().trimmed();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) name = QStringLiteral("fichier");
    // Done before the name is split, so numbered candidates keep the prefix: "_CON.txt", then
    // "_CON (1).txt".
    name = avoidReservedDeviceFileName(name);
    // Only the last dot counts: "a.tar.gz" gives "a.tar" and ".gz". A leading dot starts no
    // extension, so ".profile" becomes ".profile (1)".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();

    const QDir dir(folder);
    for (int k = 0; k < 10'000; ++k) {
        const QString candidate = k == 0 ? name : stem + QStringLiteral(" (") + QString::number(k) + QLatin1Char(')') + extension;
        const QString path = dir.filePath(candidate);
        if (QFileInfo::exists(path)) continue;
        QFile file(path);
        // Exclusive create: a batch running at the same time that took this name moves us on.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // If the name exists now, another writer took it after the check above, and the next
            // number is tried. Otherwise creating the file failed for another reason, and the
            // search ends.
            if (QFileInfo::exists(path)) continue;
            throw ChatMediaDownloadError(QStringLiteral("Écriture du fichier impossible."));
        }
        // write() may only fill a buffer, so an error such as a full disk can first show in
        // flush().
        const bool written = file.write(*load.bytes) == load.bytes->size() && file.flush();
        file.close();
        if (!written) {
            // The exclusive create proves that this call made the file, so deleting the partial
            // copy cannot hit someone else's.
            file.remove();
            throw ChatMediaDownloadError(QStringLiteral("Écriture du fichier impossible."));
        }
        co_return ChatMediaDownloadSavedFile{candidate};
    }
    // Reached only when the plain name and the numbers 1 to 9999 are all taken.
    throw ChatMediaDownloadError(QStringLiteral("Écriture du fichier impossible."));
}

} // namespace kavelin::message
