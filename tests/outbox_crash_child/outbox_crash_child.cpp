// Enqueues messages into the outbox in <data folder> for ever, printing "ACK <local id> <number
// of attachments>" once each enqueue has returned. With a step name as third argument the
// process ends itself there (as the failing box store does).
#include "failing_box_store.h"

#include "message/chat/services/outbox/chat_outbox_enqueue_flow.h"
#include "message/chat/services/outbox/outbox_attachment_reader.h"
#include "message/chat/services/outbox/outbox_repository.h"
#include "plugins/sqlite_box_store.h"
#include "runtime/clock/system_clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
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

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) return 2;
    const QDir data(args.at(1));
    const quint32 seed = args.at(2).toUInt();

    SqliteBoxStore plugin(QStringLiteral(":memory:"));
    auto store = std::make_shared<FailingBoxStore>(plugin.openDurableIn(data.filePath(QStringLiteral("outbox"))));
    if (args.size() > 3) store->abortAt = args.at(3);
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
    auto running = enqueueForEver(flow, sources, seed, args.size() > 3);
    return app.exec();
}
