/*
 * Turns a configured origin and a signed JSON catalog into checked release records, newest first.
 * A load fetches the catalog, then its signature, verifies the received bytes and only then parses
 * them. Each entry is held to the origin it was fetched for, and its installer address must be the
 * one built from its own version and build. A broken rule in one entry ends the whole load with an
 * exception that carries a short code, so callers get a complete list or none.
 */
#include "updates/kavelin_native_release.h"

#include "build_settings/build_settings.h"
#include "updates/kavelin_release_signature.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "supabase/errors.h"
#include "supabase/http_transport.h"

#include <QRegularExpression>
#include <algorithm>

namespace kavelin::native_updates {

namespace {

[[noreturn]] void refuseRelease(const char *code) { throw KavelinNativeUpdateError(QString::fromLatin1(code)); }

bool isLoopbackReleaseHost(const QString &host) {
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1");
}

// A missing field or one of another type: a type failure, which every caller treats as any other.
QString releaseText(json::View object, const char *key) {
    const json::View value = object[key];
    if (!value.isString()) throw KavelinNativeUpdateError(QStringLiteral("type_error"));
    return value.string();
}

qint64 releaseInteger(json::View object, const char *key) {
    const json::View value = object[key];
    if (!value.isInteger()) throw KavelinNativeUpdateError(QStringLiteral("type_error"));
    // Past 63 bits: past every bound below anyway.
    return value.integer().value_or(std::numeric_limits<qint64>::max());
}

} // namespace

// The base class is built before the member, so the text is converted for what() before the move
// empties the parameter.
KavelinNativeUpdateError::KavelinNativeUpdateError(QString code)
    : std::runtime_error(code.toStdString()), _code(std::move(code)) {}

std::optional<KavelinReleaseOrigin> KavelinReleaseOrigin::fromText(const QString &text) {
    // Strict mode refuses malformed text instead of repairing it, so a mistyped origin gives
    // nothing rather than a guessed host.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    if (!url.path().isEmpty() && url.path() != QLatin1String("/")) return std::nullopt;
    KavelinReleaseOrigin origin;
    origin.scheme = url.scheme();
    origin.host = url.host();
    if (origin.scheme == QLatin1String("https")) {
        origin.port = url.port(443);
    } else if (origin.scheme == QLatin1String("http") && isLoopbackReleaseHost(origin.host)) {
        origin.port = url.port(80);
    } else {
        return std::nullopt;
    }
    return origin;
}

std::optional<KavelinReleaseOrigin> KavelinReleaseOrigin::configured() {
    return fromText(app::build_settings::releaseOrigin());
}

// A default port is left out of the address: https with 443 gives no port, https with 8443 gives
// ":8443", and http drops only 80.
QUrl KavelinReleaseOrigin::address(const QString &path) const {
    QUrl url;
    url.setScheme(scheme);
    url.setHost(host);
    if (port != (scheme == QLatin1String("https") ? 443 : 80)) url.setPort(port);
    url.setPath(path);
    return url;
}

QUrl KavelinReleaseOrigin::catalogAddress(const QString &platform) const {
    return address(QStringLiteral("/kavelin-releases/") + platform + QStringLiteral(".json"));
}

// All five fields are read before any value is judged, so a missing or mistyped field gives
// "type_error" even when another field also breaks a value rule.
KavelinNativeRelease KavelinNativeRelease::parse(json::View object, const KavelinReleaseOrigin &origin) {
    if (!object.isObject()) throw KavelinNativeUpdateError(QStringLiteral("type_error"));
    KavelinNativeRelease release;
    release.version = releaseText(object, "version");
    release.build = releaseInteger(object, "build");
    release.size = releaseInteger(object, "size");
    release.sha256 = releaseText(object, "sha256");
    const QString address = releaseText(object, "url");
    // The one valid address has no escaped character: an escape never stands for a plain one.
    if (address.contains(u'%')) refuseRelease("invalid_release");
    static const QRegularExpression versionForm(QStringLiteral("^[0-9]+\\.[0-9]+\\.[0-9]+$"));
    // Lower-case hex only: a digest written with capitals is refused, not converted.
    static const QRegularExpression digestForm(QStringLiteral("^[a-f0-9]{64}$"));
    if (!versionForm.match(release.version).hasMatch()) refuseRelease("invalid_release");
    if (release.build < 1) refuseRelease("invalid_release");
    // Both ends are inclusive: one byte passes, and so does exactly 524,288,000 (500 MiB).
    if (release.size < 1 || release.size > maxInstallerBytes) refuseRelease("invalid_release");
    if (!digestForm.match(release.sha256).hasMatch()) refuseRelease("invalid_release");
    release.url = QUrl(address, QUrl::StrictMode);
    const QUrl &url = release.url;
    if (!url.isValid() || url.scheme() != origin.scheme) refuseRelease("invalid_release");
    if (url.host() != origin.host) refuseRelease("invalid_release");
    // An address without a port counts as its scheme's default, the same rule fromText() used for
    // the origin. The scheme was found equal above, so both sides use the same default.
    if (url.port(origin.scheme == QLatin1String("https") ? 443 : 80) != origin.port) refuseRelease("invalid_release");
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()) refuseRelease("invalid_release");
    // The path is rebuilt from the entry's own fields, so an entry cannot name another release's
    // file. Version 2.4.1 with build 57 must point to
    // "/kavelin-releases/Kavelin-2.4.1-57-windows-x64-Setup.exe".
    const QString path = QStringLiteral("/kavelin-releases/Kavelin-%1-%2-windows-x64-Setup.exe")
                             .arg(release.version, QString::number(release.build));
    // The encoded form, so an escaped character never passes for the plain one.
    if (url.path(QUrl::FullyEncoded) != path) refuseRelease("invalid_release");
    return release;
}

