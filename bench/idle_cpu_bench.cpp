// Idle CPU with the inbox open (goal at most 1 %): the real program (bin/Kavelin) against the
// seeded stand-in on the built-in backend address, signed in as the owner of Boutique Douala (0),
// of Service client Yaoundé (1) or of Atelier Bafoussam (2), 40 s to settle, then the process's
// CPU time over the next 180 s, and the invoice-check calls per minute over those 180 s (feed pages
// and reads of the pinned issue), counted in the stand-in's request log: the watch sweeps every 10 s
// and, once three sweeps changed nothing, once a minute. Needs a display and xdotool; the stand-in takes the built-in port, so run
// it in a private network namespace with a display of its own, on two cores:
//   unshare -n bash -c 'ip link set lo up; Xvfb :NN -screen 0 1280x800x24 & sleep 1;
//     DISPLAY=:NN taskset -c 11,12 build-rel/bench/kavelin_idle_bench'
// Each workspace takes close to four minutes; its line is written as soon as it is measured, and
// its progress goes to the error output.
#include "program_session.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

constexpr int kSettleMs = 40000;
constexpr int kWindowMs = 180000;

// The invoice-check calls the stand-in's request log holds so far.
int invoiceCheckCalls(const QString &requestLog) {
    QFile file(requestLog);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    return int(file.readAll().count("/rpc/kavelin_brissel_"));
}

} // namespace

static void idleInboxCpu(benchmark::State &state) {
    using namespace startupbench;
    static const char *const accounts[] = {"gerant@kavelin.test", "yaounde@kavelin.test", "atelier@kavelin.test"};
    const int account = int(state.range(0));
    int argc = 1;
    char name[] = "kavelin_idle_bench";
    char *argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY") || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        state.SkipWithError("needs a display and xdotool");
        return;
    }
    QTemporaryDir logs;
    const QString requestLog = logs.filePath(QStringLiteral("requests.log"));
    Program standin;
    if (!startSeededStandin(standin, {QStringLiteral("--request-log"), requestLog})) {
        state.SkipWithError("the stand-in did not listen on 127.0.0.1:54321 (run in a private network namespace)");
        return;
    }
    const double loadBefore = loadAverage();
    double percent = 0, callsPerMinute = 0;
    int settleCalls = 0;
    for (auto _ : state) {
        QTemporaryDir profile;
        Program program;
        program.process.setProcessEnvironment(programEnvironment(profile.path()));
        program.process.setProgram(binary("Kavelin"));
        program.process.setProcessChannelMode(QProcess::MergedChannels);
        program.process.start();
        if (!program.waitFor({"[GATE] shows", "screen=sign-in"}, 30000)) {
            printLogTail(program);
            state.SkipWithError("the program did not reach its sign-in page");
            return;
        }
        QThread::msleep(1500);
        if (!fillPasswordForm(QString::fromLatin1(accounts[account]))) {
            state.SkipWithError("xdotool failed");
            return;
        }
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        QByteArray line;
        bool filled = false;
        bool listed = false;
        while (!filled && program.waitFor({"[InboxEngineData] list page", "rows="}, 20000, &line)) {
            listed = true;
            filled = !line.contains("rows=0");
        }
        // A workspace without conversations (Atelier Bafoussam has no connection) lists no row:
        // its inbox is open once its empty page is listed and no other page follows.
        if (!filled && !listed) {
            printLogTail(program);
            state.SkipWithError("the inbox list was not filled after signing in");
            return;
        }
        std::fprintf(stderr, "%s: inbox open, %d s to settle, then %d s measured\n", accounts[account], kSettleMs / 1000,
                     kWindowMs / 1000);
        const int callsAtOpen = invoiceCheckCalls(requestLog);
        // Waiting for a line no program writes reads its log meanwhile (a full pipe would stop it).
        program.waitFor({"\x01"}, kSettleMs);
        const double cpuBefore = processCpuMs(program.process.processId());
        const int callsBefore = invoiceCheckCalls(requestLog);
        settleCalls = callsBefore - callsAtOpen;
        QElapsedTimer window;
        window.start();
        program.waitFor({"\x01"}, kWindowMs);
        if (program.process.state() != QProcess::Running) {
            printLogTail(program);
            state.SkipWithError("the program ended while idle");
            return;
        }
        const double elapsedMs = double(window.elapsed());
        percent = (processCpuMs(program.process.processId()) - cpuBefore) / elapsedMs * 100.0;
        callsPerMinute = (invoiceCheckCalls(requestLog) - callsBefore) * 60000.0 / elapsedMs;
    }
    state.counters["idle_cpu_pct"] = percent;
    state.counters["idle_cpu_goal_pct"] = 1;
    state.counters["invoice_check_calls_per_min"] = callsPerMinute;
    state.counters["invoice_check_calls_settle"] = settleCalls;
    state.counters["load_before"] = loadBefore;
    state.counters["load_after"] = loadAverage();
}
BENCHMARK(idleInboxCpu)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1);
