#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QString>

namespace benchsupport {

// The seeded stand-in in a process of its own (so that only the client is counted), on a port it
// picks, accepting `publishableKey`.
struct StandinProcess {
    QProcess process;
    QString url;

    bool start(const QString &publishableKey) {
        const QString program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bin/kavelin-standin"));
        process.setProgram(program);
        process.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--seed"),
                              QStringLiteral("--publishable-key"), publishableKey});
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start();
        if (!process.waitForStarted(10000)) return false;
        QByteArray out;
        // Output can arrive in pieces, so it is accumulated until the marker is complete. A
        // process that exits or stays silent for 60 s makes start return false.
        while (!out.contains("standin listening on ")) {
            if (!process.waitForReadyRead(60000)) return false;
            out += process.readAllStandardOutput();
        }
        const qsizetype at = out.indexOf("standin listening on ") + qsizetype(qstrlen("standin listening on "));
        url = QString::fromUtf8(out.mid(at, out.indexOf('\n', at) - at)).trimmed();
        return !url.isEmpty();
    }
    // Asks for a normal exit first and kills after 5 s; the last wait lets the child end before
    // QProcess is destroyed.
    ~StandinProcess() {
        process.terminate();
        if (!process.waitForFinished(5000)) process.kill();
        process.waitForFinished(5000);
    }
};

} // namespace benchsupport
