// Forwarding 20 selected messages to 5 conversations through the panel's send road, against the
// seeded stand-in on loopback, beside its floor: 100 single sends of the same texts to the same
// conversations, one after the other. Reported: both totals, their ratio (goal ≤ 1.2) and the
// longest the event loop went without turning while the forward ran (goal ≤ 16 ms):
//   build-rel/bench/kavelin_bench --benchmark_filter=messageForward
#include "inbox_outbox/kavelin_mature_composer_transport.h"
#include "message_actions/kavelin_message_actions_controller.h"
#include "plugin_api/memory/memory_secure_storage.h"
#include "runtime/clock/fake_clock.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include "bench_support.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <benchmark/benchmark.h>

using namespace kavelin::mature_workspace;
using namespace kavelin::message_actions;

namespace messageforwardbench {

// Initialised at namespace scope, so the call runs before the benchmark function does; the QWidget
// made there needs an existing QApplication.
QApplication *const messageForwardBenchInstance = benchsupport::application();

constexpr const char *kDouala = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001";
constexpr int kSelected = 20;
constexpr int kTargets = 5;

QString textOf(const Json &row, const char *key) { return json::string(json::member(row, key)); }

// The Douala conversations the local agent may write in (nobody's or theirs) outside WhatsApp,
// whose window and pre-flight belong to the send road.
QList<KavelinWorkspaceInboxItem> writableRows(const standin::StandinServer &server) {
    // Stays empty when no agent row matches; the owner test below then lets through only
    // conversations assigned to nobody.
    QString agentId;
    for (const Json &agent : server.tableRows(QStringLiteral("agents"), QStringLiteral("chat")))
        if (textOf(agent, "email") == QLatin1String("agent@kavelin.test") && textOf(agent, "workspace_id") == QLatin1String(kDouala))
            agentId = textOf(agent, "id");
    QList<KavelinWorkspaceInboxItem> rows;
    for (const Json &c : server.tableRows(QStringLiteral("conversations"), QStringLiteral("chat"))) {
        if (textOf(c, "workspace_id") != QLatin1String(kDouala) || textOf(c, "channel") == QLatin1String("whatsapp")) continue;
        const QString owner = textOf(c, "assigned_agent_id");
        if (!owner.isEmpty() && owner != agentId) continue;
        KavelinWorkspaceConversationFields fields;
        fields.id = textOf(c, "id");
        fields.channel = textOf(c, "channel");
        fields.title = fields.id.left(8);
        fields.confidentialProjection.workspaceId = QString::fromLatin1(kDouala);
        KavelinWorkspaceInboxItem item;
        item.conversation = KavelinWorkspaceConversation(fields);
        rows.append(item);
        // Stops at the fifth match in table order. A shorter list is returned as it is, and the
        // benchmark skips itself on it.
        if (rows.size() == kTargets) break;
    }
    return rows;
}

KavelinWorkspaceMessage selectedMessage(int i) {
    KavelinWorkspaceMessage m;
    // The number is padded to twelve digits, so 7 ends the id in 000000000007. The ids depend on i
    // alone and are the same in each round.
    m.id = QStringLiteral("c0a80001-f0f0-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
    m.workspaceId = QString::fromLatin1(kDouala);
    m.conversationId = QStringLiteral("c0a80001-0000-4000-8000-000000000001");
    m.type = QStringLiteral("text");
    m.setText(QStringLiteral("Message %1 : la commande part demain matin, livraison avant midi.").arg(i));
    m.setBody(m.text());
    return m;
}

// Both parameters are taken by value: the coroutine's frame then keeps the transport and the
// request alive while the send is suspended.
Task<bool> sendThrough(std::shared_ptr<KavelinWorkspaceComposerTransport> road, KavelinForwardSendRequest r) {
    // The values are matched by position, and several are strings, so a changed order could still
    // compile while sending the wrong field.
    KavelinWorkspaceSendRequest send{r.channel, r.clientMessageId, r.conversationId, r.media, r.text, r.type, r.workspaceId};
    const KavelinWorkspaceSendOutcome outcome = co_await road->sendWithOutcome(std::move(send));
    co_return outcome.accepted;
}

// Answers in place of a picker dialog: the first five targets offered, or all of them when there
// are fewer, without waiting for input.
Task<QList<KavelinForwardTarget>> chosen(QList<KavelinForwardTarget> targets) { co_return targets.mid(0, kTargets); }

// Awaits each send before starting the next, so no two overlap. The rows are a copy held in the
// coroutine's frame, which keeps the loop's references valid across each suspension.
Task<int> singleSends(std::shared_ptr<KavelinWorkspaceComposerTransport> road, QList<KavelinWorkspaceInboxItem> rows,
                      int round) {
    int accepted = 0;
    for (const auto &row : rows)
        for (int i = 0; i < kSelected; ++i) {
            const KavelinWorkspaceMessage m = selectedMessage(i);
            // The round number keeps a later round's message ids apart from the earlier ones:
            // message 3 of round 0 ends in -3 after single-0-, that of round 1 after single-1-.
            KavelinWorkspaceSendRequest send{row.conversation->channel,
                                             QStringLiteral("single-%1-%2-%3").arg(round).arg(row.conversation->id.right(4)).arg(i),
                                             row.conversation->id, {}, m.text().value_or(QString()), QStringLiteral("text"),
                                             QString::fromLatin1(kDouala)};
            const KavelinWorkspaceSendOutcome outcome = co_await road->sendWithOutcome(std::move(send));
            // A refusal is only left out of the count; the remaining sends still run, and the
            // caller compares the total with 100.
            if (outcome.accepted) ++accepted;
        }
    co_return accepted;
}

// The longest pause between two turns of the event loop while it watches.
class LoopWatch {
public:
    LoopWatch() {
        // A zero interval makes the timer fire on each turn of the event loop, so the gap between
        // two ticks shows how long the loop was held.
        _timer.setInterval(0);
        QObject::connect(&_timer, &QTimer::timeout, [this]() {
            const qint64 now = _clock.nsecsElapsed();
            // Ticks at 2, 5 and 21 ms give gaps of 2, 3 and 16 ms, and 16 is kept.
            _longest = std::max(_longest, now - _last);
            _last = now;
        });
    }
    // Resets the maximum and the time base, so one watch can serve many measurements in turn.
    void start() {
        _longest = 0;
        _clock.start();
        _last = 0;
        _timer.start();
    }
    double stop() {
        _timer.stop();
        // The gap still open since the last tick counts too; otherwise work that held the loop
        // right up to the stop would go unseen. Nanoseconds become milliseconds.
        return double(std::max(_longest, _clock.nsecsElapsed() - _last)) / 1e6;
    }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = 0;
    qint64 _longest = 0;
};

} // namespace messageforwardbench

// Each round times a forward, then the matching single sends on the same transport. The library's
// own timer is paused for the selection and the single sends, so its figure covers the forward;
// the counters come from separate elapsed timers.
static void messageForward20To5(benchmark::State &state) {
    using namespace messageforwardbench;
    // One clock is shared by the server, client, transport and controller. Being declared first,
    // it is destroyed last, after everything that was given a reference or pointer to it.
    FakeClock clock;
    standin::StandinServer server(clock);
    if (!server.listen(0)) {
        state.SkipWithError("the stand-in could not listen");
        return;
    }
    server.loadSeed(QStringLiteral("kavelin-local"));
    supabase::ClientOptions options;
    // Read only after listen has succeeded, since port 0 leaves the choice of port to the system.
    options.url = server.url();
    options.publishableKey = server.publishableKey();
    options.clock = &clock;
    options.sessionStorage = std::make_shared<MemorySecureStorage>();
    supabase::SupabaseClient client(options);
    // waitFor runs the event loop until the task ends, so network replies are handled while this
    // line blocks.
    QCoro::waitFor(client.auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QStringLiteral("kavelin-local")));
    const QList<KavelinWorkspaceInboxItem> rows = writableRows(server);
    if (rows.size() < kTargets) {
        state.SkipWithError("the seed has too few writable conversations");
        return;
    }
    auto road = std::make_shared<KavelinWorkspaceComposerTransport>(&client, clock);
    QStringList notices;
    KavelinMessageActionsEnvironment environment;
    environment.client = &client;
    environment.clock = &clock;
    environment.workspaceId = QString::fromLatin1(kDouala);
    environment.actorKey = []() { return QStringLiteral("agent"); };
    // Holds a reference to the list, which must outlive the controller; it does, as it is declared
    // before it.
    environment.notice = [&notices](QWidget *, const QString &text) { notices << text; };
    environment.privacyMode = []() { return false; };
    environment.inboxRows = [rows]() { return rows; };
    // Forwarded messages leave through the same transport object as the single sends, so the ratio
    // compares the forwarding around it rather than two ways of sending.
    environment.send = [road](KavelinForwardSendRequest r) { return sendThrough(road, std::move(r)); };
    environment.pickTargets = [](QWidget *, QList<KavelinForwardTarget> targets, bool) { return chosen(targets); };
    KavelinMatureMessageActionsController controller(environment);
    QWidget context;
    // One untimed send to each target first: the connections, the send road's first use and the
    // stand-in's first write would otherwise be charged to the first forward alone.
    for (const auto &row : rows) {
        KavelinWorkspaceSendRequest warm{row.conversation->channel, QStringLiteral("warm-") + row.conversation->id,
                                         row.conversation->id, {}, QStringLiteral("Bonjour"), QStringLiteral("text"),
                                         QString::fromLatin1(kDouala)};
        QCoro::waitFor(road->sendWithOutcome(std::move(warm)));
    }
    LoopWatch watch;
    // The first two are sums over the rounds, the stalls the worst of any round.
    double forwardMs = 0, singlesMs = 0, stallMs = 0, singlesStallMs = 0;
    int round = 0;
    int forwardRequests = 0, singleRequests = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kSelected; ++i) controller.callbacksFor(&context, selectedMessage(i)).onToggleSelection();
        // Cleared after the selection is made, so that the count read later holds only what
        // arrived during the forward.
        server.clearRequests();
        state.ResumeTiming();
        QElapsedTimer forward;
        forward.start();
        watch.start();
        QCoro::waitFor(controller.forwardSelected(&context));
        stallMs = std::max(stallMs, watch.stop());
        forwardMs += double(forward.nsecsElapsed()) / 1e6;
        state.PauseTiming();
        // Overwritten each round: the counter reports the last forward, not a sum.
        forwardRequests = int(server.requests().size());
        server.clearRequests();
        // The watch turns the event loop's 0 ms timer while it runs: it watches the single sends
        // too, so that both figures carry its cost.
        QElapsedTimer singles;
        singles.start();
        watch.start();
        const int accepted = QCoro::waitFor(singleSends(road, rows, round++));
        singlesStallMs = std::max(singlesStallMs, watch.stop());
        singlesMs += double(singles.nsecsElapsed()) / 1e6;
        singleRequests = int(server.requests().size());
        // 20 messages to 5 conversations must give 100 accepted; with fewer, the floor would have
        // done less work than the comparison assumes.
        if (accepted != kSelected * kTargets) {
            state.SkipWithError("a single send was refused");
            break; // the timing may not be touched once skipped
        }
        // The library's timer has to be running again before the loop takes its next step, because
        // the loop stops it itself at the end.
        state.ResumeTiming();
    }
    const double runs = double(state.iterations());
    state.counters["forward_ms"] = forwardMs / runs;
    state.counters["singles_100_ms"] = singlesMs / runs;
    // Both sums cover the same rounds, so their quotient equals that of the averages: 600 ms
    // against 500 ms gives 1.2, just at the goal. The tiny lower bound prevents a division by
    // zero.
    state.counters["ratio"] = forwardMs / std::max(1e-9, singlesMs);
    state.counters["longest_stall_ms"] = stallMs;
    state.counters["singles_longest_stall_ms"] = singlesStallMs;
    state.counters["forward_requests"] = forwardRequests; // backend requests of one forward
    state.counters["single_requests"] = singleRequests;   // and of the 100 single sends
    // 1 only when the last notice contains the French word for forwarded. The empty case is tested
    // first because last() may not be called on an empty list.
    state.counters["notice_ok"] = notices.isEmpty() ? 0 : notices.last().contains(QStringLiteral("transféré")) ? 1 : 0;
}
// The count is fixed at five, so the library does not choose its own number of rounds, each of
// which sends 200 messages.
BENCHMARK(messageForward20To5)->Unit(benchmark::kMillisecond)->Iterations(5);
