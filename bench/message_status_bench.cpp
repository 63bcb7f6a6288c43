/*
 * Times how a window of messages gets its delivery status worked out, ranked and merged. The
 * benchmarks draw on one deterministic builder, so runs with the same size see the same input,
 * built before timing starts. Plain variants time a whole window per iteration, while the
 * side-by-side ones hand a floor lambda and a work lambda to a shared helper. Ranking goes through
 * the message itself and can reuse its kept status; the first-computation variants start from
 * freshly extracted facts instead.
 */
#include "chat_models/message.h"
#include "chat_models/message_status.h"
#include "chat_models/message_status_merge.h"

#include "records_bench_support.h"

#include <benchmark/benchmark.h>
#include <vector>

using namespace kavelin::message;

namespace {

// A chat window of a few hundred messages is re-ranked and merged on every reload.
std::vector<Message> window(int size) {
    static const char *statuses[] = {"sent", "delivered", "read", "queued", "failed", "accepted"};
    std::vector<Message> out;
    out.reserve(size_t(size));
    for (int i = 0; i < size; ++i) {
        MessageFields fields;
        fields.id = QStringLiteral("m-%1").arg(i);
        fields.convId = QStringLiteral("c-1");
        fields.channel = QStringLiteral("whatsapp");
        fields.text = QStringLiteral("Bonjour, votre commande est prête");
        fields.type = QStringLiteral("text");
        // Only odd rows carry an external id, so both the present and the absent case are in the
        // window.
        if (i % 2) fields.externalMessageId = QStringLiteral("wamid.%1").arg(i);
        // The two status sources are one step apart in the table and so always disagree: row 0 has
        // "sent" here and "delivered" below, row 5 has "accepted" and wraps round to "sent".
        fields.metadata = Json{{"wa_status", statuses[i % 6]}};
        fields.status = QString::fromLatin1(statuses[(i + 1) % 6]);
        // The LL suffix makes the product 64-bit; in plain int it would overflow from row 2148 on.
        fields.timestamp = Instant::fromMicros(1'767'225'600'000'000 + i * 1'000'000LL);
        out.emplace_back(std::move(fields));
    }
    return out;
}

} // namespace

static void rankWindow(benchmark::State &state) {
    // Built once outside the loop, so from the second iteration on the messages already hold their
    // status.
    const auto messages = window(int(state.range(0)));
    for (auto _ : state)
        for (const auto &message : messages)
            benchmark::DoNotOptimize(deliveryStatusRank(effectiveDeliveryStatus(message)));
}
BENCHMARK(rankWindow)->Arg(300);

static void mergeWindow(benchmark::State &state) {
    // Both sides come from the same builder with the same size, so index i is valid in both and
    // pairs messages with equal fields.
    const auto current = window(int(state.range(0)));
    const auto incoming = window(int(state.range(0)));
    for (auto _ : state)
        for (size_t i = 0; i < current.size(); ++i)
            benchmark::DoNotOptimize(mergeMessageStatusFields(MessageStatusSnapshot::of(current[i]),
                                                              MessageStatusSnapshot::of(incoming[i])));
}
BENCHMARK(mergeWindow)->Arg(300);

// Per message, beside the floor of reaching each message's fields once (goal: at most 20 ns).
// A message works its status out on first use and keeps it; the first computation alone is
// measured on its own below.
static void rankWindowBesideFloor(benchmark::State &state) {
    const auto messages = window(int(state.range(0)));
    recordsbench::sideBySide(
        state, double(messages.size()),
        [&] {
            // A sum of 300 timestamps near 1.77e15 is about 5.3e17 and fits in qint64; a window
            // beyond roughly 5,200 messages would overflow it.
            qint64 sum = 0;
            for (const auto &message : messages) sum += message.timestamp().micros();
            benchmark::DoNotOptimize(sum);
        },
        [&] {
            int sum = 0;
            for (const auto &message : messages) sum += deliveryStatusRank(effectiveDeliveryStatus(message));
            // One sink after the loop keeps the additions from being optimised away without adding
            // a sink per message.
            benchmark::DoNotOptimize(sum);
        });
}
BENCHMARK(rankWindowBesideFloor)->Arg(300)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The status worked out from the fields, without the message's memo.
static void effectiveStatusFirstComputation(benchmark::State &state) {
    const auto messages = window(int(state.range(0)));
    for (auto _ : state)
        for (const auto &message : messages)
            benchmark::DoNotOptimize(effectiveDeliveryStatus(MessageDeliveryFacts::of(message)));
    // Turns the window timing into a per-message rate: 1,000 iterations of 300 count as 300,000
    // items.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(effectiveStatusFirstComputation)->Arg(300);

// The first computation per message beside the same floor (goal: at most 20 ns).
static void effectiveStatusFirstComputationBesideFloor(benchmark::State &state) {
    const auto messages = window(int(state.range(0)));
    recordsbench::sideBySide(
        state, double(messages.size()),
        [&] {
            qint64 sum = 0;
            for (const auto &message : messages) sum += message.timestamp().micros();
            benchmark::DoNotOptimize(sum);
        },
        [&] {
            int sum = 0;
            // Adds the status value itself, not its rank, so the ranking step stays out of this
            // figure.
            for (const auto &message : messages) sum += int(effectiveDeliveryStatus(MessageDeliveryFacts::of(message)));
            benchmark::DoNotOptimize(sum);
        });
}
BENCHMARK(effectiveStatusFirstComputationBesideFloor)->Arg(300)->UseManualTime()->Unit(benchmark::kMicrosecond);

static void mergeWindowBesideFloor(benchmark::State &state) {
    const auto current = window(int(state.range(0)));
    const auto incoming = window(int(state.range(0)));
    recordsbench::sideBySide(
        state, double(current.size()),
        [&] {
            qint64 sum = 0;
            // A merge reads two messages, so its floor touches both; the count handed over above
            // is pairs, not messages.
            for (size_t i = 0; i < current.size(); ++i) sum += current[i].timestamp().micros() + incoming[i].timestamp().micros();
            benchmark::DoNotOptimize(sum);
        },
        [&] {
            for (size_t i = 0; i < current.size(); ++i)
                benchmark::DoNotOptimize(mergeMessageStatusFields(MessageStatusSnapshot::of(current[i]),
                                                                  MessageStatusSnapshot::of(incoming[i])));
        });
}
BENCHMARK(mergeWindowBesideFloor)->Arg(300)->UseManualTime()->Unit(benchmark::kMicrosecond);
