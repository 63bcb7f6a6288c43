/*
 * Reduces a message's media descriptors to the ones its bubble shows, and words the bubble's voice
 * and download labels. selectChatBubbleMedia first keeps the best scored descriptor per identity,
 * then drops pathless entries that have a same-named twin with a path, and last thins out each
 * family. The passes share no state: they agree only through strings and numbers computed afresh
 * from a descriptor (MIME type, family, identity, score). A change to one of those helpers
 * therefore shifts grouping, choice and labels together.
 */
#include "bubbles/bubble_media_selection.h"

#include "chat_models/message.h"
#include "chat_media/chat_media_url_normalizer.h"
#include "chat_rules/message_authors.h"
#include "chat_media/chat_media_download_service.h"
#include "text_rules/masking_rules.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

namespace kavelin::message {

using namespace kavelin::utils;

namespace {

// Turns a path into a token for comparing, not for opening: case, fragment, query and slash style
// no longer count. If normalizeRawPath leaves "Chat\A//b.PNG?x=1#p" as it is, the token is
// "chat/a/b.png". Blank input gives an empty token, which callers take as "no path here".
QString bubbleMediaPathToken(const QString &path) {
    QString token = ChatMediaUrlNormalizer::normalizeRawPath(path).trimmed().toLower();
    if (token.isEmpty()) return token;
    if (const qsizetype hash = token.indexOf(QLatin1Char('#')); hash >= 0) token.truncate(hash);
    if (const qsizetype query = token.indexOf(QLatin1Char('?')); query >= 0) token.truncate(query);
    token.replace(QLatin1Char('\\'), QLatin1Char('/'));
    static const QRegularExpression slashes(QStringLiteral("/+"));
    token.replace(slashes, QStringLiteral("/"));
    return token.trimmed();
}

bool isImageKind(ChatResolvedMediaKind kind) {
    return kind == ChatResolvedMediaKind::image || kind == ChatResolvedMediaKind::sticker;
}

// The tests run from the strongest claim down and the first match wins, so a descriptor of kind
// file with MIME "image/png" gets 8, not 3. The order matches chatBubbleMediaFamily; if one
// changes without the other, the score favours a different family than the grouping uses.
int bubbleMediaKindPriority(const ChatResolvedMedia &media) {
    const QString mime = chatBubbleMediaMime(media);
    if (isImageKind(media.kind()) || mime.startsWith(QLatin1String("image/"))) return 8;
    if (media.kind() == ChatResolvedMediaKind::video || mime.startsWith(QLatin1String("video/"))) return 7;
    if (media.kind() == ChatResolvedMediaKind::audio || mime.startsWith(QLatin1String("audio/"))) return 6;
    if (media.kind() == ChatResolvedMediaKind::pdf || chatBubbleMediaLooksLikePdf(media)) return 5;
    if (media.kind() == ChatResolvedMediaKind::file) return 3;
    if (media.kind() == ChatResolvedMediaKind::unknown) return 2;
    return 1;
}

// Family and name together, as in "image|photo.png", so an image and a PDF of the same name are
// not twins. A nameless descriptor gives an empty key, which both loops of dropPathlessCompanions
// skip.
QString companionNameKey(const ChatResolvedMedia &media) {
    const QString name = media.fileName().trimmed().toLower();
    if (name.isEmpty()) return {};
    return chatBubbleMediaFamily(media) + QLatin1Char('|') + name;
}

// Two walks are needed because the twin with a path may come after the one without. An entry is
// dropped only if it has no known path, has a name, and shares its key with an entry that has a
// path. Two entries with paths and the same key both stay.
QList<ChatResolvedMedia> dropPathlessCompanions(const QList<ChatResolvedMedia> &list) {
    QSet<QString> withPath;
    for (const auto &media : list)
        if (chatBubbleMediaHasKnownPath(media))
            if (const QString key = companionNameKey(media); !key.isEmpty()) withPath.insert(key);
    if (withPath.isEmpty()) return list;
    QList<ChatResolvedMedia> kept;
    for (const auto &media : list) {
        const QString key = companionNameKey(media);
        if (chatBubbleMediaHasKnownPath(media) || key.isEmpty() || !withPath.contains(key)) kept.append(media);
    }
    return kept;
}

// Works out which identities remain, family by family, then filters the list by them. The image
// family keeps all its candidates; another family keeps at most its best scored one.
QList<ChatResolvedMedia> pruneCompanionArtifacts(const QList<ChatResolvedMedia> &list) {
    if (list.size() < 2) return list;
    QHash<QString, QList<int>> byFamily;
    QStringList familyOrder;
    for (int i = 0; i < list.size(); ++i) {
        const QString family = chatBubbleMediaFamily(list[i]);
        if (!byFamily.contains(family)) familyOrder.append(family);
        byFamily[family].append(i);
    }
    bool otherThanFile = false;
    for (const QString &family : familyOrder)
        if (family != QLatin1String("file")) otherThanFile = true;
    QSet<QString> remaining;
    for (const QString &family : familyOrder) {
        const QList<int> &members = byFamily[family];
        QList<int> candidates;
        for (int i : members)
            if (chatBubbleMediaHasKnownPath(list[i])) candidates.append(i);
        // When no member of the family has a known path, all of them compete; otherwise a family
        // of pathless entries would vanish from the bubble.
        if (candidates.isEmpty()) candidates = members;
        if (family == QLatin1String("image")) {
            for (int i : candidates) remaining.insert(chatBubbleMediaIdentity(list[i]));
            continue;
        }
        // Plain files count only when they are the sole family: an image beside a file shows the
        // image alone.
        if (family == QLatin1String("file") && otherThanFile) continue;
        int best = candidates.first();
        // The strict comparison lets the earliest candidate win a tie, so the choice does not flip
        // between equal scores.
        for (int i : candidates)
            if (chatBubbleMediaScore(list[i]) > chatBubbleMediaScore(list[best])) best = i;
        remaining.insert(chatBubbleMediaIdentity(list[best]));
    }
    QList<ChatResolvedMedia> result;
    QSet<QString> seen;
    // Walking the input again keeps the message's own order, whatever order the families were
    // handled in. The seen set keeps the first entry should an identity occur twice.
    for (const auto &media : list) {
        const QString identity = chatBubbleMediaIdentity(media);
        if (!remaining.contains(identity) || seen.contains(identity)) continue;
        seen.insert(identity);
        result.append(media);
    }
    return result;
}

} // namespace

// "application/octet-stream" says nothing about the content, so it counts as absent and the file
// name and raw reference decide. Both branches return lower case, which the case-sensitive
// "image/", "video/" and "audio/" prefix tests rely on.
QString chatBubbleMediaMime(const ChatResolvedMedia &media) {
    const QString mime = media.mimeType().trimmed().toLower();
    if (!mime.isEmpty() && mime != QLatin1String("application/octet-stream")) return mime;
    return ChatMediaUrlNormalizer::inferMimeType(std::nullopt, media.fileName(), media.rawReference()).toLower();
}

bool chatBubbleMediaLooksLikePdf(const ChatResolvedMedia &media) {
    return ChatMediaUrlNormalizer::looksLikePdf(media.fileName().toLower(), chatBubbleMediaMime(media), media.rawReference());
}

// Kind or MIME type is enough to join a family, and image is tested first. Kinds file and unknown
// both end as "file" unless the MIME type or the PDF test places them elsewhere.
QString chatBubbleMediaFamily(const ChatResolvedMedia &media) {
    const QString mime = chatBubbleMediaMime(media);
    if (isImageKind(media.kind()) || mime.startsWith(QLatin1String("image/"))) return QStringLiteral("image");
    if (media.kind() == ChatResolvedMediaKind::video || mime.startsWith(QLatin1String("video/"))) return QStringLiteral("video");
    if (media.kind() == ChatResolvedMediaKind::audio || mime.startsWith(QLatin1String("audio/"))) return QStringLiteral("audio");
    if (media.kind() == ChatResolvedMediaKind::pdf || chatBubbleMediaLooksLikePdf(media)) return QStringLiteral("pdf");
    return QStringLiteral("file");
}

// Tries the strongest evidence first: bucket with storage path, then normalized path, raw
// reference, name, and finally the id. The prefixes keep a raw reference from equalling a
// normalized path with the same text. A bucket without a path is not enough, since it would merge
// different objects. Descriptors that have nothing but a blank id all share "id:" and so collapse
// into one.
QString chatBubbleMediaIdentity(const ChatResolvedMedia &media) {
    const QString bucket = media.effectiveStorageBucket().value_or(QString()).trimmed().toLower();
    const QString storageToken = bubbleMediaPathToken(media.effectiveStoragePath().value_or(QString()));
    if (!bucket.isEmpty() && !storageToken.isEmpty()) return QStringLiteral("storage:") + bucket + QLatin1Char('/') + storageToken;
    if (const QString token = bubbleMediaPathToken(media.normalizedPath()); !token.isEmpty())
        return QStringLiteral("normalized:") + token;
    if (const QString token = bubbleMediaPathToken(media.rawReference()); !token.isEmpty()) return QStringLiteral("raw:") + token;
    if (const QString name = media.fileName().trimmed().toLower(); !name.isEmpty())
        return QStringLiteral("name:") + chatBubbleMediaFamily(media) + QLatin1Char(':') + name;
    return QStringLiteral("id:") + media.id().trimmed();
}

// Kind priority times 100, plus extras for each known location and for the preview state. A ready
// image with a storage path and a raw reference scores 800 + 40 + 20 + 20 = 880; the same image
// failed with an error text scores 800 + 40 + 20 - 12 - 20 = 828. The extras run from -32 to 137,
// so they can outweigh one step of priority.
int chatBubbleMediaScore(const ChatResolvedMedia &media) {
    const auto nonBlank = [](const QString &s) { return !s.trimmed().isEmpty(); };
    int score = bubbleMediaKindPriority(media) * 100;
    if (nonBlank(media.effectiveStoragePath().value_or(QString()))) score += 40;
    if (nonBlank(media.normalizedPath())) score += 30;
    if (nonBlank(media.rawReference())) score += 20;
    if (nonBlank(media.resolvedUrl())) score += 15;
    if (nonBlank(media.thumbnailUrl().value_or(QString()))) score += 12;
    if (media.previewError() && !media.previewError()->trimmed().isEmpty()) score -= 12;
    switch (media.previewValidationStatus()) {
    case ChatMediaPreviewValidationStatus::ready: score += 20; break;
    case ChatMediaPreviewValidationStatus::validating:
    case ChatMediaPreviewValidationStatus::retrying: score += 8; break;
    // A preview that only has its fallback ready is marked down like a failed one.
    case ChatMediaPreviewValidationStatus::failed:
    case ChatMediaPreviewValidationStatus::fallbackReady: score -= 20; break;
    case ChatMediaPreviewValidationStatus::unresolved: break;
    }
    return score;
}

// A storage path counts whatever it looks like, but a normalized path or raw reference must
// contain a separator or, for the raw one, be a direct reference. A bare "photo.png" is therefore
// only a name, and leaves the descriptor open to being dropped for a twin.
bool chatBubbleMediaHasKnownPath(const ChatResolvedMedia &media) {
    if (!media.effectiveStoragePath().value_or(QString()).trimmed().isEmpty()) return true;
    const QString normalized = media.normalizedPath().trimmed();
    if (!normalized.isEmpty() && (normalized.contains(QLatin1Char('/')) || normalized.contains(QLatin1Char('\\')))) return true;
    const QString raw = media.rawReference().trimmed();
    return !raw.isEmpty() && (ChatMediaUrlNormalizer::isDirectReference(raw) || raw.contains(QLatin1Char('/')) ||
                              raw.contains(QLatin1Char('\\')));
}

QList<ChatResolvedMedia> selectChatBubbleMedia(const QList<ChatResolvedMedia> &media) {
    QList<ChatResolvedMedia> unique;
    // Maps an identity to its index in unique. The indexes stay valid because unique only grows or
    // has entries replaced in place.
    QHash<QString, int> positions;
    for (const auto &descriptor : media) {
        const QString identity = chatBubbleMediaIdentity(descriptor);
        const auto found = positions.constFind(identity);
        if (found == positions.constEnd()) {
            positions.insert(identity, int(unique.size()));
            unique.append(descriptor);
        } else if (chatBubbleMediaScore(descriptor) > chatBubbleMediaScore(unique[*found])) {
            // The better descriptor takes over the slot of the first one, so the media keep the
            // order in which they first appeared.
            unique[*found] = descriptor;
        }
    }
    return pruneCompanionArtifacts(dropPathlessCompanions(unique));
}

QString bubbleVoiceLabelForMessage(const Message &message, bool masking) {
    // Returning before the masking step is what leaves an automation's name readable in privacy
    // mode.
    if (const auto author = workspaceMessageAutomationAuthor(message)) return *author;
    QString name = message.senderName().value_or(QString()).trimmed();
    if (name.isEmpty()) name = message.sender().trimmed();
    if (masking) return tutorialMaskWords(name);
    return name;
}

// The count comes from what the download service offers for the message, not from
// selectChatBubbleMedia, so the wording follows what would be downloaded rather than what is
// shown. With nothing to download the text is the generic singular one.
QString bubbleDownloadLabelForMessage(const Message &message) {
    const auto downloadable = ChatMediaDownloadService::downloadableMediaFor(message);
    if (downloadable.size() > 1) return QStringLiteral("Télécharger les fichiers");
    if (downloadable.isEmpty()) return QStringLiteral("Télécharger le fichier");
    const auto &media = downloadable.first();
    const QString mime = chatBubbleMediaMime(media);
    if (isImageKind(media.kind()) || mime.startsWith(QLatin1String("image/"))) return QStringLiteral("Télécharger l'image");
    if (media.kind() == ChatResolvedMediaKind::audio || mime.startsWith(QLatin1String("audio/")))
        return QStringLiteral("Télécharger l'audio");
    if (media.kind() == ChatResolvedMediaKind::video || mime.startsWith(QLatin1String("video/")))
        return QStringLiteral("Télécharger la vidéo");
    if (media.kind() == ChatResolvedMediaKind::pdf || chatBubbleMediaLooksLikePdf(media)) return QStringLiteral("Télécharger le PDF");
    return QStringLiteral("Télécharger le fichier");
}

} // namespace kavelin::message
