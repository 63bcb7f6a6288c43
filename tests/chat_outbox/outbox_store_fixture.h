#pragma once

#include "failing_box_store.h"

#include "outbox/chat_outbox_enqueue_flow.h"
#include "outbox/outbox_attachment_reader.h"
#include "outbox/outbox_repository.h"
#include "plugins/sqlite_box_store.h"
#include "runtime/clock/fake_clock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

using namespace kavelin::message;

// The outbox over a real durable SQLite file in a folder of its own, behind the failing
// wrapper; `reopen` starts again from the disk as a new process would.
struct OutboxDisk {
    QTemporaryDir dir;
    FakeClock clock;
    std::shared_ptr<BoxStore> sqlite;
    std::shared_ptr<FailingBoxStore> store;
    std::unique_ptr<OutboxRepository> repository;
    std::unique_ptr<OutboxAttachmentReader> reader;
    std::unique_ptr<ChatOutboxEnqueueFlow> flow;
    int wakes = 0;
    bool initFailed = false;

    OutboxDisk() { reopen(); }

    QString storeFolder() const { return dir.filePath(QStringLiteral("outbox")); }
    QString supportFolder() const { return dir.filePath(QStringLiteral("support")); }

    // Gives the number of records set aside.
    int reopen() {
        flow.reset();
        repository.reset();
        store.reset();
        sqlite.reset();
        sqlite = SqliteBoxStore(QStringLiteral(":memory:")).openDurableIn(storeFolder());
        store = std::make_shared<FailingBoxStore>(sqlite);
        repository = std::make_unique<OutboxRepository>();
        repository->init(store);
        const int setAside = repository->rehydrateCache();
        reader = std::make_unique<OutboxAttachmentReader>(supportFolder());
        ChatOutboxEnqueueFlow::Operations operations;
        operations.init = []() -> Task<void> { co_return; };
        operations.initFailed = [this] { return initFailed; };
        operations.wake = [this] { ++wakes; };
        flow = std::make_unique<ChatOutboxEnqueueFlow>(*repository, *reader, clock, operations);
        return setAside;
    }

    // A source file outside the outbox, as the file picker gives it.
    QString sourceFile(const QString &name, const QByteArray &bytes) const {
        QDir().mkpath(dir.filePath(QStringLiteral("picked")));
        const QString path = dir.filePath(QStringLiteral("picked/") + name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }
};
