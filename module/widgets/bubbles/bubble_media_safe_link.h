#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace kavelin::message {

// The safe media link rule: media links are opened or previewed only when they point into the
// backend (https on the API origin's host, no user information, no port but 443).
std::optional<QUrl> parseSafeBubbleMediaExternalUrl(const QString &text);
std::optional<QUrl> parseSafeBubbleMediaExternalUrl(const QString &text, const QString &apiOrigin);
// A safe media link, or an inline PDF data link ("data:application/pdf;…").
bool isSafeBubblePdfPreviewUrl(const QString &text);
bool isSafeBubblePdfPreviewUrl(const QString &text, const QString &apiOrigin);
// Opens a safe media link in the system browser; a refused link opens nothing.
bool openSafeBubbleMediaLink(const QString &text);

} // namespace kavelin::message
