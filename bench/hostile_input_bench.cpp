#include "errors/error_sanitizer.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/json/json.h"

#include <benchmark/benchmark.h>

using namespace kavelin::core;

// Outside texts built to make a backtracking pattern try every position: each must cost one
// pass, far below a frame on the UI thread.
namespace {

QString repeated(const QString &unit, qsizetype totalLength) {
    QString out;
    out.reserve(totalLength);
    while (out.size() < totalLength) out += unit;
    out.truncate(totalLength);
    return out;
}

} // namespace

static void sanitizeTokenLikeRun(benchmark::State &state) {
    const QString text = repeated(QStringLiteral("eyJ"), 256 * 1024);
    for (auto _ : state) benchmark::DoNotOptimize(ErrorSanitizer::sanitize(text));
}
BENCHMARK(sanitizeTokenLikeRun)->Unit(benchmark::kMillisecond);

static void scrubTokenLikeLogLine(benchmark::State &state) {
    const QString text = QStringLiteral("[Realtime] join refused reason=") + repeated(QStringLiteral("eyJ"), 256 * 1024);
    for (auto _ : state) benchmark::DoNotOptimize(debuglog::scrubSecrets(text));
}
BENCHMARK(scrubTokenLikeLogLine)->Unit(benchmark::kMillisecond);

static void scrubHostNameRun(benchmark::State &state) {
    const QString text = repeated(QStringLiteral("a"), 256 * 1024);
    for (auto _ : state) benchmark::DoNotOptimize(ErrorSanitizer::sanitize(text));
}
BENCHMARK(scrubHostNameRun)->Unit(benchmark::kMillisecond);

// The depth check before a refused 40 KB (debug build: a crash before) nested body.
static void refuseDeepBody(benchmark::State &state) {
    const QByteArray body = QByteArray(20000, '[') + QByteArray(20000, ']');
    for (auto _ : state) benchmark::DoNotOptimize(json::read(body));
}
BENCHMARK(refuseDeepBody)->Unit(benchmark::kMicrosecond);
