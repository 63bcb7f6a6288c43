#pragma once

#include <QApplication>
#include <QFile>
#include <malloc.h>

// What the benchmarks that draw widgets share.
namespace benchsupport {

// The one offscreen application of the benchmark process, made on first use (before any
// benchmark runs when a file asks for it at start-up); nullptr when a non-widget application
// came first.
inline QApplication *application() {
    if (QCoreApplication::instance()) return qobject_cast<QApplication *>(QCoreApplication::instance());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "kavelin_bench";
    static char *argv[] = {name, nullptr};
    return new QApplication(argc, argv);
}

// The heap bytes the process holds in use (glibc's count over every arena: small blocks plus
// mmapped ones): unlike the resident size, not blurred by pages that freed memory keeps nor by
// what is paged in on first use.
inline double heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks) + double(info.hblkhd);
}

// A field of /proc/self/status ("VmRSS:", "VmHWM:"), in MiB; 0 off Linux.
inline double statusMiB(const char *field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    const qsizetype length = qsizetype(qstrlen(field));
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(length).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// Resets the resident peak ("VmHWM:") to the current size (Linux: "5" written to clear_refs).
inline void resetResidentPeak() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}

} // namespace benchsupport
