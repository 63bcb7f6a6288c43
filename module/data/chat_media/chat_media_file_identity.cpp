/*
 * Works out a file's MIME type, and whether it is a recorder's voice file, from the declared type,
 * the name and, for WebM, the first bytes. WebM can hold video or audio, so name and type only
 * decide whether to look inside; the tracks found there settle it. An unreadable file keeps the
 * type found so far.
 */
#include "chat_media/chat_media_file_identity.h"

#include "chat_media/chat_media_url_normalizer.h"
#include "audio_checks/webm_audio_check.h"

#include <QRegularExpression>

namespace kavelin::message {

using namespace kavelin::utils;

namespace chat_media_file_identity {
namespace {

bool wantsWebmSniff(const QString &name, const QString &mime) {
    const QString lowerName = name.toLower();
    if (lowerName.endsWith(QLatin1String(".webm")) || lowerName.endsWith(QLatin1String(".weba"))) return true;
    // Drops parameters: "audio/webm;codecs=opus" is compared as "audio/webm".
    const QString bare = mime.toLower().section(QLatin1Char(';'), 0, 0).trimmed();
    return bare == QLatin1String("video/webm") || bare == QLatin1String("audio/webm");
}

} // namespace
} // namespace chat_media_file_identity

bool isRecorderVoiceFileName(const QString &name) {
    // The optional " (2)" part lets a copy match that was renumbered on a name collision.
    static const QRegularExpression pattern(
        QStringLiteral("^voice_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}(?: \\(\\d+\\))?\\.(?:webm|weba)$"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(name.trimmed()).hasMatch();
}

ChatMediaFileIdentity inspectChatMediaFileNow(const ChatMediaFile &file) {
    const QString name = file.name();
    QString mime = file.mimeType.value_or(QString()).trimmed();
    // The generic octet-stream type says nothing about the content, so it is treated like a
    // missing one.
    if (mime.isEmpty() || mime.compare(QLatin1String("application/octet-stream"), Qt::CaseInsensitive) == 0)
        mime = ChatMediaUrlNormalizer::inferMimeType(std::nullopt, name, std::nullopt);
    if (!chat_media_file_identity::wantsWebmSniff(name, mime)) return {mime, false};
    const std::optional<qint64> size = file.length();
    if (!size) return {mime, false};
    const std::optional<QByteArray> head = file.readHead(std::min<qint64>(*size, kChatMediaWebmSniffBytes));
    if (!head || !hasOnlyWebmAudioTracks(*head)) return {mime, false};
    // Replaces even a declared "video/webm". A matching name alone is not enough for the flag: the
    // audio-only check comes first.
    return {QStringLiteral("audio/webm"), isRecorderVoiceFileName(name)};
}

Task<ChatMediaFileIdentity> inspectChatMediaFile(ChatMediaFile file) {
    ChatMediaFileIdentity identity = inspectChatMediaFileNow(file);
    co_return identity;
}

} // namespace kavelin::message
