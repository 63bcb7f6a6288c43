#pragma once

#include "outbox_records/outbox_entry.h"
#include "outbox_records/send_outcome.h"
#include "outbox_worker/outbox_worker_support.h"
#include "runtime/async/task.h"
#include "runtime/json/json.h"
#include "app_services/result.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace kavelin::message {

// The message as it went to the channel and the channel's answer.
struct OutboxWorkerSendAttempt {
    OutboxMessage message;
    services::Result<SendOutcome> result;
};

// One send attempt of a stored entry, from `queued` to its end: sent with the server's ids,
// held awaiting its receipt, refused by the provider, queued again after a delay, or failed
// with its French label. A newer attempt or a cancel stops it at its next check point without
// a write.
class OutboxWorkerSendPipeline final {
public:
    explicit OutboxWorkerSendPipeline(OutboxWorkerSupport &support) : _support(&support) {}

    // Errors of the commit and failure steps themselves reach the caller (the queue).
    Task<void> sendEntry(OutboxEntry entry);

    // The channel send with its sender identity and receipt hold; OutboxSendCancelled when
    // overtaken.
    Task<OutboxWorkerSendAttempt> performRemoteSend(QString type, QList<Json> mediaPayload, OutboxMessage message,
                                                    qint64 generation, QList<OutboxAttachment> uploaded,
                                                    QList<OutboxAttachment> attachments);

private:
    Task<void> attempt(OutboxEntry entry);
    Task<OutboxMessage> hydrateSenderIdentity(QList<OutboxAttachment> attachments, OutboxMessage message);
    OutboxWorkerSupport *_support;
};

// The one worker of an outbox: its shared support, and a new pipeline per entry.
class OutboxQueueWorker final {
public:
    explicit OutboxQueueWorker(OutboxWorkerContext context) : _support(std::move(context)) {}
    Task<void> sendEntry(OutboxEntry entry);
    OutboxWorkerSupport &support() { return _support; }

private:
    OutboxWorkerSupport _support;
};

} // namespace kavelin::message
