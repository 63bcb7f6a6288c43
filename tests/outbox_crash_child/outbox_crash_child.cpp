// Enqueues messages into the outbox in <data folder> for ever, printing "ACK <local id> <number
// of attachments>" once each enqueue has returned. With a step name as third argument the
// process ends itself there (as the failing box store does). With "send" as third argument it
// first requeues the sends the previous run left, then after each enqueue takes the next
// pending entry through a send's writes: "sending", then sent, retried or given up, printing
// "SENT", "RETRIED" or "FAILED" with the local id once that write has returned.
// With "inbox" (or "inbox:<step>") as third argument it enqueues into the inbox screen's outbox
// over the same store instead, each message with one to three files, and prints "ACK <client
// message id> <number of files>" once each enqueue has returned; its sends never end.
#include "failing_box_store.h"

#include "inbox_outbox/kavelin_mature_outbox_controller.h"
#include "inbox_outbox/kavelin_mature_outbox_store.h"
#include "outbox/chat_outbox_enqueue_flow.h"
#include "runtime/async/shared_completion.h"
#include "outbox/outbox_attachment_reader.h"
#include "outbox/outbox_queue_service.h"
#include "outbox/outbox_reconcile.h"
#include "outbox/outbox_repository.h"
#include "plugins/sqlite_box_store.h"
#include "runtime/clock/system_clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cstdio>

using namespace kavelin::message;

namespace {

constexpr const char *kConversation = "5b1e7c2a-9d3f-4a6b-8c1d-2e3f4a5b0001";

Task<void> enqueueForEver(ChatOutboxEnqueueFlow &flow, QStringList sources, quint32 seed, bool withFiles) {
    QRandomGenerator random(seed);
    for (int i = 0;; ++i) {
        ChatOutboxEnqueueRequest request;
        request.conversationId = QString::fromLatin1(kConversation);
        request.chatContext = QStringLiteral("whatsapp");
        request.senderContext = QStringLiteral("member");
        // A run that ends at a step of the write always has files, so every step is reached.
        const int files = withFiles ? 1 + int(random.bounded(2)) : int(random.bounded(3));
        request.type = files ? QStringLiteral("image") : QStringLiteral("text");
        for (int f = 0; f < files; ++f) {
            OutboxAttachmentDraft draft;
            draft.path = sources.at(int(random.bounded(sources.size())));
            draft.fileName = QStringLiteral("photo.jpg");
            draft.mimeType = QStringLiteral("image/jpeg");
            draft.kind = QStringLiteral("image");
            request.attachments.append(draft);
        }
        request.text = QStringLiteral("message %1-%2 files=%3").arg(seed).arg(i).arg(files);
        const OutboxEntry entry = co_await flow.enqueueMessage(request);
        std::printf("ACK %s %d\n", entry.message.localId.toUtf8().constData(), files);
        std::fflush(stdout);
    }
}

// What a send attempt writes, without the network: the entry goes `sending`, then one of its
// three ends, each through the queue's own recovery operations.
Task<void> sendForEver(ChatOutboxEnqueueFlow &flow, OutboxRepository &repository, OutboxQueueService &queue,
                       Clock &clock, quint32 seed) {
    QRandomGenerator random(seed);
    for (int i = 0;; ++i) {
        const OutboxEntry entry = co_await flow.enqueueTextMessage(
            QStringLiteral("message %1-%2 files=0").arg(seed).arg(i), QStringLiteral("whatsapp"),
            QString::fromLatin1(kConversation), QStringLiteral("member"), std::nullopt, std::nullopt, std::nullopt);
        std::printf("ACK %s 0\n", entry.message.localId.toUtf8().constData());
        std::fflush(stdout);
        const std::optional<OutboxEntry> next = queue.nextPending();
        if (!next) continue;
        const qint64 now = clock.now().millis();
        const OutboxMessage sending = next->message.copyWith([&](OutboxMessage &m) {
            m.status = OutboxMessageStatus::sending;
            m.updatedAtMs = now;
        });
        repository.saveMessage(sending);
        repository.replaceInCache(sending);
        const QByteArray id = sending.localId.toUtf8();
        const quint32 end = random.bounded(3);
        if (end == 0) {
            const OutboxMessage sent = sending.copyWith([&](OutboxMessage &m) {
                m.status = OutboxMessageStatus::sent;
                m.serverMessageId = m.localId;
            });
            repository.saveMessage(sent);
            repository.replaceInCache(sent);
            std::printf("SENT %s\n", id.constData());
        } else {
            OutboxQueueRecovery::TransientOptions options;
            options.retryDelayOverride = 1;
            if (end == 2) options.maxRetriesOverride = 0;
            co_await queue.recovery().handleTransientFailure(next->attachments, QStringLiteral("HTTP_503"),
                                                             QStringLiteral("Échec"), sending, {}, options);
            std::printf("%s %s\n", end == 2 ? "FAILED" : "RETRIED", id.constData());
        }
        std::fflush(stdout);
    }
}

// The inbox screen's road: each message shown (enqueued) is on disk when the call returns.
void enqueueIntoTheInboxForEver(kavelin::mature_workspace::KavelinMatureOutboxController &outbox, QStringList sources,
                                quint32 seed) {
    using namespace kavelin::mature_workspace;
    QRandomGenerator random(seed);
    for (int i = 0;; ++i) {
        KavelinMatureOutboxDraft draft;
        draft.workspaceId = QStringLiteral("8a1d3c52-0b6e-4f7a-9c11-2e5d7f9a0001");
        draft.conversationId = QString::fromLatin1(kConversation);
        draft.channel = QStringLiteral("whatsapp");
        const int files = 1 + int(random.bounded(3));
        for (int f = 0; f < files; ++f) {
            const QString path = sources.at(int(random.bounded(sources.size())));
            draft.attachments.append(PendingAttachment(QStringLiteral("a%1").arg(f),
                                                       PendingAttachmentFile{PendingAttachmentFile::Kind::disk, path, {}, {}},
                                                       QStringLiteral("photo.jpg"), QStringLiteral("image/jpeg"),
                                                       QFileInfo(path).size(), std::nullopt, false));
        }
        draft.text = QStringLiteral("message %1-%2 files=%3").arg(seed).arg(i).arg(files);
        const QString id = outbox.enqueue(draft);
        std::printf("ACK %s %d\n", id.toUtf8().constData(), files);
        std::fflush(stdout);
        // Let the sends start (they never end) before the next message.
        QCoreApplication::processEvents();
    }
}

Task<kavelin::mature_workspace::KavelinMatureComposerSendReport> neverAnswered(SharedCompletion<void> never) {
    co_await never;
    co_return kavelin::mature_workspace::KavelinMatureComposerSendReport{};
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) return 2;
    const QDir data(args.at(1));
    const quint32 seed = args.at(2).toUInt();

