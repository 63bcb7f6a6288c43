/*
 * Loads font families from packaged resources where possible and from the API origin otherwise,
 * then registers them. Control runs from the two ensure methods through loadFamilies() and
 * loadFamily() to fontBytes(), which looks up signed addresses in a remote index. The primary
 * load, the secondary load and the index are each started once per loader and shared by later
 * callers, so a failure is not retried. Since a failed family is passed over silently, a finished
 * load does not prove that its fonts are registered.
 */
#include "app_services/kavelin_remote_font_loader.h"

#include "runtime/json/json_document.h"

#include "runtime/async/timeout.h"
#include "runtime/composition/composition_slot.h"
#include "supabase/http_transport.h"
#include "app_widgets/app_asset_storage.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QHostAddress>
#include <QUrlQuery>

namespace kavelin::widgets {

namespace {

// The primary flag decides which of the two ensure methods loads the family; its files are fetched
// and registered together.
struct ManifestFamily {
    const char *family;
    QStringList files;
    bool primary;
};

const QList<ManifestFamily> &manifest() {
    static const QList<ManifestFamily> families{
        {"CenturyGothic", {QStringLiteral("Century-Gothic.ttf"), QStringLiteral("Century-Gothic Gras.ttf")}, true},
        {"LemonMilk", {QStringLiteral("LEMONMILK-Regular.otf")}, false},
        {"Noto Sans",
         {QStringLiteral("NotoSans-Regular.ttf"), QStringLiteral("NotoSans-Medium.ttf"),
          QStringLiteral("NotoSans-SemiBold.ttf"), QStringLiteral("NotoSans-Bold.ttf")},
         false},
    };
    return families;
}

// Packaged files: name to the resource path the program carries them under.
const QHash<QString, QString> &assetFiles() {
    // Lists only part of the manifest: a file missing here, such as Century-Gothic Gras.ttf, goes
    // straight to the remote index.
    static const QHash<QString, QString> files{
        {QStringLiteral("Century-Gothic.ttf"), QStringLiteral("web/fonts/Century-Gothic.ttf")},
        {QStringLiteral("LEMONMILK-Regular.otf"), QStringLiteral("web/fonts/LEMONMILK-Regular.otf")},
    };
    return files;
}

std::optional<QByteArray> readResource(const QString &assetPath) {
    QFile file(QStringLiteral(":/") + assetPath);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

QString textOf(json::View entry, const char *key) {
    return entry[key].string().trimmed();
}

bool isLoopback(const QString &host) {
    QHostAddress address;
    if (host == QLatin1String("localhost")) return true;
    return address.setAddress(host) && address.isLoopback();
}

} // namespace

KavelinRemoteFontLoader::KavelinRemoteFontLoader(Options options) : _options(std::move(options)) {
    if (!_options.readAsset) _options.readAsset = readResource;
    if (!_options.registerFamily) _options.registerFamily = registerWithFontDatabase;
    // A transport given in the options is borrowed and must outlive the loader; otherwise one is
    // made and owned here.
    _transport = _options.transport;
    if (!_transport) {
        _ownTransport = std::make_unique<supabase::HttpTransport>(clock(), seconds(4), _options.maxFontBytes);
        _transport = _ownTransport.get();
    }
}

KavelinRemoteFontLoader::~KavelinRemoteFontLoader() = default;

KavelinRemoteFontLoader &KavelinRemoteFontLoader::shared() { return CompositionSlot<KavelinRemoteFontLoader>::get(); }

Clock &KavelinRemoteFontLoader::clock() const {
    return _options.clock ? *_options.clock : Clock::shared();
}

// Scheme, host and port must all match the API origin, with default ports filled in: an https
// origin without a port matches an address on 443 but not one on 8443. Plain http passes only when
// the host is loopback.
bool KavelinRemoteFontLoader::isAllowedFontUrl(const QUrl &url, const QUrl &apiOrigin) {
    if (!url.isValid() || !apiOrigin.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme != apiOrigin.scheme().toLower() || url.host().compare(apiOrigin.host(), Qt::CaseInsensitive) != 0 ||
        url.port(scheme == QLatin1String("https") ? 443 : 80) !=
            apiOrigin.port(scheme == QLatin1String("https") ? 443 : 80))
        return false;
    if (scheme == QLatin1String("https")) return true;
    return scheme == QLatin1String("http") && isLoopback(url.host());
}

Task<void> KavelinRemoteFontLoader::ensurePrimaryLoaded() {
    if (!_primary) {
        // Stored before the load starts, so that a call made while it runs joins it instead of
        // starting a second one.
        _primary = SharedCompletion<void>();
        QStringList families;
        for (const auto &f : manifest())
            if (f.primary) families << QString::fromLatin1(f.family);
        settle<void>(loadFamilies(families), *_primary);
    }
    auto load = *_primary;
    co_await load;
}

// Independent of the primary load: neither waits for the other, though both draw on the same
// remote index.
Task<void> KavelinRemoteFontLoader::ensureSecondaryLoaded() {
    if (!_secondary) {
        _secondary = SharedCompletion<void>();
        QStringList families;
        for (const auto &f : manifest())
            if (!f.primary) families << QString::fromLatin1(f.family);
        settle<void>(loadFamilies(families), *_secondary);
    }
    auto load = *_secondary;
    co_await load;
}

Task<void> KavelinRemoteFontLoader::loadFamilies(QStringList families) {
    QList<SharedCompletion<void>> running;
    for (const auto &f : manifest()) {
        if (!families.contains(QString::fromLatin1(f.family))) continue;
        SharedCompletion<void> done;
        // Each load is handed to settle() before the first one is awaited, so a slow family does
        // not hold back the start of the next.
        settle<void>(loadFamily(QString::fromLatin1(f.family), f.files), done);
        running.append(done);
    }
    for (auto &done : running) {
        try {
            co_await done;
        } catch (...) {
            // Silent: text falls back to the other families.
        }
    }
}

Task<void> KavelinRemoteFontLoader::loadFamily(QString family, QStringList files) {
    QList<SharedCompletion<std::optional<QByteArray>>> fetches;
    for (const QString &file : files) {
        SharedCompletion<std::optional<QByteArray>> fetch;
        settle<std::optional<QByteArray>>(fontBytes(file), fetch);
        fetches.append(fetch);
    }
    QList<QByteArray> loaded;
    std::exception_ptr failure;
    // Awaiting in manifest order keeps the loaded files in that order, whichever arrives first.
    // The loop goes on after a failure so that no fetch is still running when this load ends; if
    // several fail, the last failure is rethrown.
    for (auto &fetch : fetches) {
        try {
            std::optional<QByteArray> bytes = co_await fetch;
            if (bytes) loaded.append(*bytes);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // One file that failed (not merely absent) fails the whole family.
    if (failure) std::rethrow_exception(failure);
    // Absent files are simply left out: with one of two files found, the family is registered from
    // that one, and with none found nothing is registered.
    if (loaded.isEmpty()) co_return;
    if (_options.registerFamily(family, loaded)) _registered.append(family);
}

// Tries the packaged file, then the index, then the download. A missing entry, an empty address, a
// foreign origin or an unsuccessful status gives nullopt, which loadFamily() tolerates; a
// transport failure or an unreadable index throws and fails the family.
Task<std::optional<QByteArray>> KavelinRemoteFontLoader::fontBytes(QString file) {
    const auto asset = assetFiles().constFind(file);
    if (asset != assetFiles().constEnd()) {
        std::optional<QByteArray> bytes = _options.readAsset(*asset);
        if (bytes) co_return bytes;
    }
    Task<FontIndex> lookup = fontIndex();
    const FontIndex index = co_await std::move(lookup);
    // Index keys are stored in lower case, so NotoSans-Bold.ttf is looked up as notosans-bold.ttf.
    const auto entry = index.constFind(file.trimmed().toLower());
    if (entry == index.constEnd()) co_return std::nullopt;
    const QString signedUrl = *entry;
    if (signedUrl.isEmpty()) co_return std::nullopt;
    const QUrl url(AppAssetStorage::normalizeSupabaseStorageUrl(signedUrl, _options.apiOrigin.toString()));
    // Fonts are parsed by the text engine: only the API origin may supply them.
    if (!isAllowedFontUrl(url, _options.apiOrigin)) co_return std::nullopt;
    Task<supabase::HttpResponse> request = readFontResource(url, seconds(4), _options.maxFontBytes);
    const supabase::HttpResponse response = co_await std::move(request);
    if (!response.ok()) co_return std::nullopt;
    co_return response.body;
}

Task<KavelinRemoteFontLoader::FontIndex> KavelinRemoteFontLoader::fontIndex() {
    // Memoised for the process, failures included.
    if (!_index) {
        _index = SharedCompletion<FontIndex>();
        settle<FontIndex>(loadFontIndex(), *_index);
    }
    auto index = *_index;
    FontIndex value = co_await index;
    co_return value;
}

Task<KavelinRemoteFontLoader::FontIndex> KavelinRemoteFontLoader::loadFontIndex() {
    // A plain GET without headers: the fonts load before the backend client is bootstrapped.
    QUrl url = _options.apiOrigin;
    url.setPath(QStringLiteral("/functions/v1/norvane-private-assets"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("type"), QStringLiteral("fonts"));
    url.setQuery(query);
    Task<supabase::HttpResponse> request = readFontResource(url, seconds(3), _options.maxIndexBytes);
    const supabase::HttpResponse response = co_await std::move(request);
    FontIndex index;
    // The empty index is kept like any other, so files that are not packaged then count as absent,
    // not as failed.
    if (response.status != 200) co_return index;
    // A malformed, oversized or too deeply nested answer fails the index.
    const json::Document body = json::readDocumentOrThrow(response.body, json::ParseLimits::ofSize(_options.maxIndexBytes));
    const json::View assets = body.root()["assets"];
    if (!assets.isArray()) co_return index;
    for (const json::View entry : assets.items()) {
        if (!entry.isObject()) continue;
        const QString name = textOf(entry, "name");
        const QString path = textOf(entry, "path");
        const QString signedUrl = textOf(entry, "signedUrl");
        // An entry is filed under its name and under the last part of its path, both leading to
        // the same address. With the name "Noto Bold" and the path "fonts/NotoSans-Bold.ttf", the
        // keys are "noto bold" and "notosans-bold.ttf", and fontBytes() finds the second.
        if (!name.isEmpty()) index.insert(name.toLower(), signedUrl);
        const QString last = path.section(QLatin1Char('/'), -1).trimmed();
        if (!last.isEmpty()) index.insert(last.toLower(), signedUrl);
    }
    co_return index;
}

// One GET on the shared path: redirects not followed, the body capped while it arrives, the time-out
// aborting it; no answer, or one cut short, oversized or sent encoded, throws.
Task<supabase::HttpResponse> KavelinRemoteFontLoader::readFontResource(QUrl url, qint64 timeoutMicros, qint64 maxBytes) {
    supabase::HttpRequest request;
    request.url = url;
    // Limits are set on each request because the callers differ: 3 seconds and maxIndexBytes for
    // the index, 4 seconds and maxFontBytes for a font.
    request.timeoutMicros = timeoutMicros;
    request.maxResponseBytes = maxBytes;
    request.operation = QStringLiteral("Optional font resource");
    Task<supabase::HttpResponse> sending = _transport->send(std::move(request));
    supabase::HttpResponse response = co_await std::move(sending);
    co_return response;
}

// True once at least one file parsed, even if others did not; false when none did or the list is
// empty.
bool KavelinRemoteFontLoader::registerWithFontDatabase(const QString &family, const QList<QByteArray> &files) {
    bool any = false;
    for (const QByteArray &bytes : files) {
        const int id = QFontDatabase::addApplicationFontFromData(bytes);
        if (id < 0) continue; // did not parse: never registered
        any = true;
        const QStringList own = QFontDatabase::applicationFontFamilies(id);
        // A font that carries another family name than the one asked for is reached by
        // substitution: if the file calls itself "Century Gothic", a request for CenturyGothic is
        // led to it.
        if (own.isEmpty() || own.contains(family)) continue;
        // Ahead of the system face that stood in for it until now.
        QStringList substitutes = QFont::substitutes(family);
        // Removed before it is put in front, so several files with the same own name do not list
        // it twice.
        substitutes.removeAll(own.first());
        substitutes.prepend(own.first());
        // insertSubstitutions() adds to the names already there, so the old list must go first for
        // the new order to hold.
        QFont::removeSubstitutions(family);
        QFont::insertSubstitutions(family, substitutes);
    }
    return any;
}

} // namespace kavelin::widgets
