// Opening a conversation of 5,000 messages in the chat panel: from the page on disk (the
// persistent page cache over files in a temporary folder) and from the backend stand-in on
// loopback. Each run reports the time to the panel's first painted frame (construction, load,
// timeline build, one render) beside the time spent reading and parsing the page:
//   build-rel/bench/kavelin_bench --benchmark_filter=chatOpen
#include "inbox_screen/kavelin_mature_chat_panel.h"
#include "inbox_screen/kavelin_mature_chat_panel_factory.h"
#include "plugin_api/memory/manual_platform_streams.h"
#include "plugin_api/memory/memory_secure_storage.h"
#include "runtime/async/shared_completion.h"
#include "runtime/clock/fake_clock.h"
#include "standin/rpc/inbox_rpcs.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"
#include "workspace_inbox/kavelin_workspace_inbox_repository.h"
#include "workspace_inbox/kavelin_workspace_message_persistent_backend.h"
#include "workspace_inbox/kavelin_workspace_message_persistent_cache.h"

#include <QApplication>
#include "bench_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QSaveFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <stdexcept>

using namespace kavelin::mature_workspace;
using namespace kavelin::workspace_inbox;

namespace chatopenbench {

const QString kWorkspace = QStringLiteral("7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002");
const QString kConversation = QStringLiteral("3c2d1e0f-2222-4000-8000-000000000001");
constexpr int kMessages = 5000;

// Made at static initialisation, before a benchmark can build a panel; shared with other bench
// sources in the same process.
QApplication *const chatOpenBenchInstance = benchsupport::application();

// The page store on real files: one file per key, the key on its first line.
class FilePageBackend final : public KavelinWorkspaceMessagePersistentBackend {
public:
    // File names are hashes and cannot be turned back into keys, so each key comes from its file's
    // first line. Files that cannot be opened, or that have no newline or an empty first line, are
    // skipped.
    Task<QMap<QString, QString>> readAll() override {
        QMap<QString, QString> entries;
        for (const QString &name : QDir(_dir.path()).entryList(QDir::Files)) {
            QFile file(_dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly)) continue;
            const QString text = QString::fromUtf8(file.readAll());
            // Only the first newline separates: "k\nv" gives key "k" and value "v". The value may
            // hold further newlines, the key may not.
            const qsizetype line = text.indexOf(QLatin1Char('\n'));
            if (line > 0) entries.insert(text.left(line), text.mid(line + 1));
        }
        co_return entries;
    }
    Task<std::optional<QString>> read(QString key) override {
        std::optional<QString> value;
        QFile file(pathOf(key));
        if (file.open(QIODevice::ReadOnly)) {
            const QString text = QString::fromUtf8(file.readAll());
            const qsizetype line = text.indexOf(QLatin1Char('\n'));
            // The stored key is compared with the one asked for, so a file that holds another key
            // counts as a miss. A missing file is a miss too, not an error.
            if (line > 0 && text.left(line) == key) value = text.mid(line + 1);
        }
        co_return value;
    }
    Task<void> write(QString key, QString value) override {
        // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
        // leaves the previous page intact. Failures to open or commit are thrown to the caller.
        QSaveFile file(pathOf(key));
        if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("page file");
        file.write((key + QLatin1Char('\n') + value).toUtf8());
        if (!file.commit()) throw std::runtime_error("page file");
        co_return;
    }
    Task<void> remove(QStringList keys) override {
        // The result is ignored, so removing a key that was never stored does nothing.
        for (const QString &key : keys) QFile::remove(pathOf(key));
        co_return;
    }
    // Counts whole files, hence the key line as well as the page.
    qint64 bytes() const {
        qint64 total = 0;
        for (const QFileInfo &info : QDir(_dir.path()).entryInfoList(QDir::Files)) total += info.size();
        return total;
    }

private:
    QString pathOf(const QString &key) const {
        // The hash turns a key of any length and characters into a 40-character file name. The
        // same key gives the same file, so a second write replaces the first.
        return _dir.filePath(QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex()));
    }
    // The folder and its files are deleted along with the backend.
    QTemporaryDir _dir;
};

Json conversationRow() {
    return Json{{"id", kConversation.toStdString()},  {"workspace_id", kWorkspace.toStdString()},
                {"channel", "whatsapp"},               {"status", "open"},
                {"display_name", "Awa Ndiaye"},        {"phone", "+237670000001"},
                {"last_message_at", "2026-12-15T10:00:00Z"}, {"last_message_preview", "Merci beaucoup"}};
}

