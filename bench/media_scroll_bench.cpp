// The media timelines and the image viewer, each figure beside its floor:
// - scrolling 50 voice notes (p99 frame, goal 4 ms) beside the same number of text messages;
// - scrolling 20 videos and 40 galleries (p99 frame, goal 16 ms) beside text messages, with the
//   players alive against the rows in view;
// - opening a 12 MP JPEG in the viewer: the longest UI-thread stall until its first frame with the
//   picture (goal 16 ms) beside decoding the same bytes on the UI thread and drawing them once
//   unscaled, and that first paint. Decode and scaling run on pool threads.
// With KAVELIN_BENCH_TRACE set, each long pass (a frame over its value in ms, 8 when it is not a
// number; a gap between the viewer's ticks over 4 ms) is written to stderr with its end on the monotonic clock, in seconds, the
// clock of `perf sched record -k mono`: a scheduler trace of the same run shows what ran then.
#include "bench_support.h"
#include "chat_models/message.h"
#include "chat_media/chat_message_media_adapter.h"
#include "bubbles/bubble_video_rows.h"
#include "bubbles/bubble_voice_rows.h"
#include "bubbles/chat_bubble_delegate.h"
#include "gallery/chat_gallery_viewer.h"
#include "conversation_list/chat_message_scroll_view.h"
#include "conversation_view_model/chat_message_list_model.h"
#include "standin/rpc/rich_media_seed.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QElapsedTimer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QSslConfiguration>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <benchmark/benchmark.h>
#include <vector>

using namespace kavelin::message;

namespace {

QApplication *const mediaScrollBenchInstance = benchsupport::application();

Message baseMessage(int i, const QString &type) {
    MessageFields f;
    f.id = QStringLiteral("media-bench-%1").arg(i);
    f.convId = QStringLiteral("conv-media-bench");
    f.channel = QStringLiteral("whatsapp");
    f.type = type;
    f.status = QStringLiteral("delivered");
    f.timestamp = Instant::fromMicros(1'773'000'000'000'000 + qint64(i) * 60'000'000);
    f.sender = i % 2 ? QStringLiteral("agent") : QStringLiteral("customer");
    f.senderRole = i % 2 ? QStringLiteral("assistant") : QString();
    return Message(f);
}

MessageMedia medium(const QString &path, const QString &mime) {
    MessageMedia media;
    media.path = path;
    media.mime = mime;
    return media;
}

QList<Message> textMessages(int count) {
    QList<Message> list;
    for (int i = 0; i < count; ++i) {
        MessageFields f = baseMessage(i, QStringLiteral("text")).fields();
        f.text = i % 2 ? QStringLiteral("Bien reçu, je vous envoie le détail tout de suite.") : QStringLiteral("Bonjour, ma commande ?");
        list.append(Message(f));
    }
    return list;
}

QList<Message> voiceNotes(int count) {
    QList<Message> list;
    for (int i = 0; i < count; ++i) {
        MessageFields f = baseMessage(i, QStringLiteral("voice")).fields();
        MessageMedia media = medium(QStringLiteral("https://media.kavelin.test/voice/note-%1.ogg").arg(i), QStringLiteral("audio/ogg"));
        media.durationMs = 3000 + 1000 * (i % 20);
        f.media = {media};
        f.durationMs = media.durationMs;
        list.append(Message(f));
    }
    return list;
}

// The clip every video of the timeline plays: this client's own outbox file, so that players
// really prepare it (no transfer in the figure).
const QString &benchClipPath() {
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.filePath(QStringLiteral("clip.mp4"));
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(standin::seededVideoClip(3));
        return file;
    }();
    return path;
}

QList<Message> videosAndGalleries(int videos, int galleries) {
    QList<Message> list;
    int i = 0;
    for (int v = 0, g = 0; v < videos || g < galleries; ++i) {
        const bool video = v < videos && (g >= galleries || i % 3 == 0);
        MessageFields f = baseMessage(i, video ? QStringLiteral("video") : QStringLiteral("image")).fields();
        if (video) {
            MessageMedia clip = medium(QUrl::fromLocalFile(benchClipPath()).toString(),
                                       QStringLiteral("video/mp4"));
            clip.localPath = benchClipPath();
            f.media = {clip};
            f.localPath = benchClipPath();
            f.isOutbox = true;
            ++v;
        } else {
            for (int k = 0; k < 2 + g % 4; ++k)
                f.media.append(medium(QStringLiteral("https://media.kavelin.test/img/%1-%2.png").arg(g).arg(k), QStringLiteral("image/png")));
            ++g;
        }
        list.append(Message(f));
    }
    return list;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

struct Timeline {
    ChatMessageScrollView view;
    ChatMessageListModel model;
    explicit Timeline(const QList<Message> &messages) {
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.resize(520, 900);
        view.setMessageModel(&model);
        view.show();
        model.setMessages(messages);
        view.scrollToLatest();
        QCoreApplication::processEvents();
    }
};

const bool tracePasses = qEnvironmentVariableIsSet("KAVELIN_BENCH_TRACE");
const double traceFramesOverMs = [] {
    bool number = false;
    const double ms = qEnvironmentVariable("KAVELIN_BENCH_TRACE").toDouble(&number);
    return number && ms > 0 ? ms : 8.0;
}();

void tracePass(const char *what, double wallMs, double cpuMs) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "pass %s end=%.6f wall_ms=%.2f cpu_ms=%.2f\n", what, double(now.tv_sec) + double(now.tv_nsec) / 1e9,
                 wallMs, cpuMs);
}

