// The one reader of outside JSON (json::read) beside its floor, simdjson's own parse of the same
// bytes, in one run: a 10,000-row inbox window, a 5,000-message page as the page cache stores it,
// and a 12 MB object of 1,000,000 members beside a 12 MB array of as many numbers. Each
// iteration times both sides on the thread's CPU clock (page faults included, time spent
// waiting for a core left out), so the printed ratio holds however loaded the machine is.
//   build-rel/bench/kavelin_json_bench   (or kavelin_bench --benchmark_filter=jsonReader)
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include "bench_inbox_bytes.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <simdjson.h>
#include <string>
#include <vector>

namespace jsonreaderbench {

using benchbytes::inboxWindowBytes;

// A stored message page of `count` messages, in the envelope and with the members the page
// cache writes (see inbox_pages_bench.cpp's pages): about 2.3 MB for 5,000 messages.
QByteArray messagePageBytes(int count) {
    Json messages = Json::array();
    for (int i = 0; i < count; ++i) {
        Json media = Json::array();
        if (i % 10 == 0)
            media.push_back(Json{{"mime_type", "image/jpeg"}, {"file_name", "photo.jpg"}, {"size", 120000},
                                 {"kind", "image"}, {"storage_path", QStringLiteral("ws/c1/m%1/photo.jpg").arg(i)}});
        messages.push_back(Json{
            {"id", QStringLiteral("6f1c0a52-1111-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'))},
            {"direction", i % 2 ? "outbound" : "inbound"},
            {"channel", "whatsapp"},
            {"type", "text"},
            {"body", nullptr},
            {"text", QStringLiteral("Bonjour, je voudrais savoir si la commande %1 est prête à être livrée.").arg(i)},
            {"status", "read"},
            {"sender_kind", i % 2 ? "agent" : "customer"},
            {"sender_name", "Awa Ndiaye"},
            {"sender_role", nullptr},
            {"authored", i % 2 == 1},
            {"external_id", QStringLiteral("wamid.HBgLMjM3Njk5MDAwMDAwFQIAEhg%1").arg(i)},
            {"client_id", nullptr},
            {"created_at", QStringLiteral("2026-01-10T09:%1:00.000000Z").arg(i % 60, 2, 10, QLatin1Char('0'))},
            {"delivered_at", nullptr},
            {"read_at", nullptr},
            {"button_text", nullptr},
            {"quote", nullptr},
            {"media", media}});
    }
    Json page{{"messages", messages}, {"has_more", true}, {"next_at", "2026-01-10T08:00:00.000000Z"}, {"next_id", "m0"}};
    return json::dump(Json{{"schema", 1},
                           {"actor", "5b1c0a52-0000-4000-8000-00000000aaaa"},
                           {"workspace", "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001"},
                           {"conversation", "c1"},
                           {"revision", "r1"},
                           {"variant", "100::null::null"},
                           {"stored_at", "2026-01-10T09:00:00Z"},
                           {"accessed_at", "2026-01-10T09:00:00Z"},
                           {"expires_at", "2026-01-17T09:00:00Z"},
                           {"page", page}});
}

// 1,000,000 members "k000000":1 ... in 12 bytes each, and 1,000,000 eleven-digit integers.
QByteArray millionMembersBytes() {
    std::string text = "{";
    text.reserve(12'000'002);
    char member[16];
    for (int i = 0; i < 1'000'000; ++i) {
        std::snprintf(member, sizeof member, "%s\"k%06d\":%d", i ? "," : "", i, i % 10);
        text += member;
    }
    text += '}';
    return QByteArray(text.data(), qsizetype(text.size()));
}

QByteArray millionNumbersBytes() {
    std::string text = "[";
    text.reserve(12'000'002);
    for (int i = 0; i < 1'000'000; ++i) {
        if (i) text += ',';
        text += std::to_string(10'000'000'000LL + i * 7919LL % 89'999'999'999LL);
    }
    text += ']';
    return QByteArray(text.data(), qsizetype(text.size()));
}

const QByteArray &windowBytes() {
    static const QByteArray bytes = inboxWindowBytes(10'000);
    return bytes;
}
const QByteArray &pageBytes() {
    static const QByteArray bytes = messagePageBytes(5'000);
    return bytes;
}
const QByteArray &objectBytes() {
    static const QByteArray bytes = millionMembersBytes();
    return bytes;
}
const QByteArray &arrayBytes() {
    static const QByteArray bytes = millionNumbersBytes();
    return bytes;
}

// The CPU time of this thread, in seconds.
struct CpuClock {
    static double now() {
        timespec spec{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spec);
        return double(spec.tv_sec) + double(spec.tv_nsec) / 1e9;
    }
};
double secondsSince(double start) { return CpuClock::now() - start; }

// The reader as it was before simdjson and the member index: the depth scan, then nlohmann's
// parse of ordered values, whose key look-up is a linear scan.
std::optional<nlohmann::ordered_json> oldRead(const QByteArray &bytes) {
    if (json::nestingDepth(bytes, json::ParseLimits::kDefaultMaxDepth) > json::ParseLimits::kDefaultMaxDepth) return std::nullopt;
    auto value = nlohmann::ordered_json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// json::read (value built, then dropped) and simdjson's DOM parse of the same bytes, each
// iteration; simdjson keeps its parser between iterations, as json::read keeps its own.
void readerBesideSimdjson(benchmark::State &state, const QByteArray &bytes) {
    simdjson::dom::parser parser;
    const simdjson::padded_string padded(bytes.constData(), std::size_t(bytes.size()));
    double ours = 0;
    double floor = 0;
    for (auto _ : state) {
        double start = CpuClock::now();
        simdjson::dom::element root;
        if (parser.parse(padded).get(root) != simdjson::SUCCESS) state.SkipWithError("simdjson refused the bytes");
        benchmark::DoNotOptimize(root);
        floor += secondsSince(start);
        start = CpuClock::now();
        {
            json::ParseResult result = json::read(bytes);
            if (!result) state.SkipWithError("json::read refused the bytes");
            benchmark::DoNotOptimize(result);
        }
        ours += secondsSince(start);
    }
    const double n = double(state.iterations());
    state.counters["MB"] = double(bytes.size()) / 1e6;
    state.counters["ours_ms"] = 1e3 * ours / n;
    state.counters["simdjson_ms"] = 1e3 * floor / n;
    state.counters["ours_MB_s"] = double(bytes.size()) * n / ours / 1e6;
    // The goal: at least a third of simdjson's speed (≥ 0.33).
    state.counters["speed_vs_simdjson"] = floor / ours;
}

// json::readDocument (the document kept, then dropped) beside simdjson's DOM parse of the same
// bytes, each iteration, as above.
void documentBesideSimdjson(benchmark::State &state, const QByteArray &bytes) {
    simdjson::dom::parser parser;
    const simdjson::padded_string padded(bytes.constData(), std::size_t(bytes.size()));
    double ours = 0;
    double floor = 0;
    for (auto _ : state) {
        double start = CpuClock::now();
        simdjson::dom::element root;
        if (parser.parse(padded).get(root) != simdjson::SUCCESS) state.SkipWithError("simdjson refused the bytes");
        benchmark::DoNotOptimize(root);
        floor += secondsSince(start);
        start = CpuClock::now();
        {
            json::DocumentResult result = json::readDocument(bytes);
            if (!result) state.SkipWithError("json::readDocument refused the bytes");
            benchmark::DoNotOptimize(result);
        }
        ours += secondsSince(start);
    }
    const double n = double(state.iterations());
    state.counters["MB"] = double(bytes.size()) / 1e6;
    state.counters["ours_ms"] = 1e3 * ours / n;
    state.counters["simdjson_ms"] = 1e3 * floor / n;
    state.counters["ours_MB_s"] = double(bytes.size()) * n / ours / 1e6;
    // The goal: at least a third of simdjson's speed (≥ 0.33).
    state.counters["speed_vs_simdjson"] = floor / ours;
}

} // namespace jsonreaderbench

using namespace jsonreaderbench;

static void jsonDocumentInboxWindow10000(benchmark::State &state) { documentBesideSimdjson(state, windowBytes()); }
BENCHMARK(jsonDocumentInboxWindow10000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

static void jsonDocumentMessagePage5000(benchmark::State &state) { documentBesideSimdjson(state, pageBytes()); }
BENCHMARK(jsonDocumentMessagePage5000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

static void jsonDocumentMillionMembers(benchmark::State &state) { documentBesideSimdjson(state, objectBytes()); }
BENCHMARK(jsonDocumentMillionMembers)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

static void jsonDocumentMillionNumbers(benchmark::State &state) { documentBesideSimdjson(state, arrayBytes()); }
BENCHMARK(jsonDocumentMillionNumbers)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// The 12 MB object of 1,000,000 members and the 12 MB array of as many numbers read into
// documents in turn, each iteration: linear in members means about the time of as many bytes of
// array (goal ≤ 2).
static void jsonDocumentObjectBesideArray(benchmark::State &state) {
    double object = 0;
    double array = 0;
    for (auto _ : state) {
        double start = CpuClock::now();
        benchmark::DoNotOptimize(json::readDocument(objectBytes()));
        object += secondsSince(start);
        start = CpuClock::now();
        benchmark::DoNotOptimize(json::readDocument(arrayBytes()));
        array += secondsSince(start);
    }
    const double n = double(state.iterations());
    state.counters["object_ms"] = 1e3 * object / n;
    state.counters["array_ms"] = 1e3 * array / n;
    state.counters["object_over_array"] = object / array;
}
BENCHMARK(jsonDocumentObjectBesideArray)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// Every member of the 1,000,000-member object looked up by its key once: in the document (its
// index built by the first look-up) beside the same look-ups in the ordered value json::read
// makes of the same bytes (whose index is built while it is read). Per look-up, no scan: the
// ratio stays near 1 (the figure includes the document's index build).
static void jsonDocumentMillionLookUpsBesideOrderedValue(benchmark::State &state) {
    std::vector<std::string> keys;
    keys.reserve(1'000'000);
    char key[16];
    for (int i = 0; i < 1'000'000; ++i) {
        std::snprintf(key, sizeof key, "k%06d", i);
        keys.emplace_back(key);
    }
    const Json ordered = *json::read(objectBytes()).value;
    double document = 0;
    double tree = 0;
    for (auto _ : state) {
        const json::DocumentResult result = json::readDocument(objectBytes());
        const json::View root = result.document->root();
        double start = CpuClock::now();
        std::int64_t sum = 0;
        for (const std::string &name : keys) sum += root.member(name).integer().value_or(0);
        benchmark::DoNotOptimize(sum);
        document += secondsSince(start);
        start = CpuClock::now();
        sum = 0;
        for (const std::string &name : keys) sum += json::member(ordered, name).get<std::int64_t>();
        benchmark::DoNotOptimize(sum);
        tree += secondsSince(start);
    }
    const double n = double(state.iterations());
    state.counters["document_ns_per_lookup"] = 1e9 * document / n / 1e6;
    state.counters["ordered_ns_per_lookup"] = 1e9 * tree / n / 1e6;
    state.counters["document_over_ordered"] = document / tree;
}
BENCHMARK(jsonDocumentMillionLookUpsBesideOrderedValue)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

static void jsonReaderInboxWindow10000(benchmark::State &state) { readerBesideSimdjson(state, windowBytes()); }
// At least three iterations each, so that the figures are not those of a first, cold heap.
BENCHMARK(jsonReaderInboxWindow10000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

static void jsonReaderMessagePage5000(benchmark::State &state) { readerBesideSimdjson(state, pageBytes()); }
BENCHMARK(jsonReaderMessagePage5000)->Unit(benchmark::kMillisecond)->UseRealTime();

static void jsonReaderMillionMembers(benchmark::State &state) { readerBesideSimdjson(state, objectBytes()); }
BENCHMARK(jsonReaderMillionMembers)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

static void jsonReaderMillionNumbers(benchmark::State &state) { readerBesideSimdjson(state, arrayBytes()); }
BENCHMARK(jsonReaderMillionNumbers)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 12 MB object of 1,000,000 members and a 12 MB array of as many numbers, decoded in turn
// each iteration: linear in members means about the time of as many bytes of array (goal ≤ 2).
static void jsonReaderObjectBesideArray(benchmark::State &state) {
    double object = 0;
    double array = 0;
    for (auto _ : state) {
        double start = CpuClock::now();
        benchmark::DoNotOptimize(json::read(objectBytes()));
        object += secondsSince(start);
        start = CpuClock::now();
        benchmark::DoNotOptimize(json::read(arrayBytes()));
        array += secondsSince(start);
    }
    const double n = double(state.iterations());
    state.counters["object_ms"] = 1e3 * object / n;
    state.counters["array_ms"] = 1e3 * array / n;
    state.counters["object_over_array"] = object / array;
}
BENCHMARK(jsonReaderObjectBesideArray)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The reader it replaced, on the same bytes (the before figures). A 1,000,000-member object
// does not finish with it; 20,000 members show the quadratic look-up.
// Its time on the thread's CPU clock, as the counters above.
void timedOldRead(benchmark::State &state, const QByteArray &bytes) {
    double spent = 0;
    for (auto _ : state) {
        const double start = CpuClock::now();
        benchmark::DoNotOptimize(oldRead(bytes));
        spent += secondsSince(start);
    }
    state.counters["old_ms"] = 1e3 * spent / double(state.iterations());
}

static void jsonOldReaderInboxWindow10000(benchmark::State &state) {
    timedOldRead(state, windowBytes());
}
BENCHMARK(jsonOldReaderInboxWindow10000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

static void jsonOldReaderMessagePage5000(benchmark::State &state) {
    timedOldRead(state, pageBytes());
}
BENCHMARK(jsonOldReaderMessagePage5000)->Unit(benchmark::kMillisecond)->UseRealTime();

static void jsonOldReaderMillionNumbers(benchmark::State &state) { timedOldRead(state, arrayBytes()); }
BENCHMARK(jsonOldReaderMillionNumbers)->Unit(benchmark::kMillisecond)->UseRealTime();

static void jsonOldReaderFlatObject(benchmark::State &state) {
    std::string text = "{";
    for (int i = 0; i < state.range(0); ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
    text += '}';
    timedOldRead(state, QByteArray(text.data(), qsizetype(text.size())));
}
BENCHMARK(jsonOldReaderFlatObject)->Arg(20'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
