// Idle CPU with the inbox open (goal at most 1 %): the real program (bin/Kavelin) against the
// seeded stand-in on the built-in backend address, signed in as the owner of Boutique Douala (0),
// of Service client Yaoundé (1) or of Atelier Bafoussam (2), 40 s to settle, then the process's
// CPU time over the next 120 s. Needs a display and xdotool; run it as the start-up bench is run
// (startup_bench.cpp's head), one workspace at a time:
//   … build-rel/bench/kavelin_idle_bench --benchmark_filter='idleInboxCpu/0'
#include "program_session.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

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
    Program standin;
    if (!startSeededStandin(standin)) {
        state.SkipWithError("the stand-in did not listen on 127.0.0.1:54321 (run in a private network namespace)");
        return;
    }
    const double loadBefore = loadAverage();
    double percent = 0;
    for (auto _ : state) {
        QTemporaryDir profile;
        Program program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KAVELIN_PROFILE_DIR"), profile.path());
        environment.insert(QStringLiteral("KAVELIN_INSTANCE_KEY"), QStringLiteral("kavelin-idle-bench"));
        program.process.setProcessEnvironment(environment);
        program.process.setProgram(binary("Kavelin"));
        program.process.setProcessChannelMode(QProcess::MergedChannels);
        program.process.start();
        if (!program.waitFor({"[GATE] shows", "screen=sign-in"}, 30000)) {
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
            state.SkipWithError("the inbox list was not filled after signing in");
            return;
        }
        // Waiting for a line no program writes reads its log meanwhile (a full pipe would stop it).
        program.waitFor({"\x01"}, 40000);
        const double cpuBefore = processCpuMs(program.process.processId());
        QElapsedTimer window;
        window.start();
        program.waitFor({"\x01"}, 120000);
        percent = (processCpuMs(program.process.processId()) - cpuBefore) / double(window.elapsed()) * 100.0;
    }
    state.counters["idle_cpu_pct"] = percent;
    state.counters["idle_cpu_goal_pct"] = 1;
    state.counters["load_before"] = loadBefore;
    state.counters["load_after"] = loadAverage();
}
BENCHMARK(idleInboxCpu)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1);
