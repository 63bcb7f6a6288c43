/*
 * Measures two message outboxes: an in-memory controller whose send is replaced by an immediate
 * acceptance, and a chat outbox stored in SQLite on disk. The in-memory part times single enqueues
 * and the merging of outbox entries into a large server window. Each disk benchmark first prepares
 * its data in a temporary folder, then opens its own objects over it and times the real path. It
 * then performs a bare version of the same disk work once the timed loop is over, and reports that
 * as a floor counter to compare with. The asynchronous disk calls are turned into blocking ones by
 * a local event loop.
 */
#include "inbox_outbox/kavelin_mature_outbox_controller.h"
#include "runtime/clock/fake_clock.h"

#include <benchmark/benchmark.h>

using namespace kavelin::mature_workspace;

namespace {

// Drafts, filler messages, reconciliation and merging all use this workspace and conversation
// pair, so they meet in the same timeline.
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

// The inputs keep a pointer to the clock, so the clock must outlive the controller; both
// benchmarks declare it first.
KavelinMatureOutboxController::Inputs outboxBenchInputs(FakeClock &clock) {
    KavelinMatureOutboxController::Inputs inputs;
    inputs.clock = &clock;
    inputs.actorSnapshot = []() {
        return KavelinOutboxActorSnapshot{QStringLiteral("u-1"), QStringLiteral("Léa"), QStringLiteral("agent")};
    };
    inputs.currentUserId = []() { return std::optional<QString>(QStringLiteral("u-1")); };
    // Finishes without suspending, so no network or timer wait enters the measurement and the
    // entry can be read straight after enqueue.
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
        // Replaces the controller after 512 enqueues, with the timer paused for both the teardown
        // and the rebuild. A timed enqueue therefore meets at most 511 earlier entries, and the
        // cost does not drift with the iteration count. The counter i carries on, so texts stay
        // distinct.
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
    // Should be at least the number of reconciled messages: the filler loop only adds up to this
    // size, and the item count assumes the window holds exactly this many.
    const int size = int(state.range(0));
    for (int i = 0; i < 256; ++i) {
        // Moves time on so that successive entries are enqueued one second apart rather than at
        // the same instant.
        clock.advance(seconds(1));
        controller.enqueue(outboxBenchDraft(i));
    }
    // Makes the server's version of each entry from the entry's own message, changing only the id
    // and the status, so that reconciliation has matching rows to work with.
    for (const KavelinMatureOutboxEntry &entry : controller.entries()) {
        KavelinWorkspaceMessage m = entry.toMessage(QStringLiteral("u-1"));
        m.id = QStringLiteral("s-") + entry.clientMessageId;
        m.status = QStringLiteral("delivered");
        window.append(m);
    }
    // Must come before the next 16 enqueues: those have no server row in the window and so stay
    // live for the merge.
    controller.reconcileServer(kOutboxBenchConv, window);
    for (int i = 0; i < 16; ++i) controller.enqueue(outboxBenchDraft(1000 + i));
    for (int i = window.size(); i < size; ++i) {
        KavelinWorkspaceMessage m;
        m.id = QStringLiteral("m-%1").arg(i);
        m.workspaceId = kOutboxBenchWs;
        m.conversationId = kOutboxBenchConv;
        m.setText(QStringLiteral("Bonjour"));
        // Filler messages are one second apart. The LL suffix matters, since 9,999 × 1,000,000
        // does not fit in a 32-bit int.
        m.createdAt = Instant::fromMicros(1'767'225'600'000'000 + i * 1'000'000LL);
        window.append(m);
    }
    for (auto _ : state) benchmark::DoNotOptimize(controller.mergeWithServer(kOutboxBenchConv, window, true));
    state.SetItemsProcessed(state.iterations() * size);
}
BENCHMARK(outboxProjectionWindow)->Arg(10000);

// ---- The chat outbox on the machine's disk (durable SQLite: each commit synced) ----

#include "bench_support.h"
#include "outbox/chat_outbox_enqueue_flow.h"
#include "outbox/outbox_attachment_reader.h"
#include "outbox/outbox_repository.h"
#include "plugins/sqlite_box_store.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <fstream>

using namespace kavelin::message;

namespace {

// Shares its prefix with the stored conversations, but its last group contains letters while
// theirs are digits only. New messages therefore go to a conversation with no prefilled entries.
const QString kChatBenchConv = QStringLiteral("5b1e7c2a-9d3f-4a6b-8c1d-2e3f4a5b0001");

// Blocks until the task ends and returns its value, or rethrows its exception in the caller, so a
// failed operation stops the benchmark instead of being timed as a success.
template<typename T>
T outboxSettleNow(Task<T> task) {
    std::optional<T> value;
    std::exception_ptr error;
    QEventLoop loop;
    bool done = false;
    auto runner = [&]() -> Task<void> {
        try {
            value = co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    }();
    // A task that finishes without suspending has already called quit, which has no effect on a
    // loop that is not running; entering exec then would wait forever.
    if (!done) loop.exec();
    // Checked before the value is read, because value is empty when the task threw.
    if (error) std::rethrow_exception(error);
    return std::move(*value);
}

OutboxMessage outboxStoredBenchMessage(int i) {
    OutboxMessage m;
    // Zero-padded to 12 digits: i = 7 ends in 000000000007. The ids are unique and sort in the
    // order of i.
    m.localId = QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
    // Spreads the entries over 500 conversations, so 200,000 entries give 400 in each.
    m.conversationId = QStringLiteral("5b1e7c2a-9d3f-4a6b-8c1d-%1").arg(i % 500, 12, 10, QLatin1Char('0'));
    m.chatContext = QStringLiteral("whatsapp");
    m.senderContext = QStringLiteral("member");
    m.enqueueOrder = i + 1;
    // One millisecond per entry, so creation time rises together with enqueueOrder.
    m.createdAtMs = 1'767'225'600'000 - 1'000'000'000 + i;
    m.updatedAtMs = m.createdAtMs;
    m.bodyText = QStringLiteral("Bonjour, votre commande %1 est prête").arg(i);
    m.status = OutboxMessageStatus::sent;
    return m;
}

// A durable outbox folder holding `count` sent entries (one in eight with an attachment).
void outboxBenchFill(const QString &folder, int count) {
    SqliteBoxStore plugin(QStringLiteral(":memory:"));
    auto store = plugin.openDurableIn(folder);
    QList<BoxWrite> batch;
    for (int i = 0; i < count; ++i) {
        const OutboxMessage m = outboxStoredBenchMessage(i);
        batch.append({QString::fromLatin1(OutboxRepository::messagesBox), m.localId, m.toMap()});
        if (i % 8 == 0) {
            OutboxAttachment a;
            a.id = m.localId + QStringLiteral("-0");
            a.messageLocalId = m.localId;
            a.kind = QStringLiteral("image");
            // Only the record is made; no file is written at this path.
            a.localPath = QStringLiteral("/gone/") + a.id + QStringLiteral(".jpg");
            a.bytesLength = 120'000;
            a.uploadStatus = QStringLiteral("uploaded");
            batch.append({QString::fromLatin1(OutboxRepository::attachmentsBox), a.id, a.toMap()});
        }
        // The size is tested after a message and its attachment are both added, so a batch can
        // reach 5,001. For 10,000 messages, the 11,250 writes go out as 5,000, 5,001 and 1,249.
        if (batch.size() >= 5000) {
            store->writeAll(batch);
            batch.clear();
        }
    }
    // Writes the remainder; with count 0 it receives an empty list.
    store->writeAll(batch);
}

// Takes the element at index p × n, capped at the last one: 400 samples give index 396 for p =
// 0.99, and 64 samples give index 32 for p = 0.5.
double outboxPercentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

// Placed under the working directory because a system temp folder may be held in memory, where a
// sync costs almost nothing.
QString outboxBenchFolder() { return QDir::current().filePath(QStringLiteral("outbox-bench")); }

} // namespace

// Enqueue of a text until its record is durable, over an outbox already holding N entries.
// Beside it, the floor: one synced commit of the same record written bare.
static void chatOutboxEnqueueTextDurable(benchmark::State &state) {
    benchsupport::application();
    QTemporaryDir dir(outboxBenchFolder() + QStringLiteral("-XXXXXX"));
    const QString folder = dir.filePath(QStringLiteral("outbox"));
    outboxBenchFill(folder, int(state.range(0)));
    SqliteBoxStore plugin(QStringLiteral(":memory:"));
    auto store = plugin.openDurableIn(folder);
    OutboxRepository repository;
    // The store has to be attached before the cache is rebuilt from it, and the cache is filled
    // before the flow starts using the repository.
    repository.init(store);
    repository.rehydrateCache();
    OutboxAttachmentReader reader(dir.filePath(QStringLiteral("support")));
    FakeClock clock;
    // The three callbacks do no work, so the samples hold the enqueue and no delivery.
    ChatOutboxEnqueueFlow flow(repository, reader, clock, {[]() -> Task<void> { co_return; }, [] { return false; }, [] {}});
    std::vector<double> ms;
    int i = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(
            outboxSettleNow(flow.enqueueTextMessage(QStringLiteral("Réponse %1 au client").arg(i++), QStringLiteral("whatsapp"),
                                              kChatBenchConv, QStringLiteral("member"), std::nullopt, std::nullopt,
                                              std::nullopt)));
        // Each enqueue is timed separately because percentiles need the individual samples, which
        // the framework's average does not give.
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::vector<double> floor;
    // A separate box in the same store: the floor uses the same disk and database without touching
    // the outbox records. It runs after the timed loop and so adds nothing to it.
    auto bare = store->open(QStringLiteral("bench_floor"));
    for (int k = 0; k < 64; ++k) {
        const auto start = std::chrono::steady_clock::now();
        bare->put(QString::number(k), outboxStoredBenchMessage(k).toMap());
        floor.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["p50_ms"] = outboxPercentile(ms, 0.5);
    state.counters["p99_ms"] = outboxPercentile(ms, 0.99);
    state.counters["floor_commit_p50_ms"] = outboxPercentile(floor, 0.5);
}
// The fixed 400 iterations make the outbox grow equally at each size, and leave three samples
// above the one reported as p99.
BENCHMARK(chatOutboxEnqueueTextDurable)->Arg(0)->Arg(10'000)->Arg(50'000)->Arg(200'000)->Iterations(400)
    ->Unit(benchmark::kMillisecond);

// A start over N stored entries: the cache rebuilt with its indexes. Beside it, the floor: the
// same rows read and parsed bare.
static void chatOutboxRehydrate(benchmark::State &state) {
    QTemporaryDir dir(outboxBenchFolder() + QStringLiteral("-XXXXXX"));
    const QString folder = dir.filePath(QStringLiteral("outbox"));
    outboxBenchFill(folder, int(state.range(0)));
    SqliteBoxStore plugin(QStringLiteral(":memory:"));
    auto store = plugin.openDurableIn(folder);
    for (auto _ : state) {
        // A new repository per iteration, so each rebuild starts from an empty cache; its
        // destruction is part of the measured time too.
        OutboxRepository repository;
        repository.init(store);
        repository.rehydrateCache();
        benchmark::DoNotOptimize(repository.entries().size());
    }
    const auto start = std::chrono::steady_clock::now();
    // Reads both boxes, as one entry in eight has an attachment row: 10,000 messages mean 11,250
    // rows.
    qsizetype rows = store->open(QString::fromLatin1(OutboxRepository::messagesBox))->entries().size() +
                     store->open(QString::fromLatin1(OutboxRepository::attachmentsBox))->entries().size();
    benchmark::DoNotOptimize(rows);
    state.counters["floor_read_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}
BENCHMARK(chatOutboxRehydrate)->Arg(10'000)->Arg(50'000)->Arg(200'000)->Iterations(3)->Unit(benchmark::kMillisecond);

namespace {
// The peak resident size since the last reset, in MiB (Linux).
double outboxPeakResidentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}
// On Linux, writing 5 here resets the process's peak resident size to its current size.
void outboxResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }
} // namespace

// The enqueue copy of an 80 MiB attachment, synced, with the peak memory it adds. Beside it,
// the floor: QFile::copy of the same file (not synced).
static void chatOutboxCopy80MiB(benchmark::State &state) {
    benchsupport::application();
    QTemporaryDir dir(outboxBenchFolder() + QStringLiteral("-XXXXXX"));
    const QString source = dir.filePath(QStringLiteral("video.mp4"));
    {
        QFile file(source);
        file.open(QIODevice::WriteOnly);
        const QByteArray mib(1 << 20, 'v');
        for (int i = 0; i < 80; ++i)
            file.write(mib);
    }
    OutboxAttachmentReader reader(dir.filePath(QStringLiteral("support")));
    OutboxAttachmentDraft draft;
    draft.path = source;
    draft.fileName = QStringLiteral("video.mp4");
    draft.mimeType = QStringLiteral("video/mp4");
    int n = 0;
    // Reset after the source is written, so that earlier allocations do not hide the peak of the
    // copy; the value read next is the baseline.
    outboxResetPeakResident();
    const double before = outboxPeakResidentMiB();
    for (auto _ : state) {
        // A new message id per iteration, so no copy is made under the id of an earlier one.
        const QString id = QStringLiteral("00000000-0000-4000-8000-%1").arg(n++, 12, 10, QLatin1Char('0'));
        const QString copy = outboxSettleNow(reader.cacheLocalFile(draft, kChatBenchConv, 0, id));
        // Deleting is not timed, and doing it each round keeps the five copies from piling up to
        // 400 MiB.
        state.PauseTiming();
        QFile::remove(copy);
        state.ResumeTiming();
    }
    // Read before the plain copy below, so this covers only the reader's work, as the highest peak
    // over all iterations.
    state.counters["peak_added_MiB"] = outboxPeakResidentMiB() - before;
    const QString plain = dir.filePath(QStringLiteral("plain.mp4"));
    const auto start = std::chrono::steady_clock::now();
    QFile::copy(source, plain);
    state.counters["floor_qfile_copy_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}
BENCHMARK(chatOutboxCopy80MiB)->Iterations(5)->Unit(benchmark::kMillisecond);
