/*
 * Checks a link text from a medium against the app's own origin before it is previewed or opened;
 * the overloads without an origin use the approved one from the build settings, and
 * openSafeBubbleMediaLink launches the parsed URL, not the text.
 */
#include "bubbles/bubble_media_safe_link.h"

#include "bubbles/bubble_links.h"
#include "build_settings/build_settings.h"

namespace kavelin::message {

using namespace kavelin::app;

std::optional<QUrl> parseSafeBubbleMediaExternalUrl(const QString &text, const QString &apiOrigin) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) return std::nullopt;
    // An origin written without a scheme has no host for QUrl, so every text is refused.
    const QString host = QUrl(apiOrigin).host();
    if (host.isEmpty() || url.host().compare(host, Qt::CaseInsensitive) != 0) return std::nullopt;
    if (!url.userInfo().isEmpty()) return std::nullopt;
    // port() is -1 when none is written.
    if (url.port() != -1 && url.port() != 443) return std::nullopt;
    return url;
}

std::optional<QUrl> parseSafeBubbleMediaExternalUrl(const QString &text) {
    return parseSafeBubbleMediaExternalUrl(text, build_settings::approvedOrigin());
}

bool isSafeBubblePdfPreviewUrl(const QString &text, const QString &apiOrigin) {
    if (parseSafeBubbleMediaExternalUrl(text, apiOrigin)) return true;
    // The semicolon is required: "data:application/pdf;base64," passes, "data:application/pdf,"
    // does not.
    return text.trimmed().toLower().startsWith(QLatin1String("data:application/pdf;"));
}

bool isSafeBubblePdfPreviewUrl(const QString &text) {
    return isSafeBubblePdfPreviewUrl(text, build_settings::approvedOrigin());
}

bool openSafeBubbleMediaLink(const QString &text) {
    const auto url = parseSafeBubbleMediaExternalUrl(text);
    return url && launchCheckedUrl(*url);
}

} // namespace kavelin::message
