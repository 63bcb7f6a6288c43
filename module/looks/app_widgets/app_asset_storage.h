#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

namespace kavelin::widgets {

// Backend storage links and public asset addresses, always on the API origin.
namespace AppAssetStorage {

// A link whose path holds "/storage/v1/object/" or "/storage/v1/render/image/" moves onto the
// API origin (scheme, host, port); anything else comes back unchanged.
QString normalizeSupabaseStorageUrl(const QString &text, const QString &apiOrigin);
QString normalizeSupabaseStorageUrl(const QString &text); // on the built-in API origin
std::optional<QString> flagUrlForIso(const QString &code, const QString &apiOrigin);
std::optional<QString> flagUrlForIso(const QString &code);

} // namespace AppAssetStorage

// Where an image comes from: decoded bytes (a data address, or nothing to draw) or the web.
struct ImageSource {
    enum class Kind { memory, web };
    Kind kind = Kind::memory;
    QByteArray bytes;
    QUrl url;
};

// Throws std::invalid_argument when a data address carries malformed base64.
ImageSource imageProviderFromPathOrUrl(const QString &text);

} // namespace kavelin::widgets
