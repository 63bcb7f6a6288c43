#pragma once

#include "outbox_records/outbox_entry.h"
#include "runtime/async/task.h"
#include "runtime/json/json.h"

#include <QList>

namespace kavelin::message {

class OutboxWorkerSupport;

// What the attachment step of one attempt leaves: the message and attachments as they now
// stand, the uploads of this attempt in order, the media to send, and the voice intent.
struct OutboxWorkerPreparedEntry {
    OutboxMessage message;
    QList<OutboxAttachment> attachments;
    QList<OutboxAttachment> uploaded;
    QList<Json> mediaPayload;
    bool voiceIntent = false;
};

// Makes an attempt's attachments ready: a WhatsApp voice note is prepared and typed "voice",
// every attachment is uploaded in order (stopping once the attempt is overtaken), and the media
// payload is stored on the message. A non-text message without any media fails with
// "MEDIA_NOT_UPLOADED".
class OutboxWorkerAttachmentFlow final {
public:
    explicit OutboxWorkerAttachmentFlow(OutboxWorkerSupport &support) : _support(&support) {}

    Task<OutboxWorkerPreparedEntry> prepare(QList<OutboxAttachment> attachments, OutboxMessage message, qint64 generation);

private:
    OutboxWorkerSupport *_support;
};

} // namespace kavelin::message
