// The program's start as an agent meets it: 12 starts of the real program (bin/Kavelin), each in
// a process of its own with a fresh profile, against the seeded stand-in on the built-in backend
// address. Per start: the time from the start to the sign-in page shown and the resident size
// there; then, where a display and xdotool are at hand, the password form filled and sent and
// the time from the key that sends it to the inbox list filled; the CPU time its threads used to
// the sign-in page (which the load stretches less than the wall time). Medians beside the goals, with
// the machine's load average (other work on the machine slows every figure). The stand-in takes
// the built-in port, so run it in a private network namespace with a display of its own:
//   unshare -n bash -c 'ip link set lo up; Xvfb :NN -screen 0 1280x800x24 & sleep 1;
//     DISPLAY=:NN build-rel/bench/kavelin_startup_bench'
#include "program_session.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace startupbench {

constexpr int kStarts = 12;
constexpr double kSignInPageGoalMs = 250;
constexpr double kSignInPageGoalMB = 80;
constexpr double kListFilledGoalMs = 500;

} // namespace startupbench

static void startToSignInAndList(benchmark::State &state) {
    using namespace startupbench;
    int argc = 1;
    char name[] = "kavelin_startup_bench";
    char *argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    Program standin;
    if (!startSeededStandin(standin)) {
        state.SkipWithError("the stand-in did not listen on 127.0.0.1:54321 (run in a private network namespace)");
        return;
    }
    const bool signsIn = !qEnvironmentVariableIsEmpty("DISPLAY") && !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
    std::vector<double> pageMs, pageCpuMs, pageMB, listMs;
    const double loadBefore = loadAverage();
    for (auto _ : state) {
        for (int start = 0; start < kStarts; ++start) {
            QTemporaryDir profile;
            Program program;
            program.process.setProcessEnvironment(programEnvironment(profile.path()));
            program.process.setProgram(binary("Kavelin"));
            program.process.setProcessChannelMode(QProcess::MergedChannels);
            QElapsedTimer clock;
            clock.start();
            program.process.start();
            if (!program.waitFor({"[GATE] shows", "screen=sign-in"}, 30000)) {
                printLogTail(program);
                state.SkipWithError("the program did not reach its sign-in page");
                return;
            }
            pageMs.push_back(double(clock.nsecsElapsed()) / 1e6);
            pageCpuMs.push_back(threadsCpuMs(program.process.processId()));
            pageMB.push_back(residentMB(program.process.processId()));
            if (!signsIn) continue;
            QThread::msleep(1500); // the window mapped, the page drawn and at rest before the agent types
            program.process.readAll();
            program.pending.clear();
            if (!fillPasswordForm(start % 2 ? QStringLiteral("gerant@kavelin.test") : QStringLiteral("agent@kavelin.test"))) {
                state.SkipWithError("xdotool failed");
                return;
            }
            QElapsedTimer signIn;
            signIn.start();
            xdotool({QStringLiteral("key"), QStringLiteral("Return")});
            QByteArray line;
            bool filled = false;
            while (!filled && program.waitFor({"[InboxEngineData] list page", "rows="}, 20000, &line))
                filled = !line.contains("rows=0");
            if (!filled) {
                printLogTail(program);
                state.SkipWithError("the inbox list was not filled after signing in");
                return;
            }
            listMs.push_back(double(signIn.nsecsElapsed()) / 1e6);
        }
    }
    state.counters["starts"] = double(pageMs.size());
    state.counters["signin_page_ms_median"] = median(pageMs);
    state.counters["signin_page_ms_min"] = *std::min_element(pageMs.begin(), pageMs.end());
    state.counters["signin_page_ms_max"] = *std::max_element(pageMs.begin(), pageMs.end());
    state.counters["signin_page_goal_ms"] = kSignInPageGoalMs;
    state.counters["signin_page_cpu_ms_median"] = median(pageCpuMs);
    state.counters["signin_page_rss_mb_median"] = median(pageMB);
    state.counters["signin_page_rss_goal_mb"] = kSignInPageGoalMB;
    if (!listMs.empty()) {
        state.counters["list_filled_ms_median"] = median(listMs);
        state.counters["list_filled_ms_max"] = *std::max_element(listMs.begin(), listMs.end());
        state.counters["list_filled_goal_ms"] = kListFilledGoalMs;
    }
    state.counters["load_before"] = loadBefore;
    state.counters["load_after"] = loadAverage();
}
BENCHMARK(startToSignInAndList)->Unit(benchmark::kMillisecond)->Iterations(1);