    SqliteBoxStore plugin(QStringLiteral(":memory:"));
    auto store = std::make_shared<FailingBoxStore>(plugin.openDurableIn(data.filePath(QStringLiteral("outbox"))));
    const bool sending = args.size() > 3 && args.at(3) == QLatin1String("send");
    const bool inbox = args.size() > 3 && args.at(3).startsWith(QLatin1String("inbox"));
    if (inbox) {
        store->abortAt = args.at(3).section(QLatin1Char(':'), 1);
        using namespace kavelin::mature_workspace;
        QStringList sources;
        for (qint64 size : {1, 70'000, 900'000}) {
            const QString path = data.filePath(QStringLiteral("source-%1.jpg").arg(size));
            QFile file(path);
            if (!file.exists() && file.open(QIODevice::WriteOnly)) file.write(QByteArray(size, 'k'));
            sources.append(path);
        }
        SystemClock clock;
        SharedCompletion<void> never;
        KavelinMatureOutboxController::Inputs inputs;
        inputs.clock = &clock;
        inputs.actorSnapshot = []() {
            KavelinOutboxActorSnapshot actor;
            actor.userId = QStringLiteral("user-1");
            actor.role = QStringLiteral("agent");
            return actor;
        };
        inputs.runDraft = [never](KavelinMatureOutboxDraft, QString) { return neverAnswered(never); };
        KavelinMatureOutboxController outbox(inputs);
        outbox.attachStore(std::make_shared<KavelinMatureOutboxStore>(store, data.filePath(QStringLiteral("workspace_outbox"))),
                           QStringLiteral("8a1d3c52-0b6e-4f7a-9c11-2e5d7f9a0001"));
        enqueueIntoTheInboxForEver(outbox, sources, seed);
        return 0;
    }
    if (args.size() > 3 && !sending) store->abortAt = args.at(3);
    OutboxRepository repository;
    repository.init(store);
    repository.rehydrateCache();
    OutboxAttachmentReader reader(data.filePath(QStringLiteral("support")));
    reader.removeUnreferencedCopies(repository.entries());

    QStringList sources;
    for (qint64 size : {1, 70'000, 900'000}) {
        const QString path = data.filePath(QStringLiteral("source-%1.jpg").arg(size));
        QFile file(path);
        if (!file.exists() && file.open(QIODevice::WriteOnly)) file.write(QByteArray(size, 'k'));
        sources.append(path);
    }
    SystemClock clock;
    ChatOutboxEnqueueFlow flow(repository, reader, clock,
                               {[]() -> Task<void> { co_return; }, [] { return false; }, [] {}});
    OutboxReconcile reconcile(repository, clock);
    OutboxQueueService queue(repository, reconcile, clock);
    if (sending) {
        queue.recovery().resetStuckSending();
        auto running = sendForEver(flow, repository, queue, clock, seed);
        return app.exec();
    }
    auto running = enqueueForEver(flow, sources, seed, args.size() > 3);
    return app.exec();
}
