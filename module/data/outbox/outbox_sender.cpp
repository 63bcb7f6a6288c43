#include "outbox/outbox_sender.h"

namespace kavelin::message {

Json OutboxSender::toMediaJson(const OutboxAttachment &attachment) {
    const auto orNull = [](const std::optional<QString> &value) { return value ? Json(*value) : Json(); };
    const Json signedOrRemote = orNull(attachment.signedUrl ? attachment.signedUrl : attachment.remoteUrl);
    const Json remoteOrSigned = orNull(attachment.remoteUrl ? attachment.remoteUrl : attachment.signedUrl);
    const Json duration = attachment.durationMs ? Json(*attachment.durationMs) : Json();
    Json entry{{"bucket", attachment.remoteBucket ? *attachment.remoteBucket : QStringLiteral("chat_media")},
               {"path", orNull(attachment.remotePath)},
               {"name", attachment.fileName},
               {"filename", attachment.fileName},
               {"file_name", attachment.fileName},
               {"kind", attachment.kind},
               {"mime", attachment.mimeType},
               {"contentType", attachment.mimeType},
               {"content_type", attachment.mimeType},
               {"size", attachment.bytesLength},
               {"durationMs", duration},
               {"duration_ms", duration},
               {"signedUrl", signedOrRemote},
               {"signed_url", signedOrRemote},
               {"url", remoteOrSigned},
               {"publicUrl", orNull(attachment.remoteUrl)},
               {"public_url", orNull(attachment.remoteUrl)},
               {"manifest_version", orNull(attachment.manifestVersion)},
               {"send_path", orNull(attachment.sendPath)}};
    return sanitizeMediaJson(entry);
}

Json OutboxSender::sanitizeMediaJson(const Json &map) {
    Json clean = Json::object();
    if (!map.is_object()) return clean;
    for (auto it = map.begin(); it != map.end(); ++it)
        if (!it.value().is_null()) clean[it.key()] = it.value();
    return clean;
}

} // namespace kavelin::message
