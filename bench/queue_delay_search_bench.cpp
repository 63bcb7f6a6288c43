#include "records_bench_support.h"

#include "queue_delay/queue_delay_product_search.h"

#include <benchmark/benchmark.h>

#include <QStringList>
#include <algorithm>

using namespace kavelin::relance;

namespace queuedelaysearchbench {

// 5 000 catalogue options with French names, a shared prefix and repeated names.
QList<QueueDelayProductOption> options(int count) {
    static const QStringList words{QStringLiteral("Pack"), QStringLiteral("Crème"), QStringLiteral("Coffret"), QStringLiteral("Formation"),
                                   QStringLiteral("Séance"), QStringLiteral("Abonnement")};
    QList<QueueDelayProductOption> out;
    for (int i = 0; i < count; ++i) {
        QueueDelayProductOption option = QueueDelayProductOption::nameOnly(
            words[i % words.size()] + QStringLiteral(" Éclat %1").arg((i * 7919) % (count / 2), 4, 10, QLatin1Char('0')));
        option.id = QStringLiteral("3d2b7a10-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        option.unitPriceFcfa = 15000 + i;
        out.append(std::move(option));
    }
    return out;
}

} // namespace queuedelaysearchbench

// One page of the base product search (filter by a query every name holds, keyset after the
// first option, sort by name and id, first 40) beside a plain sort of the same 5 000 names.
// Goal: ratio at most 2.
static void queueDelaySearchPageBesideNameSort(benchmark::State &state) {
    const QList<QueueDelayProductOption> all = queuedelaysearchbench::options(5000);
    QStringList names;
    for (const QueueDelayProductOption &option : all) names << option.name;
    QStringList sorted;
    const QueueDelayProductOption after = all.first();
    recordsbench::sideBySidePrepared(
        state, double(all.size()), [&] { sorted = names; },
        [&] {
            std::sort(sorted.begin(), sorted.end());
            benchmark::DoNotOptimize(sorted.constData());
        },
        [&] { benchmark::DoNotOptimize(relanceFilterProducts(all, QStringLiteral("éclat"), after)); });
}
BENCHMARK(queueDelaySearchPageBesideNameSort)->UseManualTime()->Unit(benchmark::kMicrosecond);
