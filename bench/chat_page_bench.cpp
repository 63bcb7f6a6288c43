// The chat page, each figure beside its floor in the same run:
//   build-rel/bench/kavelin_bench --benchmark_filter=chatPage
// - chatPageOpen/N: a page over a conversation of N messages from the stand-in on loopback, from
//   its construction until the list is placed at the bottom and shown with the whole history,
//   beside the view model alone reading and parsing the same history.
// - chatPageHeader20Labels: the shared conversation header built with 20 label chips and the
//   sender badge (goal: under 1 ms), beside the bare header row without chips.
// - chatPageScroll/D: one frame of the agent's wheel over a 500-message page (the page's scroll
//   tracking counts it, logs it with diagnostics on, D = 1), a full paint of the viewport,
//   beside the same frame of a bare message list over the same messages.
// - chatPageDrop30: 30 files (photos, PDFs, documents, sounds) dropped on the page, from the
//   drop to the first paint of the attachments overlay holding all 30, beside reading the same
//   files' bytes and decoding the photos alone.
// - chatPagePdfSource25MiB: the overlay's large PDF preview of a 25 MiB file, from its creation
//   to the read and Base64 encoding handed back by its worker, with the heap's peak growth and the
//   UI thread's longest pause meanwhile, beside the same read and encoding made directly.
#include "bench_support.h"

#include "chat_view_model/chat_view_model.h"
#include "chat_page/chat_page.h"
#include "chat_page/chat_scroll_tracking.h"
#include "chat_page/chat_viewport_placement.h"
#include "conversation_list/message_list.h"
#include "chat_header/chat_conversation_header.h"
#include "composer/attachment_preview_thumb.h"
#include "composer/pending_attachments_overlay.h"
#include "chat_kit/chat_drop_target.h"
#include "runtime/diagnostics/debug_log.h"
#include "plugin_api/memory/memory_secure_storage.h"
#include "runtime/clock/fake_clock.h"
#include "app_services/presence_service.h"
#include "standin/rpc/chat_rpcs.h"
#include "standin/rpc/partner_rpcs.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <ctime>

using namespace kavelin::message;

