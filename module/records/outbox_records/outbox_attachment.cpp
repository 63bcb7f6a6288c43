/*
 * Converts queued attachments to and from their stored JSON form and tells whether a draft can
 * reuse an uploaded asset. Writing and reading use the same key names, so a change to one side
 * must be made on the other. Reading fills missing values with defaults and gives up the whole
 * record on a value of the wrong kind.
 */
#include "outbox_records/outbox_attachment.h"

#include "outbox_records/outbox_record_reading.h"

namespace kavelin::message {

Json OutboxAttachment::toMap() const {
    using outbox_reading::orNull;
    // Optional fields go through `orNull`, so their keys are written even when they hold nothing.
    return Json{{"id", id},
                {"message_local_id", messageLocalId},
                {"kind", kind},
                {"local_path", localPath},
                {"mime_type", mimeType},
                {"file_name", fileName},
                {"bytes_length", bytesLength},
                {"duration_ms", orNull(durationMs)},
                {"upload_status", uploadStatus},
                {"remote_bucket", orNull(remoteBucket)},
                {"remote_path", orNull(remotePath)},
                {"remote_url", orNull(remoteUrl)},
                {"signed_url", orNull(signedUrl)},
                {"manifest_version", orNull(manifestVersion)},
                {"send_path", orNull(sendPath)},
                {"last_error", orNull(lastError)}};
}

std::optional<OutboxAttachment> OutboxAttachment::fromMap(const Json &map) {
    using namespace outbox_reading;
    if (!map.is_object()) return std::nullopt;
    // Shared by the reads below and tested once at the end; a missing key falls back to its
    // default, even for `id`.
    bool ok = true;
    OutboxAttachment attachment;
    attachment.id = text(map, "id", ok).value_or(QString());
    attachment.messageLocalId = text(map, "message_local_id", ok).value_or(QString());
    attachment.kind = text(map, "kind", ok).value_or(QString());
    attachment.localPath = text(map, "local_path", ok).value_or(QString());
    attachment.mimeType = text(map, "mime_type", ok).value_or(QStringLiteral("application/octet-stream"));
    attachment.fileName = text(map, "file_name", ok).value_or(QStringLiteral("file"));
    attachment.bytesLength = number(map, "bytes_length", ok).value_or(0);
    attachment.durationMs = number(map, "duration_ms", ok);
    attachment.uploadStatus = text(map, "upload_status", ok).value_or(QStringLiteral("pending"));
    attachment.remoteBucket = text(map, "remote_bucket", ok);
    attachment.remotePath = text(map, "remote_path", ok);
    attachment.remoteUrl = text(map, "remote_url", ok);
    attachment.signedUrl = text(map, "signed_url", ok);
    // A record with only a remote URL comes back with both URLs set, so it does not compare equal
    // to the attachment that was written.
    if (!attachment.signedUrl) attachment.signedUrl = attachment.remoteUrl;
    attachment.manifestVersion = text(map, "manifest_version", ok);
    attachment.sendPath = text(map, "send_path", ok);
    attachment.lastError = text(map, "last_error", ok);
    if (!ok) return std::nullopt;
    return attachment;
}

// Bucket and path are both needed, and blank ones count as missing; a remote URL alone is not
// enough.
bool OutboxAttachmentDraft::isRemoteReusable() const {
    return uploadStatus == QLatin1String("uploaded") && remotePath && !remotePath->trimmed().isEmpty() &&
           remoteBucket && !remoteBucket->trimmed().isEmpty();
}

} // namespace kavelin::message
