// The whole outbox (service, queue loop, send attempts) over a real SQLite store in <data>,
// sending to the stand-in at <url> that the parent test holds. It enqueues workload messages
// <from>.. of <count> (each text unique, starting "w<seed>-<i>", with images or a voice note
// written for it in <data>/sources, see loop_workload.h), printing "BEGIN <i>" before and
// "ACK <i> <local id> <conversation>" once each enqueue has returned, while the queue sends.
// When the queue is idle its fake clock is moved on, so retries fall due without anyone
// sleeping; once nothing is queued or sending it prints "IDLE" and ends. With <kill batch>
// above 0 it kills itself (SIGKILL) at that store write, before or after the store took it.
//
//   outbox_loop_child <data> <url> <key> <seed> <from> <count> <kill batch> <after 0|1> <id:channel,...> [shape]
#include "failing_box_store.h"
#include "loop_workload.h"

#include "support/async_test.h"
#include "composition_root/kavelin_services.h"
#include "runtime/clock/fake_clock.h"

#include "outbox/chat_outbox_service.h"
#include "outbox/outbox_queue_service.h"
#include "outbox/outbox_repository.h"
#include "outbox_worker/chat_outbox_send_attempts.h"
#include "plugins/sqlite_box_store.h"
#include "runtime/diagnostics/debug_log.h"
#include "app_services/supabase_ready.h"
#include "supabase/supabase_client.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cstdio>

using namespace kavelin::message;
using namespace kavelin::services;

namespace {

bool loopChildHasWork(const OutboxRepository &repository) {
    for (const OutboxEntry &entry : repository.entries())
        if (entry.message.status == OutboxMessageStatus::queued || entry.message.status == OutboxMessageStatus::sending)
            return true;
    return false;
}

// A workload file: its own bytes, so a copy of another's would show. A voice note is OGG/Opus.
QString writeWorkloadFile(const QDir &sources, const QString &name, bool voice) {
    const QString path = sources.filePath(name + (voice ? QStringLiteral(".ogg") : QStringLiteral(".png")));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    QByteArray bytes = voice ? QByteArray("OggS") + QByteArray(24, '\0') + "OpusHead" : QByteArray("\x89PNG\r\n\x1a\n");
    for (int i = 0; i < 512; ++i) bytes.append(name.toUtf8());
    file.write(bytes);
    return path;
}

Task<void> enqueueWorkload(ChatOutboxService *service, QStringList conversations, QDir sources, quint32 seed, int from,
                           int count, QString shape, bool *done) {
    for (int i = from; i < count; ++i) {
        const LoopWorkloadItem item = loopWorkloadItem(conversations, seed, i, shape);
        const QString name = QStringLiteral("w%1-%2").arg(seed).arg(i);
        ChatOutboxEnqueueRequest request;
        request.conversationId = item.conversation;
        request.chatContext = item.channel;
        request.senderContext = QStringLiteral("member");
        request.text = item.text;
        for (int f = 0; f < item.images; ++f) {
            OutboxAttachmentDraft draft;
            draft.path = writeWorkloadFile(sources, name + QStringLiteral("-%1").arg(f), false);
            draft.fileName = QFileInfo(draft.path).fileName();
            draft.mimeType = QStringLiteral("image/png");
            draft.kind = QStringLiteral("image");
            request.type = QStringLiteral("image");
            request.attachments.append(draft);
        }
        if (item.voice) {
            OutboxAttachmentDraft draft;
            draft.path = writeWorkloadFile(sources, name, true);
            draft.fileName = QFileInfo(draft.path).fileName();
            draft.mimeType = QStringLiteral("audio/ogg");
            draft.kind = QStringLiteral("audio");
            request.type = QStringLiteral("voice");
            request.attachments.append(draft);
        }
        std::printf("BEGIN %d\n", i);
        std::fflush(stdout);
        Task<OutboxEntry> enqueue = service->enqueueMessage(std::move(request));
        const OutboxEntry entry = co_await std::move(enqueue);
        std::printf("ACK %d %s %s\n", i, entry.message.localId.toUtf8().constData(), item.conversation.toUtf8().constData());
        std::fflush(stdout);
    }
    *done = true;
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 10) return 2;
    debuglog::setEchoToStderr(false);
    const QDir data(args.at(1));
    const quint32 seed = args.at(4).toUInt();
    const int from = args.at(5).toInt();
    const int count = args.at(6).toInt();
    const QStringList conversations = args.at(9).split(QLatin1Char(','));

