// The chat outbox's queue loop and the view model's send, over the real durable store and the
// stand-in on loopback. Each figure is printed beside its floor: the bare calls the same work
// makes (a synced commit; the read, send and writes of one entry).
#include "bench_support.h"

#include "chat_view_model/chat_view_model.h"
#include "outbox/chat_outbox_service.h"
#include "outbox/outbox_attachment_reader.h"
#include "outbox/outbox_queue_service.h"
#include "outbox/outbox_reconcile.h"
#include "outbox/outbox_repository.h"
#include "outbox/outbox_uploader.h"
#include "outbox_worker/chat_outbox_send_attempts.h"
#include "plugin_api/memory/memory_secure_storage.h"
#include "plugins/sqlite_box_store.h"
#include "runtime/clock/fake_clock.h"
#include "runtime/composition/composition_slot.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/ids/uuid.h"
#include "runtime/json/json.h"
#include "app_services/supabase_ready.h"
#include "standin/rpc/assignment_rpcs.h"
#include "standin/rpc/chat_outbox_rpcs.h"
#include "standin/rpc/chat_rpcs.h"
#include "standin/rpc/outbox_send_rpcs.h"
#include "standin/rpc/send_rpcs.h"
#include "standin/rpc/support_inbox_rpcs.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>

using namespace kavelin::message;
using namespace kavelin::services;