// An empty "releases" array is valid and gives an empty list; an absent one is a type failure.
QList<KavelinNativeRelease> KavelinNativeRelease::parseCatalog(const QByteArray &body, const KavelinReleaseOrigin &origin) {
    json::ParseLimits limits;
    limits.maxBytes = maxCatalogBytes;
    limits.maxDepth = 8;
    const json::DocumentResult read = json::readDocument(body, limits);
    const json::View document = read.root();
    if (!document.isObject()) throw KavelinNativeUpdateError(QStringLiteral("catalog_invalid"));
    const json::View package = document["package"];
    const json::View platform = document["platform"];
    // The document names its platform "windows-x64", while the address it is fetched from uses
    // "windows"; the two texts are not interchangeable.
    if (!package.isString() || package.string() != QLatin1String("com.havrilen.kavelin") || !platform.isString()
        || platform.string() != QLatin1String("windows-x64"))
        refuseRelease("wrong_package");
    const json::View entries = document["releases"];
    if (!entries.isArray()) throw KavelinNativeUpdateError(QStringLiteral("type_error"));
    QList<KavelinNativeRelease> releases;
    releases.reserve(qsizetype(entries.size()));
    for (const json::View entry : entries.items()) releases.append(parse(entry, origin));
    // Besides giving the newest-first order, the sort puts equal builds side by side, which the
    // duplicate check below relies on: 7, 9, 7 becomes 9, 7, 7 and is refused.
    std::stable_sort(releases.begin(), releases.end(),
                     [](const KavelinNativeRelease &a, const KavelinNativeRelease &b) { return a.build > b.build; });
    for (qsizetype i = 1; i < releases.size(); ++i)
        if (releases[i].build == releases[i - 1].build) refuseRelease("duplicate_build");
    // Cut only after the duplicate check, so two equal builds beyond the tenth place still reject
    // the catalog.
    if (releases.size() > keptReleases) releases.resize(keptReleases);
    return releases;
}

