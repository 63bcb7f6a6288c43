#pragma once

#include "runtime/async/task.h"
#include "runtime/json/json_document.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>
#include <stdexcept>

namespace supabase {
class HttpTransport;
}

namespace kavelin::native_updates {

// A self-update step that failed, with its code ("invalid_release", "catalog_unavailable", ...).
// The code is for tests and logs; no screen shows it.
class KavelinNativeUpdateError final : public std::runtime_error {
public:
    explicit KavelinNativeUpdateError(QString code);
    QString code() const { return _code; }

private:
    QString _code;
};

// Where releases are published: the catalog is read there and every installer address must
// point back to it. https only, except plain http to the loopback (the local stand-in).
struct KavelinReleaseOrigin {
    QString scheme;
    QString host;
    int port = 443;

    // Nothing for text that is not exactly scheme://host[:port] under the rule above.
    static std::optional<KavelinReleaseOrigin> fromText(const QString &text);
    // The build's origin (KAVELIN_RELEASE_ORIGIN); nothing when it breaks the rule.
    static std::optional<KavelinReleaseOrigin> configured();

    QUrl address(const QString &path) const;
    QUrl catalogAddress(const QString &platform) const; // /kavelin-releases/<platform>.json
    bool operator==(const KavelinReleaseOrigin &) const = default;
};

struct KavelinNativeRelease {
    QString version;
    qint64 build = 0;
    qint64 size = 0;
    QString sha256;
    QUrl url;

    static constexpr qint64 maxInstallerBytes = 524'288'000;
    static constexpr qint64 maxCatalogBytes = 65'536;
    static constexpr qint64 maxSignatureBytes = 1'024;
    static constexpr int keptReleases = 10;

    // One release object; throws "invalid_release" on the first rule it breaks.
    static KavelinNativeRelease parse(json::View object, const KavelinReleaseOrigin &origin);
    // The whole catalog, newest build first, at most ten; one bad release rejects all of it.
    static QList<KavelinNativeRelease> parseCatalog(const QByteArray &body, const KavelinReleaseOrigin &origin);
    // The release as an object of the catalog, for its re-validation before a download.
    Json toObject() const;
    QString fileName() const; // the last segment of `url`

    bool operator==(const KavelinNativeRelease &) const = default;
};

// What a catalog load needs: the origin, the release public key (empty in a build without
// one, which refuses every catalog) and the transport.
struct KavelinReleaseCatalogSource {
    std::optional<KavelinReleaseOrigin> origin;
    QByteArray publicKey;
    supabase::HttpTransport *transport = nullptr;
};

// Fetches the catalog and its detached signature (address + ".sig"), checks the signature over
// the exact bytes before anything is parsed, then parses it. Each fetch has 20 s.
Task<QList<KavelinNativeRelease>> loadKavelinReleaseCatalog(QString platform, KavelinReleaseCatalogSource source);

} // namespace kavelin::native_updates
