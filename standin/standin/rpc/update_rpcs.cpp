/*
 * Answers the release paths from a shared state and signs what it serves with Ed25519.
 * `installUpdateRpcs` registers the catalog and signature routes, which read the state at each
 * request, so bytes replaced later are served without installing again. `publish` shelves an
 * installer and returns its catalog entry; `setCatalog` then turns the entries into bytes and
 * signs exactly those, so it comes after the publishing. With a readable key file, installation
 * does both at once.
 */
#include "standin/rpc/update_rpcs.h"

#include "standin/standin_server.h"

#include <QCryptographicHash>
#include <QFile>
#include <openssl/evp.h>

#include <memory>

namespace standin {

namespace {

using ReleasePkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// `length` goes in as the buffer's capacity and comes back as the bytes written, hence the final
// resize. A failure gives an empty array, not 32 zero bytes.
QByteArray rawReleaseKey(EVP_PKEY *key, bool privateHalf) {
    size_t length = 32;
    QByteArray raw(32, '\0');
    const int done = privateHalf ? EVP_PKEY_get_raw_private_key(key, reinterpret_cast<unsigned char *>(raw.data()), &length)
                                 : EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char *>(raw.data()), &length);
    if (done != 1) return {};
    raw.resize(qsizetype(length));
    return raw;
}

ReleaseKeyPair releasePairOf(EVP_PKEY *key) { return {rawReleaseKey(key, true), rawReleaseKey(key, false)}; }

// A small stand-in for an installer: its bytes only have to be what the catalog announces.
QByteArray releaseInstallerBytes(qint64 build) {
    // The build number is part of the bytes, so two builds differ in hash: build 7 gives 31 + 1 +
    // 65536 = 65568 bytes.
    QByteArray bytes("MZ stand-in installer of build ");
    bytes.append(QByteArray::number(build));
    bytes.append(QByteArray(64 * 1024, 'k'));
    return bytes;
}

const QString releasePrefix = QStringLiteral("/kavelin-releases/");

} // namespace

ReleaseKeyPair makeReleaseKeyPair() {
    EVP_PKEY *made = nullptr;
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                            &EVP_PKEY_CTX_free);
    // The `||` chain stops at the first failure, so keygen does not run on a missing context; the
    // pair then comes back with both halves empty.
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &made) != 1) return {};
    const ReleasePkey key(made, &EVP_PKEY_free);
    return releasePairOf(key.get());
}

std::optional<ReleaseKeyPair> releaseKeyPairFromHexFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // fromHex skips characters that are not hexadecimal digits, so the size check is what refuses
    // a wrong file: 62 digits decode to 31 bytes and give nothing.
    const QByteArray raw = QByteArray::fromHex(file.read(128).trimmed());
    if (raw.size() != 32) return std::nullopt;
    const ReleasePkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                                       reinterpret_cast<const unsigned char *>(raw.data()), 32),
                          &EVP_PKEY_free);
    if (!key) return std::nullopt;
    return releasePairOf(key.get());
}

QByteArray signRelease(const QByteArray &privateKey, const QByteArray &message) {
    const ReleasePkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                                       reinterpret_cast<const unsigned char *>(privateKey.data()),
                                                       size_t(privateKey.size())),
                          &EVP_PKEY_free);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 hashes inside the signature itself, so no digest is named and the message goes
    // through in one call.
    if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return {};
    QByteArray signature(64, '\0');
    size_t length = 64;
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
                       reinterpret_cast<const unsigned char *>(message.data()), size_t(message.size())) != 1)
        return {};
    signature.resize(qsizetype(length));
    return signature;
}

QByteArray releaseSha256Hex(const QByteArray &bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

Json UpdateRpcsState::publish(const QString &version, qint64 build, const QByteArray &installer) {
    const QString path = releasePrefix + QStringLiteral("Kavelin-%1-%2-windows-x64-Setup.exe").arg(version).arg(build);
    // Looked up before the insert, which would make it true every time. A path gets its route
    // once; publishing it again only swaps the bytes.
    const bool served = installers.contains(path);
    installers.insert(path, installer);
    if (server && !served) {
        // The route reads the hash at request time through this pointer, so the hash has to stay
        // where it is; the catalog routes hold the shared state that owns it.
        QHash<QString, QByteArray> *shelf = &installers;
        server->onRoute("GET", path, [shelf, path](const Request &) {
            Response response;
            response.body = shelf->value(path);
            response.headers.insert("content-type", "application/octet-stream");
            return response;
        });
    }
    return Json{{"version", version.toStdString()},
                {"build", build},
                {"size", installer.size()},
                {"sha256", releaseSha256Hex(installer).toStdString()},
                {"url", (origin + path).toStdString()}};
}

void UpdateRpcsState::setCatalog(const Json &releases, const QByteArray &privateKey) {
    // Dumped once and kept: the signature covers these exact bytes, and the same releases written
    // with other spacing or key order would not verify.
    catalog = json::dump(Json{{"package", "com.havrilen.kavelin"}, {"platform", "windows-x64"}, {"releases", releases}});
    signature = signRelease(privateKey, catalog);
}

std::shared_ptr<UpdateRpcsState> installUpdateRpcs(StandinServer &server) {
    auto state = std::make_shared<UpdateRpcsState>();
    state->origin = server.url();
    state->server = &server;
    const auto answer = [](const QByteArray &bytes, const QByteArray &type) {
        // Null means never set, or a signature that failed, and answers 404; an empty but non-null
        // array is served as an empty body.
        if (bytes.isNull()) return Response::empty(404);
        Response response;
        response.body = bytes;
        response.headers.insert("content-type", type);
        return response;
    };
    server.onRoute("GET", releasePrefix + QStringLiteral("windows.json"),
                   [state, answer](const Request &) { return answer(state->catalog, "application/json"); });
    server.onRoute("GET", releasePrefix + QStringLiteral("windows.json.sig"),
                   [state, answer](const Request &) { return answer(state->signature, "application/octet-stream"); });
    // The local run's catalog: one build newer than the program's, signed with the run's key.
    const QString keyFile = qEnvironmentVariable("KAVELIN_STANDIN_RELEASE_KEY_FILE");
    const std::optional<ReleaseKeyPair> pair = keyFile.isEmpty() ? std::nullopt : releaseKeyPairFromHexFile(keyFile);
    if (pair) {
        bool known = false;
        const qint64 newer = qEnvironmentVariable("KAVELIN_STANDIN_RELEASE_BUILD").toLongLong(&known);
        // Kept at 2 or more so that the build before it is at least 1: "7" publishes 7 and 6,
        // while unset, "abc" or "1" publishes 2 and 1.
        const qint64 build = known && newer > 1 ? newer : 2;
        const QString version = qEnvironmentVariable("KAVELIN_STANDIN_RELEASE_VERSION", QStringLiteral("0.25.0"));
        const QString previous = qEnvironmentVariable("KAVELIN_STANDIN_PREVIOUS_VERSION", QStringLiteral("0.24.0"));
        Json releases = Json::array();
        releases.push_back(state->publish(version, build, releaseInstallerBytes(build)));
        releases.push_back(state->publish(previous, build - 1, releaseInstallerBytes(build - 1)));
        state->setCatalog(releases, pair->privateKey);
    }
    return state;
}

} // namespace standin
