#include "bench_support.h"
#include "chat_models/message.h"
#include "bubbles/chat_bubble_delegate.h"
#include "conversation_view_model/chat_message_list_model.h"
#include "conversation_list/chat_message_scroll_view.h"
#include "theme/kavelin_theme_tokens.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <algorithm>
#include <ctime>
#include <atomic>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>
#include <benchmark/benchmark.h>
#include <memory>

using namespace kavelin::message;
using namespace kavelin::theme;

namespace {

// Widgets need a QApplication before any benchmark runs.
QApplication *const messageListBenchInstance = benchsupport::application();

// A realistic conversation: short and long texts, both sides, links and formatting, a few
// outgoing messages with ticks and a footer.
QList<Message> benchConversation(int count) {
    static const QStringList texts{
        QStringLiteral("Bonjour, ma commande est-elle partie ?"),
        QStringLiteral("*Bonjour* ! Oui, elle a été expédiée ce matin, voici le suivi : https://exemple.fr/suivi/4521"),
        QStringLiteral("Merci beaucoup 🙏"),
        QStringLiteral("Pouvez-vous me confirmer l'adresse de livraison ? Je ne suis pas sûr d'avoir donné la bonne, "
                       "j'ai déménagé le mois dernier et l'ancienne est peut-être encore enregistrée."),
        QStringLiteral("_Bien sûr_, c'est noté. Le livreur vous appellera avant de passer."),
    };
    QList<Message> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        MessageFields f;
        f.id = QStringLiteral("bench-%1").arg(i);
        f.convId = QStringLiteral("conv-bench");
        f.channel = QStringLiteral("whatsapp");
        f.type = QStringLiteral("text");
        f.text = texts[i % texts.size()];
        f.status = i % 7 == 0 ? QStringLiteral("read") : QStringLiteral("delivered");
        f.timestamp = Instant::fromMicros(1'773'000'000'000'000 + qint64(i) * 60'000'000);
        const bool agent = i % 2 == 1;
        f.sender = agent ? QStringLiteral("agent") : QStringLiteral("customer");
        f.senderRole = agent ? QStringLiteral("assistant") : QString();
        if (agent && i % 4 == 1) f.senderName = QStringLiteral("Awa Diallo");
        list.append(Message(f));
    }
    return list;
}

// The CPU time of this thread: on a shared, loaded machine the wall time also counts the turns
// other processes take on the bench's core.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

struct BenchTimeline {
    ChatMessageScrollView view;
    ChatMessageListModel model;
    explicit BenchTimeline(int count) {
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.resize(520, 900);
        view.setMessageModel(&model);
        view.show();
        model.setMessages(benchConversation(count));
        view.scrollToLatest();
        QCoreApplication::processEvents();
    }
};

} // namespace

