// kavelin-standin: the local stand-in of the hosted backend, for development runs and tests.
#include "standin/standin_server.h"

#include "runtime/clock/clock.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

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
    parser.addOptions({port, seed, password, key});
    parser.process(application);

    bool ok = false;
    const uint portNumber = parser.value(port).toUInt(&ok);
    if (!ok || portNumber > 65535) {
        std::fprintf(stderr, "kavelin-standin: invalid port\n");
        return 2;
    }
    standin::StandinServer server(Clock::system());
    if (parser.isSet(key) && !parser.value(key).trimmed().isEmpty()) server.setPublishableKey(parser.value(key).trimmed());
    if (!server.listen(quint16(portNumber))) {
        std::fprintf(stderr, "kavelin-standin: cannot listen on 127.0.0.1:%u\n", portNumber);
        return 1;
    }
    if (parser.isSet(seed)) server.loadSeed(parser.value(password));
    std::printf("standin listening on %s\n", qPrintable(server.url()));
    std::fflush(stdout);
    return application.exec();
}