namespace {

constexpr int kLoopBenchConversations = 50;
const QString kLoopBenchWorkspace = QStringLiteral("8a1d3c52-0b6e-4f7a-9c11-2e5d7f9a0201");

QString loopBenchConversation(int i) {
    return QStringLiteral("3f6b2a10-7c4d-4e8f-a9b1-%1").arg(i, 12, 10, QLatin1Char('0'));
}

void loopBenchSpin(const std::function<bool()> &done, int boundMs = 120000) {
    QDeadlineTimer deadline(boundMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
}

// Free coroutines: their parameters live in the frame (a capturing lambda's would not).
template<typename T>
Task<void> loopBenchInto(Task<T> task, std::optional<T> *value, std::exception_ptr *error, bool *done) {
    try {
        *value = co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

Task<void> loopBenchVoidInto(Task<void> task, bool *done) {
    try {
        co_await std::move(task);
    } catch (...) {
    }
    *done = true;
}

template<typename T>
T loopBenchSettle(Task<T> task) {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    auto runner = loopBenchInto<T>(std::move(task), &value, &error, &done);
    loopBenchSpin([&] { return done; });
    if (error) std::rethrow_exception(error);
    return std::move(*value);
}

void loopBenchSettleVoid(Task<void> task) {
    bool done = false;
    auto runner = loopBenchVoidInto(std::move(task), &done);
    loopBenchSpin([&] { return done; });
}

double loopBenchPercentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

// The stand-in with 50 member conversations and the signed-in agent's client, made once: the
// client is the process-wide one the outbox reads through.
struct LoopBenchWorld {
    FakeClock serverClock;
    FakeClock clock;
    std::unique_ptr<standin::StandinServer> server;
    supabase::SupabaseClient *client = nullptr;
    QString hungConversation; // its sends are stored but never answered

    static LoopBenchWorld &get() {
        static LoopBenchWorld *world = new LoopBenchWorld;
        return *world;
    }
    // The process-wide client (the one the outbox reads through) is this world's while a bench
    // of this file runs, and only then: the process's one home keeps the first client made in it,
    // another file's over another stand-in.
    supabase::SupabaseClientHome home;
    CompositionSlot<supabase::SupabaseClientHome>::Binding bind() { return CompositionSlot<supabase::SupabaseClientHome>::Binding(home); }

private:
    LoopBenchWorld() {
        benchsupport::application();
        debuglog::setEchoToStderr(false);
        server = std::make_unique<standin::StandinServer>(serverClock);
        server->listen(0);
        const QString user = server->addUser(QStringLiteral("agent@kavelin.test"), QStringLiteral("kavelin-local"));
        const QString chat = QStringLiteral("chat");
        server->setTable(QStringLiteral("agents"),
                         Json::array({Json{{"id", "a-1"}, {"user_id", user}, {"workspace_id", kLoopBenchWorkspace},
                                           {"display_name", "Agent"}, {"active", true}}}),
                         chat);
        Json conversations = Json::array();
        for (int i = 0; i < kLoopBenchConversations; ++i)
            conversations.push_back(Json{{"id", loopBenchConversation(i)}, {"workspace_id", kLoopBenchWorkspace},
                                         {"channel", "members"}, {"kind", "direct"}});
        server->setTable(QStringLiteral("conversations"), conversations, chat);
        server->setTable(QStringLiteral("messages"), Json::array(), chat);
        for (const char *table : {"messages_archive", "member_blocks", "open_conversation_touches", "open_conversation_closes"})
            server->setTable(QString::fromLatin1(table), Json::array(), chat);
        standin::installSendRpcs(*server);
        standin::ChatOutboxRpcsOptions options;
        options.script = [this](const QString &, const Json &params) {
            standin::OutboxSendScript script;
            if (!hungConversation.isEmpty() && json::string(json::member(params, "p_conversation_id")) == hungConversation)
                script.kind = standin::OutboxSendScript::Kind::commitLoseAnswer;
            return script;
        };
        standin::installChatOutboxRpcs(*server, std::move(options));
        standin::installSupportInboxRpcs(*server);
        standin::installAssignmentRpcs(*server);
        standin::installOutboxSendRpcs(*server);
        standin::installChatRpcs(*server);
        supabase::ClientOptions clientOptions;
        clientOptions.url = server->url();
        clientOptions.publishableKey = server->publishableKey();
        clientOptions.clock = &clock;
        clientOptions.sessionStorage = std::make_shared<MemorySecureStorage>();
        const auto bound = bind();
        client = &supabase::SupabaseClient::initialize(clientOptions);
        SupabaseReady::markBootstrapStarted();
        SupabaseReady::setReady(true);
        SupabaseReady::markBootstrapFinished();
        loopBenchSettle(client->auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QStringLiteral("kavelin-local")));
    }
};

// An outbox over a durable store in its own folder, with the real send attempt; `ready` gates
// the loop (false: entries stay queued).
struct LoopBenchOutbox {
    QTemporaryDir dir{QDir::current().filePath(QStringLiteral("outbox-loop-bench-XXXXXX"))};
    bool ready = true;
    std::unique_ptr<ChatOutboxService> service;
    std::unique_ptr<ChatOutboxSendAttempts> attempts;

    explicit LoopBenchOutbox(LoopBenchWorld &world) {
        ChatOutboxService::Dependencies d;
        d.clock = &world.clock;
        d.supportFolder = dir.path();
        d.openStore = [](const QString &folder) -> std::shared_ptr<BoxStore> {
            return SqliteBoxStore(QStringLiteral(":memory:")).openDurableIn(folder);
        };
        d.isReady = [this] { return ready; };
        service = std::make_unique<ChatOutboxService>(std::move(d));
        ChatOutboxSendAttempts::Dependencies a;
        a.clock = &world.clock;
        a.client = world.client;
        a.chatRole = []() -> std::optional<QString> { return QStringLiteral("assistant"); };
        a.showNotice = [](const QString &) {};
        a.showOlderPendingDialog = [](std::optional<QString>, std::optional<QString>, QString) -> Task<void> { co_return; };
        attempts = std::make_unique<ChatOutboxSendAttempts>(*service, std::move(a));
        loopBenchSettleVoid(service->init());
    }
    ~LoopBenchOutbox() {
        attempts.reset();
        service.reset();
    }
    int countWith(OutboxMessageStatus status) const {
        int n = 0;
        for (const OutboxEntry &entry : service->repository().entries())
            n += entry.message.status == status;
        return n;
    }
    // `count` texts over the conversations, stored while the loop rests.
    void queueTexts(int count, const QString &tag) {
        ready = false;
        for (int i = 0; i < count; ++i)
            loopBenchSettle(service->enqueueTextMessage(QStringLiteral("%1 %2").arg(tag).arg(i), QStringLiteral("members"),
                                                        loopBenchConversation(i % kLoopBenchConversations),
                                                        QStringLiteral("member"), std::nullopt, std::nullopt, std::nullopt));
        ready = true;
    }
};

} // namespace

// The view model's sendText until its record is durable (WAL, synced commit), the loop at rest;
// beside it the floor: one synced commit of the same record written bare.
static void chatVmSendTextDurable(benchmark::State &state) {
    LoopBenchWorld &world = LoopBenchWorld::get();
    const auto bound = world.bind();
    LoopBenchOutbox outbox(world);
    ChatViewModel::Dependencies d;
    d.client = world.client;
    d.clock = &world.clock;
    d.sendOutbox = outbox.service.get();
    d.actorRole = []() -> std::optional<QString> { return QStringLiteral("assistant"); };
    ChatViewModel vm(QStringLiteral("members"), loopBenchConversation(0), d);
    loopBenchSettleVoid(vm.init());
    outbox.ready = false;
    std::vector<double> ms;
    int i = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        loopBenchSettleVoid(vm.sendText(QStringLiteral("Réponse %1 au client").arg(i++)));
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (vm.errorMessage) state.SkipWithError(vm.errorMessage->toUtf8().constData());
    }
    auto bare = SqliteBoxStore(QStringLiteral(":memory:")).openDurableIn(outbox.dir.filePath(QStringLiteral("floor")));
    auto box = bare->open(QStringLiteral("bench_floor"));
    const QList<OutboxEntry> entries = outbox.service->repository().entries();
    std::vector<double> floor;
    for (int k = 0; k < 64 && k < entries.size(); ++k) {
        const auto start = std::chrono::steady_clock::now();
        box->put(entries.at(k).message.localId, entries.at(k).message.toMap());
        floor.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["p50_ms"] = loopBenchPercentile(ms, 0.5);
    state.counters["p99_ms"] = loopBenchPercentile(ms, 0.99);
    state.counters["floor_commit_p50_ms"] = loopBenchPercentile(floor, 0.5);
}
BENCHMARK(chatVmSendTextDurable)->Iterations(200)->Unit(benchmark::kMillisecond);

// 1,000 queued texts over 50 conversations sent by the loop against a stand-in that answers at
// once: entries per second. Beside it the floor: per entry the same calls made bare, a
// reconcile read, the send and the two synced writes (sending, sent).
static void chatOutboxLoopThroughput(benchmark::State &state) {
    LoopBenchWorld &world = LoopBenchWorld::get();
    const auto bound = world.bind();
    const int count = int(state.range(0));
    double loopSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LoopBenchOutbox outbox(world);
        outbox.queueTexts(count, QStringLiteral("Débit %1").arg(uuid::v4()));
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        outbox.service->triggerRun();
        // Counted every few milliseconds: a count over a thousand entries on every pass of the
        // event loop would take the loop's own thread from it.
        QElapsedTimer sinceCount;
        sinceCount.start();
        loopBenchSpin([&] {
            if (sinceCount.elapsed() < 5) return false;
            sinceCount.restart();
            return outbox.countWith(OutboxMessageStatus::sent) == count;
        }, 600000);
        loopSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (outbox.countWith(OutboxMessageStatus::sent) != count) {
            // Nothing may touch the timing once the run is skipped.
            state.SkipWithError("not every entry was sent");
            break;
        }
        state.PauseTiming();
        loopBenchSpin([&] { return !outbox.service->queue().isRunning(); });
        state.ResumeTiming();
    }
    // The floor.
    QTemporaryDir dir(QDir::current().filePath(QStringLiteral("outbox-loop-floor-XXXXXX")));
    auto store = SqliteBoxStore(QStringLiteral(":memory:")).openDurableIn(dir.filePath(QStringLiteral("outbox")));
    auto box = store->open(QString::fromLatin1(OutboxRepository::messagesBox));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        const QString id = uuid::v4();
        const QString conversation = loopBenchConversation(i % kLoopBenchConversations);
        supabase::QueryBuilder read = world.client->from(QStringLiteral("messages_ui_v1"));
        read.schema(QStringLiteral("chat")).select().eq(QStringLiteral("client_message_id"), id).eq(QStringLiteral("conversation_id"), conversation).maybeSingle();
        loopBenchSettle(read.executeAnswer());
        box->put(id, Json{{"local_id", id}, {"status", "sending"}});
        supabase::RpcOptions rpcOptions;
        rpcOptions.schema = QStringLiteral("chat");
        loopBenchSettle(world.client->rpcAnswer(QStringLiteral("send_message_v1"),
                                          Json{{"p_conversation_id", conversation}, {"p_body", QStringLiteral("Plancher %1").arg(id)},
                                               {"p_type", "text"}, {"p_message_id", id}},
                                          rpcOptions));
        box->put(id, Json{{"local_id", id}, {"status", "sent"}});
    }
    const double floorSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double runs = double(state.iterations());
    state.counters["entries_per_s"] = count * runs / loopSeconds;
    state.counters["floor_entries_per_s"] = count / floorSeconds;
    state.counters["loop_over_floor"] = (loopSeconds / runs) / floorSeconds;
}
BENCHMARK(chatOutboxLoopThroughput)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

