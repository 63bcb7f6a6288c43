/*
 * Downloads a release's installer into a new file, checks its size and SHA-256, and then either
 * saves it where the user chose or starts it to update the program. One download coroutine serves
 * both uses: its network handlers and its timer record what happens in a shared stream object, and
 * the coroutine judges that record once the reply has finished. A failed download removes its file
 * and throws, so callers go on to rename or start the installer only after the checks have passed.
 */
#include "native_updates/kavelin_installer_download.h"

#include "runtime/clock/clock.h"
#include "runtime/async/timeout.h"

#include "runtime/json/json.h"

#include <QCoro/QCoroSignal>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <stdlib.h>
#include <sys/stat.h>

namespace kavelin::native_updates {

namespace {

// Runs from the request until the reply's headers arrive; after that the idle limit takes over.
constexpr qint64 installerHeadMicros = seconds(50);
constexpr qint64 installerIdleMicros = seconds(30);
constexpr qint64 installerReadBufferBytes = 256 * 1024;

// What the reply's handlers found, read once the reply has finished.
struct InstallerStream {
    QFile file;
    QCryptographicHash hash{QCryptographicHash::Sha256};
    qint64 total = 0;
    qint64 expected = 0;
    QString failure;      // a release code; empty while all is well
    // Kept apart from `failure` because it ends in a TimeoutError instead of a release code.
    bool timedOut = false;
    bool headSeen = false;
    Timer limit;
};

// Moves what the reply has buffered into the hash and the file, stopping at the first failure. It
// runs on each readyRead and once more after the finish, for bytes still in the buffer.
void drainInstallerBody(QNetworkReply *reply, InstallerStream &stream) {
    while (stream.failure.isEmpty() && reply->bytesAvailable() > 0) {
        const QByteArray chunk = reply->read(installerReadBufferBytes);
        if (chunk.isEmpty()) break;
        // Checked before writing, so the file never outgrows the declared size: with 1000 expected
        // and 900 received, a chunk of 200 would make 1100 and is refused whole.
        if (stream.total + chunk.size() > stream.expected) {
            // Set before abort(), which itself emits finished, so whoever reacts to that signal
            // already finds the reason.
            stream.failure = QStringLiteral("download_size_mismatch");
            reply->abort();
            return;
        }
        stream.total += chunk.size();
        stream.hash.addData(chunk);
        if (stream.file.write(chunk) != chunk.size()) {
            stream.failure = QStringLiteral("download_write_failed");
            reply->abort();
            return;
        }
    }
}

// Puts a new limit in the stream's one timer slot. The callback holds the stream weakly because
// the stream owns the timer; a shared pointer there would keep both alive in a circle.
void armInstallerLimit(Clock &clock, QPointer<QNetworkReply> reply, std::shared_ptr<InstallerStream> stream, qint64 micros) {
    stream->limit = clock.singleShot(micros, [reply, weak = std::weak_ptr<InstallerStream>(stream)]() {
        if (const auto alive = weak.lock()) alive->timedOut = true;
        if (reply && reply->isRunning()) reply->abort();
    });
}

} // namespace

Task<void> downloadVerifiedKavelinInstaller(KavelinNativeRelease release, KavelinReleaseOrigin origin, QString target,
                                            Clock *clock) {
    // The release as the catalog would give it, checked again before anything is fetched.
    const KavelinNativeRelease checked = KavelinNativeRelease::parse(release.toObject(), origin);
    Clock &time = clock ? *clock : Clock::shared();
    auto stream = std::make_shared<InstallerStream>();
    stream->expected = checked.size;
    // NewOnly makes the open fail if the target already exists, and that throw comes before any
    // removal, so an existing file is left untouched.
    stream->file.setFileName(target);
    // Unbuffered: each chunk is written as it arrives (chunks are up to 256 KB), so what is on
    // disk is what was received.
    if (!stream->file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        throw KavelinNativeUpdateError(QStringLiteral("download_write_failed"));
    stream->file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    auto network = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request(checked.url);
    // A redirect is not followed: its 3xx status is not 200 and ends as download_failed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(0); // the limits below run on our clock
    // Size and hash are those of the file itself, so the body has to come without content
    // compression.
    request.setRawHeader("Accept-Encoding", "identity");
    std::unique_ptr<QNetworkReply> reply(network->get(request));
    reply->setReadBufferSize(installerReadBufferBytes);
    QPointer<QNetworkReply> guard = reply.get();
    armInstallerLimit(time, guard, stream, installerHeadMicros);
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [guard, stream, &time]() {
        if (!guard || stream->headSeen) return;
        stream->headSeen = true;
        if (guard->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
            stream->failure = QStringLiteral("download_failed");
            guard->abort();
            return;
        }
        armInstallerLimit(time, guard, stream, installerIdleMicros);
    });
    // Each arrival starts the 30 s anew, so a slow download may take far longer in total as long
    // as no gap reaches that limit.
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [guard, stream, &time]() {
        if (!guard || !stream->failure.isEmpty()) return;
        armInstallerLimit(time, guard, stream, installerIdleMicros);
        drainInstallerBody(guard, *stream);
    });
    // Waiting for a signal that has already been emitted would never end, hence the check first.
    if (!reply->isFinished()) co_await qCoro(reply.get(), &QNetworkReply::finished);
    stream->limit.cancel();
    if (stream->failure.isEmpty() && !stream->timedOut) {
        // The status is looked at here only if the header handler never ran.
        if (!stream->headSeen && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
            stream->failure = QStringLiteral("download_failed");
        else if (reply->error() != QNetworkReply::NoError)
            stream->failure = QStringLiteral("download_failed");
        else
            drainInstallerBody(reply.get(), *stream);
    }
    // The reply goes before its manager, which is its parent and would otherwise delete it a
    // second time.
    reply.reset();
    network.reset();
    if (stream->failure.isEmpty() && !stream->timedOut) {
        // Too many bytes were stopped while draining, so this catches a body that ended early,
        // such as 900 of 1000.
        if (stream->total != checked.size) stream->failure = QStringLiteral("download_size_mismatch");
        else if (QString::fromLatin1(stream->hash.result().toHex()) != checked.sha256)
            stream->failure = QStringLiteral("download_hash_mismatch");
    }
    if (!stream->file.flush() && stream->failure.isEmpty() && !stream->timedOut)
        stream->failure = QStringLiteral("download_write_failed");
    stream->file.close();
    // The file is closed by now, and whatever part of it was written is removed before either
    // exception leaves.
    if (stream->timedOut || !stream->failure.isEmpty()) {
        QFile::remove(target);
        if (stream->timedOut) throw TimeoutError(QStringLiteral("installer download"), installerIdleMicros);
        throw KavelinNativeUpdateError(stream->failure);
    }
}

// Downloads beside the chosen path and renames at the end, so a failed download leaves a file
// already at that path as it was. For "/d/a.exe" at clock value 1700 the working name is
// "/d/a.exe.1700.kavelin-part"; being in the same folder, it can be renamed without copying.
Task<void> saveVerifiedKavelinInstaller(KavelinNativeRelease release, KavelinReleaseOrigin origin, QString chosenPath,
                                        Clock *clock) {
    Clock &time = clock ? *clock : Clock::shared();
    const QString part = chosenPath + QStringLiteral(".") + QString::number(time.now().micros()) +
                         QStringLiteral(".kavelin-part");
    Task<void> download = downloadVerifiedKavelinInstaller(std::move(release), std::move(origin), part, clock);
    co_await std::move(download);
    std::error_code error;
    // One rename replaces the chosen file only now, after the check.
    std::filesystem::rename(QFile::encodeName(part).toStdString(), QFile::encodeName(chosenPath).toStdString(), error);
    if (error) {
        QFile::remove(part);
        throw KavelinNativeUpdateError(QStringLiteral("download_write_failed"));
    }
}

// Inno Setup's switches for a run without windows or questions, followed by one of the program's
// own.
QStringList kavelinInstallerSwitches() {
    return {QStringLiteral("/VERYSILENT"),         QStringLiteral("/SUPPRESSMSGBOXES"),    QStringLiteral("/NORESTART"),
            QStringLiteral("/SP-"),                QStringLiteral("/CLOSEAPPLICATIONS"), QStringLiteral("/RESTARTAPPLICATIONS"),
            QStringLiteral("/KAVELINUPDATE=1")};
}

// Needs its three callbacks set, and a release newer than the installed build: with 120 installed,
// 121 goes on while 120 and 119 are refused. An unknown installed build is refused too.
Task<void> installKavelinWindowsRelease(KavelinNativeRelease release, KavelinReleaseOrigin origin,
                                        KavelinInstallSteps steps, Clock *clock) {
    if (!steps.installedBuild || !steps.startDetached || !steps.closeForUpdate)
        throw KavelinNativeUpdateError(QStringLiteral("invalid_release"));
    Task<std::optional<qint64>> asked = steps.installedBuild();
    const std::optional<qint64> installed = co_await std::move(asked);
    if (!installed || *installed >= release.build) throw KavelinNativeUpdateError(QStringLiteral("invalid_release"));
    // A fresh folder of the user's own for each installation: no fixed path another program
    // could have prepared.
    const QString root = QDir(steps.temporaryRoot).filePath(QStringLiteral("kavelin-updates"));
    if (!QDir().mkpath(root)) throw KavelinNativeUpdateError(QStringLiteral("download_write_failed"));
    // mkdtemp overwrites the six X's in this buffer with a unique suffix and creates the folder
    // for the owner only, so the real name is read back from the buffer afterwards.
    QByteArray pattern = QFile::encodeName(QDir(root).filePath(QStringLiteral("update-XXXXXX")));
    if (!::mkdtemp(pattern.data())) throw KavelinNativeUpdateError(QStringLiteral("download_write_failed"));
    const QString folder = QFile::decodeName(pattern);
    // Built before `release` is moved into the download below.
    const QString installer =
        QDir(folder).filePath(QStringLiteral("Kavelin-") + QString::number(release.build) + QStringLiteral("-Setup.exe"));
    const QStringList switches = kavelinInstallerSwitches();
    Task<void> download = downloadVerifiedKavelinInstaller(std::move(release), std::move(origin), installer, clock);
    co_await std::move(download);
    // The program is asked to close only once the installer has started; if the start fails, it
    // stays open and the caller gets the error.
    if (!steps.startDetached(installer, switches)) throw KavelinNativeUpdateError(QStringLiteral("installer_not_started"));
    Task<void> closing = steps.closeForUpdate();
    co_await std::move(closing);
}

} // namespace kavelin::native_updates
