#pragma once

#include "runtime/json/json.h"

#include <QString>
#include <concepts>
#include <optional>

namespace kavelin::message {

// One attachment of a queued message (box "chat_outbox_attachments_v1", keyed by `id`: the
// message's local id, "-" and the attachment's index from 0).
struct OutboxAttachment {
    QString id;
    QString messageLocalId;
    QString kind;      // "image", "video", "audio", "voice", "file" or a reused asset's kind
    QString localPath; // the outbox's own copy, or a reused asset's remote reference
    QString mimeType = QStringLiteral("application/octet-stream");
    QString fileName = QStringLiteral("file");
    qint64 bytesLength = 0;
    std::optional<qint64> durationMs;
    QString uploadStatus = QStringLiteral("pending"); // "pending", "uploaded" or "failed"
    std::optional<QString> remoteBucket;
    std::optional<QString> remotePath;
    std::optional<QString> remoteUrl;
    std::optional<QString> signedUrl;
    std::optional<QString> manifestVersion;
    std::optional<QString> sendPath; // "manual" for an automation asset sent by hand
    std::optional<QString> lastError;

    Json toMap() const; // all 16 keys
    // Nothing when a key holds a value of the wrong kind.
    static std::optional<OutboxAttachment> fromMap(const Json &map);
    // A copy as `edit` leaves it; any field may be changed or cleared.
    //     attachment.copyWith([](OutboxAttachment &a) { a.uploadStatus = QStringLiteral("uploaded"); });
    template<typename Edit>
        requires std::invocable<Edit &, OutboxAttachment &>
    OutboxAttachment copyWith(Edit &&edit) const {
        OutboxAttachment next = *this;
        edit(next);
        return next;
    }

    bool operator==(const OutboxAttachment &) const = default;
};

// An attachment as handed to the outbox at enqueue; never stored.
struct OutboxAttachmentDraft {
    QString path; // local source file, empty for a reused remote asset
    QString mimeType;
    QString fileName;
    QString kind;
    std::optional<qint64> durationMs;
    std::optional<qint64> bytesLength; // measured from the file when nothing
    std::optional<QString> remoteBucket;
    std::optional<QString> remotePath;
    std::optional<QString> remoteUrl;
    QString uploadStatus = QStringLiteral("pending");
    std::optional<QString> manifestVersion;
    std::optional<QString> sendPath;

    // An asset already in storage that can be sent again without an upload.
    bool isRemoteReusable() const;

    bool operator==(const OutboxAttachmentDraft &) const = default;
};

} // namespace kavelin::message
