// kavelin-standin: the local stand-in of the hosted backend, for development runs and tests.
#include "standin/auth_service.h"
#include "standin/realtime_hub.h"
#include "standin/simulator.h"
#include "standin/standin_server.h"

#include "runtime/clock/clock.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handler writes to [1] and the event loop watches [0]; both are -1 until quitOnTerminate()
// has run.
int signalPipe[2] = {-1, -1};

// A signal can interrupt any code, so the handler does nothing but write(), which is
// async-signal-safe; calling quit() from here would not be.
void onTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop, so the server removes its temporary storage folder.
void quitOnTerminate(QCoreApplication &application) {
    // Without the pair no handler is installed, and both signals keep their default action of
    // ending the process at once.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [&application]() { application.quit(); });
    // Installed last, when the descriptors exist and the notifier is watching, so the handler has
    // a valid one to write to.
    std::signal(SIGTERM, onTerminate);
    std::signal(SIGINT, onTerminate);
}

} // namespace

// Returns 2 for an invalid port, 1 when listening or opening the request log fails, and otherwise
// the event loop's result. The server, hub, log file and simulator are locals: they live through
// exec() and are destroyed when it returns.
int main(int argc, char *argv[]) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kavelin-standin"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local stand-in of the backend, on 127.0.0.1 only."));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port to listen on (0 picks one)."),
                                  QStringLiteral("port"), QStringLiteral("54321"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Load the local development state."));
    const QCommandLineOption password(QStringLiteral("agent-password"),
                                      QStringLiteral("Password of the seeded agent account."), QStringLiteral("password"));
    const QCommandLineOption key(QStringLiteral("publishable-key"), QStringLiteral("Publishable key to accept."),
                                 QStringLiteral("key"));
    const QCommandLineOption simulate(QStringLiteral("simulate"),
                                      QStringLiteral("Keep the seeded workspace alive: customers write now and then, "
                                                     "sent messages become delivered, then read."));
    const QCommandLineOption requestLog(QStringLiteral("request-log"),
                                        QStringLiteral("Append one line per request (UTC time, method, path) to this file."),
                                        QStringLiteral("file"));
    parser.addOptions({port, seed, password, key, simulate, requestLog});
    // Exits the process itself for --help or an unknown option, so nothing below runs then.
    parser.process(application);
    quitOnTerminate(application);

    bool ok = false;
    const uint portNumber = parser.value(port).toUInt(&ok);
    // The upper bound matters because of the quint16 cast below: 70000 would wrap to 4464. "-1"
    // and "abc" already fail in toUInt().
    if (!ok || portNumber > 65535) {
        std::fprintf(stderr, "kavelin-standin: invalid port\n");
        return 2;
    }
    standin::StandinServer server(Clock::system());
    standin::RealtimeHub realtime(server);
    // A key that is empty or only spaces is ignored, and the server keeps the one it has.
    if (parser.isSet(key) && !parser.value(key).trimmed().isEmpty()) server.setPublishableKey(parser.value(key).trimmed());
    if (!server.listen(quint16(portNumber))) {
        std::fprintf(stderr, "kavelin-standin: cannot listen on 127.0.0.1:%u\n", portNumber);
        return 1;
    }
    // Without --agent-password the value is an empty string, since that option has no default.
    if (parser.isSet(seed)) server.loadSeed(parser.value(password));
    // Only the route is written: queries and bodies may carry tokens and customers' data.
    QFile requestLogFile(parser.value(requestLog));
    // The file object is declared outside this block because the lambda holds a reference to it
    // and runs during exec(), long after the block has ended.
    if (parser.isSet(requestLog)) {
        if (!requestLogFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            std::fprintf(stderr, "kavelin-standin: cannot write the request log %s\n", qPrintable(requestLogFile.fileName()));
            return 1;
        }
        QObject::connect(&server, &standin::StandinServer::requestReceived, &application, [&requestLogFile](const standin::Request &request) {
            requestLogFile.write(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8() + ' ' + request.method + ' ' +
                                 request.path.toUtf8() + '\n');
            // Flushing after each request makes its line visible at once to whoever follows the
            // file, and keeps it if the process is killed.
            requestLogFile.flush();
        });
    }
    // The e-mail code of a local sign-in has no mail to travel by: it shows here, and only here.
    server.auth().setOtpObserver([](const QString &email, const QString &code) {
        std::printf("code de connexion pour %s : %s\n", qPrintable(email), qPrintable(code));
        // Stdout is usually block-buffered when it is piped, so without the flush a test waiting
        // for the code might not see it.
        std::fflush(stdout);
    });
    standin::Simulator simulator(server);
    // The simulator is always built but started only on request.
    if (parser.isSet(simulate)) simulator.start();
    std::printf("standin listening on %s\n", qPrintable(server.url()));
    // The event loop starts next, so a launcher waiting for this line on a pipe needs it pushed
    // out now.
    std::fflush(stdout);
    // Runs until quit(), which SIGTERM and SIGINT trigger through the notifier; returning normally
    // is what lets the destructors above run.
    return application.exec();
}