// Building the timeline: the rows near the viewport laid out (the others estimated until they
// come near it); `rows_laid_out` counts the row layouts one build made.
// Memory: the heap the view and the model hold once built and drawn (row keys, cached heights
// and layouts, painted row pictures, the view's own per-row state), per 1,000 rows; the
// messages themselves are counted apart (they exist before the list does). One small timeline
// is built first, so that fonts, glyph caches and styles made on first use are not counted.
static void messageListBuild(benchmark::State &state) {
    const int count = int(state.range(0));
    const double beforeMessages = benchsupport::heapInUse();
    const QList<Message> messages = benchConversation(count);
    const double messageBytes = benchsupport::heapInUse() - beforeMessages;
    { BenchTimeline warmUp(64); }
    double listBytes = 0;
    int cachedImageKiB = 0;
    int laidOut = 0;
    for (auto _ : state) {
        const double before = benchsupport::heapInUse();
        {
            auto view = std::make_unique<ChatMessageScrollView>();
            auto model = std::make_unique<ChatMessageListModel>();
            view->setAttribute(Qt::WA_DontShowOnScreen);
            view->resize(520, 900);
            view->setMessageModel(model.get());
            view->show();
            model->setMessages(messages);
            view->scrollToLatest();
            QCoreApplication::processEvents();
            benchmark::DoNotOptimize(view->verticalScrollBar()->maximum());
            state.PauseTiming();
            listBytes = benchsupport::heapInUse() - before;
            cachedImageKiB = view->bubbleDelegate()->cachedImageKiB();
            laidOut = view->bubbleDelegate()->layoutsBuilt();
            state.ResumeTiming();
        }
        // Deferred deletions of the view's children run before the next build.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.counters["rows"] = count;
    state.counters["heap_KiB_per_1000_rows"] = listBytes / 1024.0 * 1000.0 / count;
    state.counters["messages_KiB_per_1000"] = messageBytes / 1024.0 * 1000.0 / count;
    state.counters["painted_rows_KiB"] = cachedImageKiB;
    state.counters["rows_laid_out"] = laidOut;
}
BENCHMARK(messageListBuild)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Scrolling: one frame is a scroll of 120 px and a full paint of the viewport.
static void messageListScroll(benchmark::State &state) {
    BenchTimeline timeline(int(state.range(0)));
    QScrollBar *bar = timeline.view.verticalScrollBar();
    // The viewport's paints: one a frame shows that the frame measured is the window's own paint,
    // the one the screen gets (painting it once more into an image would count the frame twice).
    struct ViewportPaints : QObject {
        int count = 0;
        bool eventFilter(QObject *, QEvent *event) override {
            if (event->type() == QEvent::Paint) ++count;
            return false;
        }
    } paints;
    timeline.view.viewport()->installEventFilter(&paints);
    std::vector<double> frames, cpu;
    int direction = -1;
    for (auto _ : state) {
        const double cpuStart = threadCpuMs();
        QElapsedTimer timer;
        timer.start();
        int next = bar->value() + direction * 120;
        if (next <= 0 || next >= bar->maximum()) direction = -direction;
        bar->setValue(std::clamp(next, 0, bar->maximum()));
        QCoreApplication::processEvents();
        frames.push_back(double(timer.nsecsElapsed()) / 1e6);
        cpu.push_back(threadCpuMs() - cpuStart);
    }
    timeline.view.viewport()->removeEventFilter(&paints);
    state.counters["viewport_paints_per_frame"] = double(paints.count) / double(std::max<size_t>(1, frames.size()));
    state.counters["p50_ms"] = percentile(frames, 0.5);
    state.counters["p99_ms"] = percentile(frames, 0.99);
    // The same frames in this thread's CPU time (the machine is shared).
    state.counters["cpu_p50_ms"] = percentile(cpu, 0.5);
    state.counters["cpu_p99_ms"] = percentile(cpu, 0.99);
    state.counters["frame_budget_ms"] = 16.7;
    state.counters["p99_goal_ms"] = 4;
    state.counters["cached_layouts"] = timeline.view.bubbleDelegate()->cachedLayoutCount();
}
BENCHMARK(messageListScroll)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(400);

namespace messagelistbench {

// Every core but the one this thread runs on kept busy by a spinning thread (each pinned to its
// core, since the bench itself is usually pinned to one), for as long as it lives.
class BusyOtherCores {
public:
    BusyOtherCores() {
        const int here = sched_getcpu();
        const int cores = int(std::thread::hardware_concurrency());
        for (int core = 0; core < cores; ++core) {
            if (core == here) continue;
            _threads.emplace_back([this, core] {
                cpu_set_t set;
                CPU_ZERO(&set);
                CPU_SET(core, &set);
                pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
                std::uint64_t x = 88172645463325252ull;
                while (!_stop.load(std::memory_order_relaxed)) {
                    for (int i = 0; i < 4096; ++i) x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                    benchmark::DoNotOptimize(x);
                }
            });
        }
    }
    ~BusyOtherCores() {
        _stop = true;
        for (auto &thread : _threads) thread.join();
    }
    int threads() const { return int(_threads.size()); }

private:
    std::atomic<bool> _stop{false};
    std::vector<std::thread> _threads;
};

// One scroll frame as messageListScroll draws it (the event loop's turn paints the viewport);
// answers its milliseconds, and this thread's CPU milliseconds in `cpuMs`.
double scrollFrame(BenchTimeline &timeline, int &direction, double &cpuMs) {
    QScrollBar *bar = timeline.view.verticalScrollBar();
    const double cpuStart = threadCpuMs();
    QElapsedTimer timer;
    timer.start();
    int next = bar->value() + direction * 120;
    if (next <= 0 || next >= bar->maximum()) direction = -direction;
    bar->setValue(std::clamp(next, 0, bar->maximum()));
    QCoreApplication::processEvents();
    const double wall = double(timer.nsecsElapsed()) / 1e6;
    cpuMs = threadCpuMs() - cpuStart;
    return wall;
}

} // namespace messagelistbench

// Scrolling with every other core busy: frames alternate between the idle machine (the floor,
// `idle_p99_ms`) and the loaded one (`p99_ms`, goal at most 4 ms), over the same timeline, so
// that both figures come from the same minutes.
static void messageListScrollUnderLoad(benchmark::State &state) {
    using namespace messagelistbench;
    BenchTimeline timeline(int(state.range(0)));
    std::vector<double> idle, loaded, idleCpu, loadedCpu;
    int direction = -1;
    int busy = 0;
    double cpu = 0;
    for (auto _ : state) {
        for (int i = 0; i < 20; ++i) {
            idle.push_back(scrollFrame(timeline, direction, cpu));
            idleCpu.push_back(cpu);
        }
        BusyOtherCores load;
        busy = load.threads();
        for (int i = 0; i < 20; ++i) {
            loaded.push_back(scrollFrame(timeline, direction, cpu));
            loadedCpu.push_back(cpu);
        }
    }
    state.counters["idle_p99_ms"] = percentile(idle, 0.99);
    state.counters["p50_ms"] = percentile(loaded, 0.5);
    state.counters["p99_ms"] = percentile(loaded, 0.99);
    // The same frames in this thread's CPU time, beside the idle ones'.
    state.counters["cpu_p99_ms"] = percentile(loadedCpu, 0.99);
    state.counters["idle_cpu_p99_ms"] = percentile(idleCpu, 0.99);
    state.counters["p99_goal_ms"] = 4;
    state.counters["busy_cores"] = busy;
}
BENCHMARK(messageListScrollUnderLoad)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(20);

namespace messagelistbench {

// One row on its own, in each look: its layout (what a row costs the first time it is measured)
// and its first paint into a picture (what it costs the first time it scrolls in).
BubbleBodyContext rowContext(int look) {
    BubbleBodyContext context;
    context.theme = kavelinTheme(static_cast<KavelinThemeMode>(look));
    context.fontPixelSize = 15;
    return context;
}

} // namespace messagelistbench

static void messageRowLayout(benchmark::State &state) {
    const BubbleBodyContext context = messagelistbench::rowContext(int(state.range(0)));
    const QList<Message> messages = benchConversation(64);
    int i = 0;
    for (auto _ : state) {
        ChatBubbleInputs in;
        in.message = messages[i++ % messages.size()];
        in.conversationKind = QStringLiteral("support");
        const ChatBubbleLayout layout = ChatBubbleLayout::build(in, context, 520);
        benchmark::DoNotOptimize(layout.size());
    }
}
BENCHMARK(messageRowLayout)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

static void messageRowFirstPaint(benchmark::State &state) {
    const BubbleBodyContext context = messagelistbench::rowContext(int(state.range(0)));
    const QList<Message> messages = benchConversation(64);
    std::vector<ChatBubbleLayout> layouts;
    for (const Message &message : messages) {
        ChatBubbleInputs in;
        in.message = message;
        in.conversationKind = QStringLiteral("support");
        layouts.push_back(ChatBubbleLayout::build(in, context, 520));
    }
    QPixmap picture(520, 200);
    int i = 0;
    for (auto _ : state) {
        const ChatBubbleLayout &layout = layouts[i++ % layouts.size()];
        picture.fill(Qt::transparent);
        QPainter p(&picture);
        // As the delegate paints a row's picture: into a canvas just cleared.
        ChatBubbleLayout::PaintState fresh;
        fresh.freshCanvas = true;
        layout.paint(p, QPointF(0, 0), context.theme, {}, fresh);
    }
}
BENCHMARK(messageRowFirstPaint)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
