#pragma once

#include "runtime/json/json.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace standin {

class StandinServer;

// An Ed25519 key pair as raw bytes (32 each), made at run time: tests and local runs sign the
// release catalog with it; no key is ever kept in the repository.
struct ReleaseKeyPair {
    QByteArray privateKey;
    QByteArray publicKey;
};
ReleaseKeyPair makeReleaseKeyPair();
// The raw private key written in a file as 64 hexadecimal digits (as scripts/run.sh writes it).
std::optional<ReleaseKeyPair> releaseKeyPairFromHexFile(const QString &path);
QByteArray signRelease(const QByteArray &privateKey, const QByteArray &message); // 64 bytes
QByteArray releaseSha256Hex(const QByteArray &bytes);

// What the release paths serve: the catalog bytes, their signature and each installer's bytes,
// by path. Tests replace any of them; every request is recorded by the server as usual.
struct UpdateRpcsState {
    QByteArray catalog;
    QByteArray signature;
    QHash<QString, QByteArray> installers; // path → bytes
    QString origin;                        // e.g. "http://127.0.0.1:54321"
    StandinServer *server = nullptr;

    // A release entry of the catalog for `installer`, served from then on at its path.
    Json publish(const QString &version, qint64 build, const QByteArray &installer);
    // The catalog of `releases`, signed with `privateKey`.
    void setCatalog(const Json &releases, const QByteArray &privateKey);
};

// The release paths: GET /kavelin-releases/windows.json, its ".sig" and the installers'
// "/kavelin-releases/Kavelin-<version>-<build>-windows-x64-Setup.exe". Nothing is published
// until a test or the local run's key (KAVELIN_STANDIN_RELEASE_KEY_FILE, its private half as 64
// hexadecimal digits) fills the state: then the newer build KAVELIN_STANDIN_RELEASE_BUILD
// (KAVELIN_STANDIN_RELEASE_VERSION) and the one before it are published.
std::shared_ptr<UpdateRpcsState> installUpdateRpcs(StandinServer &server);

} // namespace standin
