/*
 * Saves the media of a message to disk one after the other and reports what was saved and what
 * failed. downloadMessageMedia completes the list of media if needed, then passes it to the
 * installed handler or to the built-in way. The built-in way resolves a link for each medium,
 * fetches its bytes, cleans the file name and writes the file under a name that is still free. The
 * handler and the network manager live in state tied to the composition root, and both are looked
 * up at the moment they are needed.
 */
#include "message/chat/widgets/bubbles/bubble_media_downloads.h"

#include "message/chat/services/media/chat_media_resolver.h"
#include "message/chat/services/media/chat_message_media_adapter.h"
#include "message/chat/widgets/bubbles/bubble_media_safe_link.h"
#include "runtime/composition/composition_scope.h"

#include <QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QStandardPaths>

#include <memory>

namespace kavelin::message {

namespace {

// How media are saved and the network they come through, per composition root: a later root
// starts with the built-in way and a network access of its own (no earlier cookies or cache).
struct BubbleDownloadState {
    BubbleMediaDownloads::Handler handler;
    std::unique_ptr<QNetworkAccessManager> network;
};

BubbleMediaDownloads::Handler &bubbleDownloadHandler() { return compositionScoped<BubbleDownloadState>().handler; }

QNetworkAccessManager &bubbleDownloadNetwork() {
    auto &network = compositionScoped<BubbleDownloadState>().network;
    if (!network) network = std::make_unique<QNetworkAccessManager>();
    return *network;
}

QString bubbleDownloadFolder() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (dir.isEmpty()) dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return dir;
}

QString uniquePathIn(const QString &dir, const QString &name) {
    const QFileInfo info(name);
    const QString base = info.completeBaseName().isEmpty() ? QStringLiteral("fichier") : info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    QString candidate = QDir(dir).filePath(base + suffix);
    for (int i = 1; QFileInfo::exists(candidate); ++i)
        candidate = QDir(dir).filePath(base + QStringLiteral(" (") + QString::number(i) + QLatin1Char(')') + suffix);
    return candidate;
}

// An empty array stands for every failure here: a malformed data link, a refused address, a
// network error or a bad status. A file that is really empty looks the same to the caller. The
// link is taken by value so that it stays alive in the coroutine across the wait.
Task<QByteArray> fetchBubbleMedia(QString link) {
    const QString trimmed = link.trimmed();
    if (trimmed.toLower().startsWith(QLatin1String("data:"))) {
        const qsizetype comma = trimmed.indexOf(QLatin1Char(','));
        if (comma <= 0) co_return QByteArray();
        auto decoded = QByteArray::fromBase64Encoding(trimmed.mid(comma + 1).toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        co_return decoded ? *decoded : QByteArray();
    }
    const auto url = parseSafeBubbleMediaExternalUrl(trimmed);
    if (!url) co_return QByteArray();
    QNetworkRequest request(*url);
    request.setTransferTimeout(60000);
    // The coroutine owns the reply, so it outlives the wait and is freed on each way out.
    std::unique_ptr<QNetworkReply> reply(bubbleDownloadNetwork().get(request));
    co_await qCoro(reply.get()).waitForFinished();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 400) co_return QByteArray();
    co_return reply->readAll();
}

Task<BubbleMediaDownloadResult> bubbleBuiltInDownload(Message message, QList<ChatResolvedMedia> media) {
    BubbleMediaDownloadResult result;
    for (const auto &medium : media) {
        if (!BubbleMediaDownloads::isDownloadable(medium)) continue;
        // Counts the media that pass isDownloadable, not all those handed in, so a list of nothing
        // but reactions ends with 0 requested.
        ++result.requested;
        ChatResolvedMedia resolved = medium;
        // If resolving throws, the medium is kept as it was handed in, since it may already carry
        // a usable link. Without one, the empty link test below records the failure.
        try {
            resolved = co_await ChatMediaResolver::resolveMediaUrl(message, medium, false,
                                                                   ChatMediaResolutionIntent::explicitUserAction);
        } catch (...) {
        }
        // The resolved address comes first and the signed one is the fallback when it is blank.
        QString link = resolved.resolvedUrl().trimmed();
        if (link.isEmpty()) link = resolved.signedUrl().value_or(QString()).trimmed();
        if (link.isEmpty()) {
            result.failures.append(QStringLiteral("Source de téléchargement introuvable."));
            continue;
        }
        const QByteArray bytes = co_await fetchBubbleMedia(link);
        if (bytes.isEmpty()) {
            result.failures.append(QStringLiteral("Fichier vide ou illisible."));
            continue;
        }
        const QString dir = bubbleDownloadFolder();
        // The result is not tested here: when the folder cannot be created, opening the file fails
        // and that failure is recorded.
        QDir().mkpath(dir);
        // Media are saved in turn, so the search for a free name already sees the files written
        // before. Two media both named image.jpg end up as image.jpg and "image (1).jpg".
        const QString path = uniquePathIn(dir, BubbleMediaDownloads::safeFileName(resolved.fileName()));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            result.failures.append(QStringLiteral("Fichier vide ou illisible."));
            continue;
        }
        result.savedFiles.append(QFileInfo(path).fileName());
    }
    co_return result;
}

} // namespace