// One conversation's send hangs (stored, never answered) among 200 texts over 50 conversations:
// how long, on the client's clock, the other conversations wait for it (the entry's time-out,
// once), and the wall time to send them; beside it the same 200 with nothing hanging.
static void chatOutboxOthersWaitForAHungSend(benchmark::State &state) {
    LoopBenchWorld &world = LoopBenchWorld::get();
    const auto bound = world.bind();
    double waitedClockSeconds = 0;
    double wallMs = 0;
    double freeWallMs = 0;
    for (auto _ : state) {
        for (bool hanging : {false, true}) {
            LoopBenchOutbox outbox(world);
            world.hungConversation = hanging ? loopBenchConversation(0) : QString();
            outbox.queueTexts(200, QStringLiteral("Attente %1").arg(uuid::v4()));
            const qint64 clockStart = world.clock.now().micros();
            const auto start = std::chrono::steady_clock::now();
            outbox.service->triggerRun();
            const int others = 200 - 200 / kLoopBenchConversations;
            const auto othersSent = [&] {
                int n = 0;
                for (const OutboxEntry &entry : outbox.service->repository().entries())
                    n += entry.message.conversationId != loopBenchConversation(0) && entry.message.status == OutboxMessageStatus::sent;
                return n;
            };
            // Time moves only while the loop waits on the hung send (its entry is the one sending).
            const auto waitsOnHung = [&] {
                for (const OutboxEntry &entry : outbox.service->repository().entries())
                    if (entry.message.conversationId == loopBenchConversation(0) &&
                        entry.message.status == OutboxMessageStatus::sending)
                        return true;
                return false;
            };
            for (int step = 0; step < 100000 && othersSent() < others; ++step) {
                loopBenchSpin([&] { return othersSent() >= others || (hanging && waitsOnHung()); }, 1000);
                if (hanging && waitsOnHung()) {
                    loopBenchSpin([] { return false; }, 5); // the request reaches the stand-in first
                    world.clock.advance(1'000'000);
                }
            }
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (hanging) {
                wallMs += ms;
                waitedClockSeconds += double(world.clock.now().micros() - clockStart) / 1e6;
            } else {
                freeWallMs += ms;
            }
            world.hungConversation.clear();
            outbox.ready = false;
            loopBenchSpin([&] { return !outbox.service->queue().isRunning(); }, 5000);
        }
    }
    const double runs = double(state.iterations());
    state.counters["others_waited_clock_s"] = waitedClockSeconds / runs;
    state.counters["wall_ms_with_hang"] = wallMs / runs;
    state.counters["floor_wall_ms_no_hang"] = freeWallMs / runs;
}
BENCHMARK(chatOutboxOthersWaitForAHungSend)->Iterations(1)->Unit(benchmark::kMillisecond);

