// The country burst's layout of 250 countries (every build of the picker lays them out), beside
// its floor: the same 250 chip labels measured alone in the same font, which the layout cannot
// avoid.
#include "composer/country_burst_geometry.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <benchmark/benchmark.h>

using namespace kavelin::message;
using kavelin::galbern::GalbernCountry;

namespace {

// Built on the first call and reused afterwards, since a process may hold only one application
// object and font measuring needs it. Qt keeps references to argc and argv, so they are static too
// and outlive this call.
QGuiApplication &burstBenchApp() {
    static int argc = 1;
    static char name[] = "country_burst_bench";
    static char *argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    return app;
}

QList<GalbernCountry> benchCountries() {
    QList<GalbernCountry> list;
    for (int i = 0; i < 250; ++i) {
        GalbernCountry c;
        // Two base-26 digits give each entry its own code: 0 is AA, 27 is BB, 249 is JP. Codes
        // would repeat only from 676 entries on.
        c.iso2 = QString(QChar('A' + i / 26 % 26)) + QChar('A' + i % 26);
        c.name = QStringLiteral("République du pays %1").arg(i);
        list.append(c);
    }
    return list;
}

QFont benchFont() {
    QFont f;
    f.setPixelSize(14);
    // Absolute spacing is in pixels per character, so a 20-character label comes out about 2.4 px
    // narrower.
    f.setLetterSpacing(QFont::AbsoluteSpacing, -0.12);
    return f;
}

void BM_CountryBurstLayout250(benchmark::State &state) {
    burstBenchApp();
    // Countries and font are made before the loop, so their cost stays out of the timing.
    const QList<GalbernCountry> countries = benchCountries();
    const QFont font = benchFont();
    for (auto _ : state) {
        auto layout = computeCountryBurstLayout(countries, 120, font, QPointF(700, 760), 1.0, QSizeF(1400, 900));
        benchmark::DoNotOptimize(layout);
    }
}
BENCHMARK(BM_CountryBurstLayout250)->Unit(benchmark::kMillisecond);

void BM_CountryBurstLabelsFloor250(benchmark::State &state) {
    burstBenchApp();
    const QList<GalbernCountry> countries = benchCountries();
    QFont bold = benchFont();
    bold.setWeight(QFont::Bold);
    for (auto _ : state) {
        double total = 0;
        // Metrics and label strings are made inside the loop and count towards the floor.
        const QFontMetricsF metrics(bold);
        for (const GalbernCountry &c : countries) total += metrics.horizontalAdvance(countryBurstChipLabel(c));
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_CountryBurstLabelsFloor250)->Unit(benchmark::kMillisecond);

} // namespace