KavelinWorkspaceInboxItem benchRow() { return KavelinWorkspaceInboxItem::fromMap(Json{{"conversation", conversationRow()}}, kWorkspace); }

// Short, long, marked-up, linked and emoji texts, repeated every five messages, so that the
// timeline has bubbles of different heights and formatting to build.
const QStringList &benchTexts() {
    static const QStringList texts{
        QStringLiteral("Bonjour, ma commande est-elle partie ?"),
        QStringLiteral("*Bonjour* ! Oui, elle a été expédiée ce matin, voici le suivi : https://exemple.fr/suivi/4521"),
        QStringLiteral("Merci beaucoup 🙏"),
        QStringLiteral("Pouvez-vous me confirmer l'adresse de livraison ? Je ne suis pas sûr d'avoir donné la bonne, "
                       "j'ai déménagé le mois dernier et l'ancienne est peut-être encore enregistrée."),
        QStringLiteral("_Bien sûr_, c'est noté. Le livreur vous appellera avant de passer."),
    };
    return texts;
}

// The index is padded to 12 digits (42 ends in 000000000042), so ids are unique and sort as text
// in message order.
QString messageId(int i) { return QStringLiteral("6f1c0a52-3333-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0')); }
// Messages are one minute apart, so no two share a time. The index is widened first because 4999 *
// 60,000,000 does not fit in a 32-bit int.
Instant messageTime(int i) { return Instant::fromMicros(1'797'000'000'000'000 + qint64(i) * 60'000'000); }

// Puts all 5,000 messages in one page, oldest first, alternating inbound and outbound. The row
// must hold a conversation, since its projection is read for each message.
KavelinWorkspaceMessagePage diskPage(const KavelinWorkspaceInboxItem &row) {
    KavelinWorkspaceMessagePage page;
    for (int i = 0; i < kMessages; ++i) {
        KavelinWorkspaceMessage m;
        m.id = messageId(i);
        m.workspaceId = kWorkspace;
        m.conversationId = kConversation;
        m.direction = i % 2 ? QStringLiteral("outbound") : QStringLiteral("inbound");
        m.setText(benchTexts()[i % benchTexts().size()]);
        m.status = QStringLiteral("read");
        m.senderDisplayName = QStringLiteral("Awa Ndiaye");
        m.createdAt = messageTime(i);
        // Taken from the same row as the security revision in the cache address, so the page and
        // its address agree.
        m.confidentialProjection = row.conversation->confidentialProjection;
        page.messages.append(m);
    }
    return page;
}

// The same ids, texts, directions and times as diskPage, in the backend's field names, so both
// sources hold the same conversation.
Json standinMessages() {
    Json rows = Json::array();
    for (int i = 0; i < kMessages; ++i)
        rows.push_back(Json{{"id", messageId(i).toStdString()},
                            {"conversation_id", kConversation.toStdString()},
                            {"workspace_id", kWorkspace.toStdString()},
                            {"direction", i % 2 ? "outbound" : "inbound"},
                            {"type", "text"},
                            {"body", benchTexts()[i % benchTexts().size()].toStdString()},
                            {"text", benchTexts()[i % benchTexts().size()].toStdString()},
                            {"created_at", messageTime(i).toIsoUtc().toStdString()},
                            {"status", "read"}});
    return rows;
}

// Adds the time a read took to `*millis`.
Task<std::optional<KavelinWorkspaceMessagePage>> timedDiskRead(const KavelinWorkspaceMessagePersistentCache *cache,
                                                               KavelinWorkspaceMessageCacheAddress address, double *millis) {
    // Wall-clock time, including any time spent suspended. The cache and the total are plain
    // pointers, so the caller must keep both alive until the read ends; a read that throws adds
    // nothing.
    QElapsedTimer elapsed;
    elapsed.start();
    std::optional<KavelinWorkspaceMessagePage> page = co_await cache->read(address);
    *millis += double(elapsed.nsecsElapsed()) / 1e6;
    co_return page;
}

Task<KavelinWorkspaceMessagePage> timedServerRead(Task<KavelinWorkspaceMessagePage> read, double *millis) {
    // The caller has already made the read's call when this clock starts, so what is added is the
    // wait for its parsed answer.
    QElapsedTimer elapsed;
    elapsed.start();
    KavelinWorkspaceMessagePage page = co_await std::move(read);
    *millis += double(elapsed.nsecsElapsed()) / 1e6;
    co_return page;
}

// Stays suspended until the completion is settled. The caller keeps the same completion in a list,
// which is how it can end the wait later.
Task<KavelinWorkspaceMessagePage> pendingPage(SharedCompletion<KavelinWorkspaceMessagePage> answer) {
    KavelinWorkspaceMessagePage page = co_await answer;
    co_return page;
}

// Stands for a disk miss, so the panel has to rely on its server read.
Task<std::optional<KavelinWorkspaceMessagePage>> noStoredPage() { co_return std::nullopt; }

// One open: the panel built, its first load shown, one frame painted. Answers the number of
// messages the timeline shows and adds the milliseconds to the first frame.
int openOnce(const KavelinWorkspaceInboxItem &row, const KavelinMatureChatPanelServices &services, double *frameMillis) {
    // Started before the panel is constructed, so construction and load count towards the first
    // frame.
    QElapsedTimer elapsed;
    elapsed.start();
    KavelinMatureChatPanel panel({row, services, true, {}, {}});
    // Lets show() run the usual show and layout work without putting a window on a screen.
    panel.setAttribute(Qt::WA_DontShowOnScreen);
    panel.resize(720, 900);
    panel.show();
    // Limits the wait to 20 seconds. A load that shows nothing ends there with a count of 0, which
    // then appears in the messages counter.
    QElapsedTimer bound;
    bound.start();
    // The load resumes through the event loop, so events must be pumped here until the first
    // messages appear.
    while (panel.state().visibleMessages().isEmpty() && bound.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    QCoreApplication::processEvents(); // the layout the load asked for
    QImage frame(panel.size(), QImage::Format_ARGB32_Premultiplied);
    panel.render(&frame);
    *frameMillis += double(elapsed.nsecsElapsed()) / 1e6;
    // The frame time is already recorded, so destroying the panel on return counts in the
    // benchmark's own time but not in first_frame_ms.
    return int(panel.state().visibleMessages().size());
}

} // namespace chatopenbench

// From the page on disk: the memory cache misses, the disk page is read and decoded, shown,
// painted (the server's confirmation is held back so it does not take part).
static void chatOpenFromDisk(benchmark::State &state) {
    using namespace chatopenbench;
    // Nothing here moves this clock, so the age of the stored page does not depend on how long the
    // runs take. Durations are measured with QElapsedTimer instead.
    FakeClock clock;
    auto backend = std::make_shared<FilePageBackend>();
    const KavelinWorkspaceMessagePersistentCache cache(backend, clock);
    const KavelinWorkspaceInboxItem row = benchRow();
    const QString actor = QStringLiteral("5b1c0a52-0000-4000-8000-00000000bbbb");
    // The page is stored and read back under this one address; any difference between the two
    // would be a miss.
    const KavelinWorkspaceMessageCacheAddress address{actor, kWorkspace, kConversation,
                                                      row.conversation->confidentialProjection.securityRevision(),
                                                      KavelinWorkspaceMessageCacheAddress::variantOf(100, std::nullopt, std::nullopt)};
    // Waits for the page to be on disk before the loop, so writing it is not timed and the first
    // open already finds it.
    QCoro::waitFor(cache.remember(address, diskPage(row), [] { return true; }));
    auto lifecycle = std::make_shared<ManualAppLifecycle>();
    double readMillis = 0;
    double frameMillis = 0;
    int shown = 0;
    // Keeps the unanswered server reads of the current open, so they can be ended after it.
    QList<SharedCompletion<KavelinWorkspaceMessagePage>> held;
    KavelinMatureChatPanelServices services;
    services.workspaceId = kWorkspace;
    services.messages.sessionKey = [actor]() { return actor; };
    services.messages.cachedMessagePage = [](QString, QString, std::optional<Instant>, std::optional<QString>, QString) {
        return std::optional<KavelinWorkspaceMessagePage>();
    };
    // Ignores what the panel asks for and reads the prepared address. The captured references are
    // to locals that outlive the panels.
    services.messages.persistentCachedMessagePage = [&](QString, QString, std::optional<Instant>, std::optional<QString>,
                                                        QString) { return timedDiskRead(&cache, address, &readMillis); };
    services.messages.listMessagePage = [&held](QString, QString, std::optional<Instant>, std::optional<QString>) {
        SharedCompletion<KavelinWorkspaceMessagePage> answer;
        held.append(answer);
        return pendingPage(answer);
    };
    services.messages.isTransientFailure = [](std::exception_ptr) { return true; };
    services.refresh = {lifecycle, &clock, nullptr};
    services.clock = &clock;
    for (auto _ : state) {
        shown = openOnce(row, services, &frameMillis);
        // The panel is gone by now. Failing the held reads lets their suspended coroutines finish,
        // and the events they queue are handled before the next open, so nothing carries over from
        // one run to another.
        for (auto &answer : held) answer.fail(std::make_exception_ptr(std::runtime_error("closed")));
        held.clear();
        QCoreApplication::processEvents();
    }
    // The totals cover all runs, so they are divided: 600 ms over 5 runs reads as 120 ms. The
    // message count is that of the last run.
    const double runs = double(state.iterations());
    state.counters["first_frame_ms"] = frameMillis / runs;
    state.counters["read_parse_ms"] = readMillis / runs;
    state.counters["messages"] = shown;
    state.counters["page_bytes"] = double(backend->bytes());
}
BENCHMARK(chatOpenFromDisk)->Unit(benchmark::kMillisecond)->Iterations(5);

// From the stand-in on loopback: the conversation holds 5,000 messages; the panel reads the
// newest page (live and archive calls, the answers parsed) and paints it.
static void chatOpenFromStandin(benchmark::State &state) {
    using namespace chatopenbench;
    FakeClock clock;
    standin::StandinServer server(clock);
    // Port 0 lets the system choose a free one. The server must be listening before its address is
    // copied into the client options below.
    if (!server.listen(0)) {
        state.SkipWithError("the stand-in could not listen");
        return;
    }
    standin::installInboxRpcs(server);
    const QString user = server.addUser(QStringLiteral("agent@kavelin.test"), QStringLiteral("motdepasse-local"));
    // Ties the signed-in user to the workspace, using the id that addUser returned.
    server.setTable(QStringLiteral("agents"),
                    Json::array({Json{{"id", "ag1"}, {"user_id", user.toStdString()}, {"workspace_id", kWorkspace.toStdString()}}}),
                    QStringLiteral("chat"));
    server.setTable(QStringLiteral("conversations"), Json::array({conversationRow()}), QStringLiteral("chat"));
    server.setTable(QStringLiteral("messages"), standinMessages(), QStringLiteral("chat"));
    supabase::ClientOptions options;
    options.url = server.url();
    options.publishableKey = server.publishableKey();
    options.clock = &clock;
    // The session stays in memory, so no sign-in is left over from or for another run.
    options.sessionStorage = std::make_shared<MemorySecureStorage>();
    supabase::SupabaseClient client(options);
    // Must use the account added above, and completes before the loop so that signing in is not
    // part of an open.
    QCoro::waitFor(client.auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QStringLiteral("motdepasse-local")));
    KavelinWorkspaceInboxRepository::Dependencies dependencies;
    dependencies.client = &client;
    dependencies.clock = &clock;
    // Turns off the repository's own stored pages, which would otherwise be a second way around
    // the server.
    dependencies.persistentPages = false;
    auto repository = std::make_shared<KavelinWorkspaceInboxRepository>(std::move(dependencies));
    auto lifecycle = std::make_shared<ManualAppLifecycle>();
    double readMillis = 0;
    double frameMillis = 0;
    int shown = 0;
    KavelinMatureChatPanelServices services;
    services.workspaceId = kWorkspace;
    // Fills in the whole message source, so the replacements below must come after it or they
    // would be overwritten.
    services.messages = kavelinMatureMessageSource(repository);
    // Every open goes to the server: no memory or disk page.
    services.messages.cachedMessagePage = [](QString, QString, std::optional<Instant>, std::optional<QString>, QString) {
        return std::optional<KavelinWorkspaceMessagePage>();
    };
    services.messages.persistentCachedMessagePage = [](QString, QString, std::optional<Instant>, std::optional<QString>,
                                                       QString) { return noStoredPage(); };
    services.messages.rememberMessagePage = {};
    // Copied before the member is replaced; a wrapper that called the member itself would call
    // itself without end.
    const auto serverRead = services.messages.listMessagePage;
    services.messages.listMessagePage = [serverRead, &readMillis](QString workspace, QString conversation,
                                                                  std::optional<Instant> before, std::optional<QString> beforeId) {
        return timedServerRead(serverRead(workspace, conversation, before, beforeId), &readMillis);
    };
    services.refresh = {lifecycle, &clock, nullptr};
    services.clock = &clock;
    const KavelinWorkspaceInboxItem row = benchRow();
    // Each open builds a new panel on the same repository and signed-in client, so connection and
    // sign-in costs stay outside.
    for (auto _ : state) shown = openOnce(row, services, &frameMillis);
    const double runs = double(state.iterations());
    state.counters["first_frame_ms"] = frameMillis / runs;
    state.counters["read_parse_ms"] = readMillis / runs;
    // The messages shown by the last open, which is what the panel loaded and not the 5,000 the
    // server holds.
    state.counters["messages"] = shown;
}
BENCHMARK(chatOpenFromStandin)->Unit(benchmark::kMillisecond)->Iterations(5);

// One page of the 5,000-message conversation as the stand-in answers it (the live RPC the panel
// calls first, 100 rows), beside the bare call: the same client on the same loopback asking a
// scripted RPC that answers the same page's bytes at once. What the stand-in adds is the
// difference.
static void chatOpenStandinPage(benchmark::State &state) {
    using namespace chatopenbench;
    FakeClock clock;
    standin::StandinServer server(clock);
    if (!server.listen(0)) {
        state.SkipWithError("the stand-in could not listen");
        return;
    }
    standin::installInboxRpcs(server);
    const QString user = server.addUser(QStringLiteral("agent@kavelin.test"), QStringLiteral("motdepasse-local"));
    server.setTable(QStringLiteral("agents"),
                    Json::array({Json{{"id", "ag1"}, {"user_id", user.toStdString()}, {"workspace_id", kWorkspace.toStdString()}}}),
                    QStringLiteral("chat"));
    server.setTable(QStringLiteral("conversations"), Json::array({conversationRow()}), QStringLiteral("chat"));
    server.setTable(QStringLiteral("messages"), standinMessages(), QStringLiteral("chat"));
    supabase::ClientOptions options;
    options.url = server.url();
    options.publishableKey = server.publishableKey();
    options.clock = &clock;
    options.sessionStorage = std::make_shared<MemorySecureStorage>();
    supabase::SupabaseClient client(options);
    QCoro::waitFor(client.auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QStringLiteral("motdepasse-local")));
    // Both RPCs are called with these same parameters, so the requests differ only in the function
    // name.
    const Json params{{"p_workspace_id", kWorkspace.toStdString()}, {"p_conversation_id", kConversation.toStdString()},
                      {"p_limit", 100}};
    supabase::RpcOptions chat;
    chat.schema = QStringLiteral("chat");
    // The first call after a write builds the conversation index; the pages after it read it.
    QElapsedTimer first;
    first.start();
    // Also supplies the content for the fixed answer, so this call must come before that RPC is
    // registered. Its time includes turning the answer into Json, which the timed calls below
    // leave out.
    const Json page = QCoro::waitFor(client.rest().rpcAnswer(QStringLiteral("kavelin_confidential_messages_v2"), params, chat)).value.toJson();
    const double firstMillis = double(first.nsecsElapsed()) / 1e6;
    // The handler keeps its own copy of the page and does no lookup, so its cost is that of the
    // call and of writing out the answer. It is registered under the schema the client asks for.
    server.onRpc(QStringLiteral("bench_fixed_page"), [page](const standin::Request &) { return standin::Response::json(page); },
                 QStringLiteral("chat"));
    // Blocks until the answer is in and returns the wall-clock milliseconds.
    const auto timed = [&](const QString &rpc) {
        QElapsedTimer elapsed;
        elapsed.start();
        const supabase::Answer answer = QCoro::waitFor(client.rest().rpcAnswer(rpc, params, chat));
        benchmark::DoNotOptimize(answer);
        return double(elapsed.nsecsElapsed()) / 1e6;
    };
    double pageMillis = 0;
    double bareMillis = 0;
    for (auto _ : state) {
        // The two calls alternate within each iteration, so a slow spell of the machine weighs on
        // both totals and largely cancels out in their difference.
        pageMillis += timed(QStringLiteral("kavelin_confidential_messages_v2"));
        bareMillis += timed(QStringLiteral("bench_fixed_page"));
    }
    const double runs = double(state.iterations());
    state.counters["page_ms"] = pageMillis / runs;
    state.counters["bare_call_ms"] = bareMillis / runs;
    state.counters["standin_ms"] = (pageMillis - bareMillis) / runs;
    state.counters["first_page_ms"] = firstMillis;
    // Counted on the first page, which was asked for with a limit of 100.
    state.counters["rows"] = double(page["rows"].size());
}
// The time the framework reports covers both calls of an iteration together; the counters tell
// them apart.
BENCHMARK(chatOpenStandinPage)->Unit(benchmark::kMillisecond)->Iterations(20);
