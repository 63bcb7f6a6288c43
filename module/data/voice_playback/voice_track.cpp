/*
 * Gives a voice note a stable identity and finds a URL to play it from. buildVoiceTrackIdentity
 * joins the message's workspace, conversation and message keys with the medium's index, bucket and
 * path, using only parts that do not change when a URL is signed again. VoiceTrackUrlResolver
 * tries its sources in turn and takes the first that answers with text, so a failing source only
 * costs a step.
 */
#include "voice_playback/voice_track.h"

#include "chat_media/chat_media_signed_urls.h"
#include "chat_media/chat_media_url_normalizer.h"
#include "chat_values/json_values.h"

#include <QUrl>
#include <stdexcept>

namespace kavelin::message {

namespace voice_track {
namespace {

// Trimmed and lower-cased, so two spellings of one UUID compare equal; a value that is no UUID
// counts as absent.
std::optional<QString> canonicalWorkspaceId(const Message &message, const char *key) {
    const QString value = json_values::text(json::member(message.metadata(), key)).trimmed().toLower();
    if (!ChatMediaUrlNormalizer::isUuid(value)) return std::nullopt;
    return value;
}

QString trimmed(const std::optional<QString> &text) { return text.value_or(QString()).trimmed(); }

// Takes the first non-blank candidate and strips what may vary between two links to the same file.
// For a URL only the lower-cased scheme and host and the path remain, so a signature in the query
// does not alter the identity.
QString stablePath(const ChatResolvedMedia &media) {
    QString path;
    for (const QString &candidate :
         {media.effectiveStoragePath().value_or(QString()), media.normalizedPath(), media.rawReference()}) {
        QString value = candidate.trimmed();
        value.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (!value.isEmpty()) {
            path = value;
            break;
        }
    }
    if (path.isEmpty()) return QStringLiteral("unknown");
    const QUrl url(path, QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty())
        return url.scheme().toLower() + QStringLiteral("://") + url.host().toLower() + url.path();
    // Reached by plain storage paths: "voice/a.ogg?v=2#t" becomes "voice/a.ogg".
    const qsizetype question = path.indexOf(QLatin1Char('?'));
    if (question >= 0) path.truncate(question);
    const qsizetype hash = path.indexOf(QLatin1Char('#'));
    if (hash >= 0) path.truncate(hash);
    return path;
}

} // namespace
} // namespace voice_track

// A legacy message m1 in conversation c1 gives
// "workspace:legacy|conversation:c1|message:m1|index:0|bucket:b|path:voice/a.ogg". Changing the
// order or the wording of the parts changes the identity of every note.
QString buildVoiceTrackIdentity(const Message &message, const ChatResolvedMedia &media) {
    const bool workspaceScoped = json_values::isTrueFlag(json::member(message.metadata(), "workspace_scoped"));
    const auto workspaceId = voice_track::canonicalWorkspaceId(message, "workspace_id");
    const auto kavelinWorkspaceId = voice_track::canonicalWorkspaceId(message, "kavelin_workspace_id");
    const QString conversation = message.convId().trimmed().toLower();
    // The client's id wins over the message's own id, which serves only when the former is blank.
    QString messageKey = voice_track::trimmed(message.clientMessageId());
    if (messageKey.isEmpty()) messageKey = message.id().trimmed();
    if (workspaceScoped) {
        // Both metadata keys must hold the same UUID. The dereference of workspaceId further down
        // relies on this throw.
        if (!workspaceId || !kavelinWorkspaceId || *workspaceId != *kavelinWorkspaceId)
            throw std::logic_error("Workspace audio identity requires matching canonical workspace UUIDs.");
        if (conversation.isEmpty()) throw std::logic_error("Workspace audio identity requires conversation_id.");
    }
    const QString external = voice_track::trimmed(message.externalMessageId());
    if (messageKey.isEmpty() && external.isEmpty())
        throw std::logic_error("Audio identity requires a stable message identifier.");
    QStringList parts{QStringLiteral("workspace:") + (workspaceScoped ? *workspaceId : QStringLiteral("legacy")),
                      QStringLiteral("conversation:") + (conversation.isEmpty() ? QStringLiteral("unknown") : conversation),
                      QStringLiteral("message:") + messageKey};
    // The external id stands in only when the message part is empty, so a message that has both
    // keeps the same identity with or without it.
    if (messageKey.isEmpty()) parts.append(QStringLiteral("external:") + external);
    parts.append(QStringLiteral("index:") + QString::number(media.sourceIndex()));
    parts.append(QStringLiteral("bucket:") + media.effectiveStorageBucket().value_or(QString()).trimmed());
    parts.append(QStringLiteral("path:") + voice_track::stablePath(media));
    return parts.join(QLatin1Char('|'));
}

std::optional<QString> bestVoiceAudioReference(const ChatResolvedMedia &media) {
    for (const QString &candidate : {media.resolvedUrl(), media.signedUrl().value_or(QString()), media.rawReference()}) {
        const QString value = candidate.trimmed();
        if (!value.isEmpty()) return value;
    }
    return std::nullopt;
}

// The track is taken by value, so the coroutine owns its copy while it is suspended.
Task<std::optional<QString>> VoiceTrackUrlResolver::resolve(VoiceTrack track) {
    if (track.resolveUrl) {
        try {
            const std::optional<QString> answer = co_await track.resolveUrl();
            if (answer && !answer->trimmed().isEmpty()) co_return answer->trimmed();
        } catch (...) {
        }
    }
    const QString storagePath = voice_track::trimmed(track.storagePath);
    if (!storagePath.isEmpty()) {
        const QString bucket = voice_track::trimmed(track.storageBucket);
        // The path must start with its bucket exactly once: bucket "voice" with "a.ogg" gives
        // "voice/a.ogg", and "voice/a.ogg" stays as it is.
        const QString path = !bucket.isEmpty() && !storagePath.startsWith(bucket + QLatin1Char('/'))
                                 ? bucket + QLatin1Char('/') + storagePath
                                 : storagePath;
        const ChatMediaStorageContext context =
            resolveChatMediaStorageContextForChannel(track.channel.value_or(QStringLiteral("members")));
        try {
            const QString url = (co_await resolveChatMediaUrl(path, context)).trimmed();
            if (!url.isEmpty()) co_return url;
        } catch (...) {
        }
    }
    // The URL known when the track was built comes last, since it may have expired by now.
    const QString url = voice_track::trimmed(track.url);
    if (!url.isEmpty()) co_return url;
    co_return std::nullopt;
}

} // namespace kavelin::message