// An empty list means all downloadable media of the message. A list given by the caller goes to
// the handler unfiltered; the built-in way skips what cannot be downloaded.
Task<BubbleMediaDownloadResult> BubbleMediaDownloads::downloadMessageMedia(Message message, QList<ChatResolvedMedia> media) {
    if (media.isEmpty()) media = downloadableMediaFor(message);
    if (auto &handler = bubbleDownloadHandler()) return handler(std::move(message), std::move(media));
    return bubbleBuiltInDownload(std::move(message), std::move(media));
}

bool BubbleMediaDownloads::isDownloadable(const ChatResolvedMedia &media) {
    // Kinds not named here are accepted, so a kind added later is downloadable unless it is listed
    // with these two.
    switch (media.kind()) {
    case ChatResolvedMediaKind::reaction:
    case ChatResolvedMediaKind::unknown: return false;
    default: break;
    }
    const auto nonBlank = [](const QString &s) { return !s.trimmed().isEmpty(); };
    // One non-blank reference or path is enough, even if it is not a link yet, because the
    // built-in download tries to resolve it first.
    return nonBlank(media.resolvedUrl()) || nonBlank(media.signedUrl().value_or(QString())) ||
           nonBlank(media.rawReference()) || nonBlank(media.normalizedPath()) ||
           nonBlank(media.effectiveStoragePath().value_or(QString()));
}

QList<ChatResolvedMedia> BubbleMediaDownloads::downloadableMediaFor(const Message &message) {
    QList<ChatResolvedMedia> list;
    const auto all = ChatMessageMediaAdapter::resolve(message);
    // A message whose media cannot be resolved gives an empty list, the same as one without media.
    if (!all) return list;
    for (const auto &media : *all)
        if (isDownloadable(media)) list.append(media);
    return list;
}

// The order of the steps matters. The query is cut before percent-decoding, so "a%23b.png?x=1"
// keeps its encoded # and becomes "a#b.png". Folders are removed after decoding, so an encoded
// slash counts too: "..%2Fa.png" becomes "a.png".
QString BubbleMediaDownloads::safeFileName(const QString &name) {
    QString cleaned = name;
    const qsizetype cut = cleaned.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    if (cut >= 0) cleaned.truncate(cut);
    cleaned = QUrl::fromPercentEncoding(cleaned.toUtf8());
    cleaned = cleaned.section(QRegularExpression(QStringLiteral("[/\\\\]")), -1);
    cleaned.replace(QRegularExpression(QStringLiteral("[<>:\"|*\\x00-\\x1F]")), QStringLiteral("_"));
    cleaned = cleaned.trimmed();
    while (cleaned.endsWith(QLatin1Char('.')) || cleaned.endsWith(QLatin1Char(' '))) cleaned.chop(1);
    // Windows reserves these device names with or without an extension, in any case: con.txt
    // becomes _con.txt, while contact.txt stays as it is.
    static const QRegularExpression reserved(QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\\..*)?$"),
                                             QRegularExpression::CaseInsensitiveOption);
    if (reserved.match(cleaned).hasMatch()) cleaned.prepend(QLatin1Char('_'));
    if (cleaned.isEmpty() || cleaned == QLatin1String("..")) cleaned = QStringLiteral("fichier");
    // The limit applies to the cleaned name; a number added by uniquePathIn comes on top of it.
    return cleaned.left(180);
}

void BubbleMediaDownloads::setHandler(Handler handler) {
    // Applies to later calls, since the handler is looked up when a download is requested.
    bubbleDownloadHandler() = std::move(handler);
}

} // namespace kavelin::message