    FakeClock clock;
    kavelin::app::KavelinServices root{kavelin::app::KavelinServices::Setup{}};
    supabase::ClientOptions options;
    options.url = args.at(2);
    options.publishableKey = args.at(3);
    options.clock = &clock;
    supabase::SupabaseClient *client = &supabase::SupabaseClient::initialize(options);
    SupabaseReady::markBootstrapStarted();
    SupabaseReady::setReady(true);
    SupabaseReady::markBootstrapFinished();
    await(client->auth().signInWithPassword(QStringLiteral("agent@kavelin.test"), QStringLiteral("kavelin-local")));

    SqliteBoxStore plugin(QStringLiteral(":memory:"));
    auto store = std::make_shared<FailingBoxStore>(plugin.openDurableIn(data.filePath(QStringLiteral("outbox"))));
    store->killAtBatch = args.at(7).toInt();
    store->killAfterBatch = args.at(8) == QLatin1String("1");
    ChatOutboxService::Dependencies d;
    d.clock = &clock;
    d.supportFolder = data.filePath(QStringLiteral("support"));
    d.openStore = [store](const QString &folder) -> std::shared_ptr<BoxStore> {
        return folder.endsWith(QLatin1String("/outbox")) ? store : nullptr;
    };
    d.isReady = [] { return true; };
    ChatOutboxService service(std::move(d));
    ChatOutboxSendAttempts::Dependencies a;
    a.clock = &clock;
    a.client = client;
    a.chatRole = []() -> std::optional<QString> { return QStringLiteral("assistant"); };
    a.showNotice = [](const QString &) {};
    a.showOlderPendingDialog = [](std::optional<QString>, std::optional<QString>, QString) -> Task<void> { co_return; };
    ChatOutboxSendAttempts attempts(service, std::move(a));
    await(service.init());

    bool enqueued = false;
    data.mkpath(QStringLiteral("sources"));
    const QString shape = args.size() > 10 ? args.at(10) : QStringLiteral("mixed");
    auto workload = enqueueWorkload(&service, conversations, QDir(data.filePath(QStringLiteral("sources"))), seed, from,
                                    count, shape, &enqueued);
    // The driver: events first; when the loop rests with work left, time moves to its timers.
    // Only the moves of time are bounded (a day of it): waiting for the stand-in, however slow
    // a loaded machine makes it, is not.
    for (int moves = 0; moves < 86'400;) {
        app.processEvents(QEventLoop::AllEvents, 5);
        if (!enqueued || service.queue().isRunning()) continue;
        if (!loopChildHasWork(service.repository())) {
            std::printf("IDLE\n");
            std::fflush(stdout);
            return 0;
        }
        clock.advance(1'000'000);
        ++moves;
    }
    // Never idle: what is left, for the parent's report.
    for (const OutboxEntry &entry : service.repository().entries())
        if (entry.message.status == OutboxMessageStatus::queued || entry.message.status == OutboxMessageStatus::sending)
            std::printf("LEFT %s %s %s retries %lld\n", entry.message.localId.toUtf8().constData(),
                        outboxStatusName(entry.message.status).toUtf8().constData(),
                        entry.message.lastError.value_or(QString()).toUtf8().constData(),
                        static_cast<long long>(entry.message.retryCount));
    std::fflush(stdout);
    return 3;
}
