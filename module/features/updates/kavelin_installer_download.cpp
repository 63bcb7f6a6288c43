#include "updates/kavelin_installer_download.h"

#include "runtime/clock/clock.h"
#include "runtime/async/shared_completion.h"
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
#include <QThreadPool>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <stdlib.h>
#include <sys/stat.h>

namespace kavelin::native_updates {

namespace {

constexpr qint64 installerHeadMicros = seconds(50);
constexpr qint64 installerIdleMicros = seconds(30);
// The slowest whole transfer still taken: a server that trickles bytes, each re-arming the idle
// limit, is cut once the installer's signed size could have come at this rate.
constexpr qint64 installerFloorBytesPerSecond = 32 * 1024;
constexpr qint64 installerReadBufferBytes = 256 * 1024;

// Hashes and writes the body on a thread of its own, in arrival order, so that the UI thread
// only moves bytes: a 500 MiB installer costs seconds of SHA-256 and writes that would otherwise
// stall the loop one chunk after another.
class InstallerSink {
public:
    // Past this many bytes waiting for the worker, reading from the reply pauses (the reply's
    // own bounded buffer then holds the connection back) until the worker is below half of it.
    static constexpr qint64 highWaterBytes = 8 * 1024 * 1024;

    InstallerSink() { _pool.setMaxThreadCount(1); }
    ~InstallerSink() {
        _pool.clear();
        _pool.waitForDone();
    }

    // Unbuffered: each chunk is written as it arrives (chunks are up to 256 KB), so what is on
    // disk is what was received.
    bool open(const QString &target) {
        _file.setFileName(target);
        if (!_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) return false;
        _file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return true;
    }

    // `resume` runs on the UI thread once a paused reader may read again.
    void setResume(QObject *home, std::function<void()> resume) {
        _home = home;
        _resume = std::move(resume);
    }

    void push(QByteArray chunk) {
        const qint64 size = chunk.size();
        _queued.fetch_add(size);
        _pool.start([this, chunk = std::move(chunk), size]() {
            if (!_writeFailed.load()) {
                _hash.addData(chunk);
                if (_file.write(chunk) != size) _writeFailed.store(true);
            }
            const qint64 left = _queued.fetch_sub(size) - size;
            if (left <= highWaterBytes / 2 && _paused.exchange(false))
                QMetaObject::invokeMethod(_home, [this]() { _resume(); }, Qt::QueuedConnection);
        });
    }

    // Whether the reader should stop for now; a true answer promises one resume call.
    bool pauseIfFull() {
        if (_queued.load() < highWaterBytes) return false;
        _paused.store(true);
        // The worker may have drained between the two reads: never wait for a call that
        // already went by.
        if (_queued.load() <= highWaterBytes / 2 && _paused.exchange(false)) return false;
        return true;
    }

    bool writeFailed() const { return _writeFailed.load(); }

    // Resolves on the UI thread once every pushed chunk is hashed and written.
    SharedCompletion<bool> drained() {
        SharedCompletion<bool> done;
        _pool.start([this, done]() {
            QMetaObject::invokeMethod(_home, [done]() mutable { done.complete(true); }, Qt::QueuedConnection);
        });
        return done;
    }

