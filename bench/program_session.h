#pragma once

// The real program run as an agent meets it, for the benches that start it (startup_bench.cpp,
// idle_cpu_bench.cpp): its process and log, the sign-in form filled through xdotool, and what
// /proc tells of it.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace startupbench {

inline QString binary(const char *name) { return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bin/") + QLatin1String(name)); }

inline double loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    return file.readAll().split(' ').value(0).toDouble();
}

// VmRSS of a process, in MB (10^6 bytes).
inline double residentMB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() * 1024.0 / 1e6;
    return 0;
}

// The CPU time its threads have used so far, in ms: the figure the machine's load does not stretch.
inline double threadsCpuMs(qint64 pid) {
    double total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (stat.open(QIODevice::ReadOnly)) total += stat.readAll().split(' ').value(0).toDouble() / 1e6;
    }
    return total;
}

// The process's user and system time, exited threads included, in ms.
inline double processCpuMs(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    const QByteArray stat = file.readAll();
    // The fields after the command name, which may hold spaces: utime and stime are the 12th and 13th.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The program's log, line by line as it writes it; waits for a line holding every one of `parts`.
struct Program {
    QProcess process;
    QByteArray pending;
    QByteArray seen; // every line read, for a failure's report

    bool waitFor(const QList<QByteArray> &parts, int boundMs, QByteArray *found = nullptr) {
        QElapsedTimer bound;
        bound.start();
        while (bound.elapsed() < boundMs) {
            qsizetype end;
            while ((end = pending.indexOf('\n')) >= 0) {
                const QByteArray line = pending.left(end);
                pending.remove(0, end + 1);
                seen += line + '\n';
                if (std::all_of(parts.begin(), parts.end(), [&](const QByteArray &part) { return line.contains(part); })) {
                    if (found) *found = line;
                    return true;
                }
            }
            if (process.state() == QProcess::NotRunning) return false;
            if (process.waitForReadyRead(20)) pending += process.readAll();
        }
        return false;
    }
    ~Program() {
        process.terminate();
        if (!process.waitForFinished(5000)) process.kill();
        process.waitForFinished(5000);
    }
};

// Why a run stopped: the end of what the program wrote, on the error output.
inline void printLogTail(const Program &program) { std::fprintf(stderr, "%s\n", program.seen.right(4000).constData()); }

// The seeded stand-in on the built-in backend address (127.0.0.1:54321), listening; false when it did
// not come up (the port is taken outside a private network namespace). `extra`: more of its options.
inline bool startSeededStandin(Program &standin, const QStringList &extra = {}) {
    standin.process.setProgram(binary("kavelin-standin"));
    standin.process.setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("54321"), QStringLiteral("--seed")} + extra);
    standin.process.setProcessChannelMode(QProcess::MergedChannels);
    standin.process.start();
    return standin.waitFor({"standin listening on "}, 120000);
}

// Bounded: an X server that stopped answering fails the run instead of holding it silently.
inline bool xdotool(const QStringList &arguments) {
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(10000)) {
        tool.kill();
        tool.waitForFinished(1000);
        return false;
    }
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// A start's environment: its own profile, and its single-instance socket and lock inside that
// profile. A fixed instance name in the shared temporary folder would let a start hand itself
// over to the window of another run (another network namespace shares the folder) and end.
inline QProcessEnvironment programEnvironment(const QString &profileDir) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KAVELIN_PROFILE_DIR"), profileDir);
    environment.insert(QStringLiteral("KAVELIN_INSTANCE_KEY"), QDir(profileDir).filePath(QStringLiteral("instance")));
    return environment;
}

// The password tab, the e-mail and the password typed at the places the sign-in page shows them
// in a 1280 × 800 screen, as an agent clicks them; the key that sends them is left to the caller.
inline bool fillPasswordForm(const QString &email) {
    const auto click = [](const char *x, const char *y) {
        return xdotool({QStringLiteral("mousemove"), QLatin1String(x), QLatin1String(y), QStringLiteral("click"), QStringLiteral("1")});
    };
    // `type` takes every argument after it as text: one call per field.
    const auto type = [](const QString &text) { return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), text}); };
    if (!click("757", "327")) return false;
    QThread::msleep(400);
    return click("633", "433") && type(email) && click("600", "507") && type(QStringLiteral("kavelin-local"));
}

} // namespace startupbench