// Keys and value types must stay those parse() reads, or a release that came from the catalog
// would fail when it is validated again.
Json KavelinNativeRelease::toObject() const {
    return Json{{"version", version.toStdString()},
                {"build", build},
                {"size", size},
                {"sha256", sha256.toStdString()},
                {"url", url.toString(QUrl::FullyEncoded).toStdString()}};
}

// For a release that passed parse() this is the fixed installer name, such as
// "Kavelin-2.4.1-57-windows-x64-Setup.exe", so it holds no folder part.
QString KavelinNativeRelease::fileName() const { return url.fileName(); }

namespace {

// One release file of at most `cap` bytes; a longer body is "catalog_unavailable" like a
// status other than 200.
Task<QByteArray> fetchReleaseFile(supabase::HttpTransport *transport, QUrl address, qint64 cap, QString operation) {
    supabase::HttpRequest request;
    request.url = std::move(address);
    request.setHeader("Cache-Control", "no-cache");
    request.timeoutMicros = seconds(20);
    // One byte above the cap keeps a body of exactly `cap` bytes acceptable: for the catalog the
    // transport's limit is 65,537, and a body of that length is then caught by the size test
    // below.
    request.maxResponseBytes = cap + 1;
    request.operation = std::move(operation);
    supabase::HttpResponse response;
    bool pastCap = false;
    try {
        Task<supabase::HttpResponse> sent = transport->send(std::move(request));
        response = co_await std::move(sent);
    } catch (const supabase::TransportException &error) {
        // Only the size failure is turned into this module's code; a timeout or a connection
        // failure reaches the caller as the transport threw it.
        if (error.kind != supabase::TransportException::Kind::tooLarge) throw;
        pastCap = true;
    }
    if (pastCap || response.status != 200 || response.body.size() > cap)
        throw KavelinNativeUpdateError(QStringLiteral("catalog_unavailable"));
    QByteArray body = std::move(response.body);
    co_return body;
}

} // namespace

Task<QList<KavelinNativeRelease>> loadKavelinReleaseCatalog(QString platform, KavelinReleaseCatalogSource source) {
    if (platform != QLatin1String("windows")) throw KavelinNativeUpdateError(QStringLiteral("unsupported_platform"));
    // Without a trusted origin and key no catalog is believed, so none is fetched.
    if (!source.origin || source.publicKey.size() != release_signature::publicKeyBytes || !source.transport)
        throw KavelinNativeUpdateError(QStringLiteral("catalog_unverified"));
    // Copied out of `source`, because the same origin serves twice: for the addresses now and for
    // the check of each entry after both fetches.
    const KavelinReleaseOrigin origin = *source.origin;
    const QUrl catalogAddress = origin.catalogAddress(platform);
    QUrl signatureAddress = catalogAddress;
    // The suffix goes on the path, which gives "/kavelin-releases/windows.json.sig" on the same
    // scheme, host and port.
    signatureAddress.setPath(catalogAddress.path() + QStringLiteral(".sig"));
    Task<QByteArray> catalogFetch = fetchReleaseFile(source.transport, catalogAddress, KavelinNativeRelease::maxCatalogBytes,
                                                     QStringLiteral("release catalog"));
    // The catalog is awaited before the signature is requested, so a failed catalog costs no
    // second request.
    const QByteArray catalog = co_await std::move(catalogFetch);
    Task<QByteArray> signatureFetch = fetchReleaseFile(source.transport, signatureAddress,
                                                       KavelinNativeRelease::maxSignatureBytes,
                                                       QStringLiteral("release catalog signature"));
    const QByteArray signature = co_await std::move(signatureFetch);
    // The check and the parser take the same byte array, so what is parsed is what was signed. A
    // catalog replaced between the two fetches no longer fits its signature and fails here; the
    // next load fetches both again.
    if (!release_signature::verify(source.publicKey, catalog, signature))
        throw KavelinNativeUpdateError(QStringLiteral("catalog_unverified"));
    QList<KavelinNativeRelease> releases = KavelinNativeRelease::parseCatalog(catalog, origin);
    co_return releases;
}

} // namespace kavelin::native_updates
