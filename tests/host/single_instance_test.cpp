#include "single_instance.h"
#include "support/loopback_wait.h"
#include "support/test_registry.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

// Reads the process's output until `line` appears; each wait ends with new output or the end.
bool waitForOutput(QProcess &process, const QByteArray &line, QByteArray &seen) {
    for (int i = 0; i < 200 && !seen.contains(line); ++i) {
        if (!process.waitForReadyRead(250) && process.state() != QProcess::Running) break;
        seen += process.readAllStandardOutput() + process.readAllStandardError();
    }
    return seen.contains(line);
}

QString singleInstanceTestKey(const QString &tag) {
    return QStringLiteral("kavelin-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(tag);
}

// Where the instance keeps its lock for a short key.
QString singleInstanceTestLockPath(const QString &key) {
    return QDir::temp().filePath(key + QStringLiteral(".lock"));
}

// The program, headless, with its own profile folder and instance key.
QProcessEnvironment kavelinEnvironment(const QTemporaryDir &profile, const QString &tag) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("KAVELIN_PROFILE_DIR"), profile.path());
    environment.insert(QStringLiteral("KAVELIN_INSTANCE_KEY"), singleInstanceTestKey(tag));
    return environment;
}

const QString kKavelinProgram = QStringLiteral(KAVELIN_BIN_DIR "/Kavelin");

// Starts the program and waits until it serves the instance name.
bool startServing(QProcess &process, const QProcessEnvironment &environment, QByteArray &output) {
    process.setProcessEnvironment(environment);
    process.start(kKavelinProgram);
    return waitForOutput(process, "[HOST] single instance ready", output);
}

// Ends the program; a terminated one leaves its socket and lock, which go too.
void endProcess(QProcess &process) {
    process.terminate();
    if (!process.waitForFinished(5000)) process.kill();
    process.waitForFinished(60000);
    const QString key = process.processEnvironment().value(QStringLiteral("KAVELIN_INSTANCE_KEY"));
    QLocalServer::removeServer(key);
    QFile::remove(singleInstanceTestLockPath(key));
}

// What holds the name when a second start comes.
enum class Holder { Nobody, CrashedSocket, SilentServer, StartingInstance, BusyInstance };

// Whatever a case put in place, kept alive until the checks are done.
struct NameHolder {
    std::unique_ptr<QLocalServer> silentServer; // accepts, never answers
    std::unique_ptr<QLockFile> lock;
    std::unique_ptr<SingleInstance> first;
    QStringList firstLinks;
};

// Leaves a socket file that refuses connections, as a killed instance does.
bool leaveCrashedSocket(const QString &key) {
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(QDir::temp().filePath(key));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= static_cast<int>(sizeof(address.sun_path))) return false;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    if (fd >= 0) ::close(fd);
    return bound;
#else
    Q_UNUSED(key);
    return false;
#endif
}

} // namespace

Q_DECLARE_METATYPE(Holder)

