/*
 * Times the parsing of one ISO-8601 timestamp and of a 200-row JSON array. Both benchmarks build
 * their input before the timed loop and hand each result to DoNotOptimize, so only the parsing is
 * measured and it cannot be optimized away.
 */
#include "runtime/json/json.h"
#include "runtime/time/instant.h"

#include <benchmark/benchmark.h>

// A conversation list window decodes thousands of timestamps per refresh.
static void parseBackendTimestamp(benchmark::State &state) {
    const QString text = QStringLiteral("2026-03-01T10:00:00.123456+00:00");
    for (auto _ : state)
        benchmark::DoNotOptimize(Instant::parseIso8601(text));
}
BENCHMARK(parseBackendTimestamp);

static void parseWindowOfRows(benchmark::State &state) {
    std::string body = "[";
    for (int i = 0; i < 200; ++i) {
        if (i) body += ',';
        body += R"({"id":"2ed6657d-e927-568b-95e1-2665a8aea6a2","title":"Client","unread_count":3,"last_message_at":"2026-03-01T10:00:00.123456Z"})";
    }
    body += "]";
    const QByteArray bytes = QByteArray::fromStdString(body);
    for (auto _ : state)
        benchmark::DoNotOptimize(json::parse(bytes));
}
BENCHMARK(parseWindowOfRows);
