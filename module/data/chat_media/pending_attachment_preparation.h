#pragma once

#include "chat_models/pending_attachment.h"
#include "outbox_records/outbox_attachment.h"
#include "chat_media/chat_media_file.h"
#include "runtime/async/task.h"
#include "runtime/json/json.h"

#include <QList>
#include <QString>
#include <optional>

namespace kavelin::message {

// A file handed over by the platform's file picker: only its path and name are used.
struct PlatformPickedFile {
    QString path;
    QString name;
    qint64 size = 0;
    std::optional<QByteArray> bytes;
};

// Turns picked, dropped and pasted files into pending attachments with a small preview, and
// pending attachments into outbox drafts. Keeps no state besides its one setting.
class PendingAttachmentPreparation final {
public:
    explicit PendingAttachmentPreparation(qint64 maxImagePreviewBytes = PendingAttachment::maxImagePreviewBytes)
        : _maxImagePreviewBytes(maxImagePreviewBytes) {}

    // Nothing when preparation failed (logged); one bad file never stops the others of a batch.
    Task<std::optional<PendingAttachment>> prepare(ChatMediaFile file) const;
    static std::optional<ChatMediaFile> fromPlatformFile(const PlatformPickedFile &platformFile);
    // Path (else the name), MIME type, outbox file name, kind, size and "pending"; nothing else.
    static OutboxAttachmentDraft outboxDraft(const PendingAttachment &attachment);

    qint64 maxImagePreviewBytes() const { return _maxImagePreviewBytes; }

private:
    qint64 _maxImagePreviewBytes;
};

// "video", "image", "voice" or "file": the message type of a send carrying these attachments and
// these remote media maps (which may be empty).
QString pendingAttachmentMessageType(const QList<PendingAttachment> &attachments, const QList<Json> &mediaMaps = {});

} // namespace kavelin::message
