/*
 * Turns stored texts into image addresses and sources without loading anything from the network.
 * Storage links move onto the API origin, two-letter codes become flag addresses, and a path or
 * URL becomes either bytes in memory or a web address. The overloads without an origin take it
 * from the build settings.
 */
#include "app_widgets/app_asset_storage.h"

#include "build_settings/build_settings.h"

#include <stdexcept>

namespace kavelin::widgets {

using namespace kavelin::app;

namespace AppAssetStorage {

QString normalizeSupabaseStorageUrl(const QString &text, const QString &apiOrigin) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return trimmed;
    const QUrl url(trimmed, QUrl::StrictMode);
    // Relative paths and plain asset names have no host, so they come back only trimmed.
    if (!url.isValid() || url.host().isEmpty()) return trimmed;
    const QString path = url.path().trimmed();
    if (!path.contains(QLatin1String("/storage/v1/object/")) && !path.contains(QLatin1String("/storage/v1/render/image/")))
        return trimmed;
    const QUrl origin(apiOrigin);
    if (!origin.isValid() || origin.host().isEmpty()) return trimmed;
    QUrl rewritten = url;
    rewritten.setScheme(origin.scheme());
    rewritten.setHost(origin.host());
    // An origin without an explicit port reports -1, and setting -1 clears the port: a link on
    // 8443 then falls back to the scheme's default. Path and query are kept.
    rewritten.setPort(origin.port());
    // A user name or password in the link belonged to the old host and is not carried to the new
    // one.
    rewritten.setUserInfo(QString());
    return rewritten.toString(QUrl::FullyEncoded);
}

QString normalizeSupabaseStorageUrl(const QString &text) {
    return normalizeSupabaseStorageUrl(text, build_settings::approvedOrigin());
}

std::optional<QString> flagUrlForIso(const QString &code, const QString &apiOrigin) {
    const QString iso = code.trimmed().toLower();
    // Only the length is checked, so " FR " gives "fr" while "FRA" gives none; an address does not
    // prove that the flag exists.
    if (iso.size() != 2) return std::nullopt;
    // Trailing slashes are stripped from a copy, because the path added below brings its own.
    QString origin = apiOrigin;
    while (origin.endsWith(QLatin1Char('/'))) origin.chop(1);
    return origin + QStringLiteral("/storage/v1/object/public/norvane-public-assets") + QStringLiteral("/flags/") + iso +
           QStringLiteral(".png");
}

std::optional<QString> flagUrlForIso(const QString &code) {
    return flagUrlForIso(code, build_settings::approvedOrigin());
}

} // namespace AppAssetStorage

ImageSource imageProviderFromPathOrUrl(const QString &text) {
    const QString trimmed = text.trimmed();
    ImageSource source;
    if (trimmed.startsWith(QLatin1String("data:image/"))) {
        const int comma = int(trimmed.indexOf(QLatin1Char(',')));
        if (comma > 0) {
            // Strict decoding reports bad characters, which the default mode would skip silently.
            auto decoded = QByteArray::fromBase64Encoding(trimmed.mid(comma + 1).toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded) throw std::invalid_argument("malformed base64 image data");
            source.bytes = *decoded;
            return source;
        }
        return source;
    }
    if (trimmed.startsWith(QLatin1String("http://")) || trimmed.startsWith(QLatin1String("https://"))) {
        source.kind = ImageSource::Kind::web;
        source.url = QUrl(trimmed);
    }
    // Any other text, including an empty one, gives a memory source without bytes, meaning nothing
    // to draw.
    return source;
}

} // namespace kavelin::widgets
