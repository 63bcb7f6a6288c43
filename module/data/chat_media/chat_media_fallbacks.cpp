/*
 * Chooses the French line and the title for a media whose preview is not shown. previewSubtitle
 * goes from the most specific cause to the most general: a check still running, then a known error
 * code, then the kind of media; the first match wins. Both functions only read the media and keep
 * no state.
 */
#include "chat_media/chat_media_fallbacks.h"

#include "chat_media/chat_resolved_media.h"

namespace kavelin::message {

QString ChatMediaFallbacks::previewSubtitle(const ChatResolvedMedia &media) {
    using Status = ChatMediaPreviewValidationStatus;
    if (media.previewValidationStatus() == Status::retrying)
        return QStringLiteral("Serveur media temporairement indisponible. Nouvelle tentative en cours.");
    if (media.previewValidationStatus() == Status::validating) return QStringLiteral("Validation de l'aperçu en cours.");
    // A missing error becomes an empty string, which matches none of the codes and falls through
    // to the kind.
    const QString error = media.previewError().value_or(QString()).trimmed().toLower();
    if (error == QLatin1String("missing_path")) return QStringLiteral("Chemin media manquant. Ouvrir le fichier si disponible.");
    if (error == QLatin1String("resolve_failed")) return QStringLiteral("Resolution du media impossible. Ouvrir ou telecharger.");
    // Compared as prefixes, so text after the code does no harm; "http_500" is not listed and goes
    // on to the tests below.
    for (const char *prefix : {"http_400", "http_401", "http_403", "http_404"})
        if (error.startsWith(QLatin1String(prefix)))
            return QStringLiteral("Le lien media n'est plus valide. Ouvrir ou relancer le chargement.");
    if (error.contains(QLatin1String("provider_unavailable")))
        return QStringLiteral("Serveur média indisponible. Réessayez dans quelques instants.");
    switch (media.kind()) {
    case ChatResolvedMediaKind::pdf: return QStringLiteral("PDF indisponible. Utilisez le bouton pour ouvrir.");
    case ChatResolvedMediaKind::audio: return QStringLiteral("Audio indisponible. Ouvrir le fichier.");
    case ChatResolvedMediaKind::video: return QStringLiteral("Previsualisation video impossible. Ouvrir le fichier.");
    case ChatResolvedMediaKind::image:
    case ChatResolvedMediaKind::sticker: return QStringLiteral("Previsualisation image impossible. Ouvrir le fichier.");
    default: break;
    }
    return QStringLiteral("Fichier non previsualisable. Utilisez Ouvrir/Telecharger.");
}

QString ChatMediaFallbacks::title(const ChatResolvedMedia &media, const QString &fallback) {
    const QString name = media.fileName().trimmed();
    // A name made only of spaces counts as missing.
    return name.isEmpty() ? fallback : name;
}

} // namespace kavelin::message