// The CPU time of this thread: on a shared, loaded machine the wall time also counts the turns
// other processes take on the bench's core.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// One frame: a scroll of 120 px, a paint of the whole viewport and the work that left for the
// event loop (probes, sweeps: it runs before the next frame, of whichever timeline); its
// milliseconds of wall time, and of this thread's CPU time in `cpuMs`; a traced one is named `traced`.
double scrollFrame(Timeline &timeline, QImage &frame, int &direction, double *cpuMs, const char *traced) {
    QScrollBar *bar = timeline.view.verticalScrollBar();
    const double cpuStart = threadCpuMs();
    QElapsedTimer timer;
    timer.start();
    int next = bar->value() + direction * 120;
    if (next <= 0 || next >= bar->maximum()) direction = -direction;
    bar->setValue(std::clamp(next, 0, bar->maximum()));
    QCoreApplication::processEvents();
    frame.fill(Qt::transparent);
    timeline.view.viewport()->render(&frame);
    QCoreApplication::processEvents();
    const double wall = double(timer.nsecsElapsed()) / 1e6;
    const double cpu = threadCpuMs() - cpuStart;
    if (cpuMs) *cpuMs = cpu;
    if (tracePasses && wall > traceFramesOverMs) tracePass(traced, wall, cpu);
    return wall;
}

// The same number of frames over the media timeline and over a text one (the floor).
void scrollBeside(benchmark::State &state, const QList<Message> &media, double goal) {
    // The program has made its TLS requests long before a conversation scrolls: loading the TLS
    // backend (once per process, on a note's first address check) is no frame's work here.
    benchmark::DoNotOptimize(QSslConfiguration::defaultConfiguration().protocol());
    Timeline floorTimeline(textMessages(int(media.size())));
    Timeline mediaTimeline(media);
    QImage frame(mediaTimeline.view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> floorFrames, mediaFrames, floorCpu, mediaCpu;
    int floorDirection = -1, mediaDirection = -1;
    int maxLive = 0;
    double heapPerPlayer = 0;
    for (auto _ : state) {
        const double heapBefore = benchsupport::heapInUse();
        const int liveBefore = mediaTimeline.view.bubbleDelegate()->videoRows()->liveSessions();
        double cpu = 0;
        floorFrames.push_back(scrollFrame(floorTimeline, frame, floorDirection, &cpu, "floor-frame"));
        floorCpu.push_back(cpu);
        mediaFrames.push_back(scrollFrame(mediaTimeline, frame, mediaDirection, &cpu, "media-frame"));
        mediaCpu.push_back(cpu);
        const int live = mediaTimeline.view.bubbleDelegate()->videoRows()->liveSessions();
        if (live > liveBefore) heapPerPlayer = std::max(heapPerPlayer, (benchsupport::heapInUse() - heapBefore) / (live - liveBefore));
        maxLive = std::max(maxLive, live);
    }
    state.counters["p50_ms"] = percentile(mediaFrames, 0.5);
    state.counters["p99_ms"] = percentile(mediaFrames, 0.99);
    // The longest frame: a pass over 16 ms is a dropped frame whatever the percentile says.
    state.counters["max_ms"] = percentile(mediaFrames, 1.0);
    state.counters["cpu_max_ms"] = percentile(mediaCpu, 1.0);
    state.counters["floor_text_p99_ms"] = percentile(floorFrames, 0.99);
    // The same frames in this thread's CPU time (the machine is shared: its wall time counts
    // other processes' turns on the core).
    state.counters["cpu_p50_ms"] = percentile(mediaCpu, 0.5);
    state.counters["cpu_p99_ms"] = percentile(mediaCpu, 0.99);
    state.counters["floor_text_cpu_p99_ms"] = percentile(floorCpu, 0.99);
    state.counters["p99_goal_ms"] = goal;
    state.counters["max_live_video_players"] = maxLive;
    state.counters["heap_KiB_per_new_player"] = heapPerPlayer / 1024.0;
    // Voice notes probe their files (duration, a first packet) a few at a time, never more.
    if (ChatBubbleVoiceRows *voice = mediaTimeline.view.bubbleDelegate()->voiceRows()) {
        state.counters["voice_probes_peak_in_flight"] = voice->probes().peakInFlight();
        state.counters["voice_probes_cap"] = BubbleVoiceProbes::maxInFlight;
    }
    // How many video rows one viewport can show: a video block is at least 110 px high.
    state.counters["video_rows_in_view_at_most"] = int(mediaTimeline.view.viewport()->height() / 110) + 1;
}

} // namespace

