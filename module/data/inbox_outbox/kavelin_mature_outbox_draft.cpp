/*
 * Works out what a pending bubble shows and the key that groups drafts by conversation. The
 * placeholder text depends on the type, and the type on the first item found: the voice file, then
 * uploads, then ready media, then the draft's own type.
 */
#include "inbox_outbox/kavelin_mature_outbox_draft.h"

#include "inbox_outbox/kavelin_mature_composer_transport.h"

namespace kavelin::mature_workspace {

QString KavelinMatureOutboxDraft::mimeKind(const QString &mimeType) {
    const QString mime = mimeType.trimmed().toLower();
    if (mime.startsWith(QLatin1String("image/"))) return QStringLiteral("image");
    if (mime.startsWith(QLatin1String("video/"))) return QStringLiteral("video");
    if (mime.startsWith(QLatin1String("audio/"))) return QStringLiteral("audio");
    return QStringLiteral("file");
}

QString KavelinMatureOutboxDraft::optimisticType() const {
    if (voiceFile) return QStringLiteral("audio");
    if (!attachments.isEmpty()) return mimeKind(attachments.first().mimeType());
    if (!media.isEmpty()) {
        // A media map's own type wins over its MIME type; an empty MIME type matches no prefix and
        // gives "file".
        const QString type = json::string(json::member(media.first(), "type")).trimmed().toLower();
        if (!type.isEmpty()) return type;
        return mimeKind(json::string(json::member(media.first(), "mime")));
    }
    const QString own = type.trimmed().toLower();
    return own.isEmpty() ? QStringLiteral("text") : own;
}

QString KavelinMatureOutboxDraft::optimisticText() const {
    const QString trimmed = text.trimmed();
    if (!trimmed.isEmpty()) return trimmed;
    // Counts the voice file, uploads and ready media together, so two uploaded images give "2
    // images en cours d'envoi…".
    const qsizetype count = attachments.size() + media.size() + (voiceFile ? 1 : 0);
    const QString kind = optimisticType();
    if (kind == QLatin1String("audio")) return QStringLiteral("Note vocale");
    if (kind == QLatin1String("image"))
        return count > 1 ? QString::number(count) + QStringLiteral(" images en cours d'envoi…")
                         : QStringLiteral("Image en cours d'envoi…");
    if (kind == QLatin1String("video")) return QStringLiteral("Vidéo en cours d'envoi…");
    return QStringLiteral("Fichier en cours d'envoi…");
}

QString KavelinMatureOutboxDraft::conversationKey() const {
    // " Acme " and "acme" share the key "acme|42" for conversation "42", whereas chainKey() keeps
    // them apart.
    return workspaceId.trimmed().toLower() + QLatin1Char('|') + conversationId;
}

} // namespace kavelin::mature_workspace