namespace chatpagebench {

const char *const kWorkspace = "5b0c3f4e-1d2a-4c6b-9e8f-0a1b2c3d4e5f";
const char *const kConversation = "7d2e5b6a-3f4c-4e8d-9a0b-2c3d4e5f6071";

QApplication *const instance = benchsupport::application();

Json rows(int count) {
    Json out = Json::array();
    for (int i = 0; i < count; ++i)
        out.push_back(Json{{"id", QStringLiteral("m-%1").arg(i, 6, 10, QLatin1Char('0')).toStdString()},
                           {"conversation_id", kConversation},
                           {"direction", i % 2 ? "outbound" : "inbound"},
                           {"type", "text"},
                           {"text", "Bonjour, pouvez-vous me confirmer l'adresse de livraison de ma commande ?"},
                           {"status", "read"},
                           {"created_at", Instant::fromMicros(1'767'225'600'000'000LL + qint64(i) * 60'000'000).toIsoUtc().toStdString()}});
    return out;
}

struct Backend {
    FakeClock clock;
    standin::StandinServer server{clock};
    std::unique_ptr<supabase::SupabaseClient> client;

    bool start(int count) {
        if (!server.listen(0)) return false;
        standin::installChatRpcs(server);
        const QString chat = QStringLiteral("chat");
        const QString user = server.addUser(QStringLiteral("agent@kavelin.test"), QStringLiteral("motdepasse-local"));
        server.setTable(QStringLiteral("agents"), Json::array({Json{{"id", "ag1"}, {"user_id", user}, {"workspace_id", kWorkspace}}}), chat);
        server.setTable(QStringLiteral("conversations"),
                        Json::array({Json{{"id", kConversation}, {"workspace_id", kWorkspace}, {"kind", "support"}, {"channel", "whatsapp"}}}),
                        chat);
        server.setTable(QStringLiteral("messages"), rows(count), chat);
        server.setTable(QStringLiteral("messages_archive"), Json::array(), chat);
        for (const char *table : {"member_blocks", "open_conversation_touches", "open_conversation_closes"})
            server.setTable(QString::fromLatin1(table), Json::array(), chat);
        standin::installPartnerRpcs(server);
        supabase::ClientOptions options;
        options.url = server.url();
        options.publishableKey = server.publishableKey();
        options.clock = &clock;
        options.sessionStorage = std::make_shared<MemorySecureStorage>();
        client = std::make_unique<supabase::SupabaseClient>(options);
        QCoro::waitFor(client->auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QStringLiteral("motdepasse-local")));
        return true;
    }
};

void spin(const std::function<bool()> &done) {
    QElapsedTimer bound;
    bound.start();
    while (!done() && bound.elapsed() < 600'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

bool historyRead(const ChatViewModel &vm) {
    return vm.historyExhausted && vm.networkSettled && !vm.loading && !vm.networkFetchInFlight;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

// One wheel notch on the list, in the direction that keeps it inside its range, then a paint of
// the viewport; answers its milliseconds.
double wheelFrame(MessageList &list, QImage &frame, int &direction) {
    QScrollBar *bar = list.verticalScrollBar();
    if (bar->value() <= 0) direction = -1;
    if (bar->value() >= bar->maximum()) direction = 1;
    QElapsedTimer timer;
    timer.start();
    const QPointF at(list.viewport()->width() / 2.0, list.viewport()->height() / 2.0);
    QWheelEvent wheel(at, list.viewport()->mapToGlobal(at), QPoint(), QPoint(0, direction * 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(list.viewport(), &wheel);
    QCoreApplication::processEvents();
    frame.fill(Qt::transparent);
    list.viewport()->render(&frame);
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace chatpagebench

static void chatPageOpen(benchmark::State &state) {
    using namespace chatpagebench;
    const int count = int(state.range(0));
    Backend backend;
    if (!backend.start(count)) {
        state.SkipWithError("the stand-in could not listen");
        return;
    }
    kavelin::services::PresenceService presence;
    double pageMs = 0, floorMs = 0;
    for (auto _ : state) {
        {
            QElapsedTimer elapsed;
            elapsed.start();
            ChatViewModel::Dependencies deps;
            deps.client = backend.client.get();
            deps.clock = &backend.clock;
            ChatViewModel vm(QStringLiteral("whatsapp"), QString::fromLatin1(kConversation), deps);
            vm.init();
            spin([&] { return historyRead(vm); });
            floorMs += double(elapsed.nsecsElapsed()) / 1e6;
        }
        QElapsedTimer elapsed;
        elapsed.start();
        ChatPage::Dependencies deps;
        deps.client = backend.client.get();
        deps.clock = &backend.clock;
        deps.presence = &presence;
        ChatPageArguments arguments;
        arguments.channel = QStringLiteral("whatsapp");
        arguments.conversationId = QString::fromLatin1(kConversation);
        auto page = std::make_unique<ChatPage>(arguments, deps);
        page->resize(900, 700);
        page->show();
        spin([&] { return historyRead(page->viewModel()) && !page->placement()->hidden() &&
                          int(page->viewModel().messages().size()) == count; });
        pageMs += double(elapsed.nsecsElapsed()) / 1e6;
        page.reset();
        QCoreApplication::processEvents();
    }
    const double runs = double(state.iterations());
    state.counters["push_to_visible_ms"] = pageMs / runs;
    state.counters["floor_vm_read_parse_ms"] = floorMs / runs;
    state.counters["page_over_floor"] = pageMs / floorMs;
}
BENCHMARK(chatPageOpen)->Arg(30)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(5);

static void chatPageHeader20Labels(benchmark::State &state) {
    using namespace chatpagebench;
    ChatHeaderInputs base;
    base.title = QStringLiteral("Awa Ndiaye");
    base.phone = QStringLiteral("+237690000001");
    base.countryCode = QStringLiteral("CM");
    base.invoiceReference = QStringLiteral("6M7201");
    base.showPresence = true;
    base.online = true;
    ChatHeaderInputs labelled = base;
    labelled.labels.append(LabelChipData{QStringLiteral("sender_profile_WA2"), QStringLiteral("WA2"), QStringLiteral("#0EA5E9"), QString()});
    for (int i = 0; i < 20; ++i)
        labelled.labels.append(LabelChipData{QStringLiteral("l%1").arg(i), QStringLiteral("Étiquette %1").arg(i),
                                             QStringLiteral("#2F80ED"), QString()});
    QWidget host;
    host.resize(1000, 90);
    double headerMs = 0, floorMs = 0;
    for (auto _ : state) {
        QElapsedTimer elapsed;
        elapsed.start();
        {
            ChatHeader bare(base, &host);
            bare.resize(1000, 70);
        }
        floorMs += double(elapsed.nsecsElapsed()) / 1e6;
        elapsed.restart();
        {
            ChatConversationHeaderInputs shared;
            shared.header = labelled;
            shared.blocked = true;
            ChatConversationHeader header(shared, false, &host);
            header.resize(1000, 70);
        }
        headerMs += double(elapsed.nsecsElapsed()) / 1e6;
    }
    const double runs = double(state.iterations());
    state.counters["header_20_labels_ms"] = headerMs / runs;
    state.counters["floor_bare_header_ms"] = floorMs / runs;
    state.counters["goal_ms"] = 1.0;
}
BENCHMARK(chatPageHeader20Labels)->Unit(benchmark::kMicrosecond)->Iterations(200);

static void chatPageScroll(benchmark::State &state) {
    using namespace chatpagebench;
    const bool diagnostics = state.range(0) != 0;
    const int count = 500;
    Backend backend;
    if (!backend.start(count)) {
        state.SkipWithError("the stand-in could not listen");
        return;
    }
    debuglog::setEchoToStderr(false);
    int logged = 0;
    const int sink = diagnostics ? debuglog::addSink([&logged](const QString &) { ++logged; }) : -1;
    kavelin::services::PresenceService presence;
    ChatPage::Dependencies deps;
    deps.client = backend.client.get();
    deps.clock = &backend.clock;
    deps.presence = &presence;
    ChatPageArguments arguments;
    arguments.channel = QStringLiteral("whatsapp");
    arguments.conversationId = QString::fromLatin1(kConversation);
    ChatPage page(arguments, deps);
    page.resize(900, 700);
    page.show();
    spin([&] { return historyRead(page.viewModel()) && !page.placement()->hidden() &&
                      int(page.viewModel().messages().size()) == count; });
    MessageList &list = *page.messageList();
    MessageList bare;
    bare.resize(list.size());
    MessageList::Inputs inputs = list.inputs();
    bare.setInputs(inputs);
    bare.show();
    bare.scrollToLatest();
    QCoreApplication::processEvents();
    QImage frame(list.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QImage bareFrame(bare.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> pageFrames, bareFrames;
    int direction = 1, bareDirection = 1;
    for (auto _ : state) {
        pageFrames.push_back(wheelFrame(list, frame, direction));
        bareFrames.push_back(wheelFrame(bare, bareFrame, bareDirection));
    }
    if (sink >= 0) debuglog::removeSink(sink);
    state.counters["page_p50_ms"] = percentile(pageFrames, 0.5);
    state.counters["page_p99_ms"] = percentile(pageFrames, 0.99);
    state.counters["floor_list_p50_ms"] = percentile(bareFrames, 0.5);
    state.counters["floor_list_p99_ms"] = percentile(bareFrames, 0.99);
    state.counters["frame_budget_ms"] = 16.7;
    state.counters["log_lines"] = logged;
    state.counters["user_scrolls"] = page.scrollTracker() ? page.scrollTracker()->userScrollRevision() : 0;
}
BENCHMARK(chatPageScroll)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(300);

namespace chatpagebench {

// 30 files as an agent drops them: 12 photos, 8 PDFs, 5 documents, 5 sounds.
QList<ChatDroppedItem> droppedFiles(const QTemporaryDir &dir) {
    QList<ChatDroppedItem> items;
    QRandomGenerator random(7);
    for (int i = 0; i < 30; ++i) {
        QString path;
        if (i < 12) {
            path = dir.filePath(QStringLiteral("photo-%1.jpg").arg(i));
            QImage photo(1600, 1200, QImage::Format_RGB32);
            QPainter p(&photo);
            QLinearGradient gradient(0, 0, 1600, 1200);
            gradient.setColorAt(0, QColor::fromHsv(i * 29 % 360, 120, 220));
            gradient.setColorAt(1, QColor::fromHsv(i * 53 % 360, 200, 90));
            p.fillRect(photo.rect(), gradient);
            for (int k = 0; k < 400; ++k)
                p.fillRect(int(random.bounded(1600)), int(random.bounded(1200)), 24, 24, QColor::fromRgb(random.generate()));
            p.end();
            photo.save(path, "JPG", 85);
        } else if (i < 20) {
            path = dir.filePath(QStringLiteral("facture-%1.pdf").arg(i));
            QPdfWriter pdf(path);
            QPainter p(&pdf);
            for (int page = 0; page < 3; ++page) {
                if (page) pdf.newPage();
                p.drawText(QPointF(200, 400), QStringLiteral("Facture %1, page %2").arg(i).arg(page + 1));
            }
        } else {
            const bool sound = i >= 25;
            path = dir.filePath(sound ? QStringLiteral("note-%1.mp3").arg(i) : QStringLiteral("bon-de-commande-%1.docx").arg(i));
            QByteArray bytes(sound ? 400'000 : 60'000, Qt::Uninitialized);
            for (char &c : bytes) c = char(random.bounded(256));
            QFile out(path);
            if (out.open(QIODevice::WriteOnly)) out.write(bytes);
        }
        items.append(ChatDroppedItem{path, false});
    }
    return items;
}

// Sees the first paint of an overlay holding `count` attachments.
class OverlayPaintWatch final : public QObject {
public:
    explicit OverlayPaintWatch(int count) : _count(count) {}
    bool painted = false;
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint)
            if (auto *overlay = qobject_cast<PendingAttachmentsOverlay *>(watched))
                if (overlay->config().attachments.size() == _count) painted = true;
        return false;
    }

private:
    int _count;
};

} // namespace chatpagebench

static void chatPageDrop30(benchmark::State &state) {
    using namespace chatpagebench;
    Backend backend;
    QTemporaryDir dir;
    if (!backend.start(30) || !dir.isValid()) {
        state.SkipWithError("the stand-in or the folder could not start");
        return;
    }
    const QList<ChatDroppedItem> items = droppedFiles(dir);
    kavelin::services::PresenceService presence;
    ChatPage::Dependencies deps;
    deps.client = backend.client.get();
    deps.clock = &backend.clock;
    deps.presence = &presence;
    ChatPageArguments arguments;
    arguments.channel = QStringLiteral("whatsapp");
    arguments.conversationId = QString::fromLatin1(kConversation);
    ChatPage page(arguments, deps);
    page.resize(900, 700);
    page.show();
    spin([&] { return historyRead(page.viewModel()) && !page.placement()->hidden(); });
    ChatDropTarget *target = page.findChild<ChatDropTarget *>();
    if (!target) {
        state.SkipWithError("the page has no drop target");
        return;
    }
    OverlayPaintWatch watch(int(items.size()));
    qApp->installEventFilter(&watch);
    double dropMs = 0, floorMs = 0;
    int shown = 0;
    for (auto _ : state) {
        watch.painted = false;
        QElapsedTimer elapsed;
        elapsed.start();
        Task<void> drop = target->handleDrop(items);
        spin([&] { return watch.painted; });
        dropMs += double(elapsed.nsecsElapsed()) / 1e6;
        shown = int(page.viewModel().pendingAttachments().size());
        state.PauseTiming();
        page.viewModel().clearPendingAttachments();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        elapsed.restart();
        qint64 bytes = 0;
        for (const ChatDroppedItem &item : items) {
            QFile in(item.path);
            if (!in.open(QIODevice::ReadOnly)) continue;
            const QByteArray data = in.readAll();
            bytes += data.size();
            if (item.path.endsWith(QLatin1String(".jpg"))) benchmark::DoNotOptimize(QImage::fromData(data));
        }
        benchmark::DoNotOptimize(bytes);
        floorMs += double(elapsed.nsecsElapsed()) / 1e6;
    }
    qApp->removeEventFilter(&watch);
    const double runs = double(state.iterations());
    state.counters["drop_to_painted_ms"] = dropMs / runs;
    state.counters["floor_read_decode_ms"] = floorMs / runs;
    state.counters["ratio"] = floorMs > 0 ? dropMs / floorMs : 0;
    state.counters["pending"] = shown; // 30: every file reached the overlay
}
BENCHMARK(chatPageDrop30)->Unit(benchmark::kMillisecond)->Iterations(5);

// This thread's CPU time, in ms.
static double chatPageThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

static void chatPagePdfSource25MiB(benchmark::State &state) {
    using namespace chatpagebench;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("catalogue.pdf"));
    {
        QFile out(path);
        if (!dir.isValid() || !out.open(QIODevice::WriteOnly)) {
            state.SkipWithError("the file could not be written");
            return;
        }
        QByteArray bytes(int(kPdfAttachmentSourceMaxBytes), Qt::Uninitialized);
        QRandomGenerator random(11);
        for (qsizetype i = 0; i + 4 <= bytes.size(); i += 4) {
            const quint32 word = random.generate();
            memcpy(bytes.data() + i, &word, 4);
        }
        memcpy(bytes.data(), "%PDF-1.7\n", 9);
        out.write(bytes);
    }
    const PendingAttachment attachment(QStringLiteral("pdf-1"), PendingAttachmentFile{PendingAttachmentFile::Kind::disk, path, {}, {}}, QStringLiteral("catalogue.pdf"),
                                       QStringLiteral("application/pdf"), kPdfAttachmentSourceMaxBytes, std::nullopt, false);
    QWidget host;
    host.resize(600, 500);
    host.show();
    double previewMs = 0, floorMs = 0, peakMiB = 0, floorPeakMiB = 0, longestPauseMs = 0, longestPauseCpuMs = 0;
    bool read = false;
    for (auto _ : state) {
        const double base = benchsupport::heapInUse();
        double peak = base;
        QElapsedTimer loop;
        qint64 last = 0, longest = 0;
        QTimer sampler;
        // Every millisecond, as a frame clock would look: a zero interval kept the UI thread busy
        // with the sampler alone, and the scheduler then took it off its core for whole slices
        // while the worker read.
        sampler.setInterval(1);
        sampler.setTimerType(Qt::PreciseTimer);
        // Beside each gap, the UI thread's own CPU time in it (the work that held it; the rest is
        // other threads' and processes' turns on its core).
        double lastCpu = chatPageThreadCpuMs(), longestCpu = 0;
        QObject::connect(&sampler, &QTimer::timeout, [&]() {
            peak = std::max(peak, benchsupport::heapInUse());
            const qint64 now = loop.nsecsElapsed();
            const double cpu = chatPageThreadCpuMs();
            longest = std::max(longest, now - last);
            longestCpu = std::max(longestCpu, cpu - lastCpu);
            last = now;
            lastCpu = cpu;
        });
        QElapsedTimer elapsed;
        elapsed.start();
        loop.start();
        sampler.start();
        auto preview = std::make_unique<PdfAttachmentPreview>(attachment, &host);
        preview->resize(560, 400);
        preview->show();
        spin([&] { return preview->readDone(); });
        sampler.stop();
        previewMs += double(elapsed.nsecsElapsed()) / 1e6;
        peakMiB = std::max(peakMiB, (peak - base) / 1048576.0);
        longestPauseMs = std::max(longestPauseMs, double(longest) / 1e6);
        longestPauseCpuMs = std::max(longestPauseCpuMs, longestCpu);
        read = preview->phase() != PdfAttachmentPreview::Phase::unavailable;
        preview.reset();
        QCoreApplication::processEvents();
        const double floorBase = benchsupport::heapInUse();
        elapsed.restart();
        std::optional<QString> source = readPdfAttachmentSource(attachment);
        floorMs += double(elapsed.nsecsElapsed()) / 1e6;
        floorPeakMiB = std::max(floorPeakMiB, (benchsupport::heapInUse() - floorBase) / 1048576.0);
        benchmark::DoNotOptimize(source);
    }
    const double runs = double(state.iterations());
    state.counters["preview_read_ms"] = previewMs / runs;
    state.counters["floor_read_encode_ms"] = floorMs / runs;
    state.counters["ratio"] = floorMs > 0 ? previewMs / floorMs : 0;
    state.counters["peak_heap_growth_MiB"] = peakMiB;
    state.counters["floor_result_heap_MiB"] = floorPeakMiB;
    state.counters["ui_longest_pause_ms"] = longestPauseMs;
    state.counters["ui_longest_pause_cpu_ms"] = longestPauseCpuMs;
    state.counters["read"] = read ? 1 : 0;
}
BENCHMARK(chatPagePdfSource25MiB)->Unit(benchmark::kMillisecond)->Iterations(3);