class SingleInstanceTest final : public QObject {
    Q_OBJECT
private slots:
    // A second start in this process, against each thing that may hold the name. A first instance
    // that is alive but does not answer (it never will here: it shares this blocked thread or never
    // writes) keeps its name, and the second start gives up instead of serving it.
    void aSecondStartNeverTakesOverALiveInstance_data() {
        QTest::addColumn<Holder>("holder");
        QTest::addColumn<SingleInstance::Start>("expected");
        QTest::newRow("nobody") << Holder::Nobody << SingleInstance::Start::Main;
        QTest::newRow("socket left by a crash") << Holder::CrashedSocket << SingleInstance::Start::Main;
        QTest::newRow("server that never answers") << Holder::SilentServer << SingleInstance::Start::FirstBusy;
        QTest::newRow("instance still starting") << Holder::StartingInstance << SingleInstance::Start::FirstBusy;
        QTest::newRow("instance busy on its thread") << Holder::BusyInstance << SingleInstance::Start::FirstBusy;
    }
    void aSecondStartNeverTakesOverALiveInstance() {
        QFETCH(Holder, holder);
        QFETCH(SingleInstance::Start, expected);
        const QString key = singleInstanceTestKey(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
        const QString link = QStringLiteral("https://app.kavelin.test/auth/sso/callback?code=one-time");

        NameHolder held;
        switch (holder) {
        case Holder::Nobody:
            break;
        case Holder::CrashedSocket:
            if (!leaveCrashedSocket(key)) QSKIP("no local socket files here");
            break;
        case Holder::SilentServer:
            held.silentServer = std::make_unique<QLocalServer>();
            QVERIFY(held.silentServer->listen(key));
            break;
        case Holder::StartingInstance:
            // Holds the lock, has no socket yet.
            held.lock = std::make_unique<QLockFile>(singleInstanceTestLockPath(key));
            held.lock->setStaleLockTime(0);
            QVERIFY(held.lock->tryLock(0));
            break;
        case Holder::BusyInstance:
            held.first = std::make_unique<SingleInstance>(key);
            QCOMPARE(held.first->start(std::nullopt), SingleInstance::Start::Main);
            QVERIFY(held.first->listen(nullptr, [&held](const QString &received) { held.firstLinks << received; }));
            break;
        }

        {
            SingleInstance second(key);
            // The bound only keeps the case short: nothing in it answers faster on a faster machine.
            QCOMPARE(second.start(link, 300), expected);
            QCOMPARE(second.listen(nullptr, [](const QString &) {}), expected == SingleInstance::Start::Main);
            if (expected == SingleInstance::Start::Main) {
                // The name is served by the second start now.
                QLocalSocket probe;
                probe.connectToServer(key);
                QVERIFY(probe.waitForConnected(5000));
            }
        }

        if (held.silentServer) {
            // The line the second start wrote waits in the silent server's queue, and the name is
            // still the silent server's: a later connection reaches it.
            QVERIFY(held.silentServer->waitForNewConnection(60000));
            QLocalSocket *handed = held.silentServer->nextPendingConnection();
            QVERIFY(spinUntil([handed] { return handed->canReadLine(); }));
            QCOMPARE(QString::fromUtf8(handed->readLine()).trimmed(), link);
            QLocalSocket probe;
            probe.connectToServer(key);
            QVERIFY(probe.waitForConnected(5000));
            QVERIFY(held.silentServer->waitForNewConnection(60000));
        }
        if (held.first) {
            // Once the busy instance gets to its queue, the link arrives all the same, and the
            // instance still serves its name.
            QVERIFY(spinUntil([&held] { return !held.firstLinks.isEmpty(); }));
            QCOMPARE(held.firstLinks, QStringList{link});
            QLocalSocket probe;
            probe.connectToServer(key);
            QVERIFY(probe.waitForConnected(5000));
            probe.write("https://app.kavelin.test/second\n");
            QVERIFY(spinUntil([&held] { return held.firstLinks.size() == 2; }));
        }
    }

    void aSecondStartHandsItsLinkOver() {
        QTemporaryDir profile;
        const QProcessEnvironment environment = kavelinEnvironment(profile, QStringLiteral("process"));
        QProcess first;
        QByteArray firstOutput;
        QVERIFY2(startServing(first, environment, firstOutput), firstOutput.constData());

        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(kKavelinProgram, {QStringLiteral("https://app.kavelin.test/auth/sso/callback?sso_error=login_required")});
        // A whole second start on a loaded machine: the bound only ends a hang.
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // It never served the name (the host logs to standard error).
        const QByteArray secondOutput = second.readAllStandardOutput() + second.readAllStandardError();
        QVERIFY2(!secondOutput.contains("single instance ready"), secondOutput.constData());

        QVERIFY2(waitForOutput(first, "[HOST] launch link received path=/auth/sso/callback", firstOutput),
                 firstOutput.constData());
        // The link's query never reaches the output.
        QVERIFY(!firstOutput.contains("login_required"));
        endProcess(first);
    }

    // A killed instance leaves its socket and its lock behind; the next start serves the name.
    void aStartAfterACrashServesTheName() {
        QTemporaryDir profile;
        const QProcessEnvironment environment = kavelinEnvironment(profile, QStringLiteral("crash"));
        QProcess crashed;
        QByteArray crashedOutput;
        QVERIFY2(startServing(crashed, environment, crashedOutput), crashedOutput.constData());
        crashed.kill();
        QVERIFY(crashed.waitForFinished(60000));

        QProcess next;
        QByteArray nextOutput;
        QVERIFY2(startServing(next, environment, nextOutput), nextOutput.constData());
        endProcess(next);
    }
};

KAVELIN_TEST(SingleInstanceTest)
#include "single_instance_test.moc"
