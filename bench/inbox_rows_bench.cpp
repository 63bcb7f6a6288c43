#include "workspace_inbox/kavelin_confidential_inbox_rows.h"

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include "bench_inbox_bytes.h"
#include "records_bench_support.h"

#include <benchmark/benchmark.h>

using namespace kavelin::workspace_inbox;

namespace {

using benchbytes::inboxWindowBytes;

const QString kBenchWorkspace = QStringLiteral("7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001");

void reportPerRow(benchmark::State &state) {
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["per_row"] =
        benchmark::Counter(double(state.iterations() * state.range(0)), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

// Only the JSON decoding of the answer's bytes, the floor under any reader.
static void inboxWindowJsonOnly(benchmark::State &state) {
    const QByteArray bytes = inboxWindowBytes(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(json::parse(bytes));
    reportPerRow(state);
}
BENCHMARK(inboxWindowJsonOnly)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Decoding plus the whole row reading: unwrapping, hidden-row filter, masking, item records,
// and the identity every tile asks for.
static void inboxWindowRecords(benchmark::State &state) {
    const QByteArray bytes = inboxWindowBytes(int(state.range(0)));
    for (auto _ : state) {
        const auto items = parseKavelinConfidentialInboxItems(*json::parse(bytes), kBenchWorkspace, true);
        for (const auto &item : items) benchmark::DoNotOptimize(item.title());
        benchmark::DoNotOptimize(items);
    }
    reportPerRow(state);
}
BENCHMARK(inboxWindowRecords)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Per row: floor_ns decodes the bytes alone, figure_ns decodes and reads the records the same
// way (goal: ratio at most 2).
static void inboxWindowRecordsBesideDecoding(benchmark::State &state) {
    const QByteArray bytes = inboxWindowBytes(int(state.range(0)));
    recordsbench::sideBySide(
        state, double(state.range(0)), [&] { benchmark::DoNotOptimize(json::parse(bytes)); },
        [&] {
            const auto items = parseKavelinConfidentialInboxItems(*json::parse(bytes), kBenchWorkspace, true);
            for (const auto &item : items) benchmark::DoNotOptimize(item.title());
            benchmark::DoNotOptimize(items);
        });
}
BENCHMARK(inboxWindowRecordsBesideDecoding)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

// As the list reader reads a window: the answer read in place into a document, the records
// made from its views. Per row: floor_ns decodes the bytes into the ordered value (the decoding
// above), figure_ns reads the document and the records (goal: ratio at most 2).
static void inboxWindowRecordsFromDocumentBesideDecoding(benchmark::State &state) {
    const QByteArray bytes = inboxWindowBytes(int(state.range(0)));
    recordsbench::sideBySide(
        state, double(state.range(0)), [&] { benchmark::DoNotOptimize(json::parse(bytes)); },
        [&] {
            const json::DocumentResult document = json::readDocument(bytes);
            const auto items = parseKavelinConfidentialInboxItems(document.document->root(), kBenchWorkspace, true);
            for (const auto &item : items) benchmark::DoNotOptimize(item.title());
            benchmark::DoNotOptimize(items);
        });
}
BENCHMARK(inboxWindowRecordsFromDocumentBesideDecoding)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

// Records from the document beside the stricter floor of reading the document alone; with
// `everyField`, each row's fields and receipt read as well, as the program's reconciler reads
// them when a page arrives (work a record puts off to first use is counted there).
static void windowRecordsBesideDocument(benchmark::State &state, bool everyField) {
    const QByteArray bytes = inboxWindowBytes(int(state.range(0)));
    recordsbench::sideBySide(
        state, double(state.range(0)), [&] { benchmark::DoNotOptimize(json::readDocument(bytes)); },
        [&] {
            const json::DocumentResult document = json::readDocument(bytes);
            const auto items = parseKavelinConfidentialInboxItems(document.document->root(), kBenchWorkspace, true);
            for (const auto &item : items) {
                benchmark::DoNotOptimize(item.title());
                if (!everyField) continue;
                benchmark::DoNotOptimize(&item.conversation.fields());
                benchmark::DoNotOptimize(item.conversation.deliveryReceipt());
            }
            benchmark::DoNotOptimize(items);
        });
    recordsbench::reportTextsReference(state, double(state.range(0)), {bytes});
}
static void inboxWindowRecordsFromDocumentBesideDocument(benchmark::State &state) {
    windowRecordsBesideDocument(state, false);
}
BENCHMARK(inboxWindowRecordsFromDocumentBesideDocument)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
static void inboxWindowRecordsEveryFieldReadBesideDocument(benchmark::State &state) {
    windowRecordsBesideDocument(state, true);
}
BENCHMARK(inboxWindowRecordsEveryFieldReadBesideDocument)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