    // Only once drained (or the worker stopped).
    QString digestHex() { return QString::fromLatin1(_hash.result().toHex()); }
    bool close() {
        const bool flushed = _file.flush();
        _file.close();
        return flushed && !_writeFailed.load();
    }
    // Drops what has not been written yet, waits for the chunk in hand, closes.
    void stop() {
        _pool.clear();
        _pool.waitForDone();
        _file.close();
    }

private:
    QThreadPool _pool; // one thread: chunks are hashed and written in the order they arrived
    QFile _file;
    QCryptographicHash _hash{QCryptographicHash::Sha256};
    std::atomic<qint64> _queued{0};
    std::atomic<bool> _paused{false};
    std::atomic<bool> _writeFailed{false};
    QObject *_home = nullptr; // outlives the sink, so a call queued to it never finds the sink gone
    std::function<void()> _resume;
};

// What the reply's handlers found, read once the reply has finished.
struct InstallerStream {
    QObject home; // the UI thread's end of the sink's calls; declared first, so it goes last
    InstallerSink sink;
    qint64 total = 0;
    qint64 expected = 0;
    QString failure;      // a release code; empty while all is well
    bool timedOut = false;
    bool headSeen = false;
    bool paused = false;
    Timer limit;
    Timer deadline; // the whole download's
};

// Moves what the reply holds to the sink; `whole` reads to the end even past the sink's
// high water (the reply has finished, so nothing more will arrive to wait for).
void drainInstallerBody(QNetworkReply *reply, InstallerStream &stream, bool whole = false) {
    stream.paused = false;
    while (stream.failure.isEmpty() && reply->bytesAvailable() > 0) {
        if (stream.sink.writeFailed()) {
            stream.failure = QStringLiteral("download_write_failed");
            reply->abort();
            return;
        }
        if (!whole && stream.sink.pauseIfFull()) {
            stream.paused = true;
            return;
        }
        QByteArray chunk = reply->read(installerReadBufferBytes);
        if (chunk.isEmpty()) break;
        if (stream.total + chunk.size() > stream.expected) {
            stream.failure = QStringLiteral("download_size_mismatch");
            reply->abort();
            return;
        }
        stream.total += chunk.size();
        stream.sink.push(std::move(chunk));
    }
}

void armInstallerLimit(Clock &clock, QPointer<QNetworkReply> reply, std::shared_ptr<InstallerStream> stream, qint64 micros) {
    stream->limit = clock.singleShot(micros, [reply, weak = std::weak_ptr<InstallerStream>(stream)]() {
        if (const auto alive = weak.lock()) alive->timedOut = true;
        if (reply && reply->isRunning()) reply->abort();
    });
}

} // namespace

qint64 kavelinInstallerDeadlineMicros(qint64 size) {
    const qint64 bytes = std::max<qint64>(0, size);
    return installerHeadMicros + (bytes / installerFloorBytesPerSecond + 1) * seconds(1);
}

Task<void> downloadVerifiedKavelinInstaller(KavelinNativeRelease release, KavelinReleaseOrigin origin, QString target,
                                            Clock *clock) {
    // The release as the catalog would give it, checked again before anything is fetched.
    const KavelinNativeRelease checked = KavelinNativeRelease::parse(release.toObject(), origin);
    Clock &time = clock ? *clock : Clock::shared();
    auto stream = std::make_shared<InstallerStream>();
    stream->expected = checked.size;
    if (!stream->sink.open(target)) throw KavelinNativeUpdateError(QStringLiteral("download_write_failed"));

    auto network = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request(checked.url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(0); // the limits below run on our clock
    request.setRawHeader("Accept-Encoding", "identity");
    std::unique_ptr<QNetworkReply> reply(network->get(request));
    reply->setReadBufferSize(installerReadBufferBytes);
    QPointer<QNetworkReply> guard = reply.get();
    stream->sink.setResume(&stream->home, [guard, weak = std::weak_ptr<InstallerStream>(stream), &time]() {
        const auto alive = weak.lock();
        if (!alive || !guard || !alive->paused || !alive->failure.isEmpty()) return;
        armInstallerLimit(time, guard, alive, installerIdleMicros);
        drainInstallerBody(guard, *alive);
    });
    armInstallerLimit(time, guard, stream, installerHeadMicros);
    stream->deadline = time.singleShot(kavelinInstallerDeadlineMicros(checked.size),
                                       [guard, weak = std::weak_ptr<InstallerStream>(stream)]() {
                                           const auto alive = weak.lock();
                                           if (!alive || !alive->failure.isEmpty()) return;
                                           alive->failure = QStringLiteral("download_too_slow");
                                           if (guard && guard->isRunning()) guard->abort();
                                       });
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
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [guard, stream, &time]() {
        if (!guard || !stream->failure.isEmpty()) return;
        armInstallerLimit(time, guard, stream, installerIdleMicros);
        if (!stream->paused) drainInstallerBody(guard, *stream);
    });
    if (!reply->isFinished()) co_await qCoro(reply.get(), &QNetworkReply::finished);
    stream->limit.cancel();
    stream->deadline.cancel();
    if (stream->failure.isEmpty() && !stream->timedOut) {
        if (!stream->headSeen && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
            stream->failure = QStringLiteral("download_failed");
        else if (reply->error() != QNetworkReply::NoError)
            stream->failure = QStringLiteral("download_failed");
        else
            drainInstallerBody(reply.get(), *stream, true);
    }
    reply.reset();
    network.reset();
    if (stream->failure.isEmpty() && !stream->timedOut) {
        SharedCompletion<bool> drained = stream->sink.drained();
        co_await drained;
        if (stream->total != checked.size) stream->failure = QStringLiteral("download_size_mismatch");
        else if (stream->sink.writeFailed()) stream->failure = QStringLiteral("download_write_failed");
        else if (stream->sink.digestHex() != checked.sha256) stream->failure = QStringLiteral("download_hash_mismatch");
        if (!stream->sink.close() && stream->failure.isEmpty()) stream->failure = QStringLiteral("download_write_failed");
    } else {
        stream->sink.stop();
    }
    if (stream->timedOut || !stream->failure.isEmpty()) {
        QFile::remove(target);
        if (stream->timedOut) throw TimeoutError(QStringLiteral("installer download"), installerIdleMicros);
        throw KavelinNativeUpdateError(stream->failure);
    }
}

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

QStringList kavelinInstallerSwitches() {
    return {QStringLiteral("/VERYSILENT"),         QStringLiteral("/SUPPRESSMSGBOXES"),    QStringLiteral("/NORESTART"),
            QStringLiteral("/SP-"),                QStringLiteral("/CLOSEAPPLICATIONS"), QStringLiteral("/RESTARTAPPLICATIONS"),
            QStringLiteral("/KAVELINUPDATE=1")};
}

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
    QByteArray pattern = QFile::encodeName(QDir(root).filePath(QStringLiteral("update-XXXXXX")));
    if (!::mkdtemp(pattern.data())) throw KavelinNativeUpdateError(QStringLiteral("download_write_failed"));
    const QString folder = QFile::decodeName(pattern);
    const QString installer =
        QDir(folder).filePath(QStringLiteral("Kavelin-") + QString::number(release.build) + QStringLiteral("-Setup.exe"));
    const QStringList switches = kavelinInstallerSwitches();
    Task<void> download = downloadVerifiedKavelinInstaller(std::move(release), std::move(origin), installer, clock);
    co_await std::move(download);
    if (!steps.startDetached(installer, switches)) throw KavelinNativeUpdateError(QStringLiteral("installer_not_started"));
    Task<void> closing = steps.closeForUpdate();
    co_await std::move(closing);
}

} // namespace kavelin::native_updates
