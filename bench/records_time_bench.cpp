// Timestamps as the rows carry them, read by the hand ISO-8601 parser, beside the floor of
// touching each character of the same texts once.
#include "records_bench_support.h"

#include "runtime/time/instant.h"

#include <QStringList>

namespace {

// Cycles through four shapes: microseconds with a full offset, milliseconds with Z, a space with
// an hour-only offset, and whole seconds with Z. For i = 5 the result is
// "2026-03-06T05:35:05.123Z".
QStringList backendTimestamps(int count) {
    QStringList texts;
    texts.reserve(count);
    for (int i = 0; i < count; ++i) {
        // Days stay within 1 to 28, and as 7 and 13 share no factor with 60, minutes and seconds
        // run through all 60 values.
        const int day = 1 + i % 28, hour = i % 24, minute = (i * 7) % 60, second = (i * 13) % 60;
        switch (i % 4) {
        case 0: texts.append(QStringLiteral("2026-03-%1T%2:%3:%4.123456+00:00").arg(day, 2, 10, QLatin1Char('0')).arg(hour, 2, 10, QLatin1Char('0')).arg(minute, 2, 10, QLatin1Char('0')).arg(second, 2, 10, QLatin1Char('0'))); break;
        case 1: texts.append(QStringLiteral("2026-03-%1T%2:%3:%4.123Z").arg(day, 2, 10, QLatin1Char('0')).arg(hour, 2, 10, QLatin1Char('0')).arg(minute, 2, 10, QLatin1Char('0')).arg(second, 2, 10, QLatin1Char('0'))); break;
        case 2: texts.append(QStringLiteral("2026-03-%1 %2:%3:%4+01").arg(day, 2, 10, QLatin1Char('0')).arg(hour, 2, 10, QLatin1Char('0')).arg(minute, 2, 10, QLatin1Char('0')).arg(second, 2, 10, QLatin1Char('0'))); break;
        default: texts.append(QStringLiteral("2026-03-%1T%2:%3:%4Z").arg(day, 2, 10, QLatin1Char('0')).arg(hour, 2, 10, QLatin1Char('0')).arg(minute, 2, 10, QLatin1Char('0')).arg(second, 2, 10, QLatin1Char('0'))); break;
        }
    }
    return texts;
}

} // namespace

// Per timestamp: floor_ns touches each character once; figure_ns parses (goal: at most 150 ns).
static void recordsIsoTimestampBesideFloor(benchmark::State &state) {
    const QStringList texts = backendTimestamps(1000);
    recordsbench::sideBySide(
        state, double(texts.size()),
        [&] {
            // The sum depends on every character and is handed to DoNotOptimize, so the compiler
            // cannot drop the loop.
            unsigned sum = 0;
            for (const QString &text : texts)
                for (const QChar c : text) sum += c.unicode();
            benchmark::DoNotOptimize(sum);
        },
        [&] {
            qint64 sum = 0;
            // The result is dereferenced directly, so a shape added to backendTimestamps must be
            // one the parser accepts.
            for (const QString &text : texts) sum += Instant::parseIso8601(text)->micros();
            benchmark::DoNotOptimize(sum);
        });
}
// Manual time is required, as sideBySide reports the figure's share through SetIterationTime.
BENCHMARK(recordsIsoTimestampBesideFloor)->UseManualTime()->Unit(benchmark::kMicrosecond);
