#include "mature_workspace/kavelin_mature_outbox_controller.h"
#include "runtime/clock/fake_clock.h"

#include <benchmark/benchmark.h>

using namespace kavelin::mature_workspace;

namespace {

const QString kOutboxBenchWs = QStringLiteral("8a1d3c52-0b6e-4f7a-9c11-2e5d7f9a0001");
const QString kOutboxBenchConv = QStringLiteral("3f6b2a10-7c4d-4e8f-a9b1-0c2d3e4f0001");

KavelinMatureOutboxDraft outboxBenchDraft(int i) {
    KavelinMatureOutboxDraft draft;
    draft.workspaceId = kOutboxBenchWs;
    draft.conversationId = kOutboxBenchConv;
    draft.channel = QStringLiteral("whatsapp");
    draft.text = QStringLiteral("Bonjour, votre commande %1 est prête").arg(i);
    return draft;
}

KavelinMatureOutboxController::Inputs outboxBenchInputs(FakeClock &clock) {
    KavelinMatureOutboxController::Inputs inputs;
    inputs.clock = &clock;
    inputs.actorSnapshot = []() {
        return KavelinOutboxActorSnapshot{QStringLiteral("u-1"), QStringLiteral("Léa"), QStringLiteral("agent")};
    };
    inputs.currentUserId = []() { return std::optional<QString>(QStringLiteral("u-1")); };
    inputs.runDraft = [](KavelinMatureOutboxDraft, QString) -> Task<KavelinMatureComposerSendReport> {
        co_return KavelinMatureComposerSendReport{KavelinMatureComposerSendResult::accepted, false};
    };
    return inputs;
}

} // namespace

// Enqueue until the entry holds its settled status (the send itself answers at once).
static void outboxEnqueueToRecord(benchmark::State &state) {
    FakeClock clock;
    auto controller = std::make_unique<KavelinMatureOutboxController>(outboxBenchInputs(clock));
    int i = 0;
    for (auto _ : state) {
        const QString id = controller->enqueue(outboxBenchDraft(i++));
        benchmark::DoNotOptimize(controller->entry(id));
        if (i % 512 == 0) {
            state.PauseTiming();
            controller = std::make_unique<KavelinMatureOutboxController>(outboxBenchInputs(clock));
            state.ResumeTiming();
        }
    }
}
BENCHMARK(outboxEnqueueToRecord);

// The timeline projection of a 10,000-message window with 16 live entries and 256 reconciled
// ones remembered; counted per server message.
static void outboxProjectionWindow(benchmark::State &state) {
    FakeClock clock;
    KavelinMatureOutboxController controller(outboxBenchInputs(clock));
    QList<KavelinWorkspaceMessage> window;
    const int size = int(state.range(0));
    for (int i = 0; i < 256; ++i) {
        clock.advance(seconds(1));
        controller.enqueue(outboxBenchDraft(i));
    }
    for (const KavelinMatureOutboxEntry &entry : controller.entries()) {
        KavelinWorkspaceMessage m = entry.toMessage(QStringLiteral("u-1"));
        m.id = QStringLiteral("s-") + entry.clientMessageId;
        m.status = QStringLiteral("delivered");
        window.append(m);
    }
    controller.reconcileServer(kOutboxBenchConv, window);
    for (int i = 0; i < 16; ++i) controller.enqueue(outboxBenchDraft(1000 + i));
    for (int i = window.size(); i < size; ++i) {
        KavelinWorkspaceMessage m;
        m.id = QStringLiteral("m-%1").arg(i);
        m.workspaceId = kOutboxBenchWs;
        m.conversationId = kOutboxBenchConv;
        m.text = QStringLiteral("Bonjour");
        m.createdAt = Instant::fromMicros(1'767'225'600'000'000 + i * 1'000'000LL);
        window.append(m);
    }
    for (auto _ : state) benchmark::DoNotOptimize(controller.mergeWithServer(kOutboxBenchConv, window, true));
    state.SetItemsProcessed(state.iterations() * size);
}
BENCHMARK(outboxProjectionWindow)->Arg(10000);