namespace {

// The peak resident size since the last reset, in MiB (Linux).
double loopBenchPeakResidentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}
void loopBenchResetPeakResident() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}

} // namespace

// An 80 MiB attachment uploaded by the outbox to the stand-in's `chat_media` (the file read off
// the event loop, the upload, its signed URL): time and the peak memory it adds (the stand-in
// runs in this process and keeps its own copy). Beside it the floor: the same bytes, already in
// memory, uploaded bare.
static void chatOutboxUpload80MiB(benchmark::State &state) {
    LoopBenchWorld &world = LoopBenchWorld::get();
    const auto bound = world.bind();
    LoopBenchOutbox outbox(world);
    outbox.ready = false;
    const qint64 size = 80 * 1024 * 1024;
    const QString conversation = loopBenchConversation(1);
    QByteArray bytes(size, 'm');
    double ms = 0;
    double peakAdded = 0;
    for (auto _ : state) {
        state.PauseTiming();
        OutboxMessage message;
        message.localId = uuid::v4();
        message.conversationId = conversation;
        message.chatContext = QStringLiteral("members");
        message.senderContext = QStringLiteral("member");
        message.type = QStringLiteral("document");
        const QString folder = QDir(outbox.service->attachmentReader().outboxFolder()).filePath(conversation + QLatin1Char('/') + message.localId);
        QDir().mkpath(folder);
        OutboxAttachment attachment;
        attachment.id = message.localId + QStringLiteral("-0");
        attachment.messageLocalId = message.localId;
        attachment.kind = QStringLiteral("document");
        attachment.localPath = QDir(folder).filePath(QStringLiteral("rapport.pdf"));
        attachment.mimeType = QStringLiteral("application/pdf");
        attachment.fileName = QStringLiteral("rapport.pdf");
        attachment.bytesLength = size;
        {
            QFile file(attachment.localPath);
            file.open(QIODevice::WriteOnly);
            file.write(bytes);
        }
        loopBenchResetPeakResident();
        const double before = loopBenchPeakResidentMiB();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const OutboxAttachment stored = loopBenchSettle(outbox.service->uploader().uploadAttachment(message, attachment, 0));
        ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        peakAdded = std::max(peakAdded, loopBenchPeakResidentMiB() - before);
        if (stored.uploadStatus != QLatin1String("uploaded")) {
            state.SkipWithError("the upload did not end uploaded");
            break; // the timing may not be touched once skipped
        }
        QFile::remove(attachment.localPath);
        state.ResumeTiming();
    }
    std::vector<double> floor;
    for (int i = 0; i < 2; ++i) {
        supabase::UploadOptions options;
        options.contentType = QStringLiteral("application/pdf");
        options.upsert = true;
        options.timeoutMicros = 110'000'000;
        const auto start = std::chrono::steady_clock::now();
        loopBenchSettle(world.client->storage().from(QStringLiteral("chat_media"))
                            .upload(conversation + QStringLiteral("/plancher-%1.pdf").arg(i), bytes, options));
        floor.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    const double runs = double(state.iterations());
    state.counters["upload_ms"] = ms / runs;
    state.counters["floor_bare_upload_ms"] = *std::min_element(floor.begin(), floor.end());
    state.counters["over_floor"] = (ms / runs) / *std::min_element(floor.begin(), floor.end());
    state.counters["peak_added_MiB"] = peakAdded;
}
BENCHMARK(chatOutboxUpload80MiB)->Iterations(3)->Unit(benchmark::kMillisecond);

// A reconcile pass over 500 held entries whose rows the stand-in has: each read from the
// message view and settled sent. Beside it the floor: the same 500 view reads made bare.
static void chatOutboxReconcile500Held(benchmark::State &state) {
    LoopBenchWorld &world = LoopBenchWorld::get();
    const auto bound = world.bind();
    const int count = 500;
    double passMs = 0;
    int settled = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LoopBenchOutbox outbox(world);
        outbox.ready = false;
        QList<OutboxEntry> held;
        for (int i = 0; i < count; ++i) {
            OutboxEntry entry;
            OutboxMessage &m = entry.message;
            m.localId = uuid::v4();
            m.conversationId = loopBenchConversation(i % kLoopBenchConversations);
            m.chatContext = QStringLiteral("members");
            m.senderContext = QStringLiteral("member");
            m.bodyText = QStringLiteral("Tenu %1").arg(m.localId);
            m.status = OutboxMessageStatus::awaitingReceipt;
            m.enqueueOrder = outbox.service->repository().nextEnqueueOrder();
            m.createdAtMs = world.clock.now().millis();
            m.updatedAtMs = m.createdAtMs;
            outbox.service->repository().saveNewEntry(entry);
            outbox.service->repository().replaceInCache(entry.message, entry.attachments);
            supabase::RpcOptions rpcOptions;
            rpcOptions.schema = QStringLiteral("chat");
            loopBenchSettle(world.client->rpcAnswer(QStringLiteral("send_message_v1"),
                                              Json{{"p_conversation_id", m.conversationId.toStdString()},
                                                   {"p_body", m.bodyText.value_or(QString()).toStdString()},
                                                   {"p_type", "text"},
                                                   {"p_message_id", m.localId.toStdString()}},
                                              rpcOptions));
            held.append(entry);
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        for (const OutboxEntry &entry : held)
            settled += loopBenchSettle(outbox.service->reconcile().reconcileWithRemote(entry)) ? 1 : 0;
        passMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        if (outbox.countWith(OutboxMessageStatus::sent) != count) {
            state.SkipWithError("not every held entry was settled");
            break; // the timing may not be touched once skipped
        }
        // The floor: the same reads, bare.
        state.ResumeTiming();
    }
    double floorMs = 0;
    {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            supabase::QueryBuilder read = world.client->from(QStringLiteral("messages_ui_v1"));
            read.schema(QStringLiteral("chat"))
                .select(OutboxReconcile::selectList())
                .eq(QStringLiteral("client_message_id"), uuid::v4())
                .eq(QStringLiteral("conversation_id"), loopBenchConversation(i % kLoopBenchConversations))
                .maybeSingle();
            loopBenchSettle(read.executeAnswer());
        }
        floorMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    const double runs = double(state.iterations());
    state.counters["pass_ms"] = passMs / runs;
    state.counters["floor_bare_reads_ms"] = floorMs;
    state.counters["over_floor"] = (passMs / runs) / floorMs;
    state.counters["settled"] = double(settled) / runs;
}
BENCHMARK(chatOutboxReconcile500Held)->Iterations(1)->Unit(benchmark::kMillisecond);
