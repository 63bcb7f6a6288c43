// What a conversation of many camera-size photos holds once the agent has scrolled through it:
// 300 photo messages (4032 × 3024 JPEG files) in the program's own message
// list, shown offscreen and scrolled from the newest to the oldest a screen at a time, each
// screen's photos decoded before the next. Prints the decoded pictures' bytes the list keeps
// beside its budget, and the heap and resident size added. Run it alone:
//   build-rel/bench/kavelin_bench --benchmark_filter=memoryPhotoTimeline
#include "bench_support.h"
#include "chat_models/message.h"
#include "bubbles/chat_bubble_delegate.h"
#include "bubbles/chat_bubble_media_pixmaps.h"
#include "conversation_list/chat_message_scroll_view.h"
#include "conversation_view_model/chat_message_list_model.h"
#include "runtime/clock/clock.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace kavelin::message;

namespace phototimelinebench {

constexpr int kPhotos = 300;

// One camera-size photo, written once to a file that every message's outbox entry names (as
// photos the agent sends while they upload): each bubble reads and decodes it on its own.
QString cameraPhotoFile(const QTemporaryDir &dir) {
    QImage photo(4032, 3024, QImage::Format_RGB32);
    QPainter painter(&photo);
    QLinearGradient gradient(0, 0, 4032, 3024);
    gradient.setColorAt(0, QColor(233, 110, 60));
    gradient.setColorAt(1, QColor(40, 120, 180));
    painter.fillRect(photo.rect(), gradient);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPoint(1600, 1500), 800, 800);
    painter.end();
    const QString path = dir.filePath(QStringLiteral("photo.jpg"));
    photo.save(path, "JPEG", 85);
    return path;
}

QList<Message> photoMessages(const QString &file) {
    QList<Message> messages;
    const Instant start = Clock::shared().now().plusMicros(-qint64(kPhotos) * 60'000'000);
    for (int i = 0; i < kPhotos; ++i) {
        MessageMedia medium;
        medium.path = file;
        medium.mime = QStringLiteral("image/jpeg");
        medium.name = QStringLiteral("photo-%1.jpg").arg(i);
        MessageFields fields;
        fields.id = QStringLiteral("photo-%1").arg(i);
        fields.convId = QStringLiteral("conv-photos");
        fields.channel = QStringLiteral("whatsapp");
        fields.type = QStringLiteral("image");
        fields.localPath = file;
        fields.sender = QStringLiteral("agent");
        fields.senderRole = QStringLiteral("assistant");
        fields.status = QStringLiteral("sending");
        fields.isOutbox = true;
        fields.uploading = true;
        fields.timestamp = start.plusMicros(qint64(i) * 60'000'000);
        fields.media = {medium};
        messages.append(Message(fields));
    }
    return messages;
}

// Runs what is ready until `done` holds; a bound in wall time only so that a broken run ends.
template<typename Done>
void spin(Done done) {
    QElapsedTimer bound;
    bound.start();
    while (!done() && bound.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

} // namespace phototimelinebench

static void memoryPhotoTimeline(benchmark::State &state) {
    using namespace phototimelinebench;
    if (!benchsupport::application()) {
        state.SkipWithError("needs a widget application");
        return;
    }
    QTemporaryDir dir;
    const QList<Message> messages = photoMessages(cameraPhotoFile(dir));
    for (auto _ : state) {
        const double heapStart = benchsupport::heapInUse();
        const double rssStart = benchsupport::statusMiB("VmRSS:");
        ChatMessageScrollView view;
        ChatMessageListModel model;
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.resize(720, 900);
        view.setMessageModel(&model);
        view.show();
        model.setMessages(messages);
        QCoreApplication::processEvents();
        view.scrollToLatest();
        ChatBubbleMediaPixmaps *pixmaps = view.bubbleDelegate()->pixmaps();
        QScrollBar *bar = view.verticalScrollBar();
        int screens = 0;
        for (int value = bar->maximum(); ; value -= 800) {
            bar->setValue(std::max(0, value));
            QCoreApplication::processEvents();
            view.viewport()->repaint();
            spin([&] { return pixmaps->loadingCount() == 0; });
            view.viewport()->repaint();
            ++screens;
            if (value <= 0) break;
        }
        state.counters["screens"] = screens;
        state.counters["photo_entries"] = pixmaps->size();
        state.counters["pictures_MB"] = double(pixmaps->pictures().bytes()) / 1e6;
        state.counters["pictures_budget_MB"] = double(ChatBubbleMediaPixmaps::pictureBudgetBytes) / 1e6;
        state.counters["heap_added_MB"] = (benchsupport::heapInUse() - heapStart) / 1e6;
        state.counters["rss_added_MB"] = (benchsupport::statusMiB("VmRSS:") - rssStart) * 1024.0 * 1024.0 / 1e6;
        state.counters["rss_MB"] = benchsupport::statusMiB("VmRSS:") * 1024.0 * 1024.0 / 1e6;
    }
}
BENCHMARK(memoryPhotoTimeline)->Unit(benchmark::kMillisecond)->Iterations(1);
