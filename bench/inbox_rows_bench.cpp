#include "workspace_inbox/kavelin_confidential_inbox_rows.h"

#include "runtime/json/json.h"

#include "records_bench_support.h"

#include <benchmark/benchmark.h>

using namespace kavelin::workspace_inbox;

namespace {

// The bytes of a list window as the backend sends it: {rows: [...]} of realistic rows, half
// flat and half nested, a tenth of them read for another workspace (masked).
QByteArray inboxWindowBytes(int rows) {
    Json list = Json::array();
    for (int i = 0; i < rows; ++i) {
        Json row{{"id", QStringLiteral("c0a80001-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'))},
                 {"workspace_id", i % 10 == 9 ? "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002" : "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001"},
                 {"channel", i % 3 ? "whatsapp" : "messenger"},
                 {"status", "open"},
                 {"display_name", QStringLiteral("Client %1 -CM-").arg(i)},
                 {"phone", QStringLiteral("+2376%1").arg(70000000 + i)},
                 {"external_contact_id", QStringLiteral("ext-%1").arg(i)},
                 {"last_message_preview", "Bonjour, ma commande est-elle partie ?"},
                 {"last_message_at", "2026-01-10T09:15:00.123456Z"},
                 {"updated_at", "2026-01-10T09:16:00Z"},
                 {"unread_count", i % 4},
                 {"labels", Json::array({Json{{"label_id", "l1"}, {"name", "Urgent"}, {"color", "#D64545"}}})},
                 {"sender_display_name", "Boutique Douala"},
                 {"sender_display_number", "+237 699 00 00 00"},
                 {"assigned_profile_id", i % 2 ? Json("p1") : Json()},
                 {"metadata", Json{{"whatsapp_profile_name", "Jean"}, {"computed_display_name", "Jean M."}}},
                 {"last_message_id", "m9"},
                 {"last_delivery_message_id", "m9"},
                 {"last_delivery_status", "read"}};
        if (i % 2)
            list.push_back(Json{{"conversation", row},
                                {"contact", Json{{"id", "k"}, {"phone_e164", row["phone"]}, {"display_name", "Jean"}}},
                                {"connection", Json{{"id", "wa-1"}, {"label", "WhatsApp 1"}, {"code", "WA1"}}}});
        else
            list.push_back(row);
    }
    return json::dump(Json{{"rows", list}});
}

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
