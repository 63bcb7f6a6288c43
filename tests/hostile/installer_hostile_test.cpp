/*
 * Drives one download coroutine with a fake clock while a loopback server hands out the body byte
 * by byte. The route's script sends only the head and the first byte and leaves its connection in
 * a pointer. The test body then repeats a clock step, a write and a wait for the byte to reach the
 * target file. A wrapper coroutine turns the outcome into one optional string, which both ends
 * that loop and is compared at the end.
 */
#include "support/async_test.h"
#include "support/test_registry.h"

#include "hostile_fixture.h"
#include "updates/kavelin_installer_download.h"
#include "runtime/diagnostics/debug_log.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace kavelin::native_updates;
using hostile::Connection;
using hostile::Request;

// An installer download against a server that trickles its bytes, each one in time for the idle
// limit: the whole download ends at the deadline its signed size allows, as the typed
// "download_too_slow", and the partial file is gone.
class HostileInstallerTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    void aTricklingInstallerEndsAtItsDeadline() {
        HostileFixture fx;
        QVERIFY(fx.start());
        const QByteArray bytes(4096, 'x');
        const QString path = QStringLiteral("/kavelin-releases/Kavelin-0.16.0-16-windows-x64-Setup.exe");
        const auto origin = KavelinReleaseOrigin::fromText(fx.server.url());
        QVERIFY(origin);
        const Json entry{{"version", "0.16.0"},
                         {"build", 16},
                         {"size", bytes.size()},
                         {"sha256", QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString()},
                         {"url", (fx.server.url() + path).toStdString()}};
        const KavelinNativeRelease release = KavelinNativeRelease::parse(entry, *origin);
        QPointer<Connection> peer;
        fx.server.on(path.toUtf8(), [&peer, &bytes](Connection &c, const Request &) {
            c.writeHead(200, "OK", {{"Content-Type", "application/octet-stream"},
                                    {"Content-Length", QByteArray::number(bytes.size())}});
            c.write("x");
            peer = &c;
        });
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("trickle.exe"));
        // Unset while the download runs, empty after a success, otherwise the error's code. The
        // loop below stops on any set value, the empty one included.
        std::optional<QString> failure;
        // The coroutine reaches its captures through this closure, so the closure has to stay a
        // named local that outlives the await below.
        auto watch = [&]() -> Task<void> {
            Task<void> download = downloadVerifiedKavelinInstaller(release, *origin, target, &fx.clock);
            try {
                co_await std::move(download);
                failure = QString();
            } catch (const KavelinNativeUpdateError &error) {
                failure = error.code();
            } catch (const TimeoutError &) {
                failure = QStringLiteral("idle time-out");
            }
        };
        Task<void> running = watch();
        QVERIFY(spinUntil([&]() { return QFileInfo(target).size() == 1; }));
        // One byte every 20 s, for as long as the client takes them (a bound of the test only).
        const qint64 deadline = kavelinInstallerDeadlineMicros(bytes.size());
        qint64 elapsed = 0;
        // `sent` is the file's size after the coming write. An hour allows 180 steps, so at most
        // 181 of the 4096 bytes go out and the download cannot complete here.
        for (int sent = 2; !failure && sent < bytes.size() && elapsed < seconds(3600); ++sent) {
            fx.clock.advance(seconds(20));
            elapsed += seconds(20);
            QCoreApplication::processEvents();
            if (failure || !peer) break;
            peer->write("x");
            QVERIFY(spinUntil([&]() { return failure || QFileInfo(target).size() == sent; }));
        }
        await(std::move(running));
        QCOMPARE(failure.value_or(QStringLiteral("still running")), QStringLiteral("download_too_slow"));
        // The clock moves 20 s at a time, so the end shows at the first step at or past the
        // deadline: for a deadline of 130 s that is 140 s, and 160 s would fail.
        QVERIFY2(elapsed >= deadline && elapsed < deadline + seconds(20), qPrintable(QString::number(elapsed / 1'000'000)));
        QVERIFY(!QFileInfo::exists(target));
    }
};

KAVELIN_TEST(HostileInstallerTest)
#include "installer_hostile_test.moc"
