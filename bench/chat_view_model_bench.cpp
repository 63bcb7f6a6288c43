// The chat view model on large conversations, each figure beside its floor in the same run:
//   build-rel/bench/kavelin_bench --benchmark_filter=chatVm
// - chatVmOpenFromStandin/N: a conversation of N messages opened from the stand-in on loopback
//   until its whole history is shown (first bubble, total, heap held), beside the same window
//   reads and row parsing done alone (ChatMessageWindowReader with the view model's page sizes).
// - chatVmRebuild: the visible list rebuilt from 5,000 rows and 200 outbox entries, beside a plain
//   sort of the same messages (both in this thread's CPU time).
// - chatVmWindowGetters: the WhatsApp window getters at 10,000 messages, per call.
#include "bench_support.h"

#include "chat_view_model/chat_view_model.h"
#include "chat_view_model/chat_vm_message_merge.h"
#include "chat_repository/chat_repo.h"
#include "plugin_api/memory/memory_secure_storage.h"
#include "runtime/clock/fake_clock.h"
#include "standin/rpc/chat_rpcs.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>
#include <ctime>

using namespace kavelin::message;

namespace chatvmbench {

const char *const kWorkspace = "5b0c3f4e-1d2a-4c6b-9e8f-0a1b2c3d4e5f";
// The seeded message rows, the plain page reads and the view model all use this id; with a
// different one in any of them, the reads would find no history.
const char *const kConversation = "7d2e5b6a-3f4c-4e8d-9a0b-2c3d4e5f6071";
// In microseconds, the unit that at() hands to Instant::fromMicros.
constexpr qint64 kStart = 1'767'225'600'000'000LL;

// Initialised with the other namespace-scope objects, before a benchmark body runs, because the
// coroutine waits and spin() need an application to deliver events.
QCoreApplication *const instance = benchsupport::application();

// Built on the first call and then shared. Callers index it modulo its size, so message 4 repeats
// text 0.
const QStringList &texts() {
    static const QStringList list{
        QStringLiteral("Bonjour, ma commande est-elle partie ?"),
        QStringLiteral("Oui, elle a été expédiée ce matin, voici le suivi : https://exemple.fr/suivi/4521"),
        QStringLiteral("Merci beaucoup 🙏"),
        QStringLiteral("Pouvez-vous me confirmer l'adresse de livraison ? J'ai déménagé le mois dernier."),
    };
    return list;
}

// Pads the number to twelve decimal digits, so 42 ends in 000000000042. Ids keep one length, and
// their text order matches their numeric order.
QString messageId(int i) { return QStringLiteral("6f1c0a52-3333-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0')); }
// Messages are one minute apart. The cast comes before the multiplication because 36 * 60,000,000
// already exceeds a 32-bit int.
Instant at(int i) { return Instant::fromMicros(kStart + qint64(i) * 60'000'000); }

// Rows run from oldest to newest and alternate direction, starting with an inbound one at index 0.
Json messageRows(int count) {
    Json rows = Json::array();
    for (int i = 0; i < count; ++i)
        rows.push_back(Json{{"id", messageId(i).toStdString()},
                            {"conversation_id", kConversation},
                            {"direction", i % 2 ? "outbound" : "inbound"},
                            {"type", "text"},
                            {"text", texts()[i % texts().size()].toStdString()},
                            {"status", "read"},
                            {"created_at", at(i).toIsoUtc().toStdString()}});
    return rows;
}

// The stand-in with one conversation of `count` messages and an agent signed in.
struct Backend {
    // Declaration order matters: the server is constructed with a reference to the clock, and
    // destruction in reverse order takes down the client first, then the server, then the clock.
    FakeClock clock;
    standin::StandinServer server{clock};
    std::unique_ptr<supabase::SupabaseClient> client;

    bool start(int count) {
        if (!server.listen(0)) return false;
        standin::installChatRpcs(server);
        // The returned user id goes into the agents row below, which ties the signed-in account to
        // the workspace that owns the conversation.
        const QString user = server.addUser(QStringLiteral("agent@kavelin.test"), QStringLiteral("motdepasse-local"));
        server.setTable(QStringLiteral("agents"),
                        Json::array({Json{{"id", "ag1"}, {"user_id", user}, {"workspace_id", kWorkspace}}}), QStringLiteral("chat"));
        server.setTable(QStringLiteral("conversations"),
                        Json::array({Json{{"id", kConversation}, {"workspace_id", kWorkspace}, {"channel", "whatsapp"}}}),
                        QStringLiteral("chat"));
        server.setTable(QStringLiteral("messages"), messageRows(count), QStringLiteral("chat"));
        // The archive stays empty, so the whole history comes from the messages table.
        server.setTable(QStringLiteral("messages_archive"), Json::array(), QStringLiteral("chat"));
        for (const char *table : {"member_blocks", "open_conversation_touches", "open_conversation_closes"})
            server.setTable(QString::fromLatin1(table), Json::array(), QStringLiteral("chat"));
        supabase::ClientOptions options;
        // Read only after listen() has succeeded, since port 0 leaves the choice of the actual
        // port open until then.
        options.url = server.url();
        options.publishableKey = server.publishableKey();
        options.clock = &clock;
        options.sessionStorage = std::make_shared<MemorySecureStorage>();
        client = std::make_unique<supabase::SupabaseClient>(options);
        // waitFor keeps the event loop turning while the sign-in is pending. A plain blocking wait
        // would stall, because the server answers on this same thread.
        QCoro::waitFor(client->auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QStringLiteral("motdepasse-local")));
        return true;
    }
};

// This thread's CPU time: on a shared, loaded machine the wall time also counts the turns other
// processes take. The stand-in answers in this thread, so floor and figure both include it.
double chatVmThreadCpuMs() {
    // Seconds and nanoseconds are joined into milliseconds: 2 s and 500,000,000 ns give 2,500.
    // Only the difference between two readings on the same thread means anything.
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Runs this thread's events until done() holds or ten minutes have passed, and returns in both
// cases. The condition is tested before each turn, so one that already holds processes no events.
void spin(const std::function<bool()> &done) {
    QElapsedTimer bound;
    bound.start();
    while (!done() && bound.elapsed() < 600'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

// The floor: the window reads of the open, in the view model's page sizes (2, 4, … 1,024), each
// answer parsed into rows, nothing merged or shown.
Task<int> readPagesAlone(supabase::SupabaseClient *client, Clock *clock) {
    ChatMessageWindowReader reader(*client, *clock);
    std::optional<Instant> before;
    int rows = 0;
    // The step stops growing at 10, which caps the page size. With full pages the first ten reads
    // bring 2,046 rows, so 10,000 messages take eight more reads of up to 1,024.
    for (int step = 1;; step = std::min(step + 1, 10)) {
        const ChatMessageWindowRead read =
            co_await reader.fetch(false, before, QString::fromLatin1(kConversation), 1 << step, false, 30);
        // Counted before the stop test, so the last, partly filled page is included in the total.
        rows += int(read.result.messages.size());
        // A missing cursor must end the loop as well: the next read would otherwise start without
        // a bound, like the first one, and count the same rows again.
        if (!read.ok || read.result.exhausted || !read.result.nextBefore || read.result.messages.isEmpty()) break;
        before = read.result.nextBefore;
    }
    co_return rows;
}

} // namespace chatvmbench

// The server is filled once per message count, outside the loop. Each iteration first times the
// plain reads, then opens a new view model against the same server and session, so both figures
// come from the same conditions.
static void chatVmOpenFromStandin(benchmark::State &state) {
    using namespace chatvmbench;
    const int count = int(state.range(0));
    Backend backend;
    if (!backend.start(count)) {
        state.SkipWithError("the stand-in could not listen");
        return;
    }
    double firstMs = 0, totalMs = 0, floorMs = 0, heap = 0, totalCpuMs = 0, floorCpuMs = 0;
    int shown = 0, floorRows = 0;
    for (auto _ : state) {
        {
            QElapsedTimer elapsed;
            elapsed.start();
            const double cpuStart = chatVmThreadCpuMs();
            floorRows = QCoro::waitFor(readPagesAlone(backend.client.get(), &backend.clock));
            floorCpuMs += chatVmThreadCpuMs() - cpuStart;
            floorMs += double(elapsed.nsecsElapsed()) / 1e6;
        }
        // Taken after the floor has finished and before the view model exists. The second reading
        // comes while the model is still alive, so the difference is what the open conversation
        // holds.
        const double heapBefore = benchsupport::heapInUse();
        QElapsedTimer elapsed;
        elapsed.start();
        const double cpuStart = chatVmThreadCpuMs();
        ChatViewModel::Dependencies deps;
        deps.client = backend.client.get();
        deps.clock = &backend.clock;
        deps.actorRole = [] { return std::optional<QString>(QStringLiteral("assistant")); };
        auto vm = std::make_unique<ChatViewModel>(QStringLiteral("whatsapp"), QString::fromLatin1(kConversation), deps);
        // Negative means that no bubble has been seen yet; the handler below stores the time only
        // once.
        double first = -1;
        // Connected before init(), so that a change signalled during init() is not missed.
        QObject::connect(vm.get(), &ChatViewModel::changed, [&] {
            if (first < 0 && !vm->messages().isEmpty()) first = double(elapsed.nsecsElapsed()) / 1e6;
        });
        vm->init();
        // The four conditions must hold together, so the clock does not stop on an exhausted
        // history while a load or fetch is still under way.
        spin([&] { return vm->historyExhausted && vm->networkSettled && !vm->loading && !vm->networkFetchInFlight; });
        totalMs += double(elapsed.nsecsElapsed()) / 1e6;
        totalCpuMs += chatVmThreadCpuMs() - cpuStart;
        firstMs += first;
        heap += benchsupport::heapInUse() - heapBefore;
        // Overwritten in each iteration, unlike the sums above, so the counter reports the last
        // run.
        shown = int(vm->messages().size());
        vm.reset();
        // Lets events left over from the destroyed model run here, outside both timed spans,
        // before the next iteration's floor starts.
        QCoreApplication::processEvents();
    }
    const double runs = double(state.iterations());
    state.counters["first_bubble_ms"] = firstMs / runs;
    state.counters["total_ms"] = totalMs / runs;
    state.counters["floor_read_parse_ms"] = floorMs / runs;
    // A ratio of sums: the number of runs cancels out.
    state.counters["total_over_floor"] = totalMs / floorMs;
    // The same in this thread's CPU time (goal: at most 3).
    state.counters["cpu_total_ms"] = totalCpuMs / runs;
    state.counters["cpu_floor_ms"] = floorCpuMs / runs;
    // The lower bound avoids a division by zero if the CPU clock shows no progress.
    state.counters["cpu_total_over_floor"] = totalCpuMs / std::max(1e-9, floorCpuMs);
    state.counters["heap_MiB"] = heap / runs / (1024.0 * 1024.0);
    state.counters["messages"] = shown;
    state.counters["floor_rows"] = floorRows;
}
// The iteration count is fixed because one run reads the whole conversation twice. The library's
// own time column covers both floor and open; the counters separate them.
BENCHMARK(chatVmOpenFromStandin)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(2);

static void chatVmRebuild(benchmark::State &state) {
    using namespace chatvmbench;
    // Later than every message below, the last of which is at minute 5,199.
    const Instant now = at(10'000);
    QList<Message> remote;
    for (int i = 0; i < 5000; ++i) {
        ChatMessageLocal row;
        row.id = messageId(i);
        row.convId = QString::fromLatin1(kConversation);
        row.channel = QStringLiteral("whatsapp");
        row.text = texts()[i % texts().size()];
        row.createdAt = at(i);
        row.metadata = Json{{"direction", i % 2 ? "outbound" : "inbound"}};
        remote.append(chatVmRowToMessage(row, now));
    }
    QList<Message> outbox;
    for (int i = 0; i < 200; ++i) {
        OutboxEntry entry;
        entry.message.localId = QStringLiteral("local-%1").arg(i);
        entry.message.conversationId = QString::fromLatin1(kConversation);
        entry.message.chatContext = QStringLiteral("whatsapp");
        entry.message.bodyText = QStringLiteral("Réponse %1").arg(i);
        // Outbox entries start one minute after the last remote row, at 4,999, and their local ids
        // differ from the remote ids. This field takes milliseconds, whereas the rows carry an
        // Instant.
        entry.message.createdAtMs = at(5000 + i).millis();
        outbox.append(chatVmOutboxToMessage(entry, QStringLiteral("assistant"), now));
    }
    // The floor: the same 5,200 messages (shuffled by a fixed stride) sorted in chat order.
    QList<Message> all = outbox + remote;
    QList<Message> shuffled;
    // 7,919 shares no factor with 5,200, so each index is visited exactly once: 0, 2,719, 238 and
    // so on. A list size that is a multiple of the stride would repeat messages and drop others.
    for (qsizetype i = 0, n = all.size(); i < n; ++i) shuffled.append(all[(i * 7919) % n]);
    double sortNs = 0, rebuildNs = 0;
    qsizetype visible = 0;
    for (auto _ : state) {
        // In this thread's CPU time: the wall time of a loaded machine counts others' turns.
        double start = chatVmThreadCpuMs();
        // The lists share their data until begin() detaches this one. The deep copy therefore
        // counts towards the floor, and shuffled stays unsorted for the next iteration.
        QList<Message> sorted = shuffled;
        std::sort(sorted.begin(), sorted.end(), chat_vm_order::messageLess);
        benchmark::DoNotOptimize(sorted.data());
        sortNs += (chatVmThreadCpuMs() - start) * 1e6;
        start = chatVmThreadCpuMs();
        // The two list arguments select the merge function, not this benchmark of the same name,
        // which takes a State.
        visible = chatVmRebuild(outbox, remote).size();
        rebuildNs += (chatVmThreadCpuMs() - start) * 1e6;
    }
    const double runs = double(state.iterations());
    state.counters["rebuild_ms"] = rebuildNs / runs / 1e6;
    state.counters["floor_sort_ms"] = sortNs / runs / 1e6;
    state.counters["rebuild_over_floor"] = rebuildNs / sortNs;
    state.counters["visible"] = double(visible);
}
BENCHMARK(chatVmRebuild)->Unit(benchmark::kMillisecond);

static void chatVmWindowGetters(benchmark::State &state) {
    using namespace chatvmbench;
    // Built with empty dependencies and without init(), since the rows are handed over directly.
    // Their conversation id and channel match those given here.
    ChatViewModel vm(QStringLiteral("whatsapp"), QStringLiteral("c1"), ChatViewModel::Dependencies{});
    QList<ChatMessageLocal> rows;
    for (int i = 0; i < 10'000; ++i) {
        ChatMessageLocal row;
        row.id = messageId(i);
        row.convId = QStringLiteral("c1");
        row.channel = QStringLiteral("whatsapp");
        row.text = texts()[i % texts().size()];
        row.createdAt = at(i);
        row.metadata = Json{{"direction", i % 2 ? "outbound" : "inbound"}};
        // Even rows come from the customer, so the newest customer message is 9,998, just before
        // the final assistant one.
        if (i % 2 == 0) row.senderRole = QStringLiteral("visitor");
        else row.senderRole = QStringLiteral("assistant");
        rows.append(row);
    }
    // Applied before the loop, so loading the rows is not part of the measured time.
    vm.applyMessages(rows, true);
    for (auto _ : state) {
        // One iteration makes all three calls, so the reported time is their sum. DoNotOptimize
        // keeps the compiler from dropping results that nothing else uses.
        benchmark::DoNotOptimize(vm.whatsappWindowSnapshot());
        benchmark::DoNotOptimize(vm.whatsappWindowExpired());
        benchmark::DoNotOptimize(vm.latestWhatsappCustomerAnchorFromMessages());
    }
    state.counters["messages"] = double(vm.messages().size());
}
BENCHMARK(chatVmWindowGetters)->Unit(benchmark::kMicrosecond);
