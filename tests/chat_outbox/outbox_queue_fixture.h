/*
 * Test fixture that puts a queue service and its reconciler on top of the inherited repository and
 * clock. Cases seed messages with add, change them with set and read them back with message, while
 * build makes both services anew over the same repository.
 */
#pragma once

#include "outbox_store_fixture.h"

#include "outbox/outbox_queue_service.h"
#include "outbox/outbox_reconcile.h"
#include "runtime/ids/uuid.h"

#include <functional>
#include <memory>

// The queue over a real outbox file. Its clock is the store fixture's; the backend is never
// reached unless a case makes it ready, so reconciling finds nothing.
struct OutboxQueueDisk : OutboxDisk {
    static constexpr const char *conversationA = "5b1e7c2a-9d3f-4a6b-8c1d-2e3f4a5b00a1";
    static constexpr const char *conversationB = "5b1e7c2a-9d3f-4a6b-8c1d-2e3f4a5b00b2";

    std::unique_ptr<OutboxReconcile> reconcile;
    std::unique_ptr<OutboxQueueService> queue;

    OutboxQueueDisk() { build(); }
    void build() {
        // The old queue was built on the old reconciler, so it goes first, before the next line
        // destroys that.
        queue.reset();
        reconcile = std::make_unique<OutboxReconcile>(*repository, clock);
        queue = std::make_unique<OutboxQueueService>(*repository, *reconcile, clock);
    }

    qint64 nowMs() const { return clock.now().millis(); }

    // A stored entry, as an earlier enqueue left it.
    OutboxEntry add(const QString &conversation, const std::function<void(OutboxMessage &)> &edit = {},
                    const QString &chatContext = QStringLiteral("members")) {
        OutboxMessage m;
        m.localId = uuid::v4();
        m.conversationId = conversation;
        m.chatContext = chatContext;
        m.senderContext = QStringLiteral("member");
        m.enqueueOrder = repository->nextEnqueueOrder();
        m.createdAtMs = nowMs();
        m.updatedAtMs = nowMs();
        m.bodyText = QStringLiteral("message %1").arg(m.enqueueOrder);
        // Runs after the defaults, so a case can override any of them, even localId, which the
        // final lookup reads from the edited message.
        if (edit) edit(m);
        repository->saveMessage(m);
        repository->replaceInCache(m, QList<OutboxAttachment>());
        return repository->findByLocalId(m.localId);
    }
    // Edits a copy, then writes it to store and cache; updatedAtMs stays unless edit moves it.
    void set(const QString &localId, const std::function<void(OutboxMessage &)> &edit) {
        OutboxMessage m = repository->findByLocalId(localId).message;
        edit(m);
        repository->saveMessage(m);
        repository->replaceInCache(m);
    }
    const OutboxMessage &message(const QString &localId) const { return repository->findByLocalId(localId).message; }
};