static void voiceNotesScroll(benchmark::State &state) {
    scrollBeside(state, voiceNotes(50), 4);
}
BENCHMARK(voiceNotesScroll)->Unit(benchmark::kMillisecond)->Iterations(400);

static void videosAndGalleriesScroll(benchmark::State &state) {
    scrollBeside(state, videosAndGalleries(20, 40), 16);
}
BENCHMARK(videosAndGalleriesScroll)->Unit(benchmark::kMillisecond)->Iterations(400);

// A 12 MP photo opens in the viewer: the longest UI-thread stall from the frame it opens with to
// the first frame with the picture (the longest gap between two 1 ms ticks while it loads, and
// that frame's paint), beside decoding the same bytes on the UI thread (what a stall would cost).
static void viewerOpensA12MegapixelJpeg(benchmark::State &state) {
    QImage photo(4000, 3000, QImage::Format_RGB32);
    {
        QPainter p(&photo);
        QLinearGradient g(0, 0, 4000, 3000);
        g.setColorAt(0, QColor(0x30, 0x80, 0xc0));
        g.setColorAt(1, QColor(0xe0, 0x90, 0x40));
        p.fillRect(photo.rect(), g);
        for (int i = 0; i < 400; ++i) p.fillRect(QRect((i * 97) % 3900, (i * 61) % 2900, 100, 100), QColor::fromHsv((i * 37) % 360, 180, 220));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "JPEG", 90);
    // The photo as this client's own outbox entry holds it (a local file), so that the figure is
    // the viewer's own work (read, decode, first paint), not a transfer.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("photo-12mp.jpg"));
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    }
    MessageFields f = baseMessage(1, QStringLiteral("image")).fields();
    MessageMedia local = medium(QUrl::fromLocalFile(path).toString(), QStringLiteral("image/jpeg"));
    local.localPath = path;
    f.media = {local};
    f.localPath = path;
    f.isOutbox = true;
    const Message message(f);
    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(1280, 720);
    window.show();
    double worstGap = 0;
    double floorDecode = 0;
    double firstPaint = 0;
    double floorDraw = 0;
    double chromePaint = 0;
    double openCall = 0;
    double openCallCpu = 0;
    double openFirstCpu = 0;
    int round = 0;
    double worstCpuGap = 0;
    for (auto _ : state) {
        QElapsedTimer decode;
        decode.start();
        QImage alone;
        alone.loadFromData(bytes, "JPEG");
        floorDecode = std::max(floorDecode, double(decode.nsecsElapsed()) / 1e6);
        benchmark::DoNotOptimize(alone.width());
        {
            // The bare draw of the decoded picture into a frame of the window, unsmoothed.
            QImage frame(window.size(), QImage::Format_ARGB32_Premultiplied);
            QPainter p(&frame);
            QElapsedTimer draw;
            draw.start();
            p.drawImage(QRectF(164.5, 60.25, 800.5, 600.4), alone);
            floorDraw = std::max(floorDraw, double(draw.nsecsElapsed()) / 1e6);
        }

        const ChatResolvedMediaList resolved = ChatMessageMediaAdapter::resolve(message);
        const ChatGalleryLaunch launch = chatGalleryLaunchFor({message}, message, resolved->front());
        QElapsedTimer clock;
        clock.start();
        qint64 last = clock.nsecsElapsed();
        double lastCpu = threadCpuMs();
        double gap = 0;
        double cpuGap = 0;
        QTimer tick;
        tick.setInterval(1);
        // Between two ticks: the wall time (which a loaded core stretches) and the UI thread's
        // own CPU time (the work that held it).
        QObject::connect(&tick, &QTimer::timeout, [&]() {
            const qint64 now = clock.nsecsElapsed();
            const double cpu = threadCpuMs();
            gap = std::max(gap, double(now - last) / 1e6);
            if (tracePasses && double(now - last) / 1e6 > 4) tracePass("viewer-gap", double(now - last) / 1e6, cpu - lastCpu);
            cpuGap = std::max(cpuGap, cpu - lastCpu);
            last = now;
            lastCpu = cpu;
        });
        // The open call itself (the overlay, the chrome; the snapshot of the chat under it comes
        // on the next turn, among the ticks).
        QElapsedTimer opening;
        opening.start();
        const double openCpu = threadCpuMs();
        ChatGalleryViewer *viewer = ChatGalleryViewer::open(&window, launch);
        // The first one also pays the process's first use of the chrome's styles and fonts.
        if (round++ == 0) {
            openFirstCpu = threadCpuMs() - openCpu;
        } else {
            openCall = std::max(openCall, double(opening.nsecsElapsed()) / 1e6);
            openCallCpu = std::max(openCallCpu, threadCpuMs() - openCpu);
        }
        if (viewer) {
            // The frame it opens with (the page's spinner), as a shown window paints it at once.
            viewer->resize(window.size());
            benchmark::DoNotOptimize(viewer->grab().width());
            // Once polished, the same frame again: the viewer's paint without the picture.
            QElapsedTimer chrome;
            chrome.start();
            benchmark::DoNotOptimize(viewer->grab().width());
            chromePaint = std::max(chromePaint, double(chrome.nsecsElapsed()) / 1e6);
        }
        tick.start();
        last = clock.nsecsElapsed();
        lastCpu = threadCpuMs();
        while (viewer && !viewer->pictureReady(viewer->currentIndex()) && !viewer->hasFailed(viewer->currentIndex()) &&
               clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 2);
        tick.stop();
        worstGap = std::max(worstGap, gap);
        worstCpuGap = std::max(worstCpuGap, cpuGap);
        // Its first paint with the picture (from its copy at the size it shows at): a stall of the
        // UI thread too, so it counts towards the worst one.
        if (viewer) {
            QElapsedTimer paint;
            paint.start();
            const double cpuStart = threadCpuMs();
            const QPixmap shot = viewer->grab();
            const double took = double(paint.nsecsElapsed()) / 1e6;
            if (tracePasses) tracePass("viewer-first-paint", took, threadCpuMs() - cpuStart);
            firstPaint = std::max(firstPaint, took);
            worstGap = std::max(worstGap, took);
            worstCpuGap = std::max(worstCpuGap, threadCpuMs() - cpuStart);
            benchmark::DoNotOptimize(shot.width());
        }
        state.counters["loaded"] = viewer && viewer->isLoaded(viewer->currentIndex()) ? 1 : 0;
        delete viewer;
    }
    state.counters["worst_ui_gap_ms"] = worstGap;
    state.counters["floor_decode_on_ui_ms"] = floorDecode;
    state.counters["first_paint_ms"] = firstPaint;
    state.counters["floor_draw_ms"] = floorDraw;
    state.counters["paint_without_picture_ms"] = chromePaint;
    state.counters["open_call_ms"] = openCall;
    state.counters["open_call_cpu_ms"] = openCallCpu;
    state.counters["first_open_call_cpu_ms"] = openFirstCpu;
    state.counters["worst_ui_gap_cpu_ms"] = worstCpuGap;
    state.counters["goal_ms"] = 16;
}
BENCHMARK(viewerOpensA12MegapixelJpeg)->Unit(benchmark::kMillisecond)->Iterations(5);
